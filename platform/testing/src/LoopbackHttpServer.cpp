// The distribution's httplib library is built with these three; its headers must agree with it.
#define CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_ZLIB_SUPPORT
#define CPPHTTPLIB_BROTLI_SUPPORT
#include <Quarvex/Testing/LoopbackHttpServer.h>

#include <QProcess>
#include <QString>
#include <QStringList>

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace Quarvex::Testing {

namespace {

// Long polls and stalled replies each hold a worker, so the pool is larger than httplib's default.
constexpr std::size_t kWorkerThreads = 32;

// The characters go in as unsigned char because std::tolower is undefined for negative values
// other than EOF.
bool equalsIgnoringCase(const std::string &a, const std::string &b)
{
    return a.size() == b.size()
           && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
                  return std::tolower(x) == std::tolower(y);
              });
}

// A handler with the method and path it answers. The pattern must match the whole path, so
// "/items" does not cover "/items/5".
struct Route
{
    std::string method;
    std::regex pattern;
    LoopbackHttpServer::Handler handler;
};

// Matched like a Route but kept in a separate list, so a gate can hold back or replace a reply
// without touching the handler behind it.
struct GateRoute
{
    std::string method;
    std::regex pattern;
    LoopbackHttpServer::Gate gate;
};

}  // namespace

// Returns the first header whose name matches in any letter case. A header that was not sent gives
// nullopt, which differs from one sent with an empty value.
std::optional<std::string> HttpRequest::header(const std::string &name) const
{
    for (const auto &[key, value] : headers) {
        if (equalsIgnoringCase(key, name))
            return value;
    }
    return std::nullopt;
}

// A missing key and a key with an empty value both give an empty string.
std::string HttpRequest::param(const std::string &key) const
{
    auto it = params.find(key);
    return it == params.end() ? std::string() : it->second;
}

HttpReply HttpReply::json(const std::string &body, int status)
{
    HttpReply r;
    r.status = status;
    r.body = body;
    r.contentType = "application/json";
    return r;
}

HttpReply HttpReply::text(const std::string &body, int status)
{
    HttpReply r;
    r.status = status;
    r.body = body;
    return r;
}

HttpReply HttpReply::redirect(const std::string &location, int status)
{
    HttpReply r;
    r.status = status;
    r.headers.emplace_back("Location", location);
    return r;
}

// State shared by the test's thread, the listener thread and httplib's workers. Three mutexes
// split it: routesMutex for the registrations, logMutex for the request log, stateMutex for
// stalls, trickles and subclass state. The code here never holds two of them at once, so they need
// no lock order.
struct LoopbackHttpServer::Impl
{
    std::unique_ptr<httplib::Server> server;
    std::thread listener;
    int port = 0;
    bool tls = false;

    mutable std::mutex routesMutex;
    std::vector<Route> routes;
    std::vector<GateRoute> gates;

    mutable std::mutex logMutex;
    mutable std::condition_variable logChanged;
    std::vector<HttpRequest> log;

    // Guards the subclasses' state and the stall bookkeeping; waiters sleep on stateChanged.
    mutable std::mutex stateMutex;
    std::condition_variable stateChanged;
    std::atomic<bool> stopping{false};
    // Raised by releaseStalls. A stalled reply remembers the value it began with and wakes when it
    // differs, so a reply stalling after a release waits for the next one.
    int stallGeneration = 0;
    int stalled = 0;
    int trickling = 0;

    void dispatch(const httplib::Request &req, httplib::Response &res,
                  const httplib::ContentReader *reader);
    void shutdownOpenConnections() const;
    void send(const HttpReply &reply, httplib::Response &res);
};

