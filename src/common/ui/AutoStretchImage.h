#pragma once

#include <QImage>
#include <QLabel>

namespace Quarvex {

/// Shows an image scaled to the label's size, keeping the aspect ratio.
class AutoStretchImage : public QLabel
{
public:
    explicit AutoStretchImage(QWidget *parent = nullptr);

    /// A null image is ignored: the shown picture stays.
    void setImage(const QImage &image);
    void clearImage();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void showScaled(QSize size);

    QImage m_image;
};

}  // namespace Quarvex
