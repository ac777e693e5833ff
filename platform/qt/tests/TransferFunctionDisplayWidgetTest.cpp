#include <Quarvex/Data/DisplayOptions2d.h>
#include <Quarvex/Data/DisplayOptions3d.h>
#include <Quarvex/Data/SharedImage.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Qt/TransferFunctionDisplayWidget.h>

#include <QApplication>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <numeric>

using namespace Quarvex;

namespace {

/// A 10 x 10 frame holding the values first .. first + 99.
std::shared_ptr<SharedImage> ramp(int first)
{
    auto pixels = TypedImage<int16_t>::zeros(ImageDescriptor(PixelType::Int16, 10, 10, 1));
    for (int i = 0; i < 100; ++i)
        pixels->pointer()[i] = int16_t(first + i);
    return std::make_shared<SharedImage>(std::move(pixels));
}

/// A left-button drag as the window system delivers it (the move carries the held button).
void drag(QWidget &widget, QPoint from, QPoint to)
{
    QMouseEvent press(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton, {});
    QApplication::sendEvent(&widget, &press);
    QMouseEvent move(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(&widget, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton, {});
    QApplication::sendEvent(&widget, &release);
}

}  // namespace

TEST(TransferFunctionDisplayWidget, CountsTheNewestImageOnAWorker)
{
    TransferFunctionDisplayWidget widget(nullptr);
    widget.resize(200, 40);
    QSignalSpy ready(&widget, &TransferFunctionDisplayWidget::histogramReady);
    // Two images before the event loop runs: only the second is shown.
    widget.setImage(ramp(0));
    widget.setImage(ramp(500));
    ASSERT_TRUE(ready.wait(5000));
    EXPECT_EQ(widget.histogramRange(), std::make_pair(500.0, 599.0));
    const auto &counts = widget.histogram();
    EXPECT_EQ(std::accumulate(counts.begin(), counts.end(), int64_t(0)), 100);
    // Without a window the zoom shows the image's range.
    EXPECT_EQ(widget.visibleRange(), std::make_pair(500.0, 599.0));

    widget.setImage(nullptr);
    EXPECT_TRUE(widget.histogram().empty());
}

TEST(TransferFunctionDisplayWidget, DraggingEditsWindowAndLevelOfEitherOptions)
{
    DisplayOptions2d options2d;
    options2d.setWindowLevel(50.0, 50.0);
    TransferFunctionDisplayWidget widget(&options2d);
    widget.setCompactMode(true);
    widget.resize(101, 34);
    QSignalSpy ready(&widget, &TransferFunctionDisplayWidget::histogramReady);
    widget.setImage(ramp(0));
    ASSERT_TRUE(ready.wait(5000));
    // The zoom covers the image (0..99) and the window (25..75): 1 value per pixel.
    EXPECT_EQ(widget.visibleRange(), std::make_pair(0.0, 99.0));
    int changes = 0;
    options2d.signalChanged.connect([&](DisplayOptions2d &) { ++changes; });

    // Right by 20 pixels moves the level by 20 values; up by 10 pixels widens the window by 10.
    drag(widget, QPoint(50, 20), QPoint(70, 10));
    EXPECT_NEAR(options2d.level(), 50.0 + 20 * 99.0 / 100.0, 1e-9);
    EXPECT_NEAR(options2d.window(), 50.0 + 10 * 99.0 / 100.0, 1e-9);
    EXPECT_GE(changes, 1);

    // The wheel zooms in around the cursor; a double click shows the image and the window,
    // which now reaches 69.8 + 59.9 / 2 = 99.75.
    QWheelEvent wheel(QPointF(50, 17), widget.mapToGlobal(QPoint(50, 17)), QPoint(), QPoint(0, 120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&widget, &wheel);
    EXPECT_LT(widget.visibleRange().second - widget.visibleRange().first, 99.0);
    QTest::mouseDClick(&widget, Qt::LeftButton, {}, QPoint(50, 17));
    EXPECT_EQ(widget.visibleRange().first, 0.0);
    EXPECT_NEAR(widget.visibleRange().second, 99.75, 1e-9);

    // The 3D options keep window and level in their transfer function.
    DisplayOptions3d options3d;
    options3d.setWindowLevel(10.0, 5.0);
    widget.setTransferFunction(&options3d);
    drag(widget, QPoint(50, 20), QPoint(60, 20));
    EXPECT_NEAR(options3d.transferFunction().level(), 5.0 + 10 * 99.75 / 100.0, 1e-9);
    EXPECT_NEAR(options2d.level(), 50.0 + 20 * 99.0 / 100.0, 1e-9);  // untouched
}
