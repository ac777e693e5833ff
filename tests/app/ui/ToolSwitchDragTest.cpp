// The first drag in a slice view right after the user switches tools belongs to the tool just
// chosen, not to the view's own window/level drag: the brush paints the label map and the
// image's window and level stay as they were.
#include "GeometricShell.h"
#include "dataset/DataSetPixelwiseData.h"
#include "support/EventLoop.h"
#include "support/SampleProjectOnDisk.h"

#include <Quarvex/Data/DisplayOptions2d.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Testing/ModalResponder.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

namespace Quarvex::Testing {
namespace {

class ToolSwitchDragTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QuarvexVindra::registerGlobals();
        m_folder = QString::fromStdString(m_root.path()) + QStringLiteral("/project");
        writeSampleProjectOnDisk(m_folder, 1);
    }

    /// Voxels of the current dataset's label map that hold a label.
    static long long labelled(const GeometricShell &shell)
    {
        const SharedImageSet *labels = shell.dataSet().pixelwise()->labelMap();
        long long count = 0;
        for (int f = 0; labels && f < labels->size(); ++f)
            for (std::size_t i = 0; i < labels->mem(f)->elements(); ++i)
                count += labels->mem(f)->valueAtIndex(i) != 0 ? 1 : 0;
        return count;
    }

    /// Presses the left button in the axial view, drags it across the view in small steps and
    /// lets go, as the window system delivers a hand's drag: to the window, which hands each
    /// event to the widget under the pointer.
    static void dragAcrossAxialView(const GeometricShell &shell)
    {
        QWidget *canvas = shell.displayWidget().canvas();
        QWindow *window = canvas->window()->windowHandle();
        const GUI::View &axial = shell.sliceView(0);
        const auto inWindow = [&](const QPoint &offset) {
            return canvas->mapTo(canvas->window(), GeometricShell::canvasPoint(axial, offset));
        };
        const QPoint from = inWindow(QPoint(-20, -10));
        const QPoint to = inWindow(QPoint(20, 10));
        QTest::mouseMove(window, from);
        QTest::mousePress(window, Qt::LeftButton, {}, from);
        for (int step = 1; step <= 8; ++step)
            QTest::mouseMove(window, from + (to - from) * step / 8);
        QTest::mouseRelease(window, Qt::LeftButton, {}, to);
        QCoreApplication::processEvents();
    }

    TemporaryDirectory m_root;
    QString m_folder;
};

TEST_F(ToolSwitchDragTest, TheFirstDragAfterTheBrushKeyPaintsWithTheBrush)
{
    GeometricShell shell(m_folder);
    QComboBox &chooser = *control<QComboBox>(shell.panel(), "ToolChooser");
    const int pointer = chooser.findText(QStringLiteral("Pointer"));
    const int brush = chooser.findText(QStringLiteral("Brush"));
    ASSERT_GE(pointer, 0);
    ASSERT_GE(brush, 0);
    ASSERT_LT(brush, 10) << "the brush has a function key";
    SharedImageSet &image = *shell.dataSet().image();
    const DisplayOptions2d &options = *image.components().getOrCreate<DisplayOptions2d>();

    // With the pointer, the same drag is the view's window/level drag.
    chooser.setCurrentIndex(pointer);
    QCoreApplication::processEvents();
    double windowWidth = options.window();
    double level = options.level();
    dragAcrossAxialView(shell);
    ASSERT_NE(options.window(), windowWidth) << "the pointer leaves the drag to the view";
    windowWidth = options.window();
    level = options.level();
    const long long before = labelled(shell);

    // The pointer rests over the axial view; the user types the brush's key and drags at once.
    QWidget *canvas = shell.displayWidget().canvas();
    QWindow *window = canvas->window()->windowHandle();
    QTest::mouseMove(window, canvas->mapTo(canvas->window(),
                                           GeometricShell::canvasPoint(shell.sliceView(0), {})));
    ASSERT_TRUE(QTest::qWaitFor([&] { return canvas->hasFocus(); }, Testing::kFailsafeMs));
    QTest::keyClick(window, Qt::Key(Qt::Key_F1 + brush));
    ASSERT_EQ(chooser.currentIndex(), brush);
    dragAcrossAxialView(shell);

    EXPECT_GT(labelled(shell), before) << "the brush paints where the drag went";
    EXPECT_DOUBLE_EQ(options.window(), windowWidth) << "the drag is no window/level drag";
    EXPECT_DOUBLE_EQ(options.level(), level) << "the drag is no window/level drag";
}