// Runs on a worker thread for every request: copies it into a record, reads the body, finds gate
// and handler, logs the record, then answers. The record enters the log before the gate or handler
// runs, so a test can see a request whose reply is still pending. Requests without a route are
// logged too.
void LoopbackHttpServer::Impl::dispatch(const httplib::Request &req, httplib::Response &res,
                                        const httplib::ContentReader *reader)
{
    HttpRequest record;
    record.method = req.method;
    record.path = req.path;
    record.target = req.target;
    // For "/a?x=1&y=2" the query is "x=1&y=2", still encoded; the decoded pairs go into params.
    if (auto q = req.target.find('?'); q != std::string::npos)
        record.query = req.target.substr(q + 1);
    for (const auto &[key, value] : req.headers)
        record.headers.emplace_back(key, value);
    for (const auto &[key, value] : req.params)
        record.params.emplace(key, value);

    // A request without Content-Length or chunked encoding has no body (httplib would wait for
    // the connection's end instead).
    const bool hasBody = req.has_header("Content-Length") || req.has_header("Transfer-Encoding");
    // reader is null for GET and OPTIONS, which are registered without a content reader.
    if (reader && hasBody) {
        bool ok = true;
        if (req.is_multipart_form_data()) {
            ok = (*reader)(
                [&](const httplib::MultipartFormData &part) {
                    // The first callback opens a part with empty content; the second appends to
                    // the newest part, because the content may arrive in several pieces.
                    record.parts.push_back({part.name, part.filename, part.content_type, {}});
                    return true;
                },
                [&](const char *data, size_t length) {
                    record.parts.back().content.append(data, length);
                    return true;
                });
        } else {
            ok = (*reader)([&](const char *data, size_t length) {
                record.body.append(data, length);
                return true;
            });
        }
        // A body that could not be read ends here with 400, before the request reaches the log, a
        // gate or a handler.
        if (!ok) {
            res.status = 400;
            return;
        }
    }

    Handler handler;
    Gate gate;
    {
        // Gate and handler are copied out under the lock and called after it is released. A slow
        // handler therefore does not block other workers, and a handler may itself register
        // routes.
        std::lock_guard lock(routesMutex);
        // Searched from the newest registration back, so a later gate for the same path replaces
        // an earlier one; only one gate runs per request.
        for (auto it = gates.rbegin(); it != gates.rend(); ++it) {
            if (it->method == req.method && std::regex_match(req.path, it->pattern)) {
                gate = it->gate;
                break;
            }
        }
        // Newest first here as well: a test can override a default route simply by registering it
        // again.
        for (auto it = routes.rbegin(); it != routes.rend(); ++it) {
            std::smatch match;
            if (it->method == req.method && std::regex_match(req.path, match, it->pattern)) {
                // Index 0 is the whole match, so the captures start at 1: "/items/([0-9]+)" on
                // "/items/42" gives pathMatches {"42"}. An optional group that took no part adds
                // an empty string, which keeps the positions fixed.
                for (std::size_t i = 1; i < match.size(); ++i)
                    record.pathMatches.push_back(match[i].str());
                handler = it->handler;
                break;
            }
        }
    }
    {
        std::lock_guard lock(logMutex);
        log.push_back(record);
    }
    logChanged.notify_all();

    // A gate may block the worker, or return a reply that is sent in place of the handler's;
    // nullopt lets the request go on. It also runs for paths that have no handler.
    if (gate) {
        if (std::optional<HttpReply> instead = gate(record)) {
            send(*instead, res);
            return;
        }
    }
    if (!handler) {
        send(HttpReply::json(R"({"detail":"Not Found"})", 404), res);
        return;
    }
    send(handler(record), res);
}

