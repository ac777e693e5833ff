#include "dataset/DataDescriptor.h"
#include "network/Network.h"
#include "network/RemoteEventListener.h"
#include "project/Project.h"
#include "project/ProjectSortFilter.h"
#include "project/ThumbnailLoader.h"
#include "support/EventLoop.h"
#include "support/PrintQString.h"
#include "views/database/ui/DatabaseView.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Url.h>
#include <Quarvex/Net/StaticAuthorizationProvider.h>
#include <Quarvex/Qt/ProgressDialog.h>
#include <Quarvex/Testing/FakeAnnotationServer.h>
#include <Quarvex/Testing/LogCapture.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QScopeGuard>
#include <QTableWidget>

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <memory>
#include <mutex>

using namespace Quarvex;
using namespace Quarvex::Testing;

namespace {

/// Holds the server's answer until the test lets it go. The handler may run after the test
/// body: the gate outlives it.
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

/// The dataset page of a server project with the datasets "a" and "b" on the fake server on
/// 127.0.0.1, "a" previewed. The server holds a rename until the gate opens; with `apply` it
/// then renames the dataset and announces it, as the real server does.
class ServerRename : public ::testing::Test
{
protected:
    void SetUp() override
    {
        static std::once_flag curl;
        std::call_once(curl, [] { curl_global_init(CURL_GLOBAL_ALL); });
        m_projectId
            = m_server.addProject({{"name", "Server"}, {"layers", nlohmann::json::array()}});
        for (const char *name : {"a", "b"})
            m_ids.push_back(m_server.addDataset(m_projectId, {{"name", name}}, {}, false));
        {
            const Network::TransferHandleScope transfers;
            m_project = Project::loadRemoteProject(m_server.projectUrl(m_projectId), m_auth);
        }
        m_sortFilter = std::make_unique<ProjectSortFilter>(*m_project);
        m_loader = std::make_unique<ThumbnailLoader>(16, false);
        m_page = std::make_unique<DatabaseView>(*m_project, *m_sortFilter, *m_loader);
        m_page->resize(1400, 900);
        m_page->show();
        m_sortFilter->setSelection({record()});
        m_table = m_page->findChild<QTableWidget *>("PreviewTable");
        ASSERT_NE(m_table, nullptr);
        ASSERT_EQ(m_table->item(0, 0)->text(), "Name");
    }
    void TearDown() override
    {
        m_gate->release();
        m_page.reset();
        m_loader.reset();
        m_sortFilter.reset();
        m_project.reset();
    }

    DataDescriptor *record() const
    {
        return m_project->findDescriptorFromID(QString::number(m_ids[0]));
    }
    std::string datasetPath() const
    {
        return "/api/v1/projects/" + std::to_string(m_projectId) + "/datasets/"
               + std::to_string(m_ids[0]);
    }
    void holdRenames(bool apply)
    {
        const int project = m_projectId;
        const int dataset = m_ids[0];
        m_server.on("PUT", datasetPath(),
                    [gate = m_gate, apply, project, dataset, this](const HttpRequest &request) {
                        gate->wait();
                        if (apply)
                            m_server.renameDataset(
                                project, dataset,
                                QJsonDocument::fromJson(QByteArray::fromStdString(request.body))
                                    .object()
                                    .value("name")
                                    .toString()
                                    .toStdString());
                        return HttpReply::json("{}");
                    });
    }
    /// The preview's value cell in the row labelled `label`; null when there is none.
    QTableWidgetItem *valueCell(const QString &label) const
    {
        for (int row = 0; row < m_table->rowCount(); ++row)
            if (m_table->item(row, 0) && m_table->item(row, 0)->text() == label)
                return m_table->item(row, 1);
        return nullptr;
    }
    /// Types a name into the preview's name cell and waits, with the event loop running, until
    /// the server holds the request and the progress window shows.
    void typeNameAndWaitForTheServer(const QString &name)
    {
        m_table->item(0, 1)->setText(name);
        processEventsUntil([&] {
            ProgressDialog *progress = m_page->editProgress();
            return progress && progress->isVisible()
                   && m_server.requests("PUT", datasetPath()).size() == 1;
        });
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

    FakeAnnotationServer m_server;
    std::shared_ptr<Gate> m_gate = std::make_shared<Gate>();
    std::shared_ptr<Network::StaticAuthorizationProvider> m_auth
        = std::make_shared<Network::StaticAuthorizationProvider>();
    int m_projectId = 0;
    std::vector<int> m_ids;
    std::unique_ptr<Project> m_project;
    std::unique_ptr<ProjectSortFilter> m_sortFilter;
    std::unique_ptr<ThumbnailLoader> m_loader;
    std::unique_ptr<DatabaseView> m_page;
    QTableWidget *m_table = nullptr;
};

// The rename is sent from a worker: the page answers and shows the progress window while the
// server holds the request, and the name the server announces reaches the dataset and the
// preview.
TEST_F(ServerRename, ANameTheServerTakesSlowlyReachesTheDataset)
{
    holdRenames(true);
    typeNameAndWaitForTheServer("renamed");
    EXPECT_EQ(record()->name(), "a") << "the record follows the server's announcement";

    m_gate->release();
    processEventsUntil([&] { return m_page->editProgress() == nullptr; });
    EXPECT_EQ(m_server.datasets(m_projectId)[0]["name"], "renamed");
    applyServerEvents();
    EXPECT_EQ(record()->name(), "renamed");
    EXPECT_EQ(m_table->item(0, 1)->text(), "renamed");
}

// Cancel aborts the request: the cell shows the dataset's value again and the dataset keeps
// it, also once the server answers. Names and comments alike.
TEST_F(ServerRename, CancelKeepsTheNameAndTheComments)
{
    holdRenames(false);
    for (const QString label : {"Name", "Comments"}) {
        SCOPED_TRACE(label.toStdString());
        QTableWidgetItem *cell = valueCell(label);
        ASSERT_NE(cell, nullptr);
        const QString before = cell->text();
        const std::size_t sent = m_server.requests("PUT", datasetPath()).size();
        cell->setText("changed");
        processEventsUntil([&] {
            ProgressDialog *progress = m_page->editProgress();
            return progress && progress->isVisible()
                   && m_server.requests("PUT", datasetPath()).size() == sent + 1;
        });
        m_page->editProgress()->findChild<QPushButton *>()->click();
        processEventsUntil([&] { return m_page->editProgress() == nullptr; });
        EXPECT_EQ(valueCell(label)->text(), before);
    }

    m_gate->release();
    applyServerEvents();
    EXPECT_EQ(record()->name(), "a");
    EXPECT_EQ(record()->comments(), "");
    EXPECT_EQ(valueCell("Name")->text(), "a");
    EXPECT_EQ(valueCell("Comments")->text(), "");
    EXPECT_EQ(m_server.datasets(m_projectId)[0]["name"], "a");
}

// A name the server refuses goes back in the cell, and the refusal is logged as before.
TEST_F(ServerRename, ARefusedNameGoesBackInTheCell)
{
    LogCapture log(Log::Warning);
    m_gate->release();
    m_server.refuseDatasetEdits(403);
    m_table->item(0, 1)->setText("renamed");
    processEventsUntil([&] { return m_table->item(0, 1)->text() == "a"; });
    EXPECT_EQ(record()->name(), "a");
    EXPECT_EQ(m_page->editProgress(), nullptr);
    bool logged = false;
    for (const Log::Entry &entry : log.entries())
        logged |= entry.level == Log::Error && entry.text == "Could not update dataset 'name'";
    EXPECT_TRUE(logged);
}

}  // namespace