TEST_F(ToolSwitchDragTest, TheFirstDragAfterChoosingTheBrushInTheChooserPaintsWithTheBrush)
{
    GeometricShell shell(m_folder);
    QComboBox &chooser = *control<QComboBox>(shell.panel(), "ToolChooser");
    const int pointer = chooser.findText(QStringLiteral("Pointer"));
    const int brush = chooser.findText(QStringLiteral("Brush"));
    ASSERT_GE(pointer, 0);
    ASSERT_GE(brush, 0);
    chooser.setCurrentIndex(pointer);
    QCoreApplication::processEvents();
    SharedImageSet &image = *shell.dataSet().image();
    const DisplayOptions2d &options = *image.components().getOrCreate<DisplayOptions2d>();
    const double windowWidth = options.window();
    const double level = options.level();
    const long long before = labelled(shell);

    // The user clicks the chooser, clicks the brush's entry in its list and goes straight to
    // the axial view.
    QWindow *window = chooser.window()->windowHandle();
    const QPoint box = chooser.mapTo(chooser.window(), chooser.rect().center());
    QTest::mouseMove(window, box);
    QTest::mouseClick(window, Qt::LeftButton, {}, box);
    QAbstractItemView *list = chooser.view();
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->isVisible(); }, Testing::kFailsafeMs));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(list->window()));
    QWindow *popup = list->window()->windowHandle();
    const QPoint entry = list->viewport()->mapTo(
        list->window(), list->visualRect(chooser.model()->index(brush, 0)).center());
    QTest::mouseMove(popup, entry);
    QTest::mouseClick(popup, Qt::LeftButton, {}, entry);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !list->isVisible(); }, Testing::kFailsafeMs));
    ASSERT_EQ(chooser.currentIndex(), brush);
    dragAcrossAxialView(shell);

    EXPECT_GT(labelled(shell), before) << "the brush paints where the drag went";
    EXPECT_DOUBLE_EQ(options.window(), windowWidth) << "the drag is no window/level drag";
    EXPECT_DOUBLE_EQ(options.level(), level) << "the drag is no window/level drag";
}

TEST_F(ToolSwitchDragTest, AfterABoxClosesTheBrushKeyAndTheFirstDragPaint)
{
    GeometricShell shell(m_folder);
    QComboBox &chooser = *control<QComboBox>(shell.panel(), "ToolChooser");
    const int pointer = chooser.findText(QStringLiteral("Pointer"));
    const int brush = chooser.findText(QStringLiteral("Brush"));
    ASSERT_GE(pointer, 0);
    ASSERT_GE(brush, 0);
    ASSERT_LT(brush, 10) << "the brush has a function key";
    chooser.setCurrentIndex(pointer);
    QCoreApplication::processEvents();
    SharedImageSet &image = *shell.dataSet().image();
    const DisplayOptions2d &options = *image.components().getOrCreate<DisplayOptions2d>();
    const double windowWidth = options.window();
    const double level = options.level();
    const long long before = labelled(shell);

    // A box over the window, answered by the user.
    QMainWindow *window = shell.application->window();
    ModalResponder::instance()->reject(QStringLiteral("Unsaved Changes"));
    QPointer<QMessageBox> box
        = new QMessageBox(QMessageBox::Question, QStringLiteral("Unsaved Changes"),
                          QStringLiteral("Save?"), QMessageBox::Save | QMessageBox::Cancel, window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !box || !box->isVisible(); }, Testing::kFailsafeMs));

    // The user types the brush's key where the keys go now and drags in the axial view.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return QGuiApplication::focusWindow() == window->windowHandle(); },
                        Testing::kFailsafeMs))
        << "the keys go to " << QGuiApplication::focusWindow();
    QTest::keyClick(QGuiApplication::focusWindow(), Qt::Key(Qt::Key_F1 + brush));
    dragAcrossAxialView(shell);

    EXPECT_EQ(chooser.currentIndex(), brush);
    EXPECT_GT(labelled(shell), before) << "the brush paints where the drag went";
    EXPECT_DOUBLE_EQ(options.window(), windowWidth) << "the drag is no window/level drag";
    EXPECT_DOUBLE_EQ(options.level(), level) << "the drag is no window/level drag";
}

}  // namespace
}  // namespace Quarvex::Testing
