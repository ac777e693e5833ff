/*
 * Passes makeDataOwned() a callback that shows the title and text it receives in an information
 * box without a parent widget.
 */
#include "project_format/ui/ProjectCopyUi.h"

#include "common/ui/UiHelpers.h"
#include "project_format/ProjectCopy.h"

namespace Quarvex::ProjectHelpers {

void makeDataOwnedWithMessage(Project &project, Progress *progress)
{
    makeDataOwned(project, progress, [](const QString &title, const QString &text) {
        UI::showInfo(title, text, nullptr);
    });
}

}  // namespace Quarvex::ProjectHelpers
