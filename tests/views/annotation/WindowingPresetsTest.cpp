/*
 * Checks the preset table and the view settings without a network, in the two forms in which they
 * are kept. As properties, the table is written, passed through XML text and read back; as server
 * metadata, it is read from JSON and merged back into it. The flag at the front of a preset marks
 * it as new: it decides what is sent to the server and is cleared by either way of reading.
 * Damaged or missing parts must cost only themselves.
 */
#include "views/annotation/WindowingPresets.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Properties.h>
#include <Quarvex/Core/PropertiesIO.h>
#include <Quarvex/Testing/LogCapture.h>

#include <QJsonArray>

#include <gtest/gtest.h>

using namespace Quarvex;

namespace {

// Saves to XML text and parses it again, so that losses in the text form show too. If parsing
// fails, the failure is recorded with the text and empty properties are returned, so the caller
// can go on without touching an empty optional.
Properties throughXml(const Properties &p)
{
    const std::string text = PropertiesIO::saveToString(p);
    std::optional<Properties> back = PropertiesIO::loadFromString(text);
    EXPECT_TRUE(back.has_value()) << text;
    return back ? *back : Properties();
}

// Looks for a warning of exactly this level and category whose text contains the given part; the
// rest of the wording is free to change.
bool warned(const Testing::LogCapture &log, const std::string &part)
{
    for (const Log::Entry &e : log.entries())
        if (e.level == Log::Warning && e.category == "Vindra.AnnotationView"
            && e.text.find(part) != std::string::npos)
            return true;
    return false;
}

}  // namespace

TEST(WindowingPresetTable, RoundTripsThroughXmlAsStoredPresets)
{
    WindowingPresetTable table;
    table.add(Modality::CT, {true, "Lung", 1500.0, -600.0});
    table.add(Modality::CT, {true, "Bone", 2000.0, 300.5});
    table.add(Modality::MRI, {false, "T1", 800.0, 400.0});
    table.presets(Modality::Ultrasound);  // seen, but without presets: not written

    Properties settings("AnnotationView");
    table.configuration(settings);
    const Properties read = throughXml(settings);
    ASSERT_NE(read.subProperties("windowingPresets"), nullptr);
    // One block each for CT and MRI.
    EXPECT_EQ(read.subProperties("windowingPresets")->subProperties().size(), 2u);

    WindowingPresetTable back;
    ASSERT_TRUE(back.configure(read));
    ASSERT_NE(back.find(Modality::CT), nullptr);
    // Both presets went in as new and come back as stored, in the same order; 300.5 shows that
    // fractions survive.
    EXPECT_EQ(*back.find(Modality::CT),
              (std::vector<WindowingPreset>{{false, "Lung", 1500.0, -600.0},
                                            {false, "Bone", 2000.0, 300.5}}));
    EXPECT_EQ(*back.find(Modality::MRI),
              (std::vector<WindowingPreset>{{false, "T1", 800.0, 400.0}}));
    EXPECT_EQ(back.find(Modality::Ultrasound), nullptr);
    EXPECT_EQ(back.newCount(), 0);
}

TEST(WindowingPresetTable, SkipsDamagedBlocksWithAWarningAndKeepsTheRest)
{
    // Block names are modality numbers here: 2 is read as CT and 3 as MRI. "abc" is no number, and
    // 99999999999 is beyond the 32-bit limit of 2147483647. NoLevel is damaged inside a good
    // block, so only that preset may be lost and Lung must stay.
    const char *xml = R"(<properties name="AnnotationView" format="1">
  <block name="windowingPresets">
    <block name="abc"><block name="Bad"><param name="window" type="double">1</param><param name="level" type="double">2</param></block></block>
    <block name="2"><block name="Lung"><param name="window" type="double">1500</param><param name="level" type="double">-600</param></block>
      <block name="NoLevel"><param name="window" type="double">10</param></block></block>
    <block name="99999999999"><block name="Huge"/></block>
    <block name="3"><block name="T1"><param name="window" type="double">800</param><param name="level" type="double">400</param></block></block>
  </block>
</properties>)";
    std::optional<Properties> settings = PropertiesIO::loadFromString(xml);
    ASSERT_TRUE(settings);

    Testing::LogCapture log(Log::Warning);
    WindowingPresetTable table;
    // An entry from before the call, to show that configuring replaces the table: only CT and MRI
    // may be left afterwards.
    table.add(Modality::OCT, {true, "old", 1, 1});
    ASSERT_NO_THROW(EXPECT_TRUE(table.configure(*settings)));

    EXPECT_EQ(table.entries().size(), 2u);
    EXPECT_EQ(*table.find(Modality::CT),
              (std::vector<WindowingPreset>{{false, "Lung", 1500, -600}}));
    EXPECT_EQ(*table.find(Modality::MRI), (std::vector<WindowingPreset>{{false, "T1", 800, 400}}));
    EXPECT_TRUE(warned(log, "abc"));
    EXPECT_TRUE(warned(log, "99999999999"));
    EXPECT_TRUE(warned(log, "NoLevel"));

    // Properties without a presets block give false, yet the table is emptied all the same.
    EXPECT_FALSE(table.configure(Properties("empty")));
    EXPECT_TRUE(table.entries().empty());
}

