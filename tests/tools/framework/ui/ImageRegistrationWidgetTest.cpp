/*
 * Runs the registration panel on synthetic images whose offset from each other is known, so
 * results can be checked in millimetres. The fixed image is a dataset made in SetUp, while the
 * tests build the moving image themselves and hand it over by plain pointer. Controls are looked
 * up by object name and clicked as a user would, and the outcome is read from the moving image's
 * matrix or deformation. The remaining tests cover when the controls are enabled, how settings are
 * stored and limited, and the matrix editor.
 */
#include "tools/framework/ui/ImageRegistrationWidget.h"

#include "../ToolFixture.h"
#include "support/Controls.h"

#include <Quarvex/Core/Properties.h>
#include <Quarvex/Data/MemImage.h>
#include <Quarvex/Qt/MatrixParameterDialog.h>
#include <Quarvex/Testing/LogCapture.h>

#include <QComboBox>
#include <QGroupBox>
#include <QPushButton>
#include <QSpinBox>

#include <Eigen/LU>
#include <gtest/gtest.h>

#include <cmath>

namespace Quarvex::Testing {
namespace {

/// Two smooth blobs sampled at each voxel's world position minus `shift`, so that the content
/// sits `shift` millimetres away from where it sits with no shift.
std::unique_ptr<SharedImageSet> blobs(int w, int h, int s, int channels,
                                      const Eigen::Vector3d &shift)
{
    ImageDescriptor d(PixelType::Float, w, h, s, channels);
    // With a spacing of 1 mm, distances in voxels and in millimetres are the same.
    d.spacing = Eigen::Vector3d(1.0, 1.0, 1.0);
    auto set = std::make_unique<SharedImageSet>(MemImage::create(d));
    SharedImage &frame = *set->get();
    MemImage &mem = *frame.mem();
    const Eigen::Vector3d centres[2] = {{-12, -8, 0}, {10, 6, 0}};
    for (int z = 0; z < s; ++z)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Subtracting the shift moves the content along it. With a shift of (5, -3, 0),
                // the voxel at world (-7, -11) is evaluated at (-12, -8), the first blob's centre,
                // and so gets its peak.
                Eigen::Vector3d p = frame.pixelToWorld(Eigen::Vector3d(x, y, z)) - shift;
                // Ignoring z gives the slices of a 3D image identical content.
                p.z() = 0;
                double v = 0;
                // Both blobs add up to 100 at their centres, apart from the other's tail, but
                // differ in width: sigma is 7 mm for the first and 9 mm for the second.
                for (int b = 0; b < 2; ++b)
                    v += 100
                         * std::exp(-(p - centres[b]).squaredNorm()
                                    / (2 * (7.0 + 2 * b) * (7.0 + 2 * b)));
                // Channels repeat the same value, so images with different channel counts differ
                // in nothing else.
                for (int c = 0; c < channels; ++c)
                    mem.setValueAt(x, y, z, c, v);
            }
    return set;
}

class RegistrationWidget : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The image is passed in directly; its size is 64 x 64 x 1 and not the one given in the
        // record's metadata.
        m_dataSet = DataSet::load(*m_project->descriptors()[0],
                                  blobs(64, 64, 1, 1, Eigen::Vector3d::Zero()), {}, true);
        // A fatal failure in SetUp keeps the test body from running, so the tests can use
        // m_dataSet without checking it.
        ASSERT_TRUE(m_dataSet);
    }

    // The controls that share one enable rule. The reset button is left out because it follows a
    // rule of its own.
    std::vector<QWidget *> controls() const
    {
        return {control<QPushButton>(m_widget, "ButtonRunDeformation"),
                control<QPushButton>(m_widget, "ButtonMatrixDialog"),
                control<QComboBox>(m_widget, "GlobalRegModels"),
                control<QPushButton>(m_widget, "ButtonRunGlobal"),
                control<QPushButton>(m_widget, "ButtonMove")};
    }

    std::unique_ptr<Project> m_project = toolProject();
    std::unique_ptr<DataSet> m_dataSet;
    // Declared last and so destroyed first, while the dataset it was given still exists.
    ImageRegistrationWidget m_widget{nullptr, DisplayWidgetMultiAdapter(), nullptr};
};

