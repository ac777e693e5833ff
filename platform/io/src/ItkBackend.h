#pragma once

#include "HDF5ImageSets.h"
#include "ItkImageFile.h"
#include "PictureCheck.h"

#include <memory>
#include <string>
#include <vector>

/// The readers and writers that need ITK or HDF5 live in a module of their own,
/// libQuarvexIOItk.so, loaded when one of them is first used: programs that never touch those
/// formats do not load ITK, HDF5 and the image libraries behind them. The checks of damaged
/// pictures that run before ITK reads one (PictureCheck.h) are in the module too, with libpng,
/// libjpeg and libtiff.
namespace Quarvex::IO::ItkBackend {

constexpr const char *kModuleFile = "libQuarvexIOItk.so";
constexpr const char *kEntryPoint = "quarvexIoItkBackend";

/// The module's functions, handed out by its entry point.
struct Api
{
    /// sizeof(Api) in the module: a module built from other sources is refused.
    size_t size = sizeof(Api);
    Utils::Expected<Itk::Volume, Error> (*readVolume)(const std::string &, Itk::Format) = nullptr;
    Utils::Expected<void, Error> (*writeVolume)(const std::string &, Itk::Format,
                                                const Itk::Volume &, const void *, bool)
        = nullptr;
    bool (*isImageSetFile)(const std::string &) = nullptr;
    Utils::Expected<void, Error> (*writeImageSets)(const std::vector<const SharedImageSet *> &,
                                                   const std::string &)
        = nullptr;
    Utils::Expected<std::vector<std::unique_ptr<SharedImageSet>>, Error> (*readImageSets)(
        const std::string &)
        = nullptr;
    /// The checks of PictureCheck.h, with libpng, libjpeg and libtiff.
    Utils::Expected<void, Error> (*checkPng)(const std::string &) = nullptr;
    Utils::Expected<void, Error> (*checkJpeg)(const std::string &) = nullptr;
    Utils::Expected<void, Error> (*checkTiff)(const std::string &) = nullptr;
    Utils::Expected<void, Error> (*checkBmp)(const std::string &) = nullptr;
};

using EntryPoint = const Api *(*)();

}  // namespace Quarvex::IO::ItkBackend
