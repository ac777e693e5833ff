#include "dataset/DataDescriptor.h"
#include "network/Network.h"
#include "network/RemoteEventListener.h"
#include "project/Project.h"
#include "project/ProjectSortFilter.h"
#include "project/ThumbnailLoader.h"
#include "support/Controls.h"
#include "support/EventLoop.h"
#include "support/PrintQString.h"
#include "views/database/ui/DatabaseView.h"
#include "views/database/ui/TagSelector.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Url.h>
#include <Quarvex/Net/StaticAuthorizationProvider.h>
#include <Quarvex/Testing/FakeAnnotationServer.h>
#include <Quarvex/Testing/LogCapture.h>
#include <Quarvex/Testing/ModalResponder.h>

#include <QAction>
#include <QCheckBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QTimer>

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace Quarvex;
using namespace Quarvex::Testing;

namespace {

/// Holds the server's answers until the test lets them go, and keeps the bodies it was sent in
/// the order they came. The handler may run after the test body: the gate outlives it.
struct EditGate
{
    std::mutex mutex;
    std::condition_variable released;
    bool open = false;
    /// The path and body of every request, in the order they came.
    std::vector<std::pair<std::string, QJsonObject>> bodies;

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
    void keep(const std::string &path, const std::string &body)
    {
        std::lock_guard<std::mutex> lock(mutex);
        bodies.emplace_back(path,
                            QJsonDocument::fromJson(QByteArray::fromStdString(body)).object());
    }
    std::vector<std::pair<std::string, QJsonObject>> received()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return bodies;
    }
};

/// The dataset page of a server project with the bool tag "Reviewed" and the datasets "a", "b"
/// and "c" on the fake server on 127.0.0.1, "a" selected.
class ServerRecordEdits : public ::testing::Test
{
protected:
    void SetUp() override
    {
        static std::once_flag curl;
        std::call_once(curl, [] { curl_global_init(CURL_GLOBAL_ALL); });
        ModalResponder::instance()->reset();
        m_projectId = m_server.addProject(
            {{"name", "Server"},
             {"layers", nlohmann::json::array()},
             {"tags", {{{"name", "Reviewed"}, {"type_", 0}, {"color", "#27ae60"}}}}});
        for (const char *name : {"a", "b", "c"})
            m_ids.push_back(m_server.addDataset(m_projectId, {{"name", name}}, {}, false));
        {
            const Network::TransferHandleScope transfers;
            m_project = Project::loadRemoteProject(m_server.projectUrl(m_projectId), m_auth);
        }
        ASSERT_NE(m_project, nullptr);
        ASSERT_EQ(m_project->tagSystem().tagTypes().size(), 1u);
        m_sortFilter = std::make_unique<ProjectSortFilter>(*m_project);
        m_loader = std::make_unique<ThumbnailLoader>(16, false);
        m_page = std::make_unique<DatabaseView>(*m_project, *m_sortFilter, *m_loader);
        m_page->resize(1400, 900);
        m_page->show();
        m_sortFilter->setSelection({record(0)});
    }
    void TearDown() override
    {
        m_gate->release();
        m_page.reset();
        m_loader.reset();
        m_sortFilter.reset();
        m_project.reset();
        EXPECT_EQ(ModalResponder::instance()->pendingAnswers(), 0u);
    }

