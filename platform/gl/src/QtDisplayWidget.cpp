#include <Quarvex/Data/SharedImage.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/GL/ContextManager.h>
#include <Quarvex/GL/GlRenderer.h>
#include <Quarvex/GL/QtDisplayWidget.h>
#include <Quarvex/Views/DefaultEventHandlers.h>
#include <Quarvex/Views/RasterPainter.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QMenu>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QOpenGLPaintDevice>
#include <QOpenGLWidget>
#include <QPainter>
#include <QPointer>
#include <QResizeEvent>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <utility>

namespace Quarvex {
namespace GUI {

namespace {

int buttonOf(Qt::MouseButton b)
{
    switch (b) {
    case Qt::LeftButton:
        return InputEvent::Left;
    case Qt::RightButton:
        return InputEvent::Right;
    case Qt::MiddleButton:
        return InputEvent::Middle;
    default:
        return InputEvent::NoButton;
    }
}

int buttonsOf(Qt::MouseButtons bs)
{
    int out = 0;
    for (Qt::MouseButton b : {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton})
        if (bs & b)
            out |= buttonOf(b);
    return out;
}

int modifiersOf(Qt::KeyboardModifiers m)
{
    int out = 0;
    if (m & Qt::ShiftModifier)
        out |= InputEvent::Shift;
    if (m & Qt::ControlModifier)
        out |= InputEvent::Ctrl;
    if (m & Qt::AltModifier)
        out |= InputEvent::Alt;
    if (m & Qt::MetaModifier)
        out |= InputEvent::Meta;
    return out;
}

void fillMenu(QMenu &qmenu, const Menu &menu)
{
    for (const auto &entry : menu.entries) {
        if (const auto *action = std::get_if<MenuAction>(&entry)) {
            QAction *a = qmenu.addAction(QString::fromStdString(action->text));
            a->setCheckable(action->checkable);
            a->setChecked(action->checked);
            const auto callback = action->callback;
            QObject::connect(a, &QAction::triggered, [callback] {
                if (callback)
                    callback();
            });
        } else if (std::holds_alternative<MenuSeparator>(entry)) {
            qmenu.addSeparator();
        } else if (const auto *sub = std::get_if<SubMenu>(&entry)) {
            if (sub->menu)
                fillMenu(*qmenu.addMenu(QString::fromStdString(sub->text)), *sub->menu);
        }
    }
}

/// Whether the GPU has to draw part of the log: a label layer or a volume.
bool needsGpu(const GL::DrawLog &log)
{
    for (const auto &pass : log.passes())
        for (const auto &item : pass.items)
            if (item.kind == GL::PrimitiveKind::LabelMap || item.kind == GL::PrimitiveKind::Volume)
                return true;
    return false;
}

/// Lines, points and texts of every pass over what OpenGL drew.
void paintOverlays(QPainter &painter, const GL::DrawLog &log)
{
    for (const auto &pass : log.passes())
        RasterPainter::paintPass(painter, pass, true);
}

/// Waits until the window holding a hidden OpenGL canvas has painted and then gone a quarter
/// second without painting (thumbnails and the rest of its start settled; three seconds after
/// its first paint at the latest), then shows a one-pixel OpenGL widget outside the window's
/// area: the window's next flush is its first OpenGL composition, which makes the window's
/// shared context, the composition's context, texture blitter and the buffers of the window's
/// size. The widget is removed after that frame; the window then flushes as before until an
/// OpenGL widget in it is shown, and that widget's first frame finds the composition set up.
/// `then` runs in the turn after that frame (the hidden canvas's own preparation). Owned by the
/// canvas's host.
class CompositionPreparer final : public QObject
{
public:
    CompositionPreparer(QtDisplayWidget &host, std::function<void()> then)
        : QObject(&host)
        , m_host(host)
        , m_then(std::move(then))
    {
        m_quiet.setSingleShot(true);
        m_quiet.setInterval(250);
        m_latest.setSingleShot(true);
        m_latest.setInterval(3000);
        connect(&m_quiet, &QTimer::timeout, this, [this] { prepare(); });
        connect(&m_latest, &QTimer::timeout, this, [this] { prepare(); });
        QApplication::instance()->installEventFilter(this);
    }
    ~CompositionPreparer() override
    {
        QOpenGLWidget *widget = m_widget.data();
        if (!widget)
            return;
        QWidget *window = widget->window();
        delete widget;
        // The window keeps a list of its OpenGL widgets that only its next repaint makes anew,
        // and reads it when it is uncovered with nothing to repaint (another window closed over
        // it): the list would still name the deleted widget. A widget outside the window's area
        // leaves nothing to repaint when it goes, so one pixel of the window is marked for
        // repainting now, and an uncovering repaints (and makes the list anew) first.
        window->update(QRect(0, 0, 1, 1));
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Paint || !watched->isWidgetType())
            return false;
        QWidget *window = m_host.window();
        if (static_cast<QWidget *>(watched)->window() != window || !window->isVisible())
            return false;
        if (!m_latest.isActive())
            m_latest.start();
        m_quiet.start();
        return false;
    }

private:
    void prepare()
    {
        QApplication::instance()->removeEventFilter(this);
        m_quiet.stop();
        m_latest.stop();
        QWidget *window = m_host.window();
        // A canvas shown meanwhile has had the window composed already.
        if (m_widget || m_host.canvas()->isVisible() || !window->isVisible()
            || !window->windowHandle()) {
            if (!m_widget)
                deleteLater();
            return;
        }
        m_widget = new QOpenGLWidget(window);
        m_widget->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_widget->setFocusPolicy(Qt::NoFocus);
        // Outside the window: its texture is clipped away, what the window shows is the
        // backing store as the raster flush shows it.
        m_widget->setGeometry(-8, -8, 1, 1);
        connect(m_widget, &QOpenGLWidget::frameSwapped, this, [this] {
            if (m_then)
                QTimer::singleShot(0, &m_host, m_then);
            deleteLater();
        });
        m_widget->show();
        // Shown outside its parent nothing is invalidated: a frame of the widget is asked for.
        m_widget->update();
    }

