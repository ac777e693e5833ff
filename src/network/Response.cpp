/*
 * Turns a received body into bytes, JSON or an image download's error. json() builds on
 * document(), which builds on bytes(), and each call converts the body anew.
 */
#include "network/Response.h"

#include "common/JsonText.h"
#include "network/Network.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/String.h>

#include <QByteArray>
#include <QJsonDocument>

namespace Quarvex::Network {

QByteArray Response::bytes() const
{
    return QByteArray(reinterpret_cast<const char *>(body.data()), static_cast<int>(body.size()));
}

QJsonDocument Response::document() const
{
    return Utils::jsonDocument(bytes());
}

QJsonObject Response::json() const
{
    // The comparison is exact: "application/json; charset=utf-8" gives an empty object here,
    // though document() would still parse the body.
    if (contentType != "application/json")
        return {};
    return document().object();
}

std::optional<HttpError> Response::error() const
{
    if (isSuccessStatus(status))
        return std::nullopt;
    // Checked before the content type, which a failed transfer leaves empty; the cause would
    // otherwise be lost in an empty message.
    if (!transferError.empty()) {
        const std::string message = "Could not download image data: " + transferError;
        QVX_LOG_ERROR("", "{}", message);
        return HttpError{status, message};
    }
    if (contentType != "application/json")
        return HttpError{status, std::string()};
    const std::string message = fmt::format("Could not download image data (HTTP {})\n{}", status,
                                            String::join(errorDetails(document().object()), "\n"));
    QVX_LOG_ERROR("", "{}", message);
    return HttpError{status, message};
}

}  // namespace Quarvex::Network
