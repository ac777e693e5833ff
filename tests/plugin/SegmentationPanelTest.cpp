/*
 * Drives the segmentation panel inside a real host window, from opening it to what closing it
 * leaves behind. On a plain host image the painted label map goes to the host's data; on a project
 * dataset, opened through a workspace, it is saved into the project folder. The tests paint with
 * mouse events, then remove the algorithm or switch the dataset to set off the save, and read the
 * result through a new project wrapper. Some make a write fail or hold it back to check the
 * question to the user and the use of a worker thread.
 */
#include "PluginTestSupport.h"
#include "dataset/DataDescriptor.h"
#include "plugin/ProjectWrapper.h"
#include "plugin/SegmentationPanelAlgorithm.h"
#include "plugin/ui/SegmentationPanelController.h"
#include "project/Project.h"
#include "support/Controls.h"
#include "support/HeldFileWrites.h"
#include "support/PrintQString.h"

#include <Quarvex/Core/AtomicFile.h>
#include <Quarvex/Data/LabelDataComponent.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Framework/Workspace.h>
#include <Quarvex/GL/QtDisplayWidget.h>
#include <Quarvex/HostShell/MainWindowBase.h>
#include <Quarvex/Testing/ModalResponder.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QSlider>

#include <gtest/gtest.h>

namespace Quarvex {
namespace {

using Testing::control;

// Counts in memory over all frames, where the plug-in support helper reads a saved file.
long long nonZero(const SharedImageSet &labels)
{
    long long count = 0;
    for (int f = 0; f < labels.size(); ++f)
        for (std::size_t i = 0; i < labels.mem(f)->elements(); ++i)
            count += labels.mem(f)->valueAtIndex(i) != 0 ? 1 : 0;
    return count;
}

std::unique_ptr<SharedImageSet> volume()
{
    auto pixels = TypedImage<int16_t>::zeros(ImageDescriptor(PixelType::Int16, 64, 64, 16));
    // A repeating ramp from 0 to 299 over the 64 * 64 * 16 = 65536 voxels: index 299 holds 299,
    // index 300 starts again at 0.
    for (std::size_t i = 0; i < pixels->elements(); ++i)
        pixels->pointer()[i] = int16_t(i % 300);
    auto set = std::make_unique<SharedImageSet>(std::move(pixels));
    set->setName("ct");
    return set;
}

class SegmentationPanelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The plug-in is loaded before the host exists, so its algorithms are available once a
        // test runs them by name.
        ASSERT_TRUE(PluginTesting::loadTessplug());
        host = std::make_unique<MainWindowBase>();
        host->resize(1200, 800);
        // The brush positions are percentages of the canvas, so the window is given a size and
        // shown before anything is painted.
        host->show();
    }
    void TearDown() override
    {
        // The hook is shared by the whole process and may refer to a local variable of a test that
        // has already returned. It is cleared before the host goes, since closing an open panel
        // can still write files.
        AtomicFile::setWriteHookForTesting({});
        host.reset();
    }

    // Looks at the algorithm opened last; null when there is none or when its controller is of
    // another type.
    SegmentationPanelController *openPanel()
    {
        if (host->algorithms().empty())
            return nullptr;
        return dynamic_cast<SegmentationPanelController *>(
            host->controllerOf(host->algorithms().back()));
    }

    Testing::TemporaryDirectory dir;
    std::unique_ptr<MainWindowBase> host;
};

TEST_F(SegmentationPanelTest, OnAHostImageTheBrushPaintsAndClosingHandsTheLabelMapToTheHost)
{
    host->dataModel().add(volume());
    // The host took over the volume, so the image is fetched again from its data model.
    SharedImageSet *image = host->dataModel().getAll().getImages()[0];
    host->selectData({image});
    ASSERT_TRUE(host->runAlgorithm("KX.SegmentationPanel"));
    SegmentationPanelController *panel = openPanel();
    ASSERT_NE(panel, nullptr);
    auto *algorithm = static_cast<SegmentationPanelAlgorithm *>(host->algorithms().back());
    // Kept to check after closing that the host receives this very object and not a copy.
    SharedImageSet *labels = algorithm->labelMap();
    ASSERT_TRUE(algorithm->labelMapCreated());
    const auto *config = labels->components().get<LabelDataComponent>();
    for (int value = 0; value <= 9; ++value)
        EXPECT_TRUE(config->hasLabel(value)) << value;
    // Value 0 marks unlabelled voxels; it has an entry like the others but is hidden in the
    // slices, so it does not cover the image.
    EXPECT_FALSE(config->labelConfigs().at(0).visible2d);
    // The label map is shown wherever the image is.
    const auto shown = host->displayWidget()->adapter().viewSlice(0).visibleData();
    EXPECT_NE(std::find(shown.begin(), shown.end(), labels), shown.end());

    // O switches the overlay off and back to half.
    QKeyEvent keyO(QEvent::KeyPress, Qt::Key_O, Qt::NoModifier);
    // The key goes to the canvas, not the panel, so the shortcut has to work while the user is in
    // the display. Sending is synchronous, and the slider can be read right after.
    QApplication::sendEvent(host->displayWidget()->canvas(), &keyO);
    EXPECT_EQ(control<QSlider>(panel, "OpacitySlider")->value(), 0);
    EXPECT_EQ(control<QLabel>(panel, "OpacityValue")->text(), "0%");
    QApplication::sendEvent(host->displayWidget()->canvas(), &keyO);
    EXPECT_EQ(control<QSlider>(panel, "OpacitySlider")->value(), 50);

    int changes = 0;
    // Connected before painting, so that changes made during the stroke are counted.
    QObject::connect(panel, &SegmentationPanelController::labelContentChanged,
                     [&changes] { ++changes; });
    ASSERT_TRUE(PluginTesting::paintWithBrush(*host, panel));
    EXPECT_GT(nonZero(*labels), 0);
    EXPECT_GT(changes, 0);

    host->removeAlgorithm(host->algorithms().back());
    // The image and the label map; closing also leaves both selected, as checked below.
    ASSERT_EQ(host->dataModel().size(), 2);
    SharedImageSet *handed = host->dataModel().getAll().getImages()[1];
    EXPECT_EQ(handed, labels);
    EXPECT_EQ(handed->name(), "ct segmentation");
    EXPECT_EQ(host->selectedData().size(), 2);
}

