#pragma once

#include <Quarvex/Core/Signal.h>
#include <Quarvex/Data/DataComponent.h>

#include <Eigen/Core>

#include <string>
#include <vector>

namespace Quarvex {

/// 2D display settings of an image set: window and level in original values, opacity, masking.
class DisplayOptions2d : public DataComponent<DisplayOptions2d>
{
public:
    enum MaskingMode : int { Off = 0, ClipOutside = 1, TintOutside = 2, FillOutside = 3 };

    struct WindowLevelPreset
    {
        std::string name;
        double window = 0.0;
        double level = 0.0;
        bool operator==(const WindowLevelPreset &o) const
        {
            return name == o.name && window == o.window && level == o.level;
        }
    };

    std::string id() const override;
    void configure(const Properties *properties) override;
    void configuration(Properties *properties) const override;

    double window() const { return m_window; }
    void setWindow(double window);
    double level() const { return m_level; }
    void setLevel(double level);
    double alpha() const { return m_alpha; }
    void setAlpha(double alpha);
    MaskingMode maskingMode() const { return m_maskingMode; }
    void setMaskingMode(MaskingMode mode);
    /// RGBA in 0..1.
    const Eigen::Vector4d &maskingColor() const { return m_maskingColor; }
    void setMaskingColor(const Eigen::Vector4d &color);

    const std::vector<WindowLevelPreset> &windowLevelPresets() const { return m_presets; }
    void addWindowLevelPreset(const WindowLevelPreset &preset);
    /// False when `index` is out of range.
    bool removeWindowLevelPreset(int index);
    /// Applies preset `index`; does nothing when there is none.
    void applyWindowLevelPreset(int index);

    bool operator==(const DisplayOptions2d &other) const;

    Signal<DisplayOptions2d &> signalChanged;

private:
    void changed();

    double m_window = 0.0;
    double m_level = 0.0;
    double m_alpha = 1.0;
    MaskingMode m_maskingMode = Off;
    Eigen::Vector4d m_maskingColor{0.0, 0.0, 0.0, 1.0};
    std::vector<WindowLevelPreset> m_presets;
};

}  // namespace Quarvex
