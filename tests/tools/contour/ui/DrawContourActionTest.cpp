// The contour tool as a user reaches it: chosen in the tool panel's chooser on a sequence of 2D
// frames, drawn with mouse events through the 2D view's input dispatch, accepted with Enter and
// propagated with F, all through the panel; held propagation keys through the annotation page.
#include "tools/contour/ui/DrawContourAction.h"

#include "../ContourScene.h"
#include "VindraResources.h"
#include "dataset/FrameInfoDataComponent.h"
#include "support/Controls.h"
#include "tools/framework/AnnotationActionHelpers.h"
#include "tools/framework/ui/AnnotationPanel.h"
#include "tools/framework/ui/StandardToolPanel.h"
#include "tools/framework/ui/ToolChooser.h"
#include "views/annotation/ui/AnnotationView.h"

#include <Quarvex/GL/QtDisplayWidget.h>
#include <Quarvex/Testing/LogCapture.h>
#include <Quarvex/Views/Display.h>
#include <Quarvex/Views/DrawLogInspector.h>
#include <Quarvex/Views/GlObjects.h>
#include <Quarvex/Views/InputEvent.h>
#include <Quarvex/Views/View.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

using namespace Quarvex;
using namespace Quarvex::Testing;

namespace {

struct PanelScene
{
    ContourScene s;
    GUI::RadiologyDisplay display;
    std::unique_ptr<AnnotationPanel> panel;
    DrawContourAction *tool = nullptr;

    explicit PanelScene(int frames = 5, int size = 64)
        : s(frames, size, size)
    {
        GUI::SliceView &view = display.view2D();
        view.setVisibleData({s.dataSet->image(), &s.labelMap()});
        view.glSliceView().setViewportSize(256, 256);
        view.fitToData();
        Resources::init();
        AnnotationActionHelpers::clearRegisteredActions();
        AnnotationActionHelpers::registerBuiltinActions(AnnotationActionHelpers::providedTools(),
                                                        {});
        panel = std::make_unique<AnnotationPanel>(*s.project, DisplayWidgetMultiAdapter(&display),
                                                  nullptr, false, false, nullptr);
        panel->dataLoaded(*s.dataSet);
        QComboBox *chooser = Testing::control<QComboBox>(*panel, "ToolChooser");
        for (int i = 0; i < chooser->count(); ++i)
            if (chooser->itemText(i) == "Draw Contour")
                chooser->setCurrentIndex(i);
        for (const auto &entry : panel->controller().actions())
            if (auto *t = dynamic_cast<DrawContourAction *>(entry.action.get()))
                tool = t;
    }
    ~PanelScene()
    {
        panel->dataUnloaded();
        panel.reset();
        AnnotationActionHelpers::clearRegisteredActions();
    }

