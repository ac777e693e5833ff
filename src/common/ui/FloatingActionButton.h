#pragma once

#include <QPushButton>

namespace Quarvex {

/// A round icon button that stays at a fixed offset from its parent's bottom-right corner; it
/// moves when the parent is resized. The offset runs from the parent's bottom-right pixel to the
/// button's top-left corner.
class FloatingActionButton : public QPushButton
{
public:
    FloatingActionButton(const QIcon &icon, QWidget *parent);

    /// Takes effect at the parent's next resize.
    void setCornerOffset(int x, int y);
    QSize sizeHint() const override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void place();

    int m_offsetX = 0;
    int m_offsetY = 0;
};

}  // namespace Quarvex
