// The annotation page shows a server dataset with its related dataset's image: the image is
// downloaded from a worker while the page waits behind a modal progress window, whose Cancel
// shows the dataset without it. The fake server on 127.0.0.1 has the 8 x 6 x 4 CT datasets "a"
// (related to "b") and "b"; it holds the download of b's image until the test's event loop lets
// it go.
#include "PageFixture.h"
#include "dataset/DataDescriptor.h"
#include "dataset/DataSet.h"
#include "io/QvfStorage.h"
#include "network/LockReleases.h"
#include "network/Network.h"
#include "project/Project.h"
#include "support/SampleImages.h"
#include "support/SampleServerProject.h"
#include "views/annotation/ui/AnnotationView.h"

#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Net/StaticAuthorizationProvider.h>
#include <Quarvex/Qt/ProgressDialog.h>
#include <Quarvex/Testing/FakeAnnotationServer.h>

#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace Quarvex;
using namespace Quarvex::Testing;

namespace {

/// The window of the related image's download, when it is showing.
ProgressDialog *shownRelatedImageProgress()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (widget->objectName() == QStringLiteral("RelatedImageProgress") && widget->isVisible())
            return qobject_cast<ProgressDialog *>(widget);
    return nullptr;
}

class ServerRelatedImagePage : public ::testing::Test
{
protected:
    void SetUp() override
    {
        static std::once_flag curl;
        std::call_once(curl, [] { curl_global_init(CURL_GLOBAL_ALL); });
        Network::initManager();
        const SmallServerProject project = addSmallServerProject(m_server, "Related", false);
        m_projectId = project.projectId;
        m_datasetIds = project.datasetIds;
        auto related = makeCt(1, 8, 6, 4);
        related->mem(-1)->setValueAt(2, 3, 1, 0, 4321);
        m_server.setDatasetImage(m_projectId, m_datasetIds[1], qvfBytesOf(*related));
        m_project
            = Project::loadRemoteProject(m_server.projectUrl(m_projectId),
                                         std::make_shared<Network::StaticAuthorizationProvider>());
        ASSERT_TRUE(m_project);
        DataDescriptor &a = *m_project->descriptors()[0];
        ASSERT_TRUE(a.addRelatedData({m_project->descriptors()[1]->identifier(), std::nullopt}));
        m_view = std::make_unique<AnnotationView>(
            *m_project, nullptr,
            [](DisplayWidgetMultiAdapter, QWidget *) { return std::make_unique<RecordingPanel>(); },
            false);
        m_view->resize(1000, 640);
        m_view->show();
        const std::string download = "/api/v1/projects/" + std::to_string(m_projectId)
                                     + "/datasets/" + std::to_string(m_datasetIds[1]) + "/download";
        m_server.gate("GET", download, [this](const HttpRequest &) -> std::optional<HttpReply> {
            ++m_arrived;
            if (!m_server.waitUntil([this] { return m_open.load(); }, std::chrono::seconds(10)))
                return HttpReply::json(R"({"detail":"Held too long"})", 503);
            return std::nullopt;
        });
    }
    void TearDown() override
    {
        m_open = true;
        m_server.notifyStateChanged();
        m_view.reset();
        m_project.reset();
        Network::LockReleases::process().waitForAll();
        Network::deinitManager();
    }

    FakeAnnotationServer m_server;
    int m_projectId = 0;
    std::vector<int> m_datasetIds;
    std::unique_ptr<Project> m_project;
    std::unique_ptr<AnnotationView> m_view;
    std::atomic<int> m_arrived{0};
    std::atomic<bool> m_open{false};
};

// Let through, or cancelled in the window: the window is modal and shows while the server holds
// the download; the image shown is the server's, or none after Cancel.
TEST_F(ServerRelatedImagePage, TheRelatedImageDownloadsBehindAModalWindowWithCancel)
{
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled" : "let through");
        m_open = false;
        const int arrivedBefore = m_arrived;
        bool windowShownModal = false;
        QTimer gateOpener;
        gateOpener.setInterval(0);
        QObject::connect(&gateOpener, &QTimer::timeout, &gateOpener, [&] {
            ProgressDialog *window = shownRelatedImageProgress();
            if (m_arrived == arrivedBefore || !window)
                return;
            windowShownModal = window->isModal();
            if (cancel)
                window->findChild<QPushButton *>()->click();
            m_open = true;
            m_server.notifyStateChanged();
            gateOpener.stop();
        });
        gateOpener.start();
        // Closing a dataset forgets its choice of related data.
        DataDescriptor &a = *m_project->descriptors()[0];
        a.setSelectedRelatedDataIndex(0);

        const auto loaded = m_project->loadDataSet(a, nullptr);

        ASSERT_TRUE(loaded) << loaded.error();
        EXPECT_TRUE(windowShownModal) << "no modal window while the download was held";
        EXPECT_EQ(shownRelatedImageProgress(), nullptr) << "the window stays after the load";
        const SharedImageSet *related = (*loaded)->relatedImage();
        if (cancel) {
            EXPECT_EQ(related, nullptr) << "shown although the user cancelled";
        } else {
            ASSERT_NE(related, nullptr);
            EXPECT_EQ(related->mem(-1)->valueAt(2, 3, 1), 4321);
        }
        m_project->unloadCurrentDataSet();
    }
}

}  // namespace
