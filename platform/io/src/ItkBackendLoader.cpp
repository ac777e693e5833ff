// Reading and writing through ITK and HDF5 forwards to libQuarvexIOItk.so, opened on first use.
#include "ItkBackend.h"

#include <Quarvex/Core/SharedModule.h>
#include <Quarvex/Data/SharedImageSet.h>

#include <fmt/format.h>

namespace Quarvex::IO {

namespace {

struct Loaded
{
    const ItkBackend::Api *api = nullptr;
    std::string error;
};

const Loaded &backend()
{
    static const Loaded loaded = [] {
        Loaded result;
        std::string reason;
        result.api = SharedModule::openBackend<ItkBackend::Api>(
            reinterpret_cast<const void *>(&backend), ItkBackend::kModuleFile,
            ItkBackend::kEntryPoint, reason);
        if (!result.api)
            result.error = fmt::format("The ITK and HDF5 readers cannot be loaded ({})", reason);
        return result;
    }();
    return loaded;
}

}  // namespace

std::string Itk::readVolume(const std::string &path, Format format, Volume &out)
{
    const Loaded &loaded = backend();
    return loaded.api ? loaded.api->readVolume(path, format, out) : loaded.error;
}

std::string Itk::writeVolume(const std::string &path, Format format, const Volume &volume,
                             const void *voxels, bool compress)
{
    const Loaded &loaded = backend();
    return loaded.api ? loaded.api->writeVolume(path, format, volume, voxels, compress)
                      : loaded.error;
}

bool Hdf5Sets::isImageSetFile(const std::string &path)
{
    const Loaded &loaded = backend();
    return loaded.api && loaded.api->isImageSetFile(path);
}

bool Hdf5Sets::write(const std::vector<const SharedImageSet *> &sets, const std::string &path,
                     std::string &error)
{
    const Loaded &loaded = backend();
    if (!loaded.api) {
        error = loaded.error;
        return false;
    }
    return loaded.api->writeImageSets(sets, path, error);
}

std::vector<std::unique_ptr<SharedImageSet>> Hdf5Sets::read(const std::string &path,
                                                            std::string &error)
{
    const Loaded &loaded = backend();
    if (!loaded.api) {
        error = loaded.error;
        return {};
    }
    return loaded.api->readImageSets(path, error);
}

}  // namespace Quarvex::IO
