#pragma once

#include <QString>

class QByteArray;
class QImage;

namespace Quarvex {

class Properties;

namespace IO {

/// Writes the tree as XML to path through a temporary file that replaces the target only when
/// everything was written; on false the earlier file is untouched. Creates missing folders.
bool atomicWrite(const QString &path, const Properties &tree);

/// Writes bytes to path through a temporary file that replaces the target only when everything
/// was written (a full disk gives false, never a cut-off file). The folder must exist.
bool atomicWrite(const QString &path, const QByteArray &bytes);

/// Saves the picture as PNG to path the same way, so a failed write keeps the previous picture.
bool atomicWritePng(const QString &path, const QImage &picture);

}  // namespace IO
}  // namespace Quarvex
