#include "common/WorkerWait.h"
#include "network/Network.h"
#include "network/TransportInternal.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/String.h>
#include <Quarvex/Core/Url.h>
#include <Quarvex/Net/AuthorizationProvider.h>
#include <Quarvex/Net/FormPost.h>

#include <atomic>
#include <climits>
#include <memory>
#include <mutex>
#include <sstream>

namespace Quarvex::Network {

namespace {

// Whether the calling thread may send requests (between initManager() and deinitManager()),
// its transfer handle and whether a request of the thread is using it. The handle is made when
// the thread's first request needs it: opening libcurl and its global set-up cost tens of
// milliseconds that a start without a server request never pays.
thread_local bool t_managerOpen = false;
thread_local CURL *t_curlHandle = nullptr;
thread_local bool t_curlHandleInUse = false;
// Whether the thread's handle has its cookie engine on. The engine and the cookies it holds
// survive curl_easy_reset, so it is turned on once per handle. It is turned on through
// CURLOPT_COOKIELIST with an empty line, which starts the engine and adds nothing:
// CURLOPT_COOKIEFILE would append a node to the handle's list of cookie files that a reset keeps
// (growing without end when set per request) and that libcurl 7.88 never frees.
thread_local bool t_cookieEngineOn = false;

std::atomic<int> g_stallTimeoutSeconds{60};
std::atomic<int> g_deadlineSeconds{3600};
std::atomic<uint64_t> g_maxBodySize{uint64_t(8) << 30};
std::atomic<uint64_t> g_maxJsonBodySize{uint64_t(16) << 20};
// The innermost ResponseSizeLimit of the thread; 0 without one.
thread_local uint64_t t_responseLimit = 0;

constexpr long kConnectTimeoutSeconds = 30;
constexpr const char *kRemovedToken = "<REMOVED_TOKEN>";

std::string currentThreadId()
{
    std::ostringstream out;
    out << std::this_thread::get_id();
    return out.str();
}

const char *methodString(RequestType type)
{
    switch (type) {
    case RequestType::Post:
        return "POST";
    case RequestType::Put:
        return "PUT";
    case RequestType::Get:
        return "GET";
    case RequestType::Delete:
        return "DELETE";
    }
    return "???";
}

const char *contentTypeLine(ContentType type)
{
    switch (type) {
    case ContentType::Json:
        return "Content-Type: application/json";
    case ContentType::FormUrlEncoded:
        return "Content-Type: application/x-www-form-urlencoded";
    case ContentType::OctetStream:
        return "Content-Type: application/octet-stream";
    case ContentType::MultipartFormData:
        return "Content-Type: multipart/form-data";
    case ContentType::None:
        return nullptr;
    }
    return nullptr;
}

std::string textOf(const std::vector<uint8_t> &bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

size_t readCallback(char *buffer, size_t size, size_t count, void *userData)
{
    auto *remaining = static_cast<ByteBufferView *>(userData);
    const size_t n = std::min(size * count, remaining->size());
    std::copy_n(remaining->data(), n, buffer);
    *remaining = remaining->subView(n);
    return n;
}

/// The body of a response as it arrives, up to the transport's limit, and the headers that
/// matter here.
struct ReceivedBody
{
    std::vector<uint8_t> bytes;
    /// What the request may receive; a JSON answer lowers `limit` to the JSON limit.
    uint64_t requestLimit = 0;
    uint64_t limit = 0;
    bool tooLarge = false;
    Response *response = nullptr;
};

size_t appendCallback(char *data, size_t size, size_t count, void *userData)
{
    auto *body = static_cast<ReceivedBody *>(userData);
    const size_t n = size * count;
    if (n > body->limit - std::min<uint64_t>(body->limit, body->bytes.size())) {
        // Returning less than was given aborts the transfer.
        body->tooLarge = true;
        return 0;
    }
    body->bytes.insert(body->bytes.end(), data, data + n);
    return n;
}

size_t dropCallback(char *, size_t size, size_t count, void *)
{
    return size * count;
}

/// Whether a Content-Type header value names JSON (parameters such as a character set allowed).
bool declaresJson(std::string_view value)
{
    const auto semicolon = value.find(';');
    return String::iEquals(String::trimCopy(std::string(value.substr(0, semicolon))),
                           "application/json");
}

size_t headerCallback(char *data, size_t size, size_t count, void *userData)
{
    constexpr std::string_view kName = "content-disposition:";
    constexpr std::string_view kType = "content-type:";
    auto *received = static_cast<ReceivedBody *>(userData);
    const std::string_view line(data, size * count);
    if (String::iStartsWith(line, "HTTP/")) {
        // A new response (after a redirect or an interim answer) starts with its own limit.
        received->limit = received->requestLimit;
    } else if (String::iStartsWith(line, kName)) {
        received->response->contentDisposition = std::string(line.substr(kName.size()));
    } else if (String::iStartsWith(line, kType) && declaresJson(line.substr(kType.size()))) {
        received->limit = std::min(received->limit, maxJsonBodySize());
    }
    return size * count;
}

int progressCallback(void *userData, curl_off_t downloadTotal, curl_off_t downloaded,
                     curl_off_t uploadTotal, curl_off_t uploaded)
{
    auto *task = static_cast<Progress::Task *>(userData);
    curl_off_t total = downloadTotal + uploadTotal;
    curl_off_t done = downloaded + uploaded;
    // Steps are 32-bit: transfers above 2 GiB are counted in coarser units, keeping the fraction.
    while (total > INT_MAX) {
        total /= 1024;
        done /= 1024;
    }
    if (total == 0)
        task->setSteps(0, 0);
    else
        task->setSteps(static_cast<int>(done), static_cast<int>(total));
    task->update();
    return task->wasCanceled() ? 1 : 0;
}

// An address as the log may show it: user information, query and fragment can carry
// credentials (upload addresses of the single-image mode do), so they are left out.
std::string loggableUrl(const std::string &text)
{
    Filesystem::Url url(text);
    if (url.userInfo().empty() && url.query().empty() && url.fragment().empty())
        return text;
    url.setUserInfo({});
    url.setQuery({});
    url.setFragment({});
    std::string shown = url.string();
    while (!shown.empty() && (shown.back() == '?' || shown.back() == '#'))
        shown.pop_back();
    return shown;
}

// Outgoing header lines: credentials curl derived from the address (basic authorization) and
// the query of the request line are removed.
void redactHeaderLines(std::string &chunk)
{
    std::string result;
    std::size_t start = 0;
    while (start <= chunk.size()) {
        std::size_t end = chunk.find('\n', start);
        if (end == std::string::npos)
            end = chunk.size();
        std::string line = chunk.substr(start, end - start);
        if (String::iStartsWith(line, "authorization:")) {
            line = std::string("Authorization: ") + kRemovedToken;
        } else if (const auto http = line.find(" HTTP/"); http != std::string::npos) {
            const auto query = line.find('?');
            if (query != std::string::npos && query < http)
                line.erase(query, http - query);
        }
        result += line;
        if (end < chunk.size())
            result += '\n';
        start = end + 1;
    }
    chunk = std::move(result);
}

int debugCallback(CURL *, curl_infotype type, char *data, size_t size, void *userData)
{
    if (type != CURLINFO_TEXT && type != CURLINFO_HEADER_IN && type != CURLINFO_HEADER_OUT)
        return 0;
    if (size == 0)
        return 0;
    std::string chunk(data, size);
    if (chunk.back() == '\n')
        chunk.pop_back();
    const auto *authorization = static_cast<const std::string *>(userData);
    if (!authorization->empty())
        String::replaceAll(chunk, *authorization, kRemovedToken);
    if (type == CURLINFO_HEADER_OUT)
        redactHeaderLines(chunk);
    QVX_LOG_DEBUG("Request", "{}", chunk);
    return 0;
}

bool isJsonContentType(const std::string &contentType)
{
    return String::iEquals(String::trimCopy(contentType), "application/json");
}

/// The handle a request runs on: the thread's own, or a temporary one while a request of the
/// thread already uses it. The lease resets the handle (and gives the temporary one back) when
/// it ends; its handle is null when no temporary handle could be made.
class HandleLease
{
public:
    HandleLease()
    {
        if (!t_curlHandleInUse) {
            m_handle = Internal::threadHandle();
            t_curlHandleInUse = true;
        } else {
            m_temporary = true;
            m_handle = curl_easy_init();
        }
    }
    ~HandleLease()
    {
        if (!m_handle)
            return;
        curl_easy_reset(m_handle);
        if (m_temporary)
            curl_easy_cleanup(m_handle);
        else
            t_curlHandleInUse = false;
    }
    HandleLease(const HandleLease &) = delete;
    HandleLease &operator=(const HandleLease &) = delete;

    CURL *handle() const { return m_handle; }
    bool temporary() const { return m_temporary; }

private:
    CURL *m_handle = nullptr;
    bool m_temporary = false;
};

struct HeaderListFree
{
    void operator()(curl_slist *list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, HeaderListFree>;

/// What every request sets on a fresh handle: logging without secrets, redirects, cookies,
/// timeouts, the certificate bundle and the progress report. `authorization` must outlive the
/// transfer (the log callback reads it).
void setTransferOptions(CURL *handle, bool temporaryHandle, const std::string &authorization,
                        Progress::Task *task, Internal::RequestOptions options)
{
    curl_easy_reset(handle);
    curl_easy_setopt(handle, CURLOPT_VERBOSE, Log::globalLevel() == Log::Trace ? 1L : 0L);
    curl_easy_setopt(handle, CURLOPT_DEBUGFUNCTION, debugCallback);
    curl_easy_setopt(handle, CURLOPT_DEBUGDATA, &authorization);
    setRedirectAndCertificateRules(handle);
    if (temporaryHandle || !t_cookieEngineOn) {
        curl_easy_setopt(handle, CURLOPT_COOKIELIST, "");
        if (!temporaryHandle)
            t_cookieEngineOn = true;
    }
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    if (!options.longPoll) {
        // A server that trickles a byte now and then passes the stall rule: the deadline ends it.
        setStallBounds(handle, stallTimeout(), requestDeadline());
    }
    if (task) {
        curl_easy_setopt(handle, CURLOPT_XFERINFODATA, task);
        curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, progressCallback);
        curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    }
}

HeaderList requestHeaders(ContentType contentType, const std::string &authorization)
{
    curl_slist *headers = nullptr;
    if (const char *line = contentTypeLine(contentType))
        headers = curl_slist_append(headers, line);
    if (!authorization.empty())
        headers = curl_slist_append(headers, ("Authorization: " + authorization).c_str());
    return HeaderList(headers);
}

/// The body to send, read from `upload` as the transfer goes (it must outlive the transfer), or
/// the multipart form.
void setRequestBody(CURL *handle, RequestType type, ByteBufferView &upload, curl_mime *form)
{
    if (!upload.empty()) {
        curl_easy_setopt(handle, CURLOPT_READFUNCTION, readCallback);
        curl_easy_setopt(handle, CURLOPT_READDATA, &upload);
        const auto size = static_cast<curl_off_t>(upload.size());
        if (type == RequestType::Post)
            curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, size);
        else
            curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE, size);
        curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
    } else if (form) {
        curl_easy_setopt(handle, CURLOPT_MIMEPOST, form);
    }
}

/// Where the response's body (kept or dropped) and its headers go.
void setResponseSinks(CURL *handle, bool readResponse, ReceivedBody &received)
{
    if (readResponse) {
        // A body announced as too long is refused before it arrives; one that grows past the
        // limit (chunked, or a lying length) is stopped by the callback.
        curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE,
                         static_cast<curl_off_t>(std::min<uint64_t>(received.limit, INT64_MAX)));
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, appendCallback);
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, &received);
    } else {
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, dropCallback);
    }
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, headerCallback);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &received);
}

