/*
 * Keeps application settings in one XML file, with a parsed copy of it in memory shared by the
 * whole process. Each access goes through GlobalSettingsStore::read or modify, which lock the
 * store and let tree() reload the copy if the file's path or stamp has changed; modify then writes
 * the file when its callback reports a change. The GlobalSettings functions are thin layers above
 * these two: records are blocks directly under the root, while single values share the block
 * "values".
 */
#include "GlobalSettingsStore.h"

#include <Quarvex/Core/Configurable.h>
#include <Quarvex/Core/GlobalSettings.h>
#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/PropertiesIO.h>

#include <QStandardPaths>
#include <QString>

#include <cxxabi.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>

namespace Quarvex {

namespace {

constexpr const char *kCategory = "GlobalSettings";
constexpr const char *kFileName = "GlobalSettings.xml";
constexpr const char *kValuesBlock = "values";

// The environment is read on every call, so a changed QUARVEX_SETTINGS_DIR takes effect at the
// next access, when tree() notices the new path. An empty value counts as unset.
std::string settingsDirectory()
{
    if (const char *dir = std::getenv("QUARVEX_SETTINGS_DIR"); dir && *dir)
        return dir;
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation).toStdString()
           + "/Quarvex";
}

/// What identifies one version of the file: a rewrite through a temporary file changes the inode
/// even within one timestamp tick.
struct Stamp
{
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec mtime{};

    bool operator==(const Stamp &o) const
    {
        return exists == o.exists && device == o.device && inode == o.inode && size == o.size
               && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
    }
};

// Any failure of stat yields the default stamp, so a file that cannot be reached is treated as
// missing, and two missing states compare equal.
Stamp stampOf(const std::string &path)
{
    Stamp s;
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        s.exists = true;
        s.device = st.st_dev;
        s.inode = st.st_ino;
        s.size = st.st_size;
        s.mtime = st.st_mtim;
    }
    return s;
}

class Store
{
public:
    static Store &instance()
    {
        static Store store;
        return store;
    }

    // Guards the tree and all private state. It is not recursive, so code running under it must
    // not enter the store again.
    std::mutex mutex;

    /// Brings the tree up to date with the file; call with the mutex held.
    Properties &tree()
    {
        std::string path = settingsDirectory() + "/" + kFileName;
        // The stamp is taken before parsing. If the file is replaced in between, the stored stamp
        // is the older one and the next access simply reloads.
        Stamp stamp = stampOf(path);
        // On the first access m_path is still empty, so the path differs and the file is loaded.
        if (path != m_path || !(stamp == m_stamp))
            reload(path, stamp);
        return m_tree;
    }

    /// Call with the mutex held, after tree().
    bool write()
    {
        std::error_code ec;
        // The result is not checked here, because a missing folder makes the save below fail and
        // be reported there.
        std::filesystem::create_directories(std::filesystem::path(m_path).parent_path(), ec);
        if (m_corrupt) {
            // Keep the unreadable file for inspection instead of overwriting it.
            std::filesystem::rename(m_path, m_path + ".bad", ec);
            if (ec)
                QVX_LOG_WARN(kCategory, "Could not keep the unreadable settings file as {}: {}",
                             m_path + ".bad", ec.message());
        }
        if (!PropertiesIO::saveToXML(m_tree, m_path, 0, "GlobalSettings")) {
            QVX_LOG_ERROR(kCategory, "Could not write the settings file {}", m_path);
            // The stamp matches the file again, so the change that was not saved stays in memory
            // until the file or its path changes.
            m_stamp = stampOf(m_path);
            return false;
        }
        m_corrupt = false;
        // Our own save changes the file's stamp; without this update the next access would parse
        // it again for nothing.
        m_stamp = stampOf(m_path);
        return true;
    }

private:
    void reload(const std::string &path, const Stamp &stamp)
    {
        m_path = path;
        m_stamp = stamp;
        m_corrupt = false;
        // The old tree is dropped before the file is looked at, so neither a missing nor an
        // unreadable file leaves values from an earlier path or version.
        m_tree = Properties("GlobalSettings");
        if (!stamp.exists)
            return;
        auto loaded = PropertiesIO::parseXMLFile(path);
        if (loaded) {
            m_tree = std::move(loaded).value();
            return;
        }
        QVX_LOG_WARN(kCategory,
                     "Ignoring the unreadable settings file ({}); starting from "
                     "empty settings",
                     loaded.error().message);
        m_corrupt = true;
    }

