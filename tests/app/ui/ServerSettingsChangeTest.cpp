// The settings dialog of a server project is open while another user changes the project's
// configuration on the fake server on 127.0.0.1. The user changes something else and accepts:
// the server then holds both changes, nothing the other user removed comes back, and a change
// of the same entry is refused with a box instead of overwriting the other one.
#include "app/ui/MainView.h"
#include "app/ui/QuarvexVindra.h"
#include "network/Network.h"
#include "network/RemoteEventListener.h"
#include "project/Project.h"
#include "support/Controls.h"
#include "support/EventLoop.h"
#include "support/SampleServerProject.h"

#include <Quarvex/Net/StaticAuthorizationProvider.h>
#include <Quarvex/Testing/FakeAnnotationServer.h>
#include <Quarvex/Testing/ModalResponder.h>

#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace Quarvex::Testing {
namespace {

/// Layer names, each with its label names, as the server describes the project.
using LayerLabels = std::vector<std::pair<std::string, std::vector<std::string>>>;

LayerLabels layersOf(const nlohmann::json &description)
{
    LayerLabels layers;
    for (const nlohmann::json &layer : description.at("layers")) {
        std::vector<std::string> labels;
        for (const nlohmann::json &label : layer.at("labels"))
            labels.push_back(label.at("name").get<std::string>());
        layers.emplace_back(layer.at("name").get<std::string>(), labels);
    }
    return layers;
}

std::vector<std::string> tagsOf(const nlohmann::json &description)
{
    std::vector<std::string> tags;
    for (const nlohmann::json &tag : description.at("tags"))
        tags.push_back(tag.at("name").get<std::string>());
    return tags;
}

/// The small server project "Server" (label-map layer "Organs" with "Lung", no tags), open in
/// its window.
class ServerSettingsChangeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QuarvexVindra::registerGlobals();
        static std::once_flag curl;
        std::call_once(curl, [] { curl_global_init(CURL_GLOBAL_ALL); });
        Network::initManager();
        m_projectId = addSmallServerProject(m_server).projectId;
        m_project
            = Project::loadRemoteProject(m_server.projectUrl(m_projectId),
                                         std::make_shared<Network::StaticAuthorizationProvider>());
        ASSERT_TRUE(m_project);
        m_view = std::make_unique<MainView>(
            *m_project, [this] { ++m_closed; }, [] { return true; });
        auto *listener
            = control<Network::RemoteEventListener>(*m_view, QStringLiteral("RemoteEventListener"));
        ASSERT_NE(listener, nullptr);
        // Direct: runs on the listener's thread, after the window's queued hand-over was posted.
        QObject::connect(
            listener, &Network::RemoteEventListener::eventReceived, listener,
            [this](int timestamp, const QJsonObject &) { m_received = timestamp; },
            Qt::DirectConnection);
    }
    void TearDown() override
    {
        m_view.reset();
        m_project.reset();
        Network::deinitManager();
    }

    /// Works the open dialog as the user would: meanwhile the other user's `edit` reaches the
    /// window, and the project shown stays as it was; then the project is renamed to `name`
    /// and the change accepted.
    void changeWhileTheDialogIsOpen(const std::function<void(nlohmann::json &)> &edit,
                                    const QString &name)
    {
        ModalResponder::instance()->run("Settings", [this, edit, name](QWidget *dialog) {
            const int shown = m_project->latestEventTimestamp();
            m_server.editProjectAsOtherUser(m_projectId, edit);
            const int announced = m_server.latestEventTimestamp(m_projectId);
            processEventsUntil([this, announced] { return m_received >= announced; });
            // The hand-over was posted before the direct receiver ran: delivered now.
            QCoreApplication::processEvents();
            m_heldWhileOpen = m_project->latestEventTimestamp() == shown;
            dialog->findChild<QLineEdit *>("NameEdit")->setText(name);
            dialog->findChild<QPushButton *>("Accept")->click();
        });
        ModalResponder::instance()->pressButton(QStringLiteral("must be reloaded from the server"),
                                                QStringLiteral("&Yes"));
    }

    FakeAnnotationServer m_server;
    int m_projectId = 0;
    std::unique_ptr<Project> m_project;
    std::unique_ptr<MainView> m_view;
    std::atomic<int> m_received{0};
    bool m_heldWhileOpen = false;
    int m_closed = 0;
};