/// The cause of a failed transfer as the user reads it.
std::string transferFailureText(CURLcode result, const std::string &url,
                                const ReceivedBody &received)
{
    const std::string host = Filesystem::Url(url).host();
    if (received.tooLarge || result == CURLE_FILESIZE_EXCEEDED)
        return fmt::format("The answer of the server is larger than the {} bytes this request "
                           "can receive",
                           received.limit);
    switch (result) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
        return "Could not connect to " + host;
    case CURLE_OPERATION_TIMEDOUT:
        return "The server did not answer in time";
    case CURLE_ABORTED_BY_CALLBACK:
        return "The transfer was cancelled";
    case CURLE_TOO_MANY_REDIRECTS:
        return "The server at " + host + " redirected the request too often";
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
        return "No secure connection to " + host + " could be made (" + curl_easy_strerror(result)
               + ")";
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
        return "The connection to " + host + " was interrupted";
    default:
        break;
    }
    return "The transfer from " + host + " failed (" + curl_easy_strerror(result) + ")";
}

/// A transfer that did not complete answers 500 and names its cause.
void readFailedTransfer(CURLcode result, RequestType type, const std::string &url,
                        const ReceivedBody &received, Response &response)
{
    response.status = 500;
    response.contentDisposition.clear();
    response.transferError = transferFailureText(result, url, received);
    if (received.tooLarge || result == CURLE_FILESIZE_EXCEEDED)
        QVX_LOG_WARN("",
                     "The response of {} {} exceeds the limit of {} bytes; the transfer "
                     "was aborted",
                     methodString(type), loggableUrl(url), received.limit);
    else
        QVX_LOG_WARN("", "{} {} failed: {}", methodString(type), loggableUrl(url),
                     response.transferError);
}

