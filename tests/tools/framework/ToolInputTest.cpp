/*
 * Sends mouse and key events through a real slice view and panel controller and checks which
 * tool's logic receives them. The panel builds its tools from the process-wide registry, and
 * loading a dataset makes the first one active. From then on the view's events reach the active
 * logic before the view's own handlers, and a second time behind them if the logic asks for what
 * was left. Unloading takes the panel's hook out of the view again. The last test needs no panel:
 * it asks logics directly which projects and datasets their row allows.
 */
#include "TestActions.h"
#include "ToolFixture.h"
#include "tools/framework/AnnotationPanelController.h"
#include "tools/framework/ToolLogic.h"

#include <Quarvex/Views/Display.h>
#include <Quarvex/Views/GlView.h>
#include <Quarvex/Views/InputEvent.h>

#include <QKeyEvent>

#include <gtest/gtest.h>

namespace Quarvex::Testing {
namespace {

/// A tool logic that keeps what reaches its one input function.
class RecordingLogic : public ToolLogic
{
public:
    RecordingLogic(const ToolContext &context, const ToolIdentity &row)
        : ToolLogic(context, row)
    {
    }
    bool input(const ToolInput &in) override
    {
        // Stores a copy, so the input can be examined after the event has been handled.
        inputs.push_back(in);
        // The two passes have separate answers, so a test can decline an event in front of the
        // view's handlers and still take it behind them.
        return in.unclaimed ? consumeUnclaimed : consume;
    }
    bool takesUnclaimedInput() const override { return wantsUnclaimed; }
    std::vector<ToolInput> inputs;
    bool consume = true;
    bool wantsUnclaimed = false;
    bool consumeUnclaimed = false;
};

/// A view's own navigation as far as the tools are concerned: it takes every press.
class TakesPresses : public GUI::EventHandler
{
public:
    // Only mouse presses are taken. Moves and releases are left over, which is what lets a move
    // reach the second pass in the tests below.
    GUI::EventResult handleInputEvent(const GUI::InputEvent &event) override
    {
        return event.kind == GUI::InputEvent::Kind::Mouse && event.type == GUI::InputEvent::Press
                   ? GUI::EventResult::accept()
                   : GUI::EventResult::ignore();
    }
};

// Gives no compatibility limits. It lives at namespace scope and so outlives the logics built on
// it.
const ToolIdentity g_anywhere{"Anywhere", "", "", "", 1, 1, true};

/// A tool of the panel whose behaviour is a RecordingLogic.
class LogicAction : public RecordingAction
{
public:
    // The action itself serves as the logic's context. The base class is constructed before the
    // member, so the context is complete when the logic receives it.
    explicit LogicAction(QString name)
        : RecordingAction(std::move(name))
        , recording(*this, g_anywhere)
    {
    }
    // The cast is allowed because the factories create these actions as non-const objects; logic()
    // is const but hands out a logic that can be changed.
    ToolLogic *logic() const override { return const_cast<RecordingLogic *>(&recording); }
    RecordingLogic recording;
};

// Lets the controller run without a window: addPage() reports success and the other calls do
// nothing.
class NullPanelView : public AnnotationPanelView
{
public:
    bool addPage(int, AnnotationAction &) override { return true; }
    void showPage(int) override {}
    void setPageEnabled(int, bool) override {}
    void setChooserItems(const QStringList &, int) override {}
    void setChooserRow(int) override {}
    void setWarning(const QString &) override {}
};

TEST(ToolInput, ThePanelHandsTheViewsMouseAndThePagesKeysToTheActiveToolsLogic)
{
    // Declared first and so destroyed last: the registry is emptied only after the panel and its
    // tools are gone.
    RegistryGuard registry;
    AnnotationActionHelpers::registerAction(
        [](bool) { return std::make_unique<LogicAction>("First"); }, 1);
    AnnotationActionHelpers::registerAction(
        [](bool) { return std::make_unique<LogicAction>("Second"); }, 2);
    std::unique_ptr<Project> project = toolProject();
    GUI::RadiologyDisplay display;
    GUI::SliceView &axial = display.sliceView(0);
    // No window gives the view a size here, and the mouse position needs one to be turned into a
    // world position. The point (60, 40) used below lies inside 200 x 100.
    axial.glSliceView().setViewportSize(200, 100);
    NullPanelView view;
    AnnotationPanelController panel(*project, DisplayWidgetMultiAdapter(&display), nullptr, false,
                                    view, nullptr);
    std::unique_ptr<DataSet> dataSet = toolDataSet(*project);
    panel.dataLoaded(*dataSet);
    // The casts hold because both registered factories make a LogicAction.
    auto &first = static_cast<LogicAction &>(*panel.actions()[0].action).recording;
    auto &second = static_cast<LogicAction &>(*panel.actions()[1].action).recording;
    ASSERT_TRUE(panel.actions()[0].action->active);

    using E = GUI::InputEvent;
    const Eigen::Vector2d at(60, 40);
    EXPECT_TRUE(axial.handleInputEvent(E::mouse(E::Press, E::Left, E::Left, at)).consumed);
    ASSERT_EQ(first.inputs.size(), 1u);
    // This reference points into a vector that grows with the next event and may move its
    // elements, so it must not be used after another event is sent.
    const ToolInput &press = first.inputs[0];
    EXPECT_EQ(press.type, ToolInput::Type::Press);
    EXPECT_EQ(press.view, &axial);
    EXPECT_TRUE(press.leftHeld());
    EXPECT_TRUE(press.world.isApprox(axial.glView().viewState().unproject(60, 40, 0.5)));

    // What the tool leaves goes on to the view.
    first.consume = false;
    // The third argument holds the buttons still down. It is 0 on release, so leftHeld() is false
    // although the left button caused the event.
    EXPECT_FALSE(axial.handleInputEvent(E::mouse(E::Release, E::Left, 0, at)).consumed);
    ASSERT_EQ(first.inputs.size(), 2u);
    EXPECT_FALSE(first.inputs[1].leftHeld());

    // Keys come from the page, without a view.
    QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
    // The logic still declines, since consume was set to false above, and the panel passes that
    // answer back.
    EXPECT_FALSE(panel.inputEvent(&key));
    ASSERT_EQ(first.inputs.size(), 3u);
    EXPECT_TRUE(first.inputs[2].isKeyPress());
    EXPECT_EQ(first.inputs[2].key, int(Qt::Key_A));
    EXPECT_EQ(first.inputs[2].view, nullptr);

    // Another tool chosen: the first hears nothing more, the second takes the mouse.
    panel.chooserChanged(1);
    ASSERT_TRUE(panel.actions()[1].action->active);
    axial.handleInputEvent(E::mouse(E::Move, E::NoButton, 0, at));
    EXPECT_EQ(first.inputs.size(), 3u);
    ASSERT_EQ(second.inputs.size(), 1u);
    EXPECT_EQ(second.inputs[0].type, ToolInput::Type::Move);

    // Unloaded, nobody is active and the views keep their input.
    panel.dataUnloaded();
    EXPECT_FALSE(axial.handleInputEvent(E::mouse(E::Press, E::Left, E::Left, at)).consumed);
    // The count stays at the one move from before, so the press did not reach the logic that was
    // active last.
    EXPECT_EQ(second.inputs.size(), 1u);
}

TEST(ToolInput, WhatTheViewLeavesComesAgainOnlyToALogicThatAsksForIt)
{
    RegistryGuard registry;
    AnnotationActionHelpers::registerAction(
        [](bool) { return std::make_unique<LogicAction>("First"); }, 1);
    AnnotationActionHelpers::registerAction(
        [](bool) { return std::make_unique<LogicAction>("Second"); }, 2);
    std::unique_ptr<Project> project = toolProject();
    GUI::RadiologyDisplay display;
    GUI::SliceView &axial = display.sliceView(0);
    axial.glSliceView().setViewportSize(200, 100);
    // Added before the panel exists, yet the active tool still sees a press ahead of this handler.
    axial.addEventHandler(std::make_unique<TakesPresses>(), 0);
    NullPanelView view;
    AnnotationPanelController panel(*project, DisplayWidgetMultiAdapter(&display), nullptr, false,
                                    view, nullptr);
    std::unique_ptr<DataSet> dataSet = toolDataSet(*project);
    panel.dataLoaded(*dataSet);
    auto &first = static_cast<LogicAction &>(*panel.actions()[0].action).recording;
    auto &second = static_cast<LogicAction &>(*panel.actions()[1].action).recording;
    // Both logics decline the first pass; otherwise events would stop there and never reach the
    // view's handler or the second pass.
    first.consume = second.consume = false;
    second.wantsUnclaimed = true;
    second.consumeUnclaimed = true;

    using E = GUI::InputEvent;
    const Eigen::Vector2d at(60, 40);
    // A tool that does not ask sees each event once, in front of the view's handlers.
    EXPECT_TRUE(axial.handleInputEvent(E::mouse(E::Press, E::Left, E::Left, at)).consumed);
    // The press was taken by the view's handler and this move by nobody, yet the logic holds one
    // input for either of them, because it does not ask for a second pass.
    EXPECT_FALSE(axial.handleInputEvent(E::mouse(E::Move, E::NoButton, 0, at)).consumed);
    ASSERT_EQ(first.inputs.size(), 2u);
    EXPECT_FALSE(first.inputs[0].unclaimed);
    EXPECT_FALSE(first.inputs[1].unclaimed);

    // One that asks gets what no handler took a second time, behind them, and may use it.
    panel.chooserChanged(1);
    ASSERT_TRUE(panel.actions()[1].action->active);
    EXPECT_TRUE(axial.handleInputEvent(E::mouse(E::Press, E::Left, E::Left, at)).consumed);
    ASSERT_EQ(second.inputs.size(), 1u) << "the view's handler took the press";
    EXPECT_TRUE(axial.handleInputEvent(E::mouse(E::Move, E::NoButton, 0, at)).consumed);
    // One input from the press and two from the move: inputs[1] came in front of the handlers and
    // was declined, inputs[2] came behind them and was consumed.
    ASSERT_EQ(second.inputs.size(), 3u);
    EXPECT_FALSE(second.inputs[1].unclaimed);
    EXPECT_TRUE(second.inputs[2].unclaimed);
    EXPECT_EQ(second.inputs[2].view, &axial);
    EXPECT_TRUE(second.inputs[2].world.isApprox(second.inputs[1].world));
    EXPECT_EQ(first.inputs.size(), 2u);

    // Unloaded: the hook has left the view, behind the handlers too.
    panel.dataUnloaded();
    EXPECT_FALSE(axial.handleInputEvent(E::mouse(E::Move, E::NoButton, 0, at)).consumed);
    EXPECT_EQ(second.inputs.size(), 3u);
    // Only the TakesPresses handler added by the test remains.
    EXPECT_EQ(axial.eventHandlers().size(), 1u);
}

TEST(ToolRow, CompatibilityIsAnsweredFromTheRow)
{
    std::unique_ptr<Project> segmentation = toolProject();
    std::unique_ptr<Project> empty
        = Project::dummyProject(ProjectType::PixelwiseSegmentation, {}, {});
    std::unique_ptr<DataSet> oneImage = toolDataSet(*segmentation);
    const Flags<ProjectType> labelMaps(ProjectType::PixelwiseSegmentation);
    const Flags<ProjectType> annotations(ProjectType::GeometricAnnotations);

    // The expected answers, in column order: a project with label-map layers, a project without
    // layers, label-map types when local, annotation types when local, label-map types when not
    // local, read-only, and a dataset of one image.
    const struct
    {
        const char *name;
        ToolCompatibility row;
        bool segmentationProject, emptyProject, labelTypes, annotationTypes, remoteLabelTypes,
            readOnly, oneImageDataSet;
    } cases[] = {
        {"anywhere", {}, true, true, true, true, true, false, true},
        {"edits label maps", kEditsLabelMaps, true, false, true, false, true, false, true},
        {"annotations",
         {ToolLayers::Annotations, ToolLayers::Annotations},
         false,
         false,
         false,
         true,
         false,
         false,
         true},
        {"either",
         {ToolLayers::LabelMapsOrAnnotations, ToolLayers::LabelMapsOrAnnotations},
         true,
         false,
         true,
         true,
         true,
         false,
         true},
        {"local only",
         {ToolLayers::Any, ToolLayers::LabelMaps, true},
         true,
         true,
         true,
         true,
         false,
         false,
         true},
        {"looks only",
         {ToolLayers::Any, ToolLayers::Any, false, true},
         true,
         true,
         true,
         true,
         true,
         true,
         true},
        {"one image",
         {ToolLayers::Any, ToolLayers::Any, false, false, ToolImages::One},
         true,
         true,
         true,
         true,
         true,
         false,
         true},
        {"several images",
         {ToolLayers::Any, ToolLayers::Any, false, false, ToolImages::Several},
         true,
         true,
         true,
         true,
         true,
         false,
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The row is the only thing that differs between cases; the contexts carry a project and
        // nothing else.
        ToolIdentity row{c.name, "", "", "", 1, 1, true, nullptr, c.row};
        ToolContext onSegmentation;
        onSegmentation.project = segmentation.get();
        RecordingLogic logic(onSegmentation, row);
        ToolContext onEmpty;
        onEmpty.project = empty.get();
        RecordingLogic emptyLogic(onEmpty, row);
        const bool local = segmentation->type() == Project::Type::Local;
        // The two questions are judged together, so the table does not say which of them refuses.
        // A row with localOnly is also refused if the project is not of the local type, whatever
        // its column says; the local part keeps the expectation right in both situations.
        EXPECT_EQ(logic.isProjectCompatible() && logic.areActiveLayersCompatible(),
                  c.segmentationProject && (local || !c.row.localOnly));
        EXPECT_EQ(emptyLogic.isProjectCompatible() && emptyLogic.areActiveLayersCompatible(),
                  c.emptyProject && (empty->type() == Project::Type::Local || !c.row.localOnly));
        EXPECT_EQ(logic.isProjectCompatible(labelMaps, true), c.labelTypes);
        EXPECT_EQ(logic.isProjectCompatible(annotations, true), c.annotationTypes);
        // The second argument says whether the project is local. With false, the "local only" row
        // refuses label maps that it accepted two lines earlier.
        EXPECT_EQ(logic.isProjectCompatible(labelMaps, false), c.remoteLabelTypes);
        EXPECT_EQ(logic.isReadOnly(), c.readOnly);
        EXPECT_EQ(logic.isDataSetCompatible(*oneImage), c.oneImageDataSet);
    }
}

}  // namespace
}  // namespace Quarvex::Testing
