#include "project_format/ui/ImportApply.h"

#include "common/ui/UiHelpers.h"
#include "project/Project.h"
#include "project/ProjectImport.h"
#include "project/ui/ProjectUi.h"
#include "project_format/ProjectFile.h"
#include "project_format/ProjectLock.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Qt/ProgressDialog.h>

#include <QCoreApplication>
#include <QMessageBox>

#include <stdexcept>

namespace Quarvex::Import {

namespace {

/// Holds the other project and its lock file; on every way out the project is closed first,
/// then the lock file this call created is removed.
struct OtherProject
{
    QString folder;
    bool lockCreated = false;
    std::unique_ptr<Project> project;

    ~OtherProject()
    {
        project.reset();
        if (lockCreated)
            ProjectHelpers::removeProjectLock(folder);
    }
};

void importFiles(Project &project, const ImportFiles &files, QWidget *parent)
{
    if (files.entries.empty())
        return;
    // The import adds records to the project, which belong to this thread: it runs here behind
    // the dialog, which keeps being drawn and can cancel it.
    ProgressDialog progress(UI::getProgressParent(parent), Qt::FramelessWindowHint);
    progress.showWhileGuiThreadWorks();
    const ProjectImportResult result
        = project.import(files.entries, files.copy, files.layers, &progress);
    progress.close();
    if (!result.interrupted)
        UI::showImportInfo(result, parent);
}

}  // namespace

void applyToProject(Project &project, const ImportChoice &choice, QWidget *parent)
{
    if (const auto *files = std::get_if<ImportFiles>(&choice))
        importFiles(project, *files, parent);
    else if (const auto *other = std::get_if<ImportProject>(&choice))
        importOtherProjectDatasets(project, *other, parent);
}

void importOtherProjectDatasets(Project &project, const ImportProject &choice, QWidget *parent)
{
    OtherProject other;
    try {
        const QString path = QString::fromStdString(choice.path);
        const ProjectHelpers::ProjectDB db
            = ProjectHelpers::readProjectDB(ProjectHelpers::readRootProperties(path));

        // Taken in one step: an instance that locks the project at the same moment wins.
        other.folder = path;
        switch (ProjectHelpers::createProjectLock(path)) {
        case ProjectHelpers::LockResult::Created:
            other.lockCreated = true;
            break;
        case ProjectHelpers::LockResult::AlreadyLocked:
            throw std::runtime_error("This project is currently locked.");
        case ProjectHelpers::LockResult::Failed:
            throw std::runtime_error("Could not lock this project.");
        }

        // Only read: opened read-only, so that nothing is created in the other project.
        other.project = Project::loadLocalProject(path, db.project, true);

        const ProjectMergeResult preview
            = project.importDescriptorsFromProject(*other.project, choice.options, true, nullptr);
        const QString previewText = importPreviewText(preview);
        if (!previewText.isEmpty()) {
            const auto answer
                = QMessageBox::question(parent, QStringLiteral("Import"),
                                        previewText + "\nAre you sure you want to proceed?",
                                        QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton);
            if (answer != QMessageBox::Yes)
                return;
        }

        ProjectMergeResult result;
        {
            // The merge adds records to the project, which belong to this thread.
            ProgressDialog progress(UI::getProgressParent(parent), Qt::FramelessWindowHint);
            progress.showWhileGuiThreadWorks();
            result = project.importDescriptorsFromProject(*other.project, choice.options, false,
                                                          &progress);
            progress.close();
        }
        if (!result.ok)
            return;
        QMessageBox::information(parent, QCoreApplication::translate("Import", "Project Import"),
                                 importReportText(result), QMessageBox::Ok);
    } catch (const std::exception &error) {
        UI::showError(QStringLiteral("Import Project"), QString::fromUtf8(error.what()), nullptr);
        QVX_LOG_ERROR("", "{}", std::string("Import project failed: ") + error.what());
    }
}

}  // namespace Quarvex::Import
