// Framebuffer grabs of the display widget: slice pixels, label colours and volume rendering
// with OpenGL, and the same slice pixels from the raster fallback.
#include <Quarvex/Data/DisplayOptions2d.h>
#include <Quarvex/Data/LabelDataComponent.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/GL/ContextManager.h>
#include <Quarvex/GL/GlRenderer.h>
#include <Quarvex/GL/QtDisplayWidget.h>
#include <Quarvex/Testing/SoftBall.h>
#include <Quarvex/Testing/TestEnvironment.h>
#include <Quarvex/Views/CpuVolumeRenderer.h>
#include <Quarvex/Views/DefaultEventHandlers.h>
#include <Quarvex/Views/DrawLogInspector.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <QPixmap>
#include <QPointer>
#include <QResizeEvent>
#include <QScreen>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

extern bool g_haveDisplay;

using namespace Quarvex;

namespace {

/// A 40 × 40 × 30 volume: value 100 + z, a bright ball in the middle; a label map with label 1
/// on a block around the centre.
struct Scene
{
    SharedImageSet image;
    SharedImageSet labels;

    Scene()
    {
        ImageDescriptor d(PixelType::Int16, 40, 40, 30);
        d.setSpacing({1.0, 1.0, 1.5}, true);
        auto mem = TypedImage<int16_t>::zeros(d);
        for (int z = 0; z < 30; ++z)
            for (int y = 0; y < 40; ++y)
                for (int x = 0; x < 40; ++x) {
                    const double r = std::hypot(x - 19.5, y - 19.5, (z - 14.5) * 1.5);
                    mem->at(x, y, z) = int16_t(r < 12 ? 1000 : 100 + z);
                }
        image.add(std::make_shared<SharedImage>(std::move(mem)));
        auto *o = image.components().getOrCreate<DisplayOptions2d>();
        o->setWindow(1000);
        o->setLevel(500);
        auto lm = TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UInt8, 40, 40, 30));
        for (int z = 12; z < 18; ++z)
            for (int y = 16; y < 24; ++y)
                for (int x = 16; x < 24; ++x)
                    lm->at(x, y, z) = 1;
        labels.add(std::make_shared<SharedImage>(std::move(lm)));
        // The label map shares the image's spacing, so both cover the same world box.
        labels.img()->setSpacing({1.0, 1.0, 1.5}, true);
        labels.setModality(Modality::Label);
        labels.components().getOrCreate<LabelDataComponent>()->setLabelConfig(
            1, {"red", {1, 0, 0, 1}, true, true, 0});
    }
};

void fit(GUI::Display &display)
{
    for (const auto &v : display.views())
        v->fitToData();
}

/// Shows the widget and returns its first complete frame.
QImage shownFrame(GUI::QtDisplayWidget &widget)
{
    widget.resize(402, 302);
    widget.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&widget));
    fit(*widget.display());
    widget.repaintNow();
    return widget.grabFramebuffer().convertToFormat(QImage::Format_RGB32);
}

/// A display that shows only its 3D view, on screen and drawn once; its volume is cast by the
/// shader, whatever draws (the worker's pictures are VolumeOnWorkerTest's).
struct Shown3D
{
    explicit Shown3D(SharedImageSet &image)
    {
        display.showData(&image);
        display.autoLayouter()->setMaximizedView(&display.view3D());
        widget = std::make_unique<GUI::QtDisplayWidget>(&display);
        widget->setVolumeCasting(GL::GlRenderer::VolumeCasting::Shader);  // the shader's pictures
        shownFrame(*widget);
    }

    /// The 3D view's picture in render `mode`, at low quality (as while the user drags) or at
    /// full quality.
    QImage volumeFrame(int mode, bool lowQuality)
    {
        GUI::VolumeView &v3 = display.view3D();
        v3.setRenderMode(mode);
        v3.glVolumeView().setUseLowQualityRenderingDuringInteraction(true);
        v3.glVolumeView().setInteracting(lowQuality);
        widget->repaintNow();
        return widget->grabFramebuffer().convertToFormat(QImage::Format_RGB32).copy(v3.viewport());
    }

    GUI::RadiologyDisplay display;
    std::unique_ptr<GUI::QtDisplayWidget> widget;
};

int nonBlack(const QImage &img, const QRect &rect)
{
    int n = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            n += (img.pixel(x, y) & 0xffffff) != 0;
    return n;
}

#define REQUIRE_DISPLAY()                                                                          \
    if (!g_haveDisplay)                                                                            \
        GTEST_SKIP() << "no X display: the OpenGL tests run under xvfb-run (scripts/test.sh)";

#define REQUIRE_OPENGL()                                                                           \
    REQUIRE_DISPLAY();                                                                             \
    if (!GL::ContextManager::get().isAvailable())                                                  \
        GTEST_SKIP() << "no OpenGL 3.3 context on this display";

}  // namespace

TEST(GlDisplay, SliceViewsShowImageAndLabelColours)
{
    REQUIRE_OPENGL();
    Scene scene;
    GUI::RadiologyDisplay display;
    display.showData(&scene.image);
    display.showData(&scene.labels);
    for (int plane = 0; plane < 3; ++plane)  // the planes' lines are another test's
        display.sliceView(plane).setShowIntersectionLines(false);
    GUI::QtDisplayWidget widget(&display);
    ASSERT_TRUE(widget.usesOpenGL());
    const QImage frame = shownFrame(widget);

    // What the views recorded, painted by the raster painter: the reference for every pixel.
    GL::DrawLog log;
    display.render(log);
    const Testing::DrawLogInspector inspector(log);
    for (int plane = 0; plane < 3; ++plane) {
        const GUI::SliceView &view = display.sliceView(plane);
        const QRect vp = view.viewport();
        // Centre: the label (pure red over the ball); a point off the centre: the image's grey.
        const QPoint centre(vp.width() / 2, vp.height() / 2);
        const QPoint off(vp.width() / 2 + int(15.0 / view.glSliceView().mmPerPixel()),
                         vp.height() / 2);
        EXPECT_EQ(QColor(frame.pixel(vp.topLeft() + centre)), QColor(255, 0, 0)) << view.name();
        const QRgb expected = inspector.slicePixel(view.name(), off.x(), off.y());
        const QRgb got = frame.pixel(vp.topLeft() + off);
        EXPECT_EQ(qRed(got), qRed(expected)) << view.name();
        EXPECT_EQ(qRed(got), qGreen(got)) << view.name();
        EXPECT_GT(qRed(got), 0) << view.name();
    }
    // The 3D view drew the volume.
    EXPECT_GT(nonBlack(frame, display.view3D().viewport()), 1000);
}

