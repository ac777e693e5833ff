/*
 * Loads the Python settings on construction, passes changes of three parameters on as
 * signalChanged, and derives the site-packages folder from the chosen interpreter's path.
 */
#include <Quarvex/Core/Filesystem.h>
#include <Quarvex/Core/GlobalSettings.h>
#include <Quarvex/Python/PythonSettings.h>

#include <fmt/format.h>

namespace Quarvex {

PythonSettings::PythonSettings()
{
    GlobalSettings::load(GlobalSettings::settingsName<PythonSettings>(), *this);
    // Connected after load(), so reading the stored values announces nothing.
    for (ParameterBase *p : std::initializer_list<ParameterBase *>{
             &dontModifySysPath, &environmentsList, &activeEnvironment})
        m_connections.push_back(
            p->signalValueChanged.connect([this] { signalChanged.emitSignal(); }));
}

PythonSettings::~PythonSettings()
{
    // The connected lambdas capture this and must not outlive it.
    for (const auto &connection : m_connections)
        connection->disconnect();
}

bool PythonSettings::store() const
{
    return GlobalSettings::store(GlobalSettings::settingsName<PythonSettings>(), *this);
}

std::string PythonSettings::sitePackagesToAdd(int major, int minor) const
{
    const std::string &interpreter = activeEnvironment.value();
    if (dontModifySysPath.value() || interpreter.empty())
        return {};
    // ".../<venv>/bin/python": the environment is two levels up.
    return sitePackagesOf(
        Filesystem::Path(interpreter).parentDirectory().parentDirectory().string(), major, minor);
}

std::string PythonSettings::sitePackagesOf(const std::string &environment, int major, int minor)
{
    const Filesystem::Path lib = Filesystem::Path(environment) / "lib";
    // For "/v" and 3, 11 this is "/v/lib/python3.11/site-packages"; the versioned folder wins over
    // "/v/lib/site-packages", and an empty string tells the caller that neither exists.
    const Filesystem::Path versioned
        = lib / fmt::format("python{}.{}", major, minor) / "site-packages";
    if (versioned.isDirectory())
        return versioned.string();
    const Filesystem::Path plain = lib / "site-packages";
    if (plain.isDirectory())
        return plain.string();
    return {};
}

}  // namespace Quarvex
