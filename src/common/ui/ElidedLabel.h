#pragma once

#include <QLabel>

/// A one-line label that paints its text elided at the right to its width and may shrink to one
/// pixel; text() keeps the full text.
class ElidedLabel : public QLabel
{
    Q_OBJECT

public:
    explicit ElidedLabel(QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};
