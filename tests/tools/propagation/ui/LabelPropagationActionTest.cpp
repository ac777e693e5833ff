// The label propagation tool as a user reaches it: chosen in the tool panel's chooser, set up on
// its page, run with its button (on a worker behind the progress dialog), and undone through the
// panel's undo tool.
#include "tools/propagation/ui/LabelPropagationAction.h"

#include "../SequenceScene.h"
#include "VindraResources.h"
#include "support/Controls.h"
#include "tools/framework/AnnotationActionHelpers.h"
#include "tools/framework/ui/AnnotationPanel.h"
#include "tools/framework/ui/ToolChooser.h"
#include "tools/framework/ui/UndoAction.h"

#include <Quarvex/Testing/LogCapture.h>
#include <Quarvex/Views/Display.h>

#include <QComboBox>
#include <QGroupBox>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace Quarvex;
using namespace Quarvex::Testing;

namespace {

// The label propagation tool on its real page, over a sequence scene. The constructor registers
// the library's tools, builds the panel and loads the dataset; a test then takes the tool from
// choose(), sets labels with select(), works the page's controls and reads the outcome from `s`.
// The registered tools are shared by the whole process, so both ends of the scene's life clear
// them. `panel` is declared last because it refers to the project in `s` and to `display`.
struct PanelScene
{
    SequenceScene s;
    GUI::RadiologyDisplay display;
    std::unique_ptr<AnnotationPanel> panel;

    PanelScene()
    {
        Resources::init();
        AnnotationActionHelpers::clearRegisteredActions();
        AnnotationActionHelpers::registerBuiltinActions(AnnotationActionHelpers::providedTools(),
                                                        {});
        panel = std::make_unique<AnnotationPanel>(*s.project, DisplayWidgetMultiAdapter(&display),
                                                  nullptr, false, false, nullptr);
        panel->dataLoaded(*s.dataSet);
    }
    ~PanelScene()
    {
        // The dataset is taken from the panel while the panel, the project and the display still
        // exist; the registrations go once no panel uses them.
        panel->dataUnloaded();
        panel.reset();
        AnnotationActionHelpers::clearRegisteredActions();
    }
    // Switches the chooser to the tool, then finds its action by the same text. Null when no
    // action has that text or it has another type.
    LabelPropagationAction *choose()
    {
        QComboBox *chooser = control<QComboBox>(*panel, "ToolChooser");
        for (int i = 0; i < chooser->count(); ++i)
            if (chooser->itemText(i) == "Label Propagation")
                chooser->setCurrentIndex(i);
        for (const auto &entry : panel->controller().actions())
            if (entry.text == "Label Propagation")
                return dynamic_cast<LabelPropagationAction *>(entry.action.get());
        return nullptr;
    }
    /// The panel's undo tool (naming it also links it into the test).
    UndoAction *undoTool() const
    {
        for (const auto &entry : panel->controller().actions())
            if (auto *undo = dynamic_cast<UndoAction *>(entry.action.get()))
                return undo;
        return nullptr;
    }
    // Assigning the vector notifies nobody, so `changed` is emitted by hand to make the page
    // update its button and tooltip.
    void select(std::vector<uint64_t> positions)
    {
        panel->sharedState().labelMap.active = std::move(positions);
        panel->sharedState().labelMap.changed.emitSignal();
    }
};

// Finds a control by object name and type anywhere below the page; null when there is none.
template <class T> T *child(QWidget *page, const char *name)
{
    return page->findChild<T *>(QString::fromUtf8(name));
}

}  // namespace

