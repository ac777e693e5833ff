#pragma once

#include <Quarvex/Core/Properties.h>

#include <QString>

#include <memory>

namespace Quarvex {

class Project;

namespace ProjectHelpers {

/// A local project opened from its file, with the file's user-interface block (empty when the
/// file has none).
struct OpenedLocalProject
{
    std::unique_ptr<Project> project;
    Properties uiSettings{"uiSettings"};
};

/// Splits the project file's root and builds the project on a worker thread while a "Loading
/// project..." dialog waits (GUI thread only). Throws std::runtime_error with the reader's or
/// the factory's message, or "Unknown error" when no project came back.
OpenedLocalProject openLocalProjectInBackground(const QString &folder,
                                                const Properties &projectFile, bool readOnly);

}  // namespace ProjectHelpers
}  // namespace Quarvex
