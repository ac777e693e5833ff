// The entry point of libQuarvexIOItk.so, the only symbol the module exports.
#include "../ItkBackend.h"

#include <Quarvex/Data/SharedImageSet.h>

// C linkage keeps the name unmangled, so a loader can find it by its plain name.
extern "C" __attribute__((visibility("default"))) const Quarvex::IO::ItkBackend::Api *
quarvexIoItkBackend()
{
    using namespace Quarvex::IO;
    // Filled on the first call, which the language makes thread-safe; later calls return the same
    // table, valid while the module stays loaded.
    static const ItkBackend::Api api = [] {
        ItkBackend::Api a;
        a.readVolume = &Itk::readVolume;
        a.writeVolume = &Itk::writeVolume;
        a.isImageSetFile = &Hdf5Sets::isImageSetFile;
        a.writeImageSets = &Hdf5Sets::write;
        a.readImageSets = &Hdf5Sets::read;
        a.checkPng = &Pictures::checkPng;
        a.checkJpeg = &Pictures::checkJpeg;
        a.checkTiff = &Pictures::checkTiff;
        a.checkBmp = &Pictures::checkBmp;
        return a;
    }();
    return &api;
}