    DataDescriptor *record(std::size_t index) const
    {
        return m_project->findDescriptorFromID(QString::number(m_ids[index]));
    }
    std::string datasetPath(std::size_t index) const
    {
        return "/api/v1/projects/" + std::to_string(m_projectId) + "/datasets/"
               + std::to_string(m_ids[index]);
    }
    std::size_t edits(std::size_t index) const
    {
        return m_server.requests("PUT", datasetPath(index)).size();
    }
    /// The server holds every dataset edit until the gate opens, and then takes none.
    void holdEdits()
    {
        const std::string datasets
            = "/api/v1/projects/" + std::to_string(m_projectId) + "/datasets/\\d+";
        m_server.on("PUT", datasets, [gate = m_gate](const HttpRequest &request) {
            gate->keep(request.path, request.body);
            gate->wait();
            return HttpReply::json("{}");
        });
    }
    std::size_t allEdits() const { return edits(0) + edits(1) + edits(2); }
    /// The context menu's entry `text`; null when there is none.
    QAction *entry(const QString &text) const
    {
        for (QAction *action : control<DatabaseView::Gallery>(*m_page, "Gallery")->actions())
            if (action->text() == text)
                return action;
        return nullptr;
    }
    /// The entry `text` of the sub-menu of the context menu's entry `parent`.
    QAction *menuEntry(const QString &parent, const QString &text) const
    {
        if (QAction *action = entry(parent); action && action->menu())
            for (QAction *item : action->menu()->actions())
                if (item->text() == text)
                    return item;
        return nullptr;
    }
    /// Applies the server's events as the open application's event listener does.
    void applyServerEvents()
    {
        const Network::TransferHandleScope transfers;
        const auto events = Network::queryProjectEvents(
            Filesystem::Url(m_server.projectUrl(m_projectId)), m_project->latestEventTimestamp(),
            false, *m_auth, nullptr);
        ASSERT_TRUE(events.has_value());
        for (const Network::RemoteEvent &event : *events)
            m_project->applyRemoteEvent(event.timestamp, event.object);
    }
    bool reviewed(std::size_t index) const
    {
        bool ok = false;
        return record(index)->tags().getTag(0, &ok).asBool() && ok;
    }

    FakeAnnotationServer m_server;
    std::shared_ptr<EditGate> m_gate = std::make_shared<EditGate>();
    std::shared_ptr<Network::StaticAuthorizationProvider> m_auth
        = std::make_shared<Network::StaticAuthorizationProvider>();
    int m_projectId = 0;
    std::vector<int> m_ids;
    std::unique_ptr<Project> m_project;
    std::unique_ptr<ProjectSortFilter> m_sortFilter;
    std::unique_ptr<ThumbnailLoader> m_loader;
    std::unique_ptr<DatabaseView> m_page;
};

// The context menu's tag and read-only entries return while the server holds the request, the
// page keeps handling events, and the edits of both selected datasets reach the server one after
// the other in the order they were made: a later edit never overtakes an earlier one.
TEST_F(ServerRecordEdits, MenuEditsWaitForNoServerAndKeepTheirOrder)
{
    holdEdits();
    m_sortFilter->setSelection({record(0), record(1)});
    QAction *reviewedSet = menuEntry("Reviewed", "Set");
    QAction *readOnlySet = menuEntry("Read-Only", "Set");
    ASSERT_NE(reviewedSet, nullptr);
    ASSERT_NE(readOnlySet, nullptr);

    reviewedSet->trigger();
    bool timerRan = false;
    QTimer::singleShot(0, [&] { timerRan = true; });
    processEventsUntil([&] { return timerRan && allEdits() == 1; });
    readOnlySet->trigger();
    // The first edit is still held: the later ones wait behind it.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(allEdits(), 1u);
    EXPECT_FALSE(reviewed(0)) << "the record follows the server's announcement";

    m_gate->release();
    processEventsUntil([&] { return allEdits() == 4; });
    const auto bodies = m_gate->received();
    ASSERT_EQ(bodies.size(), 4u);
    const QJsonObject reviewedTrue{
        {"tags", QJsonArray{QJsonObject{{"name", "Reviewed"}, {"value", true}}}}};
    const QJsonObject readOnlyTrue{{"readonly", true}};
    const std::vector<std::pair<std::string, QJsonObject>> expected{{datasetPath(0), reviewedTrue},
                                                                    {datasetPath(1), reviewedTrue},
                                                                    {datasetPath(0), readOnlyTrue},
                                                                    {datasetPath(1), readOnlyTrue}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(bodies[i].first, expected[i].first) << i;
        EXPECT_EQ(bodies[i].second.value("readonly"), expected[i].second.value("readonly")) << i;
        EXPECT_EQ(bodies[i].second.value("tags").toArray().size(),
                  expected[i].second.value("tags").toArray().size())
            << i;
        if (expected[i].second.contains("tags")) {
            const QJsonObject tag = bodies[i].second.value("tags").toArray().at(0).toObject();
            EXPECT_EQ(tag.value("name").toString(), "Reviewed") << i;
            EXPECT_EQ(tag.value("value"), QJsonValue(true)) << i;
        }
    }
}

