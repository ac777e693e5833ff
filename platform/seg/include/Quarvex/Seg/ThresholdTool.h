#pragma once

#include <Quarvex/Views/Adapters.h>

#include <Eigen/Core>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace Quarvex {

class SharedImage;
class SharedImageSet;

namespace Seg {

/// Writes a label wherever the image's intensity lies in a range, and previews the range on
/// the display's slice views while enabled: the voxels of the focus frame that apply() would
/// take are shown as a translucent overlay in the active label's colour. Ranges are in original
/// intensity units (the stored values mapped through the image's shift and scale). GUI thread.
class ThresholdTool
{
public:
    explicit ThresholdTool(DisplayWidgetMultiAdapter display);
    ~ThresholdTool();
    ThresholdTool(const ThresholdTool &) = delete;
    ThresholdTool &operator=(const ThresholdTool &) = delete;

    /// The image and the label map written by apply(); both null to detach.
    void setTargetLabelMap(const SharedImageSet *image, SharedImageSet *labelMap);
    void enable();
    void disable();
    bool isEnabled() const { return m_enabled; }

    void setRangeOriginal(double lo, double hi);
    double low() const { return m_lo; }
    double high() const { return m_hi; }
    void setPreserveLabel(uint8_t label, bool preserve);
    void setActiveLabel(uint8_t label);
    uint8_t activeLabel() const { return m_label; }
    /// Colour of the preview overlay (RGBA in 0..1).
    void setPreviewColor(const Eigen::Vector4d &color);

    /// Writes the active label into `frame` of the label map where lo <= v <= hi, except over
    /// preserved labels; runs on all cores. Returns the voxels changed (0 without a target or
    /// when the image and label frames do not share their grid).
    std::size_t apply(int frame);

    /// The preview overlay (a one-frame label map), or null while disabled or detached.
    const SharedImageSet *preview() const { return m_preview.get(); }

private:
    void updatePreview();
    void showPreview(bool show);

    DisplayWidgetMultiAdapter m_display;
    const SharedImageSet *m_image = nullptr;
    SharedImageSet *m_labelMap = nullptr;
    bool m_enabled = false;
    double m_lo = 0.0;
    double m_hi = 0.0;
    uint8_t m_label = 1;
    std::array<bool, 256> m_preserved{};
    Eigen::Vector4d m_color{0.2, 0.6, 1.0, 1.0};
    std::unique_ptr<SharedImageSet> m_preview;
};

/// Whether the original intensity of element i of `image` (channel 0 of each voxel) lies in
/// [lo, hi], written as 1 or 0 into `mask` (one byte per voxel); runs on all cores.
void thresholdMask(const SharedImage &image, double lo, double hi, uint8_t *mask);

}  // namespace Seg
}  // namespace Quarvex
