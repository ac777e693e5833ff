#include "PageFixture.h"
#include "project/ProjectFactory.h"
#include "support/EventLoop.h"
#include "views/annotation/ui/AnnotationView.h"

#include <Quarvex/Core/Properties.h>
#include <Quarvex/Data/DisplayOptions2d.h>
#include <Quarvex/Qt/ProgressDialog.h>
#include <Quarvex/Testing/FakeAnnotationServer.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QScopeGuard>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

using namespace Quarvex;
using namespace Quarvex::Testing;

namespace {

const char *kStored = R"({"x": 1, "ui_settings": {"theme": "dark",
    "windowing_presets": {"CT": [{"name": "Lung", "window": 1500, "level": -600}]}}})";

/// Holds the server's answers until the test lets them go. Handlers may run after the test
/// body: it outlives them.
struct Gate
{
    std::mutex mutex;
    std::condition_variable released;
    bool open = false;

    void wait()
    {
        std::unique_lock<std::mutex> lock(mutex);
        released.wait(lock, [this] { return open; });
    }
    void release()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            open = true;
        }
        released.notify_all();
    }
};

/// The annotation page on a server project of the fake server on 127.0.0.1, whose metadata
/// holds the presets of kStored.
class ServerPresetsPage : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_projectId
            = m_server.addProject({{"name", "Presets"}, {"layers", nlohmann::json::array()}});
        auto local = pageProject(8, 1);
        Properties block("project");
        local->configuration(&block);
        m_project = ProjectFactory::openServerProject(
            QString::fromStdString(m_server.projectUrl(m_projectId)), block, false);
        ASSERT_EQ(m_project->type(), Project::Type::Remote);
        m_view = std::make_unique<AnnotationView>(
            *m_project, nullptr,
            [](DisplayWidgetMultiAdapter, QWidget *) { return std::make_unique<RecordingPanel>(); },
            false);
        m_view->resize(1000, 640);
        m_view->show();
    }
    void TearDown() override
    {
        m_view.reset();
        m_project.reset();
    }

    std::string metaDataPath() const
    {
        return "/api/v1/projects/" + std::to_string(m_projectId) + "/meta_data";
    }
    /// The server answers the metadata read with kStored once the gate opens.
    std::shared_ptr<Gate> holdMetaData()
    {
        auto gate = std::make_shared<Gate>();
        m_server.on("GET", metaDataPath(), [gate](const HttpRequest &) {
            gate->wait();
            return HttpReply::json(kStored);
        });
        return gate;
    }
    /// The names in the preset list of the loaded image's 2D display options.
    std::vector<std::string> shownPresets() const
    {
        std::vector<std::string> names;
        const auto *options
            = m_project->currentDataSet()->image()->components().get<DisplayOptions2d>();
        if (options)
            for (const auto &preset : options->windowLevelPresets())
                names.push_back(preset.name);
        return names;
    }
    /// The presets the loaded image offers, with their windows and levels.
    std::vector<DisplayOptions2d::WindowLevelPreset> shownPresetValues() const
    {
        const auto *options
            = m_project->currentDataSet()->image()->components().get<DisplayOptions2d>();
        return options ? options->windowLevelPresets()
                       : std::vector<DisplayOptions2d::WindowLevelPreset>();
    }
    /// The window with Cancel that the page shows over itself while the server's presets are
    /// read; null while none is shown.
    ProgressDialog *readWindow() const
    {
        for (ProgressDialog *dialog :
             m_view->window()->findChildren<ProgressDialog *>("BackgroundWorkDialog"))
            if (dialog->isVisible())
                return dialog;
        return nullptr;
    }

    FakeAnnotationServer m_server;
    int m_projectId = 0;
    std::unique_ptr<Project> m_project;
    std::unique_ptr<AnnotationView> m_view;
};

// Opening a dataset does not wait for the server: the page keeps answering and shows the
// progress window with Cancel while the server holds the read, and the server's presets join
// the list once they arrive.
TEST_F(ServerPresetsPage, PresetsOfASlowServerArriveWhileThePageAnswers)
{
    const auto gate = holdMetaData();
    const auto letGo = qScopeGuard([gate] { gate->release(); });

    loadPageDataSet(*m_project, 8, 1);
    processEventsUntil([&] { return m_server.requests("GET", metaDataPath()).size() == 1; });
    EXPECT_TRUE(shownPresets().empty());
    // The progress window appears only through the event loop (a timer), with the read held.
    processEventsUntil([&] { return readWindow() != nullptr; });
    ASSERT_NE(readWindow()->findChild<QPushButton *>(), nullptr);

    gate->release();
    processEventsUntil([&] { return readWindow() == nullptr; });
    EXPECT_EQ(shownPresets(), std::vector<std::string>{"Lung"});
    EXPECT_EQ(shownPresetValues(),
              (std::vector<DisplayOptions2d::WindowLevelPreset>{{"Lung", 1500, -600}}));
}

