/*
 * Sends form fields as an HTTP POST through libcurl and returns status and body, or the text of a
 * transfer error. postForm builds the encoded body, applies the redirect, certificate and time
 * limits set by the two helpers, and lets the write callback fill the reply directly up to a size
 * limit. The path of the certificate bundle is looked up once and shared by the whole process.
 */
#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Platform.h>
#include <Quarvex/Core/Url.h>
#include <Quarvex/Net/FormPost.h>

#include <curl/curl.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>

namespace Quarvex::Network {

namespace {

constexpr long kMaxRedirects = 10;

/// The answer as it arrives, up to its limit.
struct ReceivedBody
{
    std::string &bytes;
    std::uint64_t limit;
    bool tooLarge = false;
};

// libcurl calls this for each piece of the answer; `target` is the ReceivedBody given as
// CURLOPT_WRITEDATA.
size_t appendBody(char *data, size_t size, size_t count, void *target)
{
    auto *received = static_cast<ReceivedBody *>(target);
    const size_t n = size * count;
    // Compares with the room left, which the min keeps from wrapping below zero. With a limit of
    // 10 and 8 bytes held, 2 are left, so a piece of 3 is refused whole.
    if (n > received->limit - std::min<std::uint64_t>(received->limit, received->bytes.size())) {
        // Taking less than was offered aborts the transfer.
        received->tooLarge = true;
        return 0;
    }
    received->bytes.append(data, n);
    return n;
}

/// application/x-www-form-urlencoded: unreserved characters as they are, the rest as %XX.
std::string encode(const std::string &text)
{
    return Filesystem::Url::percentEncoded(text, "!\"#$&'()*+,/:;<=>?@[\\]^`{|}");
}

/// The certificate bundle of HTTPS requests: CURL_CA_BUNDLE, else the first system bundle found
/// (determined once per process); empty when there is none.
const std::string &caBundlePath()
{
    static std::once_flag once;
    static std::string path;
    std::call_once(once, [] {
        const std::string fromEnvironment = Platform::getEnvironmentVariable("CURL_CA_BUNDLE", "");
        if (!fromEnvironment.empty()) {
            QVX_LOG_DEBUG("", "Using CURL_CA_BUNDLE environment variable");
            path = fromEnvironment;
            return;
        }
        for (const char *candidate :
             {"/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt",
              "/usr/share/ssl/certs/ca-bundle.crt", "/usr/local/share/certs/ca-root-nss.crt",
              "/etc/ssl/cert.pem", "/etc/ssl/ca-bundle.pem", "/etc/ssl/certs/ca-bundle.crt"}) {
            // With the error code, exists() does not throw on an unreadable path; the candidate
            // just counts as absent.
            std::error_code ec;
            if (std::filesystem::exists(candidate, ec)) {
                QVX_LOG_DEBUG("", "Using '{}' as CA bundle.", candidate);
                path = candidate;
                return;
            }
        }
        QVX_LOG_WARN("", "No CA bundle found; HTTPS requests may fail.");
    });
    return path;
}

}  // namespace

// `curlHandle` must be a libcurl easy handle. An eleventh redirect fails the transfer, as does one
// to a scheme other than http or https. Without a bundle CURLOPT_CAINFO stays unset and libcurl
// keeps its built-in default.
void setRedirectAndCertificateRules(void *curlHandle)
{
    curl_easy_setopt(curlHandle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curlHandle, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(curlHandle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    if (!caBundlePath().empty())
        curl_easy_setopt(curlHandle, CURLOPT_CAINFO, caBundlePath().c_str());
}

void setStallBounds(void *curlHandle, int stallSeconds, int deadlineSeconds)
{
    // The transfer is aborted when it stays below 1 byte per second for `stallSeconds`, or when it
    // takes longer than `deadlineSeconds` in all. libcurl reads a zero as no such limit.
    curl_easy_setopt(curlHandle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curlHandle, CURLOPT_LOW_SPEED_TIME, long(stallSeconds));
    curl_easy_setopt(curlHandle, CURLOPT_TIMEOUT, long(deadlineSeconds));
}

FormReply postForm(const std::string &url,
                   const std::vector<std::pair<std::string, std::string>> &fields,
                   const FormPostOptions &options)
{
    FormReply reply;
    // Owns the handle, so that every return below frees it.
    std::unique_ptr<CURL, void (*)(CURL *)> handle(curl_easy_init(), curl_easy_cleanup);
    if (!handle) {
        reply.transferError = "Could not create a transfer handle";
        return reply;
    }
    // libcurl does not copy the data given as CURLOPT_POSTFIELDS, so `body` has to live,
    // unchanged, until the transfer ends. Fields keep their order and are joined as "a=1&b=2".
    std::string body;
    for (const auto &[key, value] : fields) {
        if (!body.empty())
            body += '&';
        body += encode(key) + '=' + encode(value);
    }
    // The list too is used by libcurl without a copy and must outlive the transfer.
    std::unique_ptr<curl_slist, void (*)(curl_slist *)> headers(
        curl_slist_append(nullptr, "Accept: application/json"), curl_slist_free_all);
    CURL *h = handle.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
    setRedirectAndCertificateRules(h);
    // A redirect answered with 301, 302 or 303 stays a POST: the grant goes where it was sent.
    curl_easy_setopt(h, CURLOPT_POSTREDIR, long(CURL_REDIR_POST_ALL));
    setStallBounds(h, options.stallSeconds, options.timeoutSeconds);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, long(options.timeoutSeconds));
    // Keeps libcurl from using signals for its timeouts, which would disturb other threads of the
    // process.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // Refers to reply.body, so received bytes land in the reply without a further copy.
    ReceivedBody received{reply.body, options.maxBodyBytes};
    // An answer announced as too long is refused before it arrives; one that grows past the
    // limit is stopped by the callback.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE,
                     curl_off_t(std::min<std::uint64_t>(options.maxBodyBytes, INT64_MAX)));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &received);
    const CURLcode result = curl_easy_perform(h);
    // A stop by the callback reaches this point as a plain write error; the tooLarge flag is what
    // tells it from other failures. The partial body is dropped, and the status is left as
    // FormReply initialises it.
    if (result != CURLE_OK) {
        reply.transferError = received.tooLarge || result == CURLE_FILESIZE_EXCEEDED
                                  ? "The answer of the server is larger than the "
                                        + std::to_string(options.maxBodyBytes)
                                        + " bytes this request can receive"
                                  : curl_easy_strerror(result);
        reply.body.clear();
        return reply;
    }
    // libcurl writes a long through this pointer, so the variable must be one. A status such as
    // 404 is no transfer error here: the caller gets it together with its body.
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    reply.status = HttpStatus(status);
    return reply;
}

}  // namespace Quarvex::Network