    QtDisplayWidget &m_host;
    std::function<void()> m_then;
    QTimer m_quiet;   // restarted by every paint of the window
    QTimer m_latest;  // from the window's first paint
    QPointer<QOpenGLWidget> m_widget;
};

}  // namespace

/// The OpenGL canvas.
class GlCanvas final : public QOpenGLWidget
{
public:
    explicit GlCanvas(QtDisplayWidget &owner)
        : QOpenGLWidget(&owner)
        , m_owner(owner)
    {
        QSurfaceFormat format = QSurfaceFormat::defaultFormat();
        format.setVersion(3, 3);
        format.setProfile(QSurfaceFormat::CompatibilityProfile);
        setFormat(format);
        connect(this, &QOpenGLWidget::frameSwapped, &owner, &QtDisplayWidget::frameSwapped);
    }
    ~GlCanvas() override
    {
        if (m_heldWindow)
            m_heldWindow->setUpdatesEnabled(true);
        makeCurrent();
        m_renderer.reset();
        doneCurrent();
    }

    uint64_t volumePicturesCast() const { return m_renderer ? m_renderer->volumeFramesCast() : 0; }
    bool volumePicturePending() const { return m_renderer && m_renderer->volumePicturePending(); }

    /// Renders the display into an offscreen framebuffer of `size`, a complete frame.
    QImage renderOffscreen(const QSize &size)
    {
        // A canvas never shown has no context yet: grabbing its framebuffer makes one.
        if (!isValid())
            grabFramebuffer();
        makeCurrent();
        QOpenGLFramebufferObjectFormat format;
        format.setAttachment(QOpenGLFramebufferObject::CombinedDepthStencil);
        QOpenGLFramebufferObject fbo(size, format);
        fbo.bind();
        setCompleteFrames(true);
        draw(size);
        setCompleteFrames(false);
        fbo.release();
        QImage out = fbo.toImage();
        doneCurrent();
        return out;
    }

