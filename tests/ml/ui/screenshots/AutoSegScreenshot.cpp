// Renders the tool panel with the automatic segmentation tool chosen, its model loaded and the
// mapping rows filled by "Auto-fill Labels", for looking at the page under a virtual display:
//   autoseg_screenshot <folder>
// writes "autoseg_mapping.png". Settings and models live in a private folder.
#include "common/ui/UiHelpers.h"
#include "ml/ui/SegmentationPanel.h"

#include <Quarvex/Testing/Screenshot.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <QApplication>
#include <QGroupBox>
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
        action->mappingGroupBox()->findChild<QPushButton *>("autoFillButton")->click();
        p.panel->resize(420, 640);
        p.panel->show();
        folder.save(p.panel.get(), "autoseg_mapping.png", 5);
        code = folder.exitCode();
    }
    return code;
}
