#pragma once

#include <Quarvex/Core/Signal.h>
#include <Quarvex/Data/DataComponent.h>
#include <Quarvex/Data/DisplayOptions2d.h>
#include <Quarvex/Data/TransferFunction.h>

#include <Eigen/Core>

#include <string>
#include <vector>

namespace Quarvex {

/// 3D display settings of a volume: the 2D fields, with window and level held by the transfer
/// function of the volume rendering.
class DisplayOptions3d : public DataComponent<DisplayOptions3d>
{
public:
    enum MaskingMode : int { Off = 0, ClipOutside = 1, TintOutside = 2, FillOutside = 3 };
    using WindowLevelPreset = DisplayOptions2d::WindowLevelPreset;

    std::string id() const override;
    void configure(const Properties *properties) override;
    void configuration(Properties *properties) const override;

    double window() const { return m_transferFunction.window(); }
    void setWindow(double window);
    double level() const { return m_transferFunction.level(); }
    void setLevel(double level);
    double alpha() const { return m_alpha; }
    void setAlpha(double alpha);
    MaskingMode maskingMode() const { return m_maskingMode; }
    void setMaskingMode(MaskingMode mode);
    /// RGBA in 0..1.
    const Eigen::Vector4d &maskingColor() const { return m_maskingColor; }
    void setMaskingColor(const Eigen::Vector4d &color);

    const TransferFunction &transferFunction() const { return m_transferFunction; }
    /// Replaces window, level and control points at once.
    void setTransferFunction(const TransferFunction &function);

    const std::vector<WindowLevelPreset> &windowLevelPresets() const { return m_presets; }
    void addWindowLevelPreset(const WindowLevelPreset &preset);
    /// False when `index` is out of range.
    bool removeWindowLevelPreset(int index);
    /// Applies preset `index`; does nothing when there is none.
    void applyWindowLevelPreset(int index);

    bool operator==(const DisplayOptions3d &other) const;

    Signal<DisplayOptions3d &> signalChanged;

private:
    void changed();

    TransferFunction m_transferFunction;
    double m_alpha = 1.0;
    MaskingMode m_maskingMode = Off;
    Eigen::Vector4d m_maskingColor{0.0, 0.0, 0.0, 1.0};
    std::vector<WindowLevelPreset> m_presets;
};

}  // namespace Quarvex
