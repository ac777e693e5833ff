/*
 * Parses, prints and orders version texts of the form "1.2.3-rc1+build". fromString cuts the text
 * into number, pre-release and build parts with the helpers below and returns a
 * default-constructed Version for input it rejects, so callers get no error other than that value.
 * toString puts the parts back together, and compare orders two versions by number and then by
 * pre-release text, leaving the build tag out.
 */
#include <Quarvex/Core/Version.h>

#include <limits>
#include <optional>

namespace Quarvex::Utils {

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Leading zeros are accepted ("007" gives 7), while an empty text or a sign gives no value.
std::optional<int> parseNumber(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    long long value = 0;
    for (char c : text) {
        if (!isDigit(c))
            return std::nullopt;
        value = value * 10 + (c - '0');
        // Checking after each digit keeps value at or below the int maximum before the next
        // multiplication, so the long long cannot overflow however long the text is.
        if (value > std::numeric_limits<int>::max())
            return std::nullopt;
    }
    return static_cast<int>(value);
}

bool isTagText(std::string_view tag)
{
    if (tag.empty())
        return false;
    for (char c : tag) {
        const bool ok = isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.'
                        || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

// Compares with runs of digits taken as numbers ("rc2" < "rc10"); ties fall back to the bytes so
// that only equal texts compare equal.
int naturalCompare(std::string_view a, std::string_view b)
{
    size_t i = 0;
    size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            size_t endA = i;
            size_t endB = j;
            while (endA < a.size() && isDigit(a[endA]))
                ++endA;
            while (endB < b.size() && isDigit(b[endB]))
                ++endB;
            // Skip leading zeros, then a longer run is the larger number.
            size_t startA = i;
            size_t startB = j;
            // Stopping one short of the end keeps a single zero, so "000" is compared as "0" and
            // not as an empty run.
            while (startA + 1 < endA && a[startA] == '0')
                ++startA;
            while (startB + 1 < endB && b[startB] == '0')
                ++startB;
            const std::string_view runA = a.substr(startA, endA - startA);
            const std::string_view runB = b.substr(startB, endB - startB);
            if (runA.size() != runB.size())
                return runA.size() < runB.size() ? -1 : 1;
            // Both runs now have the same length, so byte order is also numeric order.
            if (const int c = runA.compare(runB); c != 0)
                return c < 0 ? -1 : 1;
            i = endA;
            j = endB;
        } else {
            // The unsigned casts make bytes above 0x7F sort after ASCII whether or not plain char
            // is signed.
            if (a[i] != b[j])
                return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? -1 : 1;
            ++i;
            ++j;
        }
    }
    // One text is a prefix of the other as far as the loop could tell, and the longer one is
    // larger: "rc" < "rc1".
    if (i < a.size() || j < b.size())
        return i < a.size() ? 1 : -1;
    // Reached when the texts differ at most in leading zeros, as "rc02" and "rc2" do; the byte
    // order then puts "rc02" first.
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

Version::Version(int major, int minor, int patch, std::string preRelease, std::string buildTag)
    : m_major(major)
    , m_minor(minor)
    , m_patch(patch)
    , m_preRelease(std::move(preRelease))
    , m_buildTag(std::move(buildTag))
{
}

Version Version::fromString(std::string_view text)
{
    std::string_view numbers = text;
    std::string_view preRelease;
    std::string_view buildTag;
    bool hasPreRelease = false;
    bool hasBuildTag = false;

    // The plus is cut off before the dash is searched for, because a build tag may hold dashes:
    // "1.2.0+a-b" has the build tag "a-b" and no pre-release.
    if (const size_t plus = numbers.find('+'); plus != std::string_view::npos) {
        buildTag = numbers.substr(plus + 1);
        numbers = numbers.substr(0, plus);
        hasBuildTag = true;
    }
    if (const size_t dash = numbers.find('-'); dash != std::string_view::npos) {
        preRelease = numbers.substr(dash + 1);
        numbers = numbers.substr(0, dash);
        hasPreRelease = true;
    }
    // The flags tell "1.2-", which is rejected for its empty tag, from "1.2", which has none.
    if ((hasPreRelease && !isTagText(preRelease)) || (hasBuildTag && !isTagText(buildTag)))
        return Version();

    int parts[3] = {0, 0, 0};
    size_t count = 0;
    size_t start = 0;
    while (true) {
        if (count == 3)
            return Version();
        const size_t dot = numbers.find('.', start);
        // With no further dot the length is still huge after the subtraction, and substr clamps it
        // to the end of the text.
        const std::optional<int> value = parseNumber(numbers.substr(start, dot - start));
        if (!value)
            return Version();
        parts[count++] = *value;
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    return Version(parts[0], parts[1], parts[2], std::string(preRelease), std::string(buildTag));
}

bool Version::isValidAndNotZero() const
{
    // Tags do not count here: 0.0.0-rc1 is still zero.
    return isValid() && (m_major != 0 || m_minor != 0 || m_patch != 0);
}

std::string Version::toString() const
{
    if (!isValid())
        return std::string();
    std::string text
        = std::to_string(m_major) + "." + std::to_string(m_minor) + "." + std::to_string(m_patch);
    if (!m_preRelease.empty())
        text += "-" + m_preRelease;
    if (!m_buildTag.empty())
        text += "+" + m_buildTag;
    return text;
}

int Version::compare(const Version &other) const
{
    const int mine[3] = {m_major, m_minor, m_patch};
    const int theirs[3] = {other.m_major, other.m_minor, other.m_patch};
    for (int i = 0; i < 3; ++i) {
        if (mine[i] != theirs[i])
            return mine[i] < theirs[i] ? -1 : 1;
    }
    // With equal numbers, two versions without a pre-release compare equal even if their build
    // tags differ.
    if (m_preRelease.empty() || other.m_preRelease.empty()) {
        if (m_preRelease.empty() == other.m_preRelease.empty())
            return 0;
        return m_preRelease.empty() ? 1 : -1;  // a release follows its pre-releases
    }
    return naturalCompare(m_preRelease, other.m_preRelease);
}

}  // namespace Quarvex::Utils
