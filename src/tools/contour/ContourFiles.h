#pragma once

#include <Quarvex/Core/Error.h>
#include <Quarvex/Core/Expected.h>

#include <string>

namespace Quarvex {

namespace Seg {
class ContoursStorageComponent;
}

/// Contour files: the property tree of a label map's contour storage, as XML for the extension
/// "xml" and as JSON for "json" (both exactly, in lower case). Any thread.
namespace ContourFiles {

/// Whether an export wrote the file.
enum class Export { Written, UnsupportedExtension };

/// Writes the storage's tree atomically. Another extension writes nothing, logs "File extension
/// not supported" and answers UnsupportedExtension; a failed write is an error naming the path.
Utils::Expected<Export, Error> exportTo(const Seg::ContoursStorageComponent &storage,
                                        const std::string &path);
/// Reads a file into the storage, replacing its contours: XML for "xml", JSON for every other
/// extension. A file that cannot be read or parsed is an error and leaves the storage as it was.
Utils::Expected<void, Error> importInto(Seg::ContoursStorageComponent &storage,
                                        const std::string &path);

}  // namespace ContourFiles
}  // namespace Quarvex
