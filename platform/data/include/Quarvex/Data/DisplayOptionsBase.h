#pragma once

#include <Eigen/Core>

#include <string>
#include <vector>

namespace Quarvex {

class Properties;

/// Opacity, masking and window/level presets, which the 2D and 3D display options share. Where
/// window and level live, and which signal a change raises, is up to the derived class.
class DisplayOptionsBase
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

    virtual ~DisplayOptionsBase() = default;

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

    /// Window and level wherever the derived class keeps them.
    virtual double windowValue() const = 0;
    virtual double levelValue() const = 0;
    /// Sets both and signals the change once.
    void setWindowLevel(double window, double level);

protected:
    DisplayOptionsBase() = default;
    DisplayOptionsBase(const DisplayOptionsBase &) = default;
    DisplayOptionsBase &operator=(const DisplayOptionsBase &) = default;

    /// Reads and writes the shared fields beside the derived class's own.
    void configureShared(const Properties &properties);
    void sharedConfiguration(Properties &properties) const;
    bool sharedEquals(const DisplayOptionsBase &other) const;

    /// Stores window and level without signalling; the caller signals once.
    virtual void storeWindowLevel(double window, double level) = 0;
    virtual void changed() = 0;

private:
    double m_alpha = 1.0;
    MaskingMode m_maskingMode = Off;
    Eigen::Vector4d m_maskingColor{0.0, 0.0, 0.0, 1.0};
    std::vector<WindowLevelPreset> m_presets;
};

}  // namespace Quarvex
