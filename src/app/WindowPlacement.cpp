#include "app/WindowPlacement.h"

#include <QByteArray>
#include <QDataStream>

#include <algorithm>

namespace Quarvex::Vindra {

namespace {

long long overlap(const QRect &a, const QRect &b)
{
    const QRect common = a.intersected(b);
    return common.isEmpty() ? 0 : static_cast<long long>(common.width()) * common.height();
}

/// The start of a span of `length` moved into [lower, lower + room): it keeps its place when it
/// fits there, and starts at `lower` when it is longer than the room.
int fitSpan(int start, int length, int lower, int room)
{
    if (length >= room)
        return lower;
    return std::clamp(start, lower, lower + room - length);
}

}  // namespace

QRect fitWindowToScreens(const QRect &window, const std::vector<QRect> &availableAreas,
                         const QSize &minimum, const QMargins &frameMargins)
{
    if (availableAreas.empty() || !window.isValid())
        return window;
    const QRect framed = window.marginsAdded(frameMargins);
    const QRect *target = &availableAreas.front();
    long long best = 0;
    for (const QRect &area : availableAreas) {
        const long long shared = overlap(framed, area);
        if (shared > best) {
            best = shared;
            target = &area;
        }
    }
    // The room for the window itself once the frame has its place. A side shorter than the
    // minimum is placed at the minimum, the length the window will take when it is shown; a
    // side that cannot shrink to the room keeps its length.
    const QRect room = target->marginsRemoved(frameMargins);
    const auto side = [](int length, int least, int roomLength) {
        return least <= roomLength ? std::clamp(length, least, roomLength)
                                   : std::max(length, least);
    };
    const int width = side(window.width(), minimum.width(), room.width());
    const int height = side(window.height(), minimum.height(), room.height());
    const int left = fitSpan(window.left(), width, room.left(), room.width());
    const int top = fitSpan(window.top(), height, room.top(), room.height());
    return QRect(left, top, width, height);
}

std::optional<QMargins> savedFrameMargins(const QByteArray &savedGeometry)
{
    // QWidget::saveGeometry's layout since format 2: magic, version, frame and normal geometry,
    // screen number, maximized and full-screen flags, screen width.
    QDataStream stream(savedGeometry);
    stream.setVersion(QDataStream::Qt_4_0);
    quint32 magic = 0;
    quint16 major = 0, minor = 0;
    QRect frame, normal;
    qint32 screen = 0;
    quint8 maximized = 0, fullScreen = 0;
    stream >> magic >> major >> minor >> frame >> normal >> screen >> maximized >> fullScreen;
    if (stream.status() != QDataStream::Ok || magic != 0x1D9D0CB || major < 2 || maximized
        || fullScreen || !frame.contains(normal))
        return std::nullopt;
    return QMargins(normal.left() - frame.left(), normal.top() - frame.top(),
                    frame.right() - normal.right(), frame.bottom() - normal.bottom());
}

}  // namespace Quarvex::Vindra
