/*
 * Checks the title bar of FramedWidgetWithButtons, its action buttons and the panel's size hint.
 * Adding an action yields both the action and its button; the action's visibility then decides
 * whether the button takes up room. The title bar is looked up by object name, as the tests reach
 * it from outside.
 */
#include "common/ui/FramedWidgetWithButtons.h"

#include "support/Controls.h"

#include <QAction>
#include <QLabel>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QToolButton>
#include <QtTest/QTest>

#include <gtest/gtest.h>

using namespace Quarvex;
using Quarvex::Testing::control;

namespace {

TEST(FramedWidgetWithButtons, ButtonsStandRightToLeftAndHiddenActionsMakeRoom)
{
    FramedWidgetWithButtons panel;
    panel.setTitle(QStringLiteral("Layers"));
    EXPECT_EQ(control<FramedWidgetButton>(panel, "TitleBar")->text(), QStringLiteral(" Layers"));
    int triggered = 0;
    auto [first, firstButton] = panel.addAction(
        QStringLiteral("Add"), QStringLiteral("IconAdd.png"), [&] { ++triggered; });
    auto [second, secondButton]
        = panel.addAction(QStringLiteral("Remove"), QStringLiteral("IconClose.png"), {});
    // The expected button positions below are counted from this width of 300.
    control<FramedWidgetButton>(panel, "TitleBar")->resize(300, 30);
    control<FramedWidgetButton>(panel, "TitleBar")->adjustSize();

    const int s = 24;
    // 300 - 1 - 10 gives 289, one past the button's last pixel: the first button is 24 wide and
    // covers x 265 to 288, with its top at 14 - 12 = 2.
    const int rightEnd = 300 - 1 - 10;
    EXPECT_EQ(firstButton->geometry(), QRect(QPoint(rightEnd - s, 14 - 12), QSize(s, s)));
    EXPECT_LT(secondButton->geometry().right(), firstButton->geometry().left());
    EXPECT_FALSE(first->icon().isNull());

    first->setVisible(false);
    // A hidden action leaves its button an empty rectangle, and the second button moves into the
    // freed place, ending at the same pixel 288.
    EXPECT_EQ(firstButton->geometry(), QRect());
    EXPECT_EQ(secondButton->geometry().right(), rightEnd - 1);

    // Hiding takes away only the button: triggering the action still runs its handler.
    first->trigger();
    EXPECT_EQ(triggered, 1);
    EXPECT_EQ(second->toolTip(), QStringLiteral("Remove"));
}

TEST(FramedWidgetWithButtons, TitleBarTakesNoClicks)
{
    FramedWidgetWithButtons panel;
    QSignalSpy clicked(control<FramedWidgetButton>(panel, "TitleBar"), &QPushButton::clicked);
    QTest::mouseClick(control<FramedWidgetButton>(panel, "TitleBar"), Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 0);
}

TEST(FramedWidgetWithButtons, SizeHintFollowsTheContent)
{
    FramedWidgetWithButtons panel;
    // The hint of a panel that has neither content nor been shown.
    EXPECT_EQ(panel.sizeHint(), QSize(120, 80));
    auto *content = new QLabel(QStringLiteral("content"));
    content->setMinimumSize(200, 100);
    panel.setWidget(content);
    EXPECT_EQ(
        panel.sizeHint(),
        control<FramedWidgetButton>(panel, "TitleBar")->sizeHint());  // content not visible yet
    // Showing the panel makes its content visible too, and from then on the hint is the content's
    // width and the two heights added together.
    panel.show();
    EXPECT_EQ(panel.sizeHint(),
              QSize(content->sizeHint().width(),
                    content->sizeHint().height()
                        + control<FramedWidgetButton>(panel, "TitleBar")->sizeHint().height()));
}

}  // namespace