    std::string m_path;
    Stamp m_stamp;
    Properties m_tree;
    bool m_corrupt = false;
};

}  // namespace

namespace GlobalSettingsStore {

// The callback runs with the mutex held. It must not call GlobalSettings, which would lock again,
// and must copy what it needs, since a later reload replaces the tree.
void read(const std::function<void(const Properties &)> &read)
{
    Store &store = Store::instance();
    std::lock_guard<std::mutex> lock(store.mutex);
    read(store.tree());
}

// The callback returns whether it changed anything. If not, no file is written and the result is
// true, so false means a failed write.
bool modify(const std::function<bool(Properties &)> &modify)
{
    Store &store = Store::instance();
    std::lock_guard<std::mutex> lock(store.mutex);
    if (!modify(store.tree()))
        return true;
    return store.write();
}

}  // namespace GlobalSettingsStore

void GlobalSettings::init(const std::string &, const std::string &)
{
    // The file location does not depend on the names; reading early reports a bad file at once.
    GlobalSettingsStore::read([](const Properties &) {});
}

// The record is copied out first and the lock released, so configure() may itself use
// GlobalSettings. Without a stored record the target receives an empty one.
void GlobalSettings::load(const std::string &name, Configurable &target)
{
    Properties record = loadRecord(name);
    target.configure(&record);
}

bool GlobalSettings::store(const std::string &name, const Configurable &source)
{
    Properties record(name);
    source.configuration(&record);
    return storeRecord(name, record);
}

Properties GlobalSettings::loadRecord(const std::string &name)
{
    Properties record(name);
    GlobalSettingsStore::read([&](const Properties &tree) {
        if (const Properties *stored = tree.subProperties(name))
            record = *stored;
    });
    return record;
}

bool GlobalSettings::storeRecord(const std::string &name, const Properties &record)
{
    return GlobalSettingsStore::modify([&](Properties &tree) {
        Properties *slot = tree.getOrAddSubProperties(name);
        slot->copyFrom(record);
        return true;
    });
}

std::string GlobalSettings::loadValue(const std::string &key)
{
    std::string value;
    GlobalSettingsStore::read([&](const Properties &tree) {
        if (const Properties *values = tree.subProperties(kValuesBlock))
            values->param(key, value);
    });
    return value;
}

bool GlobalSettings::storeValue(const std::string &key, const std::string &value)
{
    return GlobalSettingsStore::modify([&](Properties &tree) {
        tree.getOrAddSubProperties(kValuesBlock)->setParam(key, value);
        return true;
    });
}

// Tells a stored empty value from a missing one, which loadValue alone cannot do.
bool GlobalSettings::hasValue(const std::string &key)
{
    bool found = false;
    GlobalSettingsStore::read([&](const Properties &tree) {
        const Properties *values = tree.subProperties(kValuesBlock);
        found = values && values->hasParam(key);
    });
    return found;
}

// True means that the key existed and the file without it was saved. For a missing key nothing is
// written and `removed` makes the result false.
bool GlobalSettings::removeValue(const std::string &key)
{
    bool removed = false;
    bool written = GlobalSettingsStore::modify([&](Properties &tree) {
        Properties *values = tree.subProperties(kValuesBlock);
        removed = values && values->removeParam(key);
        return removed;
    });
    return removed && written;
}

// Turns "N7Quarvex5StoreE" into "Quarvex::Store" and returns text that cannot be demangled
// unchanged. The name must not be null. The library allocates the result with malloc, hence
// std::free as deleter.
std::string GlobalSettings::demangle(const char *mangledName)
{
    int status = 0;
    std::unique_ptr<char, void (*)(void *)> demangled(
        abi::__cxa_demangle(mangledName, nullptr, nullptr, &status), std::free);
    return status == 0 && demangled ? std::string(demangled.get()) : std::string(mangledName);
}

// Must be composed in the same way as in Store::tree(), or callers would be shown another file
// than the one in use.
std::string GlobalSettings::filePath()
{
    return settingsDirectory() + "/" + kFileName;
}

}  // namespace Quarvex