    /// For a canvas not shown yet, in a window on screen that is idle: makes the context, the
    /// framebuffer of the canvas's size and the renderer (shaders), the drawing state, and the
    /// buffers of a first frame, each in a turn of its own. A canvas then shown at that size
    /// draws its first frame without making any of them; shown at another size it makes only
    /// the framebuffer and buffers of that size (in turns before its first frame).
    void prepareWhileHidden()
    {
        const QWidget *shown = window();
        if (isVisible() || isValid() || m_initializeLater || size().isEmpty() || !shown->isVisible()
            || !shown->windowHandle())
            return;
        makeContext();
        if (isValid())
            startPreparing();
    }

    /// Renders a frame now, its volume pictures cast at once if the worker would cast them.
    void renderCompleteFrame()
    {
        // Grabbing the framebuffer always renders a fresh frame; a repaint of a widget on
        // screen does not always run paintGL.
        setCompleteFrames(true);
        grabFramebuffer();
        setCompleteFrames(false);
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        // A canvas on a page not shown yet gets its resize event when something draws another
        // widget of the window through QWidget::render (a drop shadow does): the window then
        // sends every widget its pending resize. QOpenGLWidget would make its context, compile
        // the renderer's shaders and paint a frame for a view nobody sees; that waits until the
        // canvas is shown.
        if (!isVisible() || m_initializeLater) {
            m_resizeWhenShown = true;
            return;
        }
        // QOpenGLWidget makes its framebuffer anew, and paints into it at once, on every resize
        // event, also on one that keeps the size (a page shown again gets one): then the
        // framebuffer it has fits, and a repaint from the event loop is enough.
        const QSize device = event->size() * devicePixelRatioF();
        if (isValid() && !event->size().isEmpty() && device == m_framebufferSize) {
            update();
            return;
        }
        QOpenGLWidget::resizeEvent(event);
        m_framebufferSize = isValid() && !event->size().isEmpty() ? device : QSize();
    }
    bool event(QEvent *event) override
    {
        if (event->type() != QEvent::Show)
            return QOpenGLWidget::event(event);
        // Shown for the first time in a window on screen (a page shown over another):
        // QOpenGLWidget would make its context and framebuffer now, and the window's paint that
        // follows in the same turn would draw the first frame, one long turn in all under a
        // software OpenGL. The context and framebuffer are made in a turn of their own; until
        // then the window does not repaint, it goes on showing what it showed.
        // A canvas made while hidden (prepareWhileHidden()) whose framebuffer fits draws at
        // once; one that no longer fits gets its framebuffer in that later turn too.
        QWidget *shown = window();
        const bool fits = isValid() && size() * devicePixelRatioF() == m_framebufferSize;
        if (!fits && !m_initializeLater && shown->isVisible() && shown->updatesEnabled()
            && shown->windowHandle() && shown->windowHandle()->isExposed()) {
            m_resizeWhenShown = m_resizeWhenShown || isValid();
            m_initializeLater = true;
            m_heldWindow = shown;
            shown->setUpdatesEnabled(false);
            QTimer::singleShot(0, this, [this] { initializeShown(); });
            return QWidget::event(event);
        }
        // QOpenGLWidget makes its context and a framebuffer of the widget's size when first
        // shown: the resize that waited for the show then keeps that framebuffer and paints from
        // the event loop, instead of making a second one and painting at once.
        const bool validBefore = isValid();
        const bool handled = QOpenGLWidget::event(event);
        if (!validBefore && isValid() && !size().isEmpty())
            m_framebufferSize = size() * devicePixelRatioF();
        if (std::exchange(m_resizeWhenShown, false)) {
            QResizeEvent resize(size(), QSize());
            resizeEvent(&resize);
        }
        return handled;
    }
    /// Makes the context and framebuffer QOpenGLWidget would have made when first shown (or,
    /// for a context made while hidden, a framebuffer of the size shown); the rest of the first
    /// frame's preparation follows in turns of its own.
    void initializeShown()
    {
        m_initializeLater = false;
        if (isVisible() && !isValid())
            makeContext();
        if (isVisible() && std::exchange(m_resizeWhenShown, false)) {
            // QOpenGLWidget paints into a framebuffer it makes anew at once: that frame waits
            // for the window's next paint, which draws it after the first frame's preparation.
            m_framebufferOnly = true;
            QResizeEvent resize(size(), QSize());
            resizeEvent(&resize);
            m_framebufferOnly = false;
            update();
        }
        if (isVisible() && isValid() && m_renderer)
            startPreparing();
        else
            releaseWindow();
    }
    /// Makes the context, the renderer and a framebuffer of the canvas's size, as QOpenGLWidget
    /// does when first shown, without the frame it then paints at once (the window's next
    /// paint draws the first one).
    void makeContext()
    {
        m_framebufferOnly = true;
        QShowEvent show;
        QOpenGLWidget::event(&show);
        m_framebufferOnly = false;
        if (isValid() && !size().isEmpty())
            m_framebufferSize = size() * devicePixelRatioF();
        m_resizeWhenShown = false;
        update();
    }
    /// The preparation of a first frame after the framebuffer, a turn each: the drawing state
    /// (once per context), the picture the overlays are painted into, and its texture, all of
    /// the framebuffer's size (fresh memory of that size is cleared there, not in the first
    /// frame). A canvas shown lets the window repaint after the last one: its next paint draws
    /// the canvas's first frame. A hidden canvas shown meanwhile stops; the show goes on.
    enum class PrepareStep { DrawingState, OverlayPicture, OverlayTexture, Done };
    /// Starts the preparation in the next turn; one started before stops.
    void startPreparing()
    {
        const int run = ++m_preparing;
        QTimer::singleShot(0, this, [this, run] { prepareStep(run, PrepareStep::DrawingState); });
    }
    void prepareStep(int run, PrepareStep step)
    {
        if (run != m_preparing)
            return;
        const bool held = m_heldWindow != nullptr;
        if (!isValid() || !m_renderer || isVisible() != held) {
            if (held)
                releaseWindow();
            return;
        }
        switch (step) {
        case PrepareStep::DrawingState:
            if (!m_drawingPrepared) {
                makeCurrent();
                m_renderer->prepareDrawing();
                doneCurrent();
                m_drawingPrepared = true;
                break;
            }
            step = PrepareStep::OverlayPicture;
            [[fallthrough]];
        case PrepareStep::OverlayPicture:
            if (m_overlay.size() != m_framebufferSize && !m_framebufferSize.isEmpty()) {
                m_overlay = QImage(m_framebufferSize, QImage::Format_ARGB32_Premultiplied);
                m_overlay.fill(Qt::transparent);
            }
            break;
        case PrepareStep::OverlayTexture:
            makeCurrent();
            m_renderer->prepareFrame(m_framebufferSize);
            doneCurrent();
            break;
        case PrepareStep::Done:
            releaseWindow();
            return;
        }
        const auto next = PrepareStep(int(step) + 1);
        QTimer::singleShot(0, this, [this, run, next] { prepareStep(run, next); });
    }
    void releaseWindow()
    {
        if (QWidget *window = std::exchange(m_heldWindow, nullptr))
            window->setUpdatesEnabled(true);
    }
    void initializeGL() override
    {
        m_renderer = std::make_unique<GL::GlRenderer>();
        m_drawingPrepared = false;
        m_renderer->setVolumeCasting(m_owner.m_casting);
        // A picture finished on the worker: a frame to draw it, from the event loop.
        m_renderer->setVolumePictureReady([this] {
            QMetaObject::invokeMethod(
                this, [this] { update(); }, Qt::QueuedConnection);
        });
        m_renderer->initialize();
    }
    void paintGL() override
    {
        if (m_framebufferOnly)
            return;
        QElapsedTimer timer;
        timer.start();
        const double ratio = devicePixelRatioF();
        draw(QSize(int(std::lround(width() * ratio)), int(std::lround(height() * ratio))), ratio);
        if (m_owner.m_synchronous)
            context()->functions()->glFinish();
        m_owner.m_lastFrameMs = double(timer.nsecsElapsed()) / 1e6;
    }

private:
    void setCompleteFrames(bool on) { m_completeFrames = on; }

