#pragma once

namespace Quarvex::Vindra {

/// Makes the application's own data components (frame information, label background, NIfTI
/// facts) known to the platform's component factory, so that files read back rebuild them as
/// their types instead of raw blocks. Safe to call any number of times from any thread; the
/// application start and every headless entry (a project or dataset created through the
/// library) call it.
void registerDataComponents();

}  // namespace Quarvex::Vindra