// Fills the response in one of three ways: one byte at a time with pauses, a head followed by a
// stall, or the whole body at once. Trickling wins if a reply asks for both trickle and stall. The
// first two only install a provider, which httplib calls after dispatch has returned, so it must
// own copies of what it needs from the reply.
void LoopbackHttpServer::Impl::send(const HttpReply &reply, httplib::Response &res)
{
    res.status = reply.status;
    for (const auto &[key, value] : reply.headers)
        res.headers.emplace(key, value);
    if (reply.trickleEvery) {
        // Counted from the first byte until the reply is released (sent whole, cut by the
        // server's end, or dropped because the client hung up), once.
        auto counted = std::make_shared<std::atomic<bool>>(false);
        // Each call sends one byte after a pause. The body "abc" takes three such calls, and a
        // fourth finds sent == 3 and finishes the reply; an empty body finishes on the first call
        // without a pause.
        res.set_chunked_content_provider(
            reply.contentType,
            [this, counted, body = reply.body, pause = *reply.trickleEvery,
             sent = std::size_t(0)](size_t, httplib::DataSink &sink) mutable {
                // The flag is shared with the release callback below, so the count goes up on the
                // first call only.
                if (!counted->exchange(true)) {
                    std::lock_guard lock(stateMutex);
                    ++trickling;
                }
                if (sent == body.size()) {
                    sink.done();
                    return true;
                }
                // The pause of a slow server, not a wait of the test: it ends with the server.
                std::unique_lock lock(stateMutex);
                // True means the server is stopping, and returning false then cuts the connection.
                // The predicate is tested before sleeping, so a stop that came earlier is noticed
                // at once.
                if (stateChanged.wait_for(lock, pause, [&] { return stopping.load(); }))
                    return false;
                // The socket write may block on a slow client, so it must not hold stateMutex.
                lock.unlock();
                return sink.write(body.data() + sent++, 1);
            },
            [this, counted](bool) {
                // A reply released before its first provider call was never counted and must not
                // lower the count.
                if (!counted->exchange(false))
                    return;
                {
                    std::lock_guard lock(stateMutex);
                    --trickling;
                }
                stateChanged.notify_all();
            });
        return;
    }
    if (!reply.stallAfterBytes) {
        res.set_content(reply.body, reply.contentType);
        return;
    }
    // substr stops at the body's end, so a stallAfterBytes beyond it sends the whole body and
    // still stalls. With 0 no body byte goes out before the stall.
    const std::string head = reply.body.substr(0, *reply.stallAfterBytes);
    res.set_chunked_content_provider(
        reply.contentType, [this, head, sent = false](size_t, httplib::DataSink &sink) mutable {
            // The first call sends the head and returns true so that httplib calls again; the
            // second call is the one that stalls.
            if (!sent) {
                sent = true;
                if (!head.empty())
                    sink.write(head.data(), head.size());
                return true;
            }
            std::unique_lock lock(stateMutex);
            // Read under the lock that releaseStalls also takes, so no release can slip in between
            // this line and the wait. If the value is 0 here, the release that makes it 1 ends
            // this stall.
            const int generation = stallGeneration;
            ++stalled;
            // Wakes waitForStalledReplies, which sleeps on the same condition variable.
            stateChanged.notify_all();
            stateChanged.wait(lock,
                              [&] { return stopping.load() || stallGeneration != generation; });
            --stalled;
            return false;  // drop the connection: the body never completes
        });
}

LoopbackHttpServer::LoopbackHttpServer()
    : LoopbackHttpServer(TlsFiles{})
{
}

LoopbackHttpServer::LoopbackHttpServer(const TlsFiles &tls)
    : LoopbackHttpServer(tls, 0)
{
}

// On return the port is bound and the listen loop is running, so a client may connect at once.
// Throws std::runtime_error if the certificate or key is unusable or the address cannot be bound.
LoopbackHttpServer::LoopbackHttpServer(const TlsFiles &tls, int port)
    : m_impl(std::make_unique<Impl>())
{
    Impl &d = *m_impl;
    // An empty certificate path selects plain HTTP.
    d.tls = !tls.certificatePath.empty();
    if (d.tls) {
        d.server = std::make_unique<httplib::SSLServer>(tls.certificatePath.c_str(),
                                                        tls.privateKeyPath.c_str());
    } else {
        d.server = std::make_unique<httplib::Server>();
    }
    if (!d.server->is_valid())
        throw std::runtime_error("Loopback server: invalid TLS certificate or key");

    d.server->new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
    // httplib closes a connection after this many requests; the high count keeps a test's
    // connection open.
    d.server->set_keep_alive_max_count(1000000);
    d.server->set_tcp_nodelay(true);  // no Nagle delay between the headers and the body
    // Both handlers refer to Impl directly, which holds because the destructor joins the listener
    // before m_impl is destroyed. The second kind takes a content reader, so httplib leaves
    // reading the body to dispatch.
    auto handler = [&d](const httplib::Request &req, httplib::Response &res) {
        d.dispatch(req, res, nullptr);
    };
    auto readingHandler
        = [&d](const httplib::Request &req, httplib::Response &res,
               const httplib::ContentReader &reader) { d.dispatch(req, res, &reader); };
    const std::string any = ".*";
    d.server->Get(any, handler);
    d.server->Options(any, handler);
    d.server->Post(any, readingHandler);
    d.server->Put(any, readingHandler);
    d.server->Patch(any, readingHandler);
    d.server->Delete(any, readingHandler);

    // A positive port is used as given or fails; 0 lets the system choose a free one.
    if (port > 0)
        d.port = d.server->bind_to_port("127.0.0.1", port) ? port : -1;
    else
        d.port = d.server->bind_to_any_port("127.0.0.1");
    if (d.port <= 0)
        throw std::runtime_error("Loopback server: cannot bind to 127.0.0.1"
                                 + (port > 0 ? ":" + std::to_string(port) : std::string()));
    // Binding comes before the thread starts, so the port is known and bind errors are thrown to
    // the caller.
    d.listener = std::thread([&d] { d.server->listen_after_bind(); });
    // stop() is only effective once the listen loop runs.
    while (!d.server->is_running())
        std::this_thread::yield();
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    stop();
}

