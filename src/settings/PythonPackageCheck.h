#pragma once

#include <string>

namespace Quarvex {

/// What the Python page's package label shows for an environment.
struct PythonPackageVerdict
{
    std::string text;
    /// Style-sheet variable of the text colour: "lightGreen", "lightRed" or "darkYellow".
    std::string colorVariable;
    /// The label is made visible (the package is missing).
    bool makeVisible = false;
};

/// The package version the application needs in the active Python environment.
inline constexpr const char *kRequiredPythonPackageVersion = "1.2.0";

/// Which version of the application's Python package the environment of `interpreterPath`
/// (".../<env>/bin/python") holds, read from its "pyvenv.cfg" and the names in its
/// site-packages folder; nothing is run or imported. Blocking file reads.
PythonPackageVerdict checkPythonPackage(const std::string &interpreterPath);

}  // namespace Quarvex