// A resize event that keeps the size (a page shown again gets one) keeps the framebuffer and the
// picture; one that changes it gives a framebuffer and a picture of the new size.
TEST(GlDisplay, FramebufferIsMadeAnewOnlyWhenTheSizeChanges)
{
    REQUIRE_OPENGL();
    Scene scene;
    GUI::RadiologyDisplay display;
    display.showData(&scene.image);
    display.showData(&scene.labels);
    GUI::QtDisplayWidget widget(&display);
    ASSERT_TRUE(widget.usesOpenGL());
    const QImage before = shownFrame(widget);
    auto *canvas = qobject_cast<QOpenGLWidget *>(widget.canvas());
    ASSERT_TRUE(canvas);
    int remade = 0;
    QObject::connect(canvas, &QOpenGLWidget::aboutToResize, [&] { ++remade; });

    QResizeEvent same(canvas->size(), canvas->size());
    QCoreApplication::sendEvent(canvas, &same);
    EXPECT_EQ(remade, 0);
    widget.repaintNow();
    EXPECT_EQ(widget.grabFramebuffer().convertToFormat(QImage::Format_RGB32), before);

    widget.resize(322, 242);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(remade, 1);
    fit(display);
    widget.repaintNow();
    const QImage after = widget.grabFramebuffer();
    EXPECT_EQ(after.size(), canvas->size() * canvas->devicePixelRatioF());
    EXPECT_GT(nonBlack(after.convertToFormat(QImage::Format_RGB32), display.view3D().viewport()),
              500);
}

// A display on a page not shown yet: drawing another widget of the window through
// QWidget::render (a drop shadow does) hands every widget of the window its pending resize, and
// the hidden canvas makes no context for it. Shown, it paints its picture; rendered offscreen
// without ever being shown, it makes its context first.
TEST(GlDisplay, ACanvasOnAHiddenPageMakesItsContextWhenShown)
{
    REQUIRE_OPENGL();
    Scene scene;
    GUI::RadiologyDisplay display;
    display.showData(&scene.image);
    display.showData(&scene.labels);
    QStackedWidget stack;
    auto *front = new QWidget;
    stack.addWidget(front);
    auto *widget = new GUI::QtDisplayWidget(&display);
    ASSERT_TRUE(widget->usesOpenGL());
    stack.addWidget(widget);
    stack.resize(402, 302);
    stack.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&stack));
    auto *canvas = qobject_cast<QOpenGLWidget *>(widget->canvas());
    ASSERT_TRUE(canvas);

    QPixmap shadowSource(front->size());
    front->render(&shadowSource);
    EXPECT_FALSE(canvas->isValid()) << "the hidden canvas made its context";

    stack.setCurrentWidget(widget);
    // The context of a canvas first shown in a window on screen is made in a later turn.
    static_cast<void>(QTest::qWaitFor([canvas] { return canvas->isValid(); }, 10000));
    EXPECT_TRUE(canvas->isValid());
    fit(display);
    widget->repaintNow();
    const QImage frame = widget->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(frame.size(), canvas->size() * canvas->devicePixelRatioF());
    EXPECT_GT(nonBlack(frame, display.view3D().viewport()), 500);

    GUI::RadiologyDisplay other;
    other.showData(&scene.image);
    GUI::QtDisplayWidget neverShown(&other);
    const QImage shot = neverShown.renderImage(QSize(200, 150));
    ASSERT_EQ(shot.size(), QSize(200, 150));
    fit(other);
    EXPECT_GT(
        nonBlack(neverShown.renderImage(QSize(200, 150)).convertToFormat(QImage::Format_RGB32),
                 QRect(0, 0, 200, 150)),
        500);
}

/// The scene shown by a display on the second page of a page stack inside a window of 402 x 302,
/// as the application's; the first, empty page is current.
struct PageStack
{
    PageStack()
    {
        display.showData(&scene.image);
        display.showData(&scene.labels);
        (new QVBoxLayout(&window))->addWidget(stack);
        stack->addWidget(new QWidget);
        stack->addWidget(widget);
        window.resize(402, 302);
    }
    Scene scene;
    GUI::RadiologyDisplay display;
    QWidget window;
    QStackedWidget *stack = new QStackedWidget(&window);
    GUI::QtDisplayWidget *widget = new GUI::QtDisplayWidget(&display);
};

// A canvas shown for the first time after its page was laid out while hidden (the annotation
// page opening a dataset): one framebuffer is made (QOpenGLWidget makes one when first shown,
// and the resize that waited for the show made a second), and the frame is painted from the
// event loop. In a window on screen the context and framebuffer are made in a turn after the
// show's, the first frame in a later one; until then the window shows what it showed.
TEST(GlDisplay, AFirstShownCanvasMakesOneFramebufferAndPaintsFromTheEventLoop)
{
    REQUIRE_OPENGL();
    PageStack page;
    ASSERT_TRUE(page.widget->usesOpenGL());
    page.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page.window));
    auto *canvas = qobject_cast<QOpenGLWidget *>(page.widget->canvas());
    ASSERT_TRUE(canvas);
    int made = 0;
    QObject::connect(canvas, &QOpenGLWidget::aboutToResize, [&] { ++made; });
    QSignalSpy swapped(canvas, &QOpenGLWidget::frameSwapped);
    ASSERT_EQ(page.widget->lastFrameMs(), 0.0);  // no frame painted yet

    page.stack->setCurrentWidget(page.widget);
    EXPECT_FALSE(canvas->isValid()) << "the context was made within the show";
    EXPECT_EQ(made, 0);
    EXPECT_FALSE(page.window.updatesEnabled()) << "the window repaints before the canvas can draw";
    // The turn after the show's makes the context and framebuffer, and paints nothing yet.
    ASSERT_TRUE(QTest::qWaitFor([canvas] { return canvas->isValid(); }, 10000));
    EXPECT_TRUE(canvas->isValid());
    EXPECT_EQ(made, 1);
    EXPECT_EQ(page.widget->lastFrameMs(), 0.0) << "painted within the show";
    EXPECT_EQ(swapped.count(), 0);

    ASSERT_TRUE(swapped.wait(10000));
    EXPECT_TRUE(page.window.updatesEnabled());
    EXPECT_EQ(made, 1);
    const QImage frame = canvas->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(frame.size(), canvas->size() * canvas->devicePixelRatioF());
    EXPECT_GT(nonBlack(frame, QRect(QPoint(0, 0), frame.size())), 500);
}