// Safe to repeat: once the listener is joined, later calls return at the first check. The order
// matters: sleeping providers and waiters are woken first, then the listener is told to end, then
// idle connections are cut. The join waits for the workers as well, so one left asleep would hang
// it.
void LoopbackHttpServer::stop()
{
    Impl &d = *m_impl;
    if (!d.listener.joinable())
        return;
    {
        // Setting the flag under the mutex keeps a waiter from testing it, missing the
        // notification and then sleeping on.
        std::lock_guard lock(d.stateMutex);
        d.stopping = true;
    }
    d.stateChanged.notify_all();
    d.server->stop();
    d.shutdownOpenConnections();
    if (d.listener.joinable())
        d.listener.join();
}

void LoopbackHttpServer::Impl::shutdownOpenConnections() const
{
    // Idle keep-alive connections would hold their worker for httplib's keep-alive timeout.
    // They are the sockets of this process whose local end is 127.0.0.1:<port>; shutting them
    // down (not closing) wakes their workers, which then close them.
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        int fd = -1;
        try {
            // Entry names are descriptor numbers; a name that is not a number is skipped.
            fd = std::stoi(entry.path().filename().string());
        } catch (const std::exception &) {
            continue;
        }
        sockaddr_in local{};
        socklen_t length = sizeof(local);
        int listening = 0;
        socklen_t optionLength = sizeof(listening);
        // Descriptors that are not sockets fail getsockname and are skipped. A client socket in
        // this same process has the server's port as its remote end, not its local one, so it
        // stays untouched, as does the listening socket.
        if (getsockname(fd, reinterpret_cast<sockaddr *>(&local), &length) != 0
            || local.sin_family != AF_INET || ntohs(local.sin_port) != port
            || local.sin_addr.s_addr != htonl(INADDR_LOOPBACK)
            || getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &optionLength) != 0
            || listening != 0) {
            continue;
        }
        ::shutdown(fd, SHUT_RDWR);
    }
}

int LoopbackHttpServer::port() const
{
    return m_impl->port;
}

// Has no trailing slash, so the path given to url must begin with one.
std::string LoopbackHttpServer::baseUrl() const
{
    return std::string(m_impl->tls ? "https" : "http")
           + "://127.0.0.1:" + std::to_string(m_impl->port);
}

std::string LoopbackHttpServer::url(const std::string &path) const
{
    return baseUrl() + path;
}

// May be called while the server runs; requests that already looked up their handler keep the old
// one. A malformed pattern throws std::regex_error and registers nothing.
void LoopbackHttpServer::on(const std::string &method, const std::string &pathPattern,
                            Handler handler)
{
    std::lock_guard lock(m_impl->routesMutex);
    m_impl->routes.push_back({method, std::regex(pathPattern), std::move(handler)});
}

void LoopbackHttpServer::gate(const std::string &method, const std::string &pathPattern, Gate gate)
{
    std::lock_guard lock(m_impl->routesMutex);
    m_impl->gates.push_back({method, std::regex(pathPattern), std::move(gate)});
}

void LoopbackHttpServer::reply(const std::string &method, const std::string &pathPattern,
                               HttpReply reply)
{
    on(method, pathPattern, [reply = std::move(reply)](const HttpRequest &) { return reply; });
}

// Hands out the replies in order and then repeats the last: A, B answers A, B, B, B. An empty list
// throws, since there would be nothing to repeat.
void LoopbackHttpServer::replySequence(const std::string &method, const std::string &pathPattern,
                                       std::vector<HttpReply> replies)
{
    if (replies.empty())
        throw std::invalid_argument("replySequence needs at least one reply");
    // Held by shared pointer because dispatch copies the handler for each request; all copies must
    // advance the same sequence.
    auto state = std::make_shared<std::pair<std::mutex, std::vector<HttpReply>>>();
    state->second = std::move(replies);
    on(method, pathPattern, [state](const HttpRequest &) {
        // Several workers may run this handler at once, and each must take its own reply.
        std::lock_guard lock(state->first);
        HttpReply next = state->second.front();
        if (state->second.size() > 1)
            state->second.erase(state->second.begin());
        return next;
    });
}

