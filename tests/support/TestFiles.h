#pragma once

#include <QByteArray>
#include <QString>

namespace Quarvex::Testing {

/// Writes bytes to path, creating missing folders; a failure fails the running test.
void writeFile(const QString &path, const QByteArray &bytes = "x");

/// The bytes of the file at path; empty when it cannot be read.
QByteArray readFile(const QString &path);

}  // namespace Quarvex::Testing
