/*
 * Checks the pure helpers of the network layer, with no server involved: status codes to phrases,
 * error bodies to lines of text, and project addresses to server addresses and back. Each test
 * runs a table of inputs, and the trace names the row that failed.
 */
#include "network/Network.h"

#include <Quarvex/Core/Url.h>

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace Quarvex::Network {
namespace {

TEST(NetworkHelpers, ReasonPhrases)
{
    struct Case
    {
        HttpStatus status;
        const char *reason;
    };
    // Codes outside the helper's table share one fallback text. That holds for 422 and 429 too,
    // although they are in common use, and for 0, which is no HTTP status.
    const Case cases[] = {{100, "Continue"},       {200, "OK"},
                          {226, "IM Used"},        {307, "Temporary Redirect"},
                          {418, "I'm a teapot"},   {505, "HTTP Version Not Supported"},
                          {306, "Unknown Status"}, {422, "Unknown Status"},
                          {429, "Unknown Status"}, {599, "Unknown Status"},
                          {0, "Unknown Status"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(messageFromHttpStatus(c.status), c.reason);
    }
    // Success covers 200 to 299 with both ends included; the neighbours 199 and 300 fail.
    EXPECT_TRUE(isSuccessStatus(200));
    EXPECT_TRUE(isSuccessStatus(299));
    EXPECT_FALSE(isSuccessStatus(199));
    EXPECT_FALSE(isSuccessStatus(300));
    EXPECT_FALSE(isSuccessStatus(0));
}

TEST(NetworkHelpers, ErrorDetailsReadTextAndValidationLists)
{
    struct Case
    {
        const char *name;
        const char *body;
        std::vector<std::string> lines;
    };
    // In the validation list, the parts of "loc" are joined by slashes and put before the message,
    // giving "body/name: M". An empty "loc" leaves the bare message "N", and the element without
    // "msg" adds no line. The number 3 in a location reads as empty text but keeps its slash,
    // hence "body/: M".
    const Case cases[] = {
        {"text", R"({"detail":"Project not found"})", {"Project not found"}},
        {"validation_list",
         R"({"detail":[{"loc":["body","name"],"msg":"M"},{"loc":[],"msg":"N"},{"loc":["x"]}]})",
         {"body/name: M", "N"}},
        {"non_text_location_reads_empty",
         R"({"detail":[{"loc":["body",3],"msg":"M"}]})",
         {"body/: M"}},
        {"empty_list_and_no_detail", R"({"detail":[]})", {}},
        {"number_detail", R"({"detail":5})", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errorDetails(QJsonDocument::fromJson(c.body).object()), c.lines);
    }
}

TEST(NetworkHelpers, ServerAndProjectUrls)
{
    struct Case
    {
        const char *projectUrl;
        const char *serverUrl;
    };
    // Only an address ending in /api/v1/projects/ and digits, with or without a final slash, is
    // shortened. A path before it, such as /base, is kept. Anything else, such as the id "abc" or
    // a further "/datasets", comes back unchanged.
    const Case cases[] = {
        {"https://srv.org/api/v1/projects/12", "https://srv.org"},
        {"https://srv.org/api/v1/projects/12/", "https://srv.org"},
        {"http://127.0.0.1:8000/base/api/v1/projects/3", "http://127.0.0.1:8000/base"},
        {"https://srv.org/api/v1/projects/abc", "https://srv.org/api/v1/projects/abc"},
        {"https://srv.org/api/v1/projects/12/datasets",
         "https://srv.org/api/v1/projects/12/datasets"},
        {"https://srv.org", "https://srv.org"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.projectUrl);
        EXPECT_EQ(getServerUrl(Filesystem::Url(c.projectUrl)), c.serverUrl);
    }
    EXPECT_EQ(getProjectUrl(Filesystem::Url("https://srv.org"), "17").string(),
              "https://srv.org/api/v1/projects/17");
}

}  // namespace
}  // namespace Quarvex::Network