    /// Draws into the bound framebuffer of `size` device pixels, `ratio` of them to a pixel of
    /// the display.
    void draw(const QSize &size, double ratio = 1.0)
    {
        GL::DrawLog log;
        log.reuse(std::move(m_lastLog));
        // Label maps are coloured on the GPU: the views hand them over as label layers.
        log.setLabelLayers(m_renderer != nullptr);
        if (m_renderer)
            m_renderer->setCompleteFrames(m_completeFrames);
        m_owner.record(log);
        const QColor bg = m_owner.display()->backgroundColor().value_or(QColor(Qt::black));
        if (m_overlay.size() != size)
            m_overlay = QImage(size, QImage::Format_ARGB32_Premultiplied);
        m_overlay.setDevicePixelRatio(ratio);
        // A frame with nothing for the GPU to draw (slices are resampled on the CPU) is painted
        // whole into one picture, as the software canvas paints it: one texture to upload and
        // nothing to blend, which a software OpenGL does in a fraction of the time.
        const bool whole = m_renderer && !needsGpu(log);
        if (whole) {
            m_overlay.fill(bg);
            QPainter painter(&m_overlay);
            RasterPainter::paint(painter, log);
        } else {
            if (m_renderer)
                m_renderer->render(log, size, bg, ratio);
            // Texts and lines are painted on the CPU into one picture drawn over the frame: a
            // software OpenGL pays dearly for QPainter's many small draw calls.
            m_overlay.fill(Qt::transparent);
            QPainter painter(&m_overlay);
            paintOverlays(painter, log);
        }
        keep(std::move(log));
        if (m_renderer
            && (whole ? m_renderer->drawFrame(m_overlay, size)
                      : m_renderer->drawOverlay(m_overlay, size)))
            return;
        QOpenGLPaintDevice device(size);
        device.setDevicePixelRatio(ratio);
        QPainter painter(&device);
        painter.drawImage(QPoint(0, 0), m_overlay);
    }