// A window whose display waits on a hidden page has its OpenGL composition set up after its
// first paint: a one-pixel OpenGL widget outside the window is shown for one composed frame and
// removed. The screen then shows exactly what the window's widgets paint.
TEST(GlDisplay, AWindowPreparesItsCompositionWithoutChangingWhatItShows)
{
    REQUIRE_OPENGL();
    Scene scene;
    GUI::RadiologyDisplay display;
    display.showData(&scene.image);
    QStackedWidget stack;
    auto *front = new QWidget;
    front->setAutoFillBackground(true);
    QPalette palette = front->palette();
    palette.setColor(QPalette::Window, QColor(40, 160, 90));
    front->setPalette(palette);
    stack.addWidget(front);
    auto *widget = new GUI::QtDisplayWidget(&display);
    ASSERT_TRUE(widget->usesOpenGL());
    stack.addWidget(widget);
    stack.resize(402, 302);
    widget->prepareWindowComposition();
    // The temporary widget is polished when shown and leaves the window when removed.
    QPointer<QObject> temporary;
    int shown = 0, removed = 0;
    struct Watch final : QObject
    {
        std::function<void(QEvent *)> seen;
        bool eventFilter(QObject *, QEvent *event) override
        {
            seen(event);
            return false;
        }
    } watch;
    watch.seen = [&](QEvent *event) {
        if (event->type() == QEvent::ChildPolished) {
            QObject *child = static_cast<QChildEvent *>(event)->child();
            if (qobject_cast<QOpenGLWidget *>(child) && child != widget->canvas()) {
                temporary = child;
                ++shown;
            }
        } else if (event->type() == QEvent::ChildRemoved && shown > 0) {
            ++removed;
        }
    };
    stack.installEventFilter(&watch);
    stack.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&stack));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown == 1 && temporary.isNull(); }, 10000));
    EXPECT_EQ(removed, 1);
    EXPECT_FALSE(widget->canvas()->isVisible());
    // The window's last composed frame reaches the X server from the event loop: on a slow
    // machine it may still be on its way.
    const QImage painted = stack.grab().toImage().convertToFormat(QImage::Format_RGB32);
    QImage onScreen;
    (void)QTest::qWaitFor(
        [&] {
            onScreen = stack.screen()
                           ->grabWindow(stack.winId())
                           .toImage()
                           .convertToFormat(QImage::Format_RGB32);
            return onScreen == painted;
        },
        10000);
    ASSERT_EQ(onScreen.size(), painted.size());
    EXPECT_EQ(onScreen, painted);
    EXPECT_EQ(onScreen.pixelColor(200, 150), QColor(40, 160, 90));

    // Another window opened over it and closed, a few times: the uncovered window shows what it
    // showed.
    QWidget cover;
    cover.setAutoFillBackground(true);
    QPalette red = cover.palette();
    red.setColor(QPalette::Window, QColor(200, 30, 30));
    cover.setPalette(red);
    cover.setGeometry(stack.geometry());
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        cover.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&cover));
        cover.hide();
        QImage uncovered;
        (void)QTest::qWaitFor(
            [&] {
                uncovered = stack.screen()
                                ->grabWindow(stack.winId())
                                .toImage()
                                .convertToFormat(QImage::Format_RGB32);
                return uncovered == painted;
            },
            10000);
        EXPECT_EQ(uncovered, painted);
    }

    // The display shown afterwards draws its picture.
    stack.setCurrentWidget(widget);
    fit(display);
    QSignalSpy swapped(widget, &GUI::QtDisplayWidget::frameSwapped);
    ASSERT_TRUE(swapped.wait(10000));
    widget->repaintNow();
    const QImage frame = widget->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
    EXPECT_GT(nonBlack(frame, display.view3D().viewport()), 500);
}

// A canvas whose page stays hidden once its window has settled makes its context then, not in
// the first show of its page: shown later (the annotation page opening a dataset, at another
// size than it had while hidden), it keeps that context, makes one framebuffer of its size in a
// turn before its first frame, paints nothing within the show, and its first frame is the
// display's picture, as rendered offscreen.
TEST(GlDisplay, ACanvasMadeWhileHiddenKeepsItsContextAndDrawsTheDisplaysPicture)
{
    REQUIRE_OPENGL();
    PageStack page;
    ASSERT_TRUE(page.widget->usesOpenGL());
    page.widget->prepareWindowComposition();
    page.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page.window));
    auto *canvas = qobject_cast<QOpenGLWidget *>(page.widget->canvas());
    ASSERT_TRUE(canvas);
    ASSERT_TRUE(QTest::qWaitFor([canvas] { return canvas->isValid(); }, 10000));
    EXPECT_FALSE(canvas->isVisible());
    EXPECT_EQ(page.widget->lastFrameMs(), 0.0) << "the display was drawn while hidden";
    QOpenGLContext *const context = canvas->context();
    const QSize hiddenSize = canvas->size();
    int made = 0;
    QObject::connect(canvas, &QOpenGLWidget::aboutToResize, [&] { ++made; });
    QSignalSpy swapped(canvas, &QOpenGLWidget::frameSwapped);

    page.stack->setCurrentWidget(page.widget);
    fit(page.display);
    EXPECT_EQ(made, 0) << "a framebuffer made within the show";
    EXPECT_EQ(page.widget->lastFrameMs(), 0.0) << "painted within the show";
    ASSERT_TRUE(swapped.wait(10000));
    EXPECT_TRUE(page.window.updatesEnabled());
    EXPECT_EQ(canvas->context(), context);
    EXPECT_EQ(made, canvas->size() == hiddenSize ? 0 : 1);
    page.widget->repaintNow();
    const QImage frame = canvas->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(frame.size(), canvas->size() * canvas->devicePixelRatioF());
    EXPECT_GT(nonBlack(frame, page.display.view3D().viewport()), 500);
    EXPECT_EQ(frame,
              page.widget->renderImage(canvas->size()).convertToFormat(QImage::Format_RGB32));
}

