/*
 * Tests the settings store that keeps records and single values in one XML file. The folder comes
 * from QUARVEX_SETTINGS_DIR, which must be set before the tests run, and several checks expect the
 * store to be empty at the start. The tests write through GlobalSettings, then read the file
 * directly with PropertiesIO or change it behind the store's back, and also cover a damaged file,
 * values taken over from QSettings and the Settings object that loads and stores itself.
 */
#include <Quarvex/Core/Configurable.h>
#include <Quarvex/Core/GlobalSettings.h>
#include <Quarvex/Core/Parameter.h>
#include <Quarvex/Core/PropertiesIO.h>
#include <Quarvex/Core/Settings.h>

#include <QCoreApplication>
#include <QSettings>
#include <QStringList>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace Quarvex {

// Kept outside the unnamed namespace so that its qualified name is Quarvex::VindraSettings, the
// record name the first test expects.
class VindraSettings : public Configurable
{
public:
    Parameter<bool> checkForUpdates{"checkForUpdates", true, this};
    Parameter<uint32_t> thumbnailCacheSize{"thumbnailCacheSize", 100, this};
    // The stored key differs from the member name; files and the migration use the key.
    Parameter<Eigen::Vector4d> background{"displayWidgetBackground",
                                          Eigen::Vector4d(0.15, 0.15, 0.15, 1), this};
};