    /// Keeps the items of a frame's log for the next frame's.
    void keep(GL::DrawLog &&log)
    {
        log.release();
        m_lastLog = std::move(log);
    }

    QtDisplayWidget &m_owner;
    std::unique_ptr<GL::GlRenderer> m_renderer;
    QImage m_overlay;                // kept: its memory is reused from frame to frame
    GL::DrawLog m_lastLog;           // released: its items are reused by the next frame
    bool m_completeFrames = false;   // frames drawn now cast their volumes at once
    QSize m_framebufferSize;         // device pixels of the framebuffer made at the last resize
    bool m_resizeWhenShown = false;  // a resize came while hidden: delivered when shown
    bool m_initializeLater = false;  // first shown: context and framebuffer made in a later turn
    bool m_framebufferOnly = false;  // a resize makes the framebuffer, the frame is drawn later
    bool m_drawingPrepared = false;  // the renderer's drawing state was prepared
    int m_preparing = 0;             // the preparation under way; earlier ones stop
    QPointer<QWidget> m_heldWindow;  // the window not repainting until the first frame can draw
};

/// The software canvas.
class RasterCanvas final : public QWidget
{
public:
    explicit RasterCanvas(QtDisplayWidget &owner)
        : QWidget(&owner)
        , m_owner(owner)
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QElapsedTimer timer;
        timer.start();
        GL::DrawLog log;
        log.reuse(std::move(m_lastLog));
        m_owner.record(log);
        const QColor background = m_owner.display()->backgroundColor().value_or(QColor(Qt::black));
        QPainter painter(this);
        if (devicePixelRatioF() != 1.0) {
            painter.fillRect(rect(), background);
            RasterPainter::paint(painter, log);
        } else {
            // Painted into a picture of its own first: the painter can then paint bands of a
            // crowded view on several threads. The painter's font is the widget's.
            if (m_frame.size() != size())
                m_frame = QImage(size(), QImage::Format_RGB32);
            {
                QPainter frame(&m_frame);
                frame.setFont(painter.font());
                frame.fillRect(m_frame.rect(), background);
                RasterPainter::paint(frame, log);
            }
            painter.drawImage(QPoint(0, 0), m_frame);
        }
        log.release();
        m_lastLog = std::move(log);
        m_owner.m_lastFrameMs = double(timer.nsecsElapsed()) / 1e6;
    }

private:
    QtDisplayWidget &m_owner;
    QImage m_frame;         // kept: its memory is reused from frame to frame
    GL::DrawLog m_lastLog;  // released: its items are reused by the next frame
};