TEST(GlDisplay, VolumeRendersInMipAndDvrAtBothQualities)
{
    REQUIRE_OPENGL();
    Scene scene;
    Shown3D shown(scene.image);
    for (int mode : {1, 0}) {
        for (bool interacting : {true, false}) {
            const QImage frame = shown.volumeFrame(mode, interacting);
            const int lit = nonBlack(frame, frame.rect());
            EXPECT_GT(lit, frame.width() * frame.height() / 20)
                << "mode " << mode << " interacting " << interacting;
            // The ball is brighter than its surroundings in the middle of the view.
            const QRgb centre = frame.pixel(frame.rect().center());
            EXPECT_GT(qRed(centre), 100) << "mode " << mode;
        }
    }
}

// While the user drags, the 3D view casts fewer rays with nearest samples: the picture is the
// full-quality one at a coarser grain, neither moved, flipped nor scaled.
TEST(GlDisplay, LowQualityVolumeFollowsTheFullQualityPicture)
{
    REQUIRE_OPENGL();
    Scene scene;
    auto *mem = static_cast<TypedImage<int16_t> *>(scene.image.img()->mem());
    for (int z = 3; z < 9; ++z)  // a bright block off the centre, low on the left
        for (int y = 2; y < 10; ++y)
            for (int x = 2; x < 10; ++x)
                mem->at(x, y, z) = 1000;
    Shown3D shown(scene.image);
    for (int mode : {1, 0, 5}) {
        const QImage frames[2] = {shown.volumeFrame(mode, false), shown.volumeFrame(mode, true)};
        // The lit pixels: as many, around the same centre (the block makes a flip or a shift
        // move it by far more than the coarser grain can).
        double n[2] = {0, 0}, cx[2] = {0, 0}, cy[2] = {0, 0};
        for (int k = 0; k < 2; ++k) {
            for (int y = 0; y < frames[k].height(); ++y)
                for (int x = 0; x < frames[k].width(); ++x)
                    if (qRed(frames[k].pixel(x, y)) > 48) {
                        ++n[k];
                        cx[k] += x;
                        cy[k] += y;
                    }
            ASSERT_GT(n[k], 1000) << "mode " << mode;
            cx[k] /= n[k];
            cy[k] /= n[k];
        }
        EXPECT_NEAR(n[1], n[0], 0.08 * n[0]) << "mode " << mode;
        EXPECT_NEAR(cx[1], cx[0], 1.5) << "mode " << mode;
        EXPECT_NEAR(cy[1], cy[0], 1.5) << "mode " << mode;
    }
}

TEST(GlDisplay, RasterFallbackShowsTheSameSlicePixels)
{
    REQUIRE_DISPLAY();
    Scene scene;
    GUI::RadiologyDisplay display;
    display.showData(&scene.image);
    display.showData(&scene.labels);
    for (int plane = 0; plane < 3; ++plane)  // the planes' lines are another test's
        display.sliceView(plane).setShowIntersectionLines(false);
    QImage glFrame;
    if (GL::ContextManager::get().isAvailable()) {
        GUI::QtDisplayWidget glWidget(&display);
        glFrame = shownFrame(glWidget);
    }
    GL::ContextManager::get().setForceUnavailable(true);
    GUI::QtDisplayWidget rasterWidget(&display);
    GL::ContextManager::get().setForceUnavailable(false);
    EXPECT_FALSE(rasterWidget.usesOpenGL());
    const QImage raster = shownFrame(rasterWidget);
    for (int plane = 0; plane < 3; ++plane) {
        const QRect vp = display.sliceView(plane).viewport();
        EXPECT_EQ(QColor(raster.pixel(vp.center())), QColor(255, 0, 0));
        if (glFrame.isNull())
            continue;
        // Every tenth pixel of each slice view, away from the border lines.
        for (int y = vp.top() + 5; y < vp.bottom() - 5; y += 10)
            for (int x = vp.left() + 5; x < vp.right() - 5; x += 10)
                ASSERT_EQ(raster.pixel(x, y), glFrame.pixel(x, y)) << x << "," << y;
    }
}

TEST(GlDisplay, CaptureScreenshotGivesRgbaImage)
{
    REQUIRE_DISPLAY();
    Scene scene;
    DisplayWidgetMulti widget;
    widget.init();
    widget.display()->showData(&scene.image);
    widget.resize(300, 200);
    widget.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
    fit(*widget.display());
    EXPECT_EQ(widget.adapter().numberSliceViews(), 3);
    const auto shot = widget.captureScreenshot(320, 240, true);
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->descriptor().width, 320);
    EXPECT_EQ(shot->descriptor().height, 240);
    EXPECT_EQ(shot->descriptor().channels, 4);
    // Some pixel of the axial view (top-left quarter) shows the ball in white.
    double brightest = 0;
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x)
            brightest = std::max(brightest, shot->mem()->valueAt(x, y, 0, 0));
    EXPECT_GE(brightest, 250);
    EXPECT_EQ(shot->mem()->valueAt(0, 0, 0, 3), 255);
}

