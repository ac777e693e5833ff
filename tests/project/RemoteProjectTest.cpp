/*
 * Opens, reads and edits server projects against a fake annotation server. Each test starts with a
 * server holding one prepared project and reaches it through its URL; single answers can be
 * replaced, which ties a failing step to the message it must produce. The network manager runs
 * from SetUp to TearDown, so requests belong between the two, while curl is initialised once for
 * the whole process.
 */
#include "project/RemoteProject.h"

#include "dataset/DataDescriptor.h"
#include "network/Network.h"
#include "project/Project.h"

#include <Quarvex/Core/Url.h>
#include <Quarvex/Net/StaticAuthorizationProvider.h>
#include <Quarvex/Testing/FakeAnnotationServer.h>
#include <Quarvex/Testing/RecordingProgress.h>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <mutex>

namespace Quarvex::Testing {
namespace {

/// A server project with two label colours, one tag and three datasets, the second locked by
/// another user; the test thread sends requests as the opening worker does.
class RemoteProjectTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The suite's setup can run more than once in a process, for example with --gtest_repeat;
        // the flag keeps the global curl initialisation to a single call.
        static std::once_flag once;
        std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
    }
    void SetUp() override
    {
        // Started before anything is sent and shut down again in TearDown, so each test works with
        // a manager of its own.
        Network::initManager();
        m_project = addProject(m_server, m_ids);
    }
    /// The project on a server; its dataset ids go to `ids`.
    static int addProject(FakeAnnotationServer &server, std::vector<int> &ids)
    {
        // Takes the server as a parameter so that the table of refused answers can fill a fresh
        // server for each row in exactly the same way as the fixture's.
        const int project = server.addProject(
            {{"name", "Lungs"},
             {"layers",
              {{{"name", "Organs"},
                {"type", 0},
                {"labels", {{{"name", "Lung"}, {"color", "#3ba7e0"}, {"value", 1}}}}}}},
             {"tags", nlohmann::json::array()}});
        for (const char *name : {"first", "second", "third"})
            ids.push_back(server.addDataset(project, {{"name", name}}, {}, false));
        // Locks "second", because the identifiers are appended in the order of creation. The
        // vector must arrive empty, or index 1 would name another dataset.
        server.lockByOtherUser(project, ids[1]);
        // Two events bring the project's latest event timestamp to 2, which the opening test
        // expects.
        server.pushEvent(project, {{"type", "10"}});
        server.pushEvent(project, {{"type", "10"}});
        return project;
    }
    void TearDown() override { Network::deinitManager(); }

    std::unique_ptr<Project> open()
    {
        return Project::loadRemoteProject(m_server.projectUrl(m_project), m_auth);
    }
    // The path alone, without the server's address, so it fits any server on which the project has
    // the same number. An empty suffix names the project itself.
    std::string path(const std::string &suffix) const
    {
        return "/api/v1/projects/" + std::to_string(m_project) + suffix;
    }

    FakeAnnotationServer m_server;
    std::shared_ptr<Network::StaticAuthorizationProvider> m_auth
        = std::make_shared<Network::StaticAuthorizationProvider>();
    int m_project = 0;
    std::vector<int> m_ids;
};

TEST_F(RemoteProjectTest, OpensWithDatasetsLocksAndPermissions)
{
    // Set before opening, since the permissions are read as part of it. Taking away the right to
    // annotate is enough to make the project read-only.
    m_server.setPermissions(m_project, nlohmann::json{{"user_id", 3}, {"can_annotate", false}});
    RecordingProgress progress;
    auto project = Project::loadRemoteProject(m_server.projectUrl(m_project), m_auth, &progress);
    ASSERT_TRUE(project);
    EXPECT_EQ(project->type(), Project::Type::Remote);
    EXPECT_EQ(project->settings().path.toStdString(), m_server.projectUrl(m_project));
    EXPECT_EQ(project->settings().name, "Lungs");
    EXPECT_EQ(project->latestEventTimestamp(), 2);
    EXPECT_EQ(project->permissions().userId, 3);
    EXPECT_TRUE(project->isReadOnly());  // may not annotate
    EXPECT_EQ(project->serverInfo().version, "1.4.0");
    ASSERT_EQ(project->descriptors().size(), 3u);
    EXPECT_EQ(project->descriptors()[0]->identifier(), QString::number(m_ids[0]));
    EXPECT_EQ(project->descriptors()[2]->name(), "third");
    EXPECT_FALSE(project->descriptors()[0]->lockedByOtherUser());
    EXPECT_TRUE(project->descriptors()[1]->lockedByOtherUser());
    EXPECT_EQ(project->pixelwiseLayers().size(), 1u);
    EXPECT_EQ(project->activePixelwiseIndex(), 0u);

    // Without a permissions answer the project opens writable with full rights.
    m_server.setPermissions(m_project, std::nullopt);
    // Opens the same project again, now without a permissions answer. The user id of -1 below
    // stands for an unknown user.
    project = open();
    EXPECT_FALSE(project->isReadOnly());
    EXPECT_EQ(project->permissions().userId, -1);
    EXPECT_TRUE(project->permissions().canEditConfig);
}

/// More than the JSON limit of a project description, declared as a file.
HttpReply projectDescriptionFlood()
{
    // 17 << 20 is 17825792 characters, about one MiB more than the limit of 16777216 bytes named
    // in the expected error.
    HttpReply reply = HttpReply::text("{\"name\": \"" + std::string(17 << 20, 'p') + "\"}");
    reply.contentType = "application/octet-stream";
    return reply;
}

