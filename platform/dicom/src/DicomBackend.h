#pragma once

#include <Quarvex/Core/Error.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class DcmFileFormat;

namespace Quarvex {
class DicomLoader;
class SharedImageSet;
}  // namespace Quarvex

/// Everything that needs DCMTK (parsing, decoding and writing DICOM files) lives in the module
/// libQuarvexDicomDcmtk.so beside this library and is loaded when DICOM is first used: programs
/// and start-up paths that never touch DICOM do not load DCMTK and its codecs.
namespace Quarvex::Dicom::Backend {

constexpr const char *kModuleFile = "libQuarvexDicomDcmtk.so";
constexpr const char *kEntryPoint = "quarvexDicomDcmtkBackend";

/// A tag as (group, element).
using Tag = std::pair<uint16_t, uint16_t>;

/// The module's functions, handed out by its entry point.
struct Api
{
    /// sizeof(Api) in the module: a module built from other sources is refused.
    std::size_t size = sizeof(Api);
    std::vector<std::unique_ptr<SharedImageSet>> (*loadImages)(DicomLoader &) = nullptr;
    Quarvex::Utils::Expected<void, Error> (*writeImage)(SharedImageSet &, const std::string &)
        = nullptr;
    Quarvex::Utils::Expected<void, Error> (*writeSegmentation)(
        const std::vector<const SharedImageSet *> &, const SharedImageSet *, const std::string &)
        = nullptr;
    bool (*hasDicomHeader)(const std::string &) = nullptr;
    /// The file's header (everything before the pixel data); FileFormat when it is no DICOM.
    Quarvex::Utils::Expected<std::shared_ptr<DcmFileFormat>, Error> (*parseHeader)(
        const std::string &)
        = nullptr;
    /// A copy of a parse without its pixel data and what follows it.
    std::shared_ptr<DcmFileFormat> (*headerOf)(const DcmFileFormat &) = nullptr;
    std::unique_ptr<DcmFileFormat> (*copy)(const DcmFileFormat &) = nullptr;
    /// The values of `tags` as text ("" when absent).
    std::vector<std::string> (*texts)(const DcmFileFormat &, const std::vector<Tag> &) = nullptr;
};

using EntryPoint = const Api *(*)();

/// The module, opened on first use; Failed, saying why, when it cannot be loaded.
Quarvex::Utils::Expected<const Api *, Error> api();

}  // namespace Quarvex::Dicom::Backend