// The widget path of input, without OpenGL: Qt events reach the view under the cursor in view
// pixels, a drag stays with the view it started in, and a returned menu is presented.
TEST(DisplayWidgetInput, QtEventsReachTheViewUnderTheCursor)
{
    Scene scene;
    GUI::RadiologyDisplay display;
    display.showData(&scene.image);
    std::vector<std::string> menus;
    for (int plane = 0; plane < 3; ++plane)
        display.sliceView(plane).addEventHandler(
            std::make_unique<GUI::SliceViewDefaultEventHandler>(display.sliceView(plane)));
    GL::ContextManager::get().setForceUnavailable(true);
    GUI::QtDisplayWidget widget(&display);
    GL::ContextManager::get().setForceUnavailable(false);
    widget.setMenuPresenter([&](const GUI::Menu &menu, const QPoint &) {
        for (const auto &e : menu.entries)
            if (const auto *a = std::get_if<GUI::MenuAction>(&e))
                menus.push_back(a->text);
    });
    widget.resize(402, 302);
    widget.show();
    fit(display);
    QWidget *canvas = widget.findChild<QWidget *>();
    ASSERT_NE(canvas, nullptr);

    // Middle drag in the sagittal view (top right), released over another view: the sagittal
    // slice pans by the drag, the axial one does not move.
    const Slice axialBefore = display.sliceView(0).glSliceView().slice().slice();
    const QRect sag = display.sliceView(1).viewport();
    const QPoint from = sag.center(), to = sag.center() + QPoint(-150, 0);
    const Eigen::Vector3d grabbed = display.sliceView(1).glView().viewState().unproject(
        from.x() - sag.x(), from.y() - sag.y(), 0.5);
    QTest::mousePress(canvas, Qt::MiddleButton, Qt::NoModifier, from);
    QMouseEvent move(QEvent::MouseMove, to, Qt::NoButton, Qt::MiddleButton, Qt::NoModifier);
    QApplication::sendEvent(canvas, &move);
    QTest::mouseRelease(canvas, Qt::MiddleButton, Qt::NoModifier, to);
    const Eigen::Vector3d under = display.sliceView(1).glView().viewState().unproject(
        to.x() - sag.x(), to.y() - sag.y(), 0.5);
    EXPECT_LT((under - grabbed).norm(), 1e-9);
    EXPECT_EQ(display.sliceView(0).glSliceView().slice().slice(), axialBefore);

    // A context menu over the coronal view is presented with its entries.
    QContextMenuEvent context(QContextMenuEvent::Mouse, display.sliceView(2).viewport().center());
    QApplication::sendEvent(canvas, &context);
    EXPECT_EQ(menus, (std::vector<std::string>{"Reset", "Show Intersection Lines"}));
}

// The lit modes on the GPU: the isosurface of a soft ball is white where it faces the eye and
// darker towards its outline, with nothing around it; shaded DVR darkens the outline against
// plain DVR. The CPU ray caster (the raster fallback) agrees at the centre.
TEST(GlDisplay, IsosurfaceAndShadedDvrAreLitFromTheEye)
{
    REQUIRE_OPENGL();
    const auto ball = Testing::softBall();
    SharedImageSet &set = *ball;
    Shown3D shown(set);
    GUI::QtDisplayWidget &widget = *shown.widget;
    GUI::RadiologyDisplay &display = shown.display;
    GUI::VolumeView &v3 = display.view3D();
    const QRect vp = v3.viewport();
    const GL::ViewState state = v3.glVolumeView().viewState();
    const Eigen::Vector3d centre = set.img()->pixelToWorld({23.5, 23.5, 11.5});
    const Eigen::Vector3d right = state.unprojectPixelIncrement(1.0, 0.0).normalized();
    const auto at = [&](const Eigen::Vector3d &w) {
        const Eigen::Vector3d p = state.project(w);
        return vp.topLeft() + QPoint(int(p.x()), int(p.y()));
    };
    const auto frameIn = [&](int mode) {
        v3.setRenderMode(mode);
        widget.repaintNow();
        return widget.grabFramebuffer().convertToFormat(QImage::Format_RGB32);
    };
    const QImage iso = frameIn(4);
    const int mid = qRed(iso.pixel(at(centre)));
    EXPECT_GE(mid, 235);
    EXPECT_LT(qRed(iso.pixel(at(centre + 7.3 * right))), mid - 60);
    EXPECT_EQ(iso.pixel(at(centre + 12.0 * right)) & 0xffffff, 0u);

    auto item = GUI::CpuVolumeRenderer::itemFor(set, 4);
    const QImage cpu = GUI::CpuVolumeRenderer::render(*item, state, 4096);
    const Eigen::Vector3d c = state.project(centre);
    EXPECT_NEAR(qRed(cpu.pixel(int(c.x()), int(c.y()))), mid, 8);

    const QImage plain = frameIn(0), shaded = frameIn(5);
    const auto ratio = [&](const QImage &f) {
        return double(qRed(f.pixel(at(centre + 7.3 * right))))
               / std::max(1, qRed(f.pixel(at(centre))));
    };
    EXPECT_GT(qRed(plain.pixel(at(centre))), 50);
    EXPECT_LT(ratio(shaded), ratio(plain) - 0.1);
}