namespace {

namespace fs = std::filesystem;

// Reads the environment on each call, so the result follows a change of the variable.
std::string settingsFile()
{
    return std::string(std::getenv("QUARVEX_SETTINGS_DIR")) + "/GlobalSettings.xml";
}

TEST(GlobalSettings, RecordsStoreAndLoadWithDefaultsForMissingKeys)
{
    const std::string name = GlobalSettings::settingsName<VindraSettings>();
    EXPECT_EQ(name, "Quarvex::VindraSettings");
    EXPECT_EQ(GlobalSettings::filePath(), settingsFile());

    VindraSettings fresh;
    // Loading a record that does not exist must leave the defaults alone.
    GlobalSettings::load(name, fresh);  // nothing stored yet
    EXPECT_TRUE(fresh.checkForUpdates.value());

    // An older store without "displayWidgetBackground".
    Properties partial(name);
    partial.setParam("thumbnailCacheSize", 7);
    partial.setParam("checkForUpdates", false);
    ASSERT_TRUE(GlobalSettings::storeRecord(name, partial));

    VindraSettings loaded;
    // Set to something other than the default, to show that a key missing from the record keeps
    // the current value and is not reset.
    loaded.background = Eigen::Vector4d(1, 0, 0, 1);
    GlobalSettings::load(name, loaded);
    EXPECT_EQ(loaded.thumbnailCacheSize.value(), 7u);
    EXPECT_FALSE(loaded.checkForUpdates.value());
    EXPECT_EQ(loaded.background.value(), Eigen::Vector4d(1, 0, 0, 1));

    loaded.thumbnailCacheSize = 9;
    ASSERT_TRUE(GlobalSettings::store(name, loaded));
    // Reading the file itself shows that store has already written it, not just updated a copy in
    // memory.
    auto onDisk = PropertiesIO::loadFromXML(settingsFile());
    ASSERT_TRUE(onDisk);
    EXPECT_EQ(onDisk->subProperties(name)->param("thumbnailCacheSize", 0), 9);
    // The earlier record had two keys; storing the object writes its three parameters, including
    // the one that was missing.
    EXPECT_EQ(onDisk->subProperties(name)->params().size(), 3u);

    // An absent value loads as an empty text, so hasValue is needed to tell the two apart.
    EXPECT_FALSE(GlobalSettings::hasValue("maximized"));
    EXPECT_EQ(GlobalSettings::loadValue("maximized"), "");
    ASSERT_TRUE(GlobalSettings::storeValue("maximized", "1"));
    EXPECT_EQ(GlobalSettings::loadValue("maximized"), "1");
    EXPECT_TRUE(GlobalSettings::removeValue("maximized"));
    EXPECT_FALSE(GlobalSettings::hasValue("maximized"));
    EXPECT_FALSE(GlobalSettings::removeValue("maximized"));
}

TEST(GlobalSettings, EachEnvironmentHasItsOwnStoreAndOutsideChangesAreSeen)
{
    GlobalSettings::storeValue("key", "first");
    const std::string firstFile = settingsFile();
    {
        // The text is copied because setenv may invalidate the pointer that getenv returned.
        char previous[4096];
        std::snprintf(previous, sizeof previous, "%s", std::getenv("QUARVEX_SETTINGS_DIR"));
        const std::string other = std::string(previous) + "/other";
        ::setenv("QUARVEX_SETTINGS_DIR", other.c_str(), 1);
        EXPECT_EQ(GlobalSettings::loadValue("key"), "") << "another folder, another store";
        // The "other" folder has not been created by the test, so storing has to create it.
        GlobalSettings::storeValue("key", "second");
        EXPECT_TRUE(fs::exists(other + "/GlobalSettings.xml"));
        ::setenv("QUARVEX_SETTINGS_DIR", previous, 1);
    }
    EXPECT_EQ(GlobalSettings::loadValue("key"), "first");

    // Another process rewrites the file.
    Properties tree = *PropertiesIO::loadFromXML(firstFile);
    // Single values live in the block "values", next to the records.
    tree.subProperties("values")->setParam("key", "external");
    ASSERT_TRUE(PropertiesIO::saveToXML(tree, firstFile));
    // The store has already loaded "first" from this file, so it must notice the change and not
    // answer from memory.
    EXPECT_EQ(GlobalSettings::loadValue("key"), "external");
}

TEST(GlobalSettings, CorruptFileStartsEmptyAndIsKeptAsBad)
{
    fs::create_directories(fs::path(settingsFile()).parent_path());
    // The XML is left unclosed on purpose. The stream is a temporary, so it is flushed and closed
    // at the end of this statement, before the store reads the file.
    std::ofstream(settingsFile()) << "<properties><block name=\"values\">";
    EXPECT_EQ(GlobalSettings::loadValue("key"), "");
    EXPECT_TRUE(fs::exists(settingsFile())) << "not overwritten by a read";

    ASSERT_TRUE(GlobalSettings::storeValue("key", "v"));
    // The damaged file is set aside at the first write, which then leaves a readable file under
    // the usual name.
    EXPECT_TRUE(fs::exists(settingsFile() + ".bad"));
    EXPECT_TRUE(PropertiesIO::loadFromXML(settingsFile()));
    EXPECT_EQ(GlobalSettings::loadValue("key"), "v");
}

TEST(GlobalSettings, MigrationTakesOldQtValuesOnce)
{
    const std::string name = GlobalSettings::settingsName<VindraSettings>();
    EXPECT_EQ(SettingsMigration::version(name), 0);
    {
        // The old values are written as text, a number and a list of strings, so the migration has
        // to convert them to bool, unsigned and vector. The sync call and the end of the block put
        // them in place before migrateQt reads them.
        QSettings old(QStringLiteral("Quarvex"), QCoreApplication::applicationName());
        old.beginGroup(QStringLiteral("Global"));
        old.setValue(QStringLiteral("checkForUpdates"), QStringLiteral("false"));
        old.setValue(QStringLiteral("thumbnailCacheSize"), 250);
        old.setValue(QStringLiteral("displayWidgetBackground"),
                     QStringList{QStringLiteral("1"), QStringLiteral("0.5"), QStringLiteral("0"),
                                 QStringLiteral("1")});
        old.setValue(QStringLiteral("unrelated"), 1);
        old.endGroup();
        old.sync();
    }
    VindraSettings defaults;
    Properties current;
    // Supplies the known keys with their defaults; "unrelated" is not among them and must not be
    // taken over.
    defaults.configuration(&current);
    EXPECT_TRUE(SettingsMigration::migrateQt("Global", name, current));
    // The version moves from 0 to 1 as the mark that this record has been migrated.
    EXPECT_EQ(SettingsMigration::version(name), 1);

    VindraSettings migrated;
    GlobalSettings::load(name, migrated);
    EXPECT_FALSE(migrated.checkForUpdates.value());
    EXPECT_EQ(migrated.thumbnailCacheSize.value(), 250u);
    EXPECT_EQ(migrated.background.value(), Eigen::Vector4d(1, 0.5, 0, 1));
    EXPECT_FALSE(GlobalSettings::loadRecord(name).hasParam("unrelated"));

    ASSERT_TRUE(SettingsMigration::setVersion(name, 3));
    EXPECT_EQ(SettingsMigration::version(name), 3);
}

TEST(GlobalSettings, PlatformSettingsLoadOnConstructionAndStoreOnDestruction)
{
    {
        Settings s;
        EXPECT_TRUE(s.animationsEnabled.value());
        EXPECT_EQ(s.animationSpeed.value(), 2);
        // Not stored explicitly: the destructor at the end of this block has to write it.
        s.animationSpeed = 4;
    }
    EXPECT_EQ(GlobalSettings::loadRecord("Quarvex::Settings").param("animationSpeed", 0), 4);
    Settings again;
    EXPECT_EQ(again.animationSpeed.value(), 4);
    // The factor scales a duration, so it falls as the speed rises: 2.0 at 0, 0.6 at 3 and 0.3 at
    // 9.
    EXPECT_EQ(Settings::animationDurationScale(0), 2.0);
    EXPECT_EQ(Settings::animationDurationScale(3), 0.6);
    EXPECT_EQ(Settings::animationDurationScale(9), 0.3);
}

}  // namespace
}  // namespace Quarvex
