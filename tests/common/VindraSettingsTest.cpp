/*
 * Checks how the settings record loads from and writes back to the global store. Constructing a
 * record reads the stored entry, and its changes reach the file by the time it is destroyed. The
 * tests therefore put records in inner blocks and inspect the XML file after the block ends. They
 * also cover overlapping records, partial entries and a round trip through a separate file.
 */
#include "common/VindraSettings.h"

#include "common/Utils.h"

#include <Quarvex/Core/GlobalSettings.h>
#include <Quarvex/Core/PropertiesIO.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <QtGlobal>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace Quarvex;

namespace {

// The entry's name in the store; the first test asserts that it matches the name derived from the
// type.
const std::string kEntry = "Quarvex::VindraSettings";

Properties configurationOf(const VindraSettings &settings)
{
    Properties properties;
    settings.configuration(&properties);
    return properties;
}

// Keeps the order of the parameters, so comparing two results checks key order as well as names
// and texts.
std::vector<std::pair<std::string, std::string>> keysAndTexts(const Properties &properties)
{
    std::vector<std::pair<std::string, std::string>> result;
    for (const auto &param : properties.params())
        result.emplace_back(param.name(), param.text());
    return result;
}

/// The entry as it stands in the store's file on disk.
std::optional<Properties> storedEntry()
{
    const std::string file
        = qEnvironmentVariable("QUARVEX_SETTINGS_DIR").toStdString() + "/GlobalSettings.xml";
    std::optional<Properties> root = PropertiesIO::loadFromXML(file);
    if (!root)
        return std::nullopt;
    const Properties *entry = root->subProperties(kEntry);
    if (!entry)
        return std::nullopt;
    // Returns a copy, because the pointer leads into root, which is destroyed when this function
    // returns.
    return *entry;
}

/// A record that knows only one of the keys, to leave a partial entry in the store.
class PageStepOnly : public Configurable
{
public:
    // The value 5 differs from the full record's default of 20, so a test can tell a loaded value
    // from a default.
    Parameter<uint32_t> pageStep{"pageStep", 5, this};
};

}  // namespace

TEST(VindraSettings, FreshStoreGivesDefaultsAndOneLifetimeStoresAllKeys)
{
    const std::vector<std::pair<std::string, std::string>> defaults = {
        {"checkForUpdates", "1"},
        {"enableExperiments", "0"},
        {"lastIgnoredUpdate", ""},
        {"thumbnailCacheSize", "100"},
        {"dicomCacheSize", "1024"},
        {"undoCacheSize", "256"},
        {"pageStep", "20"},
        {"redoWithCtrlY", "1"},
        {"live3DLabelUpdate", "0"},
        {"alignViewsToVoxelGrid", "1"},
        {"preloadImages", "2"},
        {"volumeRendererInteractionLod", "2"},
        {"volumeRendererInteractionLodSizeThreshold", "128"},
        {"recordUndoPaintBrush", "1"},
        {"showPatientInformation", "0"},
        {"quarvexHalvardPath", ""},
        {"displayWidgetViewBorderSize", "1"},
        {"displayWidgetBackground", "0.15 0.15 0.15 1"},
        {"maskRenderingColor", "0.9568627450980393 0.2627450980392157 0.21176470588235294 1"},
        {"showLabelMapContours", "1"},
        {"logLevel", "3"},
        {"animationsMode", "4"},
        {"link2DAnd3DOpacity", "1"},
        {"modelsDownloadUrl", ""},
        {"modelsLocalDir", Utils::vindraUserDataPath() + "/Quarvex/Quarvex Vindra/mlmodels/"},
        {"localCacheMaxSizeMB", "500"},
        {"localCacheEnabled", "0"},
    };
    ASSERT_EQ(GlobalSettings::settingsName<VindraSettings>(), kEntry);
    // The defaults can be checked only against a store without this entry; a leftover one would
    // supply its own values.
    ASSERT_FALSE(storedEntry());
    {
        VindraSettings settings;
        EXPECT_EQ(keysAndTexts(configurationOf(settings)), defaults);
        EXPECT_EQ(settings.parameter("checkForUpdates")->label(), "Check for updates");
    }
    // Read after the block, when the record's destructor has run.
    const std::optional<Properties> entry = storedEntry();
    ASSERT_TRUE(entry);
    EXPECT_EQ(keysAndTexts(*entry), defaults);
}

