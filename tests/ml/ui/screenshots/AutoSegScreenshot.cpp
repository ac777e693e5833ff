// Renders the tool panel with the automatic segmentation tool chosen, for looking at the page
// under a virtual display:
//   autoseg_screenshot <folder>
// writes "autoseg_mapping.png" (the model loaded, the rows filled by "Auto-fill Labels"),
// "autoseg_credits.png" (the model's credits box) and "autoseg_load_error.png" (a second
// model chosen, whose configuration names no prediction labels). Settings and models live in a
// private folder.
#include "common/ui/UiHelpers.h"
#include "ml/ui/SegmentationPanel.h"
#include "support/Controls.h"

#include <Quarvex/Testing/Screenshot.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <QApplication>
#include <QGroupBox>
#include <QMessageBox>
#include <QPushButton>

using namespace Quarvex;

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    Testing::ScreenshotFolder folder(argc, argv, "autoseg_screenshot");
    if (!folder.isOpen())
        return 2;
    UI::applyApplicationStyle(app);
    Testing::ScopedTestEnvironment environment;
    int code = 0;
    {
        Testing::SegmentationPanel p;
        p.open();
        TotalSegmentatorAction *action = p.choose();
        if (!action)
            return 1;
        Testing::control<QPushButton>(*p.panel, "autoFillButton")->click();
        p.panel->resize(420, 640);
        p.panel->show();
        folder.save(p.panel.get(), "autoseg_mapping.png", 5);

        Testing::control<QPushButton>(*p.panel, "acknowledgmentButton")->click();
        QMessageBox *credits = nullptr;
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible())
                credits = box;
        if (!credits)
            return 1;
        folder.save(credits, "autoseg_credits.png", 5);
        credits->close();
    }
    {
        Testing::SegmentationPanel p;
        Testing::installModel(
            p.s.models, "Zeta", "engine: onnx\nmodel_file: zeta.onnx\nlabels: {Other: [a]}\n",
            std::string(QVX_ML_TEST_MODELS_DIR) + "/threshold2d.onnx", "zeta.onnx");
        p.open();
        TotalSegmentatorAction *action = p.choose();
        if (!action)
            return 1;
        Testing::control<QComboBox>(*p.panel, "modelComboBox")->setCurrentIndex(1);
        Testing::processEventsUntil(
            [&p] { return Testing::control<QComboBox>(*p.panel, "modelComboBox")->isEnabled(); });
        p.panel->resize(420, 640);
        p.panel->show();
        folder.save(p.panel.get(), "autoseg_load_error.png", 5);
        code = folder.exitCode();
    }
    return code;
}
