#pragma once

#include <Quarvex/Data/Mesh.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace Quarvex::MeshFormats {

/// A file that cannot be read as the format claims; the text is for the user.
struct FormatError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

enum class Format { Stl, Obj, Off, Ply };

/// The format of a lower-case extension without the dot; none for anything else.
std::optional<Format> formatOfExtension(std::string_view extension);

/// Parses a whole file; throws FormatError. Counts in headers are checked against the bytes that
/// follow before anything is allocated for them.
std::unique_ptr<Mesh> read(Format format, std::string_view bytes);

/// The file bytes of a valid mesh. `binary` selects binary STL and little-endian PLY.
std::string write(Format format, const Mesh &mesh, bool binary);

}  // namespace Quarvex::MeshFormats