QtDisplayWidget::QtDisplayWidget(Display *display, QWidget *parent)
    : QWidget(parent)
    , m_display(display)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_gl = GL::ContextManager::get().isAvailable();
    if (m_gl)
        m_canvas = new GlCanvas(*this);
    else
        m_canvas = new RasterCanvas(*this);
    layout->addWidget(m_canvas);
    m_canvas->setMouseTracking(true);
    m_canvas->setFocusPolicy(Qt::StrongFocus);
    m_canvas->installEventFilter(this);
    m_presenter = [this](const Menu &menu, const QPoint &global) {
        QMenu qmenu(this);
        fillMenu(qmenu, menu);
        qmenu.exec(global);
    };
    if (m_display) {
        QWidget *canvas = m_canvas;
        m_updateConnection
            = m_display->signalUpdateRequested.connect([canvas] { canvas->update(); });
    }
}

QtDisplayWidget::~QtDisplayWidget()
{
    if (m_updateConnection)
        m_updateConnection->disconnect();
}

void QtDisplayWidget::record(GL::DrawLog &log)
{
    if (m_display)
        m_display->render(log);
}

void QtDisplayWidget::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_display)
        m_display->resize(size());
}

QImage QtDisplayWidget::grabFramebuffer()
{
    if (m_gl)
        return static_cast<GlCanvas *>(m_canvas)->grabFramebuffer();
    return m_canvas->grab().toImage();
}

uint64_t QtDisplayWidget::volumePicturesCast() const
{
    return m_gl ? static_cast<const GlCanvas *>(m_canvas)->volumePicturesCast() : 0;
}

bool QtDisplayWidget::volumePicturePending() const
{
    return m_gl && static_cast<const GlCanvas *>(m_canvas)->volumePicturePending();
}

void QtDisplayWidget::prepareWindowComposition()
{
    if (!m_gl || m_canvas->isVisible() || std::exchange(m_compositionPrepared, true))
        return;
    QPointer<GlCanvas> canvas = static_cast<GlCanvas *>(m_canvas);
    new CompositionPreparer(*this, [canvas] {
        if (canvas)
            canvas->prepareWhileHidden();
    });
}

void QtDisplayWidget::repaintNow()
{
    if (m_gl)
        static_cast<GlCanvas *>(m_canvas)->renderCompleteFrame();
    else
        m_canvas->repaint();
}

QImage QtDisplayWidget::renderImage(const QSize &size)
{
    if (!m_display || size.isEmpty())
        return {};
    const QSize previous = m_display->size();
    m_display->resize(size);
    QImage out;
    if (m_gl) {
        out = static_cast<GlCanvas *>(m_canvas)->renderOffscreen(size);
    } else {
        GL::DrawLog log;
        m_display->render(log);
        out = RasterPainter::paint(log, size,
                                   m_display->backgroundColor().value_or(QColor(Qt::black)));
    }
    m_display->resize(previous);
    return out;
}