TEST_F(SegmentationPanelTest, AnUntouchedLabelMapIsDroppedWhenThePanelCloses)
{
    host->dataModel().add(volume());
    host->selectData(host->dataModel().getAll());
    ASSERT_TRUE(host->runAlgorithm("KX.SegmentationPanel"));
    host->removeAlgorithm(host->algorithms().back());
    // Nothing was painted, so the label map created for the panel is not handed over and the image
    // stays alone.
    EXPECT_EQ(host->dataModel().size(), 1);
}

// A workspace opens a project's dataset in the panel; the brush paints through the embedded
// tool panel; closing the panel saves the dataset into the project folder, where the
// application finds the painted voxels.
TEST_F(SegmentationPanelTest, AWorkspaceSegmentsAProjectDatasetAndTheEditReachesTheProject)
{
    const QString folder
        = PluginTesting::writeProject(QString::fromStdString(dir.path()) + "/project", 2);
    Properties tree("Workspace");
    Properties *step
        = tree.addSubProperties("Algorithms")->addSubProperties("Segment project data");
    step->setParam("Project path", folder.toStdString());
    step->setParam("Data name", std::string("Case 002"));
    step->setParam("execute", false);
    const std::string path = dir.path() + "/segment.qws";
    // The tree goes through a file here, so that writing and reading a workspace is covered as
    // well; the tests further down execute it directly.
    Workspace written;
    ASSERT_TRUE(written.loadFromProperties(tree));
    ASSERT_TRUE(written.saveToFile(path));

    ASSERT_TRUE(host->runWorkspaceFile(QString::fromStdString(path)));
    SegmentationPanelController *panel = openPanel();
    ASSERT_NE(panel, nullptr);
    ASSERT_NE(panel->toolPanel(), nullptr);
    ASSERT_TRUE(PluginTesting::paintWithBrush(*host, panel));
    // Closing is what saves, so the project is opened for checking only after this.
    host->removeAlgorithm(host->algorithms().back());

    Vindra::ProjectWrapper application;
    ASSERT_TRUE(application.load(folder.toStdString()));
    DataDescriptor *descriptor = application.findData("Case 002");
    const QString labelFile = descriptor->pixelwise()->dataPath();
    EXPECT_GT(PluginTesting::labelledVoxels(labelFile), 0);
    // The label file was checked by itself above; this checks that opening the dataset as the
    // application does also brings the painted voxels, as the second image.
    const DataList opened = application.loadAsCurrent(descriptor);
    ASSERT_EQ(opened.getImages().size(), 2u);
    EXPECT_GT(nonZero(*opened.getImages()[1]), 0);
}