// Label maps coloured on the GPU give the pixels of the CPU blending: opaque and
// half-transparent labels over the image in every slice view.
TEST(GlDisplay, LabelMapsOnTheGpuMatchTheCpuBlending)
{
    REQUIRE_OPENGL();
    Scene scene;
    auto *lc = scene.labels.components().get<LabelDataComponent>();
    lc->setLabelConfig(1, {"green", {0, 1, 0, 0.45}, true, true, 0});
    auto *lm = static_cast<TypedImage<uint8_t> *>(scene.labels.img()->mem());
    for (int z = 12; z < 18; ++z)
        for (int y = 16; y < 20; ++y)
            for (int x = 16; x < 24; ++x)
                lm->at(x, y, z) = 2;  // default colour of label 2, opaque
    GUI::RadiologyDisplay display;
    display.showData(&scene.image);
    display.showData(&scene.labels);
    for (int plane = 0; plane < 3; ++plane)  // the planes' lines are another test's
        display.sliceView(plane).setShowIntersectionLines(false);
    GUI::QtDisplayWidget widget(&display);
    ASSERT_TRUE(widget.usesOpenGL());
    QImage frame = shownFrame(widget);
    // Compares the views around their centres with the CPU blending; the labelled pixels seen.
    const auto compare = [&](const char *when) {
        int labelled = 0;
        GL::DrawLog log;  // recorded for the CPU: labels blended into the slice images
        display.render(log);
        const Testing::DrawLogInspector inspector(log);
        for (int plane = 0; plane < 3; ++plane) {
            const GUI::SliceView &view = display.sliceView(plane);
            const QRect vp = view.viewport();
            // The label block and its surroundings, clear of the view's texts.
            const int half = int(8.0 / view.glSliceView().mmPerPixel());
            int wrong = 0;
            for (int y = vp.height() / 2 - half; y <= vp.height() / 2 + half; ++y)
                for (int x = vp.width() / 2 - half; x <= vp.width() / 2 + half; ++x) {
                    const QRgb want = inspector.slicePixel(view.name(), x, y);
                    const QRgb got = frame.pixel(vp.topLeft() + QPoint(x, y));
                    labelled += qRed(want) != qGreen(want);
                    wrong += std::abs(qRed(want) - qRed(got)) > 1
                             || std::abs(qGreen(want) - qGreen(got)) > 1
                             || std::abs(qBlue(want) - qBlue(got)) > 1;
                }
            EXPECT_EQ(wrong, 0) << view.name() << ", " << when;
        }
        return labelled;
    };
    EXPECT_GT(compare("first frame"), 300);
    // Only the part of a layer that holds labels goes to the GPU: after the labels move, no
    // trace of the earlier upload may show, and the new place must.
    std::fill_n(lm->pointer(), size_t(40 * 40 * 30), uint8_t(0));
    for (int z = 14; z < 16; ++z)
        for (int y = 20; y < 24; ++y)
            for (int x = 18; x < 22; ++x)
                lm->at(x, y, z) = 1;
    scene.labels.img()->setDirtyMem();
    widget.repaintNow();
    frame = widget.grabFramebuffer().convertToFormat(QImage::Format_RGB32);
    EXPECT_GT(compare("after the labels moved"), 100);
}

// On a high-density screen the framebuffer holds more pixels than the display has: every view
// must fill its own part of it, scaled, and not the top-left share of the logical size.
TEST(GlDisplay, ViewsFillTheFramebufferOfAHighDensityScreen)
{
    REQUIRE_OPENGL();
    Scene scene;
    GUI::RadiologyDisplay display;
    display.showData(&scene.image);
    display.resize({200, 150});
    fit(display);
    // The display's log drawn into a framebuffer of twice its size, at a device pixel ratio of 2.
    const auto drawnAtRatio2 = [&display] {
        GL::DrawLog log;
        log.setLabelLayers(true);
        display.render(log);
        QImage frame;
        if (!GL::ContextManager::get().makeCurrent())
            return frame;
        {
            GL::GlRenderer renderer;
            renderer.setVolumeCasting(GL::GlRenderer::VolumeCasting::Shader);
            renderer.initialize();
            QOpenGLFramebufferObject fbo(QSize(400, 300));
            fbo.bind();
            renderer.render(log, fbo.size(), Qt::black, 2.0);
            fbo.release();
            frame = fbo.toImage().convertToFormat(QImage::Format_RGB32);
        }
        GL::ContextManager::get().doneCurrent();
        return frame;
    };
    GL::DrawLog log;
    display.render(log);
    const Testing::DrawLogInspector inspector(log);
    const QImage frame = drawnAtRatio2();
    ASSERT_EQ(frame.size(), QSize(400, 300));

    for (int plane = 0; plane < 3; ++plane) {
        const GUI::SliceView &view = display.sliceView(plane);
        const QRect vp = view.viewport();
        // A point a quarter into the view: at twice its logical place in the framebuffer.
        const QPoint at(vp.width() / 4, vp.height() / 2);
        const QRgb got = frame.pixel(2 * (vp.topLeft() + at) + QPoint(1, 1));
        EXPECT_EQ(qRed(got), qRed(inspector.slicePixel(view.name(), at.x(), at.y())))
            << view.name();
    }
    // The 3D view lies in the bottom-right quarter of the framebuffer and shows the ball in its
    // middle, at full quality and at the low quality of an interaction.
    const QRect v3 = display.view3D().viewport();
    EXPECT_GT(qRed(frame.pixel(2 * v3.center())), 100);
    EXPECT_GT(nonBlack(frame, QRect(2 * v3.topLeft(), 2 * v3.size())), v3.width() * v3.height());
    display.view3D().glVolumeView().setUseLowQualityRenderingDuringInteraction(true);
    display.view3D().glVolumeView().setInteracting(true);
    const QImage low = drawnAtRatio2();
    ASSERT_EQ(low.size(), QSize(400, 300));
    EXPECT_GT(qRed(low.pixel(2 * v3.center())), 100);
    EXPECT_GT(nonBlack(low, QRect(2 * v3.topLeft(), 2 * v3.size())), v3.width() * v3.height());
}

