#pragma once

#include "network/Network.h"
#include "network/Response.h"

#include <Quarvex/Core/ByteBuffer.h>
#include <Quarvex/Core/Progress.h>

#include <QByteArray>

#include <string>
#include <vector>

namespace Quarvex::Filesystem {
class Url;
}

namespace Quarvex::Network {

/// One part of a multipart form: a name, optionally a content type and a file name, and the
/// content. Parts are sent in the order given.
struct FormPart
{
    std::string name;
    QByteArray content;
    std::string contentType;  ///< none when empty
    std::string fileName;     ///< none when empty
};

/// A form part; the content type and the file name are left out when empty.
inline FormPart formPart(std::string name, QByteArray content, std::string contentType = {},
                         std::string fileName = {})
{
    return FormPart{std::move(name), std::move(content), std::move(contentType),
                    std::move(fileName)};
}

/// Sends a multipart form with `type` (POST or PUT), authorised when a provider is given. Needs
/// initManager() on the calling thread (status 0 otherwise); never throws.
Response sendForm(const Filesystem::Url &url, AuthorizationProvider *provider, RequestType type,
                  const std::vector<FormPart> &parts, bool readResponse, Progress::Task *task);

/// Unauthorised POST of one file as multipart form data: a single part named `field` with the
/// file name and the content, without a content type of its own. Needs initManager() on the
/// calling thread; never throws.
Response uploadFile(const Filesystem::Url &url, const std::string &field,
                    const std::string &fileName, ByteBufferView content, Progress::Task *task);

}  // namespace Quarvex::Network
