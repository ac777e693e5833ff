/*
 * Runs the loading and storing of windowing presets against a fake annotation server. Loading
 * fills a table from the project's metadata. Storing reads the metadata again, adds the presets
 * marked as new and sends the whole document back with a PUT. The table is empty after a store
 * whatever the outcome, so the tests fill it anew before the next one. The server's replies are
 * exchanged between steps to make the read or the write fail.
 */
#include "network/Network.h"
#include "views/annotation/WindowingPresets.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Url.h>
#include <Quarvex/Net/StaticAuthorizationProvider.h>
#include <Quarvex/Testing/FakeAnnotationServer.h>
#include <Quarvex/Testing/LogCapture.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace Quarvex;

namespace {

// A pattern, used to register replies for any project number. The request counts below ask for the
// concrete path of project 1 instead.
const char *kMetaData = "/api/v1/projects/(\\d+)/meta_data";
// The keys "x" and "theme" have nothing to do with presets; they are there to show that a store
// carries foreign keys along at both levels.
const char *kStored = R"({"x": 1, "ui_settings": {"theme": "dark",
    "windowing_presets": {"CT": [{"name": "Lung", "window": 1500, "level": -600}]}}})";

struct ServerPresets : ::testing::Test
{
    void SetUp() override { Network::initManager(); }
    void TearDown() override { Network::deinitManager(); }

    // Counts the PUT requests since the fixture was created, so the number grows over the steps of
    // a test.
    std::size_t puts() const
    {
        return server.requests("PUT", "/api/v1/projects/1/meta_data").size();
    }

    Testing::FakeAnnotationServer server;
    Network::StaticAuthorizationProvider auth;
    // Initialised from the server's address, so it must stay declared after the server.
    Filesystem::Url project{server.projectUrl(1)};
};

}  // namespace

TEST_F(ServerPresets, OnlyNewPresetsAreAppendedAndOtherKeysKept)
{
    server.reply("GET", kMetaData, Testing::HttpReply::json(kStored));
    server.reply("PUT", kMetaData, Testing::HttpReply::json("{}"));
    WindowingPresetTable table;
    loadServerWindowingPresets(table, project, auth);
    ASSERT_NE(table.find(Modality::CT), nullptr);
    // The leading false marks a preset that is already stored; entries added with true are the
    // ones a store sends.
    EXPECT_EQ(*table.find(Modality::CT),
              (std::vector<WindowingPreset>{{false, "Lung", 1500, -600}}));

    // Nothing new: nothing is sent, and the table is emptied all the same.
    EXPECT_FALSE(storeServerWindowingPresets(table, project, auth));
    EXPECT_EQ(puts(), 0u);
    EXPECT_TRUE(table.entries().empty());

    // The previous store emptied the table, so the stored preset is loaded again before a new one
    // joins it.
    loadServerWindowingPresets(table, project, auth);
    table.add(Modality::CT, {true, "Bone", 2000, 300});
    EXPECT_TRUE(storeServerWindowingPresets(table, project, auth));
    const auto sent = server.requests("PUT", "/api/v1/projects/1/meta_data");
    ASSERT_EQ(sent.size(), 1u);
    const QJsonObject body
        = QJsonDocument::fromJson(QByteArray::fromStdString(sent[0].body)).object();
    EXPECT_EQ(body.value("x").toInt(), 1);
    const QJsonObject ui = body.value("ui_settings").toObject();
    EXPECT_EQ(ui.value("theme").toString(), "dark");
    const QJsonArray ct = ui.value("windowing_presets").toObject().value("CT").toArray();
    // Two entries, not three: Lung stays once in first place although the table holds it too, and
    // Bone is appended behind it.
    ASSERT_EQ(ct.size(), 2);
    EXPECT_EQ(ct[1].toObject().value("name").toString(), "Bone");
}

TEST_F(ServerPresets, AFailedReadSendsNothingAndAFailedWriteIsReported)
{
    Testing::LogCapture log(Log::Warning);
    server.reply("GET", kMetaData, Testing::HttpReply::text("busy", 503));
    server.reply("PUT", kMetaData, Testing::HttpReply::json("{}"));
    WindowingPresetTable table;
    loadServerWindowingPresets(table, project, auth);
    EXPECT_TRUE(table.entries().empty());
    table.add(Modality::CT, {true, "Bone", 2000, 300});
    EXPECT_FALSE(storeServerWindowingPresets(table, project, auth));
    EXPECT_EQ(puts(), 0u) << "a failed read must not replace the server's metadata";
    EXPECT_TRUE(table.entries().empty());

    server.reply("GET", kMetaData, Testing::HttpReply::json(kStored));
    server.reply("PUT", kMetaData, Testing::HttpReply::text("no", 500));
    // The failed store dropped the preset as well, so it is added again; this time the read
    // succeeds and only the write is refused.
    table.add(Modality::CT, {true, "Bone", 2000, 300});
    EXPECT_FALSE(storeServerWindowingPresets(table, project, auth));
    EXPECT_EQ(puts(), 1u);
    bool warned = false, failed = false;
    // Flags are collected over all entries, so neither the order of the messages nor additional
    // ones matter. One must be a warning and the other an error.
    for (const Log::Entry &e : log.entries()) {
        warned |= e.level == Log::Warning && e.text.find("not sent") != std::string::npos;
        failed |= e.level == Log::Error && e.text.find("not stored") != std::string::npos;
    }
    EXPECT_TRUE(warned);
    EXPECT_TRUE(failed);
}