/// The status, content type and body of a completed transfer; a failure status is logged with
/// the server's message. `tracedBody` is the request body when bodies are traced, else null.
void readCompletedTransfer(CURL *handle, RequestType type, const std::string &url,
                           const ByteBufferView *tracedBody, ReceivedBody &received,
                           Response &response)
{
    long code = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
    response.status = static_cast<HttpStatus>(code);
    QVX_LOG_DEBUG("Request", "{} to {}, response code: {}", methodString(type), loggableUrl(url),
                  response.status);

    const char *reportedType = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_CONTENT_TYPE, &reportedType) == CURLE_OK
        && reportedType) {
        response.contentType = reportedType;
    }
    const bool isJson = isJsonContentType(response.contentType);
    if (tracedBody) {
        QVX_LOG_TRACE("Request", "{}", tracedBody->toStringView());
        if (isJson)
            QVX_LOG_TRACE("Request", "Response Body: {}", textOf(received.bytes));
    }
    if (!isSuccessStatus(response.status)) {
        std::string message = isJson ? textOf(received.bytes) : std::string();
        if (message.empty())
            message = messageFromHttpStatus(response.status);
        QVX_LOG_WARN("", "Request failed with HttpCode {}: {}", response.status, message);
    }
    response.body = std::move(received.bytes);
}

}  // namespace

