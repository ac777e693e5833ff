/*
 * Builds a panel with a title bar above a content area, and positions the bar's tool buttons by
 * hand instead of through a layout. An action added to the panel becomes a tool button that the
 * bar stores and places. Positions are computed again when a button is added, when the bar is
 * resized and when an added action reports a change. The panel's vertical policy is fixed, so its
 * height in a layout follows the size hint, which depends on the content widget and its
 * visibility.
 */
#include "common/ui/FramedWidgetWithButtons.h"

#include "VindraResources.h"
#include "common/ui/UiHelpers.h"

#include <Quarvex/Qt/QtHelpers.h>

#include <QAction>
#include <QEvent>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace Quarvex {

FramedWidgetButton::FramedWidgetButton(QWidget *parent)
    : QPushButton(parent)
{
}

void FramedWidgetButton::addToolButton(QToolButton *button)
{
    m_toolButtons.push_back(button);
    adjustSize();
}

// Works from the right edge to the left. With a width of 300, a right margin of 10, a spacing of 1
// and scale 1, x starts at 289; the first button covers columns 265 to 288, and the second,
// starting from x = 264, covers 240 to 263.
void FramedWidgetButton::adjustSize()
{
    const int spacing = style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
    int x = width() - 1 - m_rightMargin;
    for (QToolButton *button : m_toolButtons) {
        const QAction *action = button->defaultAction();
        // Skipping without moving x lets the remaining buttons close up the gap. A button without
        // a default action counts as visible.
        if (action && !action->isVisible()) {
            button->setGeometry(QRect());
            continue;
        }
        const int s = qRound(24 * QtHelpers::customUiScaling());
        const int y = (height() - 1) / 2 - s / 2;
        button->setGeometry(QRect(QPoint(x - s, y), QPoint(x - 1, y + s - 1)));
        x = x - spacing - s;
    }
}

void FramedWidgetButton::resizeEvent(QResizeEvent *event)
{
    adjustSize();
    QPushButton::resizeEvent(event);
}

FramedWidgetWithButtons::FramedWidgetWithButtons(QWidget *parent)
    : QFrame(parent)
    , m_container(new QWidget(this))
    , m_titleBar(new FramedWidgetButton)
    , m_contentLayout(nullptr)
{
    m_titleBar->setObjectName(QStringLiteral("TitleBar"));
    m_titleBar->setStyleSheet(
        QStringLiteral("\n\t\t\t\t\tQPushButton {\n\t\t\t\t\t\ttext-align: "
                       "left;\n\t\t\t\t\t}\n\t\t\t\t\tQPushButton:hover "
                       "{\n\t\t\t\t\t\tbackground-color: %1;\n\t\t\t\t\t}\n\t\t\t\t")
            .arg(UI::resolveStyleSheetVariable("darkGrey")));
    // Only mouse button events are matched, so hover events still reach the bar and the hover
    // colour keeps working.
    m_titleBar->installEventFilter(new UI::LambdaFilter(m_titleBar, [](QObject *, QEvent *event) {
        const QEvent::Type type = event->type();
        return type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease
               || type == QEvent::MouseButtonDblClick;
    }));
    m_titleBar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_titleBar);
    layout->addWidget(m_container);
    m_contentLayout = new QVBoxLayout(m_container);
    m_contentLayout->setContentsMargins(0, 0, 0, 0);
}

void FramedWidgetWithButtons::setTitle(const QString &title)
{
    m_titleBar->setText(QStringLiteral(" ") + title);
}

void FramedWidgetWithButtons::setWidget(QWidget *widget)
{
    m_widget = widget;
    if (widget)
        m_contentLayout->insertWidget(0, widget);
}

QToolButton *FramedWidgetWithButtons::addAction(QAction *action)
{
    const double scale = QtHelpers::customUiScaling();
    auto *button = new QToolButton(m_titleBar);
    button->setDefaultAction(action);
    const int iconSide = qRound(16 * scale);
    button->setIconSize(QSize(iconSide, iconSide));
    button->setStyleSheet(
        QStringLiteral("\n\t\t\tQToolButton {\n\t\t\t\tborder-style: "
                       "hidden;\n\t\t\t\tborder-width: %1px;\n\t\t\t\tborder-color: "
                       "%2;\n\t\t\t\tbackground-color: transparent;\n\t\t\t\tpadding: "
                       "0px;\n\t\t\t}\n\t\t\tQToolButton:hover {\n\t\t\t\tborder-style: "
                       "solid;\n\t\t\t}\n\t\t")
            .arg(QString::number(scale, 'g', 6), UI::resolveStyleSheetVariable("blue")));
    m_titleBar->addToolButton(button);
    // A child created after its parent became visible stays hidden until it is shown explicitly.
    button->show();
    m_titleBar->repaint();
    // QAction::changed also covers visibility, so hiding or showing an action moves the
    // neighbouring buttons. The bar is the context object, which ends the connection when the bar
    // is destroyed.
    connect(action, &QAction::changed, m_titleBar, [bar = m_titleBar] { bar->adjustSize(); });
    return button;
}

std::pair<QAction *, QToolButton *>
FramedWidgetWithButtons::addAction(QString toolTip, QString iconName,
                                   std::function<void()> callback)
{
    Resources::init();
    auto *action = new QAction(this);
    action->setIcon(QtHelpers::generateMultiSizeIcon(iconName.toStdString()));
    action->setToolTip(toolTip);
    // Calling an empty std::function throws, so without a callback the action is created
    // unconnected.
    if (callback)
        connect(
            action, &QAction::triggered, this, [callback = std::move(callback)] { callback(); },
            Qt::DirectConnection);
    QToolButton *button = addAction(action);
    return {action, button};
}

QSize FramedWidgetWithButtons::sizeHint() const
{
    if (!m_widget)
        return {120, 80};
    // Hidden content collapses the panel to its title bar. isVisible() is also false while an
    // ancestor is hidden.
    if (!m_widget->isVisible())
        return m_titleBar->sizeHint();
    return {m_widget->sizeHint().width(),
            m_widget->sizeHint().height() + m_titleBar->sizeHint().height()};
}

}  // namespace Quarvex
