// Displays, layout, adapters, the draw log and its raster painting, event dispatch and the
// default handlers, all without OpenGL.
#include <Quarvex/Core/ByteSize.h>
#include <Quarvex/Data/DisplayOptions2d.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Views/Adapters.h>
#include <Quarvex/Views/DefaultEventHandlers.h>
#include <Quarvex/Views/Display.h>
#include <Quarvex/Views/DrawLog.h>
#include <Quarvex/Views/DrawLogInspector.h>
#include <Quarvex/Views/RasterPainter.h>

#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tuple>

using namespace Quarvex;
using namespace Quarvex::GUI;

namespace {

std::unique_ptr<SharedImageSet> makeVolume(int w = 16, int h = 12, int s = 10)
{
    ImageDescriptor d(PixelType::UInt8, w, h, s);
    d.setSpacing({1.0, 1.0, 2.0}, true);
    auto mem = TypedImage<uint8_t>::zeros(d);
    for (int z = 0; z < s; ++z)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                mem->at(x, y, z) = uint8_t(10 * z + (x > w / 2 ? 5 : 0));
    return std::make_unique<SharedImageSet>(std::make_shared<SharedImage>(std::move(mem)));
}

std::unique_ptr<SharedImageSet> makeImage2D()
{
    auto mem = TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UInt8, 8, 8, 1));
    mem->fill(200);
    return std::make_unique<SharedImageSet>(std::make_shared<SharedImage>(std::move(mem)));
}

/// Records which handler saw an event.
class Probe : public EventHandler
{
public:
    Probe(std::vector<std::string> &seen, std::string name, bool consume)
        : m_seen(seen)
        , m_name(std::move(name))
        , m_consume(consume)
    {
    }
    EventResult handleInputEvent(const InputEvent &) override
    {
        m_seen.push_back(m_name);
        return m_consume ? EventResult::accept() : EventResult::ignore();
    }

private:
    std::vector<std::string> &m_seen;
    std::string m_name;
    bool m_consume;
};

class ProbeObject : public ViewObject
{
public:
    ProbeObject(std::vector<std::string> &seen, std::string name)
        : m_seen(seen)
        , m_name(std::move(name))
    {
    }
    EventResult handleInputEvent(const InputEvent &, GlView &) override
    {
        m_seen.push_back(m_name);
        return {};
    }

private:
    std::vector<std::string> &m_seen;
    std::string m_name;
};

}  // namespace

TEST(RadiologyDisplay, FiveViewsAndTheLayoutFollowsTheData)
{
    RadiologyDisplay display;
    ASSERT_EQ(display.views().size(), 5u);
    const std::vector<std::pair<std::string, View::Kind>> expected
        = {{"2D", View::View2D},
           {"Axial", View::SliceOfVolume},
           {"Sagittal", View::SliceOfVolume},
           {"Coronal", View::SliceOfVolume},
           {"3D", View::View3D}};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(display.view(int(i))->name(), expected[i].first);
        EXPECT_EQ(display.view(int(i))->kind(), expected[i].second);
    }
    display.resize({802, 602});
    auto volume = makeVolume();
    display.showData(volume.get());
    // A volume: the three slice views and the 3D view in a 2 × 2 grid, the 2D view hidden.
    EXPECT_TRUE(display.view2D().viewport().isEmpty());
    EXPECT_EQ(display.sliceView(0).viewport(), QRect(0, 0, 400, 300));
    EXPECT_EQ(display.sliceView(1).viewport(), QRect(402, 0, 400, 300));
    EXPECT_EQ(display.sliceView(2).viewport(), QRect(0, 302, 400, 300));
    EXPECT_EQ(display.view3D().viewport(), QRect(402, 302, 400, 300));
    EXPECT_EQ(display.viewAt(500, 400), &display.view3D());

    // Maximised, one row, one column.
    display.autoLayouter()->setMaximizedView(&display.sliceView(1));
    display.relayout();
    EXPECT_EQ(display.sliceView(1).viewport(), QRect(0, 0, 802, 602));
    EXPECT_TRUE(display.sliceView(0).viewport().isEmpty());
    display.autoLayouter()->setMaximizedView(nullptr);
    DisplayWidgetMultiAdapter(&display).setLayoutMode(1);
    EXPECT_EQ(display.sliceView(0).viewport().height(), 602);
    DisplayWidgetMultiAdapter(&display).setLayoutMode(2);
    EXPECT_EQ(display.sliceView(0).viewport().width(), 802);

    // 2D data only: the 2D view alone.
    RadiologyDisplay flat;
    flat.resize({300, 200});
    auto image = makeImage2D();
    flat.showData(image.get());
    EXPECT_EQ(flat.view2D().viewport(), QRect(0, 0, 300, 200));
    EXPECT_TRUE(flat.sliceView(0).viewport().isEmpty());
}

TEST(RadiologyDisplay, RecordsOnePassPerShownViewAndPaintsIt)
{
    RadiologyDisplay display;
    display.resize({402, 302});
    auto volume = makeVolume();
    display.showData(volume.get());
    for (const auto &v : display.views())
        v->fitToData();
    display.sliceView(0).setBorderOptions({true, 2, 0, QColor(Qt::yellow), 0, QColor(), false});
    GL::DrawLog log;
    display.render(log);
    const Testing::DrawLogInspector inspector(log);
    EXPECT_EQ(inspector.viewNames(),
              (std::vector<std::string>{"Axial", "Sagittal", "Coronal", "3D"}));
    ASSERT_EQ(inspector.items("Axial", "slice").size(), 1u);
    EXPECT_EQ(inspector.items("Axial", "border").size(), 1u);
    ASSERT_EQ(inspector.itemsOfKind("3D", GL::PrimitiveKind::Volume).size(), 1u);
    EXPECT_FALSE(inspector.itemsOfKind("3D", GL::PrimitiveKind::Volume)[0]->volume->lowQuality);

    // The axial view at the volume's centre shows slice z = 4 or 5 (value 40 or 50 left), away
    // from the lines where the other planes cut it.
    const QImage painted = RasterPainter::paint(log, display.size());
    const QRect axial = display.sliceView(0).viewport();
    const QRgb centreLeft = painted.pixel(axial.center().x() - 20, axial.center().y() - 10);
    EXPECT_EQ(qRed(centreLeft),
              inspector.slicePixel("Axial", axial.width() / 2 - 20, axial.height() / 2 - 10)
                  & 0xff);
    EXPECT_EQ(painted.pixel(axial.left() + 1, axial.top() + 1), qRgb(255, 255, 0));  // border
    // The 3D view drew something that is not background.
    const QRect v3 = display.view3D().viewport();
    EXPECT_NE(painted.pixel(v3.center()), qRgb(0, 0, 0));
}