// The 3D view shows the label map's first shown label along each ray as a surface of its
// colour; hiding the labels in 3D shows the image alone. Its picture is cast only when what it
// shows changes: stepping through the slices of another view draws the kept picture again.
TEST(GlDisplay, VolumeShowsLabelsAndCastsOnlyWhatChanged)
{
    REQUIRE_OPENGL();
    Scene scene;
    GUI::RadiologyDisplay display;
    display.showData(&scene.image);
    display.showData(&scene.labels);
    for (int plane = 0; plane < 3; ++plane)  // the planes' lines are another test's
        display.sliceView(plane).setShowIntersectionLines(false);
    GUI::QtDisplayWidget widget(&display);
    widget.setVolumeCasting(GL::GlRenderer::VolumeCasting::Shader);
    ASSERT_TRUE(widget.usesOpenGL());
    GUI::VolumeView &v3 = display.view3D();
    v3.setRenderMode(1);  // MIP: the ball's grey, the label over it where a ray meets it
    QImage frame = shownFrame(widget);
    const QRect vp = v3.viewport();
    const QPoint centre = vp.center();
    EXPECT_GT(qRed(frame.pixel(centre)), 200);
    EXPECT_LT(qGreen(frame.pixel(centre)), 40);
    const QPoint beside = vp.topLeft() + QPoint(int(vp.width() * 0.3), vp.height() / 2);
    EXPECT_EQ(qRed(frame.pixel(beside)), qGreen(frame.pixel(beside))) << "the image alone";

    // Another slice in the axial view: the 3D picture is drawn again, not cast, and so are the
    // pictures of the other slice views.
    const uint64_t cast = widget.volumePicturesCast();
    GUI::SliceViewDefaultEventHandler axial(display.sliceView(0));
    axial.moveSlices(3);
    widget.repaintNow();
    EXPECT_EQ(widget.volumePicturesCast(), cast);
    QImage after = widget.grabFramebuffer().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(after.copy(vp), frame.copy(vp));
    const QRect sagittal = display.sliceView(1).viewport();
    EXPECT_EQ(after.copy(sagittal), frame.copy(sagittal));
    // A new window reaches every slice view at once, not a kept picture.
    const double mm = display.sliceView(1).glSliceView().mmPerPixel();
    const QPoint off
        = sagittal.topLeft() + QPoint(sagittal.width() / 2 + int(15.0 / mm), sagittal.height() / 2);
    scene.image.components().get<DisplayOptions2d>()->setWindow(200);
    widget.repaintNow();
    after = widget.grabFramebuffer().convertToFormat(QImage::Format_RGB32);
    EXPECT_NE(after.pixel(off), frame.pixel(off));

    // Labels hidden in 3D: cast again, the image alone.
    auto *labels = scene.labels.components().get<LabelDataComponent>();
    labels->setVisibility3d(false);
    widget.repaintNow();
    EXPECT_EQ(widget.volumePicturesCast(), cast + 1);
    frame = widget.grabFramebuffer().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(qRed(frame.pixel(centre)), qGreen(frame.pixel(centre)));

    // Shown again after a stroke wrote labels elsewhere: only the written box is uploaded, and
    // the new labels show.
    labels->setVisibility3d(true);
    auto *lm = static_cast<TypedImage<uint8_t> *>(
        scene.labels.img()->mem(Eigen::Vector3i(4, 4, 12), Eigen::Vector3i(9, 9, 17)));
    for (int z = 12; z < 18; ++z)
        for (int y = 4; y < 10; ++y)
            for (int x = 4; x < 10; ++x)
                lm->at(x, y, z) = 1;
    widget.repaintNow();
    frame = widget.grabFramebuffer().convertToFormat(QImage::Format_RGB32);
    EXPECT_GT(qRed(frame.pixel(centre)), 200);
    const GL::ViewState state = v3.glView().viewState();
    const Eigen::Vector3d corner
        = state.project(scene.labels.img()->pixelToWorld({6.5, 6.5, 14.5}));
    const QRgb painted = frame.pixel(vp.topLeft() + QPoint(int(corner.x()), int(corner.y())));
    EXPECT_GT(qRed(painted), qGreen(painted) + 100) << "the new labels";
}

// A volume and a 16-bit label map of several upload pieces each (their textures are filled a
// slab of slices at a time): what lies in the first and in the last piece shows where the CPU
// ray caster puts it, the labels over the image where a ray meets them.
TEST(GlDisplay, VolumeOfSeveralUploadPiecesShowsEveryPiece)
{
    REQUIRE_OPENGL();
    constexpr int kSize = 256, kSlices = 80;  // more than 8 MiB of image and of labels
    const auto inBlock = [](int x, int y, int z, int from, int firstSlice) {
        return x >= from && x < from + 40 && y >= from && y < from + 40 && z >= firstSlice
               && z < firstSlice + 9;
    };
    ImageDescriptor d(PixelType::Int16, kSize, kSize, kSlices);
    d.setSpacing({1.0, 1.0, 1.0}, true);
    auto mem = TypedImage<int16_t>::zeros(d);
    auto lm
        = TypedImage<uint16_t>::zeros(ImageDescriptor(PixelType::UInt16, kSize, kSize, kSlices));
    for (int z = 0; z < kSlices; ++z)
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) {
                // A bright block in the first slices, another in the last, labelled.
                const bool first = inBlock(x, y, z, 40, 4), last = inBlock(x, y, z, 170, 68);
                mem->at(x, y, z) = int16_t(first || last ? 1000 : 100);
                lm->at(x, y, z) = last && x >= 180 && x < 200 && y >= 180 && y < 200 ? 1 : 0;
            }
    SharedImageSet image;
    image.add(std::make_shared<SharedImage>(std::move(mem)));
    auto *o = image.components().getOrCreate<DisplayOptions2d>();
    o->setWindow(1000);
    o->setLevel(500);
    SharedImageSet labels;
    labels.add(std::make_shared<SharedImage>(std::move(lm)));
    labels.img()->setSpacing({1.0, 1.0, 1.0}, true);
    labels.setModality(Modality::Label);
    auto *config = labels.components().getOrCreate<LabelDataComponent>();
    config->setLabelConfig(1, {"red", {1, 0, 0, 1}, true, true, 0});

    GUI::RadiologyDisplay display;
    display.showData(&image);
    display.showData(&labels);
    display.autoLayouter()->setMaximizedView(&display.view3D());
    GUI::QtDisplayWidget widget(&display);
    widget.setVolumeCasting(GL::GlRenderer::VolumeCasting::Shader);
    ASSERT_TRUE(widget.usesOpenGL());
    GUI::VolumeView &v3 = display.view3D();
    v3.setRenderMode(1);  // MIP
    QImage frame = shownFrame(widget);
    const QRect vp = v3.viewport();
    const GL::ViewState state = v3.glVolumeView().viewState();
    const auto pixelOf = [&](const Eigen::Vector3d &voxel) {
        const Eigen::Vector3d p = state.project(image.img()->pixelToWorld(voxel));
        return QPoint(int(p.x()), int(p.y()));
    };
    const QPoint first = pixelOf({50.5, 50.5, 8.5}), lastEdge = pixelOf({174.5, 174.5, 72.5});
    const QPoint labelled = pixelOf({190.5, 190.5, 72.5}), neither = pixelOf({120.5, 120.5, 40.5});

    const QRgb red = frame.pixel(vp.topLeft() + labelled);
    EXPECT_GT(qRed(red), 200) << "the labels of the last piece";
    EXPECT_LT(qGreen(red), 60);

    config->setVisibility3d(false);
    widget.repaintNow();
    frame = widget.grabFramebuffer().convertToFormat(QImage::Format_RGB32);
    auto item = GUI::CpuVolumeRenderer::itemFor(image, 1);
    const QImage cpu = GUI::CpuVolumeRenderer::render(*item, state, 4096);
    for (const QPoint &at : {first, lastEdge, labelled, neither}) {
        const QRgb got = frame.pixel(vp.topLeft() + at);
        EXPECT_EQ(qRed(got), qGreen(got)) << at.x() << "," << at.y();
        EXPECT_NEAR(qRed(got), qRed(cpu.pixel(at)), 8) << at.x() << "," << at.y();
    }
    EXPECT_GT(qRed(frame.pixel(vp.topLeft() + first)), 200) << "the first piece";
    EXPECT_GT(qRed(frame.pixel(vp.topLeft() + labelled)), 200) << "the last piece";
    EXPECT_LT(qRed(frame.pixel(vp.topLeft() + neither)), qRed(frame.pixel(vp.topLeft() + first)));
}

