#pragma once

#include "project_format/ProjectFile.h"

#include <Quarvex/Core/Properties.h>

#include <QString>

namespace Quarvex {

namespace ProjectHelpers {

/// Splits the project file's root and builds the project on a worker thread while a "Loading
/// project..." dialog waits (GUI thread only). Throws std::runtime_error with the reader's or
/// the factory's message, or "Unknown error" when no project came back. The file's tree is
/// consumed.
OpenedLocalProject openLocalProjectInBackground(const QString &folder, Properties projectFile,
                                                bool readOnly);

}  // namespace ProjectHelpers
}  // namespace Quarvex
