#pragma once

#include <QColor>
#include <QWidget>

#include <optional>

namespace Quarvex {

/// A dark frame with an optional colour swatch and lines of demi-bold text elided to fit.
class FramedIconAndText : public QWidget
{
public:
    explicit FramedIconAndText(QWidget *parent = nullptr);

    /// An empty colour removes the swatch; line feeds make several lines.
    void setColorAndText(const QString &text, std::optional<QColor> color);
    void setDrawFrame(bool drawFrame);

    const QString &text() const { return m_text; }
    const std::optional<QColor> &color() const { return m_color; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    static QFont textFont();

    QSize m_textSize{-1, -1};
    bool m_drawFrame = true;
    int m_frameWidth = 2;
    int m_padding = 6;
    int m_swatchSpacing = 5;
    std::optional<QColor> m_color;
    QString m_text;
};

}  // namespace Quarvex
