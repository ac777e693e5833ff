/*
 * Keeps a label over the middle of its parent by watching the parent's resize events through an
 * event filter and recomputing the rectangle from the size hint.
 */
#include "common/ui/LabelOverlay.h"

#include <QEvent>

namespace Quarvex {

LabelOverlay::LabelOverlay(const QString &text, QWidget *parent)
    : QLabel(text, parent)
{
    if (parent)
        parent->installEventFilter(this);
    place();
}

void LabelOverlay::setText(const QString &text)
{
    QLabel::setText(text);
    place();
}

bool LabelOverlay::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parent() && event->type() == QEvent::Resize)
        place();
    // The event is only observed, so the parent still handles its own resize.
    return false;
}

// The rectangle is 1.5 times the size hint; with centred alignment the text sits at the
// parent's centre.
void LabelOverlay::place()
{
    const QWidget *parent = parentWidget();
    if (!parent)
        return;
    const QSize hint = sizeHint();
    const int w = hint.width();
    const int h = hint.height();
    int cx = parent->width() / 2;
    int cy = parent->height() / 2;
    // For a parent 400 wide and a hint 80 wide, cx goes from 200 to 180, and the rectangle covers
    // columns 140 to 259, centred on 200.
    if (alignment() == Qt::AlignCenter) {
        cx -= w / 4;
        cy -= h / 4;
    }
    setGeometry(QRect(QPoint(cx - w / 2, cy - h / 2), QPoint(cx + w - 1, cy + h - 1)));
}

}  // namespace Quarvex
