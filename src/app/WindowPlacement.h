#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>

#include <optional>
#include <vector>

class QByteArray;

namespace Quarvex::Vindra {

/// Where a remembered window goes: the screen it lands on is the one that holds the most of
/// it (the first screen when it lands on none), and there it is made to fit that screen's
/// available area. `frameMargins` is what the window manager adds around the window (left,
/// top, right, bottom), so that the title bar and the borders stay on the screen as well.
/// `minimum` is the least size the window can take; a side that cannot shrink to the screen
/// keeps its length and its left or top edge on the screen.
QRect fitWindowToScreens(const QRect &window, const std::vector<QRect> &availableAreas,
                         const QSize &minimum = QSize(0, 0),
                         const QMargins &frameMargins = QMargins());

/// The frame the window manager drew around a window when its geometry was saved (by
/// QWidget::saveGeometry), or nothing when the bytes hold no such geometry or the window was
/// maximized or full screen then.
std::optional<QMargins> savedFrameMargins(const QByteArray &savedGeometry);

}  // namespace Quarvex::Vindra