bool QtDisplayWidget::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_canvas && dispatch(event))
        return true;
    return QWidget::eventFilter(watched, event);
}

void QtDisplayWidget::leaveView()
{
    GUI::View *left = std::exchange(m_pointed, nullptr);
    if (!left || !m_display)
        return;
    const auto &views = m_display->views();
    if (std::none_of(views.begin(), views.end(), [left](const auto &v) { return v.get() == left; }))
        return;
    InputEvent e;
    e.kind = InputEvent::Kind::Mouse;
    e.type = InputEvent::Leave;
    left->handleInputEvent(e);
}

void QtDisplayWidget::endPress()
{
    GUI::View *view = std::exchange(m_grabbed, nullptr);
    int held = std::exchange(m_held, 0);
    if (!view || !held || !m_display)
        return;
    const auto &views = m_display->views();
    if (std::none_of(views.begin(), views.end(), [view](const auto &v) { return v.get() == view; }))
        return;
    for (const int button : {InputEvent::Left, InputEvent::Right, InputEvent::Middle}) {
        if (!(held & button))
            continue;
        held &= ~button;
        view->handleInputEvent(InputEvent::mouse(InputEvent::Release, button, held, m_grabbedAt));
    }
}

bool QtDisplayWidget::dispatch(QEvent *event)
{
    if (!m_display)
        return false;
    InputEvent e;
    e.source = event;
    QPoint pos;
    View *view = nullptr;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove: {
        auto *me = static_cast<QMouseEvent *>(event);
        pos = me->pos();
        e.kind = InputEvent::Kind::Mouse;
        e.type = event->type() == QEvent::MouseButtonPress      ? InputEvent::Press
                 : event->type() == QEvent::MouseButtonRelease  ? InputEvent::Release
                 : event->type() == QEvent::MouseButtonDblClick ? InputEvent::DoubleClick
                                                                : InputEvent::Move;
        e.button = buttonOf(me->button());
        e.buttons = buttonsOf(me->buttons());
        e.modifiers = modifiersOf(me->modifiers());
        view = m_grabbed ? m_grabbed : m_display->viewAt(pos.x(), pos.y());
        if (e.type == InputEvent::Press)
            m_grabbed = view;
        if (e.type == InputEvent::Release && e.buttons == 0)
            m_grabbed = nullptr;
        // The pointer went from one view to another: the first one hears that it left.
        if (!m_grabbed && view != m_pointed)
            leaveView();
        m_pointed = view;
        break;
    }
    case QEvent::Leave:
        if (!m_grabbed)
            leaveView();
        return false;
    case QEvent::Wheel: {
        auto *we = static_cast<QWheelEvent *>(event);
        pos = we->position().toPoint();
        e.kind = InputEvent::Kind::Wheel;
        e.wheelDelta = we->angleDelta().y();
        e.modifiers = modifiersOf(we->modifiers());
        view = m_display->viewAt(pos.x(), pos.y());
        break;
    }
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        auto *ke = static_cast<QKeyEvent *>(event);
        pos = m_canvas->mapFromGlobal(QCursor::pos());
        e.kind = InputEvent::Kind::Key;
        e.type = event->type() == QEvent::KeyPress ? 0 : 1;
        e.key = ke->key();
        e.nativeScanCode = int(ke->nativeScanCode());
        e.autoRepeat = ke->isAutoRepeat();
        e.modifiers = modifiersOf(ke->modifiers());
        view = m_display->viewAt(pos.x(), pos.y());
        break;
    }
    case QEvent::ContextMenu: {
        auto *ce = static_cast<QContextMenuEvent *>(event);
        pos = ce->pos();
        e.kind = InputEvent::Kind::ContextMenu;
        e.type = ce->reason() == QContextMenuEvent::Mouse ? InputEvent::MenuByClick
                                                          : InputEvent::MenuByKeyboard;
        view = m_display->viewAt(pos.x(), pos.y());
        break;
    }
    default:
        return false;
    }
    if (e.kind == InputEvent::Kind::Mouse)
        m_held = e.buttons;
    if (!view)
        return false;
    e.pos = Eigen::Vector2d(pos.x() - view->viewport().x(), pos.y() - view->viewport().y());
    if (view == m_grabbed)
        m_grabbedAt = e.pos;
    const EventResult result = view->handleInputEvent(e);
    if (result.cursor)
        m_canvas->setCursor(Qt::CursorShape(*result.cursor));
    if (result.menu && m_presenter) {
        m_presenter(*result.menu, m_canvas->mapToGlobal(pos));
        // The menu ends the click that asked for it: the release goes to the menu, and the
        // view that took the press (a right press starts a zoom) would go on dragging with no
        // button held. It hears the release here.
        endPress();
    }
    return result.consumed || result.menu;
}

}  // namespace GUI

