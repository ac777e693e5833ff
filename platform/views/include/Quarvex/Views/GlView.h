#pragma once

#include <Quarvex/Core/ByteSize.h>
#include <Quarvex/Core/Configurable.h>
#include <Quarvex/Core/Signal.h>
#include <Quarvex/Data/AlignedBox.h>
#include <Quarvex/Views/Slice.h>

#include <Eigen/Core>

#include <optional>
#include <string>
#include <vector>

namespace Quarvex {

class SharedImageSet;
class GlView;

/// Something drawn into views (annotations, boxes, meshes, texts). It draws through the current
/// back-end (GL::Backend::current()).
class GlObject : public Configurable
{
public:
    GlObject();
    ~GlObject() override;
    virtual void draw(const GlView &view) = 0;
    /// World bounds; empty when unknown.
    virtual Geometry::AlignedBox bounds() const { return {}; }
    virtual std::string typeName() const = 0;
    bool visible() const { return m_visible; }
    void setVisible(bool visible) { m_visible = visible; }
    /// Drawn on every slice, not only on the one it lies in.
    bool alwaysVisible() const { return m_alwaysVisible; }
    void setAlwaysVisible(bool v) { m_alwaysVisible = v; }
    const Eigen::Matrix4d &matrix() const { return m_matrix; }
    void setMatrix(const Eigen::Matrix4d &matrix) { m_matrix = matrix; }

    /// Emitted when the object wants a repaint.
    Signal<> signalChanged;

private:
    bool m_visible = true;
    bool m_alwaysVisible = false;
    Eigen::Matrix4d m_matrix = Eigen::Matrix4d::Identity();
};

/// The rendering-side state of a view: its objects and its camera.
class GlView
{
public:
    enum Kind : int { SliceKind = 0, VolumeKind = 1 };
    virtual ~GlView();
    virtual Kind kind() const = 0;
    /// Objects are not owned; they are drawn in the order added.
    void addObject(GlObject *object);
    void removeObject(GlObject *object);
    const std::vector<GlObject *> &objects() const { return m_objects; }
    virtual GL::ViewState viewState() const = 0;

    int width() const { return m_width; }
    int height() const { return m_height; }
    void setViewportSize(int width, int height);
    const Eigen::Vector2i &viewportOrigin() const { return m_origin; }
    void setViewportOrigin(const Eigen::Vector2i &origin) { m_origin = origin; }

    /// Emitted on every camera or content change.
    Signal<> signalChanged;

private:
    std::vector<GlObject *> m_objects;
    int m_width = 0;
    int m_height = 0;
    Eigen::Vector2i m_origin = Eigen::Vector2i::Zero();
};

/// The plane a slice view shows; `cutsVolume` tells whether the view slices through volumes
/// (true) or shows 2D images (false).
class GlSlice
{
public:
    explicit GlSlice(bool cutsVolume)
        : m_cutsVolume(cutsVolume)
    {
    }
    const Slice &slice() const { return m_slice; }
    void setSlice(const Slice &slice);
    bool cutsVolume() const { return m_cutsVolume; }
    Signal<> signalChanged;

private:
    Slice m_slice;
    bool m_cutsVolume;
};

/// Camera of a slice view: the slice's centre is at the middle of the viewport; one pixel is
/// scale / zoom mm.
class GlSliceView final : public GlView
{
public:
    GlSliceView(Slice::AnatomicalPlane plane, bool cutsVolume);
    Kind kind() const override { return SliceKind; }
    GlSlice &slice() { return m_slice; }
    const GlSlice &slice() const { return m_slice; }
    Slice::AnatomicalPlane anatomicalPlane() const { return m_plane; }
    double zoom() const { return m_zoom; }
    void setZoom(double zoom);
    double scale() const { return m_scale; }
    void setScale(double scale);
    double mmPerPixel() const { return m_scale / m_zoom; }
    /// True (the default) for top-down data: its rows run down the screen, so a slice appears
    /// in the usual radiological orientation. False mirrors the view for bottom-up data.
    bool flipY() const { return m_flipY; }
    void setFlipY(bool flip);
    GL::ViewState viewState() const override;

private:
    Slice::AnatomicalPlane m_plane;
    GlSlice m_slice;
    double m_zoom = 1.0;
    double m_scale = 1.0;
    bool m_flipY = true;
};

/// Camera of a 3D view. The view matrix is the camera pose (camera → world) in the OpenGL
/// convention: x to the right, y up, looking along −z. `zoom` is mm per pixel.
class GlVolumeView final : public GlView
{
public:
    GlVolumeView();
    Kind kind() const override { return VolumeKind; }
    const Eigen::Matrix4d &viewMatrix() const { return m_matrix; }
    void setViewMatrix(const Eigen::Matrix4d &matrix);
    double zoom() const { return m_zoom; }
    void setZoom(double mmPerPixel);
    GL::ViewState viewState() const override;

    /// Volumes drawn by the view, with their 3D display options; set by the owning view.
    void setVolumes(std::vector<const SharedImageSet *> volumes) { m_volumes = std::move(volumes); }
    /// First point along the ray through pixel `px` (viewport pixels) where the first volume's
    /// opacity exceeds 0.05, by a deterministic CPU ray march; nothing when no voxel is hit.
    std::optional<Eigen::Vector3d> firstHitpointLocation(const Eigen::Vector2i &px) const;

    /// Marks the rendering stale (a full-quality frame follows).
    void setDirty();
    bool dirty() const { return m_dirty; }
    void clearDirty() { m_dirty = false; }
    /// Low-quality rendering while the user interacts, for volumes larger than `budget` (any
    /// volume without one); smaller volumes keep full quality.
    void setUseLowQualityRenderingDuringInteraction(bool use, std::optional<ByteSize> budget = {});
    bool useLowQualityRenderingDuringInteraction() const { return m_lowQuality; }
    std::optional<ByteSize> lowQualityBudget() const { return m_lowQualityBudget; }
    /// Set by handlers while a drag runs.
    void setInteracting(bool interacting);
    bool interacting() const { return m_interacting; }

private:
    Eigen::Matrix4d m_matrix = Eigen::Matrix4d::Identity();
    double m_zoom = 1.0;
    std::vector<const SharedImageSet *> m_volumes;
    bool m_dirty = true;
    bool m_lowQuality = false;
    std::optional<ByteSize> m_lowQualityBudget;
    bool m_interacting = false;
};

}  // namespace Quarvex
