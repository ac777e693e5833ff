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
/// was written, synced and closed (a full disk gives false, never a cut-off file). The folder
/// must exist. All writes of this module go through `AtomicFile`, like this one.
bool atomicWrite(const QString &path, const QByteArray &bytes);

/// Saves the picture as PNG to path the same way, so a failed write keeps the previous picture.
bool atomicWritePng(const QString &path, const QImage &picture);

/// Copies the regular file `source` to `target` the same way, creating missing folders: a
/// failed copy keeps the earlier target and leaves nothing behind.
bool atomicCopy(const QString &source, const QString &target);

}  // namespace IO
}  // namespace Quarvex
