/*
 * Tells from files on disk alone whether a Python environment holds the package version the
 * application needs, and gives a label text and colour for the answer. The check goes from the
 * interpreter path up to the environment folder, reads the Python version from pyvenv.cfg and uses
 * it to find site-packages, where the name of a dist-info folder carries the installed version.
 * Without a Python version or a site-packages path there is no verdict, and the answer is the
 * "unknown" text.
 */
#include "settings/PythonPackageCheck.h"

#include <Quarvex/Core/Filesystem.h>
#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/String.h>
#include <Quarvex/Core/Version.h>
#include <Quarvex/Python/PythonSettings.h>

#include <fmt/format.h>

#include <limits>
#include <optional>
#include <regex>

namespace Quarvex {
namespace {

constexpr const char *kInstallCommand
    = "pip install --extra-index-url=https://pypi.quarvex.com/simple quarvex-sdk-vindra==";

/// Groups: 1 major, 2 minor, 3 patch, 4 pre-release tag, 5 build tag.
const std::regex &versionPattern()
{
    // Compiled once, on the first call. A text such as "1.2.0rc0+abc.5" gives 1, 2, 0, "rc0" and
    // "abc.5"; the dash before the pre-release tag is optional because Python writes "1.2.0rc0"
    // without one.
    static const std::regex pattern(
        R"((?:[ \t\v]*)?(\d+)(?:\.(\d+))?(?:\.(\d+))?(?:-?([^\+\s]+))?(?:\+([^\+\s]+))?(?:\s.*)?)");
    return pattern;
}

int toInt(const std::string &digits)
{
    const long long value = std::stoll(digits);  // throws out_of_range for huge numbers
    // std::stoll accepts 64-bit numbers, so 2147483648 gets this far; without the test the cast
    // below would change its value.
    if (value > std::numeric_limits<int>::max())
        throw std::out_of_range("the number does not fit a 32-bit integer");
    return int(value);
}

/// An unparsable text gives the unknown version (-1.-1.-1), which equals no required version.
Utils::Version parseInstalledVersion(const std::string &text)
{
    std::smatch match;
    if (!std::regex_match(text, match, versionPattern())) {
        QVX_LOG_ERROR("", "Could not parse version string '{}'", text);
        return Utils::Version(-1, -1, -1);
    }
    try {
        // Minor and patch may be absent and then count as 0, so "2" reads as 2.0.0.
        return Utils::Version(toInt(match[1]), match[2].matched ? toInt(match[2]) : 0,
                              match[3].matched ? toInt(match[3]) : 0, match[4].str(),
                              match[5].str());
    } catch (const std::exception &e) {
        QVX_LOG_ERROR("", "Could not parse version string '{}': {}", text, e.what());
        return Utils::Version(-1, -1, -1);
    }
}

std::optional<Utils::Version> pythonVersionOf(const Filesystem::File &config)
{
    for (const std::string &line : config.readText()) {
        // Takes "version = 3.11.4" apart into "version" and "3.11.4"; a line without a value, or
        // with a second "=" inside it, does not give two parts and is skipped.
        const auto parts = String::split(line, "=", String::SkipEmptyParts | String::TrimParts);
        if (parts.size() != 2
            || !(String::iEquals(parts[0], "version_info") || String::iEquals(parts[0], "version")))
            continue;
        const Utils::Version version = Utils::Version::fromString(parts[1]);
        if (version.isValid())
            return version;
    }
    return std::nullopt;
}

std::optional<PythonPackageVerdict> packageVerdict(const Filesystem::Directory &environment,
                                                   const Utils::Version &python)
{
    if (!python.isValidAndNotZero())
        return std::nullopt;
    const std::string sitePackagesPath
        = PythonSettings::sitePackagesOf(environment.string(), python.major(), python.minor());
    if (sitePackagesPath.empty()) {
        QVX_LOG_DEBUG("", "Could not determine side-packages folder");
        return std::nullopt;
    }
    const Filesystem::Directory sitePackages(sitePackagesPath);
    Utils::Version required = Utils::Version::fromString(kRequiredPythonPackageVersion);
    // Python packaging writes versions in a normal form: "rc" becomes "rc0" and a dash in the
    // build tag becomes a dot. The required version is brought to the same form, or the comparison
    // below would fail for an equal version.
    if (required.preRelease() == "rc")
        required.setPreRelease("rc0");
    required.setBuildTag(String::replaceAllCopy(required.buildTag(), "-", "."));

    static const std::regex folderPattern("quarvex_sdk_vindra-(.+).dist-info");
    // The first folder that matches decides, whether or not its version fits; the name order makes
    // the answer repeatable when there are several.
    for (const Filesystem::Path &entry : sitePackages.scan({}, Filesystem::Directory::SortByName)) {
        const std::string name = entry.filename();
        std::smatch match;
        if (!std::regex_match(name, match, folderPattern))
            continue;
        const Utils::Version installed = parseInstalledVersion(match[1]);
        if (installed == required)
            return PythonPackageVerdict{installed.toString(), "lightGreen", false};
        return PythonPackageVerdict{fmt::format("{} (incompatible, please run: {}{})",
                                                installed.toString(), kInstallCommand,
                                                kRequiredPythonPackageVersion),
                                    "lightRed", false};
    }
    return PythonPackageVerdict{
        fmt::format("Missing, please run: {}{}", kInstallCommand, kRequiredPythonPackageVersion),
        "darkYellow", true};
}

}  // namespace

PythonPackageVerdict checkPythonPackage(const std::string &interpreterPath)
{
    // Two steps up: "/env/bin/python" gives "/env/bin", then "/env".
    const Filesystem::Directory environment
        = Filesystem::Path(interpreterPath).parentDirectory().parentDirectory();
    const Filesystem::File config = environment / "pyvenv.cfg";
    // Stays at the default without a pyvenv.cfg, which packageVerdict is expected to turn down as
    // unknown.
    Utils::Version python;
    if (config.exists()) {
        python = pythonVersionOf(config).value_or(Utils::Version());
        if (!python.isValidAndNotZero())
            QVX_LOG_DEBUG("", "Could not determine python version from {}", config.string());
    } else {
        QVX_LOG_DEBUG("", "{} does not seems to be a venv containing a pyvenv.cfg",
                      environment.string());
    }
    if (auto verdict = packageVerdict(environment, python))
        return *verdict;
    QVX_LOG_DEBUG("", "Could not determine python version from {}", config.string());
    return {
        fmt::format("unknown. Please run: {}{}", kInstallCommand, kRequiredPythonPackageVersion),
        "lightRed", false};
}

}  // namespace Quarvex
