// Renders the start-up wizard, the settings dialog's project page (new and existing project) and
// the application page with the application theme into PNG files for a visual check:
// settings_screenshots <output folder>. Run under a real display server
// (scripts/settings-screenshots.sh).
#include "VindraResources.h"
#include "common/ui/CheckableImage.h"
#include "common/ui/UiHelpers.h"
#include "project_format/RecentProjects.h"
#include "settings/ui/ApplicationWidget.h"
#include "settings/ui/ProjectWidget.h"
#include "settings/ui/ProjectWizard.h"
#include "settings/ui/SettingsDialog.h"
#include "settings/ui/TagsEditor.h"
#include "support/SampleProject.h"

#include <Quarvex/Testing/Screenshot.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdlib>
#include <functional>

using namespace Quarvex;

namespace {

Testing::ScreenshotFolder *g_folder = nullptr;

void save(QWidget *widget, const QString &name)
{
    g_folder->save(widget, name, 5);
}

/// Runs `work` on the next modal window once it shows, then closes it.
void onModal(std::function<void(QWidget *)> work)
{
    QTimer::singleShot(50, [work = std::move(work)] {
        QWidget *window = QApplication::activeModalWidget();
        if (!window) {
            onModal(work);
            return;
        }
        work(window);
        if (auto *dialog = qobject_cast<QDialog *>(window))
            dialog->done(QDialog::Rejected);
    });
}

ProjectWidget *projectPage(QWidget *dialog)
{
    return static_cast<ProjectWidget *>(dialog->findChild<QWidget *>("ProjectSettings"));
}

}  // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    qputenv("QUARVEX_SETTINGS_DIR", (home.path() + "/settings").toUtf8());
    QApplication app(argc, argv);
    Testing::ScreenshotFolder folder(argc, argv, "settings_screenshots");
    if (!folder.isOpen())
        return 2;
    g_folder = &folder;
    qunsetenv("TEAMCITY_VERSION");
    app.setStyleSheet(UI::loadApplicationStyleSheet());
    Resources::init();

    ProjectHelpers::pushToRecentFront("Knee MRI (server)",
                                      "https://annotate.example.org/api/v1/projects/12");
    ProjectHelpers::pushToRecentFront("Lung nodules", "/data/projects/lung-nodules");
    ProjectHelpers::pushToRecentFront("Liver study", "/data/projects/liver-study");
    onModal([](QWidget *wizard) { save(wizard, "wizard.png"); });
    ProjectWizard::getProjectInfo();

    onModal([](QWidget *dialog) {
        projectPage(dialog)->form().DirectoryEdit->setText("/data/projects/new-study");
        save(dialog, "settings-new-project.png");
    });
    settingsDialog(nullptr, false, nullptr, nullptr);

    auto project = Testing::sampleProject(home.path() + "/project");
    onModal([](QWidget *dialog) {
        ProjectWidget *page = projectPage(dialog);
        page->classificationTile()->setChecked(true);
        save(dialog, "settings-project-expert.png");
        onModal([](QWidget *licences) { save(licences, "settings-licenses.png"); });
        page->form().DataLicensesDefiner->click();
        page->form().CurrentDataType->setCurrentText("Geometric Annotations");
        save(dialog, "settings-project-annotations.png");
        dialog->findChild<QPushButton *>("ApplicationButton")->click();
        auto *list = dialog->findChild<QListWidget *>("SubSettingsList");
        save(dialog, "settings-application-general.png");
        list->setCurrentRow(1);
        save(dialog, "settings-application-appearance.png");
        list->setCurrentRow(2);
        save(dialog, "settings-application-performance.png");
        list->setCurrentRow(3);
        save(dialog, "settings-application-models.png");
    });
    settingsDialog(project.get(), false, nullptr, nullptr);

    EnumValuesDialog values(nullptr, {{"default", "a"}, {"mild", "b"}, {"severe", "c"}}, false,
                            "Severity");
    values.show();
    save(&values, "tag-choices.png");
    return folder.exitCode();
}
