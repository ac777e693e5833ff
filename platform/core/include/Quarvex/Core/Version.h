#pragma once

#include <string>
#include <string_view>
#include <utility>

// glibc's <sys/sysmacros.h> defines function-like macros that would hide major() and minor().
#undef major
#undef minor

namespace Quarvex::Utils {

/// Semantic version major.minor.patch[-preRelease][+buildTag]; the build tag never takes part
/// in comparisons. A default-constructed version is invalid (all numbers -1).
class Version
{
public:
    Version() = default;
    Version(int major, int minor = 0, int patch = 0, std::string preRelease = {},
            std::string buildTag = {});

    /// Accepts "1", "1.2", "1.2.3", each optionally followed by "-preRelease" and "+buildTag"
    /// (tags of [0-9A-Za-z.-]); missing numbers are 0. Anything else, including a fourth
    /// number ("1.2.0.post1") or surrounding blanks, gives an invalid version.
    static Version fromString(std::string_view text);

    int major() const { return m_major; }
    int minor() const { return m_minor; }
    int patch() const { return m_patch; }
    const std::string &preRelease() const { return m_preRelease; }
    const std::string &buildTag() const { return m_buildTag; }
    void setPreRelease(std::string preRelease) { m_preRelease = std::move(preRelease); }
    void setBuildTag(std::string buildTag) { m_buildTag = std::move(buildTag); }

    bool isValid() const { return m_major >= 0 && m_minor >= 0 && m_patch >= 0; }
    /// Valid and not 0.0.0.
    bool isValidAndNotZero() const;

    /// "1.2.3", "1.2.3-rc1+build"; the empty text for an invalid version.
    std::string toString() const;

    /// Total order on (major, minor, patch, pre-release); a pre-release sorts before its release,
    /// and pre-release identifiers compare with digit runs taken as numbers (rc2 < rc10).
    int compare(const Version &other) const;

    bool operator==(const Version &other) const { return compare(other) == 0; }
    bool operator!=(const Version &other) const { return compare(other) != 0; }
    bool operator<(const Version &other) const { return compare(other) < 0; }
    bool operator<=(const Version &other) const { return compare(other) <= 0; }
    bool operator>(const Version &other) const { return compare(other) > 0; }
    bool operator>=(const Version &other) const { return compare(other) >= 0; }

private:
    int m_major = -1;
    int m_minor = -1;
    int m_patch = -1;
    std::string m_preRelease;
    std::string m_buildTag;
};

}  // namespace Quarvex::Utils