TEST(DisplayAdapter, WorksWithZeroViewsAndFindsViews)
{
    const DisplayWidgetMultiAdapter none;
    EXPECT_EQ(none.number2DViews() + none.numberSliceViews() + none.number3DViews(), 0);
    EXPECT_TRUE(none.views().empty());
    EXPECT_FALSE(none.viewGroup(0).has_value());
    EXPECT_FALSE(none.view2D());
    none.view2D().addEventHandler(std::make_unique<EventHandler>());  // does nothing
    EXPECT_TRUE(none.view2D().interactions().empty());
    none.update();
    none.showMPRViews(false);

    RadiologyDisplay display;
    const DisplayWidgetMultiAdapter adapter(&display);
    EXPECT_EQ(adapter.number2DViews(), 1);
    EXPECT_EQ(adapter.numberSliceViews(), 3);
    EXPECT_EQ(adapter.number3DViews(), 1);
    EXPECT_EQ(
        adapter.views(DisplayWidgetMultiAdapter::SliceViews | DisplayWidgetMultiAdapter::Views3D)
            .size(),
        4u);
    auto volume = makeVolume();
    display.showData(volume.get());
    EXPECT_EQ(adapter.dataViews(volume.get()).size(), 4u);
    EXPECT_TRUE(adapter.viewSlice(0).acceptsData(*volume));
    EXPECT_FALSE(adapter.view2D().acceptsData(*volume));

    // The slice planes meet where their centres say; parallel planes meet nowhere.
    const Eigen::Vector3d p(3.0, -4.0, 7.5);
    Seg::centerSliceViewsAt(adapter, p);
    const auto group = adapter.viewGroup(0);
    ASSERT_TRUE(group.has_value());
    ASSERT_TRUE(group->intersectionCenter().has_value());
    EXPECT_LT((*group->intersectionCenter() - p).norm(), 1e-9);
    display.sliceView(1).glSliceView().slice().setSlice(Slice(Slice::Axial));
    EXPECT_FALSE(group->intersectionCenter().has_value());
}

TEST(ViewDispatch, ObjectsFirstThenHandlersByPriority)
{
    SliceView view("v", Slice::Axial, true);
    std::vector<std::string> seen;
    ProbeObject first(seen, "object1"), second(seen, "object2");
    view.addViewObject(&first);
    view.addViewObject(&second);
    view.addEventHandler(std::make_unique<Probe>(seen, "low", false), -5);
    view.addEventHandler(std::make_unique<Probe>(seen, "a", false), 10);
    view.addEventHandler(std::make_unique<Probe>(seen, "b", true), 10);
    view.addEventHandler(std::make_unique<Probe>(seen, "never", true), 0);
    const EventResult r = view.handleInputEvent(InputEvent::mouse(0, 1, 1, {1, 1}));
    EXPECT_TRUE(r.consumed);
    EXPECT_EQ(seen, (std::vector<std::string>{"object2", "object1", "a", "b"}));

    // A removed handler comes back to the caller and sees nothing more.
    EventHandler *b = view.eventHandlers()[1];
    auto owned = view.removeEventHandler(b);
    EXPECT_EQ(owned.get(), b);
    seen.clear();
    view.handleInputEvent(InputEvent::mouse(0, 1, 1, {1, 1}));
    EXPECT_EQ(seen, (std::vector<std::string>{"object2", "object1", "a", "never"}));
}

class SliceHandlerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        volume = makeVolume(40, 30, 20);
        view.setVisibleData({volume.get()});
        view.glSliceView().setViewportSize(200, 100);
        view.fitToData();
        handler = new SliceViewDefaultEventHandler(view);
        view.addEventHandler(std::unique_ptr<EventHandler>(handler));
    }
    void drag(int button, Eigen::Vector2d from, Eigen::Vector2d to, int modifiers = 0)
    {
        view.handleInputEvent(
            InputEvent::mouse(InputEvent::Press, button, button, from, modifiers));
        view.handleInputEvent(
            InputEvent::mouse(InputEvent::Move, 0, button, (from + to) / 2, modifiers));
        view.handleInputEvent(InputEvent::mouse(InputEvent::Move, 0, button, to, modifiers));
        view.handleInputEvent(InputEvent::mouse(InputEvent::Release, button, 0, to, modifiers));
    }
    Eigen::Vector3d worldAt(Eigen::Vector2d px) const
    {
        return view.glView().viewState().unproject(px.x(), px.y(), 0.5);
    }

    SliceView view{"Axial", Slice::Axial, true};
    std::unique_ptr<SharedImageSet> volume;
    SliceViewDefaultEventHandler *handler = nullptr;
};

TEST_F(SliceHandlerTest, PanZoomWindowLevelAndSlices)
{
    // Pan (middle): the world point under the cursor follows it.
    const Eigen::Vector3d grabbed = worldAt({50, 40});
    drag(InputEvent::Middle, {50, 40}, {80, 60});
    EXPECT_LT((worldAt({80, 60}) - grabbed).norm(), 1e-9);

    // Zoom (right) in a slice view of a volume: dragging up magnifies.
    const double zoom = view.glSliceView().zoom();
    drag(InputEvent::Right, {100, 50}, {100, 20});
    EXPECT_GT(view.glSliceView().zoom(), zoom);

    // Window/level (left): right widens the window, down raises the level.
    drag(InputEvent::Left, {100, 50}, {140, 70});
    const auto *options = volume->components().get<DisplayOptions2d>();
    ASSERT_NE(options, nullptr);
    const double w0 = 195.0;  // the value range 0 .. 195 of the volume
    EXPECT_NEAR(options->window(), w0 + 40 * w0 / 256, 1e-9);
    EXPECT_NEAR(options->level(), w0 / 2 + 20 * w0 / 256, 1e-9);

    // Moving through slices: the wheel, keys and Shift+left drag step one voxel (2 mm) along
    // the normal.
    const double z0 = view.glSliceView().slice().slice().center().z();
    view.handleInputEvent(InputEvent::wheel(120, {10, 10}));
    EXPECT_NEAR(view.glSliceView().slice().slice().center().z(), z0 + 2.0, 1e-9);
    view.handleInputEvent(InputEvent::keyPress(Qt::Key_Down));
    EXPECT_NEAR(view.glSliceView().slice().slice().center().z(), z0, 1e-9);
    drag(InputEvent::Left, {10, 50}, {10, 38}, InputEvent::Shift);  // 12 px up: 3 slices
    EXPECT_NEAR(view.glSliceView().slice().slice().center().z(), z0 + 6.0, 1e-9);
}

// A drag whose release never came (a menu or a box brought up by the press took it) ends at
// the first move without its button: neither that move nor later ones go on with it.
TEST_F(SliceHandlerTest, ADragEndsAtAMoveWithoutItsButton)
{
    const auto shown = [&] {
        const auto *options = volume->components().get<DisplayOptions2d>();
        return std::make_tuple(view.glSliceView().zoom(), options ? options->window() : 0.0,
                               view.glSliceView().slice().slice().center());
    };
    for (const int button : {InputEvent::Left, InputEvent::Right, InputEvent::Middle}) {
        SCOPED_TRACE(button);
        const auto before = shown();
        view.handleInputEvent(InputEvent::mouse(InputEvent::Press, button, button, {100, 50}));
        view.handleInputEvent(InputEvent::mouse(InputEvent::Move, 0, 0, {140, 20}));
        view.handleInputEvent(InputEvent::mouse(InputEvent::Move, 0, InputEvent::Left, {180, 90}));
        EXPECT_EQ(shown(), before);
    }
}

