/*
 * Checks how the answers of the project list, permission and lock endpoints are turned into values
 * or failures. Each test puts a prepared reply on the fake server, calls the endpoint function and
 * compares the result, then replaces the reply for the next case. The three functions differ in
 * how strict they are: a bad element empties the project list, while missing keys in permissions
 * and locks fall back to defaults.
 */
#include "network/ProjectEndpoints.h"

#include "NetworkTestSupport.h"
#include "network/DatasetLocks.h"

#include <Quarvex/Core/Url.h>
#include <Quarvex/Net/StaticAuthorizationProvider.h>
#include <Quarvex/Testing/FakeAnnotationServer.h>
#include <Quarvex/Testing/LogCapture.h>

#include <gtest/gtest.h>

namespace Quarvex::Network {
namespace {

using Quarvex::Testing::FakeAnnotationServer;
using Quarvex::Testing::HttpReply;
using Quarvex::Testing::LogCapture;

class ProjectEndpointsTest : public Testing::NetworkTest
{
protected:
    FakeAnnotationServer m_server;
    StaticAuthorizationProvider m_auth;
    // Initialised from m_server, so it has to be declared after it.
    Filesystem::Url m_project{m_server.projectUrl(1)};
};

TEST_F(ProjectEndpointsTest, ProjectListIsAllOrNothing)
{
    using List = std::vector<std::pair<QString, QString>>;
    // Numeric ids become text and the order of the server is kept. In the second and third case
    // the first element is valid, yet the text id "12" or the bare 3 after it empties the whole
    // result. An error status gives the same empty list, so the caller cannot tell a failure from
    // no projects.
    const struct
    {
        HttpReply reply;
        List expected;
    } cases[] = {
        {HttpReply::json(R"([{"id": 4, "name": "Lungs"}, {"id": 12, "name": "Brain"}])"),
         List{{"Lungs", "4"}, {"Brain", "12"}}},
        {HttpReply::json(R"([{"id": 4, "name": "Lungs"}, {"id": "12", "name": "Brain"}])"), {}},
        {HttpReply::json(R"([{"id": 4, "name": "Lungs"}, 3])"), {}},
        {HttpReply::json(R"({"id": 4, "name": "Lungs"})"), {}},
        {HttpReply::json(R"({"detail": "Not authenticated"})", 401), {}},
    };
    for (const auto &c : cases) {
        m_server.reply("GET", "/api/v1/projects/", c.reply);
        EXPECT_EQ(getProjectList(Filesystem::Url(m_server.baseUrl()), m_auth), c.expected)
            << c.reply.body;
    }
}

TEST_F(ProjectEndpointsTest, PermissionsReadMissingKeysAsNone)
{
    const char *const me = "/api/v1/projects/1/user/me";
    m_server.reply("GET", me, HttpReply::json(R"({"user_id": 5, "can_annotate": true})"));
    auto permissions = getProjectPermissions(m_project, m_auth);
    ASSERT_TRUE(permissions);
    EXPECT_EQ(permissions->userId, 5);
    EXPECT_TRUE(permissions->canAnnotate);
    // The answer held neither of these keys, so each right must read as not granted.
    EXPECT_FALSE(permissions->canEditConfig || permissions->canAddData || permissions->canDelete
                 || permissions->canEditData || permissions->canDeleteData);

    m_server.reply("GET", me, HttpReply::json(R"({"can_delete ": true})"));
    EXPECT_TRUE(getProjectPermissions(m_project, m_auth)->canDelete);
    // A body that is no object still counts as an answer: the permissions come back with their
    // defaults, user id 0 among them. Only the error status below makes the call fail.
    m_server.reply("GET", me, HttpReply::json("[]"));
    EXPECT_EQ(getProjectPermissions(m_project, m_auth)->userId, 0);
    m_server.reply("GET", me, HttpReply::json("{}", 403));
    EXPECT_FALSE(getProjectPermissions(m_project, m_auth));
}

TEST_F(ProjectEndpointsTest, LockStateListsTheLockedDatasets)
{
    const char *const locks = "/api/v1/projects/1/locks";
    // The numeric id 4 becomes the text "4"; an element without a data set is not dropped but
    // listed as "-1".
    m_server.reply("GET", locks, HttpReply::json(R"([{"dataset": 4}, {}])"));
    EXPECT_EQ(getLocksState(m_project, m_auth), (std::vector<QString>{"4", "-1"}));
    // No locks is a valid, empty list, distinct from the failures below.
    m_server.reply("GET", locks, HttpReply::json("[]"));
    EXPECT_EQ(getLocksState(m_project, m_auth), std::vector<QString>{});

    // Both failures return no value, so the log text is what tells a body of the wrong shape from
    // a refused request.
    LogCapture log(Log::Warning);
    m_server.reply("GET", locks, HttpReply::json("{}"));
    EXPECT_FALSE(getLocksState(m_project, m_auth));
    EXPECT_TRUE(log.contains(Log::Warning, "", "Unexpected output in /locks call"));
    m_server.reply("GET", locks, HttpReply::json("{}", 500));
    EXPECT_FALSE(getLocksState(m_project, m_auth));
    EXPECT_TRUE(log.contains(Log::Warning, "", "Failed to retrieve lock state"));
}

}  // namespace
}  // namespace Quarvex::Network
