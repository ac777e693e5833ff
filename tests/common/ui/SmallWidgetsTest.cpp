#include "common/ui/AutoStretchImage.h"
#include "common/ui/CheckableImage.h"
#include "common/ui/ElidedLabel.h"
#include "common/ui/FloatingActionButton.h"
#include "common/ui/FlowLayout.h"
#include "common/ui/FramedIconAndText.h"
#include "common/ui/LabelOverlay.h"

#include <Quarvex/Testing/TestEnvironment.h>

#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QWidgetItem>
#include <QtTest/QTest>

#include <gtest/gtest.h>

using namespace Quarvex;

namespace {

// A layout item of a fixed size hint, without a widget.
class FixedItem : public QSpacerItem
{
public:
    explicit FixedItem(QSize size)
        : QSpacerItem(size.width(), size.height())
    {
    }
};

TEST(FloatingActionButton, FollowsTheParentsBottomRightCornerAfterResizes)
{
    QWidget parent;
    parent.resize(200, 200);
    FloatingActionButton button(QIcon(), &parent);
    const QRect initial = button.geometry();
    button.setCornerOffset(100, 90);
    EXPECT_EQ(button.geometry(), initial);  // only the next resize moves it
    EXPECT_EQ(button.sizeHint(), QSize(60, 60));
    EXPECT_EQ(button.iconSize(), QSize(32, 32));

    parent.resize(400, 300);
    QResizeEvent resize(QSize(400, 300), QSize(200, 200));
    QApplication::sendEvent(&parent, &resize);
    EXPECT_EQ(button.geometry(), QRect(QPoint(299, 209), QPoint(358, 268)));
}

TEST(LabelOverlay, StaysCentredOnItsParent)
{
    QWidget parent;
    parent.resize(800, 600);
    LabelOverlay overlay(QStringLiteral("No datasets"), &parent);
    overlay.setAlignment(Qt::AlignCenter);
    overlay.setText(QStringLiteral("No datasets in this project"));
    const QSize hint = overlay.sizeHint();
    const int cx = 400 - hint.width() / 4;
    const int cy = 300 - hint.height() / 4;
    EXPECT_EQ(overlay.geometry(), QRect(QPoint(cx - hint.width() / 2, cy - hint.height() / 2),
                                        QPoint(cx + hint.width() - 1, cy + hint.height() - 1)));
    // The text (centred in a rectangle 1.5 times the hint) sits at the parent's centre.
    EXPECT_NEAR(overlay.geometry().center().x(), 400, 2);

    parent.resize(1000, 600);
    QResizeEvent resize(QSize(1000, 600), QSize(800, 600));
    QApplication::sendEvent(&parent, &resize);
    EXPECT_NEAR(overlay.geometry().center().x(), 500, 2);
}

TEST(FlowLayout, WrapsRowsAtTheWidth)
{
    struct FlowCase
    {
        const char *what;
        std::vector<int> widths;
        std::vector<QPoint> positions;
    };
    const FlowCase cases[] = {
        {"third_item_wraps", {100, 100, 100}, {{0, 0}, {110, 0}, {0, 30}}},
        {"wide_item_stays_on_first_line", {400, 100}, {{0, 0}, {0, 30}}},
    };
    for (const FlowCase &c : cases) {
        SCOPED_TRACE(c.what);
        FlowLayout layout(0, 10, 10);
        std::vector<QLayoutItem *> items;
        for (int w : c.widths) {
            items.push_back(new FixedItem(QSize(w, 20)));
            layout.addItem(items.back());
        }
        layout.setGeometry(QRect(0, 0, 250, 100));
        for (std::size_t i = 0; i < items.size(); ++i)
            EXPECT_EQ(items[i]->geometry().topLeft(), c.positions[i]);
        EXPECT_EQ(layout.heightForWidth(250), 50);
    }
    FlowLayout layout(0, 10, 10);
    layout.addItem(new FixedItem(QSize(10, 10)));
    EXPECT_EQ(layout.itemAt(1), nullptr);
    EXPECT_EQ(layout.takeAt(-1), nullptr);
    delete layout.takeAt(0);
    EXPECT_EQ(layout.count(), 0);
}

TEST(FramedIconAndText, SizeHintCountsFramePaddingAndSwatch)
{
    FramedIconAndText frame;
    EXPECT_EQ(frame.sizeHint(), QSize(15, 15));
    frame.setColorAndText(QString(), std::nullopt);
    EXPECT_EQ(frame.sizeHint(), QSize(16, 16));
    frame.setColorAndText(QStringLiteral("Liver"), std::nullopt);
    const QSize text = frame.sizeHint() - QSize(16, 16);
    frame.setColorAndText(QStringLiteral("Liver"), QColor(Qt::red));
    EXPECT_EQ(frame.sizeHint(), QSize(text.width() + text.height() + 21, text.height() + 16));
    frame.setDrawFrame(false);
    EXPECT_EQ(frame.sizeHint().height(), text.height() + 12);
}

TEST(CheckableImage, ScalesTheImageAndReadOnlyUndoesChanges)
{
    Testing::TemporaryDirectory dir;
    const QString path = QString::fromStdString(dir.file("tile.png"));
    QImage image(560, 512, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    ASSERT_TRUE(image.save(path));

    CheckableImage tile(path, QStringLiteral("Segmentation"));
    EXPECT_EQ(tile.maximumWidth(), 560);
    const QLabel *picture = tile.findChildren<QLabel *>().first();
    EXPECT_DOUBLE_EQ(picture->pixmap(Qt::ReturnByValue).devicePixelRatio(), 2.0);

    QSignalSpy spy(&tile, &CheckableImage::stateChanged);
    QTest::mouseClick(const_cast<QLabel *>(picture), Qt::LeftButton);
    EXPECT_TRUE(tile.isChecked());
    ASSERT_EQ(spy.count(), 1);
    EXPECT_TRUE(spy.at(0).at(0).toBool());

    tile.setReadOnly(true);
    tile.setChecked(false);
    QTest::mouseClick(const_cast<QLabel *>(picture), Qt::LeftButton);
    EXPECT_TRUE(tile.isChecked());
    EXPECT_EQ(spy.count(), 1);
}

TEST(ElidedLabel, ElidesWhenPaintedButKeepsTheFullText)
{
    ElidedLabel label;
    const QString full = QStringLiteral("A rather long dataset name that does not fit");
    label.setText(full);
    EXPECT_EQ(label.minimumSizeHint().width(), 1);
    label.resize(60, label.sizeHint().height());
    QImage canvas(label.size(), QImage::Format_ARGB32);
    label.render(&canvas);
    EXPECT_EQ(label.text(), full);
}

TEST(AutoStretchImage, NullImageKeepsThePicture)
{
    AutoStretchImage view;
    view.resize(100, 50);
    QImage square(20, 20, QImage::Format_RGB32);
    square.fill(Qt::white);
    view.setImage(square);
    EXPECT_EQ(view.pixmap(Qt::ReturnByValue).size(), QSize(50, 50));
    view.setImage(QImage());
    EXPECT_EQ(view.pixmap(Qt::ReturnByValue).size(), QSize(50, 50));
    view.clearImage();
    EXPECT_TRUE(view.pixmap(Qt::ReturnByValue).isNull());
}

}  // namespace
