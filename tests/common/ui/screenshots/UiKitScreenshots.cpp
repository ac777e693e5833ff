// Renders the UI kit's windows with the application theme into PNG files for a visual check:
// ui_kit_screenshots <output folder>. Run under a real display server
// (scripts/ui-kit-screenshots.sh).
#include "VindraResources.h"
#include "common/ui/CheckableImage.h"
#include "common/ui/ElidedLabel.h"
#include "common/ui/FloatingActionButton.h"
#include "common/ui/FramedIconAndText.h"
#include "common/ui/FramedWidgetWithButtons.h"
#include "common/ui/InfoBoxes.h"
#include "common/ui/ListManipulator.h"
#include "common/ui/UiHelpers.h"
#include "project/ui/ProjectUi.h"

#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Qt/IntAdjusterWidget.h>
#include <Quarvex/Qt/MatrixParameterDialog.h>
#include <Quarvex/Qt/ProgressDialog.h>
#include <Quarvex/Qt/QtHelpers.h>
#include <Quarvex/Testing/Screenshot.h>

#include <QApplication>
#include <QFile>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImage>
#include <QMessageBox>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include <functional>

using namespace Quarvex;

namespace {

// Points at the folder that main owns, so that save can be called from the timer's lambda without
// passing it along. main sets it before the first save.
Testing::ScreenshotFolder *g_folder = nullptr;

void save(QWidget *widget, const QString &name)
{
    g_folder->save(widget, name, 1);
}

// Grabs the modal window that `open` runs, then closes it.
void grabModal(const QString &name, const std::function<void()> &open)
{
    // open blocks in the modal window's own event loop, so the timer has to be started first. It
    // fires inside that loop after 200 ms, when the window is expected to be up.
    QTimer::singleShot(200, [name] {
        QWidget *window = QApplication::activeModalWidget();
        save(window, name);
        // done() ends the modal loop and lets open return; without it the program would wait here
        // for a user.
        if (auto *dialog = qobject_cast<QDialog *>(window))
            dialog->done(QDialog::Rejected);
    });
    open();
}

}  // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    Testing::ScreenshotFolder folder(argc, argv, "ui_kit_screenshots");
    if (!folder.isOpen())
        return 2;
    g_folder = &folder;
    // While this variable is set, showError logs and opens no box; the error-box grab would then
    // have no modal window to save.
    qunsetenv("TEAMCITY_VERSION");
    UI::applyApplicationStyle(app);
    Resources::init();

    grabModal(QStringLiteral("about-box.png"), [] { UI::showAboutDialog(nullptr); });

    {
        // The window lives in its own block and is destroyed, with the widgets its layout handed
        // it, before the next picture is taken.
        QWidget window;
        window.setWindowTitle(QStringLiteral("Tags"));
        auto *layout = new QVBoxLayout(&window);
        auto *list = new ListManipulator(QStringLiteral("Tag"), QStringLiteral("Tags"), 0, 20);
        list->setRows({{QStringLiteral("Liver"), QColor(QStringLiteral("#d9534f")), 0},
                       {QStringLiteral("Kidney left"), QColor(QStringLiteral("#4caf7d")), 1},
                       {QStringLiteral("Kidney right"), QColor(QStringLiteral("#3d8fd1")), 2}});
        list->addDefault();
        list->addDefault();
        layout->addWidget(list);
        window.resize(420, 330);
        window.show();
        save(&window, QStringLiteral("list-editor.png"));
    }

    {
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *panel = new FramedWidgetWithButtons;
        panel->setTitle(QStringLiteral("Label maps"));
        panel->addAction(QStringLiteral("Add"), QStringLiteral("IconAdd.png"), {});
        panel->addAction(QStringLiteral("Remove"), QStringLiteral("IconClose.png"), {});
        auto *list = new ListManipulator(QString(), QString(), 0, 20);
        list->setRows({{QStringLiteral("Organ"), QColor(QStringLiteral("#e3c567")), 0}});
        panel->setWidget(list);
        layout->addWidget(panel);
        window.resize(420, 220);
        window.show();
        save(&window, QStringLiteral("framed-panel.png"));
    }

    // Filled by hand, no import runs. The two error texts go with the count of two failed
    // datasets.
    ProjectImportResult result;
    result.importedDatasets = 12;
    result.importedLabelMaps = 3;
    result.duplicateDatasets = 1;
    result.failedDatasets = 2;
    result.errors = {"Cannot add data to project: Failed to load dataset from "
                     "/data/study/broken.nii: The file could not be read (IO.NiftiIo): The file "
                     "is too short for a NIfTI header",
                     "Cannot add data to project: Failed to load dataset from "
                     "/data/study/notes.mhd: The file could not be read (IO.MetaImageIo): The "
                     "header names no ElementDataFile"};
    grabModal(QStringLiteral("import-summary.png"),
              [&result] { UI::showImportInfo(result, nullptr); });

    {
        ProgressDialog dialog(nullptr, Qt::FramelessWindowHint);
        auto task = dialog.addTask(40, "Loading dataset");
        // The step and the description are set separately, so the 17 and the 40 in the text have
        // to be kept in line with the numbers here.
        task->setCurrentStep(17);
        task->setDescription("Reading slice 17 of 40");
        dialog.show();
        // The texts are in place by now, so the dialog is fitted to them before it is saved.
        dialog.adjustSize();
        save(&dialog, QStringLiteral("progress-dialog.png"));
    }

    {
        ProgressDialog dialog(nullptr, Qt::FramelessWindowHint);
        // The returned handle is not used again, but holding it keeps it alive until after the
        // save.
        auto busy = dialog.addBusyIndicator("Checking server...");
        dialog.show();
        dialog.adjustSize();
        save(&dialog, QStringLiteral("server-check.png"));
    }

    grabModal(QStringLiteral("error-box.png"), [] {
        UI::showError(QStringLiteral("Load Dataset"),
                      QStringLiteral("The selected dataset could not be loaded from "
                                     "<b>/data/knee.nii</b>.<br />Make sure that the file exists "
                                     "and is valid."));
    });

    {
        // A braced list of pairs that start with a string becomes a JSON object, here one per
        // model inside an outer one. nlohmann::json sorts object keys, so iteration yields Lesion
        // detector before Organ segmentation.
        nlohmann::json models = {{"Organ segmentation",
                                  {{"Authors", "Imaging lab"},
                                   {"Website", "https://example.org/organs"},
                                   {"License", "Apache-2.0"}}},
                                 {"Lesion detector",
                                  {{"Authors", "A. Author, B. Author"},
                                   {"Website", "https://example.org/lesions"},
                                   {"License", "MIT"}}}};
        // The box is shown without exec, so the program goes straight on to the save. It has no
        // parent and must be deleted by hand afterwards.
        QMessageBox *box = UI::acknowledgmentsMessageBox(models, nullptr, false);
        box->show();
        save(box, QStringLiteral("model-acknowledgments.png"));
        delete box;
    }
    {
        SharedImageSet moving;
        moving.add(std::make_shared<SharedImage>(
            TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UInt8, 2, 2, 1))));
        // Starts as the identity and gets a shift in its last column: 12.5 along x and -3 along y.
        Eigen::Matrix4d matrix = Eigen::Matrix4d::Identity();
        matrix(0, 3) = 12.5;
        matrix(1, 3) = -3.0;
        moving.setMatrix(matrix);
        // The dialog is given a pointer to moving, which is declared first and therefore outlives
        // it.
        MatrixParameterDialog dialog(&moving);
        dialog.show();
        dialog.adjustSize();
        save(&dialog, QStringLiteral("matrix-dialog.png"));
    }

    {
        // CheckableImage takes a file path, so the sample picture is written into the output
        // folder and removed once the window has been saved.
        const QString tilePath = g_folder->path() + QStringLiteral("/.tile.png");
        QImage tile(560, 400, QImage::Format_RGB32);
        tile.fill(QColor(QStringLiteral("#1d3f5e")));
        QPainter painter(&tile);
        painter.setBrush(QColor(QStringLiteral("#4caf7d")));
        painter.drawEllipse(QPoint(280, 200), 140, 110);
        painter.end();
        tile.save(tilePath);

        QWidget window;
        window.resize(640, 420);
        auto *layout = new QHBoxLayout(&window);
        auto *checked = new CheckableImage(tilePath, QStringLiteral("Segmentation"));
        checked->setChecked(true);
        checked->setDescription(QStringLiteral("Label maps in layers of named, coloured labels."));
        auto *unchecked = new CheckableImage(tilePath, QStringLiteral("Classification"));
        unchecked->setDescription(QStringLiteral("Tags for whole datasets."));
        layout->addWidget(checked);
        layout->addWidget(unchecked);
        auto *column = new QVBoxLayout;
        auto *swatch = new FramedIconAndText;
        swatch->setColorAndText(QStringLiteral("Liver"), QColor(QStringLiteral("#d9534f")));
        column->addWidget(swatch);
        auto *adjuster = new IntAdjusterWidget;
        // The range comes first, so that 10 already lies within it when it is set.
        adjuster->setRange(1, 49);
        adjuster->setValue(10);
        column->addWidget(adjuster);
        auto *elided = new ElidedLabel;
        elided->setText(QStringLiteral("A dataset name far too long for its place"));
        // Narrower than the text, so the label has to elide.
        elided->setMaximumWidth(160);
        column->addWidget(elided);
        column->addStretch();
        auto *side = new QWidget;
        side->setLayout(column);
        side->setFixedWidth(200);
        layout->addWidget(side);
        // A child of the window but in none of its layouts: the button places itself by the
        // window's bottom right corner.
        auto *fab
            = new FloatingActionButton(QtHelpers::generateMultiSizeIcon("IconAdd.png"), &window);
        fab->setCornerOffset(80, 80);
        window.show();
        // A new corner offset takes effect with the next resize of the parent, so the window is
        // resized after it is set. At 860 by 420 the button's top left corner lands at (859 - 80,
        // 419 - 80) = (779, 339).
        window.resize(860, 420);
        QApplication::processEvents();
        save(&window, QStringLiteral("small-widgets.png"));
        QFile::remove(tilePath);
    }
    return folder.exitCode();
}
