/*
 * Keeps the full-size image and shows a scaled copy of it, made anew whenever the image or the
 * label's size changes.
 */
#include "common/ui/AutoStretchImage.h"

#include <QPixmap>
#include <QResizeEvent>

namespace Quarvex {

AutoStretchImage::AutoStretchImage(QWidget *parent)
    : QLabel(parent)
{
    setAlignment(Qt::AlignCenter);
    // Ignored keeps the scaled pixmap's size out of the layout, where it could feed back into
    // another resize.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    setScaledContents(false);
}

void AutoStretchImage::setImage(const QImage &image)
{
    if (image.isNull())
        return;
    m_image = image;
    showScaled(size());
    repaint();
}

void AutoStretchImage::clearImage()
{
    m_image = QImage();
    setPixmap(QPixmap());
}

void AutoStretchImage::resizeEvent(QResizeEvent *event)
{
    if (!m_image.isNull())
        showScaled(event->size());
}

void AutoStretchImage::showScaled(QSize size)
{
    setPixmap(
        QPixmap::fromImage(m_image).scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

}  // namespace Quarvex