DisplayWidgetMulti::DisplayWidgetMulti(QWidget *parent)
    : GUI::QtDisplayWidget(new GUI::Display, parent)
{
    m_ownDisplay.reset(display());
}

DisplayWidgetMulti::~DisplayWidgetMulti() = default;

void DisplayWidgetMulti::init()
{
    removeAllViews();
    addView2D(true, true);
    addViewGroup3D(true, true);
}

void DisplayWidgetMulti::addView2D(bool visible, bool handlers)
{
    auto view = std::make_unique<GUI::SliceView>("2D", Slice::Axial, false);
    view->setVisible(visible);
    if (handlers)
        view->addEventHandler(std::make_unique<GUI::SliceViewDefaultEventHandler>(*view));
    m_ownDisplay->addView(std::move(view));
}

void DisplayWidgetMulti::addViewGroup3D(bool visible, bool handlers)
{
    const std::pair<const char *, Slice::AnatomicalPlane> planes[]
        = {{"Axial", Slice::Axial}, {"Sagittal", Slice::Sagittal}, {"Coronal", Slice::Coronal}};
    for (const auto &[name, plane] : planes) {
        auto view = std::make_unique<GUI::SliceView>(name, plane, true);
        view->setVisible(visible);
        if (handlers)
            view->addEventHandler(std::make_unique<GUI::SliceViewDefaultEventHandler>(*view));
        m_ownDisplay->addView(std::move(view));
    }
    auto view = std::make_unique<GUI::VolumeView>("3D");
    view->setVisible(visible);
    if (handlers)
        view->addEventHandler(std::make_unique<GUI::VolumeViewDefaultEventHandler>(*view));
    m_ownDisplay->addView(std::move(view));
}

void DisplayWidgetMulti::removeAllViews()
{
    m_ownDisplay->removeAllViews();
}

std::shared_ptr<SharedImage> DisplayWidgetMulti::captureScreenshot(int width, int height,
                                                                   bool withBackground)
{
    // 0 asks for the widget's own size.
    if (width <= 0 || height <= 0) {
        width = std::max(1, this->width());
        height = std::max(1, this->height());
    }
    const auto previous = m_ownDisplay->backgroundColor();
    if (!withBackground)
        m_ownDisplay->setBackgroundColor(QColor(0, 0, 0, 0));
    const QImage image = renderImage(QSize(width, height)).convertToFormat(QImage::Format_RGBA8888);
    if (!withBackground)
        m_ownDisplay->setBackgroundColor(previous);
    if (image.isNull())
        return nullptr;
    auto mem = TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UInt8, width, height, 1, 4));
    for (int y = 0; y < height; ++y)
        std::memcpy(mem->pointer() + size_t(y) * size_t(width) * 4, image.constScanLine(y),
                    size_t(width) * 4);
    return std::make_shared<SharedImage>(std::move(mem));
}

}  // namespace Quarvex