TEST(LabelPropagationTool, RunsFromThePageAndUndoesInOneStep)
{
    PanelScene r;
    ASSERT_NE(r.undoTool(), nullptr);
    LabelPropagationAction *tool = r.choose();
    ASSERT_NE(tool, nullptr) << "Label Propagation is not in the tool chooser";
    QWidget *page = tool->page();
    ASSERT_NE(page, nullptr);
    auto *run = child<QPushButton>(page, "ButtonRunPropagation");
    auto *algorithm = child<QComboBox>(page, "comboBoxAlgorithm");
    ASSERT_TRUE(run && algorithm);
    // Both layers are active: the data type can be chosen; the three methods are offered.
    EXPECT_FALSE(child<QGroupBox>(page, "DataTypeGroup")->isHidden());
    EXPECT_EQ(child<QComboBox>(page, "DataTypePicker")->currentText(), "Pixelwise Segmentation");
    ASSERT_EQ(algorithm->count(), 3);
    EXPECT_EQ(algorithm->itemText(2), "Interpolation + Image-based tracking");
    EXPECT_EQ(child<QComboBox>(page, "comboBoxPropagationMode")->currentIndex(), 1);

    // Position 0 alone counts as no selection; position 1 is a label that can be propagated.
    r.select({0});
    EXPECT_FALSE(run->isEnabled());
    EXPECT_EQ(run->toolTip(), "No labels selected.");
    r.select({1});
    EXPECT_TRUE(run->isEnabled()) << run->toolTip().toStdString();

    // The first method works without interpolation, so only the tracking parameters stay on the
    // page.
    algorithm->setCurrentIndex(0);
    EXPECT_TRUE(child<QGroupBox>(page, "groupBoxInterpolationParameters")->isHidden());
    EXPECT_FALSE(child<QGroupBox>(page, "groupBoxTrackingParameters")->isHidden());
    run->click();
    // Frame 0 holds the labels the run starts from, so the check begins at frame 1.
    for (int f = 1; f < r.s.frames; ++f)
        EXPECT_GE(r.s.dice(f, f), 0.85) << f;
    // The run leaves the focus on the last frame. Nothing lies ahead of it, which is why the
    // button now gives that reason.
    EXPECT_EQ(r.s.image().selection().focus(), r.s.frames - 1);
    EXPECT_EQ(run->toolTip(), "No frames to propagate to.");

    // A single undo must clear the early frame 1 as well as the later frame 11, while the source
    // labels on frame 0 survive.
    r.panel->sharedState().undo.previous();
    for (int f : {1, 11})
        EXPECT_EQ(r.s.dice(f, f), 0.0) << f;
    EXPECT_GE(r.s.dice(0, 0), 0.99);
}

// Choosing annotations hides the label list; a run that cannot start from the shown frame is
// reported.
TEST(LabelPropagationTool, AnnotationsHideTheLabelsAndFailuresAreShown)
{
    PanelScene r;
    LabelPropagationAction *tool = r.choose();
    ASSERT_NE(tool, nullptr);
    QWidget *page = tool->page();
    auto *picker = child<QComboBox>(page, "DataTypePicker");
    ASSERT_EQ(picker->count(), 2);
    // Setting the index from code does not send activated(), which Qt keeps for a choice by the
    // user, so the test emits it itself.
    picker->setCurrentIndex(1);
    Q_EMIT picker->activated(1);
    EXPECT_TRUE(child<QGroupBox>(page, "ActiveLabelGroup")->isHidden());
    EXPECT_EQ(child<QPushButton>(page, "ButtonRunPropagation")->toolTip(),
              "This frame does not have labels.");
    picker->setCurrentIndex(0);
    Q_EMIT picker->activated(0);
    EXPECT_FALSE(child<QGroupBox>(page, "ActiveLabelGroup")->isHidden());

    r.select({1});
    r.s.image().selection().setFocus(4);
    LogCapture log;
    // Called directly instead of through the button, so the run's own check is reached whatever
    // state the button is in. The log capture has to exist by then to catch the message.
    tool->runPropagation();
    EXPECT_TRUE(log.contains(Log::Error, "Vindra.Utils",
                             "This propagation is not possible. You are maybe missing the selected "
                             "labels in the focus frame, or in the frames in the chosen direction "
                             "in the case of interpolation."));
}