// With software OpenGL the textures are the process's own memory: the 3D view holds the labels
// only around the voxels of shown labels, so an empty label map (as a new dataset has) costs
// nothing, and the picture is the one without labels. With labels, a picture cast again later
// (from textures uploaded anew) is the same.
TEST(GlDisplay, SoftwareOpenGlHoldsOnlyTheShownLabelsOfTheVolume)
{
    REQUIRE_OPENGL();
    {
        QOffscreenSurface surface;
        surface.create();
        QOpenGLContext context;
        ASSERT_TRUE(context.create());
        ASSERT_TRUE(context.makeCurrent(&surface));
        const auto *renderer
            = reinterpret_cast<const char *>(context.functions()->glGetString(GL_RENDERER));
        const std::string name = renderer ? renderer : "";
        context.doneCurrent();
        if (name.find("llvmpipe") == std::string::npos
            && name.find("softpipe") == std::string::npos)
            GTEST_SKIP() << "OpenGL draws on a GPU here (" << name << ")";
    }
    constexpr size_t kMiB = size_t(1) << 20;
    // A small volume (a ball) and a fine label map over the same box: 32 MiB of labels.
    const int n = 64;
    auto values = TypedImage<int16_t>::uninitialized(ImageDescriptor(PixelType::Int16, n, n, n));
    for (int z = 0; z < n; ++z)
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x)
                values->at(x, y, z) = int16_t(
                    std::hypot(x - n / 2.0, y - n / 2.0, z - n / 2.0) < n / 3.0 ? 1000 : 100 + z);
    SharedImageSet image(std::move(values));
    image.img()->setSpacing({4.0, 4.0, 4.0}, true);
    SharedImageSet labels(
        TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UInt8, 512, 512, 128)));
    labels.img()->setSpacing({0.5, 0.5, 2.0}, true);
    // Written once, as a loaded map is, so that its own memory counts before the display's.
    MemImage &labelMem = *labels.img()->mem();
    std::memset(labelMem.rawPointer(), 0, labelMem.byteSize());
    labels.setModality(Modality::Label);
    auto *config = labels.components().getOrCreate<LabelDataComponent>();
    config->setLabelConfig(1, {"red", {1, 0, 0, 1}, true, true, 0});

    GUI::RadiologyDisplay display;
    display.autoLayouter()->setMaximizedView(&display.view3D());
    GUI::QtDisplayWidget widget(&display);
    widget.setVolumeCasting(
        GL::GlRenderer::VolumeCasting::Shader);  // the shader's textures are what is measured
    display.showData(&image);
    GUI::VolumeView &v3 = display.view3D();
    v3.setRenderMode(1);
    const QImage alone = shownFrame(widget).copy(v3.viewport());
    ASSERT_GT(nonBlack(alone, alone.rect()), 1000);
    const size_t before = Testing::residentBytes();
    display.showData(&labels);
    const QImage empty = shownFrame(widget).copy(v3.viewport());
    EXPECT_LT(Testing::residentBytes(), before + 12 * kMiB) << "before " << before / kMiB << " MiB";
    EXPECT_EQ(empty, alone);

    // A painted block in the middle shows red over the ball, cast after cast.
    auto *lm = static_cast<TypedImage<uint8_t> *>(labels.img()->mem());
    for (int z = 56; z < 72; ++z)
        for (int y = 224; y < 288; ++y)
            for (int x = 224; x < 288; ++x)
                lm->at(x, y, z) = 1;
    widget.repaintNow();
    const QImage painted
        = widget.grabFramebuffer().convertToFormat(QImage::Format_RGB32).copy(v3.viewport());
    const QRgb centre = painted.pixel(painted.rect().center());
    EXPECT_GT(qRed(centre), qGreen(centre) + 100);
    const uint64_t cast = widget.volumePicturesCast();
    v3.setRenderMode(0);
    widget.repaintNow();
    v3.setRenderMode(1);
    widget.repaintNow();
    EXPECT_EQ(widget.volumePicturesCast(), cast + 2);
    EXPECT_EQ(widget.grabFramebuffer().convertToFormat(QImage::Format_RGB32).copy(v3.viewport()),
              painted);
}
