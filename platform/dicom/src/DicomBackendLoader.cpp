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
    Error error;
};

const Loaded &loaded()
{
    static const Loaded result = [] {
        Loaded r;
        const auto opened = SharedModule::openBackend<Api>(reinterpret_cast<const void *>(&loaded),
                                                           kModuleFile, kEntryPoint);
        if (opened) {
            r.api = *opened;
        } else {
            r.error = Error{Error::Code::Failed, fmt::format("DICOM support cannot be loaded ({})",
                                                             opened.error().message)};
            QVX_LOG_ERROR("Dicom", "{}", r.error.message);
        }
        return r;
    }();
    return result;
}

}  // namespace

Quarvex::Utils::Expected<const Api *, Error> api()
{
    const Loaded &l = loaded();
    if (!l.api)
        return Quarvex::Utils::makeUnexpected(l.error);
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
    const auto backend = Dicom::Backend::api();
    if (!backend) {
        m_errors.assign(1, backend.error().message);
        m_failed = true;
        return {};
    }
    return (*backend)->loadImages(*this);
}

}  // namespace Quarvex
