#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace Quarvex::Testing {

/// One part of a multipart/form-data request body.
struct HttpRequestPart
{
    std::string name;
    std::string filename;
    std::string contentType;
    std::string content;
};

/// A request as the loopback server received it; kept in the server's request log.
struct HttpRequest
{
    std::string method;
    std::string path;    ///< Decoded path without the query.
    std::string query;   ///< Raw query text after '?', still percent-encoded.
    std::string target;  ///< Raw request target as sent (path and query).
    std::vector<std::pair<std::string, std::string>> headers;  ///< In arrival order.
    std::multimap<std::string, std::string> params;            ///< Decoded query items.
    std::string body;
    std::vector<HttpRequestPart> parts;
    std::vector<std::string> pathMatches;  ///< Capture groups of the route that answered.

    /// Value of the first header with that name (any case), or nothing.
    std::optional<std::string> header(const std::string &name) const;
    /// Value of the first query item with that key, or "".
    std::string param(const std::string &key) const;
};

/// A scripted reply. A set `stallAfterBytes` sends the headers and that many bytes of the body
/// (chunked), then holds the connection open until `releaseStalls()` or the server's end. A set
/// `trickleEvery` sends the body one byte at a time with that pause before each (chunked), so
/// the transfer never stalls and never ends in useful time; the server's end cuts it.
struct HttpReply
{
    int status = 200;
    std::string body;
    std::string contentType = "text/plain";
    std::vector<std::pair<std::string, std::string>> headers;  ///< Duplicates are sent as given.
    std::optional<std::size_t> stallAfterBytes;
    std::optional<std::chrono::milliseconds> trickleEvery;

    static HttpReply json(const std::string &body, int status = 200);
    static HttpReply text(const std::string &body, int status = 200);
    static HttpReply redirect(const std::string &location, int status = 302);
};

/// HTTP(S) server for tests on 127.0.0.1 with an ephemeral port, served by a pool of threads.
/// Routes are matched newest first, so a test can override a default route; unmatched requests
/// get 404. Every request is logged before its handler runs. The destructor wakes stalled and
/// long-polling handlers and joins all threads, so the server never outlives its scope.
/// A subclass whose handlers use its own members calls stop() first in its destructor: the
/// base's destructor runs after those members are gone.
class LoopbackHttpServer
{
public:
    using Handler = std::function<HttpReply(const HttpRequest &)>;

    /// Certificate and key files (PEM) for HTTPS.
    struct TlsFiles
    {
        std::string certificatePath;
        std::string privateKeyPath;
    };

    /// Starts serving plain HTTP at once; throws std::runtime_error when it cannot bind.
    LoopbackHttpServer();
    /// Starts serving HTTPS with the given certificate.
    explicit LoopbackHttpServer(const TlsFiles &tls);
    /// Starts serving on a chosen port of 127.0.0.1 (0: any free port), HTTPS when `tls` names
    /// a certificate; throws std::runtime_error when the port is taken.
    LoopbackHttpServer(const TlsFiles &tls, int port);
    virtual ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer &) = delete;
    LoopbackHttpServer &operator=(const LoopbackHttpServer &) = delete;

    int port() const;
    /// "http://127.0.0.1:<port>" (or https), without a trailing slash.
    std::string baseUrl() const;
    /// baseUrl() followed by the path.
    std::string url(const std::string &path) const;

    /// Answers `method` requests whose path matches `pathPattern` (a whole-path ECMAScript regex).
    void on(const std::string &method, const std::string &pathPattern, Handler handler);
    /// Always answers with the same reply.
    void reply(const std::string &method, const std::string &pathPattern, HttpReply reply);
    /// Answers the queued replies in order, then keeps answering with the last one.
    void replySequence(const std::string &method, const std::string &pathPattern,
                       std::vector<HttpReply> replies);
    /// What runs ahead of the route of a request: a reply it returns is sent instead of the
    /// route's; nothing lets the route answer as usual.
    using Gate = std::function<std::optional<HttpReply>(const HttpRequest &)>;
    /// Runs `gate` ahead of the route of every `method` request whose path matches `pathPattern`,
    /// after the request was logged (the newest matching gate only). A test holds a request this
    /// way (waitUntil()) and lets the server's own route serve it afterwards.
    void gate(const std::string &method, const std::string &pathPattern, Gate gate);

    std::vector<HttpRequest> requests() const;
    /// Logged requests whose method and path equal the given ones.
    std::vector<HttpRequest> requests(const std::string &method, const std::string &path) const;
    std::size_t requestCount() const;
    void clearRequests();
    /// Waits until at least `count` requests were logged; false after the timeout.
    bool waitForRequestCount(std::size_t count,
                             std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    /// Number of trickled replies being sent right now: one counts from its first byte until it
    /// was sent whole, the server stopped, or the client hung up (noticed at the next byte).
    int tricklingReplies() const;

    /// Ends every stalled reply (the connection is closed without the rest of the body).
    void releaseStalls();
    /// Number of replies that are stalled right now.
    int stalledReplies() const;
    /// Waits until at least `count` replies are stalled; false after the timeout.
    bool waitForStalledReplies(int count,
                               std::chrono::milliseconds timeout = std::chrono::seconds(10));

    /// Blocks a handler until `ready()` holds, the timeout passes or the server stops; `ready` runs
    /// under the state mutex. Returns whether `ready()` held. This is how long polls are served.
    bool waitUntil(const std::function<bool()> &ready, std::chrono::milliseconds timeout);
    /// Wakes handlers blocked in waitUntil() to re-check their condition; call after a change.
    void notifyStateChanged();
    /// Lock on the state mutex that stateful subclasses use for their own data.
    std::unique_lock<std::mutex> lockState() const;
    bool isStopping() const;

    /// Wakes stalled and waiting handlers, stops serving and joins every worker thread. No
    /// handler runs after it returns. Idempotent; the destructor calls it.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

/// Writes a self-signed certificate for 127.0.0.1 and localhost into `directory` with the openssl
/// command line tool; returns the files, or throws std::runtime_error.
LoopbackHttpServer::TlsFiles makeSelfSignedCertificate(const std::string &directory);

}  // namespace Quarvex::Testing