/// What the other user does while the dialog is open, and what the server holds afterwards.
struct OtherUsersChange
{
    const char *name;
    std::function<void(nlohmann::json &)> edit;
    LayerLabels layers;
    std::vector<std::string> tags;
};

class AnotherUsersChange : public ServerSettingsChangeTest,
                           public ::testing::WithParamInterface<OtherUsersChange>
{
};

TEST_P(AnotherUsersChange, MadeWhileTheDialogIsOpenIsKeptBesideTheUsersChange)
{
    changeWhileTheDialogIsOpen(GetParam().edit, QStringLiteral("Renamed"));

    m_view->showSettings();

    EXPECT_EQ(ModalResponder::instance()->pendingAnswers(), 0u);
    EXPECT_TRUE(m_heldWhileOpen) << "the project shown changed under the open dialog";
    EXPECT_EQ(m_closed, 1) << "the project is closed to be opened again from the server";
    const nlohmann::json description = m_server.projectDescription(m_projectId);
    EXPECT_EQ(description.at("name").get<std::string>(), "Renamed");
    EXPECT_EQ(layersOf(description), GetParam().layers);
    EXPECT_EQ(tagsOf(description), GetParam().tags);
    EXPECT_EQ(description.value("revision", -1), 1) << "the server's revision is kept";
}

INSTANTIATE_TEST_SUITE_P(
    ServerSettingsChangeTest, AnotherUsersChange,
    ::testing::Values(
        OtherUsersChange{"AddsALabelToTheLayerTheDialogShows",
                         [](nlohmann::json &d) {
                             d["layers"][0]["labels"].push_back(
                                 {{"name", "Heart"}, {"color", "#e04040"}, {"value", 2}});
                         },
                         {{"Organs", {"Lung", "Heart"}}},
                         {}},
        OtherUsersChange{
            "ReplacesThatLayerWithAnotherOne",
            [](nlohmann::json &d) {
                d["layers"] = nlohmann::json::array(
                    {{{"name", "Bones"},
                      {"type", 0},
                      {"labels", {{{"name", "Rib"}, {"color", "#f0f0f0"}, {"value", 1}}}}}});
            },
            {{"Bones", {"Rib"}}},
            {}},
        OtherUsersChange{"AddsATag",
                         [](nlohmann::json &d) {
                             d["tags"].push_back({{"type_", 2},
                                                  {"name", "Quality"},
                                                  {"color", "#00ff00"},
                                                  {"readonly", false},
                                                  {"values", {"good", "poor"}}});
                         },
                         {{"Organs", {"Lung"}}},
                         {"Quality"}}),
    [](const ::testing::TestParamInfo<OtherUsersChange> &info) { return info.param.name; });

TEST_F(ServerSettingsChangeTest, RenamingWhatAnotherUserRenamedMeanwhileIsRefusedWithABox)
{
    changeWhileTheDialogIsOpen([](nlohmann::json &d) { d["name"] = "Theirs"; },
                               QStringLiteral("Mine"));
    QString refusal;
    ModalResponder::instance()->run("Error in Could not save project", [&](QWidget *box) {
        refusal = static_cast<QMessageBox *>(box)->text();
        static_cast<QDialog *>(box)->accept();
    });
    const int announced = m_server.latestEventTimestamp(m_projectId) + 1;
    // Error boxes are shown in this test only: the box is what the user is told.
    ::setenv("TEAMCITY_VERSION", "", 1);
    m_view->showSettings();
    ::setenv("TEAMCITY_VERSION", "1", 1);

    EXPECT_EQ(ModalResponder::instance()->pendingAnswers(), 0u);
    EXPECT_TRUE(refusal.startsWith(QStringLiteral(
        "The project settings were changed on the server while you were editing them")))
        << refusal.toStdString();
    EXPECT_TRUE(refusal.contains(QStringLiteral("The project was renamed on the server to "
                                                "\"Theirs\".")))
        << refusal.toStdString();
    EXPECT_EQ(m_server.projectDescription(m_projectId).at("name").get<std::string>(), "Theirs");
    EXPECT_EQ(m_closed, 0) << "the project stays open";
    // The event held while the dialog was up reaches the project once the box is answered.
    EXPECT_TRUE(eventuallyHolds([&] { return m_project->latestEventTimestamp() == announced; }));
}

}  // namespace
}  // namespace Quarvex::Testing
