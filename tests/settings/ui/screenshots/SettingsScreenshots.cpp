// Renders the start-up wizard, the settings dialog's project page (new and existing project) and
// the application page with the application theme into PNG files for a visual check:
// settings_screenshots <output folder>. Run under a real display server
// (scripts/settings-screenshots.sh).
#include "VindraResources.h"
#include "common/VindraSettings.h"
#include "common/ui/CheckableImage.h"
#include "common/ui/UiHelpers.h"
#include "network/Network.h"
#include "project_format/RecentProjects.h"
#include "settings/ui/ApplicationWidget.h"
#include "settings/ui/ProjectWidget.h"
#include "settings/ui/ProjectWizard.h"
#include "settings/ui/SettingsDialog.h"
#include "settings/ui/TagsEditor.h"
#include "support/Controls.h"
#include "support/FakeModelServer.h"
#include "support/SampleProject.h"

#include <Quarvex/ML/Engine.h>
#include <Quarvex/Python/PythonSettings.h>
#include <Quarvex/Testing/Screenshot.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <curl/curl.h>

#include <cstdlib>
#include <functional>

using namespace Quarvex;

namespace {

// Set by main once the folder is open and read by save(). It points at a local of main, so it
// holds only while main runs.
Testing::ScreenshotFolder *g_folder = nullptr;

void save(QWidget *widget, const QString &name)
{
    g_folder->save(widget, name, 5);
}

/// Runs `work` on the next modal window once it shows, then closes it.
void onModal(std::function<void(QWidget *)> work)
{
    // The call that opens a modal window blocks in its own event loop, and this timer fires inside
    // that loop. So onModal() has to be called before the window is opened. If no modal window is
    // active after 50 ms, the same work is queued again, which makes this a poll that goes on
    // until a window turns up.
    QTimer::singleShot(50, [work = std::move(work)] {
        QWidget *window = QApplication::activeModalWidget();
        if (!window) {
            onModal(work);
            return;
        }
        work(window);
        // Ending the dialog as rejected lets the blocked call that opened it return, so the
        // program goes on to the next picture. A modal window that is not a QDialog stays open.
        if (auto *dialog = qobject_cast<QDialog *>(window))
            dialog->done(QDialog::Rejected);
    });
}

// The page is looked up by object name as a plain QWidget and then cast without a check, so the
// widget named "ProjectSettings" must be a ProjectWidget. If there is no such widget the result is
// null.
ProjectWidget *projectPage(QWidget *dialog)
{
    return static_cast<ProjectWidget *>(dialog->findChild<QWidget *>("ProjectSettings"));
}

}  // namespace