TEST_F(SliceHandlerTest, SteppingStopsAtTheFirstAndTheLastSlice)
{
    // 20 slices; the fitted view starts between the middle two.
    const auto sliceIndex = [this] {
        return volume->img()->worldToPixel(view.glSliceView().slice().slice().center()).z();
    };
    for (int i = 0; i < 5; ++i)
        view.handleInputEvent(InputEvent::keyPress(Qt::Key_PageUp));
    EXPECT_NEAR(sliceIndex(), 19.0, 1e-9);
    view.handleInputEvent(InputEvent::wheel(120, {10, 10}));
    EXPECT_NEAR(sliceIndex(), 19.0, 1e-9);
    view.handleInputEvent(InputEvent::keyPress(Qt::Key_Down));
    EXPECT_NEAR(sliceIndex(), 18.0, 1e-9);
    for (int i = 0; i < 30; ++i)
        view.handleInputEvent(InputEvent::wheel(-120, {10, 10}));
    EXPECT_NEAR(sliceIndex(), 0.0, 1e-9);
    drag(InputEvent::Left, {10, 38}, {10, 50}, InputEvent::Shift);  // 3 slices down
    EXPECT_NEAR(sliceIndex(), 0.0, 1e-9);

    // A plane placed outside the data steps back towards it, never further out.
    Slice s = view.glSliceView().slice().slice();
    s.setCenter(volume->img()->pixelToWorld(Eigen::Vector3d(20, 15, -4)));
    view.glSliceView().slice().setSlice(s);
    view.handleInputEvent(InputEvent::keyPress(Qt::Key_Down));
    EXPECT_NEAR(sliceIndex(), -4.0, 1e-9);
    view.handleInputEvent(InputEvent::keyPress(Qt::Key_Up));
    EXPECT_NEAR(sliceIndex(), -3.0, 1e-9);
}

TEST_F(SliceHandlerTest, ZoomAtTheCursorKeepsThePointUnderIt)
{
    SliceView flat("2D", Slice::Axial, false);
    auto image = makeImage2D();
    flat.setVisibleData({image.get()});
    flat.glSliceView().setViewportSize(120, 80);
    flat.fitToData();
    flat.addEventHandler(std::make_unique<SliceViewDefaultEventHandler>(flat));
    const auto world
        = [&](double x, double y) { return flat.glView().viewState().unproject(x, y, 0.5); };
    const Eigen::Vector3d under = world(30, 20);
    flat.handleInputEvent(InputEvent::mouse(InputEvent::Press, 2, 2, {30, 20}));
    flat.handleInputEvent(InputEvent::mouse(InputEvent::Move, 0, 2, {30, 0}));
    flat.handleInputEvent(InputEvent::mouse(InputEvent::Release, 2, 0, {30, 0}));
    EXPECT_GT(flat.glSliceView().zoom(), 1.0);
    EXPECT_LT((world(30, 20) - under).norm(), 1e-9);
    // Ctrl+wheel zooms at the cursor too.
    const Eigen::Vector3d under2 = world(90, 60);
    flat.handleInputEvent(InputEvent::wheel(-240, {90, 60}, InputEvent::Ctrl));
    EXPECT_LT((world(90, 60) - under2).norm(), 1e-9);
}

TEST_F(SliceHandlerTest, ContextMenuResetRestoresTheFittedView)
{
    const Slice fitted = view.glSliceView().slice().slice();
    const double scale = view.glSliceView().scale();
    drag(InputEvent::Middle, {50, 40}, {80, 60});
    view.handleInputEvent(InputEvent::wheel(120, {10, 10}));
    view.glSliceView().setZoom(3.0);
    const EventResult r = view.handleInputEvent(InputEvent::contextMenu({5, 5}));
    ASSERT_TRUE(r.menu);
    MenuAction *reset = r.menu->findAction("Reset");
    ASSERT_NE(reset, nullptr);
    reset->callback();
    EXPECT_EQ(view.glSliceView().slice().slice(), fitted);
    EXPECT_EQ(view.glSliceView().zoom(), 1.0);
    EXPECT_EQ(view.glSliceView().scale(), scale);
}

/// An object of a tool that uses right presses; told to, it leaves the view as it takes one (a
/// tool that ends with its click).
class RightClickUser final : public ViewObject
{
public:
    RightClickUser(View &view, bool leaves)
        : m_view(view)
        , m_leaves(leaves)
    {
        m_view.addViewObject(this);
    }
    ~RightClickUser() override { m_view.removeViewObject(this); }
    EventResult handleInputEvent(const InputEvent &e, GlView &) override
    {
        if (e.kind != InputEvent::Kind::Mouse || e.type != InputEvent::Press
            || e.button != InputEvent::Right)
            return {};
        if (m_leaves)
            m_view.removeViewObject(this);
        return EventResult::accept();
    }

private:
    View &m_view;
    bool m_leaves;
};

// A right click belongs to what took its press: one a tool's object used brings up no menu,
// also when the object left the view with it; one the view's handler took (to zoom) brings the
// handler's menu, as does the menu key after a used click.
TEST_F(SliceHandlerTest, TheMenuOfARightClickComesOnlyFromWhatTookItsPress)
{
    const struct
    {
        const char *what;
        bool object;
        bool objectLeaves;
        int trigger;
        bool menu;
    } cases[] = {
        {"a tool's object took the press", true, false, InputEvent::MenuByClick, false},
        {"the object left the view as it took it", true, true, InputEvent::MenuByClick, false},
        {"the handler took it", false, false, InputEvent::MenuByClick, true},
        {"the menu key after a used click", true, false, InputEvent::MenuByKeyboard, true},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.what);
        std::optional<RightClickUser> user;
        if (row.object)
            user.emplace(view, row.objectLeaves);
        const Eigen::Vector2d at(60, 40);
        EXPECT_TRUE(view.handleInputEvent(InputEvent::mouse(InputEvent::Press, InputEvent::Right,
                                                            InputEvent::Right, at))
                        .consumed);
        const EventResult r = view.handleInputEvent(InputEvent::contextMenu(at, row.trigger));
        EXPECT_TRUE(r.consumed);
        ASSERT_EQ(r.menu != nullptr, row.menu);
        if (r.menu) {
            EXPECT_NE(r.menu->findAction("Reset"), nullptr);
        }
        view.handleInputEvent(InputEvent::mouse(InputEvent::Release, InputEvent::Right, 0, at));
    }
}

