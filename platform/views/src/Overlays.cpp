/*
 * Puts texts and marks over radiology views. addOverlays turns a mask of flags into overlay
 * objects handed to each view, and setOverlayVisibility later finds them again by type. Most are a
 * TextOverlay around a function that builds its string from the view at every draw, so the text
 * follows the current data and slice, and an empty string means nothing is shown. The orientation
 * letters, scale bar and pointer value have classes of their own, and the last also takes mouse
 * events. All drawing here goes to the backend in screen space.
 */
#include <Quarvex/Data/DisplayOptions2d.h>
#include <Quarvex/Data/ImageInfoDataComponent.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Views/DrawLog.h>
#include <Quarvex/Views/InteractiveViewOptionsOverlay.h>
#include <Quarvex/Views/Overlays.h>
#include <Quarvex/Views/SliceSampler.h>

#include <QColor>

#include <cmath>
#include <cstdio>

namespace Quarvex::GUI {

namespace {

const QColor kText(235, 235, 235);

// Both values are passed as doubles, so the format may use only floating-point conversions, and
// counts are written with %.0f. A format with one conversion ignores b. Results longer than 127
// characters are cut.
std::string format(const char *fmt, double a, double b = 0.0)
{
    char buffer[128];
    std::snprintf(buffer, sizeof(buffer), fmt, a, b);
    return buffer;
}

const SliceView *asSlice(const View &view)
{
    return dynamic_cast<const SliceView *>(&view);
}

/// Letters at the four edges of a slice view.
class OrientationOverlay final : public ViewOverlay
{
public:
    int type() const override { return RadiologyViewOverlays::OrientationLetters; }
    void draw(const View &view, const Eigen::Vector2d &, int, int) override
    {
        const SliceView *s = asSlice(view);
        if (!s)
            return;
        const Slice &slice = s->glSliceView().slice().slice();
        const Eigen::Vector3d h = slice.horizontal();
        Eigen::Vector3d v = slice.vertical();
        // From here on v is the world direction that points down the screen: its letter goes to
        // the bottom edge and that of -v to the top.
        if (!s->glSliceView().flipY())
            v = -v;
        const double w = view.glView().width(), hgt = view.glView().height();
        using RadiologyViewOverlays::orientationLetter;
        // The alignments make each letter grow inwards from a point 6 pixels inside its edge, so
        // it is not cut off.
        GL::Backend::drawText(orientationLetter(h), {w - 6, hgt / 2, 0}, kText, 1, 0,
                              GL::Space::Screen, "overlay");
        GL::Backend::drawText(orientationLetter(-h), {6, hgt / 2, 0}, kText, -1, 0,
                              GL::Space::Screen, "overlay");
        GL::Backend::drawText(orientationLetter(-v), {w / 2, 6, 0}, kText, 0, 1, GL::Space::Screen,
                              "overlay");
        GL::Backend::drawText(orientationLetter(v), {w / 2, hgt - 6, 0}, kText, 0, -1,
                              GL::Space::Screen, "overlay");
    }
};

/// A bar of a round length with its label, above the bottom edge.
class ScaleBarOverlay final : public ViewOverlay
{
public:
    int type() const override { return RadiologyViewOverlays::ScaleBar; }
    void draw(const View &view, const Eigen::Vector2d &, int, int) override
    {
        const SliceView *s = asSlice(view);
        if (!s || view.glView().width() <= 0)
            return;
        const double mmpp = s->glSliceView().mmPerPixel();
        const double w = view.glView().width(), h = view.glView().height();
        // For example, 800 pixels at 0.5 mm each show 400 mm; the limit is a fifth of that, 80 mm,
        // so the bar is 50 mm or 100 pixels long and labelled "5 cm".
        const double mm = RadiologyViewOverlays::scaleBarLength(w * mmpp);
        const double px = mm / mmpp;
        const double x1 = w - 12, x0 = x1 - px, y = h - 12;
        // The vertices are taken in pairs: the bar itself, then a tick 4 pixels high at either
        // end.
        GL::Backend::drawLines(
            {{x0, y, 0}, {x1, y, 0}, {x0, y - 4, 0}, {x0, y, 0}, {x1, y - 4, 0}, {x1, y, 0}}, kText,
            1.5f, GL::PrimitiveKind::Lines, GL::Space::Screen, "overlay");
        // The length is 1, 2 or 5 times a power of ten, so from 10 mm up it is a whole number of
        // centimetres; %g keeps the fraction of shorter ones, such as 0.5 mm.
        GL::Backend::drawText(mm >= 10 ? format("%.0f cm", mm / 10) : format("%g mm", mm),
                              {(x0 + x1) / 2, y - 6, 0}, kText, 0, -1, GL::Space::Screen,
                              "overlay");
    }
};

/// Remembers the pointer position and shows the data value there.
class ValueOverlay final : public ViewOverlay, public ViewObject
{
public:
    int type() const override { return RadiologyViewOverlays::ValueUnderCursor; }
    EventResult handleInputEvent(const InputEvent &event, GlView &) override
    {
        if (event.kind == InputEvent::Kind::Mouse) {
            if (event.type == InputEvent::Leave)
                m_has = false;
            else {
                // Kept in screen pixels and converted at each draw, so the value stays right when
                // the slice or zoom changes under a resting pointer.
                m_pos = event.pos;
                m_has = true;
            }
        }
        return {};
    }
    void draw(const View &view, const Eigen::Vector2d &anchor, int alignH, int alignV) override
    {
        const SliceView *s = asSlice(view);
        SharedImageSet *set = view.primaryData();
        if (!s || !set || !m_has)
            return;
        const Eigen::Vector3d world = s->glView().viewState().unproject(m_pos.x(), m_pos.y(), 0.5);
        const SharedImage &img = *set->img();
        const Eigen::Vector3d p = img.worldToPixel(world);
        const ImageDescriptor &d = img.descriptor();
        // Pixel centres lie at whole coordinates, so this rounds to the nearest pixel. The floor
        // matters below zero: -0.6 becomes -1 and is rejected as outside, where a plain cast would
        // give pixel 0.
        const int x = int(std::floor(p.x() + 0.5)), y = int(std::floor(p.y() + 0.5)),
                  z = int(std::floor(p.z() + 0.5));
        if (x < 0 || y < 0 || z < 0 || x >= d.width || y >= d.height || z >= d.slices)
            return;
        // Only channel 0 is shown, converted from the stored value to the original scale.
        const double v = d.toOriginal(img.mem()->valueAt(x, y, z, 0));
        GL::Backend::drawText(format("Value: %g", v), {anchor.x(), anchor.y(), 0}, kText, alignH,
                              alignV, GL::Space::Screen, "overlay");
    }

private:
    Eigen::Vector2d m_pos = Eigen::Vector2d::Zero();
    bool m_has = false;
};

std::string windowLevelText(const View &view)
{
    SharedImageSet *set = view.primaryData();
    if (!set)
        return {};
    const IntensityMapping m = SliceSampler::mappingFor(*set, 0);
    const ImageDescriptor &d = set->img()->descriptor();
    // The mapping's ends are in stored values, so they are converted before width and centre are
    // taken: ends of -160 and 240 read "W: 400 L: 40". The abs keeps the width positive if the
    // ends come out in descending order.
    const double lo = d.toOriginal(m.lo), hi = d.toOriginal(m.hi);
    return format("W: %.0f L: %.0f", std::abs(hi - lo), (lo + hi) / 2);
}

std::string slicePositionText(const View &view)
{
    const SliceView *s = asSlice(view);
    SharedImageSet *set = view.primaryData();
    if (!s || !set || view.kind() != View::SliceOfVolume)
        return {};
    const SharedImage &img = *set->img();
    const Slice &slice = s->glSliceView().slice().slice();
    const Eigen::Vector3d p = img.worldToPixel(slice.center());
    // The difference of two mapped points leaves out the image's origin and gives the normal in
    // pixel steps. Its largest component picks the image axis the slices are counted along, so an
    // oblique slice is numbered along the nearest axis.
    const Eigen::Vector3d n = img.worldToPixel(slice.center() + slice.normal()) - p;
    int axis = 0;
    for (int a = 1; a < 3; ++a)
        if (std::abs(n[a]) > std::abs(n[axis]))
            axis = a;
    const int count = axis == 0 ? img.descriptor().width
                                : (axis == 1 ? img.descriptor().height : img.descriptor().slices);
    // Rounds to the nearest slice and counts from one: 11.8 along an axis of 40 reads "Slice 12.8"
    // rounded as 13/40. The number is not clamped, so a centre outside the image can read below 1
    // or above the count.
    return format("Slice %.0f/%.0f", std::floor(p[axis] + 0.5) + 1, count);
}

}  // namespace

void TextOverlay::draw(const View &view, const Eigen::Vector2d &anchor, int alignH, int alignV)
{
    const std::string t = text(view);
    if (!t.empty())
        GL::Backend::drawText(t, {anchor.x(), anchor.y(), 0}, m_color, alignH, alignV,
                              GL::Space::Screen, "overlay");
}

namespace RadiologyViewOverlays {

std::string orientationLetter(const Eigen::Vector3d &d)
{
    // The component of largest size decides, the earlier axis winning a tie, and its sign picks
    // the column: (0.1, -0.9, 0.3) gives "A". An oblique direction still gets a single letter.
    int axis = 0;
    for (int a = 1; a < 3; ++a)
        if (std::abs(d[a]) > std::abs(d[axis]))
            axis = a;
    static const char *letters[3][2] = {{"L", "R"}, {"P", "A"}, {"S", "I"}};
    return letters[axis][d[axis] >= 0 ? 0 : 1];
}

double scaleBarLength(double widthMm)
{
    const double limit = widthMm / 5.0;
    // Written as a negation so that NaN is turned away along with zero and negative widths, for
    // which the logarithm below has no use.
    if (!(limit > 0))
        return 0.0;
    double best = 0.0;
    // Candidates come in rising order, so the last one that fits is the largest: a width of 120 mm
    // has the limit 24 and tries 1, 2, 5, 10 and 20, giving 20. Starting a decade early leaves
    // room for rounding in the logarithm.
    for (double decade = std::pow(10.0, std::floor(std::log10(limit)) - 1); decade <= limit;
         decade *= 10)
        for (double m : {1.0, 2.0, 5.0})
            if (m * decade <= limit)
                best = m * decade;
    return best;
}

void addOverlays(const std::vector<View *> &views, int flags)
{
    for (View *view : views) {
        if (!view)
            continue;
        // Every kind but the 3D view counts as a slice. The name, patient and frame texts go on
        // both; the overlays further down need a slice.
        const bool slice = view->kind() != View::View3D;
        if (flags & ViewName)
            view->addOverlay(
                std::make_unique<TextOverlay>(ViewName, [](const View &v) { return v.name(); }),
                View::TopLeft);
        if ((flags & PatientInformation))
            view->addOverlay(std::make_unique<TextOverlay>(
                                 PatientInformation,
                                 [](const View &v) {
                                     SharedImageSet *set = v.primaryData();
                                     const auto *info
                                         = set ? set->components().get<ImageInfoDataComponent>()
                                               : nullptr;
                                     return info ? info->patientName.value() : std::string();
                                 }),
                             View::TopRight);
        if ((flags & Frame))
            view->addOverlay(std::make_unique<TextOverlay>(
                                 Frame,
                                 [](const View &v) {
                                     SharedImageSet *set = v.primaryData();
                                     // A set with a single frame shows no counter. The focus
                                     // counts from zero, hence the + 1.0 below.
                                     if (!set || set->size() < 2)
                                         return std::string();
                                     return format("Frame %.0f/%.0f",
                                                   set->selection().focus() + 1.0, set->size());
                                 }),
                             View::TopRight);
        if (slice && (flags & OrientationLetters))
            view->addOverlay(std::make_unique<OrientationOverlay>(), View::Center);
        if (slice && (flags & ScaleBar))
            view->addOverlay(std::make_unique<ScaleBarOverlay>(), View::BottomRight);
        if (slice && (flags & ImageSize))
            view->addOverlay(std::make_unique<TextOverlay>(
                                 ImageSize,
                                 [](const View &v) {
                                     SharedImageSet *set = v.primaryData();
                                     if (!set)
                                         return std::string();
                                     const ImageDescriptor &d = set->img()->descriptor();
                                     // format takes two values at most, so the slice count is
                                     // appended by a second call, as in "512 x 512 x 40".
                                     return d.slices > 1 ? format("%.0f x %.0f", d.width, d.height)
                                                               + format(" x %.0f", d.slices)
                                                         : format("%.0f x %.0f", d.width, d.height);
                                 }),
                             View::BottomLeft);
        if (slice && (flags & SlicePosition))
            view->addOverlay(std::make_unique<TextOverlay>(SlicePosition, slicePositionText),
                             View::BottomLeft);
        if (slice && (flags & WindowLevel))
            view->addOverlay(std::make_unique<TextOverlay>(WindowLevel, windowLevelText),
                             View::BottomLeft);
        if (slice && (flags & Zoom))
            view->addOverlay(
                std::make_unique<TextOverlay>(Zoom,
                                              [](const View &v) {
                                                  const SliceView *s = asSlice(v);
                                                  return s ? format("Zoom: %.0f%%",
                                                                    s->glSliceView().zoom() * 100)
                                                           : std::string();
                                              }),
                View::TopLeft);
        if (slice && (flags & ValueUnderCursor)) {
            auto overlay = std::make_unique<ValueOverlay>();
            // The view gets the raw pointer for input before the move below hands over ownership;
            // after the move, overlay.get() would be null.
            view->addViewObject(overlay.get());
            view->addOverlay(std::move(overlay), View::BottomLeft);
        }
        if (slice && (flags & DisplayOptionsButton))
            view->addOverlay(std::make_unique<InteractiveViewOptionsOverlay>(*view),
                             View::TopRight);
    }
}

void setOverlayVisibility(View &view, int type, bool visible)
{
    // Types are compared for equality, so pass one flag and not a mask. Several overlays of that
    // type all change, and the signal goes out even if none matched.
    for (const auto &overlay : view.overlays())
        if (overlay->type() == type)
            overlay->setVisible(visible);
    view.signalChanged.emitSignal();
}

}  // namespace RadiologyViewOverlays
}  // namespace Quarvex::GUI
