#include "network/Upload.h"

#include "network/Network.h"
#include "network/TransportInternal.h"

#include <Quarvex/Core/Url.h>

namespace Quarvex::Network {

Response uploadFile(const Filesystem::Url &url, const std::string &field,
                    const std::string &fileName, ByteBufferView content, Progress::Task *task)
{
    CURL *handle = Internal::threadHandle();
    if (!handle)
        return Internal::blockingRequestInternal(url.string(), nullptr, RequestType::Post,
                                                 ContentType::MultipartFormData, {}, nullptr, false,
                                                 task);
    curl_mime *form = curl_mime_init(handle);
    curl_mimepart *part = curl_mime_addpart(form);
    curl_mime_name(part, field.c_str());
    curl_mime_filename(part, fileName.c_str());
    curl_mime_data(part, reinterpret_cast<const char *>(content.data()), content.size());
    Response response
        = Internal::blockingRequestInternal(url.string(), nullptr, RequestType::Post,
                                            ContentType::MultipartFormData, {}, form, false, task);
    curl_mime_free(form);
    return response;
}

}  // namespace Quarvex::Network
