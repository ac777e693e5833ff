/*
 * Drives two small Qt widgets through their child controls and checks that state and signals stay
 * in step: an integer adjuster with a slider and a spin box, and a dialog that edits an image
 * set's matrix in place. Each spy is attached after the set-up calls, so its count covers only the
 * steps the test goes on to make.
 */
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Qt/IntAdjusterWidget.h>
#include <Quarvex/Qt/MatrixParameterDialog.h>

#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>

#include <gtest/gtest.h>

using namespace Quarvex;

namespace {

TEST(IntAdjusterWidget, SliderAndSpinBoxFollowEachOtherWithOneSignalPerChange)
{
    IntAdjusterWidget adjuster;
    adjuster.setRange(1, 49);
    adjuster.setValue(10);
    QSignalSpy spy(&adjuster, &IntAdjusterWidget::valueChanged);

    adjuster.slider()->setValue(20);
    EXPECT_EQ(adjuster.spinBox()->value(), 20);
    adjuster.spinBox()->setValue(30);
    EXPECT_EQ(adjuster.slider()->value(), 30);
    // Each change also moves the other control; an echo from that one would push the count above
    // 2.
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy.at(1).at(0).toInt(), 30);

    adjuster.setValue(100);  // clamped
    EXPECT_EQ(adjuster.value(), 49);
    EXPECT_EQ(adjuster.slider()->value(), 49);
    // Lowering the maximum below the current 49 has to pull the value down with it.
    adjuster.setMaximum(40);
    EXPECT_EQ(adjuster.value(), 40);
    EXPECT_EQ(adjuster.slider()->value(), 40);
}

TEST(MatrixParameterDialog, EditsTheImageSetsMatrix)
{
    SharedImageSet set;
    set.add(std::make_shared<SharedImage>(
        TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UInt8, 2, 2, 1))));
    Eigen::Matrix4d start = Eigen::Matrix4d::Identity();
    start(0, 3) = 5.0;
    set.setMatrix(start);

    MatrixParameterDialog dialog(&set);
    MatrixParameterWidget *widget = dialog.matrixWidget();
    EXPECT_EQ(widget->matrix(), start);
    QSignalSpy spy(widget, &MatrixParameterWidget::matrixChanged);
    widget->setMatrix(Eigen::Matrix4d::Identity());  // silent
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(set.matrix(), start);

    widget->entry(1, 3)->setValue(-2.5);  // as the user types
    ASSERT_EQ(spy.count(), 1);
    // Built from the identity, not from `start`: the silent call replaced the widget's entries, so
    // the edit writes them all and the 5.0 at (0, 3) disappears from the set.
    Eigen::Matrix4d expected = Eigen::Matrix4d::Identity();
    expected(1, 3) = -2.5;
    EXPECT_EQ(set.matrix(), expected);

    dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Reset)->click();
    EXPECT_EQ(set.matrix(), Eigen::Matrix4d::Identity());
}

}  // namespace
