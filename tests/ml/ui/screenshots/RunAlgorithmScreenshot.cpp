// Renders the annotation page with the "Run Algorithm" tool after two runs on a CT-like volume:
// a model that finds the bone and a Python script that thresholds the organ, so the label map
// and the recent list are both filled. run_algorithm_screenshot <output folder>, under a real
// display server; without Python only the model runs.
#include "../../../views/annotation/ui/CtLikeVolume.h"
#include "../../../views/annotation/ui/PageFixture.h"
#include "app/PythonStartup.h"
#include "common/Utils.h"
#include "common/ui/UiHelpers.h"
#include "dataset/DataSetPixelwiseData.h"
#include "ml/ui/RunAlgorithmAction.h"
#include "project/ProjectSortFilter.h"
#include "support/Controls.h"
#include "tools/framework/AnnotationActionHelpers.h"
#include "tools/framework/ui/AnnotationPanel.h"
#include "tools/framework/ui/StandardToolPanel.h"
#include "tools/framework/ui/ToolChooser.h"
#include "views/annotation/ui/AnnotationView.h"

#include <Quarvex/GL/QtDisplayWidget.h>
#include <Quarvex/Testing/Screenshot.h>

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <fstream>

using namespace Quarvex;

namespace {

// Makes the first descriptor's data set the current one, with the CT-like volume as its loaded
// image. The project must therefore hold at least one descriptor.
void loadCtLike(Project &project)
{
    project.setCurrentDataSet(
        DataSet::load(*project.descriptors()[0], Testing::ctLikeVolume(), {}, true));
}

// The stream is a temporary that is destroyed at the end of the statement, so the text is flushed
// and the file closed before the caller hands the path on. A failed open is not reported.
void write(const QString &path, const char *text)
{
    std::ofstream(path.toStdString()) << text;
}

}  // namespace

// Exit codes tell the failures apart: 2 for no output folder, 3 for no standard tool panel, 4 for
// no "Run Algorithm" action. Otherwise the folder's own code is returned through the event loop.
int main(int argc, char **argv)
{
    // Settings of its own, so that the recent list shows just these runs.
    QTemporaryDir settings;
    // Both variables are set before the application object exists, so settings code that runs from
    // there on already sees the private folder.
    qputenv("XDG_CONFIG_HOME", settings.path().toUtf8());
    qputenv("QUARVEX_SETTINGS_DIR", settings.path().toUtf8());
    QApplication app(argc, argv);
    Testing::ScreenshotFolder folder(argc, argv, "run_algorithm_screenshot");
    if (!folder.isOpen())
        return 2;
    UI::applyApplicationStyle(app);
    Vindra::setUpPython();
    AnnotationActionHelpers::registerBuiltinActions(AnnotationActionHelpers::providedTools(), {});

    // Declared in main, so the model and the script stay on disk until the event loop has ended.
    QTemporaryDir files;
    const QString model = files.filePath(QStringLiteral("bone.yaml"));
    write(model, "engine: builtin\nthresholds: [500]\n");
    const QString script = files.filePath(QStringLiteral("organ_threshold.py"));
    // Both bounds of the script are exclusive: a pixel of 150 is labelled, while 100 and 200 are
    // not.
    write(script, "import quarvex_sdk_vindra\n"
                  "def run(image, labels, info):\n"
                  "    frame = image.frames[0]\n"
                  "    return quarvex_sdk_vindra.label_map((frame > 100) & (frame < 200))\n");

    auto project = Testing::pageProject(Testing::kCtSlices, 1, Modality::CT);
    ProjectSortFilter sortFilter(*project);
    AnnotationView page(*project, &sortFilter, StandardToolPanel::factory(*project, nullptr, false),
                        false);
    page.resize(1400, 860);
    page.show();
    loadCtLike(*project);
    page.updateDataVisualization();
    auto *standard = dynamic_cast<StandardToolPanel *>(page.toolPanel());
    AnnotationPanel *panel = standard ? standard->panel() : nullptr;
    if (!panel)
        return 3;
    RunAlgorithmAction *tool = nullptr;
    QComboBox *chooser = Testing::control<QComboBox>(*panel, "ToolChooser");
    // The tool is found by its visible text, so its position in the chooser does not matter.
    for (int i = 0; i < chooser->count(); ++i)
        if (chooser->itemText(i) == QStringLiteral("Run Algorithm"))
            chooser->setCurrentIndex(i);
    // The chooser only shows texts. The controller's entry proves that the action behind the text
    // has the expected type; otherwise the pointer stays null and the program ends with 4.
    for (const auto &entry : panel->controller().actions())
        if (entry.text == QStringLiteral("Run Algorithm"))
            tool = dynamic_cast<RunAlgorithmAction *>(entry.action.get());
    if (!tool)
        return 4;

    // Runs once the event loop below has started. Capturing by reference works because the locals
    // of main outlive exec(), which this callback ends itself.
    QTimer::singleShot(0, &app, [&] {
        page.resetViews(false);
        Testing::control<QLineEdit>(*panel, "ScriptPath")->setText(model);
        Testing::control<QPushButton>(*panel, "RunScript")->click();
        // The same path field and button serve both runs, so the model is started before its path
        // is overwritten by the script's.
        if (Utils::g_pythonInterpreter) {
            Testing::control<QLineEdit>(*panel, "ScriptPath")->setText(script);
            Testing::control<QPushButton>(*panel, "RunScript")->click();
        }
        // Repainted ahead of saving, so that the picture shows the page after the runs and not an
        // earlier frame.
        Testing::control<GUI::QtDisplayWidget>(page, "DisplayWidget")->repaintNow();
        folder.save(&page, QStringLiteral("run-algorithm.png"), 4);
        app.exit(folder.exitCode());
    });
    return app.exec();
}