TEST_F(RemoteProjectTest, RefusedOrMalformedAnswersNameTheStep)
{
    // The rows follow the steps of opening: event timestamp, project description, datasets, locks.
    // Each replaces one answer and leaves the others valid, so the message can only come from that
    // step. The two texts for status 403 differ in "do not" and "don't", which tells the first
    // step from the second. In the dataset rows, an id sent as the string "7" is refused, and so
    // are two datasets that both have the number 7.
    const struct
    {
        std::string method;
        std::string path;
        HttpReply reply;
        const char *message;
    } cases[] = {
        {"GET", path("/latest_event_timestamp"), HttpReply::json("{}", 403),
         "You do not have access to this project."},
        {"GET", path("/latest_event_timestamp"), HttpReply::json("{}", 500),
         "Could not retrieve latest event timestamp."},
        {"GET", path(""), HttpReply::json("{}", 403), "You don't have access to this project."},
        {"GET", path(""), HttpReply::json("{}", 404), "Could not retrieve project data"},
        // The description is JSON whatever type the server declares: a flood sent as a file is
        // cut off at the JSON limit.
        {"GET", path(""), projectDescriptionFlood(),
         "Could not retrieve project data: The answer of the server is larger than the 16777216 "
         "bytes this request can receive"},
        {"GET", path(""), HttpReply::json("[1]"), "Invalid server reply"},
        {"GET", path(""), HttpReply::text("not json"), "Invalid server reply"},
        {"GET", path(""), HttpReply::json(R"({"layers": [], "tags": []})"), "Missing project name"},
        {"GET", path("/datasets"), HttpReply::json("{}", 401), "Could not retrieve datasets data"},
        {"GET", path("/datasets"), HttpReply::json("{}"), "Invalid server reply"},
        {"GET", path("/datasets"),
         HttpReply::json(
             R"([{"id": "7", "name": "a", "comments": "", "tags": [], "annotated_layers": []}])"),
         "Invalid descriptor ID"},
        {"GET", path("/datasets"),
         HttpReply::json(
             R"([{"id": 7, "name": "a", "comments": "", "tags": [], "annotated_layers": []},
                             {"id": 7, "name": "b", "comments": "", "tags": [], "annotated_layers": []}])"),
         "Non-unique IDs in project"},
        {"GET", path("/locks"), HttpReply::json("{}", 500), "Could not retrieve locks state"},
    };
    for (const auto &c : cases) {
        // A new server for each row keeps the answers replaced by earlier rows from piling up.
        FakeAnnotationServer server;
        std::vector<int> ids;
        const int project = addProject(server, ids);
        ASSERT_EQ(project, m_project);  // the paths above name it
        server.reply(c.method, c.path, c.reply);
        // Reaching the line after the call means that the bad answer was accepted. That is
        // recorded as a non-fatal failure, so the remaining rows still run.
        try {
            Project::loadRemoteProject(server.projectUrl(project), m_auth);
            ADD_FAILURE() << "opened despite " << c.message;
        } catch (const std::runtime_error &e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

TEST_F(RemoteProjectTest, InstructionsComeFromTheServerOrTheFolder)
{
    m_server.setInstructions(m_project, "<p>Outline the lungs</p>");
    const QString address = QString::fromStdString(m_server.projectUrl(m_project));
    EXPECT_EQ(Project::loadInstructions(Project::Type::Remote, address, m_auth.get()),
              "<p>Outline the lungs</p>");
    // With empty instructions the server answers 404. The failure is returned as text in place of
    // the instructions, not thrown.
    m_server.setInstructions(m_project, "");
    EXPECT_EQ(Project::loadInstructions(Project::Type::Remote, address, m_auth.get()),
              "ERROR: Could not retrieve instructions (status: 404)");
    // A local project needs no provider, and a folder that does not exist gives an empty string,
    // not an error text.
    EXPECT_EQ(Project::loadInstructions(Project::Type::Local, "/nonexistent/folder", nullptr), "");

    EXPECT_TRUE(Project::isRemoteProjectPath("https://server/api/v1/projects/3"));
    // The scheme is matched with regard to case, so an upper-case "HTTPS" does not count as a
    // server address.
    EXPECT_FALSE(Project::isRemoteProjectPath("HTTPS://server/api/v1/projects/3"));
    EXPECT_FALSE(Project::isRemoteProjectPath("/home/user/project"));
}

TEST_F(RemoteProjectTest, RefusedEditNamesTheServersReason)
{
    auto project = open();
    // Set after the project is open, so that only the edit below meets the refusal.
    m_server.refuseProjectEdits(422, "name already taken");
    try {
        Network::editProject(Filesystem::Url(project->settings().path.toStdString()), *m_auth,
                             project->settings(), project->tagSystem().tagTypes(),
                             project->pixelwiseLayers(), project->geometricAnnotationLayers());
        ADD_FAILURE() << "the refused edit was taken";
    } catch (const std::runtime_error &e) {
        // The status comes first and the server's own reason follows on a second line, indented by
        // a tab.
        EXPECT_EQ(std::string(e.what()),
                  "Updating remote project failed (HTTP status 422)\n\tname already taken");
    }
    // Zero lifts the refusal, so the next edit goes through.
    m_server.refuseProjectEdits(0);
    // A copy, so the open project keeps its old name and only the server sees the new one.
    Project::Settings renamed = project->settings();
    renamed.name = "Lungs 2";
    // The URL is left empty this time, yet the edit has to reach the same project; the settings
    // carry its address in their path, as the opening test checks.
    Network::editProject({}, *m_auth, renamed, project->tagSystem().tagTypes(),
                         project->pixelwiseLayers(), project->geometricAnnotationLayers());
    EXPECT_EQ(m_server.projectDescription(m_project)["name"], "Lungs 2");
}

}  // namespace
}  // namespace Quarvex::Testing
