/*
 * Downloads an image with the provider's authorization and decodes it in memory, giving null when
 * either the request or the decoding fails.
 */
#include "network/Network.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Url.h>

#include <QBuffer>
#include <QImage>
#include <QImageReader>

namespace Quarvex::Network {

std::unique_ptr<QImage> loadThumbnail(const Filesystem::Url &url, AuthorizationProvider &provider)
{
    const Response response
        = blockingRequest(url, provider, RequestType::Get, ContentType::None, {}, true, nullptr);
    if (!isSuccessStatus(response.status))
        return nullptr;
    // The buffer reads from this array through a pointer and the reader from the buffer, so their
    // order of declaration matters.
    QByteArray bytes = response.bytes();
    QBuffer buffer(&bytes);
    QImageReader reader(&buffer);
    auto image = std::make_unique<QImage>();
    // Failure is logged at debug level only; callers just see null.
    if (!reader.read(image.get())) {
        QVX_LOG_DEBUG("", "Could not convert request data to thumbnail image: {}",
                      reader.errorString().toStdString());
        return nullptr;
    }
    return image;
}

}  // namespace Quarvex::Network
