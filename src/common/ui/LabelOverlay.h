#pragma once

#include <QLabel>

namespace Quarvex {

/// A text label laid over the middle of its parent, kept there when the parent is resized.
class LabelOverlay : public QLabel
{
public:
    LabelOverlay(const QString &text, QWidget *parent);

    /// Sets the text and places the overlay again.
    void setText(const QString &text);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void place();
};

}  // namespace Quarvex
