/*
 * Drives a real AnnotationPanelController with recording tools and a recording view, and checks
 * which tool is offered, current and active as data, project rights and settings change. Key and
 * mouse events enter through inputEvent, where they trigger a shortcut of the controller, go to
 * the active tool or stay unconsumed. The tools write their calls into one log of the fixture, and
 * the view keeps the last state it was given. The fixture builds the controller on first use, so
 * tools must be registered and the project replaced before anything asks for the panel.
 */
#include "TestActions.h"
#include "ToolFixture.h"
#include "common/VindraSettings.h"
#include "dataset/DataSetPixelwiseData.h"
#include "network/Network.h"
#include "tools/framework/AnnotationPanelController.h"

#include <Quarvex/Core/Properties.h>
#include <Quarvex/Core/PropertiesIO.h>
#include <Quarvex/Data/DisplayOptions2d.h>
#include <Quarvex/Data/DisplayOptions3d.h>
#include <Quarvex/Data/LabelDataComponent.h>
#include <Quarvex/Net/StaticAuthorizationProvider.h>
#include <Quarvex/Testing/FakeAnnotationServer.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <QKeyEvent>
#include <QMouseEvent>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

namespace Quarvex::Testing {
namespace {

/// The widget side of the panel, recorded.
class RecordingView : public AnnotationPanelView
{
public:
    // Returning false tells the controller that the tool has no page; such a tool is then neither
    // initialized nor offered. The attempt is still logged as "ui". A new page starts disabled,
    // and the index may be at most the current number of pages.
    bool addPage(int index, AnnotationAction &tool) override
    {
        // Valid because the factories registered in these tests create nothing but RecordingAction
        // and classes derived from it.
        auto &recording = static_cast<RecordingAction &>(tool);
        recording.record("ui");
        if (!recording.hasPage)
            return false;
        pages.insert(pages.begin() + index, false);
        return true;
    }
    void showPage(int index) override { shownPage = index; }
    void setPageEnabled(int index, bool enabled) override
    {
        // at() throws for an index without a page, so a wrong index fails the test instead of
        // writing past the end.
        pages.at(std::size_t(index)) = enabled;
    }
    void setChooserItems(const QStringList &texts, int row) override
    {
        items = texts;
        chooserRow = row;
    }
    void setChooserRow(int row) override { chooserRow = row; }
    void setWarning(const QString &text) override { warning = text; }

    std::vector<bool> pages;  ///< enabled flag per page
    int shownPage = -1;
    QStringList items;
    int chooserRow = -1;
    // Differs from the empty text on purpose: an empty warning afterwards proves that the
    // controller really cleared it.
    QString warning = "unset";
};

/// The undo tool's side that the panel links to.
class RecordingUndoAction : public RecordingAction, public AnnotationUndoTarget
{
public:
    using RecordingAction::RecordingAction;
    void recordUndoLevel(const std::string &name, std::vector<std::size_t>) override
    {
        levels.push_back(name);
    }
    // Goes into the same list as the other kind of level, so a test sees the names of both in the
    // order they were recorded.
    void recordLayerUndoLevel(const std::string &name, std::vector<std::size_t>,
                              std::size_t) override
    {
        levels.push_back(name);
    }
    void previous() override { ++undos; }
    void next() override { ++redos; }
    void setDataComponentsID(std::vector<std::string> ids) override { components = ids; }

