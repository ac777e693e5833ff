#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

/// Byte-wise text helpers for UTF-8 std::string; case folding touches ASCII letters only.
namespace Quarvex::String {

/// The characters `trim` removes by default: blank, \t, \f, \v, \r, \n.
inline constexpr std::string_view kWhitespace = " \t\f\v\r\n";

/// Option bits of `split`.
enum SplitOptions : int {
    KeepEmptyParts = 0,
    SkipEmptyParts = 1,  ///< drop parts that are empty (after trimming, when TrimParts is set)
    TrimParts = 2,       ///< trim kWhitespace from both ends of every part
};

/// Removes the characters of `charset` from both ends, in place.
void trim(std::string &text, std::string_view charset = kWhitespace);
std::string trimCopy(std::string_view text, std::string_view charset = kWhitespace);

/// Splits at every character of `separators`; `options` are SplitOptions bits.
std::vector<std::string> split(std::string_view text, std::string_view separators,
                               int options = KeepEmptyParts);

template <typename Range> std::string join(const Range &parts, std::string_view separator)
{
    std::string result;
    bool first = true;
    for (const auto &part : parts) {
        if (!first)
            result.append(separator);
        result.append(std::string_view(part));
        first = false;
    }
    return result;
}

bool startsWith(std::string_view text, std::string_view prefix);
/// Like startsWith, ignoring the case of ASCII letters.
bool iStartsWith(std::string_view text, std::string_view prefix);
bool contains(std::string_view text, std::string_view part);
/// Equality ignoring the case of ASCII letters.
bool iEquals(std::string_view a, std::string_view b);

void toLower(std::string &text);
std::string toLowerCopy(std::string_view text);

/// Replaces every occurrence of `from` (left to right, not overlapping); an empty `from` does
/// nothing.
void replaceAll(std::string &text, std::string_view from, std::string_view to);
std::string replaceAllCopy(std::string_view text, std::string_view from, std::string_view to);

/// Edit distance (insertions, deletions, substitutions of bytes).
size_t levenshteinDistance(std::string_view a, std::string_view b, bool caseSensitive = true);

}  // namespace Quarvex::String
