#pragma once

namespace Quarvex::UI {

/// Keeps the mouse wheel for scrolling in scrolled pages: a slider, spin box or combo box inside
/// a scroll area takes the wheel only while it has the keyboard focus (the page scrolls
/// otherwise), and the wheel no longer gives a combo box the focus. Installed once on the
/// application object; later calls do nothing. GUI thread only.
void keepWheelForScrolling();

}  // namespace Quarvex::UI
