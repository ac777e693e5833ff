// Renders the annotation page with each cross-dataset tool at work into PNGs for a visual check:
// a related image blended over the current one with its label map's outline ("related-data.png"),
// a label file's import previewed ("import.png"), a template being read behind the page's
// progress box ("template-loading.png") and loaded onto the current image
// ("template-deformation.png").
// cross_dataset_screenshot <output folder>, under a real display server.
#include "../../DiscProject.h"
#include "common/ui/UiHelpers.h"
#include "project/ProjectSortFilter.h"
#include "support/Controls.h"
#include "support/EventLoop.h"
#include "support/GatedReads.h"
#include "tools/framework/AnnotationActionHelpers.h"
#include "tools/framework/AnnotationActionSharedState.h"
#include "tools/framework/ui/AnnotationPanel.h"
#include "tools/framework/ui/StandardToolPanel.h"
#include "tools/framework/ui/ToolChooser.h"
#include "tools/propagation/ui/ImportAction.h"
#include "tools/propagation/ui/RelatedDataAction.h"
#include "tools/propagation/ui/TemplateDeformationAction.h"
#include "views/annotation/ui/AnnotationView.h"

#include <Quarvex/GL/QtDisplayWidget.h>
#include <Quarvex/Qt/ProgressDialog.h>
#include <Quarvex/Testing/Screenshot.h>

#include <QApplication>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

using namespace Quarvex;
using namespace Quarvex::Testing;

namespace {

// Makes the tool current in the chooser and returns its action, or null when the text is not found
// or the action has another type; main() turns null into an exit code.
template <class T> T *choose(AnnotationPanel &panel, const QString &text)
{
    QComboBox *chooser = control<QComboBox>(panel, "ToolChooser");
    for (int i = 0; i < chooser->count(); ++i)
        if (chooser->itemText(i) == text)
            chooser->setCurrentIndex(i);
    for (const auto &entry : panel.controller().actions())
        if (entry.text == text)
            return dynamic_cast<T *>(entry.action.get());
    return nullptr;
}

Disc disc(const char *name, Eigen::Vector2d centre, double radius, bool labelled)
{
    Disc d;
    d.name = name;
    d.size = 128;
    d.centre = centre;
    d.radius = radius;
    d.labelled = labelled;
    return d;
}

}  // namespace

// Setup failures return 2 to 5 directly: no output folder, no project, no loaded dataset, no
// panel. Once the event loop runs, 6 to 8 mean that a tool is missing, and otherwise the
// screenshot folder supplies the code.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    ScreenshotFolder folder(argc, argv, "cross_dataset_screenshot");
    if (!folder.isOpen())
        return 2;
    UI::applyApplicationStyle(app);
    // The tools must be registered before the view builds its tool panel.
    AnnotationActionHelpers::registerBuiltinActions(AnnotationActionHelpers::providedTools(), {});

    // Declared before the project, so the folder is removed only after the project is gone.
    QTemporaryDir root;
    std::unique_ptr<Project> project;
    try {
        project = makeDiscProject(root.filePath("project"), QDir(root.path()),
                                  {disc("Follow-up", {10, 4}, 22, false),
                                   disc("Baseline", {-14, -6}, 26, true),
                                   disc("Atlas", {-20, 10}, 18, true)});
    } catch (const std::exception &e) {
        fprintf(stderr, "%s\n", e.what());
        return 3;
    }
    // Related before the dataset is loaded, so that the related-data list has a row 0 to choose.
    DataDescriptor *current = findRecord(*project, "Follow-up");
    current->addRelatedData({findRecord(*project, "Baseline")->identifier(), std::nullopt});
    const QString labels
        = Disc{"Imported", 128, 1.0, 1, {0, -20}, 0, 16, true}.write(QDir(root.path()), true);
    // Reads of the template's image wait here while its progress box is shown.
    GatedReads gate;

    ProjectSortFilter sortFilter(*project);
    AnnotationView page(*project, &sortFilter, StandardToolPanel::factory(*project, nullptr, false),
                        false);
    page.resize(1400, 860);
    page.show();
    if (!project->loadDataSet(*current, nullptr))
        return 4;
    auto *standard = dynamic_cast<StandardToolPanel *>(page.toolPanel());
    AnnotationPanel *panel = standard ? standard->panel() : nullptr;
    if (!panel)
        return 5;

    // Runs as soon as app.exec() has started; app.exit() would have no effect before that.
    QTimer::singleShot(0, &app, [&] {
        page.resetViews(false);
        auto *related = choose<RelatedDataAction>(*panel, "Related Data");
        if (!related) {
            app.exit(6);
            return;
        }
        control<QListWidget>(related->page(), "RelatedDataListWidget")->setCurrentRow(0);
        panel->sharedState().relatedLabelMapVisible.emitSignal(true);
        // The callback does not return to the event loop between shots, so the display is
        // repainted explicitly before each save.
        control<GUI::QtDisplayWidget>(page, "DisplayWidget")->repaintNow();
        folder.save(&page, "related-data.png", 4);

        auto *import = choose<ImportAction>(*panel, "Import");
        if (!import) {
            app.exit(7);
            return;
        }
        import->importLogic().selectLabelMap(labels);
        control<GUI::QtDisplayWidget>(page, "DisplayWidget")->repaintNow();
        folder.save(&page, "import.png", 4);

        auto *deformation = choose<TemplateDeformationAction>(*panel, "Template Deformation");
        if (!deformation) {
            app.exit(8);
            return;
        }
        // Held only now, since the related-data shot reads the same record and would have waited
        // with nobody to open the gate.
        gate.hold(*findRecord(*project, "Baseline"));
        // Queued before the click below, which returns only when the read is over. The events that
        // run during the read call this function, so the locals it captures by reference are still
        // alive.
        QMetaObject::invokeMethod(
            &page,
            [&] {
                gate.waitForARead();
                auto *box = control<QPushButton>(deformation->page(), "ButtonLoadTemplate")
                                ->findChild<ProgressDialog *>();
                // Without a box the picture is skipped, but the gate is still opened.
                if (box) {
                    // The picture is taken from the screen, so the box needs a native window that
                    // the window system has really exposed.
                    processEventsUntil(
                        [box] { return box->windowHandle() && box->windowHandle()->isExposed(); });
                    // A few more rounds let pending paint events reach the screen.
                    for (int round = 0; round < 4; ++round)
                        QCoreApplication::processEvents();
                    // The box is a window of its own, so rendering the page alone would miss it;
                    // the page's rectangle is copied from the screen in global coordinates
                    // instead.
                    folder.saveScreenArea(&page, QRect(page.mapToGlobal(QPoint(0, 0)), page.size()),
                                          "template-loading.png");
                }
                // Reached on both paths, because the click below cannot finish while the read is
                // held.
                gate.open();
            },
            Qt::QueuedConnection);
        // By the time this returns the gate has been opened and the read is over, so the last
        // picture shows the loaded template.
        control<QPushButton>(deformation->page(), "ButtonLoadTemplate")->click();
        control<GUI::QtDisplayWidget>(page, "DisplayWidget")->repaintNow();
        folder.save(&page, "template-deformation.png", 4);
        app.exit(folder.exitCode());
    });
    return app.exec();
}
