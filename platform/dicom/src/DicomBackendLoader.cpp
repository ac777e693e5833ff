// Opens libQuarvexDicomDcmtk.so on first use and forwards the DICOM loader to it.
#include "DicomBackend.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/SharedModule.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Dicom/DatasetCache.h>
#include <Quarvex/Dicom/DicomLoader.h>

#include <fmt/format.h>

namespace Quarvex {

namespace Dicom::Backend {

namespace {

// The lambda turns the module error into one that speaks of DICOM support and logs it, so callers
// of api() receive text they can pass on as it is.
const Quarvex::Utils::Expected<const Api *, Error> &loaded()
{
    return SharedModule::openBackendOnce<Api>(
        reinterpret_cast<const void *>(&loaded), kModuleFile, kEntryPoint, [](const Error &error) {
            Error unavailable{Error::Code::Failed,
                              fmt::format("DICOM support cannot be loaded ({})", error.message)};
            QVX_LOG_ERROR("Dicom", "{}", unavailable.message);
            return unavailable;
        });
}

}  // namespace

Quarvex::Utils::Expected<const Api *, Error> api()
{
    return loaded();
}

}  // namespace Dicom::Backend

DicomLoader::DicomLoader(std::string location, Progress *progress,
                         std::shared_ptr<Dicom::DatasetCache> cache,
                         const Dicom::IodRegistry * /*iodRegistry*/)
    : m_location(std::move(location))
    , m_progress(progress)
    , m_cache(std::move(cache))
{
}

DicomLoader::~DicomLoader() = default;

// Without the backend, a single message replaces whatever m_errors held and m_failed is set, which
// is how DicomIoAlgorithm::compute() learns of it. With the backend, control comes back to this
// same object: the table's function calls loadWithDcmtk() on it, which resets and fills both
// members itself.
std::vector<std::unique_ptr<SharedImageSet>> DicomLoader::loadImages()
{
    const auto backend = Dicom::Backend::api();
    if (!backend) {
        m_errors.assign(1, backend.error().message);
        m_failed = true;
        return {};
    }
    return (*backend)->loadImages(*this);
}

}  // namespace Quarvex
