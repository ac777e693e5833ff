#pragma once

#include <Quarvex/Core/Properties.h>

#include <string>
#include <typeinfo>

namespace Quarvex {

class Configurable;

/// Process-wide settings store: one Properties XML file, "<dir>/GlobalSettings.xml", where <dir>
/// is $QUARVEX_SETTINGS_DIR when set (looked up on every access), else the generic config
/// location + "/Quarvex". Records are blocks named by settings name; single values are params of
/// the block "values". Thread-safe; every store rewrites the file atomically, and a file changed
/// by someone else is read again.
class GlobalSettings
{
public:
    /// Optional: the store also starts lazily on first use.
    static void init(const std::string &organization, const std::string &application);

    /// Keys missing from the stored record keep the values `target` has.
    static void load(const std::string &name, Configurable &target);
    static bool store(const std::string &name, const Configurable &source);

    /// "" when the key was never stored.
    static std::string loadValue(const std::string &key);
    static bool storeValue(const std::string &key, const std::string &value);
    static bool hasValue(const std::string &key);
    static bool removeValue(const std::string &key);

    /// The record as stored (empty when absent), and its replacement.
    static Properties loadRecord(const std::string &name);
    static bool storeRecord(const std::string &name, const Properties &record);

    /// Demangled type name ("Quarvex::VindraSettings"); the raw name when demangling fails.
    template <class T> static std::string settingsName() { return demangle(typeid(T).name()); }
    static std::string demangle(const char *mangledName);

    /// Where the store lives right now.
    static std::string filePath();
};

/// Versions of one-off conversions of stored settings, kept in the block "migrations".
class SettingsMigration
{
public:
    /// 0 when no migration of `name` was recorded.
    static int version(const std::string &name);
    static bool setVersion(const std::string &name, int version);
    /// Reads QSettings("Quarvex", <application name>) group `group`, overwrites the matching keys
    /// of `current` (converted to each param's type), stores `current` as record `name` and sets
    /// its version to 1. True when any key was read.
    static bool migrateQt(const std::string &group, const std::string &name, Properties &current);
};

}  // namespace Quarvex