TEST(WindowingPresetTable, ServerMetaDataGetsOnlyNewPresetsAndKeepsOtherKeys)
{
    // On the server the lists are keyed by modality name, unlike the numbers used in the XML form.
    // T1 has neither window nor level, and both are read as 0.
    const QJsonArray ctList{QJsonObject{{"name", "Lung"}, {"window", 1500}, {"level", -600}}};
    const QJsonArray mriList{QJsonObject{{"name", "T1"}}};
    const QJsonObject presets{{"CT", ctList}, {"MRI", mriList}};
    const QJsonObject ui{{"theme", "dark"}, {"windowing_presets", presets}};
    const QJsonObject server{{"x", 42}, {"ui_settings", ui}};

    WindowingPresetTable table;
    table.readMetaData(server);
    EXPECT_EQ(*table.find(Modality::CT),
              (std::vector<WindowingPreset>{{false, "Lung", 1500, -600}}));
    EXPECT_EQ(*table.find(Modality::MRI), (std::vector<WindowingPreset>{{false, "T1", 0, 0}}));
    EXPECT_FALSE(table.metaDataWithNewPresets(server)) << "nothing new: nothing to send";

    table.add(Modality::CT, {true, "Bone", 2000, 300});
    // The merge starts from the server object passed in and returns a copy to send, so keys the
    // table knows nothing about come from that object.
    const std::optional<QJsonObject> sent = table.metaDataWithNewPresets(server);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->value("x").toInt(), 42);
    const QJsonObject sentUi = sent->value("ui_settings").toObject();
    EXPECT_EQ(sentUi.value("theme").toString(), "dark");
    const QJsonArray ct = sentUi.value("windowing_presets").toObject().value("CT").toArray();
    ASSERT_EQ(ct.size(), 2) << "the stored preset is not sent twice";
    EXPECT_EQ(ct[0].toObject().value("name").toString(), "Lung");
    // The whole object is compared, so the new flag must not appear in what is sent.
    EXPECT_EQ(ct[1].toObject(), (QJsonObject{{"name", "Bone"}, {"window", 2000}, {"level", 300}}));
    // MRI has no new preset, but its list must still be part of the document sent.
    EXPECT_EQ(sentUi.value("windowing_presets").toObject().value("MRI").toArray().size(), 1);
}

TEST(AnnotationViewSettings, RoundTripsAndOldBlocksKeepTheViews)
{
    // False and 0 are chosen on purpose: compared as optionals, they show that a stored false or 0
    // is not taken for a missing entry.
    AnnotationViewSettings s{false, 2, 0};
    Properties local("AnnotationView");
    // Even an empty table writes its presets block, and reading applies the visibility entries
    // only when that block exists.
    WindowingPresetTable().configuration(local);
    s.write(local, true);
    const AnnotationViewSettings back = AnnotationViewSettings::read(throughXml(local));
    EXPECT_EQ(back.intersectionLines2D, std::optional<bool>(false));
    EXPECT_EQ(back.slices3D, std::optional<int>(2));
    EXPECT_EQ(back.interpolationMode, std::optional<int>(0));

    Properties server("AnnotationView");
    // The second argument decides whether the interpolation mode is written; the properties meant
    // for the server go without it.
    s.write(server, false);
    EXPECT_FALSE(server.hasParam("interpolationMode"));

    // Without a presets block the visibility entries are not applied; the mode still is.
    Properties old("AnnotationView");
    s.write(old, true);
    const AnnotationViewSettings fromOld = AnnotationViewSettings::read(old);
    // This tests whether the optional holds anything, not the value in it: a stored false that had
    // been applied would fail here.
    EXPECT_FALSE(fromOld.intersectionLines2D);
    EXPECT_FALSE(fromOld.slices3D);
    EXPECT_EQ(fromOld.interpolationMode, std::optional<int>(0));
}
