// Reading and writing through ITK and HDF5, and the checks of damaged pictures before ITK reads
// them, forward to libQuarvexIOItk.so, opened on first use.
#include "ItkBackend.h"

#include <Quarvex/Core/SharedModule.h>
#include <Quarvex/Data/SharedImageSet.h>

#include <fmt/format.h>

namespace Quarvex::IO {

namespace {

// Gives the module's function table, or the error that kept it from being opened. Each forwarding
// function below starts here and must test the result before dereferencing it, since a failed load
// holds no table.
const Utils::Expected<const ItkBackend::Api *, Error> &backend()
{
    return SharedModule::openBackendOnce<ItkBackend::Api>(
        reinterpret_cast<const void *>(&backend), ItkBackend::kModuleFile, ItkBackend::kEntryPoint,
        [](const Error &error) {
            // The code becomes Failed whatever the cause was, while the original message is kept
            // in parentheses so that the reason still reaches the user.
            return Error{
                Error::Code::Failed,
                fmt::format("The ITK and HDF5 readers cannot be loaded ({})", error.message)};
        });
}

}  // namespace

Utils::Expected<Itk::Volume, Error> Itk::readVolume(const std::string &path, Format format)
{
    // `loaded` refers to a shared const result, so its error is copied into the return value and
    // stays there for later calls.
    const auto &loaded = backend();
    if (!loaded)
        return Utils::makeUnexpected(loaded.error());
    return (*loaded)->readVolume(path, format);
}

Utils::Expected<void, Error> Itk::writeVolume(const std::string &path, Format format,
                                              const Volume &volume, const void *voxels,
                                              bool compress)
{
    // The voxels travel as a pointer apart from `volume`, so a caller can write an image's own
    // memory without first copying it into volume.data.
    const auto &loaded = backend();
    if (!loaded)
        return Utils::makeUnexpected(loaded.error());
    return (*loaded)->writeVolume(path, format, volume, voxels, compress);
}

bool Hdf5Sets::isImageSetFile(const std::string &path)
{
    const auto &loaded = backend();
    // A bool cannot carry the load error, so a module that fails to open reads as "not this
    // layout". The caller learns the reason from the next forwarded call that returns an Expected.
    return loaded && (*loaded)->isImageSetFile(path);
}

Utils::Expected<void, Error> Hdf5Sets::write(const std::vector<const SharedImageSet *> &sets,
                                             const std::string &path)
{
    const auto &loaded = backend();
    if (!loaded)
        return Utils::makeUnexpected(loaded.error());
    return (*loaded)->writeImageSets(sets, path);
}

Utils::Expected<std::vector<std::unique_ptr<SharedImageSet>>, Error>
Hdf5Sets::read(const std::string &path)
{
    const auto &loaded = backend();
    if (!loaded)
        return Utils::makeUnexpected(loaded.error());
    return (*loaded)->readImageSets(path);
}

namespace {

using PictureCheck = Utils::Expected<void, Error> (*)(const std::string &);

// Takes the check as a pointer to a member of Api, because the table itself is known only after
// backend() has succeeded. `->*` selects the function pointer from the table and the trailing
// parentheses call it. A load failure comes back like a failed check, so Itk::read() stops there.
Utils::Expected<void, Error> checkPicture(PictureCheck ItkBackend::Api::*check,
                                          const std::string &path)
{
    const auto &loaded = backend();
    if (!loaded)
        return Utils::makeUnexpected(loaded.error());
    return ((*loaded)->*check)(path);
}

}  // namespace

Utils::Expected<void, Error> Pictures::checkPng(const std::string &path)
{
    return checkPicture(&ItkBackend::Api::checkPng, path);
}

Utils::Expected<void, Error> Pictures::checkJpeg(const std::string &path)
{
    return checkPicture(&ItkBackend::Api::checkJpeg, path);
}

Utils::Expected<void, Error> Pictures::checkTiff(const std::string &path)
{
    return checkPicture(&ItkBackend::Api::checkTiff, path);
}

Utils::Expected<void, Error> Pictures::checkBmp(const std::string &path)
{
    return checkPicture(&ItkBackend::Api::checkBmp, path);
}

}  // namespace Quarvex::IO
