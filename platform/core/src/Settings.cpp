/*
 * Loads the stored settings on construction and writes them back on destruction.
 */
#include <Quarvex/Core/GlobalSettings.h>
#include <Quarvex/Core/Settings.h>

#include <algorithm>

namespace Quarvex {

Settings::Settings()
{
    GlobalSettings::load(GlobalSettings::settingsName<Settings>(), *this);
}

Settings::~Settings()
{
    GlobalSettings::store(GlobalSettings::settingsName<Settings>(), *this);
}

double Settings::animationDurationScale(int speed)
{
    // Clamping sends speed -3 to 2.0 and speed 9 to 0.3.
    static constexpr double kScales[] = {2.0, 1.5, 1.0, 0.6, 0.3};
    return kScales[std::clamp(speed, 0, 4)];
}

}  // namespace Quarvex
