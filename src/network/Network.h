#pragma once

#include "network/Response.h"

#include <Quarvex/Core/ByteBuffer.h>
#include <Quarvex/Core/Progress.h>
#include <Quarvex/Net/HttpStatus.h>

#include <QJsonObject>

#include <memory>
#include <string>
#include <vector>

class QImage;

namespace Quarvex::Filesystem {
class Url;
}

/// Synchronous HTTP transport on libcurl. Every thread that sends requests owns one transfer
/// handle between initManager() and deinitManager() on that thread; requests run to completion
/// on the calling thread and never throw for transport or HTTP failures.
namespace Quarvex::Network {

class AuthorizationProvider;

/// The method, sent as a custom request string.
enum class RequestType : int {
    Post = 0,
    Put = 1,
    Get = 2,
    Delete = 3,
};

/// The Content-Type line a request carries for its body.
enum class ContentType : int {
    Json = 0,
    FormUrlEncoded = 1,
    OctetStream = 2,
    MultipartFormData = 3,
    None = 4,
};

/// Authorised request: the provider is asked for the Authorization value before the transfer.
/// `task` (may be null) receives transfer progress; cancelling it aborts the transfer (status 500).
Response blockingRequest(const Filesystem::Url &url, AuthorizationProvider &provider,
                         RequestType type, ContentType contentType, ByteBufferView body,
                         bool readResponse, Progress::Task *task);
/// Unauthorised request: no Authorization header is sent.
Response blockingRequest(const Filesystem::Url &url, RequestType type, ContentType contentType,
                         ByteBufferView body, bool readResponse, Progress::Task *task);
/// Unauthorised GET that keeps the body.
Response blockingGetRequest(const Filesystem::Url &url, Progress::Task *task);

/// One authorised GET of a thumbnail address; the body decoded as an image (format from the
/// data). Empty for a failed status or a body that is no image (logged at debug level).
std::unique_ptr<QImage> loadThumbnail(const Filesystem::Url &url, AuthorizationProvider &provider);

/// Creates the calling thread's transfer handle; does nothing when the thread has one.
void initManager();
/// Releases the calling thread's transfer handle; does nothing when the thread has none.
void deinitManager();

/// The calling thread's transfer handle for the lifetime of the scope: initManager() when made,
/// deinitManager() when left, also when the work in it throws.
class TransferHandleScope
{
public:
    TransferHandleScope() { initManager(); }
    ~TransferHandleScope() { deinitManager(); }
    TransferHandleScope(const TransferHandleScope &) = delete;
    TransferHandleScope &operator=(const TransferHandleScope &) = delete;
};

/// Seconds of less than 1 byte per second after which a request (other than a blocking event
/// poll) is aborted; 60 by default. Process-wide; tests shorten it.
void setStallTimeout(int seconds);
int stallTimeout();

/// Seconds a request (other than a blocking event poll) may take in all, however steadily the
/// bytes trickle in; 3600 by default, so a request on a worker always ends. Process-wide; tests
/// shorten it.
void setRequestDeadline(int seconds);
int requestDeadline();

/// Largest response body a request keeps (8 GiB by default, room for the largest images). A
/// longer body aborts the transfer, which then fails like any other (status 500, empty body,
/// the limit named in `transferError`). Process-wide; tests lower it.
void setMaxBodySize(uint64_t bytes);
uint64_t maxBodySize();

/// Largest JSON answer a request keeps (16 MiB by default: no answer of the annotation server or
/// an identity provider comes near it). Applies as soon as a response declares itself
/// "application/json", and to every request that expects JSON (JsonResponseLimit) whatever it
/// declares. Process-wide; tests lower it.
void setMaxJsonBodySize(uint64_t bytes);
uint64_t maxJsonBodySize();

/// For the lifetime of the scope, the requests of the calling thread keep at most `bytes` of
/// body (never more than maxBodySize()): a download whose size was promised beforehand (by a
/// catalogue, for example) fails as soon as more arrives. Scopes nest; the innermost counts.
class ResponseSizeLimit
{
public:
    explicit ResponseSizeLimit(uint64_t bytes);
    ~ResponseSizeLimit();
    ResponseSizeLimit(const ResponseSizeLimit &) = delete;
    ResponseSizeLimit &operator=(const ResponseSizeLimit &) = delete;

private:
    uint64_t m_previous;
};

/// For the lifetime of the scope, the calling thread's requests expect an answer of JSON (or a
/// short text) and keep at most maxJsonBodySize() of body, whatever type the server declares:
/// the annotation server's answers (other than image, label map and thumbnail data), the login
/// discovery and the model catalogue. Scopes nest with ResponseSizeLimit; the innermost counts.
class JsonResponseLimit final : public ResponseSizeLimit
{
public:
    JsonResponseLimit();
};

/// How a failed request is named in a message: the transfer's cause when no answer came
/// ("Could not connect to example.org"), else "HTTP status <status>".
std::string failureReason(const Response &response);

bool isSuccessStatus(HttpStatus status);
/// The reason phrase of a status, "Unknown Status" for codes outside the known table.
std::string messageFromHttpStatus(HttpStatus status);
/// The lines of a server error body: its "detail" text, or one "loc/loc: msg" line per entry of
/// its "detail" list.
std::vector<std::string> errorDetails(const QJsonObject &errorBody);
/// `message`, followed by `separator` and the errorDetails() lines joined with `separator` when
/// the error body gives any.
std::string withErrorDetails(std::string message, const QJsonObject &errorBody,
                             const std::string &separator);

/// The bytes of an array as a request body; the array must outlive the view.
inline ByteBufferView bodyView(const QByteArray &bytes)
{
    return ByteBufferView(bytes.constData(), std::size_t(bytes.size()));
}

/// The bytes of a view as an array that shares them, for a request body or a form part; the
/// bytes must outlive the array.
inline QByteArray sharedBytes(ByteBufferView bytes)
{
    return QByteArray::fromRawData(reinterpret_cast<const char *>(bytes.data()),
                                   static_cast<int>(bytes.size()));
}

/// An address as it may be shown or logged: user information, query and fragment can carry
/// credentials (passwords, tokens), so they are left out. Every message and log line that
/// names an address goes through this.
std::string loggableUrl(const Filesystem::Url &url);

/// The server part of a project URL: a final "/api/v1/projects/<id>[/]" removed.
std::string getServerUrl(const Filesystem::Url &projectUrl);
/// serverUrl + "/api/v1/projects/" + projectId, joined as text.
Filesystem::Url getProjectUrl(const Filesystem::Url &serverUrl, const std::string &projectId);
/// The address of a project's resource: `path` (starting with "/") after the project URL, whose
/// trailing slashes are dropped.
Filesystem::Url projectResourceUrl(const Filesystem::Url &projectUrl, const std::string &path);

}  // namespace Quarvex::Network