TEST(VolumeHandler, RotatePanRollAndReset)
{
    VolumeView view("3D");
    auto volume = makeVolume(20, 20, 10);
    view.setVisibleData({volume.get()});
    view.glVolumeView().setViewportSize(200, 200);
    view.fitToData();
    const Eigen::Matrix4d fitted = view.glVolumeView().viewMatrix();
    auto owned = std::make_unique<VolumeViewDefaultEventHandler>(view);
    auto *handler = owned.get();
    view.addEventHandler(std::move(owned));
    const Eigen::Vector3d centre = volume->img()->pixelToWorld(volume->img()->pixelCenter());
    handler->setRotationCenter(centre);

    // Left drag rotates about the centre: the distance to it is kept, the view direction turns.
    view.handleInputEvent(InputEvent::mouse(0, 1, 1, {100, 100}));
    EXPECT_TRUE(view.glVolumeView().interacting());
    view.handleInputEvent(InputEvent::mouse(2, 0, 1, {160, 100}));
    view.handleInputEvent(InputEvent::mouse(1, 1, 0, {160, 100}));
    EXPECT_FALSE(view.glVolumeView().interacting());
    const Eigen::Matrix4d rotated = view.glVolumeView().viewMatrix();
    EXPECT_NEAR((rotated.block<3, 1>(0, 3) - centre).norm(),
                (fitted.block<3, 1>(0, 3) - centre).norm(), 1e-9);
    EXPECT_GT((rotated.block<3, 1>(0, 2) - fitted.block<3, 1>(0, 2)).norm(), 0.1);
    EXPECT_NEAR(handler->rotation().x(), -0.6, 1e-12);

    // Middle drag pans, Shift+left rolls about the viewing axis.
    view.handleInputEvent(InputEvent::mouse(0, 4, 4, {100, 100}));
    view.handleInputEvent(InputEvent::mouse(2, 0, 4, {110, 100}));
    view.handleInputEvent(InputEvent::mouse(1, 4, 0, {110, 100}));
    EXPECT_NE(handler->pan(), Eigen::Vector2d::Zero());
    const Eigen::Vector3d axis = view.glVolumeView().viewMatrix().block<3, 1>(0, 2);
    view.handleInputEvent(InputEvent::mouse(0, 1, 1, {100, 100}, InputEvent::Shift));
    view.handleInputEvent(InputEvent::mouse(2, 0, 1, {130, 100}, InputEvent::Shift));
    view.handleInputEvent(InputEvent::mouse(1, 1, 0, {130, 100}, InputEvent::Shift));
    EXPECT_LT((view.glVolumeView().viewMatrix().block<3, 1>(0, 2) - axis).norm(), 1e-9);

    // A rotation whose release a menu took ends at the next move without a button.
    const Eigen::Matrix4d settled = view.glVolumeView().viewMatrix();
    view.handleInputEvent(InputEvent::mouse(0, 1, 1, {100, 100}));
    view.handleInputEvent(InputEvent::mouse(2, 0, 0, {140, 120}));
    EXPECT_FALSE(view.glVolumeView().interacting());
    view.handleInputEvent(InputEvent::mouse(2, 0, 1, {180, 140}));
    EXPECT_EQ(view.glVolumeView().viewMatrix(), settled);

    const EventResult r = view.handleInputEvent(InputEvent::contextMenu({5, 5}));
    ASSERT_TRUE(r.menu && r.menu->findAction("Reset"));
    r.menu->findAction("Reset")->callback();
    EXPECT_EQ(view.glVolumeView().viewMatrix(), fitted);
    EXPECT_EQ(handler->pan(), Eigen::Vector2d::Zero());
    EXPECT_EQ(handler->rotation(), Eigen::Vector3d::Zero());
}

TEST(VolumeView, LowQualityWhileInteractingAndHitTest)
{
    RadiologyDisplay display;
    display.resize({400, 400});
    auto volume = makeVolume(20, 20, 10);
    display.showData(volume.get());
    display.autoLayouter()->setMaximizedView(&display.view3D());
    display.relayout();
    VolumeView &v3 = display.view3D();
    v3.fitToData();
    v3.glVolumeView().setUseLowQualityRenderingDuringInteraction(true);
    v3.glVolumeView().setInteracting(true);
    GL::DrawLog log;
    display.render(log);
    EXPECT_TRUE(Testing::DrawLogInspector(log)
                    .itemsOfKind("3D", GL::PrimitiveKind::Volume)[0]
                    ->volume->lowQuality);
    v3.glVolumeView().setInteracting(false);
    EXPECT_TRUE(v3.glVolumeView().dirty());
    log.clear();
    display.render(log);
    EXPECT_FALSE(Testing::DrawLogInspector(log)
                     .itemsOfKind("3D", GL::PrimitiveKind::Volume)[0]
                     ->volume->lowQuality);

    // The ray through the middle hits the front face of the volume (y = −10 mm, values 0 are
    // transparent, so the first opaque slab decides).
    const auto hit = v3.glVolumeView().firstHitpointLocation({200, 200});
    ASSERT_TRUE(hit.has_value());
    EXPECT_NEAR(hit->y(), -10.0, 0.6);
    EXPECT_FALSE(v3.glVolumeView().firstHitpointLocation({0, 0}).has_value());
}

// Interaction quality only for volumes above the threshold: the 20 × 20 × 10 bytes of this one
// are below a threshold of one megabyte.
TEST(VolumeView, LowQualityOnlyAboveTheSizeThreshold)
{
    RadiologyDisplay display;
    display.resize({400, 400});
    auto volume = makeVolume(20, 20, 10);
    display.showData(volume.get());
    VolumeView &v3 = display.view3D();
    v3.fitToData();
    v3.glVolumeView().setInteracting(true);
    const auto lowQuality = [&] {
        GL::DrawLog log;
        display.render(log);
        return Testing::DrawLogInspector(log)
            .itemsOfKind("3D", GL::PrimitiveKind::Volume)[0]
            ->volume->lowQuality;
    };
    struct Case
    {
        std::optional<ByteSize> threshold;
        bool low;
    };
    for (const Case &c :
         {Case{ByteSize::fromMB(1), false}, Case{ByteSize(1000), true}, Case{std::nullopt, true}}) {
        v3.glVolumeView().setUseLowQualityRenderingDuringInteraction(true, c.threshold);
        EXPECT_EQ(lowQuality(), c.low) << (c.threshold ? c.threshold->bytes() : 0);
    }
}

