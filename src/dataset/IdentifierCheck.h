#pragma once

#include <QString>

namespace Quarvex::Utils {

/// Whether an identifier read from outside (project file, migration, server JSON) may be used
/// as one path component: refuses "." and ".." and any text with "/", "\\" or NUL.
bool isSafeIdentifier(const QString &identifier);

/// Throws std::runtime_error "Invalid identifier" unless isSafeIdentifier holds.
void requireSafeIdentifier(const QString &identifier);

}  // namespace Quarvex::Utils
