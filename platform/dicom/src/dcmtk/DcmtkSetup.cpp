#include "DcmtkSetup.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcrledrg.h>
#include <dcmtk/dcmdata/dcvr.h>
#include <dcmtk/dcmjpeg/djdecode.h>
#include <dcmtk/dcmjpls/djdecode.h>
#include <dcmtk/oflog/oflog.h>

#include <cstdlib>
#include <mutex>

namespace Quarvex::Dicom::detail {

void ensureDcmtkSetUp()
{
    static std::once_flag once;
    std::call_once(once, [] {
        OFLog::configure(OFLogger::FATAL_LOG_LEVEL);
        // Standard attributes stored with VR UN (after anonymisers or private-dictionary
        // writers) are read with their dictionary VR, so spacing and position still count.
        dcmEnableUnknownVRConversion.set(OFTrue);
        DcmRLEDecoderRegistration::registerCodecs();
        DJDecoderRegistration::registerCodecs();
        DJLSDecoderRegistration::registerCodecs();
        // The codec list keeps its entries until they are deregistered; its own storage goes
        // with the library's static data at exit, so the entries are handed back before that.
        std::atexit([] {
            DJLSDecoderRegistration::cleanup();
            DJDecoderRegistration::cleanup();
            DcmRLEDecoderRegistration::cleanup();
        });
    });
}

}  // namespace Quarvex::Dicom::detail
