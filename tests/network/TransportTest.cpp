/*
 * Tests the blocking HTTP transport on libcurl against a loopback server. A thread must call
 * initManager before it can send; it then reuses one handle for its requests, and a request
 * started while that handle is busy gets another. The tests follow a request from its method,
 * headers and body to the Response, and check how redirects, stalls, cancellation, size limits and
 * refused connections end. Transfers that fail give status 500 with an empty body, so the transfer
 * error is needed to tell them from a server's own 500. Stall timeout and body limits are shared
 * settings, and tests that change them put them back.
 */
#include "NetworkTestSupport.h"
#include "network/Network.h"
#include "network/TransportInternal.h"

#include <Quarvex/Core/String.h>
#include <Quarvex/Core/Url.h>
#include <Quarvex/Net/StaticAuthorizationProvider.h>
#include <Quarvex/Testing/LogCapture.h>
#include <Quarvex/Testing/LoopbackHttpServer.h>

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <sstream>
#include <thread>

namespace Quarvex::Network {
namespace {

using Quarvex::Testing::HttpReply;
using Quarvex::Testing::HttpRequest;
using Quarvex::Testing::LogCapture;
using Quarvex::Testing::LoopbackHttpServer;
using Testing::textOf;

// Ignores level and category, so it can also show that a text appears nowhere in the capture.
bool anyLineContains(const LogCapture &log, const std::string &part)
{
    for (const Log::Entry &entry : log.entries()) {
        if (String::contains(entry.text, part))
            return true;
    }
    return false;
}

class TransportTest : public Testing::NetworkTest
{
protected:
    LoopbackHttpServer m_server;
};

// libcurl and the libraries it brings are opened, and set up, by the first request of the
// process: a start that sends nothing never pays for them. Run in a process of its own, where
// nothing has opened libcurl yet.
TEST(TransportStartTest, LibcurlIsOpenedAndSetUpByTheFirstRequest)
{
    // In this style the child process starts the test program afresh instead of merely forking, so
    // it does not inherit a libcurl opened by earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto opened = [] {
        // RTLD_NOLOAD gives a handle only if the library is already loaded, so asking does not
        // change the answer. A successful call still adds a reference, which dlclose takes back;
        // afterwards the pointer is only compared with null.
        void *library = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_NOLOAD);
        if (library)
            ::dlclose(library);
        return library != nullptr;
    };
    // Each step leaves with its own code, so the reported exit status names the one that failed: 1
    // if libcurl was open at the start, 2 if initManager opened it, 3 if the request went wrong, 4
    // if it was not open after the request. Only 0 passes. The child leaves through std::_Exit,
    // which runs no static destructors or exit handlers.
    EXPECT_EXIT(
        {
            if (opened())
                std::_Exit(1);
            initManager();  // the thread may send from now on
            if (opened())
                std::_Exit(2);
            LoopbackHttpServer server;
            server.reply("GET", "/ping", HttpReply::text("pong"));
            const Response response
                = blockingGetRequest(Filesystem::Url(server.url("/ping")), nullptr);
            if (response.status != 200 || textOf(response.body) != "pong")
                std::_Exit(3);
            if (!opened())
                std::_Exit(4);
            deinitManager();
            curl_global_cleanup();
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(TransportTest, RequestOnThreadWithoutManagerSendsNothing)
{
    // The route exists, so a request count of zero at the end means that nothing was sent, not
    // that the address was wrong.
    m_server.reply("GET", "/ping", HttpReply::text("pong"));
    LogCapture log;
    StaticAuthorizationProvider provider;
    std::string threadId;
    Response response;
    // This thread never calls initManager. It is joined before the checks, so they read threadId
    // and response without a race.
    std::thread([&] {
        // The id is printed through a stream to get the same text as in the log message.
        std::ostringstream id;
        id << std::this_thread::get_id();
        threadId = id.str();
        response
            = blockingRequest(Filesystem::Url(m_server.url("/ping")), provider, RequestType::Get,
                              ContentType::None, ByteBufferView(), true, nullptr);
    }).join();

    EXPECT_EQ(response.status, 0);
    EXPECT_TRUE(response.body.empty());
    EXPECT_TRUE(
        log.contains(Log::Error, "",
                     "Network manager is not initialized on this thread (ID: " + threadId + ")!"));
    EXPECT_EQ(m_server.requestCount(), 0u);
}

TEST_F(TransportTest, ManagerIsPerThreadAndIdempotent)
{
    CURL *handle = Internal::threadHandle();
    ASSERT_NE(handle, nullptr);
    // A second call must keep the existing handle rather than replace it, as the next comparison
    // shows.
    initManager();
    EXPECT_EQ(Internal::threadHandle(), handle);

    // Starts without a handle although the main thread has one, then goes through its own set-up
    // and release. The comparison after the join shows that neither deinitManager call reached the
    // main thread's handle.
    std::thread([] {
        EXPECT_EQ(Internal::threadHandle(), nullptr);
        deinitManager();  // nothing to release: must not touch other threads' handles
        initManager();
        EXPECT_NE(Internal::threadHandle(), nullptr);
        deinitManager();
        EXPECT_EQ(Internal::threadHandle(), nullptr);
    }).join();
    EXPECT_EQ(Internal::threadHandle(), handle);
}

// Sends a second request from inside the first one's progress callback, i.e. on the same thread
// while its handle is busy.
class NestingProgress final : public Progress
{
public:
    explicit NestingProgress(std::string url)
        : m_url(std::move(url))
    {
    }
    Response nested;

protected:
    void onTaskUpdated(Task *) override
    {
        if (m_done)
            return;
        // Set before the nested request, so that another task update arriving during it returns at
        // once instead of nesting again.
        m_done = true;
        nested = blockingGetRequest(Filesystem::Url(m_url), nullptr);
    }

private:
    std::string m_url;
    bool m_done = false;
};

TEST_F(TransportTest, NestedRequestOnTheSameThreadGetsItsOwnHandle)
{
    // The large outer body must arrive complete, which shows that the nested transfer did not
    // disturb the data collected for the outer one.
    m_server.reply("GET", "/outer", HttpReply::text(std::string(64 * 1024, 'o')));
    m_server.reply("GET", "/inner", HttpReply::text("inner"));
    NestingProgress progress(m_server.url("/inner"));
    auto task = progress.addTask(0, "outer");

    const Response outer = blockingGetRequest(Filesystem::Url(m_server.url("/outer")), task.get());

    EXPECT_EQ(outer.status, 200);
    EXPECT_EQ(outer.body.size(), 64u * 1024u);
    EXPECT_EQ(progress.nested.status, 200);
    EXPECT_EQ(textOf(progress.nested.body), "inner");
    // The thread's own handle was given back: the next request works on it.
    EXPECT_EQ(blockingGetRequest(Filesystem::Url(m_server.url("/inner")), nullptr).status, 200);
}

TEST_F(TransportTest, SendsMethodBodyAndContentTypeLine)
{
    m_server.on("POST", "/echo", [](const HttpRequest &) { return HttpReply::text("ok"); });
    m_server.on("PUT", "/echo", [](const HttpRequest &) { return HttpReply::text("ok"); });
    m_server.on("DELETE", "/echo", [](const HttpRequest &) { return HttpReply::text("ok"); });
    struct Case
    {
        const char *name;
        RequestType type;
        ContentType contentType;
        std::string body;
        const char *method;
        // An empty optional means that the header must be absent, not merely empty.
        std::optional<std::string> contentTypeHeader;
    };
    // Covers the body-carrying methods with three content types and two requests without a body.
    // The 300000-byte PUT checks that a large binary body arrives unchanged.
    const Case cases[] = {
        {"post_json", RequestType::Post, ContentType::Json, R"({"a":1})", "POST",
         "application/json"},
        {"put_octets", RequestType::Put, ContentType::OctetStream, std::string(300000, 'x'), "PUT",
         "application/octet-stream"},
        {"post_form", RequestType::Post, ContentType::FormUrlEncoded, "a=1&b=2", "POST",
         "application/x-www-form-urlencoded"},
        {"post_without_body", RequestType::Post, ContentType::None, "", "POST", std::nullopt},
        {"delete", RequestType::Delete, ContentType::None, "", "DELETE", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each row expects exactly one recorded request, so those of the previous row have to go
        // first.
        m_server.clearRequests();
        const Response response
            = blockingRequest(Filesystem::Url(m_server.url("/echo")), c.type, c.contentType,
                              ByteBufferView(c.body), true, nullptr);
        EXPECT_EQ(response.status, 200);
        ASSERT_EQ(m_server.requestCount(), 1u);
        const HttpRequest request = m_server.requests().front();
        EXPECT_EQ(request.method, c.method);
        EXPECT_EQ(request.body, c.body);
        EXPECT_EQ(request.header("Content-Type"), c.contentTypeHeader);
        // Either header may describe a body, and at least one must be there if a body is sent. A
        // request without a body must have neither, which includes the POST with
        // ContentType::None.
        EXPECT_EQ(request.header("Content-Length") || request.header("Transfer-Encoding"),
                  !c.body.empty());
        EXPECT_FALSE(request.header("Authorization"));
    }
}

TEST_F(TransportTest, MultipartFormSendsEachPartWithNameFileNameAndType)
{
    m_server.on("POST", "/upload", [](const HttpRequest &) { return HttpReply::text("stored"); });
    CURL *handle = Internal::threadHandle();
    ASSERT_NE(handle, nullptr);
    // The form is created for this thread's handle and is read while the request runs, so it is
    // freed only after the call has returned.
    curl_mime *form = curl_mime_init(handle);
    const std::string labels(70000, '\x07');  // binary, larger than one read buffer
    curl_mimepart *file = curl_mime_addpart(form);
    curl_mime_name(file, "file");
    curl_mime_filename(file, "labels.qvf");
    curl_mime_type(file, "application/octet-stream");
    // The explicit size is right for binary data, and libcurl copies the bytes. The text parts
    // below pass CURL_ZERO_TERMINATED and have their length measured instead.
    curl_mime_data(file, labels.data(), labels.size());
    curl_mimepart *meta = curl_mime_addpart(form);
    curl_mime_name(meta, "metadata");
    curl_mime_type(meta, "application/json");
    curl_mime_data(meta, R"({"revision":3})", CURL_ZERO_TERMINATED);
    curl_mimepart *plain = curl_mime_addpart(form);
    curl_mime_name(plain, "lock");
    curl_mime_data(plain, "TOKEN", CURL_ZERO_TERMINATED);

    // The body view stays empty because the form supplies the content.
    const Response response = Internal::blockingRequestInternal(
        m_server.url("/upload"), nullptr, RequestType::Post, ContentType::MultipartFormData,
        ByteBufferView(), form, true, nullptr);
    curl_mime_free(form);

    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(textOf(response.body), "stored");
    ASSERT_EQ(m_server.requestCount(), 1u);
    const HttpRequest request = m_server.requests().front();
    EXPECT_EQ(request.method, "POST");
    ASSERT_TRUE(request.header("Content-Type"));
    // Only the start is compared, since the boundary follows as a parameter.
    EXPECT_TRUE(String::startsWith(*request.header("Content-Type"), "multipart/form-data"));
    // Must hold before the parts are accessed by index.
    ASSERT_EQ(request.parts.size(), 3u);
    EXPECT_EQ(request.parts[0].name, "file");
    EXPECT_EQ(request.parts[0].filename, "labels.qvf");
    EXPECT_EQ(request.parts[0].contentType, "application/octet-stream");
    EXPECT_EQ(request.parts[0].content, labels);
    EXPECT_EQ(request.parts[1].name, "metadata");
    EXPECT_EQ(request.parts[1].filename, "");
    EXPECT_EQ(request.parts[1].contentType, "application/json");
    EXPECT_EQ(request.parts[1].content, R"({"revision":3})");
    EXPECT_EQ(request.parts[2].name, "lock");
    EXPECT_EQ(request.parts[2].content, "TOKEN");
}

TEST_F(TransportTest, FailedStatusKeepsStatusAndLogsTheReason)
{
    m_server.reply("GET", "/missing", HttpReply::json(R"({"detail":"gone"})", 404));
    HttpReply withCharset = HttpReply::json(R"({"detail":"bad"})", 422);
    // The added parameter is the point of this reply: the content type is then no longer treated
    // as JSON, although the body is.
    withCharset.contentType = "application/json; charset=utf-8";
    m_server.reply("GET", "/charset", withCharset);
    m_server.reply("GET", "/detail", HttpReply::json(R"({"detail":"bad input"})", 422));

    struct Case
    {
        const char *name;
        const char *path;
        // If false, the body is not kept and the reason has to come from the status alone.
        bool readResponse;
        HttpStatus status;
        const char *warning;
        std::optional<std::string> errorMessage;
    };
    // The three rows differ in where the reason comes from. An unread 404 gives "Not Found" and a
    // general download message. The 422 with a charset has a body that is not taken as JSON, so
    // the log says "Unknown Status" and the error message is empty. The plain JSON 422 puts its
    // body into the log and its detail, "bad input", into the error message.
    const Case cases[] = {
        {"unread_body_gives_reason", "/missing", false, 404,
         "Request failed with HttpCode 404: Not Found",
         "Could not download image data (HTTP 404)\n"},
        {"json_with_parameter_is_not_json", "/charset", true, 422,
         "Request failed with HttpCode 422: Unknown Status", ""},
        {"json_body_is_the_message", "/detail", true, 422,
         R"(Request failed with HttpCode 422: {"detail":"bad input"})",
         "Could not download image data (HTTP 422)\nbad input"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        const Response response
            = blockingRequest(Filesystem::Url(m_server.url(c.path)), RequestType::Get,
                              ContentType::None, ByteBufferView(), c.readResponse, nullptr);
        EXPECT_EQ(response.status, c.status);
        // The body is empty exactly when it was not asked for; a failed status alone does not
        // discard it.
        EXPECT_EQ(response.body.empty(), !c.readResponse);
        EXPECT_TRUE(log.contains(Log::Warning, "", c.warning));
        const auto error = response.error();
        ASSERT_TRUE(error);
        EXPECT_EQ(error->status, c.status);
        EXPECT_EQ(error->message, c.errorMessage);
    }
    const Response charset = blockingGetRequest(Filesystem::Url(m_server.url("/charset")), nullptr);
    EXPECT_EQ(charset.contentType, "application/json; charset=utf-8");
    // The JSON accessor follows the same rule as the error text: with the charset parameter the
    // result is empty.
    EXPECT_TRUE(charset.json().isEmpty());
    EXPECT_EQ(blockingGetRequest(Filesystem::Url(m_server.url("/detail")), nullptr)
                  .json()
                  .value("detail"),
              QStringLiteral("bad input"));
}

TEST_F(TransportTest, LastContentDispositionHeaderWins)
{
    HttpReply reply = HttpReply::text("data");
    // The two names differ in case, so this also shows that header names are matched without
    // regard to case.
    reply.headers = {{"Content-Disposition", "attachment; filename=\"a.qvf\""},
                     {"content-disposition", "attachment; filename=\"b.qvf\""}};
    m_server.reply("GET", "/file", reply);
    const Response response = blockingGetRequest(Filesystem::Url(m_server.url("/file")), nullptr);
    // The value is kept as it came off the wire, with the space after the colon and the line end.
    // Code that uses it has to trim it.
    EXPECT_EQ(response.contentDisposition, " attachment; filename=\"b.qvf\"\r\n");
}

TEST_F(TransportTest, CancellingTheTaskAbortsAStalledDownload)
{
    HttpReply stalled = HttpReply::text(std::string(1000, 'd'));
    stalled.stallAfterBytes = 100;
    m_server.reply("GET", "/stall", stalled);
    Progress progress;
    auto task = progress.addTask(0, "download");
    // Comes before the download starts, because from then on this thread and the downloading one
    // both use the task.
    task->requestThreadSafety();

    // Runs on a thread of its own, which therefore needs its own initManager and deinitManager.
    auto pending = std::async(std::launch::async, [&] {
        initManager();
        Response response = blockingGetRequest(Filesystem::Url(m_server.url("/stall")), task.get());
        deinitManager();
        return response;
    });
    // Waits until 100 of the 1000 bytes are out, so that the cancel meets a running transfer. The
    // result is only asserted after the stalls are released: leaving earlier would destroy the
    // future, whose destructor waits for the download.
    const bool isStalled = m_server.waitForStalledReplies(1);
    task->setWasCanceled(true);

    // Cancellation is seen at libcurl's next progress call, about once a second when idle.
    const bool returned = pending.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    m_server.releaseStalls();  // lets a failing run end instead of hanging
    ASSERT_TRUE(isStalled);
    ASSERT_TRUE(returned);
    const Response response = pending.get();
    EXPECT_EQ(response.status, 500);
    // The 100 bytes already received are discarded; a cancelled download does not hand out a
    // partial body.
    EXPECT_TRUE(response.body.empty());
}

TEST_F(TransportTest, StalledServerIsAbortedButALongPollIsNot)
{
    // The short timeout serves both halves: it ends the stalled request quickly and is exceeded by
    // the poll's delay.
    setStallTimeout(1);
    HttpReply stalled = HttpReply::text("never");
    stalled.stallAfterBytes = 0;
    m_server.reply("GET", "/stall", stalled);
    const Response aborted = blockingGetRequest(Filesystem::Url(m_server.url("/stall")), nullptr);
    EXPECT_EQ(aborted.status, 500);

    // A long poll answered after more than the stall timeout of silence still succeeds.
    m_server.on("GET", "/poll", [this](const HttpRequest &) {
        // The condition never becomes true, so this simply delays the answer by 2.5 seconds.
        m_server.waitUntil([] { return false; }, std::chrono::milliseconds(2500));
        return HttpReply::json("[]");
    });
    Internal::RequestOptions longPoll;
    // This option is the only thing that lets the request outlast the stall timeout, which is
    // still 1 here.
    longPoll.longPoll = true;
    const Response polled = Internal::blockingRequestInternal(
        m_server.url("/poll"), nullptr, RequestType::Get, ContentType::None, ByteBufferView(),
        nullptr, true, nullptr, longPoll);
    setStallTimeout(60);
    EXPECT_EQ(polled.status, 200);
    EXPECT_EQ(textOf(polled.body), "[]");
}

TEST_F(TransportTest, RedirectsAreBoundedAndStayOnHttp)
{
    m_server.reply("GET", "/loop", HttpReply::redirect("/loop"));
    // An http answer that points to a local file. The transfer has to fail, and the empty body
    // below shows that no file content came back.
    m_server.reply("GET", "/to-file", HttpReply::redirect("file:///etc/hostname"));
    m_server.reply("GET", "/hop", HttpReply::redirect("/target"));
    m_server.reply("GET", "/target", HttpReply::text("arrived"));

    // Running out of redirects counts as a failed transfer, so the status is 500 and not that of
    // the last redirect.
    EXPECT_EQ(blockingGetRequest(Filesystem::Url(m_server.url("/loop")), nullptr).status, 500);
    EXPECT_EQ(m_server.requests("GET", "/loop").size(), 11u);  // the request and 10 redirects
    const Response toFile = blockingGetRequest(Filesystem::Url(m_server.url("/to-file")), nullptr);
    EXPECT_EQ(toFile.status, 500);
    EXPECT_TRUE(toFile.body.empty());
    // The counterpart to the refused cases: one ordinary relative redirect is followed to its
    // target.
    const Response hop = blockingGetRequest(Filesystem::Url(m_server.url("/hop")), nullptr);
    EXPECT_EQ(hop.status, 200);
    EXPECT_EQ(textOf(hop.body), "arrived");
}

TEST_F(TransportTest, TraceLogNeverShowsTheToken)
{
    m_server.reply("POST", "/api/v1/projects/1", HttpReply::json(R"({"ok":true})"));
    StaticAuthorizationProvider provider;
    provider.addAuthorization(m_server.baseUrl(), "s3cr3t-t0ken");
    // The capture starts at Trace because request headers and bodies are logged at that level.
    LogCapture log(Log::Trace);

    const Response response = blockingRequest(
        Filesystem::Url(m_server.url("/api/v1/projects/1")), provider, RequestType::Post,
        ContentType::Json, ByteBufferView(std::string(R"({"name":"x"})")), true, nullptr);

    EXPECT_EQ(response.status, 200);
    // Checked at the server first: the absence of the token from the log means something only if
    // it was really sent.
    EXPECT_EQ(m_server.requests().front().header("Authorization"), "Bearer s3cr3t-t0ken");
    EXPECT_TRUE(anyLineContains(log, "Authorization: <REMOVED_TOKEN>"));
    EXPECT_FALSE(anyLineContains(log, "s3cr3t-t0ken"));
    EXPECT_TRUE(log.contains(Log::Trace, "Request", R"(Response Body: {"ok":true})"));
    EXPECT_TRUE(
        log.contains(Log::Debug, "Request",
                     "POST to " + m_server.url("/api/v1/projects/1") + ", response code: 200"));
}

TEST_F(TransportTest, NoServerGivesStatus500)
{
    std::string deadUrl;
    {
        // The server lives just long enough to provide an address. Once the block ends nothing
        // listens there, and the connection is refused.
        LoopbackHttpServer gone;
        deadUrl = gone.url("/api/v1/info");
    }
    const Response response = blockingGetRequest(Filesystem::Url(deadUrl), nullptr);
    EXPECT_EQ(response.status, 500);
    EXPECT_TRUE(response.body.empty());
}

TEST_F(TransportTest, CookiesCarryOverWithoutGrowingTheReusedHandle)
{
    HttpReply setCookie = HttpReply::text("set");
    // Path=/ makes the cookie valid for "/ping" although "/login" set it.
    setCookie.headers.emplace_back("Set-Cookie", "session=abc; Path=/");
    m_server.reply("GET", "/login", setCookie);
    m_server.reply("GET", "/ping", HttpReply::text("pong"));
    blockingGetRequest(Filesystem::Url(m_server.url("/login")), nullptr);
    blockingGetRequest(Filesystem::Url(m_server.url("/ping")), nullptr);
    blockingGetRequest(Filesystem::Url(m_server.url("/ping")), nullptr);
    for (const HttpRequest &request : m_server.requests("GET", "/ping"))
        EXPECT_EQ(request.header("Cookie"), "session=abc");

    // Refused connections keep every other thread and the server out of the heap figures; each
    // request still goes through the whole set-up of the reused handle.
    std::string deadUrl;
    {
        LoopbackHttpServer gone;
        deadUrl = gone.url("/ping");
    }
    // An ASSERT inside this lambda leaves only the lambda, not the test.
    auto send = [&](int count) {
        for (int i = 0; i < count; ++i)
            ASSERT_EQ(blockingGetRequest(Filesystem::Url(deadUrl), nullptr).status, 500);
    };
    // Warms up first, so that buffers and caches allocated once are already part of the first
    // figure.
    send(100);
    // Counts the bytes in allocated heap blocks as glibc reports them, so freed memory does not
    // show up as growth.
    const size_t before = mallinfo2().uordblks;
    send(5000);
    const size_t after = mallinfo2().uordblks;
    // A node kept per request would be 5000 * ~40 bytes; allow noise well below that.
    EXPECT_LT(after, before + 64 * 1024) << "heap grew by " << (after - before) << " bytes";
}

TEST_F(TransportTest, BodiesAboveTheLimitAbortTheTransferAndFail)
{
    const uint64_t previous = maxBodySize();
    setMaxBodySize(4096);
    // Exactly 4096 bytes, the limit itself, which must still pass.
    m_server.reply("GET", "/small", HttpReply::text(std::string(4096, 's')));
    m_server.reply("GET", "/announced", HttpReply::text(std::string(10000, 'a')));
    // Chunked, so no length is announced: the body is stopped while it arrives.
    HttpReply streamed = HttpReply::text(std::string(64 * 1024, 'c'));
    // The pause comes after 32768 bytes, well beyond the limit of 4096, so the client has to stop
    // the transfer before the server falls silent.
    streamed.stallAfterBytes = 32 * 1024;
    m_server.reply("GET", "/streamed", streamed);
    LogCapture log(Log::Warning);

    EXPECT_EQ(blockingGetRequest(Filesystem::Url(m_server.url("/small")), nullptr).body.size(),
              4096u);
    for (const char *path : {"/announced", "/streamed"}) {
        SCOPED_TRACE(path);
        const Response response = blockingGetRequest(Filesystem::Url(m_server.url(path)), nullptr);
        EXPECT_EQ(response.status, 500);
        EXPECT_TRUE(response.body.empty());
        EXPECT_TRUE(log.contains(Log::Warning, "",
                                 "The response of GET " + m_server.url(path)
                                     + " exceeds the limit of 4096 bytes; the transfer was "
                                       "aborted"));
    }
    // Only EXPECT checks lie between the change and this line, so no failure can skip the
    // restoring.
    setMaxBodySize(previous);
}

TEST_F(TransportTest, FailedTransfersKeepStatus500AndNameTheirCause)
{
    std::string deadUrl;
    {
        LoopbackHttpServer gone;
        deadUrl = gone.url("/api/v1/info");
    }
    HttpReply stalled = HttpReply::text("never");
    // The server accepts the request but sends none of the body, so this row fails by the stall
    // timeout and not while connecting.
    stalled.stallAfterBytes = 0;
    m_server.reply("GET", "/stall", stalled);
    setStallTimeout(1);
    LogCapture log(Log::Warning);

    const struct
    {
        std::string url;
        std::string cause;
    } cases[] = {
        {deadUrl, "Could not connect to 127.0.0.1"},
        {m_server.url("/stall"), "The server did not answer in time"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url);
        const Response response = blockingGetRequest(Filesystem::Url(c.url), nullptr);
        EXPECT_EQ(response.status, 500);
        EXPECT_TRUE(response.body.empty());
        // The same cause must reach the response, the text made by failureReason and the log,
        // where the method and address come before it.
        EXPECT_EQ(response.transferError, c.cause);
        EXPECT_EQ(failureReason(response), c.cause);
        EXPECT_TRUE(log.contains(Log::Warning, "", "GET " + c.url + " failed: " + c.cause));
    }
    setStallTimeout(60);
    m_server.releaseStalls();

    // An answer of the server is no transfer failure, whatever its status.
    m_server.reply("GET", "/refused", HttpReply::json(R"({"detail":"no"})", 500));
    const Response refused = blockingGetRequest(Filesystem::Url(m_server.url("/refused")), nullptr);
    EXPECT_EQ(refused.status, 500);
    EXPECT_EQ(refused.transferError, "");
    EXPECT_EQ(failureReason(refused), "HTTP status 500");
}

TEST_F(TransportTest, AnswersAreCappedByWhatTheirRequestCanReceive)
{
    const uint64_t previous = maxJsonBodySize();
    setMaxJsonBodySize(1024);
    // 2000 characters plus the brackets and quotes make 2004 bytes, above the JSON limit of 1024
    // set here.
    const std::string bigJson = "[\"" + std::string(2000, 'j') + "\"]";
    m_server.reply("GET", "/json", HttpReply::json(bigJson));
    HttpReply chunkedJson = HttpReply::json(bigJson);
    // 1500 is above the limit of 1024, so the limit is reached before the stall and no timeout is
    // involved.
    chunkedJson.stallAfterBytes = 1500;  // no length announced; more keeps coming
    m_server.reply("GET", "/chunked-json", chunkedJson);
    // Also larger than 1024 bytes but sent as plain text, to show that the JSON limit goes by the
    // kind of answer.
    m_server.reply("GET", "/file", HttpReply::text(std::string(2000, 'f')));

    for (const char *path : {"/json", "/chunked-json"}) {
        SCOPED_TRACE(path);
        const Response json = blockingGetRequest(Filesystem::Url(m_server.url(path)), nullptr);
        EXPECT_EQ(json.status, 500);
        EXPECT_TRUE(json.body.empty());
        EXPECT_EQ(json.transferError,
                  "The answer of the server is larger than the 1024 bytes this request can "
                  "receive");
    }
    m_server.releaseStalls();
    // Files are not JSON answers: the general limit applies.
    EXPECT_EQ(blockingGetRequest(Filesystem::Url(m_server.url("/file")), nullptr).body.size(),
              2000u);
    // Put back before the last part, so that the results there depend on the scoped limits alone.
    setMaxJsonBodySize(previous);

    // A download whose size was promised beforehand gets no byte more.
    {
        // The limit holds for as long as the object lives. The file has exactly 2000 bytes, so it
        // just fits.
        const ResponseSizeLimit promised(2000);
        EXPECT_EQ(blockingGetRequest(Filesystem::Url(m_server.url("/file")), nullptr).status, 200);
        // Takes effect while the outer limit still exists. At 1999 the same file is one byte too
        // large, and the error text names this smaller number.
        const ResponseSizeLimit smaller(1999);
        const Response larger = blockingGetRequest(Filesystem::Url(m_server.url("/file")), nullptr);
        EXPECT_EQ(larger.status, 500);
        EXPECT_EQ(larger.transferError,
                  "The answer of the server is larger than the 1999 bytes this request can "
                  "receive");
    }
    // Both limits ended with the block, so the request that just failed succeeds again.
    EXPECT_EQ(blockingGetRequest(Filesystem::Url(m_server.url("/file")), nullptr).status, 200);
}

}  // namespace
}  // namespace Quarvex::Network
