#pragma once

#include <Quarvex/Core/Configurable.h>
#include <Quarvex/Core/Parameter.h>

namespace Quarvex {

/// The platform's own user settings (record "Quarvex::Settings"): loaded on construction and
/// stored on destruction.
class Settings : public Configurable
{
public:
    Settings();
    Settings(const Settings &) = default;
    Settings &operator=(const Settings &) = default;
    ~Settings() override;

    /// Factor on animation durations for speed 0 (slowest) to 4 (fastest); clamped.
    static double animationDurationScale(int speed);

    Parameter<bool> animationsEnabled{"animationsEnabled", true, this, "Enable animations"};
    Parameter<int> animationSpeed{"animationSpeed", 2, this, "Animation speed"};
    Parameter<double> uiScaling{"uiScaling", 1.0, this, "UI scaling"};
};

}  // namespace Quarvex
