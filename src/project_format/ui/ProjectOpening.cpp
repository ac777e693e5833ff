/*
 * Builds a project on a worker thread behind a waiting dialog, then hands it to the caller or
 * rethrows the failure on the calling thread.
 */
#include "project_format/ui/ProjectOpening.h"

#include "project/Project.h"
#include "project_format/ProjectFile.h"

#include <Quarvex/Qt/QtHelpers.h>

#include <QCoreApplication>

#include <exception>
#include <stdexcept>
#include <string>

namespace Quarvex::ProjectHelpers {

OpenedLocalProject openLocalProjectInBackground(const QString &folder, Properties projectFile,
                                                bool readOnly)
{
    OpenedLocalProject opened;
    std::string message;
    // Errors come back as text: the project is built before any receiver is connected.
    QtHelpers::runInBackground(
        [&] {
            // Only the text of a std::exception is kept, so the caller sees std::runtime_error
            // whatever type was thrown.
            try {
                opened = openLocalProject(folder, std::move(projectFile), readOnly);
            } catch (const std::exception &error) {
                message = error.what();
            }
        },
        QCoreApplication::translate("ProjectHelpers", "Loading project..."),
        QCoreApplication::translate("ProjectHelpers", "Loading project"), nullptr);
    if (!message.empty())
        throw std::runtime_error(message);
    // Also reached when the caught exception had an empty text, because the check above then sees
    // no error.
    if (!opened.project)
        throw std::runtime_error("Unknown error");
    return opened;
}

}  // namespace Quarvex::ProjectHelpers