int main(int argc, char **argv)
{
    // Declared first so that it is destroyed last, after the application and all that writes below
    // it. The variables that follow are set before the QApplication exists, so settings and data
    // are looked for in this folder and not in the user's own.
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
    // Applied before the first window is made, so that each picture shows the theme.
    UI::applyApplicationStyle(app);
    Resources::init();

    // A virtual environment that holds the application's Python package, chosen on the Python
    // page, and a second one to choose from.
    {
        PythonSettings python;
        std::vector<std::string> environments;
        for (const char *name : {"venv-vindra", "venv-research"}) {
            const QString venv = home.path() + "/" + name;
            QDir().mkpath(venv + "/bin");
            // Only folders and pyvenv.cfg are made. The package is present merely as an empty
            // dist-info folder whose name carries its name and version, and bin/python below is a
            // path with no file behind it.
            QDir().mkpath(venv
                          + "/lib/python3.11/site-packages/quarvex_sdk_vindra-1.2.0.dist-info");
            Testing::writeFileBytes((venv + "/pyvenv.cfg").toStdString(),
                                    "home = /usr/bin\nversion = 3.11.2\n");
            environments.push_back((venv + "/bin/python").toStdString());
        }
        // Both environments go into the list, and front() is the first one built, "venv-vindra".
        // They are stored here so that the settings dialog opened later can read them.
        python.environmentsList = environments;
        python.activeEnvironment = environments.front();
        python.store();
    }
    // The recent projects are recorded before the wizard opens, one by a server address and two by
    // local folders, so that they are there when its picture is taken.
    ProjectHelpers::pushToRecentFront("Knee MRI (server)",
                                      "https://annotate.example.org/api/v1/projects/12");
    ProjectHelpers::pushToRecentFront("Lung nodules", "/data/projects/lung-nodules");
    ProjectHelpers::pushToRecentFront("Liver study", "/data/projects/liver-study");
    onModal([](QWidget *wizard) { save(wizard, "wizard.png"); });
    ProjectWizard::getProjectInfo();

    // Only the text of the field is filled in; the folder is not created. The null project in the
    // call below gives the page for a new project.
    onModal([](QWidget *dialog) {
        Testing::control<QLineEdit>(projectPage(dialog), "DirectoryEdit")
            ->setText("/data/projects/new-study");
        save(dialog, "settings-new-project.png");
    });
    settingsDialog(nullptr, false, nullptr, nullptr);

    // The AI models page lists a fake model server's catalogue: rows of each kind.
    Testing::FakeModelServer models;
    // Three of the models share these bytes, while the TorchScript one gets just the text "torch".
    // The entries differ in engine, version and acknowledgments, not in working models.
    const std::string onnx = Testing::readFileBytes(QVX_ML_TEST_MODELS_DIR "/threshold2d.onnx");
    models.publish("Abdominal Organs", "engine: onnx\nmodel_file: organs.onnx\n", onnx,
                   "organs.yaml", "organs.onnx", "2.1.0",
                   nlohmann::json{{"Organ atlas",
                                   {{"Authors", "A. Author, B. Author"},
                                    {"Website", "https://example.org/atlas"},
                                    {"License", "CC BY 4.0"}}}});
    // This record is kept because it is the one model downloaded below, which leaves the other
    // three listed but not installed.
    const auto lungs = models.publish("Lung Lobes", "engine: onnx\nmodel_file: lobes.onnx\n", onnx,
                                      "lobes.yaml", "lobes.onnx", "1.4.2");
    models.publish("Brain Tumour (TorchScript)", "engine: torch\nmodel_file: brain.pt\n", "torch",
                   "brain.yaml", "brain.pt", "3.0.0");
    models.publish("Vertebrae", "engine: onnx\nmodel_file: spine.onnx\n", onnx, "spine.yaml",
                   "spine.onnx", "1.0.0");
    const std::string modelsFolder = (home.path() + "/models").toStdString();
    // libcurl needs its global set-up before other use, and the download has to run between
    // initManager() and deinitManager().
    curl_global_init(CURL_GLOBAL_ALL);
    Network::initManager();
    ModelsManager::downloadModel(lungs, Filesystem::Directory(modelsFolder), nullptr);
    Network::deinitManager();
    // Must be the folder that the download went to, or the models page would look for the
    // installed model elsewhere.
    VindraSettings().modelsLocalDir.setValue(modelsFolder);

    // The dialog gets only a raw pointer, so this owner has to outlive the settingsDialog() call.
    auto project = Testing::sampleProject(home.path() + "/project");
    // All these pictures come from one open dialog, and each shows the state that the steps before
    // it left behind, so moving a step changes the later pictures.
    onModal([](QWidget *dialog) {
        ProjectWidget *page = projectPage(dialog);
        Testing::control<CheckableImage>(page, "ClassificationTile")->setChecked(true);
        save(dialog, "settings-project-expert.png");
        // Queued before the click for the same reason as in main: the licences window opens within
        // click(), and this nested work pictures and closes it before the data type is changed.
        onModal([](QWidget *licences) { save(licences, "settings-licenses.png"); });
        Testing::control<QPushButton>(page, "DataLicensesDefiner")->click();
        Testing::control<QComboBox>(page, "CurrentDataType")
            ->setCurrentText("Geometric Annotations");
        save(dialog, "settings-project-annotations.png");
        // Switches from the project page to the application pages. The first of them is pictured
        // as it opens; rows 1 to 4 are then chosen by position, so a new or moved page shifts
        // these numbers.
        dialog->findChild<QPushButton *>("ApplicationButton")->click();
        auto *list = dialog->findChild<QListWidget *>("SubSettingsList");
        save(dialog, "settings-application-general.png");
        list->setCurrentRow(1);
        save(dialog, "settings-application-appearance.png");
        list->setCurrentRow(2);
        save(dialog, "settings-application-performance.png");
        list->setCurrentRow(3);
        auto *table = dialog->findChild<QTableWidget *>("mlModelsTableWidget");
        // Only the box in the first row is ticked. Rows with no widget in column 3, or no check
        // box in it, are passed over, so nothing is ticked if the first row has none.
        for (int r = 0; r < table->rowCount(); ++r)
            if (QWidget *cell = table->cellWidget(r, 3))
                if (auto *tick = cell->findChild<QCheckBox *>(); tick && r == 0)
                    tick->setChecked(true);
        save(dialog, "settings-application-models.png");
        // Set after the full list has been pictured, so that the two files show the page without
        // and with the filter.
        dialog->findChild<QCheckBox *>("showDownloadedOnly")->setChecked(true);
        save(dialog, "settings-application-models-installed.png");
        list->setCurrentRow(4);
        save(dialog, "settings-application-python.png");
    });
    settingsDialog(project.get(), false, nullptr, nullptr);

    // Shown with show() and not run as a modal dialog, so it needs no onModal() and can be saved
    // directly.
    EnumValuesDialog values(nullptr, {{"default", "a"}, {"mild", "b"}, {"severe", "c"}}, false,
                            "Severity");
    values.show();
    save(&values, "tag-choices.png");
    return folder.exitCode();
}
