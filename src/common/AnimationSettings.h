#pragma once

namespace Quarvex {

class VindraSettings;

/// Turns the animations mode (0 off, 1 very slow ... 5 very fast) into the platform's animation
/// settings: on or off, and the speed with its duration factor. GUI thread.
void applyAnimationSettings(const VindraSettings &settings);

}  // namespace Quarvex
