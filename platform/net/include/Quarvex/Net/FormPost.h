#pragma once

#include <Quarvex/Net/HttpStatus.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Quarvex::Network {

/// The answer of a form post: the status (0 when nothing came back), the body, and libcurl's
/// reason when the transfer failed.
struct FormReply
{
    HttpStatus status = 0;
    std::string body;
    std::string transferError;
};

/// Bounds of a form post. A request is aborted when less than one byte a second arrives for
/// `stallSeconds`, and in any case after `timeoutSeconds`. An answer longer than `maxBodyBytes`
/// (16 MiB: token answers are a few kilobytes of JSON) is aborted as soon as that shows, whatever
/// type it declares, so that a hostile endpoint cannot fill the memory.
struct FormPostOptions
{
    int stallSeconds = 60;
    int timeoutSeconds = 30;
    std::uint64_t maxBodyBytes = std::uint64_t(16) << 20;
};

/// One URL-encoded form POST on a handle of its own, from any thread: the token requests of the
/// login flows, under the rules of setRedirectAndCertificateRules and setStallBounds. Neither
/// the fields nor the answer are ever logged: they carry secrets.
FormReply postForm(const std::string &url,
                   const std::vector<std::pair<std::string, std::string>> &fields,
                   const FormPostOptions &options = {});

/// The rules every request of the program follows on a libcurl handle (a `CURL *`): at most 10
/// redirects, to http and https only, and CURL_CA_BUNDLE (or the first system bundle found,
/// determined once per process) for TLS.
void setRedirectAndCertificateRules(void *curlHandle);

/// Aborts a transfer on a libcurl handle when less than one byte a second arrives for
/// `stallSeconds`, and in any case after `deadlineSeconds`.
void setStallBounds(void *curlHandle, int stallSeconds, int deadlineSeconds);

}  // namespace Quarvex::Network
