#pragma once

#include "network/Network.h"

#include <curl/curl.h>

#include <string>

/// Transport internals for the request functions of this folder (multipart uploads, event polls).
namespace Quarvex::Network::Internal {

/// Exceptions to the transport's defaults for one request.
struct RequestOptions
{
    /// A long poll may stay silent for as long as the server holds it: no stall abort.
    bool longPoll = false;
};

/// The calling thread's transfer handle, made by the first call after initManager(); null before
/// initManager() or when libcurl could not make one. A multipart form must be built on this
/// handle and sent from the same thread.
CURL *threadHandle();

/// The request every public form goes through. `provider` and `form` may be null; with a form,
/// pass ContentType::MultipartFormData and an empty body, and free the form after the call.
Response blockingRequestInternal(const std::string &url, AuthorizationProvider *provider,
                                 RequestType type, ContentType contentType, ByteBufferView body,
                                 curl_mime *form, bool readResponse, Progress::Task *task,
                                 RequestOptions options = {});

}  // namespace Quarvex::Network::Internal
