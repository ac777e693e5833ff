/*
 * Trims, splits, compares, replaces and measures the edit distance of strings, byte by byte. Case
 * folding touches only A to Z through one shared helper, so it does not depend on the locale and
 * leaves UTF-8 bytes unchanged. The in-place and copying variants share their logic, so they give
 * equal results.
 */
#include <Quarvex/Core/String.h>

#include <algorithm>
#include <numeric>

namespace Quarvex::String {

namespace {

char lowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Returns a view into the given text, valid only as long as that text. For " ab " with a blank as
// charset, first is 1 and last is 2, giving length 2.
std::string_view trimmedView(std::string_view text, std::string_view charset)
{
    const size_t first = text.find_first_not_of(charset);
    if (first == std::string_view::npos)
        return std::string_view();
    const size_t last = text.find_last_not_of(charset);
    return text.substr(first, last - first + 1);
}

}  // namespace

void trim(std::string &text, std::string_view charset)
{
    // The view points into text itself, so a separate string is built before text is overwritten.
    text = std::string(trimmedView(text, charset));
}

std::string trimCopy(std::string_view text, std::string_view charset)
{
    return std::string(trimmedView(text, charset));
}

// Each character of separators splits on its own. "a,,b" at "," gives "a", "" and "b"; an empty
// text gives one empty part unless empty parts are skipped.
std::vector<std::string> split(std::string_view text, std::string_view separators, int options)
{
    std::vector<std::string> parts;
    auto addPart = [&](std::string_view part) {
        // Trimming comes before the emptiness test, so with both options a part of blanks is
        // skipped too.
        if (options & TrimParts)
            part = trimmedView(part, kWhitespace);
        if (part.empty() && (options & SkipEmptyParts))
            return;
        parts.emplace_back(part);
    };
    size_t start = 0;
    while (true) {
        const size_t end = text.find_first_of(separators, start);
        if (end == std::string_view::npos) {
            addPart(text.substr(start));
            break;
        }
        addPart(text.substr(start, end - start));
        // May equal the text's size after a final separator; substr accepts that and yields a last
        // empty part.
        start = end + 1;
    }
    return parts;
}

bool startsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

bool iStartsWith(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && iEquals(text.substr(0, prefix.size()), prefix);
}

bool contains(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

bool iEquals(std::string_view a, std::string_view b)
{
    // Sizes are compared first, because std::equal reads as many characters from b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return lowerAscii(x) == lowerAscii(y);
           });
}

void toLower(std::string &text)
{
    std::transform(text.begin(), text.end(), text.begin(), lowerAscii);
}

std::string toLowerCopy(std::string_view text)
{
    std::string result(text);
    toLower(result);
    return result;
}

void replaceAll(std::string &text, std::string_view from, std::string_view to)
{
    // An empty pattern matches everywhere without moving start, so the loop would not end.
    if (from.empty())
        return;
    std::string result;
    size_t start = 0;
    while (true) {
        const size_t found = text.find(from, start);
        if (found == std::string::npos)
            break;
        result.append(text, start, found - start);
        result.append(to);
        // The search goes on in the original text behind the match, so inserted text is not
        // searched again: "aaa" with "aa" replaced by "b" gives "ba".
        start = found + from.size();
    }
    // Each match moves start past zero, so zero means nothing was found and text can stay as it
    // is.
    if (start == 0)
        return;
    result.append(text, start, std::string::npos);
    text = std::move(result);
}

std::string replaceAllCopy(std::string_view text, std::string_view from, std::string_view to)
{
    std::string result(text);
    replaceAll(result, from, to);
    return result;
}

size_t levenshteinDistance(std::string_view a, std::string_view b, bool caseSensitive)
{
    // One row of the dynamic-programming table; row[j] is the distance of a[0..i) and b[0..j).
    std::vector<size_t> row(b.size() + 1);
    // Row for an empty a: reaching the first j characters of b takes j insertions.
    std::iota(row.begin(), row.end(), size_t(0));
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const char x = caseSensitive ? a[i - 1] : lowerAscii(a[i - 1]);
            const char y = caseSensitive ? b[j - 1] : lowerAscii(b[j - 1]);
            const size_t substitution = diagonal + (x == y ? 0 : 1);
            // Saves the old row[j] before it is overwritten; the next column needs it as its
            // upper-left neighbour. For "ab" and "b", row[1] goes 1, 1, 1, so the distance is 1.
            diagonal = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, substitution});
        }
    }
    return row[b.size()];
}

}  // namespace Quarvex::String