namespace {

/// One transfer of a request with the provider's current authorization.
Response sendOnce(const std::string &url, AuthorizationProvider *provider, RequestType type,
                  ContentType contentType, ByteBufferView body, curl_mime *form, bool readResponse,
                  Progress::Task *task, Internal::RequestOptions options)
{
    Response response;
    const std::string authorization
        = provider ? provider->authorization(Filesystem::Url(url)) : std::string();

    const HandleLease lease;
    CURL *handle = lease.handle();
    if (!handle) {
        QVX_LOG_ERROR("", "Could not create curl handle");
        response.status = 500;
        return response;
    }
    setTransferOptions(handle, lease.temporary(), authorization, task, options);
    const HeaderList headers = requestHeaders(contentType, authorization);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    ByteBufferView upload = body;
    setRequestBody(handle, type, upload, form);
    ReceivedBody received;
    received.requestLimit
        = t_responseLimit ? std::min(t_responseLimit, maxBodySize()) : maxBodySize();
    received.limit = received.requestLimit;
    received.response = &response;
    setResponseSinks(handle, readResponse, received);
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, methodString(type));
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());

    const bool traceBodies
        = contentType == ContentType::Json && Log::isAccepted(Log::Trace, "Request");
    if (traceBodies && type != RequestType::Post)
        QVX_LOG_TRACE("Request", "Request Body: {}", body.toStringView());

    const CURLcode result = curl_easy_perform(handle);
    if (result != CURLE_OK)
        readFailedTransfer(result, type, url, received, response);
    else
        readCompletedTransfer(handle, type, url, traceBodies ? &body : nullptr, received, response);
    return response;
}

// Whether a login window opened by a refused request is up on this thread (the application's):
// requests made meanwhile (a timer's, or another worker's) that are refused as well open no
// second one.
thread_local bool t_acquiringAuthorization = false;

/// After the server refused the authorization (401): renews it, and when the renewal is refused
/// too (the server restarted and forgot the session, say), acquires it anew through the
/// provider's login window, as at the first login. Only a request the user waits for asks: one
/// made on the application's thread or on a worker that thread waits for. The event listener's
/// polls and other background requests never open a window; the renewal having dropped the
/// refused token, they go on without one until the user's next request logs in. Whether new
/// credentials are at hand.
bool reauthorize(AuthorizationProvider &provider, const std::string &url)
{
    const Filesystem::Url address(url);
    if (provider.refreshAuthorization(address, 401))
        return true;
    if (!userCanBeAskedFromThisThread())
        return false;
    return askOnApplicationThread([&provider, &address, &url] {
        if (t_acquiringAuthorization)
            return false;
        QVX_LOG_WARN("", "The server refused the authorization of {}", loggableUrl(url));
        // The login is the server's: its window offers the login methods registered for it.
        t_acquiringAuthorization = true;
        bool acquired = false;
        try {
            acquired = provider.acquireAuthorization(
                Filesystem::Url(AuthorizationProvider::extractServerUrl(address)),
                "The session expired. Please login again.");
        } catch (...) {
            t_acquiringAuthorization = false;
            throw;
        }
        t_acquiringAuthorization = false;
        return acquired;
    });
}

}  // namespace