// The registration controls work only on a pair of single images of the same kind; the reset
// button keeps its state.
TEST_F(RegistrationWidget, EnableRules)
{
    auto twoFrames = blobs(64, 64, 1, 1, Eigen::Vector3d::Zero());
    twoFrames->add(std::shared_ptr<SharedImage>(twoFrames->get(0)->clone()));
    const struct
    {
        const char *name;
        bool fixed;
        std::unique_ptr<SharedImageSet> moving;
        bool enabled;
    } rows[] = {
        {"same kind", true, blobs(32, 32, 1, 1, Eigen::Vector3d::Zero()), true},
        {"no fixed dataset", false, blobs(32, 32, 1, 1, Eigen::Vector3d::Zero()), false},
        {"no moving image", true, nullptr, false},
        {"two moving images", true, std::move(twoFrames), false},
        {"3D against 2D", true, blobs(16, 16, 4, 1, Eigen::Vector3d::Zero()), false},
        {"other channel count", true, blobs(32, 32, 1, 2, Eigen::Vector3d::Zero()), false},
    };
    // Disabled beforehand, so a row that enabled it together with the other controls would be
    // noticed.
    control<QPushButton>(m_widget, "ButtonResetDeformation")->setEnabled(false);
    for (const auto &row : rows) {
        m_widget.setFixed(row.fixed ? m_dataSet.get() : nullptr);
        m_widget.setMoving(row.moving.get(), nullptr);
        for (QWidget *control : controls())
            EXPECT_EQ(control->isEnabled(), row.enabled)
                << row.name << " " << control->objectName().toStdString();
        EXPECT_FALSE(control<QPushButton>(m_widget, "ButtonResetDeformation")->isEnabled())
            << row.name;
    }
    // The rows, and the images in them, are destroyed before the widget, so its pointer is
    // withdrawn first.
    m_widget.setMoving(nullptr, nullptr);
}

TEST_F(RegistrationWidget, AffineChoiceAndStoredValues)
{
    auto items = [this] {
        QStringList texts;
        for (int i = 0; i < control<QComboBox>(m_widget, "GlobalRegModels")->count(); ++i)
            texts << control<QComboBox>(m_widget, "GlobalRegModels")->itemText(i);
        return texts;
    };
    EXPECT_EQ(items(), QStringList({"Rigid", "Affine"}));
    m_widget.setAffineRegistrationEnabled(false);
    // Repeating the call must not remove a second entry: "Rigid" has to stay.
    m_widget.setAffineRegistrationEnabled(false);
    EXPECT_EQ(items(), QStringList({"Rigid"}));
    m_widget.setAffineRegistrationEnabled(true);
    EXPECT_EQ(items(), QStringList({"Rigid", "Affine"}));

    Properties defaults("config");
    m_widget.configuration(&defaults);
    // The fallback of -1 is none of the expected values, so a missing key fails the check. The
    // model is stored as the position in the list, 0 for "Rigid" and 1 for "Affine".
    EXPECT_EQ(defaults.param<int32_t>("globalModel", -1), 0);
    EXPECT_EQ(defaults.param<int32_t>("defNumLevels", -1), 6);
    EXPECT_EQ(defaults.param<int32_t>("defMinLevel", -1), 1);
    EXPECT_EQ(defaults.param<int32_t>("defHalfKernelSize", -1), 5);
    EXPECT_EQ(defaults.param<int32_t>("defMaxIterations", -1), 100);

    Properties stored("config");
    stored.setParam("globalModel", int32_t(1));
    stored.setParam("defMinLevel", int32_t(0));
    // Out of range on purpose: 12000 ends up as 9999, the control's maximum, just as the 0 above
    // becomes 1.
    stored.setParam("defMaxIterations", int32_t(12000));
    m_widget.configure(&stored);
    EXPECT_EQ(control<QComboBox>(m_widget, "GlobalRegModels")->currentText(), "Affine");
    EXPECT_EQ(control<QSpinBox>(m_widget, "spinBoxMinLevel")->value(), 1)
        << "clamped to the control's minimum";
    EXPECT_EQ(control<QSpinBox>(m_widget, "spinBoxIterations")->value(), 9999);
    EXPECT_EQ(control<QSpinBox>(m_widget, "spinBoxLevels")->value(), 6)
        << "absent keys keep the control";
}

