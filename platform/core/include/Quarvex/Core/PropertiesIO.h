#pragma once

#include <Quarvex/Core/Error.h>
#include <Quarvex/Core/Properties.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

/// Text forms of Properties: the XML dialect (root <properties name=".." format="1">) and JSON.
namespace Quarvex::PropertiesIO {

enum Format { XML = 0, JSON = 3 };

/// Nesting of blocks (XML) or of objects and arrays (JSON) beyond this is refused as hostile.
inline constexpr int kMaxNestingDepth = 512;
/// Larger files and texts are refused before they are read: a project of 100,000 datasets takes
/// a fraction of this, and the tree costs several times the bytes.
inline constexpr size_t kMaxTextSize = size_t(512) << 20;
/// What a text may make the readers allocate: this many bytes per byte of text (plus
/// kTreeBudgetFloor), counted as the tree (or, for JSON, the parsed document) is built. Real
/// files need one to two; a text of tiny elements that would need more is refused with the
/// place where the budget ran out.
inline constexpr size_t kTreeBytesPerTextByte = 3;
inline constexpr size_t kTreeBudgetFloor = size_t(64) << 10;
/// JSON is parsed into a document first and then into the tree, and each member of a few bytes
/// becomes a param: estimated before parsing, both together may take this much per byte.
inline constexpr size_t kJsonBytesPerTextByte = 32;
/// The ordered JSON document looks each key up among the members before it: objects with more
/// members than this are refused instead of taking quadratic time.
inline constexpr size_t kMaxJsonMembers = 4096;

/// The tree, or why there is none: NotFound for a missing file, Io for one that cannot be read,
/// InvalidInput for a text above kMaxTextSize or an unknown format, FileFormat for malformed
/// text or a wrong root, with "<file>:<line>:<column>: <reason>" ("<string>" for text not read
/// from a file).
Utils::Expected<Properties, Error> parseXMLFile(const std::string &path);
Utils::Expected<Properties, Error> parseJSONFile(const std::string &path);
Utils::Expected<Properties, Error> parseString(std::string_view text, Format format = XML);

/// The same without the reason: nothing for a missing file, malformed text or a wrong root.
std::optional<Properties> loadFromXML(const std::string &path);
std::optional<Properties> loadFromJSON(const std::string &path);
std::optional<Properties> loadFromString(std::string_view text, Format format = XML);

/// "" only on failure (an unknown format, a name that is not valid UTF-8). A non-empty
/// `rootName` overrides the tree's name; JSON writes no root name.
std::string saveToString(const Properties &tree, Format format = XML,
                         const std::string &rootName = {});
/// Atomic: on failure the previous file is left as it was and false is returned.
/// `options` selects nothing and is kept for callers that pass one.
bool saveToXML(const Properties &tree, const std::string &path, int options = 0,
               const std::string &rootName = {});
bool saveToJSON(const Properties &tree, const std::string &path, int options = 0,
                const std::string &rootName = {});

}  // namespace Quarvex::PropertiesIO
