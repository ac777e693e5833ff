/*
 * Maps one mode number onto both the platform settings and the running animations. Mode 3 enables
 * them with speed index 2; mode 0 disables them and leaves the speed setting untouched.
 */
#include "common/AnimationSettings.h"

#include "common/VindraSettings.h"

#include <Quarvex/Core/Animations.h>
#include <Quarvex/Core/Settings.h>

namespace Quarvex {

void applyAnimationSettings(const VindraSettings &settings)
{
    Settings platform;
    const int mode = settings.animationsMode;
    const bool enabled = mode > 0;
    if (enabled) {
        platform.animationSpeed.setValue(mode - 1);
        Animations::setAnimationDurationFactor(Settings::animationDurationScale(mode - 1));
    }
    platform.animationsEnabled.setValue(enabled);
    Animations::enableAnimations(enabled);
}

}  // namespace Quarvex
