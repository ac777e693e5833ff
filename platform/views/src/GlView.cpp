/*
 * Holds the drawable objects, size and camera settings of slice and volume views. The slice, zoom,
 * scale, flip and pose setters return early when given the current value; otherwise they store it
 * before emitting signalChanged, so a listener already reads the new state. viewState() builds the
 * camera from those settings on each call, and picking in the volume view uses that same camera.
 */
#include <Quarvex/Views/CpuVolumeRenderer.h>
#include <Quarvex/Views/GlView.h>

#include <Eigen/LU>

#include <algorithm>

namespace Quarvex {

GlObject::GlObject() = default;
GlObject::~GlObject() = default;

GlView::~GlView() = default;

void GlView::addObject(GlObject *object)
{
    if (object && std::find(m_objects.begin(), m_objects.end(), object) == m_objects.end()) {
        m_objects.push_back(object);
        signalChanged.emitSignal();
    }
}

void GlView::removeObject(GlObject *object)
{
    const auto it = std::find(m_objects.begin(), m_objects.end(), object);
    if (it != m_objects.end()) {
        m_objects.erase(it);
        signalChanged.emitSignal();
    }
}

void GlView::setViewportSize(int width, int height)
{
    if (width == m_width && height == m_height)
        return;
    m_width = std::max(0, width);
    m_height = std::max(0, height);
    signalChanged.emitSignal();
}

void GlSlice::setSlice(const Slice &slice)
{
    if (slice == m_slice)
        return;
    m_slice = slice;
    signalChanged.emitSignal();
}

GlSliceView::GlSliceView(Slice::AnatomicalPlane plane, bool cutsVolume)
    : m_plane(plane)
    , m_slice(cutsVolume)
{
    m_slice.setSlice(Slice(plane));
    // Connected after the first setSlice(), so the initial plane raises no signal on the view.
    // Later slice changes are passed on.
    m_slice.signalChanged.connect([this] { signalChanged.emitSignal(); });
}

void GlSliceView::setZoom(double zoom)
{
    // Written as a negated comparison so that NaN is refused along with zero and negative values.
    if (!(zoom > 0.0) || zoom == m_zoom)
        return;
    m_zoom = zoom;
    signalChanged.emitSignal();
}

void GlSliceView::setScale(double scale)
{
    if (!(scale > 0.0) || scale == m_scale)
        return;
    m_scale = scale;
    signalChanged.emitSignal();
}

void GlSliceView::setFlipY(bool flip)
{
    if (flip == m_flipY)
        return;
    m_flipY = flip;
    signalChanged.emitSignal();
}

GL::ViewState GlSliceView::viewState() const
{
    // The slice matrix maps camera to world, and its second column is the camera's y axis in world
    // space. Negating that column turns the picture upside down without moving the origin; the
    // inverse then maps world to camera.
    Eigen::Matrix4d cameraToWorld = m_slice.slice().matrix();
    if (!m_flipY)
        cameraToWorld.block<3, 1>(0, 1) *= -1.0;
    return GL::ViewState(cameraToWorld.inverse(), mmPerPixel(), {width(), height()}, 1000.0,
                         viewportOrigin());
}

GlVolumeView::GlVolumeView() = default;

void GlVolumeView::setViewMatrix(const Eigen::Matrix4d &matrix)
{
    if (matrix == m_matrix)
        return;
    m_matrix = matrix;
    m_dirty = true;
    signalChanged.emitSignal();
}

void GlVolumeView::setZoom(double mmPerPixel)
{
    if (!(mmPerPixel > 0.0) || mmPerPixel == m_zoom)
        return;
    m_zoom = mmPerPixel;
    m_dirty = true;
    signalChanged.emitSignal();
}

GL::ViewState GlVolumeView::viewState() const
{
    // The pose looks along −z with y up; the view state's camera looks along +z with y down.
    Eigen::Matrix4d flip = Eigen::Matrix4d::Identity();
    flip(1, 1) = -1.0;
    flip(2, 2) = -1.0;
    // The pose is inverted first and the axes flipped afterwards, in camera space: a point 10 in
    // front of the pose is at z = −10 after the inverse and at z = 10 after the flip.
    return GL::ViewState(flip * m_matrix.inverse(), m_zoom, {width(), height()}, 20000.0,
                         viewportOrigin());
}

// Picks in the first volume only; the others are not tried when it gives no hit.
std::optional<Eigen::Vector3d> GlVolumeView::firstHitpointLocation(const Eigen::Vector2i &px) const
{
    if (m_volumes.empty() || !m_volumes.front())
        return std::nullopt;
    const auto item = GUI::CpuVolumeRenderer::itemFor(*m_volumes.front(), 0);
    if (!item)
        return std::nullopt;
    return GUI::CpuVolumeRenderer::firstHit(*item, viewState(), px);
}

void GlVolumeView::setDirty()
{
    m_dirty = true;
    signalChanged.emitSignal();
}

void GlVolumeView::setUseLowQualityRenderingDuringInteraction(bool use,
                                                              std::optional<ByteSize> budget)
{
    // Only stores the settings, with no dirty mark and no signal, so this call alone asks for no
    // new frame.
    m_lowQuality = use;
    m_lowQualityBudget = budget;
}

void GlVolumeView::setInteracting(bool interacting)
{
    if (interacting == m_interacting)
        return;
    m_interacting = interacting;
    // The frame after an interaction is drawn at full quality.
    m_dirty = true;
    signalChanged.emitSignal();
}

}  // namespace Quarvex
