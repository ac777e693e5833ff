/*
 * Paints an optional colour square followed by text, with an optional frame. setColorAndText
 * measures the text once into m_textSize, from which both sizeHint and paintEvent derive the
 * square's side. The setters call updateGeometry, so that layouts ask for the new hint, as well as
 * update for the repaint.
 */
#include "common/ui/FramedIconAndText.h"

#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>

namespace Quarvex {

FramedIconAndText::FramedIconAndText(QWidget *parent)
    : QWidget(parent)
{
}

QFont FramedIconAndText::textFont()
{
    QFont font;
    font.setPointSize(11);
    font.setWeight(63);  // demi-bold
    return font;
}

void FramedIconAndText::setColorAndText(const QString &text, std::optional<QColor> color)
{
    m_text = text;
    m_color = color;
    if (text.isEmpty()) {
        // The square takes its side from this height, so an empty text leaves no visible square
        // either.
        m_textSize = QSize(0, 0);
    } else {
        const QFontMetrics metrics(textFont());
        m_textSize = metrics.boundingRect(QRect(), Qt::AlignCenter, text).size();
    }
    updateGeometry();
    update();
}

void FramedIconAndText::setDrawFrame(bool drawFrame)
{
    m_drawFrame = drawFrame;
    updateGeometry();
    update();
}

QSize FramedIconAndText::sizeHint() const
{
    const int inner = (m_drawFrame ? 2 * m_frameWidth : 0) + 2 * m_padding;
    int width = m_textSize.width() + inner;
    const int height = m_textSize.height() + inner;
    if (m_color)
        width += m_textSize.height() + m_swatchSpacing;
    return {width, height};
}

void FramedIconAndText::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    QRect r = event->rect();
    if (m_drawFrame) {
        painter.fillRect(r, QColor(180, 180, 180));
        r.adjust(m_frameWidth, m_frameWidth, -m_frameWidth, -m_frameWidth);
        painter.fillRect(r, QColor(40, 40, 40));
        // The frame's width is already taken off, so the content ends up m_padding from the edge
        // in all.
        const int inset = m_padding - m_frameWidth;
        r.adjust(inset, inset, -inset, -inset);
    }
    if (m_color) {
        const int side = m_textSize.height();
        // Centred vertically: a side of 18 in a height of 30 leaves 6 above.
        painter.fillRect(QRect(r.left(), r.top() + (r.height() - side) / 2, side, side), *m_color);
        r.setLeft(r.left() + side + m_swatchSpacing);
    }
    if (m_text.isEmpty())
        return;
    const QFont font = textFont();
    painter.setFont(font);
    const QFontMetrics metrics(font, painter.device());
    // Each line is elided alone, because elidedText treats its input as a single line.
    QStringList lines = m_text.split(QLatin1Char('\n'));
    for (QString &line : lines)
        line = metrics.elidedText(line, Qt::ElideRight, r.width());
    const Qt::Alignment alignment
        = m_drawFrame ? Qt::AlignCenter : (Qt::AlignLeft | Qt::AlignVCenter);
    painter.drawText(r, alignment, lines.join(QLatin1Char('\n')));
}

}  // namespace Quarvex
