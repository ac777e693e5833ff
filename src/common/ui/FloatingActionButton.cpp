/*
 * Watches the parent's resize events and sets the button's geometry from the parent's new size
 * each time; without a parent it is never placed.
 */
#include "common/ui/FloatingActionButton.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QVariant>

namespace Quarvex {

FloatingActionButton::FloatingActionButton(const QIcon &icon, QWidget *parent)
    : QPushButton(parent)
{
    setIcon(icon);
    setIconSize(QSize(32, 32));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setProperty("FloatingActionButton", true);
    auto *shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(5.0);
    shadow->setColor(QColor(32, 32, 32));
    shadow->setOffset(3.0, 3.0);
    setGraphicsEffect(shadow);
    if (parent)
        parent->installEventFilter(this);
}

void FloatingActionButton::setCornerOffset(int x, int y)
{
    m_offsetX = x;
    m_offsetY = y;
}

QSize FloatingActionButton::sizeHint() const
{
    return {60, 60};
}

bool FloatingActionButton::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parent() && event->type() == QEvent::Resize)
        place();
    // Lets the parent handle its own resize too.
    return false;
}

void FloatingActionButton::place()
{
    const QWidget *parent = parentWidget();
    if (!parent)
        return;
    // With a 400 x 300 parent and offsets of 80, the top-left corner lands at (319, 219); offsets
    // below 59 leave part of the button outside the parent.
    setGeometry(QRect(QPoint(parent->width() - 1 - m_offsetX, parent->height() - 1 - m_offsetY),
                      sizeHint()));
}

}  // namespace Quarvex
