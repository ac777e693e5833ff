/*
 * Supplies the storage behind the shared display options: window and level are plain members here,
 * and the base class reaches them through the windowValue(), levelValue() and storeWindowLevel()
 * overrides, so its presets work without knowing the derived type.
 */
#pragma once

#include <Quarvex/Core/Signal.h>
#include <Quarvex/Data/DataComponent.h>
#include <Quarvex/Data/DisplayOptionsBase.h>

#include <string>

namespace Quarvex {

/// 2D display settings of an image set: window and level in original values, opacity, masking.
class DisplayOptions2d : public DataComponent<DisplayOptions2d>, public DisplayOptionsBase
{
public:
    std::string id() const override;
    void configure(const Properties *properties) override;
    void configuration(Properties *properties) const override;

    double window() const { return m_window; }
    void setWindow(double window);
    double level() const { return m_level; }
    void setLevel(double level);
    double windowValue() const override { return window(); }
    double levelValue() const override { return level(); }

    bool operator==(const DisplayOptions2d &other) const;

    Signal<DisplayOptions2d &> signalChanged;

protected:
    void storeWindowLevel(double window, double level) override;
    void changed() override;

private:
    // Both start at 0, so a fresh object reports a window of zero width until values are stored.
    double m_window = 0.0;
    double m_level = 0.0;
};

}  // namespace Quarvex