// Run Global Registration moves an image shifted by (5, -3) mm back onto the fixed one.
TEST_F(RegistrationWidget, GlobalRegistrationRecoversAShift)
{
    // The image position of the blob has to be worked out before the run, because the run changes
    // matrix(). That matrix leads from world to image, so its inverse takes the same image point
    // back to the world under the new pose.
    auto moving = blobs(64, 64, 1, 1, Eigen::Vector3d(5, -3, 0));
    // The moving content's first blob sits at (-7, -11) mm; in image terms that is:
    const Eigen::Vector4d inImage = moving->matrix() * Eigen::Vector4d(-12 + 5, -8 - 3, 0, 1);
    m_widget.setFixed(m_dataSet.get());
    m_widget.setMoving(moving.get(), nullptr);
    control<QPushButton>(m_widget, "ButtonRunGlobal")->click();
    // With the found pose the blob lies on the fixed image's blob at (-12, -8) mm.
    const Eigen::Vector4d world = moving->matrix().inverse() * inImage;
    // The tolerance is half a voxel at 1 mm spacing.
    EXPECT_NEAR(world.x(), -12, 0.5);
    EXPECT_NEAR(world.y(), -8, 0.5);
}

// A deformable run leaves a dense deformation on the moving image (sampled onto the fixed
// grid when the grids differ) and says nothing; a failure would be shown.
TEST_F(RegistrationWidget, ADeformableRunAttachesAField)
{
    // Half the fixed image's width and height, so this run takes the path where the grids differ.
    auto moving = blobs(32, 32, 1, 1, Eigen::Vector3d(2, 0, 0));
    m_widget.setFixed(m_dataSet.get());
    m_widget.setMoving(moving.get(), nullptr);
    auto *run = m_widget.findChild<QPushButton *>(QStringLiteral("ButtonRunDeformation"));
    ASSERT_NE(run, nullptr);
    // Clicking a disabled button does nothing, so this separates a button that was never enabled
    // from a run that failed.
    ASSERT_TRUE(run->isEnabled());
    LogCapture log;
    run->click();
    // The channel and text must match the widget's message exactly; with any difference this check
    // would pass even after a failed run.
    EXPECT_FALSE(log.contains(
        Log::Error, "Vindra.Utils",
        "The deformable registration did not succeed; the images were left as they were."));
    EXPECT_TRUE(moving->deformation());
}

TEST_F(RegistrationWidget, MatrixEditorAndReset)
{
    auto moving = blobs(32, 32, 1, 1, Eigen::Vector3d::Zero());
    auto labels = blobs(32, 32, 1, 1, Eigen::Vector3d::Zero());
    m_widget.setFixed(m_dataSet.get());
    m_widget.setMoving(moving.get(), labels.get());
    control<QPushButton>(m_widget, "ButtonMatrixDialog")->click();
    // The editor beside the panel, while it is open.
    const auto editor = [this] { return m_widget.findChild<QDialog *>("MatrixEditor"); };
    ASSERT_NE(editor(), nullptr);
    // The editor does not block, which is why click() returns and the test can go on while it is
    // open.
    EXPECT_FALSE(editor()->isModal());
    EXPECT_TRUE(editor()->isVisible());
    // The same images are handed over again, and even that closes the editor.
    m_widget.setMoving(moving.get(), labels.get());
    EXPECT_EQ(editor(), nullptr) << "a new moving image closes the editor";

    control<QPushButton>(m_widget, "ButtonMove")->setChecked(true);
    EXPECT_EQ(control<QPushButton>(m_widget, "ButtonMove")->text(), "Hold right click and move");
    control<QPushButton>(m_widget, "ButtonMove")->setChecked(false);
    EXPECT_EQ(control<QPushButton>(m_widget, "ButtonMove")->text(), "Manual Alignment");

    // A deformable run leaves its field on the image and its label map; Reset takes both away.
    auto *run = m_widget.findChild<QPushButton *>(QStringLiteral("ButtonRunDeformation"));
    ASSERT_NE(run, nullptr);
    run->click();
    // Both fields must exist before the reset, or the null checks at the end would pass without
    // the button having removed anything.
    ASSERT_NE(moving->deformation(0), nullptr);
    ASSERT_NE(labels->deformation(0), nullptr);
    ASSERT_TRUE(control<QPushButton>(m_widget, "ButtonResetDeformation")->isEnabled());
    control<QPushButton>(m_widget, "ButtonResetDeformation")->click();
    EXPECT_EQ(moving->deformation(0), nullptr);
    EXPECT_EQ(labels->deformation(0), nullptr);
}

}  // namespace
}  // namespace Quarvex::Testing