    std::vector<std::string> levels;
    std::vector<std::string> components;
    int undos = 0;
    int redos = 0;
};

// The event carries no text, so a receiver can go only by key code, modifiers and the repeat flag.
QKeyEvent key(QEvent::Type type, int code, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
              bool autoRepeat = false)
{
    return QKeyEvent(type, code, modifiers, QString(), autoRepeat);
}

// Owns what the controller refers to: the project, the dataset and the view. The order of the
// members matters, because they are destroyed in reverse.
class PanelControllerTest : public ::testing::Test
{
protected:
    /// Registers Pointer (read-only), Brush, NoPage (no page), Draw Contour and Undo/Redo.
    void registerTools()
    {
        using AnnotationActionHelpers::registerAction;
        registerAction([this](bool) { return tool("Pointer", true); }, 5);
        registerAction([this](bool) { return tool("Brush", false); }, 20);
        registerAction(
            [this](bool) {
                // Named first, because the page flag has to be cleared before the controller asks
                // the view for a page.
                auto t = tool("NoPage", false);
                t->hasPage = false;
                return t;
            },
            21);
        registerAction([this](bool) { return tool("Draw Contour", false); }, 50);
        registerAction(
            [this](bool) { return std::make_unique<RecordingUndoAction>("Undo/Redo", &m_calls); },
            90);
    }

    // Passes the address of the common log, so the calls of different tools can be compared in
    // sequence.
    std::unique_ptr<RecordingAction> tool(const QString &name, bool readOnly)
    {
        auto t = std::make_unique<RecordingAction>(name, &m_calls);
        t->readOnly = readOnly;
        return t;
    }

    // Builds the controller on the first call and returns the same one afterwards. Later
    // registrations or a replaced project would not reach it, and a project replaced after that
    // would leave it with a dangling reference.
    AnnotationPanelController &panel()
    {
        if (!m_panel)
            m_panel = std::make_unique<AnnotationPanelController>(
                *m_project, DisplayWidgetMultiAdapter(), nullptr, false, m_view, nullptr);
        return *m_panel;
    }

    // Builds the panel if needed. A tool that was disabled or has no page is not in the list and
    // ends in the exception, which fails the test with the name in the message.
    RecordingAction &action(const QString &name)
    {
        for (const auto &entry : panel().actions())
            if (entry.text == name)
                return static_cast<RecordingAction &>(*entry.action);
        throw std::runtime_error("no tool " + name.toStdString());
    }

    // Casting to a reference throws std::bad_cast if the tool found under this text is of another
    // class.
    RecordingUndoAction &undoTool()
    {
        return dynamic_cast<RecordingUndoAction &>(action("Undo/Redo"));
    }

    // Joins the texts of all active tools, so two tools active at once would give something like
    // "PointerBrush" and fail the comparison. Empty means that none is active.
    QString activeTool()
    {
        QString name;
        for (const auto &entry : panel().actions())
            if (entry.action->active)
                name += entry.text;
        return name;
    }

    bool press(int code, Qt::KeyboardModifiers modifiers = Qt::NoModifier, bool repeat = false)
    {
        QKeyEvent event = key(QEvent::KeyPress, code, modifiers, repeat);
        return panel().inputEvent(&event);
    }

    // The panel and its tools keep plain pointers to the dataset, which stays owned here.
    // Assigning a new one destroys the old, so unload the panel before calling this a second time.
    void loadDataSet()
    {
        m_dataSet = toolDataSet(*m_project);
        panel().dataLoaded(*m_dataSet);
    }

    /// A project folder of this test's own: the cases of this program run side by side and
    /// share one temporary folder.
    QString folder(const char *name) const { return QString::fromStdString(m_tmp.file(name)); }

