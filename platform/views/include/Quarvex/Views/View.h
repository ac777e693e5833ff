#pragma once

#include <Quarvex/Core/Signal.h>
#include <Quarvex/Views/GlView.h>
#include <Quarvex/Views/InputEvent.h>

#include <QColor>
#include <QRect>

#include <memory>
#include <string>
#include <vector>

namespace Quarvex {

class SharedImage;
class SharedImageSet;

namespace GUI {

class View;

/// Something painted over a view in view pixels (names, scale bars, values).
class ViewOverlay
{
public:
    virtual ~ViewOverlay();
    /// Draws through GL::Backend::current(); `anchor` is the overlay's screen position.
    virtual void draw(const View &view, const Eigen::Vector2d &anchor, int alignH, int alignV) = 0;
    virtual int type() const { return 0; }
    bool visible() const { return m_visible; }
    void setVisible(bool visible) { m_visible = visible; }

private:
    bool m_visible = true;
};

/// Anything in a view that sees input before the handlers (manipulators, interactive objects).
class ViewObject
{
public:
    virtual ~ViewObject();
    virtual EventResult handleInputEvent(const InputEvent &event, GlView &view) = 0;
};

/// Base of the views of a display: visible data, input handlers, overlays, border.
class View
{
public:
    enum Kind : int { View2D = 0, SliceOfVolume = 1, View3D = 2 };
    /// Overlay anchors: corners and edge middles of the view.
    enum Anchor : int {
        TopLeft = 0,
        Top = 1,
        TopRight = 2,
        Left = 3,
        Center = 4,
        Right = 5,
        BottomLeft = 6,
        Bottom = 7,
        BottomRight = 8
    };
    struct BorderOptions
    {
        bool shown = false;
        int width = 1;
        int int1 = 0;
        QColor color1 = QColor(Qt::white);
        int int2 = 0;
        QColor color2 = QColor(Qt::white);
        bool setMask = false;
    };

    View(Kind kind, std::string name);
    virtual ~View();
    View(const View &) = delete;
    View &operator=(const View &) = delete;

    Kind kind() const { return m_kind; }
    const std::string &name() const { return m_name; }
    virtual GlView &glView() = 0;
    virtual const GlView &glView() const = 0;

    /// Data shown by the view, drawn in this order (not owned).
    const std::vector<SharedImageSet *> &visibleData() const { return m_visibleData; }
    void setVisibleData(std::vector<SharedImageSet *> data);
    void showData(SharedImageSet *data);
    void hideData(SharedImageSet *data);
    /// Whether the view can show the set: slice views of volumes take volumes, the 2D view and
    /// 3D view what their kind says.
    virtual bool acceptsData(const SharedImageSet &data) const = 0;
    /// Brings the view onto its data (the slice or the camera, by the kind of view).
    virtual void fitToData() = 0;

    bool isVisible() const { return m_visible; }
    void setVisible(bool visible);

    /// Handlers in dispatch order: higher priority first, equal priorities in insertion order.
    std::vector<EventHandler *> eventHandlers() const;
    void addEventHandler(std::unique_ptr<EventHandler> handler, int priority = 0);
    /// Hands the handler back; null when it is not installed.
    std::unique_ptr<EventHandler> removeEventHandler(EventHandler *handler);
    /// Objects see events before handlers, the last added first (not owned).
    void addViewObject(ViewObject *object);
    void removeViewObject(ViewObject *object);

    /// Objects first, then handlers, until one consumes the event. A right click belongs to
    /// what took its press: the context menu the click asks for is asked of that object or
    /// handler alone (consumed, with its menu if it has one), so a click a tool's object used
    /// brings up no menu of the handlers behind it. A right press nothing took, and the menu
    /// key, ask every object and handler.
    EventResult handleInputEvent(const InputEvent &event);

    const std::vector<std::unique_ptr<ViewOverlay>> &overlays() const { return m_overlays; }
    ViewOverlay *addOverlay(std::unique_ptr<ViewOverlay> overlay, int anchor = TopRight,
                            const Eigen::Vector2i &offset = Eigen::Vector2i::Zero());
    std::unique_ptr<ViewOverlay> removeOverlay(ViewOverlay *overlay);

    const BorderOptions &borderOptions() const { return m_border; }
    void setBorderOptions(const BorderOptions &options);

    /// The view's rectangle in display pixels, set by the display's layouter.
    const QRect &viewport() const { return m_viewport; }
    void setViewport(const QRect &viewport);

    /// Draws the view's content, objects, overlays and border through the current back-end.
    void draw() const;

    /// The image the view considers its main data (first visible non-label set), or null.
    SharedImageSet *primaryData() const;

