#pragma once

#include <Quarvex/Core/Properties.h>

#include <optional>
#include <string>
#include <string_view>

/// Text forms of Properties: the XML dialect (root <properties name=".." format="1">) and JSON.
namespace Quarvex::PropertiesIO {

enum Format { XML = 0, JSON = 3 };

/// Nesting of blocks (XML) or of objects and arrays (JSON) beyond this is refused as hostile.
inline constexpr int kMaxNestingDepth = 512;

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