// The slice views of volumes show where the other two planes cut them, in those planes'
// colours, with a gap where all three meet; the 3D view outlines the planes on request. The
// context menus switch both.
TEST(RadiologyDisplay, PlanesShowInTheOtherViews)
{
    RadiologyDisplay display;
    display.resize({402, 302});
    auto volume = makeVolume();
    display.showData(volume.get());
    for (const auto &v : display.views())
        v->fitToData();
    SliceView &axial = display.sliceView(0);
    const auto drawn = [](const View &view, const std::string &tag) {
        const GL::DrawLog log = Testing::recordView(view);
        std::vector<GL::DrawItem> out;
        for (const GL::DrawItem *item : Testing::DrawLogInspector(log).items(view.name(), tag))
            out.push_back(*item);
        return out;
    };
    const std::vector<GL::DrawItem> lines = drawn(axial, "intersection");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].color(), display.sliceView(1).planeColor());
    EXPECT_EQ(lines[1].color(), display.sliceView(2).planeColor());
    // The sagittal plane (x through the centre) is a vertical line in the axial view, split
    // around the point where the planes meet, which the view shows at its centre.
    const GL::ViewState state = axial.glView().viewState();
    const Eigen::Vector3d meet
        = state.project(display.sliceView(1).glSliceView().slice().slice().center());
    ASSERT_EQ(lines[0].vertices.size(), 4u);
    std::vector<double> ys;
    for (const Eigen::Vector3d &v : lines[0].vertices) {
        EXPECT_NEAR(v.x(), meet.x(), 1e-6);
        ys.push_back(v.y());
    }
    std::sort(ys.begin(), ys.end());
    EXPECT_NEAR(ys[0], 0.0, 1e-6);
    EXPECT_NEAR(ys[1], meet.y() - 14.0, 1e-6);
    EXPECT_NEAR(ys[2], meet.y() + 14.0, 1e-6);
    EXPECT_NEAR(ys[3], double(axial.viewport().height()), 1e-6);
    EXPECT_TRUE(drawn(display.view2D(), "intersection").empty()) << "the 2D view has no others";

    // The axial view's menu switches the lines of all three slice views.
    SliceViewDefaultEventHandler handler(axial);
    EventResult menu = handler.handleInputEvent(InputEvent::contextMenu({10, 10}));
    MenuAction *linesEntry = menu.menu->findAction("Show Intersection Lines");
    ASSERT_NE(linesEntry, nullptr);
    EXPECT_TRUE(linesEntry->checked);
    linesEntry->callback();
    for (int plane = 0; plane < 3; ++plane)
        EXPECT_TRUE(drawn(display.sliceView(plane), "intersection").empty()) << plane;

    // The 3D view outlines each plane where it cuts the volume: the axial plane through the
    // centre is the 16 × 12 mm rectangle of the box at its height.
    VolumeView &v3 = display.view3D();
    EXPECT_TRUE(drawn(v3, "slices").empty());
    VolumeViewDefaultEventHandler handler3D(v3);
    menu = handler3D.handleInputEvent(InputEvent::contextMenu({10, 10}));
    ASSERT_NE(menu.menu->findAction("Show Slices"), nullptr);
    menu.menu->findAction("Show Slices")->callback();
    EXPECT_EQ(v3.showSlices(), 1);
    const std::vector<GL::DrawItem> outlines = drawn(v3, "slices");
    ASSERT_EQ(outlines.size(), 3u);
    EXPECT_EQ(outlines[0].color(), axial.planeColor());
    const double z = axial.glSliceView().slice().slice().center().z();
    Eigen::AlignedBox3d box;
    for (const Eigen::Vector3d &v : outlines[0].vertices) {
        EXPECT_NEAR(v.z(), z, 1e-9);
        box.extend(v);
    }
    EXPECT_NEAR(box.sizes().x(), 16.0, 1e-9);
    EXPECT_NEAR(box.sizes().y(), 12.0, 1e-9);
}

// A slice view whose plane, data and display settings did not change draws its last pictures
// again (stepping through another view's slices reslices only that view); any change to what
// it shows draws it anew.
TEST(SliceView, DrawsItsLastPicturesWhileNothingChanged)
{
    RadiologyDisplay display;
    display.resize({402, 302});
    auto volume = makeVolume();
    auto labels = makeVolume();
    labels->setModality(Modality::Label);
    display.showData(volume.get());
    display.showData(labels.get());
    for (const auto &v : display.views())
        v->fitToData();
    const auto pictures = [&](const View &view, bool labelLayers) {
        GL::DrawLog log;
        log.setLabelLayers(labelLayers);
        display.render(log);
        std::vector<qint64> keys;
        for (const GL::DrawItem *item :
             Testing::DrawLogInspector(log).itemsOfKind(view.name(), GL::PrimitiveKind::Image))
            keys.push_back(item->image.cacheKey());
        for (const GL::DrawItem *item :
             Testing::DrawLogInspector(log).itemsOfKind(view.name(), GL::PrimitiveKind::LabelMap))
            keys.push_back(qint64(reinterpret_cast<std::uintptr_t>(item->labels.get())));
        return keys;
    };
    SliceView &axial = display.sliceView(0), &sagittal = display.sliceView(1);
    for (bool layers : {false, true}) {
        SCOPED_TRACE(layers ? "label layers" : "labels blended");
        const auto before = pictures(sagittal, layers);
        ASSERT_FALSE(before.empty());
        EXPECT_EQ(pictures(sagittal, layers), before);
        SliceViewDefaultEventHandler(axial).moveSlices(2);
        EXPECT_EQ(pictures(sagittal, layers), before) << "another view moved";

        const struct
        {
            const char *what;
            std::function<void()> change;
        } changes[] = {
            {"window",
             [&] {
                 volume->components().getOrCreate<DisplayOptions2d>()->setWindow(layers ? 66 : 77);
             }},
            {"labels written",
             [&] { static_cast<TypedImage<uint8_t> *>(labels->mem())->at(3, 3, 3) = 9; }},
            {"interpolation", [&] { sagittal.setInterpolationMode(2); }},
            {"slice", [&] { SliceViewDefaultEventHandler(sagittal).moveSlices(1); }},
        };
        auto last = pictures(sagittal, layers);
        for (const auto &c : changes) {
            SCOPED_TRACE(c.what);
            c.change();
            const auto now = pictures(sagittal, layers);
            EXPECT_NE(now, last);
            last = now;
        }
        sagittal.setInterpolationMode(0);
    }
}

// Names stay legible over what annotations draw after them: a thick line across a text drawn
// before it leaves the text's white on top.
TEST(RasterPainter, TextsAreDrawnOverTheLinesAndPointsOfTheirView)
{
    GL::DrawLog log;
    GL::DrawPass &pass = log.beginPass({});
    pass.viewport = QRect(0, 0, 200, 100);
    pass.background = Qt::black;
    pass.state = GL::ViewState(Eigen::Matrix4d::Identity(), 1.0, {200, 100});
    GL::DrawItem text;
    text.kind = GL::PrimitiveKind::Text;
    text.space = GL::Space::Screen;
    text.vertices = {Eigen::Vector3d(20, 70, 0)};
    text.alignH = -1;
    text.alignV = -1;
    text.fontSize = 20;
    text.text = "MMMM";
    GL::DrawItem band;
    band.kind = GL::PrimitiveKind::Lines;
    band.space = GL::Space::Screen;
    band.vertices = {Eigen::Vector3d(0, 55, 0), Eigen::Vector3d(200, 55, 0)};
    band.colors = {QColor(Qt::blue)};
    band.size = 40;
    GL::DrawItem point = band;
    point.kind = GL::PrimitiveKind::Points;
    point.vertices = {Eigen::Vector3d(40, 55, 0)};
    point.colors = {QColor(Qt::red)};
    pass.items = {text, band, point};
    const QImage out = GUI::RasterPainter::paint(log, QSize(200, 100), Qt::black);
    int white = 0;
    for (int y = 35; y < 75; ++y)
        for (int x = 20; x < 120; ++x)
            white += qRed(out.pixel(x, y)) > 200 && qGreen(out.pixel(x, y)) > 200;
    EXPECT_GT(white, 100) << "the text's glyphs over the band and the point";
}

