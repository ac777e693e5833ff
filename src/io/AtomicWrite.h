#pragma once

#include <QString>

namespace Quarvex {

class Properties;

namespace IO {

/// Writes the tree as XML to path through a temporary file that replaces the target only when
/// everything was written; on false the earlier file is untouched. Creates missing folders.
bool atomicWrite(const QString &path, const Properties &tree);

}  // namespace IO
}  // namespace Quarvex