// Cancel in the progress window drops the read: the list stays as it was, also once the server
// answers.
TEST_F(ServerPresetsPage, CancelLeavesThePresetsAsTheyWere)
{
    const auto gate = std::make_shared<Gate>();
    const auto letGo = qScopeGuard([gate] { gate->release(); });
    // Set once the server has answered the read the user cancelled.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    m_server.on("GET", metaDataPath(), [gate, answered](const HttpRequest &) {
        gate->wait();
        *answered = true;
        return HttpReply::json(kStored);
    });

    loadPageDataSet(*m_project, 8, 1);
    processEventsUntil(
        [&] { return readWindow() && m_server.requests("GET", metaDataPath()).size() == 1; });
    readWindow()->findChild<QPushButton *>()->click();
    processEventsUntil([&] { return readWindow() == nullptr; });

    gate->release();
    processEventsUntil([&] { return answered->load(); });
    QCoreApplication::processEvents();
    EXPECT_TRUE(shownPresets().empty());

    // The next dataset's read goes after the cancelled one and shows the server's presets.
    ASSERT_TRUE(m_project->unloadCurrentDataSet());
    loadPageDataSet(*m_project, 8, 1);
    processEventsUntil([&] { return !shownPresets().empty(); });
    EXPECT_EQ(shownPresets(), std::vector<std::string>{"Lung"});
    EXPECT_EQ(m_server.requests("GET", metaDataPath()).size(), 2u);
}

// A preset added for the modality goes to the server from a worker when the dataset goes; the
// next dataset's read comes after it and shows it with the server's own.
TEST_F(ServerPresetsPage, NewPresetsAreSentWhenTheDatasetGoesAndTheNextReadSeesThem)
{
    const auto gate = holdMetaData();
    gate->release();
    m_server.reply("PUT", metaDataPath(), HttpReply::json("{}"));

    loadPageDataSet(*m_project, 8, 1);
    processEventsUntil([&] { return !shownPresets().empty(); });
    ASSERT_EQ(shownPresets(), std::vector<std::string>{"Lung"});
    m_view->addWindowingPreset({false, "Bone", 2000, 300}, true);
    EXPECT_EQ(shownPresets(), (std::vector<std::string>{"Lung", "Bone"}));

    // The stored metadata now holds both presets: the read after the write answers with them.
    QJsonObject stored = QJsonDocument::fromJson(kStored).object();
    QJsonObject ui = stored.value("ui_settings").toObject();
    QJsonObject presets = ui.value("windowing_presets").toObject();
    QJsonArray ct = presets.value("CT").toArray();
    ct.append(QJsonObject{{"name", "Bone"}, {"window", 2000}, {"level", 300}});
    presets.insert("CT", ct);
    ui.insert("windowing_presets", presets);
    stored.insert("ui_settings", ui);
    const std::string afterWrite = QJsonDocument(stored).toJson().toStdString();
    m_server.on("GET", metaDataPath(), [this, afterWrite](const HttpRequest &) {
        return m_server.requests("PUT", metaDataPath()).empty() ? HttpReply::json(kStored)
                                                                : HttpReply::json(afterWrite);
    });

    ASSERT_TRUE(m_project->unloadCurrentDataSet());
    loadPageDataSet(*m_project, 8, 1);
    // The presets sent leave the page with the dataset: the next read shows them once, as the
    // server's own.
    processEventsUntil([&] { return readWindow() == nullptr && !shownPresets().empty(); });

    const auto sent = m_server.requests("PUT", metaDataPath());
    ASSERT_EQ(sent.size(), 1u);
    const QJsonArray sentCt = QJsonDocument::fromJson(QByteArray::fromStdString(sent[0].body))
                                  .object()
                                  .value("ui_settings")
                                  .toObject()
                                  .value("windowing_presets")
                                  .toObject()
                                  .value("CT")
                                  .toArray();
    ASSERT_EQ(sentCt.size(), 2);
    EXPECT_EQ(sentCt[1].toObject().value("name").toString(), "Bone");
    EXPECT_EQ(shownPresets(), (std::vector<std::string>{"Lung", "Bone"}));
}

}  // namespace
