/*
 * Tests small widgets by giving them a size, a text, an image or a click and reading back
 * geometry, size hints, pixmaps or painted pixels. The widgets are not shown, so tests that depend
 * on a parent's resize send the QResizeEvent themselves, and tests that depend on painting render
 * into a QImage. The tests share no widgets; inkBounds serves the overlay test and FixedItem the
 * layout test.
 */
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
    // A hidden widget gets its resize event only once it is shown, so the event is sent by hand.
    // The expected corner is the parent's last pixel less the offset, (399, 299) - (100, 90) =
    // (299, 209), and 60 pixels from there end at 358 and 268.
    QResizeEvent resize(QSize(400, 300), QSize(200, 200));
    QApplication::sendEvent(&parent, &resize);
    EXPECT_EQ(button.geometry(), QRect(QPoint(299, 209), QPoint(358, 268)));
}

/// The box around the dark pixels of `image` (text drawn on a light background).
QRect inkBounds(const QImage &image)
{
    // A null QRect united with a pixel gives that pixel, so the box starts at the first dark pixel
    // found; it stays empty if there is none.
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 128)
                box |= QRect(x, y, 1, 1);
    return box;
}

TEST(LabelOverlay, StaysCentredOnItsParent)
{
    QWidget parent;
    parent.setAutoFillBackground(true);
    QPalette palette = parent.palette();
    // White window and black text give inkBounds its contrast, whatever the system theme.
    palette.setColor(QPalette::Window, Qt::white);
    palette.setColor(QPalette::WindowText, Qt::black);
    parent.setPalette(palette);
    parent.resize(800, 600);
    LabelOverlay overlay(QStringLiteral("No datasets"), &parent);
    overlay.setAlignment(Qt::AlignCenter);
    overlay.setText(QStringLiteral("No datasets in this project"));
    // A box half as large again as the text needs, so the text never touches its border.
    const QSize hint = overlay.sizeHint();
    EXPECT_NEAR(overlay.width(), 1.5 * hint.width(), 1.0);
    EXPECT_NEAR(overlay.height(), 1.5 * hint.height(), 1.0);

    // The text the user sees sits at the middle of the parent, also after a resize.
    for (const QSize size : {QSize(800, 600), QSize(1000, 500)}) {
        SCOPED_TRACE(size.width());
        parent.resize(size);
        QResizeEvent resize(size, QSize(800, 600));
        QApplication::sendEvent(&parent, &resize);
        QImage picture(size, QImage::Format_RGB32);
        picture.fill(Qt::white);
        parent.render(&picture);
        const QRect ink = inkBounds(picture);
        ASSERT_FALSE(ink.isEmpty());
        EXPECT_NEAR(ink.center().x(), size.width() / 2, 3);
        EXPECT_NEAR(ink.center().y(), size.height() / 2, 3);
    }
}

TEST(FlowLayout, WrapsRowsAtTheWidth)
{
    struct FlowCase
    {
        const char *what;
        std::vector<int> widths;
        std::vector<QPoint> positions;
    };
    // In a width of 250 with gaps of 10, the third 100 wide item would span 220 to 320, so it
    // wraps to y = 20 + 10 = 30. An item of 400 fits on no row and stays at the start of the
    // first, without an empty row before it.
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
    // Indexes out of range give null. takeAt hands a valid item over to the caller, so the test
    // deletes it.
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
    // What is left after taking off 16 is the bare text, say 30 by 14. A swatch then adds the text
    // height and a gap of 5, for 30 + 14 + 21 = 65 wide and 30 high; without the frame the height
    // falls by 4 to 26.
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
    // The click lands on the picture label, not on the tile, so this also shows that the tile
    // reacts to clicks on its child.
    QTest::mouseClick(const_cast<QLabel *>(picture), Qt::LeftButton);
    EXPECT_TRUE(tile.isChecked());
    ASSERT_EQ(spy.count(), 1);
    EXPECT_TRUE(spy.at(0).at(0).toBool());

    tile.setReadOnly(true);
    // Neither the call nor the click may change the state or send another stateChanged.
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
    const auto picture = [](QLabel &l, int width) {
        l.resize(width, l.sizeHint().height());
        QImage canvas(l.size(), QImage::Format_ARGB32);
        canvas.fill(Qt::white);
        l.render(&canvas);
        return canvas;
    };
    // Too narrow: the start of the name and an ellipsis, as a plain label would show that text.
    QLabel elided(label.fontMetrics().elidedText(full, Qt::ElideRight, 60));
    // Guards the comparison: at 60 pixels the text must really have been shortened.
    ASSERT_TRUE(elided.text().endsWith(QChar(0x2026)));
    QLabel cut(full);
    const QImage shown = picture(label, 60);
    EXPECT_EQ(shown, picture(elided, 60));
    EXPECT_NE(shown, picture(cut, 60)) << "not merely cut off";
    EXPECT_EQ(label.text(), full);
    // Wide enough: the whole name.
    const int wide = label.sizeHint().width() + 20;
    EXPECT_EQ(picture(label, wide), picture(cut, wide));
}

TEST(AutoStretchImage, NullImageKeepsThePicture)
{
    AutoStretchImage view;
    view.resize(100, 50);
    QImage square(20, 20, QImage::Format_RGB32);
    square.fill(Qt::white);
    view.setImage(square);
    // The scale is the smaller of 100 / 20 = 5 and 50 / 20 = 2.5, so the square grows to 50 by 50
    // and keeps its shape.
    EXPECT_EQ(view.pixmap(Qt::ReturnByValue).size(), QSize(50, 50));
    // A null image is ignored; dropping the picture takes clearImage.
    view.setImage(QImage());
    EXPECT_EQ(view.pixmap(Qt::ReturnByValue).size(), QSize(50, 50));
    view.clearImage();
    EXPECT_TRUE(view.pixmap(Qt::ReturnByValue).isNull());
}

}  // namespace