TEST(VindraSettings, PartialEntryLoadsItsValueAndIsCompletedOnDestruction)
{
    GlobalSettings::store(kEntry, PageStepOnly());
    {
        VindraSettings settings;
        EXPECT_EQ(settings.pageStep.value(), 5u);
        EXPECT_EQ(settings.dicomCacheSize.value(), 1024u);
        EXPECT_EQ(settings.logLevel.value(), 3);
    }
    const std::optional<Properties> entry = storedEntry();
    ASSERT_TRUE(entry);
    // The stored entry had one key; destruction added the other 26 without replacing the stored
    // page step.
    EXPECT_EQ(entry->params().size(), 27u);
    EXPECT_EQ(entry->param<uint32_t>("pageStep", 0), 5u);
    EXPECT_EQ(entry->param<uint32_t>("undoCacheSize", 0), 256u);
}

TEST(VindraSettings, InstanceOutlivingAChangeDoesNotRevertIt)
{
    {
        auto older = std::make_unique<VindraSettings>();
        older->pageStep = 7;
        {
            VindraSettings newer;
            newer.logLevel = 1;
        }
        EXPECT_EQ(VindraSettings().logLevel.value(), 1);
        // The older record was loaded before logLevel became 1 and still holds the earlier value.
        // On destruction it may write only its own change, pageStep; storing its whole state would
        // undo the newer record's change.
        older.reset();
    }
    VindraSettings later;
    EXPECT_EQ(later.logLevel.value(), 1);
    EXPECT_EQ(later.pageStep.value(), 7u);
}

// An instance that only reads leaves the file alone (the store replaces the file when it writes,
// so a rewrite shows as a new file); one that changes a value or completes the entry writes it.
TEST(VindraSettings, OnlyALifetimeThatChangesSomethingWritesTheFile)
{
    const std::string file
        = qEnvironmentVariable("QUARVEX_SETTINGS_DIR").toStdString() + "/GlobalSettings.xml";
    // The inode number identifies the file: it changes when the store replaces the file and stays
    // when nothing is written. A missing file gives an empty value.
    const auto fileId = [&] {
        struct stat info = {};
        return ::stat(file.c_str(), &info) == 0 ? std::optional<ino_t>(info.st_ino) : std::nullopt;
    };
    GlobalSettings::store(kEntry, PageStepOnly());
    const std::optional<ino_t> partial = fileId();
    ASSERT_TRUE(partial);
    {
        VindraSettings completes;
    }
    const std::optional<ino_t> complete = fileId();
    // No value was assigned, yet the file is replaced, because the missing keys were filled in.
    EXPECT_NE(complete, partial);
    {
        VindraSettings reader;
        EXPECT_EQ(reader.undoCacheSize.value(), 256u);
        VindraSettings sameValue;
        // Assigning an equal value must not count as a change, or the file would be replaced when
        // the block ends.
        sameValue.pageStep = 5;  // what the file holds already
    }
    EXPECT_EQ(fileId(), complete);
    {
        VindraSettings writer;
        writer.pageStep = 9;
    }
    EXPECT_NE(fileId(), complete);
    const std::optional<Properties> entry = storedEntry();
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->param<uint32_t>("pageStep", 0), 9u);
    // Writing one changed value must keep the rest of the entry.
    EXPECT_EQ(entry->params().size(), 27u);
}

TEST(VindraSettings, RecordSurvivesAnXmlFileRoundTrip)
{
    Testing::TemporaryDirectory folder;
    const std::string file = folder.file("settings.xml");
    Properties written;
    {
        VindraSettings settings;
        // Angle brackets, the ampersand and quotes have a meaning in XML, so they come back intact
        // only if they are escaped.
        settings.lastIgnoredUpdate = std::string("1.3.0 <beta> & \"rc\"");
        settings.quarvexHalvardPath = std::string("/opt/Halvard Ünïcode/bin/halvard");
        // Lies above 2147483647, the largest signed 32-bit value, so reading it back as a signed
        // int would fail.
        settings.thumbnailCacheSize = 4000000000u;
        settings.alignViewsToVoxelGrid = -2;
        // One third has no finite decimal form, so the text needs enough digits to restore the
        // same double; the comparison at the end is exact. The value 2e-9 would be lost with a few
        // fixed decimals.
        settings.maskRenderingColor = Eigen::Vector4d(0.1, 1.0 / 3.0, 2e-9, 0.5);
        settings.localCacheEnabled = true;
        written = configurationOf(settings);
    }
    ASSERT_TRUE(PropertiesIO::saveToXML(written, file));
    const std::optional<Properties> read = PropertiesIO::loadFromXML(file);
    ASSERT_TRUE(read);

    VindraSettings restored;
    // The record above has left its values in the store, and this one has just loaded them.
    // Resetting to defaults first makes sure that the values compared below come from the file.
    restored.configureDefaults();
    restored.configure(&*read);
    EXPECT_EQ(configurationOf(restored), written);
    EXPECT_EQ(restored.maskRenderingColor.value(), Eigen::Vector4d(0.1, 1.0 / 3.0, 2e-9, 0.5));
}
