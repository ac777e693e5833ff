#pragma once

#include <Quarvex/Core/Configurable.h>
#include <Quarvex/Core/Filesystem.h>
#include <Quarvex/Core/GlobalSettings.h>
#include <Quarvex/Core/Parameter.h>
#include <Quarvex/Core/Signal.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace Quarvex {

/// The Python plug-in's settings (record "Quarvex::PythonSettings"): loaded on construction,
/// stored by store(). `signalChanged` is emitted only when a value really changes. Defined here
/// in full: the settings dialog reads and writes the record without opening the Python module.
class PythonSettings : public Configurable
{
public:
    PythonSettings()
    {
        GlobalSettings::load(GlobalSettings::settingsName<PythonSettings>(), *this);
        for (ParameterBase *p : std::initializer_list<ParameterBase *>{
                 &dontModifySysPath, &environmentsList, &activeEnvironment})
            m_connections.push_back(
                p->signalValueChanged.connect([this] { signalChanged.emitSignal(); }));
    }
    ~PythonSettings() override
    {
        for (const auto &connection : m_connections)
            connection->disconnect();
    }

    /// Writes the record to the global settings; false when it could not be written.
    bool store() const
    {
        return GlobalSettings::store(GlobalSettings::settingsName<PythonSettings>(), *this);
    }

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
    std::string sitePackagesToAdd(int major, int minor) const
    {
        const std::string &interpreter = activeEnvironment.value();
        if (dontModifySysPath.value() || interpreter.empty())
            return {};
        // ".../<venv>/bin/python": the environment is two levels up.
        return sitePackagesOf(
            Filesystem::Path(interpreter).parentDirectory().parentDirectory().string(), major,
            minor);
    }

    /// The site-packages folder of the environment in `environment` (the folder above the
    /// interpreter's "bin"): "lib/pythonX.Y/site-packages" for Python X.Y, else
    /// "lib/site-packages"; empty when neither is a folder.
    static std::string sitePackagesOf(const std::string &environment, int major, int minor)
    {
        const Filesystem::Path lib = Filesystem::Path(environment) / "lib";
        const Filesystem::Path versioned
            = lib / ("python" + std::to_string(major) + "." + std::to_string(minor))
              / "site-packages";
        if (versioned.isDirectory())
            return versioned.string();
        const Filesystem::Path plain = lib / "site-packages";
        if (plain.isDirectory())
            return plain.string();
        return {};
    }

private:
    std::vector<std::shared_ptr<SignalConnection>> m_connections;
};

}  // namespace Quarvex
