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

struct Loaded
{
    const Api *api = nullptr;
    std::string error;
};

const Loaded &loaded()
{
    static const Loaded result = [] {
        Loaded r;
        std::string reason;
        r.api = SharedModule::openBackend<Api>(reinterpret_cast<const void *>(&loaded), kModuleFile,
                                               kEntryPoint, reason);
        if (!r.api) {
            r.error = fmt::format("DICOM support cannot be loaded ({})", reason);
            QVX_LOG_ERROR("Dicom", "{}", r.error);
        }
        return r;
    }();
    return result;
}

}  // namespace

const Api *api(std::string *error)
{
    const Loaded &l = loaded();
    if (!l.api && error)
        *error = l.error;
    return l.api;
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

std::vector<std::unique_ptr<SharedImageSet>> DicomLoader::loadImages()
{
    std::string error;
    const Dicom::Backend::Api *backend = Dicom::Backend::api(&error);
    if (!backend) {
        m_errors.assign(1, error);
        m_failed = true;
        return {};
    }
    return backend->loadImages(*this);
}

}  // namespace Quarvex