    TemporaryDirectory m_tmp{"panel-controller"};
    RegistryGuard m_registry;
    CallLog m_calls;
    std::unique_ptr<Project> m_project = toolProject();
    std::unique_ptr<DataSet> m_dataSet;
    RecordingView m_view;
    // Declared last and therefore destroyed first, while the view, dataset, project and call log
    // that it and its tools use still exist.
    std::unique_ptr<AnnotationPanelController> m_panel;
};

TEST_F(PanelControllerTest, BuildsToolsWithPagesLinksUndoAndActivatesNothing)
{
    registerTools();
    panel();
    // Tool by tool in priority order, each page is requested before its tool is initialized.
    // NoPage stops after "ui" because the view refused it, and no activation appears.
    EXPECT_EQ(m_calls,
              (CallLog{"Pointer:ui", "Pointer:init", "Brush:ui", "Brush:init", "NoPage:ui",
                       "Draw Contour:ui", "Draw Contour:init", "Undo/Redo:ui", "Undo/Redo:init"}));
    EXPECT_EQ(m_view.items, (QStringList{"Pointer", "Brush", "Draw Contour", "Undo/Redo"}));
    EXPECT_EQ(m_view.pages, std::vector<bool>(4, false));
    // The chooser already points at the first tool although, without a dataset, no tool is active.
    EXPECT_EQ(m_view.chooserRow, 0);
    EXPECT_EQ(activeTool(), "");
    EXPECT_EQ(undoTool().components,
              (std::vector<std::string>{"ContoursStorageComponent", "FrameInfoDataComponent"}));
    // Recording through the shared state must end up in the undo tool, which shows that the
    // controller connected the two.
    panel().sharedState().undo.recordUndoLevel("Brush stroke", {0});
    EXPECT_EQ(undoTool().levels, std::vector<std::string>{"Brush stroke"});
}

TEST_F(PanelControllerTest, ReadOnlyProjectKeepsOnlyThePointer)
{
    registerTools();
    Properties block("project");
    // The settings are copied out so that a second project can be opened from them, this time
    // read-only. This has to happen before the first call of panel().
    m_project->configuration(&block);
    m_project = Project::loadLocalProject(folder("readonly-tools"), block, true);
    panel();
    EXPECT_EQ(m_view.items, QStringList{"Pointer"});
    // The key of a second tool is consumed even though just one tool is offered; the current index
    // stays where it was.
    EXPECT_TRUE(press(Qt::Key_F2));
    EXPECT_EQ(panel().currentIndex(), 0);
}

TEST_F(PanelControllerTest, DisabledToolsAreMatchedAsSubstrings)
{
    registerTools();
    Properties block("project");
    m_project->configuration(&block);
    // The value contains the whole text "Brush" but just a part of "Draw Contour", so the first
    // tool disappears and the second stays.
    block.setParam("disabledActions", std::string("Brush;Draw"));
    m_project = Project::loadLocalProject(folder("disabled-tools"), block, false);
    panel();
    EXPECT_EQ(m_view.items, (QStringList{"Pointer", "Draw Contour", "Undo/Redo"}))
        << "\"Draw\" is not the name of a tool; \"Brush\" is";
}

TEST_F(PanelControllerTest, ToolKeysSwitchAndToggleBack)
{
    registerTools();
    loadDataSet();
    EXPECT_EQ(activeTool(), "Pointer");

    // The function keys follow the rows of the chooser: F1 is row 0, so F3 is row 2, Draw Contour,
    // since NoPage takes no row.
    EXPECT_TRUE(press(Qt::Key_F3));
    EXPECT_EQ(activeTool(), "Draw Contour");
    EXPECT_EQ(m_view.chooserRow, 2);
    EXPECT_EQ(m_view.shownPage, 2);
    EXPECT_EQ(m_view.pages, (std::vector<bool>{false, false, true, false}));

    // Held down: the repeats change nothing; the release is consumed.
    EXPECT_TRUE(press(Qt::Key_F1, Qt::NoModifier, true));
    EXPECT_EQ(activeTool(), "Draw Contour");
    QKeyEvent release = key(QEvent::KeyRelease, Qt::Key_F3);
    EXPECT_TRUE(panel().inputEvent(&release));

    // The same key again goes back to the tool used before, and again forward.
    EXPECT_TRUE(press(Qt::Key_F3));
    EXPECT_EQ(activeTool(), "Pointer");
    // Pointer is current again, so its own key now works as the way back to Draw Contour.
    EXPECT_TRUE(press(Qt::Key_F1));
    EXPECT_EQ(activeTool(), "Draw Contour");

    // Keys beyond the offered tools are consumed and do nothing.
    EXPECT_TRUE(press(Qt::Key_F12));
    EXPECT_EQ(activeTool(), "Draw Contour");

    // After the offered list changed there is nothing to go back to.
    action("Brush").layersCompatible = false;
    // Without Brush, Draw Contour moves from row 2 to row 1 and stays active. F2 is now its own
    // key, and since the refresh cleared the previous tool, pressing it changes nothing.
    panel().refreshActionsAvailable();
    EXPECT_EQ(m_view.items, (QStringList{"Pointer", "Draw Contour", "Undo/Redo"}));
    EXPECT_EQ(activeTool(), "Draw Contour");
    EXPECT_EQ(m_view.chooserRow, 1);
    EXPECT_TRUE(press(Qt::Key_F2));
    EXPECT_EQ(activeTool(), "Draw Contour");

    // Calls: never two activations or a deactivation of an inactive tool in a row.
    std::map<std::string, std::string> last;
    // Replays the log and keeps the last state change of each tool. The name is split off at the
    // last colon; other calls such as "init" are passed over.
    for (const std::string &call : m_calls) {
        const auto colon = call.rfind(':');
        const std::string who = call.substr(0, colon), what = call.substr(colon + 1);
        if (what == "activate" || what == "deactivate") {
            EXPECT_NE(last[who], what) << call;
            if (what == "deactivate") {
                // A tool without an entry yet reads as an empty string, which the check above
                // would accept. This one also catches a deactivation before the first activation.
                EXPECT_EQ(last[who], "activate") << call;
            }
            last[who] = what;
        }
    }
}

TEST_F(PanelControllerTest, RefreshDroppingTheCurrentToolFallsBackToTheFirst)
{
    registerTools();
    loadDataSet();
    press(Qt::Key_F2);
    EXPECT_EQ(activeTool(), "Brush");
    // Dropping the current tool must not leave the panel without one: the first tool takes over as
    // active tool, shown page and chooser row.
    action("Brush").projectCompatible = false;
    panel().refreshActionsAvailable();
    EXPECT_EQ(activeTool(), "Pointer");
    EXPECT_EQ(m_view.shownPage, 0);
    EXPECT_EQ(m_view.chooserRow, 0);
}

TEST_F(PanelControllerTest, UndoAndRedoKeysFollowTheSetting)
{
    registerTools();
    loadDataSet();
    press(Qt::Key_F2);  // Brush: records the keys it is offered
    const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
    const Qt::KeyboardModifiers ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;
    // One key press with the setting in force, the undo and redo steps it should cause, and
    // whether the active tool should see it instead.
    struct Case
    {
        const char *what;
        bool redoWithCtrlY;
        int code;
        Qt::KeyboardModifiers modifiers;
        int undos, redos;
        bool reachesTool;
    };
    // The setting moves redo between two shortcuts, and the one not in use goes to the tool.
    // Ctrl+Shift+Z must therefore not pass for Ctrl+Z: with the setting on it causes neither undo
    // nor redo.
    const Case cases[] = {
        {"Ctrl+Z undoes (setting on)", true, Qt::Key_Z, ctrl, 1, 0, false},
        {"Ctrl+Z undoes (setting off)", false, Qt::Key_Z, ctrl, 1, 0, false},
        {"Ctrl+Y redoes (setting on)", true, Qt::Key_Y, ctrl, 0, 1, false},
        {"Ctrl+Shift+Z goes to the tool (setting on)", true, Qt::Key_Z, ctrlShift, 0, 0, true},
        {"Ctrl+Shift+Z redoes (setting off)", false, Qt::Key_Z, ctrlShift, 0, 1, false},
        {"Ctrl+Y goes to the tool (setting off)", false, Qt::Key_Y, ctrl, 0, 0, true},
        {"Z alone goes to the tool", true, Qt::Key_Z, Qt::NoModifier, 0, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The panel already exists at this point, so a change of the setting has to take effect
        // without rebuilding it.
        VindraSettings().redoWithCtrlY = c.redoWithCtrlY;
        RecordingUndoAction &undo = undoTool();
        // All cases share one undo tool and one log; both are reset so that a case sees just its
        // own key press.
        undo.undos = undo.redos = 0;
        m_calls.clear();
        const bool consumed = press(c.code, c.modifiers);
        EXPECT_EQ(undo.undos, c.undos);
        EXPECT_EQ(undo.redos, c.redos);
        // A key handed over twice would count 2 and fail the cases in which the tool should get
        // it.
        const bool reached = std::count(m_calls.begin(), m_calls.end(), "Brush:input6") == 1;
        EXPECT_EQ(reached, c.reachesTool);
        EXPECT_EQ(consumed, !c.reachesTool);  // the tool consumes nothing here
    }
    // Release and auto-repeat of Ctrl+Z are consumed and do nothing.
    RecordingUndoAction &undo = undoTool();
    undo.undos = 0;
    QKeyEvent release = key(QEvent::KeyRelease, Qt::Key_Z, ctrl);
    EXPECT_TRUE(panel().inputEvent(&release));
    EXPECT_TRUE(press(Qt::Key_Z, ctrl, true));
    EXPECT_EQ(undo.undos, 0);
}

TEST_F(PanelControllerTest, DrawContourIsAskedFirstAboutUndo)
{
    registerTools();
    loadDataSet();
    press(Qt::Key_F3);
    RecordingAction &contour = action("Draw Contour");
    // While Draw Contour consumes the key, the undo tool must not run as well. Once it declines,
    // the same press falls through and undoes one step.
    contour.consumeInput = true;
    EXPECT_TRUE(press(Qt::Key_Z, Qt::ControlModifier));
    EXPECT_EQ(undoTool().undos, 0);
    contour.consumeInput = false;
    EXPECT_TRUE(press(Qt::Key_Z, Qt::ControlModifier));
    EXPECT_EQ(undoTool().undos, 1);

    // Any other tool is not asked.
    press(Qt::Key_F2);
    action("Brush").consumeInput = true;
    // Cleared after the switch to Brush, whose calls would otherwise remain in the log. An empty
    // log then proves that Brush was not offered the key, although it would have consumed it.
    m_calls.clear();
    EXPECT_TRUE(press(Qt::Key_Z, Qt::ControlModifier));
    EXPECT_EQ(undoTool().undos, 2);
    EXPECT_TRUE(m_calls.empty());
}

TEST_F(PanelControllerTest, ConsumedKeysAreAcceptedMouseEventsUntouched)
{
    registerTools();
    loadDataSet();
    press(Qt::Key_F2);
    action("Brush").consumeInput = true;
    QKeyEvent letter = key(QEvent::KeyPress, Qt::Key_A);
    // Qt creates events as accepted. Without this reset the check below would pass even if the
    // controller never touched the flag.
    letter.ignore();
    EXPECT_TRUE(panel().inputEvent(&letter));
    EXPECT_TRUE(letter.isAccepted());
    QMouseEvent click(QEvent::MouseButtonPress, QPointF(3, 4), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    click.ignore();
    // The return value and the accepted flag are separate: Brush consumes the click, yet the event
    // stays ignored as it was.
    EXPECT_TRUE(panel().inputEvent(&click));
    EXPECT_FALSE(click.isAccepted());

    // Without an active tool nothing is consumed.
    panel().deactivateCurrentAction();
    // Brush is still set to consume input, so the result comes from its being inactive.
    EXPECT_FALSE(panel().inputEvent(&click));
}

TEST_F(PanelControllerTest, ActivationNeedsEditableCompatibleData)
{
    registerTools();
    panel();
    press(Qt::Key_F2);  // Brush becomes current without a dataset: nothing is active
    EXPECT_EQ(activeTool(), "");

    // A read-only record: writing tools get no dataset and stay inactive, read-only ones work.
    m_project->descriptors()[0]->requestReadOnlyChange(true);
    loadDataSet();
    EXPECT_EQ(activeTool(), "");
    // Brush is current but gets no dataset, while Pointer gets it without being current: the
    // hand-over depends on whether a tool is read-only, not on the selection.
    EXPECT_EQ(action("Brush").dataSet, nullptr);
    EXPECT_EQ(action("Pointer").dataSet, m_dataSet.get());
    EXPECT_EQ(m_view.warning, "This dataset is read-only and cannot be edited.");
    press(Qt::Key_F1);
    EXPECT_EQ(activeTool(), "Pointer");
    panel().dataUnloaded();
    EXPECT_EQ(action("Pointer").dataSet, nullptr);
    EXPECT_EQ(activeTool(), "");

    // Editable again, but the tool declines the dataset or the active layers.
    m_project->descriptors()[0]->requestReadOnlyChange(false);
    press(Qt::Key_F2);
    // Declining the dataset and declining the layers differ: the first leaves the tool without a
    // dataset, the second still hands it over and just keeps the tool inactive, as the checks
    // after the next load show.
    action("Brush").dataSetCompatible = false;
    panel().dataLoaded(*m_dataSet);
    EXPECT_EQ(activeTool(), "");
    EXPECT_EQ(action("Brush").dataSet, nullptr);
    panel().dataUnloaded();
    action("Brush").dataSetCompatible = true;
    action("Brush").layersCompatible = false;
    panel().dataLoaded(*m_dataSet);
    EXPECT_EQ(activeTool(), "");
    EXPECT_EQ(action("Brush").dataSet, m_dataSet.get());
    panel().dataUnloaded();
    action("Brush").layersCompatible = true;
    // With both answers positive the current tool becomes active on loading, without another key
    // press.
    panel().dataLoaded(*m_dataSet);
    EXPECT_EQ(activeTool(), "Brush");
    EXPECT_EQ(m_view.warning, "");
}

TEST_F(PanelControllerTest, WarningTexts)
{
    auto dataSet = toolDataSet(*m_project);
    // The rights come from the server the project is opened from.
    static std::once_flag curl;
    // libcurl needs its global setup before it is used, and once per process is enough, hence the
    // static flag.
    std::call_once(curl, [] { curl_global_init(CURL_GLOBAL_ALL); });
    const Network::TransferHandleScope transfers;
    FakeAnnotationServer server;
    const int projectId
        = server.addProject({{"name", "Server"}, {"layers", nlohmann::json::array()}});
    // Annotating is allowed but editing data is not, and the missing edit right is what produces
    // the warning.
    server.setPermissions(
        projectId,
        nlohmann::json{{"user_id", 1}, {"can_edit_data", false}, {"can_annotate", true}});
    const auto noEdit = Project::loadRemoteProject(
        server.projectUrl(projectId), std::make_shared<Network::StaticAuthorizationProvider>());
    EXPECT_EQ(AnnotationPanelController::warningText(*noEdit, *dataSet),
              "You don't have the permission to edit this dataset.");
    m_project->descriptors()[0]->requestReadOnlyChange(true);
    EXPECT_EQ(AnnotationPanelController::warningText(*m_project, *dataSet),
              "This dataset is read-only and cannot be edited.");

    Properties block("project");
    m_project->configuration(&block);
    // The same dataset is judged against a read-only project here, and the message speaks of the
    // project instead of the dataset.
    auto readOnly = Project::loadLocalProject(folder("readonly-tools"), block, true);
    EXPECT_EQ(AnnotationPanelController::warningText(*readOnly, *dataSet),
              "The dataset cannot be edited because the project is read-only");
}

TEST_F(PanelControllerTest, LoadingMovesTheBrushRadiusIntoTheImageRange)
{
    registerTools();
    // Lies outside the range on purpose. The expected radius is the middle of the range, (0.25 +
    // 3) / 2 = 1.625, and not the nearest limit, 3.
    panel().sharedState().brush.radius = 40.0f;
    std::vector<bool> changes;
    panel().sharedState().brush.changed.connect([&](bool all) { changes.push_back(all); });
    loadDataSet();  // range 0.25 to 3 mm
    EXPECT_FLOAT_EQ(panel().sharedState().brush.radius, 1.625f);
    // Exactly one signal with the value false; a second one would make the list longer.
    EXPECT_EQ(changes, std::vector<bool>{false});
    panel().dataUnloaded();
    // Already within 0.25 to 3, so loading has to leave it as it is.
    panel().sharedState().brush.radius = 2.0f;
    panel().dataLoaded(*m_dataSet);
    EXPECT_FLOAT_EQ(panel().sharedState().brush.radius, 2.0f);
}

TEST_F(PanelControllerTest, OpacityWithoutDataSetChangesNothing)
{
    registerTools();
    // Called before a dataset is loaded, so the shared state must keep full opacity and
    // visibility. The same opacities take effect once a dataset is there.
    panel().setPixelwiseOpacityVisibility(0.3f, 0.4f, false, false);
    const auto &labels = panel().sharedState().labelMap;
    EXPECT_EQ(labels.globalOpacity2D, 1.0f);
    EXPECT_TRUE(labels.globalVisibility2D);

    loadDataSet();
    panel().setPixelwiseOpacityVisibility(0.3f, 0.4f, false, true);
    EXPECT_EQ(labels.globalOpacity2D, 0.3f);
    EXPECT_FALSE(labels.globalVisibility2D);
    EXPECT_TRUE(labels.globalVisibility3D);
}

TEST_F(PanelControllerTest, LabelSettingsReachTheLoadedLabelMap)
{
    registerTools();
    loadDataSet();
    SharedImageSet *labelMap = m_dataSet->pixelwise()->labelMap();
    ASSERT_NE(labelMap, nullptr);
    // Looks the component up again on each call to see the current state. A missing component or
    // an unknown value also counts as not visible, and the test with count() keeps at() from
    // throwing.
    auto visible2d = [&](int value) {
        const auto *labels = labelMap->components().get<LabelDataComponent>();
        return labels && labels->labelConfigs().count(value)
               && labels->labelConfigs().at(value).visible2d;
    };
    EXPECT_TRUE(visible2d(2));
    EXPECT_FALSE(visible2d(0)) << "the background stays hidden";
    auto &labels = panel().sharedState().labelMap;
    labels.visible[2] = false;  // Kidney, value 2
    // Writing the flag alone notifies nobody; the signal is what carries the change to the loaded
    // label map.
    labels.changed.emitSignal();
    EXPECT_FALSE(visible2d(2));
    EXPECT_TRUE(visible2d(7));

    // Both opacities are exact in binary, so they survive the step from float to double and can be
    // compared as doubles. A value like 0.3f would not equal 0.3.
    panel().setPixelwiseOpacityVisibility(0.25f, 0.75f, true, true);
    EXPECT_DOUBLE_EQ(labelMap->components().get<DisplayOptions2d>()->alpha(), 0.25);
    EXPECT_DOUBLE_EQ(labelMap->components().get<DisplayOptions3d>()->alpha(), 0.75);
    EXPECT_DOUBLE_EQ(m_dataSet->image()->components().get<DisplayOptions3d>()->alpha(), 0.25);
}

TEST_F(PanelControllerTest, ConfigurationRoundTripThroughXml)
{
    registerTools();
    action("Brush").configuredValue = 7;
    action("Undo/Redo").configuredValue = 3;
    panel().sharedState().brush.adaptiveness = 0.75f;
    Properties stored("panel");
    panel().configuration(&stored);
    // Settings of a tool that is not registered must be passed over when they are read back,
    // without disturbing the others.
    stored.addSubProperties("Removed Tool")->setParam("value", 99);
    // Goes through the written text, so values that get lost in saving or parsing are noticed.
    const auto reread = PropertiesIO::loadFromString(PropertiesIO::saveToString(stored));
    ASSERT_TRUE(reread);

    // The first controller goes away before a second one is built on the same project. The
    // factories stay registered and create new tools, which start without the values set above.
    m_panel.reset();
    RecordingView otherView;
    AnnotationPanelController other(*m_project, DisplayWidgetMultiAdapter(), nullptr, false,
                                    otherView, nullptr);
    other.configure(&*reread);
    std::map<QString, int> values;
    for (const auto &entry : other.actions())
        values[entry.text] = static_cast<RecordingAction &>(*entry.action).configuredValue;
    // Tools that were never changed come back as 0. NoPage is missing because it is not kept among
    // the actions.
    EXPECT_EQ(values, (std::map<QString, int>{
                          {"Pointer", 0}, {"Brush", 7}, {"Draw Contour", 0}, {"Undo/Redo", 3}}));
    EXPECT_FLOAT_EQ(other.sharedState().brush.adaptiveness, 0.75f);
}

TEST_F(PanelControllerTest, DisabledToolsAndEmptyPanel)
{
    // An empty registry: every operation on the current tool does nothing.
    RecordingView view;
    {
        // No tools were registered, so there is no current tool. The inner scope also runs the
        // destructor of an empty controller before the view is checked.
        AnnotationPanelController empty(*m_project, DisplayWidgetMultiAdapter(), nullptr, false,
                                        view, nullptr);
        auto dataSet = toolDataSet(*m_project);
        empty.dataLoaded(*dataSet);
        QKeyEvent f1 = key(QEvent::KeyPress, Qt::Key_F1);
        // Function keys belong to the panel even when there is no tool to switch to; an ordinary
        // key is left to others.
        EXPECT_TRUE(empty.inputEvent(&f1));
        QKeyEvent a = key(QEvent::KeyPress, Qt::Key_A);
        EXPECT_FALSE(empty.inputEvent(&a));
        empty.chooserChanged(0);
        // Needed before the scope ends: the dataset was declared after the controller and is
        // destroyed before it.
        empty.dataUnloaded();
    }
    EXPECT_TRUE(view.items.isEmpty());
}

TEST_F(PanelControllerTest, ProjectLayerSignalsReachTheSharedState)
{
    registerTools();
    auto &labels = panel().sharedState().labelMap;
    EXPECT_EQ(labels.layers.size(), 2u);
    EXPECT_EQ(labels.layerIndex, std::optional<std::size_t>(0));
    // Set to a value that differs from the expected one, so that the check below shows the
    // selection being replaced on a layer change.
    labels.active = {3};
    labels.setActiveLayer(1);
    // The change is made in the shared state and must arrive in the project, so this covers the
    // way back as well.
    EXPECT_EQ(m_project->activePixelwiseIndex(), std::optional<std::size_t>(1));
    EXPECT_EQ(labels.layer, m_project->pixelwise(1));
    EXPECT_EQ(labels.active, (std::vector<uint64_t>{1}));
    EXPECT_EQ(labels.visible, (std::vector<bool>{false, true, true}));
}

TEST_F(PanelControllerTest, PainterFollowsTheLoadedDataSetAndTheActiveLayer)
{
    registerTools();
    // A reference into the state of the panel, so the later checks see each change without
    // fetching the painter again.
    const Seg::LabelPainter &painter = panel().sharedState().painter;
    EXPECT_EQ(painter.labelMap(), nullptr);
    loadDataSet();
    EXPECT_EQ(painter.image(), m_dataSet->image());
    ASSERT_NE(painter.labelMap(), nullptr);
    EXPECT_EQ(painter.labelMap(), m_dataSet->pixelwise()->labelMap());

    panel().sharedState().labelMap.setActiveLayer(1);
    ASSERT_NE(m_dataSet->pixelwise(1), nullptr);
    EXPECT_EQ(painter.labelMap(), m_dataSet->pixelwise(1)->labelMap());
    // Without an active layer there is nothing to paint on, even though the dataset is still
    // loaded. Choosing layer 0 again restores its label map.
    panel().sharedState().labelMap.setActiveLayer(std::nullopt);
    EXPECT_EQ(painter.labelMap(), nullptr);
    panel().sharedState().labelMap.setActiveLayer(0);
    EXPECT_EQ(painter.labelMap(), m_dataSet->pixelwise(0)->labelMap());

    // Unloading must clear both pointers, because the dataset they point into may be destroyed
    // afterwards.
    panel().dataUnloaded();
    EXPECT_EQ(painter.labelMap(), nullptr);
    EXPECT_EQ(painter.image(), nullptr);
}

}  // namespace
}  // namespace Quarvex::Testing
