#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonParseError>

namespace Quarvex::Utils {

/// JSON text from outside (a server's answer, a configuration file) as a document, as
/// QJsonDocument::fromJson reads it, except that an object naming one member twice is refused:
/// a null document, with QJsonParseError::IllegalValue in `error`. Qt 5's
/// reader keeps the last of the repeated members and never frees the earlier one when that one
/// is an array or an object, so every such answer would leak its data.
QJsonDocument jsonDocument(const QByteArray &text, QJsonParseError *error = nullptr);

}  // namespace Quarvex::Utils
