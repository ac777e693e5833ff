#pragma once

#include <QFrame>
#include <QPushButton>

#include <functional>
#include <utility>
#include <vector>

class QAction;
class QToolButton;
class QVBoxLayout;

namespace Quarvex {

/// The title bar of FramedWidgetWithButtons: highlights on hover but takes no clicks, and
/// carries small tool buttons at its right end, the first added nearest to the end.
class FramedWidgetButton : public QPushButton
{
    Q_OBJECT

public:
    explicit FramedWidgetButton(QWidget *parent = nullptr);

    void addToolButton(QToolButton *button);
    /// Places the tool buttons; buttons of hidden actions get an empty rectangle.
    void adjustSize();
    const std::vector<QToolButton *> &toolButtons() const { return m_toolButtons; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    std::vector<QToolButton *> m_toolButtons;
    int m_rightMargin = 10;
};

/// A panel of a full-width title bar with tool buttons above one content widget.
class FramedWidgetWithButtons : public QFrame
{
    Q_OBJECT

public:
    explicit FramedWidgetWithButtons(QWidget *parent = nullptr);

    /// The title bar shows " <title>".
    void setTitle(const QString &title);
    void setWidget(QWidget *widget);
    QToolButton *addAction(QAction *action);
    /// Creates an action owned by the panel with the icon resource `iconName`.
    std::pair<QAction *, QToolButton *> addAction(QString toolTip, QString iconName,
                                                  std::function<void()> callback);

    QSize sizeHint() const override;

private:
    QWidget *m_container;
    QWidget *m_widget = nullptr;
    FramedWidgetButton *m_titleBar;
    QVBoxLayout *m_contentLayout;
};

}  // namespace Quarvex