// Labels of annotations that lie close together on screen must not be drawn over each other or
// over the view's own texts; labels with room keep their place at their anchor.
TEST(RasterPainter, LabelsMoveApartAndStayInTheirViewWhileOverlaysStay)
{
    GL::DrawPass pass;
    pass.viewport = QRect(0, 0, 400, 300);
    pass.state = GL::ViewState(Eigen::Matrix4d::Identity(), 1.0, {400, 300});
    const auto add = [&](const std::string &text, double x, double y, GL::Space space) {
        GL::DrawItem item;
        item.kind = GL::PrimitiveKind::Text;
        item.space = space;
        item.vertices
            = {space == GL::Space::World ? pass.state.unproject(x, y) : Eigen::Vector3d(x, y, 0)};
        item.text = text;
        item.alignH = -1;
        item.alignV = -1;
        item.fontSize = 12;
        pass.items.push_back(std::move(item));
    };
    QFont font;
    font.setPixelSize(15);
    const double h = QFontMetricsF(font).height();
    // A label starts 5 pixels right of and ends 5 above its anchor: clear of a point drawn there.
    const double c = 5.0;
    add("Femur #1 (21.00 mm)", 100, 100, GL::Space::World);
    add("Frame 1/6", 90, 100 - c - h, GL::Space::Screen);  // right above the first label
    add("Apex #1", 130, 104, GL::Space::World);            // would cover the first label
    add("Tip #1", 100, 250, GL::Space::World);             // far from the others

    const std::vector<QRectF> placed = RasterPainter::textRects(pass, QFont());
    ASSERT_EQ(placed.size(), 4u);
    EXPECT_NEAR(placed[0].left(), 100 + c, 1e-6);  // placed first: at its anchor
    EXPECT_NEAR(placed[0].bottom(), 100 - c, 1e-6);
    EXPECT_NEAR(placed[1].bottom(), 100 - c - h, 1e-6);
    EXPECT_NEAR(placed[3].bottom(), 250 - c, 1e-6);
    // The crowded label moved by whole lines, below, since the overlay blocks the line above.
    EXPECT_NEAR(placed[2].left(), 130 + c, 1e-6);
    EXPECT_NEAR(placed[2].bottom(), 104 - c + h, 1e-6);
    for (std::size_t i = 0; i < placed.size(); ++i)
        for (std::size_t j = i + 1; j < placed.size(); ++j)
            EXPECT_FALSE(placed[i].intersects(placed[j])) << i << " covers " << j;

    // Labels of points near the view's edges stay in the view: at the right edge the label
    // ends at the edge, at the top it goes below its anchor. One whose point is outside the
    // view is not pulled in.
    pass.items.clear();
    add("Apex #2", 395, 150, GL::Space::World);
    add("Tip #2", 200, 5, GL::Space::World);
    add("Far #1", 450, 150, GL::Space::World);
    const std::vector<QRectF> edges = RasterPainter::textRects(pass, QFont());
    const QRectF view(0, 0, 400, 300);
    EXPECT_NEAR(edges[0].right(), 400, 1e-6);
    EXPECT_NEAR(edges[0].bottom(), 150 - c, 1e-6);
    EXPECT_TRUE(view.contains(edges[1])) << edges[1].top();
    EXPECT_NEAR(edges[1].left(), 200 + c, 1e-6);
    EXPECT_NEAR(edges[2].left(), 450 + c, 1e-6);
}

// A view crowded with more labels than the kept label pictures are meant to hold (here some
// 40 MB of them) paints each picture once; repaints reuse them and draw the same pixels.
TEST(RasterPainter, ACrowdOfLabelsIsPaintedOnceAndRepaintedFromWhatWasKept)
{
    GL::DrawLog log;
    GL::DrawPass &pass = log.beginPass({});
    pass.viewport = QRect(0, 0, 1600, 1200);
    pass.state = GL::ViewState(Eigen::Matrix4d::Identity(), 1.0, {1600, 1200});
    for (int i = 0; i < 800; ++i) {
        GL::DrawItem item;
        item.kind = GL::PrimitiveKind::Text;
        item.space = GL::Space::World;
        item.vertices = {pass.state.unproject(40 + (i % 20) * 75, 60 + (i / 20) * 28)};
        item.colors = {QColor::fromHsv((i * 7) % 360, 200, 255)};
        item.text = "Crowd #" + std::to_string(i);
        item.alignH = -1;
        item.alignV = -1;
        item.fontSize = 40;
        pass.items.push_back(std::move(item));
    }
    const uint64_t before = RasterPainter::textSpritesPainted();
    const QImage first = RasterPainter::paint(log, QSize(1600, 1200));
    EXPECT_EQ(RasterPainter::textSpritesPainted() - before, 800u);
    for (int repaint = 0; repaint < 2; ++repaint) {
        const QImage again = RasterPainter::paint(log, QSize(1600, 1200));
        EXPECT_EQ(RasterPainter::textSpritesPainted() - before, 800u) << "repaint " << repaint;
        EXPECT_EQ(again, first) << "repaint " << repaint;
    }
}

namespace {

/// A pass of `count` labels in translucent and opaque colours, crowded so that they overlap,
/// some reaching past the view's edges.
GL::DrawLog crowdOfLabels(int count, const QSize &size)
{
    GL::DrawLog log;
    GL::DrawPass &pass = log.beginPass({});
    pass.viewport = QRect(QPoint(0, 0), size);
    pass.state = GL::ViewState(Eigen::Matrix4d::Identity(), 1.0, {size.width(), size.height()});
    for (int i = 0; i < count; ++i) {
        GL::DrawItem item;
        item.kind = GL::PrimitiveKind::Text;
        item.space = GL::Space::World;
        item.vertices = {pass.state.unproject(-30 + (i * 37) % (size.width() + 40),
                                              (i * 13) % (size.height() + 20))};
        item.colors = {QColor::fromHsv((i * 29) % 360, 220, 255, i % 3 == 0 ? 120 : 255)};
        item.text = "Label #" + std::to_string(i);
        item.alignH = -1;
        item.alignV = -1;
        item.fontSize = 12;
        pass.items.push_back(std::move(item));
    }
    return log;
}

/// The log painted over `background` into an image of `format`; with `clipped` the painter
/// carries a clip (the whole image), so that each label goes through QPainter::drawImage.
QImage paintLabels(const GL::DrawLog &log, const QSize &size, QImage::Format format,
                   const QColor &background, bool clipped)
{
    QImage out(size, format);
    out.fill(background);
    QPainter painter(&out);
    if (clipped)
        painter.setClipRect(out.rect());
    RasterPainter::paint(painter, log);
    return out;
}

}  // namespace