std::vector<HttpRequest> LoopbackHttpServer::requests() const
{
    std::lock_guard lock(m_impl->logMutex);
    return m_impl->log;
}

// The path is compared literally, not as a pattern, and without the query string.
std::vector<HttpRequest> LoopbackHttpServer::requests(const std::string &method,
                                                      const std::string &path) const
{
    std::vector<HttpRequest> out;
    std::lock_guard lock(m_impl->logMutex);
    for (const HttpRequest &r : m_impl->log) {
        if (r.method == method && r.path == path)
            out.push_back(r);
    }
    return out;
}

std::size_t LoopbackHttpServer::requestCount() const
{
    std::lock_guard lock(m_impl->logMutex);
    return m_impl->log.size();
}

void LoopbackHttpServer::clearRequests()
{
    std::lock_guard lock(m_impl->logMutex);
    m_impl->log.clear();
}

// Counts every request logged since the last clearRequests, whatever its path. Returns false if
// the count is not reached in time; true says only that the requests arrived, not that they were
// answered.
bool LoopbackHttpServer::waitForRequestCount(std::size_t count,
                                             std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_impl->logMutex);
    return m_impl->logChanged.wait_for(lock, timeout, [&] { return m_impl->log.size() >= count; });
}

// Ends the replies stalled at this moment by dropping their connections; the rest of their bodies
// is never sent.
void LoopbackHttpServer::releaseStalls()
{
    {
        std::lock_guard lock(m_impl->stateMutex);
        ++m_impl->stallGeneration;
    }
    m_impl->stateChanged.notify_all();
}

int LoopbackHttpServer::tricklingReplies() const
{
    std::lock_guard lock(m_impl->stateMutex);
    return m_impl->trickling;
}

int LoopbackHttpServer::stalledReplies() const
{
    std::lock_guard lock(m_impl->stateMutex);
    return m_impl->stalled;
}

bool LoopbackHttpServer::waitForStalledReplies(int count, std::chrono::milliseconds timeout)
{
    return waitUntil([&] { return m_impl->stalled >= count; }, timeout);
}

// ready is called with stateMutex held, so it may read the guarded state directly but must not
// call lockState, stalledReplies or tricklingReplies, which would lock the same mutex again. It is
// tested again only after a notification or at the timeout.
bool LoopbackHttpServer::waitUntil(const std::function<bool()> &ready,
                                   std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_impl->stateMutex);
    m_impl->stateChanged.wait_for(lock, timeout,
                                  [&] { return m_impl->stopping.load() || ready(); });
    // A stopping server gives false even if the condition holds.
    return !m_impl->stopping.load() && ready();
}

// Change the state under lockState before calling this; a change made without the lock can fall
// between a waiter's test and its sleep and go unnoticed.
void LoopbackHttpServer::notifyStateChanged()
{
    m_impl->stateChanged.notify_all();
}

std::unique_lock<std::mutex> LoopbackHttpServer::lockState() const
{
    return std::unique_lock<std::mutex>(m_impl->stateMutex);
}

bool LoopbackHttpServer::isStopping() const
{
    return m_impl->stopping.load();
}

LoopbackHttpServer::TlsFiles makeSelfSignedCertificate(const std::string &directory)
{
    LoopbackHttpServer::TlsFiles files{directory + "/server-cert.pem",
                                       directory + "/server-key.pem"};
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
                   QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                   QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost"),
                   QStringLiteral("-keyout"), QString::fromStdString(files.privateKeyPath),
                   QStringLiteral("-out"), QString::fromStdString(files.certificatePath)});
    // waitForFinished also returns false when openssl cannot be started, so a missing program ends
    // in the same exception.
    if (!openssl.waitForFinished(60000) || openssl.exitStatus() != QProcess::NormalExit
        || openssl.exitCode() != 0) {
        throw std::runtime_error("openssl could not create a test certificate: "
                                 + openssl.readAllStandardError().toStdString());
    }
    return files;
}

}  // namespace Quarvex::Testing
