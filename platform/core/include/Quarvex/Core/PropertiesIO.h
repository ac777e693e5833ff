#pragma once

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

/// Null for a missing file, malformed text or a wrong root; `error` then receives
/// "<file>:<line>:<column>: <reason>" ("<string>" for text not read from a file).
std::optional<Properties> loadFromXML(const std::string &path, std::string *error = nullptr);
std::optional<Properties> loadFromJSON(const std::string &path, std::string *error = nullptr);
std::optional<Properties> loadFromString(std::string_view text, Format format = XML,
                                         std::string *error = nullptr);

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
