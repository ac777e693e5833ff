/*
 * Turns a list of parts into a curl multipart form and sends it through the transport's common
 * blocking request. The form belongs to the calling thread's transfer handle, so the handle is
 * fetched first, and building, sending and freeing all happen in one call on one thread. A
 * single-file upload is the same path with one part and no provider.
 */
#include "network/Upload.h"

#include "network/TransportInternal.h"

#include <Quarvex/Core/Url.h>

namespace Quarvex::Network {

Response sendForm(const Filesystem::Url &url, AuthorizationProvider *provider, RequestType type,
                  const std::vector<FormPart> &parts, bool readResponse, Progress::Task *task)
{
    // What the server answers to an upload is a short JSON document at most.
    const JsonResponseLimit jsonLimit;
    CURL *handle = Internal::threadHandle();
    // No form can be built without a handle, so the request goes out with a null form and the
    // transport supplies the failed Response.
    if (!handle)
        return Internal::blockingRequestInternal(url.string(), provider, type,
                                                 ContentType::MultipartFormData, {}, nullptr,
                                                 readResponse, task);
    curl_mime *form = curl_mime_init(handle);
    for (const FormPart &part : parts) {
        curl_mimepart *entry = curl_mime_addpart(form);
        curl_mime_name(entry, part.name.c_str());
        if (!part.fileName.empty())
            curl_mime_filename(entry, part.fileName.c_str());
        if (!part.contentType.empty())
            curl_mime_type(entry, part.contentType.c_str());
        // The explicit size keeps zero bytes inside binary content; curl copies the data into the
        // part.
        curl_mime_data(entry, part.content.constData(), std::size_t(part.content.size()));
    }
    Response response = Internal::blockingRequestInternal(
        url.string(), provider, type, ContentType::MultipartFormData, {}, form, readResponse, task);
    // The transfer reads from the form, so it is freed only after the request has returned.
    curl_mime_free(form);
    return response;
}

Response uploadFile(const Filesystem::Url &url, const std::string &field,
                    const std::string &fileName, ByteBufferView content, Progress::Task *task)
{
    // The content outlives the request: no copy.
    return sendForm(url, nullptr, RequestType::Post,
                    {formPart(field, sharedBytes(content), {}, fileName)}, false, task);
}

}  // namespace Quarvex::Network