// A tag ticked in the preview and the read-only flag set from the menu reach the server, and
// the dataset and the page show them once the server announces them.
TEST_F(ServerRecordEdits, EditsReachTheServerAndTheDatasetFollowsIt)
{
    m_gate->release();
    auto *tick = control<TagSelector>(*m_page, "PreviewTagSelector")->findChild<QCheckBox *>();
    ASSERT_NE(tick, nullptr);
    tick->click();
    menuEntry("Read-Only", "Set")->trigger();
    processEventsUntil([&] {
        const nlohmann::json stored = m_server.datasets(m_projectId)[0];
        return stored.value("readonly", false) && edits(0) == 2;
    });
    applyServerEvents();
    EXPECT_TRUE(reviewed(0));
    EXPECT_TRUE(record(0)->readonly());
    EXPECT_FALSE(reviewed(1));
    EXPECT_FALSE(record(1)->readonly());
    EXPECT_FALSE(entry("Reviewed")->isVisible()) << "a read-only dataset's tags are not offered";
}

// Ticking a tag and unticking it before the server has announced the first edit sends both:
// the record still shows the old value, but the last value sent is what the second edit
// changes. Sending the same value twice in a row stays one request.
TEST_F(ServerRecordEdits, ATagSetAndUnsetAtOnceEndsUnsetOnTheServer)
{
    holdEdits();
    menuEntry("Reviewed", "Set")->trigger();
    processEventsUntil([&] { return allEdits() == 1; });
    menuEntry("Reviewed", "Set")->trigger();
    menuEntry("Reviewed", "Unset")->trigger();
    m_gate->release();
    processEventsUntil([&] { return allEdits() == 2; });
    applyServerEvents();
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    const auto bodies = m_gate->received();
    ASSERT_EQ(bodies.size(), 2u);
    const auto value = [&](std::size_t i) {
        return bodies[i].second.value("tags").toArray().at(0).toObject().value("value");
    };
    EXPECT_EQ(value(0), QJsonValue(true));
    EXPECT_EQ(value(1), QJsonValue(false));
    EXPECT_FALSE(reviewed(0)) << "the server ends with the last edit";
    menuEntry("Reviewed", "Unset")->trigger();
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(allEdits(), 2u) << "once the record has followed, an unchanged value sends nothing";
}

// A refused tag edit leaves the dataset as it was and is logged as before.
TEST_F(ServerRecordEdits, ARefusedTagIsLoggedAndTheDatasetKeepsItsValue)
{
    m_gate->release();
    m_server.refuseDatasetEdits(403);
    LogCapture log(Log::Warning);
    menuEntry("Reviewed", "Set")->trigger();
    processEventsUntil([&] {
        for (const Log::Entry &entry : log.entries())
            if (entry.level == Log::Error && entry.text == "Could not update dataset 'tags'")
                return true;
        return false;
    });
    applyServerEvents();
    EXPECT_FALSE(reviewed(0));
}

// Deleting asks the server from a worker: the page answers while the server works, the
// datasets it deleted leave with its announcements and the one it refused is named in the
// error message (logged, as every error box is).
TEST_F(ServerRecordEdits, ADeletionTheServerRefusesIsReported)
{
    m_gate->release();
    m_server.refuseDeletion(m_ids[1]);
    m_sortFilter->setSelection({record(0), record(1)});
    LogCapture log(Log::Warning);
    ModalResponder::instance()->pressButton("You are about to remove", "&Yes");
    m_page->maybeDeleteDescriptors();
    const auto reported = [&] {
        for (const Log::Entry &entry : log.entries())
            if (entry.level == Log::Error
                && entry.text == "1 dataset(s) could not be deleted on the server.")
                return true;
        return false;
    };
    processEventsUntil(reported);
    ASSERT_EQ(ModalResponder::instance()->seen().size(), 1u);
    ASSERT_EQ(m_server.datasets(m_projectId).size(), 2u);
    applyServerEvents();
    EXPECT_EQ(record(0), nullptr);
    ASSERT_NE(record(1), nullptr);
    EXPECT_EQ(m_project->descriptors().size(), 2u);
}

}  // namespace
