#pragma once

#include <QColor>
#include <QScrollBar>

#include <functional>
#include <utility>

namespace Quarvex {

/// A scroll bar that marks values over its groove in colours a function reports (frames with
/// annotations, for instance); equal neighbouring marks are painted as one bar.
class NotchedScrollBar : public QScrollBar
{
    Q_OBJECT
public:
    explicit NotchedScrollBar(QWidget *parent = nullptr);
    ~NotchedScrollBar() override;

    /// Mark of a value: (marked, colour). Empty paints a plain scroll bar.
    std::function<std::pair<bool, QColor>(int)> notchColors;

    /// The groove in which the marks are painted (leaving room for the arrow buttons).
    QRectF trackRect() const;

protected:
    void paintEvent(QPaintEvent *event) override;
};

}  // namespace Quarvex
