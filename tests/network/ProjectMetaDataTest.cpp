/*
 * Checks the error codes that reading and replacing a project's metadata report, and that a valid
 * object is read back. The fake server gives the same reply to GET and PUT, so each row of the
 * table tests both functions under equal conditions.
 */
#include "network/ProjectMetaData.h"

#include "NetworkTestSupport.h"

#include <Quarvex/Core/Url.h>
#include <Quarvex/Net/StaticAuthorizationProvider.h>
#include <Quarvex/Testing/FakeAnnotationServer.h>

#include <gtest/gtest.h>

#include <optional>

namespace Quarvex::Network {
namespace {

using Quarvex::Testing::FakeAnnotationServer;
using Quarvex::Testing::HttpReply;

// A pattern rather than a fixed path: the digits match whatever project id the address carries.
const char *const kMetaData = "/api/v1/projects/(\\d+)/meta_data";

class ProjectMetaDataTest : public Testing::NetworkTest
{
protected:
    FakeAnnotationServer m_server;
    StaticAuthorizationProvider m_auth;
    Filesystem::Url m_project{m_server.projectUrl(1)};
};

// The code tells a refused request from a missing project, a transfer failure and a body that is
// no object, for the read and the replacement alike.
TEST_F(ProjectMetaDataTest, FailuresCarryTheirCode)
{
    // The last row is where the two calls part: with a successful status, the array "[1, 2]" is a
    // format error for the read, but the replacement does not need an object in the answer and
    // succeeds.
    const struct
    {
        const char *name;
        HttpReply reply;
        Error::Code read;
        std::optional<Error::Code> write;  ///< none: the replacement is taken
    } cases[] = {
        {"forbidden", HttpReply::json(R"({"detail":"no"})", 403), Error::Code::Refused,
         Error::Code::Refused},
        {"unknown_project", HttpReply::json(R"({"detail":"gone"})", 404), Error::Code::NotFound,
         Error::Code::NotFound},
        {"server_busy", HttpReply::text("busy", 503), Error::Code::Io, Error::Code::Io},
        {"array_body", HttpReply::json("[1, 2]"), Error::Code::FileFormat, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        m_server.reply("GET", kMetaData, c.reply);
        m_server.reply("PUT", kMetaData, c.reply);
        const auto read = getProjectMetaData(m_project, m_auth);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().code, c.read);
        const auto written = updateProjectMetaData(m_project, m_auth, QJsonObject{{"x", 1}});
        // The row has no write code exactly when the replacement should succeed, hence the
        // negation. Asserting this first means error() is only read on a failed result.
        ASSERT_EQ(bool(written), !c.write);
        if (c.write) {
            EXPECT_EQ(written.error().code, *c.write);
        }
    }

    // Takes the place of the failing replies above, so the read now has to succeed.
    m_server.reply("GET", kMetaData, HttpReply::json(R"({"x": 1})"));
    const auto read = getProjectMetaData(m_project, m_auth);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->value("x").toInt(), 1);
}

}  // namespace
}  // namespace Quarvex::Network