    /// The tool's page; its controls are found by their object names.
    QWidget *page() const
    {
        return panel->findChild<QWidget *>(QStringLiteral("AnnotationActionDrawContour"));
    }
    template <class T> T *control(const char *name) const
    {
        T *found = page()->findChild<T *>(QString::fromUtf8(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    void mouse(int type, int button, double x, double y)
    {
        using E = GUI::InputEvent;
        GUI::SliceView &view = display.view2D();
        const Eigen::Vector3d world = s.image().get(-1)->pixelToWorld({x, y, 0.0});
        const Eigen::Vector2d pixel = view.glSliceView().viewState().project(world).head<2>();
        view.handleInputEvent(E::mouse(type, button, type == E::Release ? 0 : button, pixel));
    }
    void click(double x, double y, int button = GUI::InputEvent::Left)
    {
        mouse(GUI::InputEvent::Move, GUI::InputEvent::NoButton, x, y);
        mouse(GUI::InputEvent::Press, button, x, y);
        mouse(GUI::InputEvent::Release, button, x, y);
    }
    bool key(int k)
    {
        QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
        const bool consumed = panel->inputEvent(&press);
        QKeyEvent release(QEvent::KeyRelease, k, Qt::NoModifier);
        panel->inputEvent(&release);
        return consumed;
    }
    void drawSquare(double x0, double y0, double x1, double y1)
    {
        EXPECT_TRUE(key(Qt::Key_Space));
        click(x0, y0);
        click(x1, y0);
        click(x1, y1);
        click(x0, y1, GUI::InputEvent::Right);
    }
};

/// The annotation page with the product's tool panel over five 2D frames, the contour tool
/// chosen; frames 0 and 4 hold a hand-drawn square of A, "A 1". Keys reach the page's canvas
/// as the window system delivers them.
struct PageScene
{
    ContourScene s;
    DataSet *dataSet = nullptr;
    std::unique_ptr<AnnotationView> page;

    PageScene()
    {
        Resources::init();
        AnnotationActionHelpers::clearRegisteredActions();
        AnnotationActionHelpers::registerBuiltinActions(AnnotationActionHelpers::providedTools(),
                                                        {});
        for (Seg::Contour c :
             {s.rectangle(0, 10, 10, 30, 30, 1), s.rectangle(4, 30, 30, 50, 50, 1)}) {
            c.creationMode = Seg::Contour::Manual;
            c.name = "A 1";
            s.storage().add(std::move(c));
        }
        page = std::make_unique<AnnotationView>(
            *s.project, nullptr, StandardToolPanel::factory(*s.project, nullptr, false), false);
        page->resize(1000, 700);
        dataSet = s.dataSet.get();
        s.project->setCurrentDataSet(std::move(s.dataSet));
        auto *panel
            = dynamic_cast<AnnotationPanel *>(page->findChild<QWidget *>("AnnotationToolPanel"));
        QComboBox *chooser = Testing::control<QComboBox>(*panel, "ToolChooser");
        for (int i = 0; i < chooser->count(); ++i)
            if (chooser->itemText(i) == "Draw Contour")
                chooser->setCurrentIndex(i);
    }
    ~PageScene()
    {
        page.reset();
        AnnotationActionHelpers::clearRegisteredActions();
    }

    Seg::ContoursStorageComponent &storage() const
    {
        return *dataSet->pixelwise()->labelMap()->components().get<Seg::ContoursStorageComponent>();
    }
    void key(QEvent::Type type, int k, bool autoRepeat) const
    {
        QKeyEvent event(type, k, Qt::NoModifier, 0, 0, 0, QString(), autoRepeat);
        QApplication::sendEvent(
            Testing::control<GUI::QtDisplayWidget>(*page, "DisplayWidget")->canvas(), &event);
    }
    /// A key held through `repeats` auto-repeats: the window system repeats it as a release and
    /// a press, both marked as repeats, and ends with a plain release.
    void hold(int k, int repeats) const
    {
        key(QEvent::KeyPress, k, false);
        for (int i = 0; i < repeats; ++i) {
            key(QEvent::KeyRelease, k, true);
            key(QEvent::KeyPress, k, true);
        }
        key(QEvent::KeyRelease, k, false);
    }
};

template <class T> T *child(QWidget *page, const char *name)
{
    return page->findChild<T *>(QString::fromUtf8(name));
}

TEST(DrawContourAction, ChosenInThePanelShowsTheDrawPageWithItsDefaults)
{
    PanelScene p;
    ASSERT_NE(p.tool, nullptr);
    ASSERT_TRUE(p.tool->active);
    EXPECT_EQ(p.control<QComboBox>("ContourTypeComboBox")->count(), 6);
    EXPECT_EQ(p.control<QComboBox>("ContourTypeComboBox")->currentText(), "Closed Spline");
    EXPECT_EQ(p.control<QLabel>("labelDivisionFactor")->text(), "21");
    QWidget *page = p.page();
    EXPECT_EQ(child<QLabel>(page, "LabelAdaptiveness")->text(), "50");
    EXPECT_FALSE(p.control<QPushButton>("AcceptContourButton")->isEnabled());
    EXPECT_FALSE(p.control<QPushButton>("DiscardContourButton")->isEnabled());
    EXPECT_TRUE(p.control<QGroupBox>("HelpBox")->isHidden());
    // The groups of the operations, in the order of the operations box.
    const char *const groups[]
        = {"DrawContourGroupBox", "ModifyGroupBox", "GenerateContourGroupBox",
           "ImportExportGroupBox", "PropagateGroupBox"};
    for (int op = 0; op < 5; ++op)
        EXPECT_EQ(p.control<QGroupBox>(groups[op])->isHidden(), op != DrawContourLogic::Draw) << op;
    p.control<QComboBox>("OperationsModeComboBox")->setCurrentIndex(DrawContourLogic::Propagate);
    EXPECT_FALSE(p.control<QGroupBox>("PropagateGroupBox")->isHidden());
    EXPECT_TRUE(p.control<QGroupBox>("DrawContourGroupBox")->isHidden());
}

TEST(DrawContourAction, TypeBoxAndTheToolsKindFollowEachOther)
{
    PanelScene p;
    ASSERT_NE(p.tool, nullptr);
    DrawContourLogic &logic = p.tool->contourLogic();
    auto *types = p.control<QComboBox>("ContourTypeComboBox");
    auto *closed = p.control<QWidget>("ClosedContoursParams");
    auto *open = p.control<QWidget>("OpenContoursParams");
    int announced = 0;
    SignalReceiver receiver;
    logic.kind.signalValueChanged.connect(&receiver, [&] { ++announced; });

    // An open kind set on the tool (a configuration, say): the box shows it with the radius and
    // adaptiveness in place of the refinement.
    logic.kind.setValue(4);
    EXPECT_EQ(types->currentIndex(), 4);
    EXPECT_EQ(types->currentText(), logic.contourKinds().list()[4]);
    EXPECT_TRUE(closed->isHidden());
    EXPECT_FALSE(open->isHidden());
    EXPECT_EQ(types->count(), 6) << "the entries stay";

    // The user's choice reaches the tool once.
    types->setCurrentIndex(0);
    EXPECT_EQ(logic.kind.value(), 0);
    EXPECT_EQ(announced, 2);
    EXPECT_FALSE(closed->isHidden());
    EXPECT_TRUE(open->isHidden());
}

TEST(DrawContourAction, RefinedSplineDrawnWithTheMouseIsPreviewedAndWrittenOnEnter)
{
    PanelScene p;
    ASSERT_NE(p.tool, nullptr);
    p.control<QCheckBox>("RefineCheckBox")->setChecked(true);
    p.drawSquare(20, 20, 40, 40);
    DrawContourLogic &logic = p.tool->contourLogic();
    ASSERT_TRUE(logic.drawingSession().drawing());
    EXPECT_TRUE(logic.drawingSession().contourClosed());
    EXPECT_TRUE(p.control<QPushButton>("AcceptContourButton")->isEnabled());
    EXPECT_FALSE(p.control<QGroupBox>("HelpBox")->isHidden());
    // The preview stands in for the label map in the 2D view, its contour as 255.
    const std::vector<SharedImageSet *> shown = p.display.view2D().visibleData();
    ASSERT_NE(logic.drawingSession().previewImage(), nullptr);
    EXPECT_NE(std::find(shown.begin(), shown.end(), logic.drawingSession().previewImage()),
              shown.end());
    EXPECT_EQ(std::find(shown.begin(), shown.end(), &p.s.labelMap()), shown.end());
    const auto &preview = static_cast<const TypedImage<uint8_t> &>(
        *logic.drawingSession().previewImage()->get(0)->mem());
    EXPECT_EQ(preview.at(30, 30, 0), 255);
    EXPECT_EQ(p.s.count(1), 0);
    // The view draws the spline being edited and the preview's outline.
    {
        const GL::DrawLog log = Testing::recordView(p.display.view2D());
        const Testing::DrawLogInspector drawn(log);
        const std::string name = p.display.view2D().name();
        EXPECT_FALSE(drawn.items(name, "GlSpline").empty());
        EXPECT_FALSE(drawn.items(name, "GlIsolineRenderer").empty());
    }

    EXPECT_TRUE(p.key(Qt::Key_Return));
    EXPECT_FALSE(logic.drawingSession().drawing());
    EXPECT_GT(p.s.count(1), 400);
    EXPECT_EQ(p.s.at(30, 30), 1);
    EXPECT_EQ(p.s.at(5, 5), 0);
    const std::vector<SharedImageSet *> after = p.display.view2D().visibleData();
    EXPECT_NE(std::find(after.begin(), after.end(), &p.s.labelMap()), after.end());
    ASSERT_EQ(p.control<QTableWidget>("ContoursTable")->rowCount(), 1);
    EXPECT_EQ(p.control<QTableWidget>("ContoursTable")->item(0, 0)->text(), "A 1");
    EXPECT_EQ(p.control<QTableWidget>("ContoursTable")->item(0, 1)->text(), "1");
    EXPECT_EQ(p.control<QTableWidget>("ContoursTable")->item(0, 2)->text(), "Manual");
    ASSERT_TRUE(p.panel->sharedState().frameMarker);
    EXPECT_TRUE(p.panel->sharedState().frameMarker(0).first);
    EXPECT_EQ(p.panel->sharedState().frameMarker(0).second,
              p.panel->sharedState().contourFrameColor);

    // The row takes the contour back into editing; its name cell renames it.
    p.control<QTableWidget>("ContoursTable")->selectRow(0);
    EXPECT_TRUE(logic.drawingSession().drawing());
    EXPECT_EQ(p.s.count(1), 0);
    EXPECT_TRUE(p.key(Qt::Key_Return));
    EXPECT_GT(p.s.count(1), 400);
    p.control<QTableWidget>("ContoursTable")->item(0, 0)->setText("Lesion");
    EXPECT_EQ(p.s.storage().contours(0)[0].name, "Lesion");
}

TEST(DrawContourAction, EachPointPlacedAndTheRubberBandAskTheViewsToDrawAgain)
{
    // A closed kind without refinement shows no preview: only the shape itself tells the user
    // where the points went, and a view draws it only when asked to.
    for (const char *kind : {"Closed Spline", "Closed PolyLine", "Open Spline"}) {
        SCOPED_TRACE(kind);
        PanelScene p;
        ASSERT_NE(p.tool, nullptr);
        p.control<QComboBox>("ContourTypeComboBox")->setCurrentText(QString::fromUtf8(kind));
        ASSERT_TRUE(p.key(Qt::Key_Space));
        int updates = 0;
        p.display.signalUpdateRequested.connect([&] { ++updates; });
        const std::pair<double, double> points[] = {{20, 20}, {40, 22}, {38, 40}};
        for (const auto &[x, y] : points) {
            const int before = updates;
            p.click(x, y);
            EXPECT_GT(updates, before) << "a point placed at " << x << ", " << y;
        }
        const int before = updates;
        p.mouse(GUI::InputEvent::Move, GUI::InputEvent::NoButton, 25, 38);
        EXPECT_GT(updates, before) << "the rubber band following the mouse";
        // What the view then draws holds the three points and the line through them.
        const GL::DrawLog log = Testing::recordView(p.display.view2D());
        const Testing::DrawLogInspector drawn(log);
        const std::string name = p.display.view2D().name();
        const std::string shape
            = std::string(kind).find("PolyLine") != std::string::npos ? "GlPolyLine" : "GlSpline";
        EXPECT_FALSE(drawn.items(name, shape).empty());
        ASSERT_TRUE(p.tool->contourLogic().drawingSession().drawing());
        EXPECT_EQ(p.tool->contourLogic().drawingSession().activeAnnotation()->points().size(), 3u);
    }
}

TEST(DrawContourAction, GenerateButtonTracesOnAWorkerAndListsTheOutlines)
{
    PanelScene p;
    ASSERT_NE(p.tool, nullptr);
    p.s.disc(0, 15, 15, 5, 1, 3);
    p.s.disc(0, 45, 45, 6, 1, 3);
    const std::vector<uint8_t> pixels = p.s.copy(3);
    p.s.dataSet->image()->selection().setFocus(3);
    child<QPushButton>(p.page(), "FromSegmentationsButton")->click();
    ASSERT_EQ(p.s.storage().size(3), 2);
    EXPECT_EQ(p.s.storage().contours(3)[0].name, "A 1");
    EXPECT_EQ(p.s.storage().contours(3)[1].name, "A 2");
    EXPECT_EQ(p.s.copy(3), pixels);
    EXPECT_EQ(p.control<QTableWidget>("ContoursTable")->rowCount(), 2);
}

TEST(DrawContourAction, KeyFPropagatesBetweenKeyFramesAndASecondRunReplacesTheFirst)
{
    PanelScene p;
    ASSERT_NE(p.tool, nullptr);
    p.drawSquare(10, 10, 30, 30);
    EXPECT_TRUE(p.key(Qt::Key_Return));
    p.s.dataSet->image()->selection().setFocus(4);
    p.drawSquare(30, 30, 50, 50);
    EXPECT_TRUE(p.key(Qt::Key_Return));
    p.s.dataSet->image()->selection().setFocus(0);
    EXPECT_TRUE(p.key(Qt::Key_F));
    EXPECT_EQ(p.control<QComboBox>("OperationsModeComboBox")->currentIndex(),
              DrawContourLogic::Propagate);
    const auto *info = p.s.labelMap().components().get<FrameInfoDataComponent>();
    for (int f = 1; f <= 3; ++f) {
        SCOPED_TRACE(f);
        ASSERT_EQ(p.s.storage().size(f), 1);
        EXPECT_EQ(p.s.storage().contours(f)[0].creationMode, Seg::Contour::AutomaticModes);
        EXPECT_GT(p.s.count(1, f), 300);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->frameType(uint64_t(f)), FrameInfoDataComponent::Propagated);
    }
    EXPECT_TRUE(p.key(Qt::Key_F));
    for (int f = 1; f <= 3; ++f)
        EXPECT_EQ(p.s.storage().size(f), 1);
    // The list of all frames shows the two hand-drawn and three automatic contours.
    child<QRadioButton>(p.page(), "radioButtonViewAllFrames")->setChecked(true);
    EXPECT_EQ(p.control<QTableWidget>("ContoursTable")->rowCount(), 5);
}

// F, B and G propagate on the press, on each auto-repeat of a held key and on the release, every
// run from the shown frame again: the log names the boundaries of each run, and the frames in
// between keep one propagated contour each.
TEST(DrawContourAction, HeldPropagationKeysPropagateOnThePressEachRepeatAndTheRelease)
{
    PageScene p;
    struct Case
    {
        const char *name;
        int key, shownFrame, repeats;
    };
    for (const Case &c :
         {Case{"F", Qt::Key_F, 0, 0}, Case{"F", Qt::Key_F, 0, 3}, Case{"B", Qt::Key_B, 4, 0},
          Case{"B", Qt::Key_B, 4, 2}, Case{"G", Qt::Key_G, 0, 0}, Case{"G", Qt::Key_G, 0, 5}}) {
        SCOPED_TRACE(std::string(c.name) + " with " + std::to_string(c.repeats) + " repeats");
        p.dataSet->image()->selection().setFocus(c.shownFrame);
        Testing::LogCapture log;
        p.hold(c.key, c.repeats);
        int runs = 0;
        for (const Log::Entry &e : log.entries())
            runs += e.category == "DrawContourAction"
                    && e.text == "Propagation boundaries are 1 : 5 for contour A 1";
        EXPECT_EQ(runs, c.repeats + 2);
        for (int f = 1; f <= 3; ++f) {
            ASSERT_EQ(p.storage().size(f), 1) << f;
            EXPECT_EQ(p.storage().contours(f)[0].creationMode, Seg::Contour::AutomaticModes);
        }
    }
}

TEST(DrawContourAction, SmartSplineClickedBesideAnEdgeWithTheMouseFollowsIt)
{
    // Closed with the right button, or accepted with Enter while still placing.
    for (const bool enter : {false, true}) {
        SCOPED_TRACE(enter ? "Enter" : "right click");
        // One frame of 160 x 160 with a bright disc of radius 40, its rim halfway up at the
        // radius.
        PanelScene p(1, 160);
        ASSERT_NE(p.tool, nullptr);
        const Eigen::Vector2d centre(80.4, 77.6);
        const double radius = 40.0;
        TypedImage<int16_t> &pixels = p.s.intensities();
        for (int y = 0; y < 160; ++y)
            for (int x = 0; x < 160; ++x) {
                const double r = (Eigen::Vector2d(x, y) - centre).norm();
                pixels.at(x, y, 0)
                    = int16_t(std::lround(100 + 800 * std::clamp(radius + 0.5 - r, 0.0, 1.0)));
            }
        p.s.dataSet->image()->get(0)->setDirtyMem();

        // The display in a window, as the user sees it; the mouse works on its canvas.
        GUI::QtDisplayWidget window(&p.display);
        window.resize(640, 640);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        GUI::SliceView &view = p.display.view2D();
        view.fitToData();
        auto send = [&](QEvent::Type type, Qt::MouseButton button, const Eigen::Vector2d &at) {
            const Eigen::Vector3d world = p.s.image().get(0)->pixelToWorld({at.x(), at.y(), 0});
            const Eigen::Vector2d shown = view.glSliceView().viewState().project(world).head<2>();
            const QPoint pos(int(std::lround(shown.x())) + view.viewport().x(),
                             int(std::lround(shown.y())) + view.viewport().y());
            const Qt::MouseButtons held
                = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
            QMouseEvent event(type, pos, window.canvas()->mapToGlobal(pos), button, held,
                              Qt::NoModifier);
            QApplication::sendEvent(window.canvas(), &event);
        };

        p.control<QComboBox>("ContourTypeComboBox")->setCurrentText(QStringLiteral("Smart Spline"));
        ASSERT_TRUE(p.key(Qt::Key_Space));
        // Six clicks four pixels off the rim, outside and inside by turns; the last one with
        // the right button, or all with the left one and then Enter.
        std::vector<Eigen::Vector2d> clicks;
        for (int i = 0; i < 6; ++i) {
            const double a = 2 * M_PI * i / 6 + 0.2, r = radius + (i % 2 ? -4.0 : 4.0);
            clicks.push_back(centre + r * Eigen::Vector2d(std::cos(a), std::sin(a)));
        }
        for (std::size_t i = 0; i < clicks.size(); ++i) {
            const Qt::MouseButton button
                = i + 1 < clicks.size() || enter ? Qt::LeftButton : Qt::RightButton;
            send(QEvent::MouseMove, Qt::NoButton, clicks[i]);
            send(QEvent::MouseButtonPress, button, clicks[i]);
            send(QEvent::MouseButtonRelease, button, clicks[i]);
        }
        DrawContourLogic &logic = p.tool->contourLogic();
        if (enter) {
            EXPECT_TRUE(logic.drawingSession().drawing());
            EXPECT_TRUE(p.key(Qt::Key_Return));
        }

        // The outline is complete and written: a closed spline through points on the rim, the
        // closing stretch too, whose pixels are the disc's but for a thin seam.
        EXPECT_FALSE(logic.drawingSession().drawing());
        ASSERT_EQ(p.s.storage().size(0), 1);
        const Seg::Contour &stored = p.s.storage().contours(0)[0];
        EXPECT_EQ(stored.type, Seg::Contour::Type::ClosedSpline);
        EXPECT_GT(stored.points.size(), 2 * clicks.size());
        for (const Eigen::Vector3d &point : stored.points)
            EXPECT_NEAR((p.s.image().get(0)->worldToPixel(point).head<2>() - centre).norm(), radius,
                        1.0);
        int disc = 0, differing = 0;
        for (int y = 0; y < 160; ++y)
            for (int x = 0; x < 160; ++x) {
                const bool inside = (Eigen::Vector2d(x, y) - centre).norm() < radius;
                disc += inside;
                differing += inside != (p.s.at(x, y) == 1);
            }
        EXPECT_LT(differing, disc / 50);
        EXPECT_EQ(p.control<QComboBox>("ContourTypeComboBox")->currentText(), "Smart Spline");
    }
}

}  // namespace
