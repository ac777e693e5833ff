#pragma once

#include <Quarvex/Core/Configurable.h>
#include <Quarvex/Core/Parameter.h>
#include <Quarvex/Core/Signal.h>

#include <string>
#include <vector>

namespace Quarvex {

/// The Python plug-in's settings (record "Quarvex::PythonSettings"): loaded on construction,
/// stored by store(). `signalChanged` is emitted only when a value really changes.
class PythonSettings : public Configurable
{
public:
    PythonSettings();
    ~PythonSettings() override;

    /// Writes the record to the global settings; false when it could not be written.
    bool store() const;

    /// Leave sys.path alone: no environment's site-packages is added.
    Parameter<bool> dontModifySysPath{"dontModifySysPath", false, this, "Don't modify sys.path"};
    /// Interpreters offered ("<venv>/bin/python" paths), in the order they were added.
    Parameter<std::vector<std::string>> environmentsList{
        "environmentsList", {}, this, "Python environments"};
    /// The chosen interpreter ("<venv>/bin/python"); empty for the system's Python.
    Parameter<std::string> activeEnvironment{"activeEnvironment", "", this,
                                             "Active Python environment"};

    Signal<> signalChanged;

    /// The site-packages folder of the active environment (sitePackagesOf() its folder, for the
    /// running interpreter's version); empty when there is none or sys.path is to be left alone.
    std::string sitePackagesToAdd(int major, int minor) const;

    /// The site-packages folder of the environment in `environment` (the folder above the
    /// interpreter's "bin"): "lib/pythonX.Y/site-packages" for Python X.Y, else
    /// "lib/site-packages"; empty when neither is a folder.
    static std::string sitePackagesOf(const std::string &environment, int major, int minor);

private:
    std::vector<std::shared_ptr<SignalConnection>> m_connections;
};

}  // namespace Quarvex