TEST_F(SegmentationPanelTest, AFailedLayerWriteAsksAndRetryWrites)
{
    const QString folder
        = PluginTesting::writeProject(QString::fromStdString(dir.path()) + "/project", 1);
    Properties tree("Workspace");
    Properties *step
        = tree.addSubProperties("Algorithms")->addSubProperties("Segment project data");
    step->setParam("Project path", folder.toStdString());
    step->setParam("Data name", std::string("Case 001"));
    step->setParam("execute", false);
    Workspace workspace;
    ASSERT_TRUE(workspace.loadFromProperties(tree));
    ASSERT_TRUE(workspace.execute(*host));
    SegmentationPanelController *panel = openPanel();
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(PluginTesting::paintWithBrush(*host, panel));

    // The first write of a label file fails, as on a full disk.
    int failures = 0;
    // True lets a write go ahead and false makes it fail. Files other than .qvf pass, and once one
    // failure is counted so does everything else, which lets the retry succeed. Installed after
    // painting, so nothing earlier can use up the failure.
    AtomicFile::setWriteHookForTesting([&failures](const std::string &target, size_t, size_t) {
        if (target.find(".qvf") == std::string::npos || failures > 0)
            return true;
        ++failures;
        return false;
    });
    // Queued beforehand, because the question comes up inside the call that closes the panel.
    Testing::ModalResponder::instance()->pressButton(QStringLiteral("Could not save"),
                                                     QStringLiteral("Retry"));
    host->removeAlgorithm(host->algorithms().back());
    // The hook cannot count past 1, so this shows that a label write was really attempted and
    // refused; the voxel count below shows that the retry worked.
    EXPECT_EQ(failures, 1);

    Vindra::ProjectWrapper application;
    ASSERT_TRUE(application.load(folder.toStdString()));
    EXPECT_GT(
        PluginTesting::labelledVoxels(application.findData("Case 001")->pixelwise()->dataPath()),
        0);
}

// What makes the panel save its project dataset: the host closing the panel, or a script
// switching it to another dataset.
struct PanelSaveCase
{
    // Becomes the last part of the test's name, so it may hold only letters, digits and
    // underscores.
    const char *name;
    // False switches the panel to "Case 002" and leaves it open.
    bool closePanel;
    bool failFirstWrite;  // answered with Retry
};

class PanelSaveTest : public SegmentationPanelTest,
                      public ::testing::WithParamInterface<PanelSaveCase>
{
};

// The painted label map is written on a worker: while the write is held the host's thread
// goes on handling events behind the "Saving..." window, and a failed write still asks
// "Could not save" there; Retry writes the edit into the project folder.
TEST_P(PanelSaveTest, TheEditIsWrittenOnAWorkerWhileTheHostTurns)
{
    const PanelSaveCase &c = GetParam();
    // Two datasets, because the switching cases need another one to go to.
    const QString folder
        = PluginTesting::writeProject(QString::fromStdString(dir.path()) + "/project", 2);
    Properties tree("Workspace");
    Properties *step
        = tree.addSubProperties("Algorithms")->addSubProperties("Segment project data");
    step->setParam("Project path", folder.toStdString());
    step->setParam("Data name", std::string("Case 001"));
    step->setParam("execute", false);
    Workspace workspace;
    ASSERT_TRUE(workspace.loadFromProperties(tree));
    ASSERT_TRUE(workspace.execute(*host));
    SegmentationPanelController *panel = openPanel();
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(PluginTesting::paintWithBrush(*host, panel));

    const auto savingShown
        = [] { return Testing::windowShown(QStringLiteral("DataSetSaveDialog")); };
    auto *responder = Testing::ModalResponder::instance();
    // The responder is shared across tests; without the reset, windows and answers left from
    // earlier ones would disturb the checks on titles and pending answers.
    responder->reset();
    if (c.failFirstWrite)
        responder->pressButton(QStringLiteral("Could not save"), QStringLiteral("Retry"));
    {
        // In place before the save is triggered, and gone with the block before the project is
        // read again.
        Testing::HeldFileWrites writes(savingShown, c.failFirstWrite);
        if (c.closePanel)
            host->removeAlgorithm(host->algorithms().back());
        else
            panel->onLoadImage(QStringLiteral("Case 002"));
        EXPECT_TRUE(writes.allOffApplicationThread());
        EXPECT_TRUE(writes.turnedWhileHeld());
        EXPECT_TRUE(writes.whileHeldResult());
        // A refused write followed by the retry makes two attempts; a write that succeeds at once
        // makes one.
        EXPECT_EQ(writes.attempts(), c.failFirstWrite ? 2 : 1);
    }
    QStringList titles;
    for (const auto &window : responder->seen())
        titles << window.title;
    // Without a failure the list must be empty, although the saving window was up: the user is
    // asked nothing.
    EXPECT_EQ(titles, c.failFirstWrite ? QStringList{"Could not save"} : QStringList{});
    // No answer left over means that the queued Retry was really used.
    EXPECT_EQ(responder->pendingAnswers(), 0u);

    // "Case 001" is read in the switching cases too, since the edit belongs to the dataset that
    // was left.
    Vindra::ProjectWrapper application;
    ASSERT_TRUE(application.load(folder.toStdString()));
    EXPECT_GT(
        PluginTesting::labelledVoxels(application.findData("Case 001")->pixelwise()->dataPath()),
        0);
}

// Both triggers are paired with both outcomes of the first write, which makes four cases.
INSTANTIATE_TEST_SUITE_P(
    Triggers, PanelSaveTest,
    ::testing::Values(PanelSaveCase{"closing_the_panel", true, false},
                      PanelSaveCase{"switching_the_dataset", false, false},
                      PanelSaveCase{"closing_after_a_failed_write", true, true},
                      PanelSaveCase{"switching_after_a_failed_write", false, true}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Quarvex
