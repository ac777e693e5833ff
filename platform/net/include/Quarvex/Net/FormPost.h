#pragma once

#include <Quarvex/Net/HttpStatus.h>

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
/// `stallSeconds`, and in any case after `timeoutSeconds`.
struct FormPostOptions
{
    int stallSeconds = 60;
    int timeoutSeconds = 30;
};

/// One URL-encoded form POST on a handle of its own, from any thread: the token requests of the
/// login flows. At most 10 redirects, to http and https only; CURL_CA_BUNDLE (or the system's
/// bundle) for TLS. Neither the fields nor the answer are ever logged: they carry secrets.
FormReply postForm(const std::string &url,
                   const std::vector<std::pair<std::string, std::string>> &fields,
                   const FormPostOptions &options = {});

/// The certificate bundle of HTTPS requests: CURL_CA_BUNDLE, else the first system bundle found
/// (determined once per process); empty when there is none.
const std::string &caBundlePath();

}  // namespace Quarvex::Network
