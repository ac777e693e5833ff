#pragma once

#include <Quarvex/GL/GlRenderer.h>
#include <Quarvex/Views/Adapters.h>
#include <Quarvex/Views/Display.h>
#include <Quarvex/Views/DrawLog.h>

#include <QWidget>

#include <functional>
#include <memory>

class QMenu;

namespace Quarvex {

class SharedImage;

namespace GUI {

/// Hosts a display: an OpenGL canvas when a context of at least 3.3 exists, else a raster
/// canvas painting through RasterPainter. Converts Qt input into view events for the view under
/// the cursor and shows returned menus; a view the pointer leaves (for another view, or off the
/// canvas) gets a mouse event of type Leave.
class QtDisplayWidget : public QWidget
{
    Q_OBJECT

public:
    /// The widget does not own the display.
    explicit QtDisplayWidget(Display *display, QWidget *parent = nullptr);
    ~QtDisplayWidget() override;

    Display *display() const { return m_display; }
    /// The child that receives the input and paints (filters installed on it after
    /// construction see its events before the views do).
    QWidget *canvas() const { return m_canvas; }
    /// True when the OpenGL canvas is used.
    bool usesOpenGL() const { return m_gl; }
    /// The last frame as the user sees it (framebuffer grab or raster image).
    QImage grabFramebuffer();
    /// Renders the display at another size into an image, off screen.
    QImage renderImage(const QSize &size);

    /// Shows a returned menu; tests replace it (the default opens a QMenu at the cursor).
    void setMenuPresenter(std::function<void(const Menu &, const QPoint &)> presenter)
    {
        m_presenter = std::move(presenter);
    }
    /// Time of the last repaint of the canvas in milliseconds.
    double lastFrameMs() const { return m_lastFrameMs; }
    /// Repaints now (without waiting for the event loop), a complete frame: a volume picture
    /// that is cast on a worker is cast at once (screenshots and tests; the event loop's
    /// repaints never wait for one).
    void repaintNow();
    /// How the OpenGL canvas casts volumes (GL::GlRenderer::VolumeCasting; Automatic by
    /// default). Set it before the canvas is first shown.
    void setVolumeCasting(GL::GlRenderer::VolumeCasting casting) { m_casting = casting; }
    /// Waits for OpenGL to finish every frame, so lastFrameMs() covers the whole frame (for
    /// measurements; off by default).
    void setSynchronousFrames(bool on) { m_synchronous = on; }
    /// How many 3D pictures the OpenGL canvas has ray-cast so far (0 for the raster canvas);
    /// frames whose 3D view did not change draw the last picture again. A picture cast on a
    /// worker counts when a frame first draws it.
    uint64_t volumePicturesCast() const;
    /// Whether a 3D picture the OpenGL canvas asked the worker for has not been drawn yet (false
    /// for the raster canvas).
    bool volumePicturePending() const;
    /// For an OpenGL canvas on a page not shown yet (behind another page of its window): once the
    /// window has painted and settled (a quarter second without painting), has Qt set up the OpenGL
    /// composition of the window (its contexts, texture blitter and window-sized buffers, a
    /// fifth of a second under a software OpenGL) with a one-pixel OpenGL widget outside the
    /// window's area, removed after its first composed frame. The canvas's first frame then
    /// does not pay for it. The hidden canvas then makes its own context, shaders and drawing
    /// state in idle turns; shown, it makes only what depends on its size, a turn each. Nothing
    /// the window shows changes; nothing happens for the raster canvas or when the canvas is
    /// shown first.
    void prepareWindowComposition();

Q_SIGNALS:
    void frameSwapped();

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    friend class GlCanvas;
    friend class RasterCanvas;
    void record(GL::DrawLog &log);
    bool dispatch(QEvent *event);
    /// Tells the view under the pointer that the pointer left it.
    void leaveView();
    void endPress();

    Display *m_display;
    QWidget *m_canvas = nullptr;
    bool m_gl = false;
    GUI::View *m_grabbed = nullptr;  // view that got the press, keeps the drag
    int m_held = 0;                  // the buttons held at the last mouse event
    Eigen::Vector2d m_grabbedAt = Eigen::Vector2d::Zero();  // there, in the grabbed view
    GUI::View *m_pointed = nullptr;  // view under the pointer, told when the pointer leaves it
    std::function<void(const Menu &, const QPoint &)> m_presenter;
    double m_lastFrameMs = 0.0;
    bool m_synchronous = false;
    bool m_compositionPrepared = false;  // prepareWindowComposition() was asked for
    GL::GlRenderer::VolumeCasting m_casting = GL::GlRenderer::VolumeCasting::Automatic;
    std::shared_ptr<SignalConnection> m_updateConnection;
};

}  // namespace GUI

/// A display widget with configurable views: 2D views and groups of three slice views plus a
/// 3D view.
class DisplayWidgetMulti : public GUI::QtDisplayWidget
{
    Q_OBJECT

public:
    explicit DisplayWidgetMulti(QWidget *parent = nullptr);
    ~DisplayWidgetMulti() override;

    /// The default set-up: one 2D view and one 3D group, default handlers on each.
    void init();
    /// Adds a 2D view (with the default handler when `handlers`); `visible` shows it.
    void addView2D(bool visible, bool handlers);
    /// Adds axial, sagittal and coronal slice views and a 3D view.
    void addViewGroup3D(bool visible, bool handlers);
    void removeAllViews();
    DisplayWidgetMultiAdapter adapter() const
    {
        return DisplayWidgetMultiAdapter(m_ownDisplay.get());
    }
    /// The display rendered at w × h (0 × 0: the widget's size) as an 8-bit RGBA image (4
    /// channels); `withBackground` false leaves the background transparent.
    std::shared_ptr<SharedImage> captureScreenshot(int width, int height, bool withBackground);

private:
    std::unique_ptr<GUI::Display> m_ownDisplay;
};

}  // namespace Quarvex
