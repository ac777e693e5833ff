/*
 * Paints coloured marks over a standard scroll bar by spreading the values from minimum to maximum
 * evenly along the groove. The plain bar is painted first, then one rectangle per run that
 * DisplayDecisions::notchRuns reports, placed inside trackRect().
 */
#include "views/annotation/ui/NotchedScrollBar.h"

#include "views/annotation/DisplayDecisions.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace Quarvex {

NotchedScrollBar::NotchedScrollBar(QWidget *parent)
    : QScrollBar(parent)
{
}

NotchedScrollBar::~NotchedScrollBar() = default;

QRectF NotchedScrollBar::trackRect() const
{
    // QRect::right() is left + width - 1, so the odd-looking numbers give even margins of 28 and 4
    // pixels. A width of 200 from 0 has right 199, and 199 - 55 = 144 = 200 - 2 * 28.
    const QRect r = contentsRect();
    if (orientation() == Qt::Horizontal)
        return QRectF(r.left() + 28, r.top() + 4, (r.right() - r.left()) - 55,
                      (r.bottom() - r.top()) - 7);
    return QRectF(r.left() + 4, r.top() + 28, (r.right() - r.left()) - 7,
                  (r.bottom() - r.top()) - 55);
}

void NotchedScrollBar::paintEvent(QPaintEvent *event)
{
    QScrollBar::paintEvent(event);
    if (!notchColors)
        return;
    // Both ends count: a range of 0 to 99 holds 100 values.
    const int count = maximum() + 1 - minimum();
    if (count <= 0)
        return;
    const QRectF track = trackRect();
    const bool horizontal = orientation() == Qt::Horizontal;
    const double length = horizontal ? track.width() : track.height();
    const float perValue = float(length / count);

    QPainter painter(this);
    painter.setPen(Qt::NoPen);
    for (const DisplayDecisions::NotchRun &run :
         DisplayDecisions::notchRuns(minimum(), maximum(), notchColors)) {
        const double along = (run.start - minimum()) * double(perValue);
        // At least one pixel, so that a single mark stays visible in a long range: 1000 values on
        // 144 pixels leave 0.144 pixels each.
        const double size = std::max(1.0, (run.end - run.start) * double(perValue));
        QPainterPath path;
        path.addRect(horizontal ? QRectF(track.left() + along, track.top(), size, track.height())
                                : QRectF(track.left(), track.top() + along, track.width(), size));
        painter.fillPath(path, QBrush(run.color));
    }
}

}  // namespace Quarvex