// Labels are copied straight into the pixels of a plain 32-bit picture, on one thread or in
// bands; they must come out exactly as QPainter blends them, translucent colours and clipped
// edges included.
TEST(RasterPainter, LabelsCopiedIntoThePictureHaveTheirQPainterPixels)
{
    const QSize size(320, 200);
    struct Case
    {
        const char *name;
        QImage::Format format;
        QColor background;
        int labels;
    };
    const Case cases[] = {
        {"a few on an opaque picture", QImage::Format_RGB32, QColor(40, 90, 160), 12},
        {"a crowd on an opaque picture", QImage::Format_RGB32, QColor(40, 90, 160), 600},
        {"a crowd on a clear overlay", QImage::Format_ARGB32_Premultiplied, Qt::transparent, 600},
        {"a crowd on a half-clear overlay", QImage::Format_ARGB32_Premultiplied,
         QColor(200, 30, 30, 100), 600},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const GL::DrawLog log = crowdOfLabels(c.labels, size);
        const QImage copied = paintLabels(log, size, c.format, c.background, false);
        const QImage drawn = paintLabels(log, size, c.format, c.background, true);
        EXPECT_NE(copied, paintLabels({}, size, c.format, c.background, false));
        EXPECT_EQ(copied, drawn);
    }
}

// Opaque dots fill exactly the pixels whose centres lie within their radius, wherever their
// centre falls within a pixel, and stay within their view; a translucent dot still blends.
TEST(RasterPainter, DotsCoverThePixelsWhoseCentresLieWithinTheirRadius)
{
    const QRect viewport(8, 6, 48, 40);
    const QColor color(250, 120, 20);
    for (const float size : {2.0f, 4.0f, 7.0f, 10.0f, 15.0f}) {
        for (const QPointF center :
             {QPointF(20.0, 18.0), QPointF(20.5, 18.5), QPointF(20.37, 17.81), QPointF(2.31, 30.63),
              QPointF(47.2, 39.4)}) {
            SCOPED_TRACE(testing::Message()
                         << "size " << size << " at " << center.x() << ", " << center.y());
            GL::DrawLog log;
            GL::DrawPass &pass = log.beginPass({});
            pass.viewport = viewport;
            pass.background = Qt::black;
            pass.state = GL::ViewState(Eigen::Matrix4d::Identity(), 1.0,
                                       {viewport.width(), viewport.height()});
            GL::DrawItem dot;
            dot.kind = GL::PrimitiveKind::Points;
            dot.space = GL::Space::Screen;
            dot.vertices = {{center.x(), center.y(), 0.0}};
            dot.colors = {color};
            dot.size = size;
            pass.items.push_back(std::move(dot));
            const QImage out = RasterPainter::paint(log, QSize(64, 52), Qt::white);
            const double r = size / 2.0;
            int wrong = 0;
            for (int y = 0; y < out.height(); ++y)
                for (int x = 0; x < out.width(); ++x) {
                    // View pixel (x, y) of the picture has its centre at (x + 0.5, y + 0.5) in
                    // the view, which starts at the viewport's corner.
                    const double dx = x - viewport.left() + 0.5 - center.x();
                    const double dy = y - viewport.top() + 0.5 - center.y();
                    const QRgb expected = !viewport.contains(x, y)     ? qRgb(255, 255, 255)
                                          : dx * dx + dy * dy <= r * r ? color.rgb()
                                                                       : qRgb(0, 0, 0);
                    wrong += (out.pixel(x, y) | 0xff000000u) != expected;
                }
            EXPECT_EQ(wrong, 0);
        }
    }

    GL::DrawLog log;
    GL::DrawPass &pass = log.beginPass({});
    pass.viewport = viewport;
    pass.background = Qt::black;
    pass.state = GL::ViewState(Eigen::Matrix4d::Identity(), 1.0, {48, 40});
    GL::DrawItem dot;
    dot.kind = GL::PrimitiveKind::Points;
    dot.space = GL::Space::Screen;
    dot.vertices = {{20.0, 18.0, 0.0}};
    dot.colors = {QColor(255, 255, 255, 128)};
    dot.size = 10.0f;
    pass.items.push_back(std::move(dot));
    const QRgb middle = RasterPainter::paint(log, QSize(64, 52)).pixel(8 + 20, 6 + 18);
    EXPECT_GT(qRed(middle), 100);
    EXPECT_LT(qRed(middle), 160);

    // Dots far outside the picture, or nowhere, paint nothing.
    pass.items.back().colors = {color};
    pass.items.back().vertices = {{1e12, -1e12, 0.0}, {-3e9, 20.0, 0.0}, {std::nan(""), 18.0, 0.0}};
    const QImage out = RasterPainter::paint(log, QSize(64, 52), Qt::white);
    QImage black(viewport.size(), out.format());
    black.fill(Qt::black);
    EXPECT_EQ(out.copy(viewport), black);
}

namespace {

/// Records, through the back-end's own calls, the items of one of two frames of a view: they
/// differ in kind, number, texts and looks, so that items reused from the other frame must lose
/// everything they held.
void recordFrame(GL::DrawPass &pass, int frame)
{
    GL::RecordingBackend backend(pass);
    GL::BackendScope scope(backend);
    if (frame == 0) {
        GL::DrawItem picture;
        picture.kind = GL::PrimitiveKind::Image;
        picture.space = GL::Space::Screen;
        picture.image = QImage(8, 8, QImage::Format_ARGB32_Premultiplied);
        picture.image.fill(Qt::red);
        picture.vertices = {Eigen::Vector3d(0, 0, 0), Eigen::Vector3d(8, 8, 0)};
        picture.volume = std::make_shared<GL::VolumeItem>();
        picture.labels = std::make_shared<GL::LabelLayer>();
        backend.draw(std::move(picture));
        for (int i = 0; i < 40; ++i)
            GL::Backend::drawText("A label long enough to live outside the item #"
                                      + std::to_string(i),
                                  Eigen::Vector3d(i, 2 * i, 3), QColor(10, 20, 30, 40), 1, -1,
                                  GL::Space::Screen, "a tag long enough to live outside", 30);
        GL::Backend::drawLines({Eigen::Vector3d(0, 0, 0), Eigen::Vector3d(1, 1, 1),
                                Eigen::Vector3d(2, 0, 0), Eigen::Vector3d(3, 3, 3)},
                               Qt::green, 4.0f, GL::PrimitiveKind::LineLoop, GL::Space::Screen,
                               "box");
        return;
    }
    GL::Backend::drawPoints({Eigen::Vector3d(5, 5, 5)}, Qt::blue, 6.0f);
    for (int i = 0; i < 3; ++i)
        GL::Backend::drawLines({Eigen::Vector3d(i, 0, 0), Eigen::Vector3d(0, i, 0)}, Qt::cyan,
                               2.0f);
    for (int i = 0; i < 60; ++i)
        GL::Backend::drawText(std::to_string(i), Eigen::Vector3d(-i, 0, 1), Qt::white, 0, 0,
                              GL::Space::World);
    GL::Backend::drawLines({Eigen::Vector3d(0, 0, 0), Eigen::Vector3d(9, 9, 9)}, Qt::yellow, 1.0f);
}

testing::AssertionResult sameItems(const GL::DrawPass &actual, const GL::DrawPass &expected)
{
    if (actual.items.size() != expected.items.size())
        return testing::AssertionFailure()
               << actual.items.size() << " items, expected " << expected.items.size();
    for (std::size_t i = 0; i < actual.items.size(); ++i) {
        const GL::DrawItem &a = actual.items[i], &e = expected.items[i];
        if (a.kind != e.kind || a.space != e.space || a.vertices != e.vertices
            || a.colors != e.colors || a.size != e.size || a.text != e.text || a.alignH != e.alignH
            || a.alignV != e.alignV || a.fontSize != e.fontSize || a.image != e.image
            || !a.volume != !e.volume || !a.labels != !e.labels || a.tag != e.tag)
            return testing::AssertionFailure() << "item " << i << " differs";
    }
    return testing::AssertionSuccess();
}

}  // namespace

