#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace Quarvex::Testing {

/// A fresh folder under the system's temporary folder, removed with everything in it on
/// destruction.
class TemporaryDirectory
{
public:
    explicit TemporaryDirectory(const std::string &prefix = "qvx-test");
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory &) = delete;
    TemporaryDirectory &operator=(const TemporaryDirectory &) = delete;

    const std::string &path() const { return m_path; }
    /// Path of an entry inside the folder (not created).
    std::string file(const std::string &name) const;

private:
    std::string m_path;
};

/// The whole file's bytes; empty when it cannot be read.
std::string readFileBytes(const std::string &path);
/// Replaces the file's content with `bytes` (its folder must exist).
void writeFileBytes(const std::string &path, const std::string &bytes);

/// Bytes of address space this process has mapped now (what an address-space limit counts).
std::size_t mappedBytes();
/// Bytes of this process's memory that are resident now.
std::size_t residentBytes();

/// Points HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME and QUARVEX_SETTINGS_DIR at
/// private folders, and Qt's settings (QSettings) at the private configuration folder, so a test
/// sees empty settings stores and user-data folders; restores the previous values on
/// destruction.
class ScopedTestEnvironment
{
public:
    ScopedTestEnvironment();
    ~ScopedTestEnvironment();
    ScopedTestEnvironment(const ScopedTestEnvironment &) = delete;
    ScopedTestEnvironment &operator=(const ScopedTestEnvironment &) = delete;

    const std::string &root() const { return m_root.path(); }
    std::string homeDir() const;
    std::string settingsDir() const;
    std::string configDir() const;
    std::string dataDir() const;
    std::string cacheDir() const;

private:
    TemporaryDirectory m_root;
    struct Saved;
    std::unique_ptr<Saved> m_saved;
};

/// Process-wide settings of every test binary: no message boxes (TEAMCITY_VERSION), the offscreen
/// Qt platform unless one is set, a private XDG_RUNTIME_DIR, and a fresh ScopedTestEnvironment per
/// test.
void prepareTestProcess();

}  // namespace Quarvex::Testing
