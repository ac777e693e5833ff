/*
 * Isolates tests from the user's files and settings and offers small file and memory helpers.
 * prepareTestProcess sets up the process and adds a listener that gives each test its own
 * ScopedTestEnvironment. That object creates a temporary tree, points the environment variables
 * and Qt's settings at it, and undoes both when the test ends.
 */
#include <Quarvex/Testing/TestEnvironment.h>

#include <QSettings>
#include <QString>

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

namespace Quarvex::Testing {

namespace {

namespace fs = std::filesystem;

std::optional<std::string> getEnv(const char *name)
{
    const char *v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
}

// Keeps apart a variable that was unset, which is removed again, and one that was empty, which is
// set to "".
void restoreEnv(const char *name, const std::optional<std::string> &value)
{
    if (value)
        ::setenv(name, value->c_str(), 1);
    else
        ::unsetenv(name);
}

// The saved values are stored by position, so saving and restoring must both walk this list in the
// same order.
const char *const kIsolatedVariables[]
    = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "QUARVEX_SETTINGS_DIR"};

/// Where Qt's settings of the user live under a configuration folder. Qt reads the folder from
/// the environment only once per process, so the folder is handed over on every change.
void pointQtSettingsAt(const std::string &configDir)
{
    const QString folder = QString::fromStdString(configDir);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder);
}

/// The configuration folder the environment names now, as Qt would find it.
std::string configDirOfEnvironment()
{
    // An empty XDG_CONFIG_HOME counts as unset and falls back to .config under HOME.
    if (const auto config = getEnv("XDG_CONFIG_HOME"); config && !config->empty())
        return *config;
    return getEnv("HOME").value_or(std::string()) + "/.config";
}

// Creates the environment before a test's fixture is built and drops it after the fixture is gone,
// so neither sees the real folders.
class PerTestEnvironment final : public ::testing::EmptyTestEventListener
{
public:
    void OnTestStart(const ::testing::TestInfo &) override
    {
        m_env = std::make_unique<ScopedTestEnvironment>();
    }
    void OnTestEnd(const ::testing::TestInfo &) override { m_env.reset(); }

private:
    std::unique_ptr<ScopedTestEnvironment> m_env;
};

}  // namespace

// Tries up to 100 random names and throws if none could be created.
TemporaryDirectory::TemporaryDirectory(const std::string &prefix)
{
    std::random_device device;
    std::error_code ec;
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = fs::temp_directory_path() / (prefix + "-" + std::to_string(device()));
        // create_directory returns false for a folder that already exists, so two processes never
        // share one.
        if (fs::create_directory(candidate, ec)) {
            m_path = candidate.string();
            return;
        }
    }
    throw std::runtime_error("Could not create a temporary directory");
}

// The error code overload keeps a failed removal from throwing out of the destructor.
TemporaryDirectory::~TemporaryDirectory()
{
    std::error_code ec;
    fs::remove_all(m_path, ec);
}

// Only builds the path; nothing is created.
std::string TemporaryDirectory::file(const std::string &name) const
{
    return (fs::path(m_path) / name).string();
}

struct ScopedTestEnvironment::Saved
{
    std::vector<std::optional<std::string>> values;
};

// m_root is initialised first, since every folder below lies inside it.
ScopedTestEnvironment::ScopedTestEnvironment()
    : m_root("qvx-env")
    , m_saved(std::make_unique<Saved>())
{
    // The old values must be read before the first setenv below overwrites them.
    for (const char *name : kIsolatedVariables)
        m_saved->values.push_back(getEnv(name));
    for (const std::string &dir : {homeDir(), settingsDir(), configDir(), dataDir(), cacheDir()})
        fs::create_directories(dir);
    ::setenv("HOME", homeDir().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", configDir().c_str(), 1);
    ::setenv("XDG_DATA_HOME", dataDir().c_str(), 1);
    ::setenv("XDG_CACHE_HOME", cacheDir().c_str(), 1);
    ::setenv("QUARVEX_SETTINGS_DIR", settingsDir().c_str(), 1);
    pointQtSettingsAt(configDir());
}

// The variables go back first because configDirOfEnvironment reads them. The temporary tree is
// deleted last, when m_root is destroyed after this body.
ScopedTestEnvironment::~ScopedTestEnvironment()
{
    size_t i = 0;
    for (const char *name : kIsolatedVariables)
        restoreEnv(name, m_saved->values[i++]);
    pointQtSettingsAt(configDirOfEnvironment());
}

std::string ScopedTestEnvironment::homeDir() const
{
    return m_root.file("home");
}
std::string ScopedTestEnvironment::settingsDir() const
{
    return m_root.file("settings");
}
std::string ScopedTestEnvironment::configDir() const
{
    return m_root.file("config");
}
std::string ScopedTestEnvironment::dataDir() const
{
    return m_root.file("data");
}
std::string ScopedTestEnvironment::cacheDir() const
{
    return m_root.file("cache");
}

// Call before the Qt application object is created, since the platform plugin is chosen then. The
// variables set with a last argument of 0 keep a value the caller already gave.
void prepareTestProcess()
{
    // The test runner points these into the program's own folder under the build tree; a
    // program started by hand with them set may find the folders missing.
    for (const char *name :
         {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "TMPDIR"})
        if (const auto dir = getEnv(name); dir && !dir->empty()) {
            std::error_code ec;
            fs::create_directories(*dir, ec);
        }
    ::setenv("TEAMCITY_VERSION", "1", 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("QUARVEX_DISABLE_PYTHON", "1", 0);
    // Static, so the folder lasts until the process exits rather than until this function returns.
    static TemporaryDirectory runtimeDir("qvx-runtime");
    // A runtime directory must be accessible to its owner alone.
    fs::permissions(runtimeDir.path(), fs::perms::owner_all, fs::perm_options::replace);
    ::setenv("XDG_RUNTIME_DIR", runtimeDir.path().c_str(), 1);
    ::testing::UnitTest::GetInstance()->listeners().Append(new PerTestEnvironment);
}

// Binary mode keeps the bytes unchanged. A file that cannot be opened gives an empty string, just
// like an empty file.
std::string readFileBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces earlier content; the temporary stream is flushed and closed by the end of the
// statement.
void writeFileBytes(const std::string &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

namespace {

// The first two fields of /proc/self/statm: pages mapped, pages resident.
std::pair<std::size_t, std::size_t> statmPages()
{
    std::ifstream statm("/proc/self/statm");
    std::size_t mapped = 0, resident = 0;
    statm >> mapped >> resident;
    return {mapped, resident};
}

}  // namespace

// statm counts pages, so 1000 pages of 4096 bytes give 4096000. This is address space, including
// pages never touched; residentBytes counts those in memory.
std::size_t mappedBytes()
{
    return statmPages().first * std::size_t(::sysconf(_SC_PAGESIZE));
}

std::size_t residentBytes()
{
    return statmPages().second * std::size_t(::sysconf(_SC_PAGESIZE));
}

}  // namespace Quarvex::Testing