// A canvas hands the items of its last frame to the next frame's log, whose views fill them in
// place of new ones: every frame must still record exactly what a fresh log records, whichever
// frame's items it reuses, and a released log holds on to no picture, volume or label layer.
TEST(DrawLog, AReusedLogRecordsWhatAFreshLogRecords)
{
    GL::DrawLog last;
    for (const int frame : {0, 1, 0, 1, 1, 0}) {
        SCOPED_TRACE(frame);
        GL::DrawLog fresh;
        recordFrame(fresh.beginPass({}), frame);
        GL::DrawLog log;
        log.reuse(std::move(last));
        recordFrame(log.beginPass({}), frame);
        EXPECT_TRUE(sameItems(log.passes()[0], fresh.passes()[0]));
        log.release();
        last = std::move(log);
    }

    QImage picture(4, 4, QImage::Format_RGB32);
    picture.fill(Qt::white);
    auto volume = std::make_shared<GL::VolumeItem>();
    auto layer = std::make_shared<const GL::LabelLayer>();
    GL::DrawLog log;
    GL::DrawItem item;
    item.kind = GL::PrimitiveKind::Image;
    item.image = picture;
    item.volume = volume;
    item.labels = layer;
    log.beginPass({}).items.push_back(item);
    item = {};
    log.release();
    EXPECT_TRUE(picture.isDetached());
    EXPECT_EQ(volume.use_count(), 1);
    EXPECT_EQ(layer.use_count(), 1);
}

// A crowded pass is prepared on several threads; it must paint exactly what the same labels
// and outlines paint when split into passes small enough to be prepared on one (each still too
// crowded for its labels to be moved apart), cold and from
// the pictures kept.
TEST(RasterPainter, ACrowdPreparedOnSeveralThreadsPaintsWhatSmallPassesPaint)
{
    const QSize size(400, 260);
    const GL::DrawLog crowd = crowdOfLabels(3000, size);
    std::vector<GL::DrawItem> items;
    for (int i = 0; i < 40; ++i) {
        GL::DrawItem box;
        box.kind = i % 2 ? GL::PrimitiveKind::LineLoop : GL::PrimitiveKind::LineStrip;
        box.space = GL::Space::World;
        const Eigen::Vector3d at = crowd.passes()[0].state.unproject(10 + i * 9.3, 20 + i * 5.1);
        box.vertices = {at, at + Eigen::Vector3d(30.5, 0, 0), at + Eigen::Vector3d(30.5, 12.25, 0),
                        at + Eigen::Vector3d(0, 12.25, 0)};
        box.colors = {QColor::fromHsv(i * 9, 255, 255, i % 4 ? 255 : 140)};
        box.size = 2.0f + float(i % 3);
        items.push_back(std::move(box));
    }
    items.insert(items.end(), crowd.passes()[0].items.begin(), crowd.passes()[0].items.end());

    GL::DrawLog whole;
    {
        GL::DrawPass &pass = whole.beginPass({});
        pass.viewName = "whole";
        pass.viewport = QRect(QPoint(0, 0), size);
        pass.background = Qt::transparent;
        pass.state = crowd.passes()[0].state;
        pass.items = items;
    }
    GL::DrawLog split;
    for (std::size_t first = 0; first < items.size(); first += 608) {
        GL::DrawPass &pass = split.beginPass({});
        pass.viewName = "split " + std::to_string(first);
        pass.viewport = QRect(QPoint(0, 0), size);
        pass.background = Qt::transparent;
        pass.state = crowd.passes()[0].state;
        pass.items.assign(items.begin() + std::ptrdiff_t(first),
                          items.begin() + std::ptrdiff_t(std::min(items.size(), first + 608)));
    }
    const QColor background(30, 60, 90);
    const QImage expected = paintLabels(split, size, QImage::Format_RGB32, background, false);
    EXPECT_NE(expected, paintLabels({}, size, QImage::Format_RGB32, background, false));
    for (int paint = 0; paint < 2; ++paint)
        EXPECT_EQ(paintLabels(whole, size, QImage::Format_RGB32, background, false), expected)
            << "paint " << paint;
}

// Outlines wider than a pixel are stroked once per repaint and filled by each band they reach:
// they must keep the pixels of QPainter's own antialiased stroke with flat caps, closed or open,
// opaque or translucent, at any fraction of a pixel.
TEST(RasterPainter, OutlinesHaveQPainterStrokePixels)
{
    const QSize size(160, 120);
    GL::DrawLog log;
    GL::DrawPass &pass = log.beginPass({});
    pass.viewport = QRect(QPoint(0, 0), size);
    pass.background = QColor(20, 40, 60);
    pass.state = GL::ViewState(Eigen::Matrix4d::Identity(), 1.0, {size.width(), size.height()});
    QImage expected(size, QImage::Format_RGB32);
    expected.fill(pass.background);
    QPainter painter(&expected);
    painter.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < 12; ++i) {
        const bool loop = i % 2 == 0;
        const QPointF at(7.3 + i * 11.1, 9.6 + i * 7.45);
        const std::vector<QPointF> corners
            = {at, at + QPointF(25.5, 0), at + QPointF(25.5, 14.25), at + QPointF(0, 14.25)};
        const QColor color = QColor::fromHsv(i * 30, 230, 250, i % 3 ? 255 : 120);
        const float width = 1.5f + float(i % 4);
        GL::DrawItem outline;
        outline.kind = loop ? GL::PrimitiveKind::LineLoop : GL::PrimitiveKind::LineStrip;
        for (const QPointF &c : corners)
            outline.vertices.push_back(pass.state.unproject(c.x(), c.y()));
        outline.colors = {color};
        outline.size = width;
        pass.items.push_back(std::move(outline));
        QPen pen(color, qreal(width));
        pen.setCapStyle(Qt::FlatCap);
        painter.setPen(pen);
        if (loop)
            painter.drawPolygon(corners.data(), int(corners.size()));
        else
            painter.drawPolyline(corners.data(), int(corners.size()));
    }
    painter.end();
    QImage painted(size, QImage::Format_RGB32);
    painted.fill(Qt::black);
    QPainter onto(&painted);
    RasterPainter::paint(onto, log);
    onto.end();
    EXPECT_EQ(painted, expected);
}
