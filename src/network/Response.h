#pragma once

#include <Quarvex/Net/HttpError.h>
#include <Quarvex/Net/HttpStatus.h>

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Quarvex::Network {

/// The result of one HTTP request. Status 0: the calling thread had no transfer handle and
/// nothing was sent; status 500 also stands for a failed or cancelled transfer, whose cause is
/// then in `transferError`.
struct Response
{
    HttpStatus status = 0;
    /// Why no answer came (the transfer failed, was cancelled or its answer was too large), as
    /// a sentence for the user: "Could not connect to <host>", "The server did not answer in
    /// time", ...; empty when the server answered (whatever its status).
    std::string transferError;
    std::vector<uint8_t> body;
    /// As libcurl reports it: untrimmed, parameters included.
    std::string contentType;
    /// The rest of the last "Content-Disposition:" header line after its 20-character name,
    /// leading blank and line end included.
    std::string contentDisposition;

    /// The body as bytes.
    QByteArray bytes() const;
    /// The body parsed as JSON whatever the content type (null when it is no JSON).
    QJsonDocument document() const;
    /// The body as a JSON object when the content type is exactly "application/json"; else empty.
    QJsonObject json() const;
    /// The error of a failed image download (naming the transfer's cause when no answer came);
    /// nothing for a success status.
    std::optional<HttpError> error() const;
};

}  // namespace Quarvex::Network