namespace Internal {

CURL *threadHandle()
{
    if (t_managerOpen && !t_curlHandle)
        t_curlHandle = curl_easy_init();
    return t_curlHandle;
}

Response blockingRequestInternal(const std::string &url, AuthorizationProvider *provider,
                                 RequestType type, ContentType contentType, ByteBufferView body,
                                 curl_mime *form, bool readResponse, Progress::Task *task,
                                 RequestOptions options)
{
    if (!t_managerOpen) {
        QVX_LOG_ERROR("", "Network manager is not initialized on this thread (ID: {})!",
                      currentThreadId());
        return Response();
    }
    Response response
        = sendOnce(url, provider, type, contentType, body, form, readResponse, task, options);
    // A token the server no longer accepts (it expired early, or the server restarted) is
    // renewed, or the user logs in again, and the request goes out once more with the new one.
    if (provider && response.status == 401 && reauthorize(*provider, url))
        response
            = sendOnce(url, provider, type, contentType, body, form, readResponse, task, options);
    return response;
}

}  // namespace Internal

Response blockingRequest(const Filesystem::Url &url, AuthorizationProvider &provider,
                         RequestType type, ContentType contentType, ByteBufferView body,
                         bool readResponse, Progress::Task *task)
{
    return Internal::blockingRequestInternal(url.string(), &provider, type, contentType, body,
                                             nullptr, readResponse, task);
}

Response blockingRequest(const Filesystem::Url &url, RequestType type, ContentType contentType,
                         ByteBufferView body, bool readResponse, Progress::Task *task)
{
    return Internal::blockingRequestInternal(url.string(), nullptr, type, contentType, body,
                                             nullptr, readResponse, task);
}

Response blockingGetRequest(const Filesystem::Url &url, Progress::Task *task)
{
    return blockingRequest(url, RequestType::Get, ContentType::None, ByteBufferView(), true, task);
}

void initManager()
{
    if (t_managerOpen)
        return;
    QVX_LOG_TRACE("", "Initializing network manager on thread {}", currentThreadId());
    t_managerOpen = true;
}

void deinitManager()
{
    if (!t_managerOpen)
        return;
    QVX_LOG_TRACE("", "De-initializing network manager on thread {}", currentThreadId());
    t_managerOpen = false;
    if (t_curlHandle)
        curl_easy_cleanup(t_curlHandle);
    t_curlHandle = nullptr;
    t_cookieEngineOn = false;
}

void setStallTimeout(int seconds)
{
    g_stallTimeoutSeconds = seconds;
}

int stallTimeout()
{
    return g_stallTimeoutSeconds.load();
}

void setRequestDeadline(int seconds)
{
    g_deadlineSeconds = seconds;
}

int requestDeadline()
{
    return g_deadlineSeconds.load();
}

void setMaxBodySize(uint64_t bytes)
{
    g_maxBodySize = bytes;
}

uint64_t maxBodySize()
{
    return g_maxBodySize.load();
}

void setMaxJsonBodySize(uint64_t bytes)
{
    g_maxJsonBodySize = bytes;
}

uint64_t maxJsonBodySize()
{
    return g_maxJsonBodySize.load();
}

ResponseSizeLimit::ResponseSizeLimit(uint64_t bytes)
    : m_previous(t_responseLimit)
{
    t_responseLimit = bytes;
}

ResponseSizeLimit::~ResponseSizeLimit()
{
    t_responseLimit = m_previous;
}

JsonResponseLimit::JsonResponseLimit()
    : ResponseSizeLimit(maxJsonBodySize())
{
}

std::string failureReason(const Response &response)
{
    if (!response.transferError.empty())
        return response.transferError;
    return "HTTP status " + std::to_string(response.status);
}

}  // namespace Quarvex::Network