    Signal<> signalChanged;

protected:
    virtual void drawContent() const = 0;

private:
    struct Installed
    {
        std::unique_ptr<EventHandler> handler;
        int priority;
        int order;
    };
    struct PlacedOverlay
    {
        int anchor;
        Eigen::Vector2i offset;
    };
    /// The last right press, until the context menu of its click comes.
    struct RightClick
    {
        bool pending = false;  // pressed, and no menu asked for since
        bool taken = false;    // an object or a handler took the press
        // What took it, while it stays in the view (null once it left).
        ViewObject *object = nullptr;
        EventHandler *handler = nullptr;
    };
    EventResult dispatch(const InputEvent &event, RightClick *press);
    bool hasHandler(const EventHandler *handler) const;
    Kind m_kind;
    std::string m_name;
    std::vector<SharedImageSet *> m_visibleData;
    bool m_visible = true;
    std::vector<Installed> m_handlers;
    int m_handlerOrder = 0;
    std::vector<ViewObject *> m_objects;
    RightClick m_rightClick;
    std::vector<std::unique_ptr<ViewOverlay>> m_overlays;
    std::vector<PlacedOverlay> m_overlayPlaces;
    BorderOptions m_border;
    QRect m_viewport;
};

/// A slice view: the 2D view (2D images) or a slice through volumes.
class SliceView final : public View
{
public:
    SliceView(std::string name, Slice::AnatomicalPlane plane, bool cutsVolume);
    ~SliceView() override;
    GlView &glView() override { return m_gl; }
    const GlView &glView() const override { return m_gl; }
    GlSliceView &glSliceView() { return m_gl; }
    const GlSliceView &glSliceView() const { return m_gl; }
    bool acceptsData(const SharedImageSet &data) const override;

    /// 0 alpha over, 1 additive.
    int blendingMode() const { return m_blending; }
    void setBlendingMode(int mode);
    /// 0 nearest, 1 linear, 2 cubic.
    int interpolationMode() const { return m_interpolation; }
    void setInterpolationMode(int mode);
    void setFlipY(bool flip) { m_gl.setFlipY(flip); }

    /// Brings the slice onto the data: centred on the first visible set (2D views also take its
    /// orientation), scale fitted to show it whole.
    void fitToData() override;

    /// The colour that marks this view's plane in the other views: red axial, green sagittal,
    /// blue coronal (the planes' usual colours), grey for any other orientation.
    QColor planeColor() const;
    /// The slice views whose planes this view shows as lines where they cut it (set by the
    /// display; not owned).
    const std::vector<SliceView *> &intersectingViews() const { return m_intersecting; }
    void setIntersectingViews(std::vector<SliceView *> views);
    /// Whether the lines of the intersecting views are drawn (on by default). A line is drawn
    /// while both views show data; it leaves a gap around the point where the planes meet, so
    /// that what lies there stays visible.
    bool showIntersectionLines() const { return m_showIntersectionLines; }
    void setShowIntersectionLines(bool show);

protected:
    void drawContent() const override;

private:
    struct ContentKey;
    struct Content;
    void drawIntersectionLines() const;

    GlSliceView m_gl;
    mutable std::unique_ptr<Content> m_content;  // the last pictures drawn, and their key
    int m_blending = 0;
    int m_interpolation = 0;
    std::vector<SliceView *> m_intersecting;
    bool m_showIntersectionLines = true;
};

/// The 3D view: ray-cast volumes.
class VolumeView final : public View
{
public:
    explicit VolumeView(std::string name);
    GlView &glView() override { return m_gl; }
    const GlView &glView() const override { return m_gl; }
    GlVolumeView &glVolumeView() { return m_gl; }
    const GlVolumeView &glVolumeView() const { return m_gl; }
    bool acceptsData(const SharedImageSet &data) const override;

    /// 0 DVR, 1 MIP, 2 MinIP, 3 average, 4 isosurface, 5 shaded DVR.
    int renderMode() const { return m_renderMode; }
    void setRenderMode(int mode);

    /// The standard camera: looking at the data's centre from the front, all of it in view.
    void fitToData() override;

    /// The slice views whose planes the view can outline (set by the display; not owned).
    void setSliceViews(std::vector<const SliceView *> views);
    /// How the slice views' planes show in the 3D view: 0 not at all, 1 (any other value) the
    /// outline of each plane's cut through the volume, in the plane's colour.
    int showSlices() const { return m_showSlices; }
    void setShowSlices(int mode);

protected:
    void drawContent() const override;

private:
    void drawSliceOutlines(const SharedImage &frame) const;

    GlVolumeView m_gl;
    int m_renderMode = 0;
    std::vector<const SliceView *> m_sliceViews;
    int m_showSlices = 0;
};

}  // namespace GUI
}  // namespace Quarvex
