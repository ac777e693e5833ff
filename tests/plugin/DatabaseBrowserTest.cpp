#include "plugin/ui/DatabaseBrowser.h"

#include "PluginTestSupport.h"
#include "dataset/DataDescriptor.h"
#include "plugin/ProjectWrapper.h"
#include "plugin/ui/ProjectDataAlgorithms.h"
#include "plugin/ui/SegmentationPanelController.h"
#include "project/Project.h"
#include "support/Controls.h"
#include "support/HeldFileWrites.h"
#include "support/PrintQString.h"
#include "support/TestFiles.h"

#include <Quarvex/Algorithm/FactoryRegistry.h>
#include <Quarvex/Core/Log.h>
#include <Quarvex/Data/Image.h>
#include <Quarvex/Data/SharedImage.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Framework/Workspace.h>
#include <Quarvex/HostShell/MainWindowBase.h>
#include <Quarvex/Testing/LogCapture.h>
#include <Quarvex/Testing/ModalResponder.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <QCheckBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QStringList>

#include <gtest/gtest.h>

namespace Quarvex {
namespace {

using Testing::control;

class DatabaseBrowserTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(PluginTesting::loadTessplug());
        folder = PluginTesting::writeProject(QString::fromStdString(dir.path()) + "/p", 2);
        host = std::make_unique<MainWindowBase>();
        host->resize(1200, 800);
        host->show();
        ASSERT_TRUE(host->runAlgorithm("KX.DatabaseBrowser"));
        algorithm = static_cast<DatabaseBrowserAlgorithm *>(host->algorithms().back());
        browser = dynamic_cast<DatabaseBrowserController *>(host->controllerOf(algorithm));
        ASSERT_NE(browser, nullptr);
        algorithm->projectDirectory.setValue(folder.toStdString());
    }

    Testing::TemporaryDirectory dir;
    QString folder;
    std::unique_ptr<MainWindowBase> host;
    DatabaseBrowserAlgorithm *algorithm = nullptr;
    DatabaseBrowserController *browser = nullptr;
};

TEST_F(DatabaseBrowserTest, OpenShowsTheGalleryAndImportsADatasetAsHostData)
{
    EXPECT_EQ(control<QPushButton>(browser, "Compute")->text(), "Open");
    control<QPushButton>(browser, "Compute")->click();
    ASSERT_NE(control<QMainWindow>(browser, "DatabaseWindow"), nullptr);
    EXPECT_TRUE(control<QMainWindow>(browser, "DatabaseWindow")->isVisible());
    EXPECT_TRUE(control<QGroupBox>(browser, "ImportOptions")->isVisibleTo(browser));
    browser->loadNewDataSet(*browser->projectWrapper()->findData("Case 002"));
    ASSERT_GE(host->dataModel().size(), 1);
    EXPECT_EQ(host->dataModel().getAll().get(0)->name(), "Case 002");
}

// Replace Mode takes the whole previous import out of the host, its label map too: each
// removal tells the browser, which drops the item from what it loaded.
TEST_F(DatabaseBrowserTest, ReplaceModeLeavesOnlyTheSecondImportInTheHost)
{
    {
        Vindra::ProjectWrapper application;
        ASSERT_TRUE(application.load(folder.toStdString()));
        DataDescriptor &record = *application.findData("Case 001");
        const std::unique_ptr<SharedImageSet> image = record.loadImage(nullptr);
        ASSERT_NE(image, nullptr);
        const SharedImage &frame = *image->get(0);
        const ImageDescriptor &like = frame.descriptor();
        ImageDescriptor descriptor(PixelType::UInt8, like.width, like.height, like.slices, 1);
        descriptor.setSpacing(like.spacing, like.isMetric);
        SharedImageSet labels;
        labels.add(SharedImage::zeros(descriptor, frame.matrix()));
        labels.setModality(Data::Modality::Label);
        labels.mem(0)->setValueAt(40, 40, 12, 0, 1);
        ASSERT_TRUE(record.pixelwise()->saveLabelMap(labels, true, "", nullptr));
    }
    control<QPushButton>(browser, "Compute")->click();
    control<QCheckBox>(browser, "ReplaceMode")->setChecked(true);
    DataDescriptor &labelled = *browser->projectWrapper()->findData("Case 001");
    browser->loadNewDataSet(labelled);
    ASSERT_EQ(host->dataModel().size(), 2) << "the image and its label map";

    browser->loadNewDataSet(labelled);
    const DataList held = host->dataModel().getAll();
    ASSERT_EQ(held.size(), 2);
    EXPECT_EQ(held.items(), browser->loadedData().items()) << "only the second import";
    EXPECT_EQ(held.get(0)->name(), "Case 001");
    EXPECT_EQ(held.get(1)->name(), "Case 001_labels");
}

// Segmentation mode: edit, then remove the segmented image in the host; the edit reaches the
// layer file and nothing is freed twice.
TEST_F(DatabaseBrowserTest, RemovingTheSegmentedImageSavesTheEditFirst)
{
    algorithm->segmentationMode.setValue(true);
    algorithm->dataName.setValue("Case 001");
    control<QPushButton>(browser, "Compute")->click();
    ASSERT_EQ(host->dataModel().size(), 2);
    ASSERT_NE(browser->segmentationPanel(), nullptr);
    PluginTesting::paintWithBrush(*host, host.get());

    Data *image = host->dataModel().getAll().get(0);
    host->dataModel().remove(image);
    EXPECT_EQ(host->dataModel().size(), 0);

    Vindra::ProjectWrapper application;
    ASSERT_TRUE(application.load(folder.toStdString()));
    EXPECT_GT(
        PluginTesting::labelledVoxels(application.findData("Case 001")->pixelwise()->dataPath()),
        0);
    host.reset();  // closes the browser and its panel
}

// Removing the segmented image saves on a worker, the browser as the panel. The panel's save
// (the first to hear of the unloading) fails and is discarded with its error box; the browser's
// own save then writes the edit, also on a worker while the host keeps turning.
TEST_F(DatabaseBrowserTest, RemovingTheSegmentedImageWritesTheEditOnAWorker)
{
    algorithm->segmentationMode.setValue(true);
    algorithm->dataName.setValue("Case 001");
    control<QPushButton>(browser, "Compute")->click();
    ASSERT_NE(browser->segmentationPanel(), nullptr);
    ASSERT_TRUE(PluginTesting::paintWithBrush(*host, host.get()));

    const auto savingShown
        = [] { return Testing::windowShown(QStringLiteral("DataSetSaveDialog")); };
    auto *responder = Testing::ModalResponder::instance();
    responder->reset();
    responder->pressButton(QStringLiteral("Could not save"), QStringLiteral("Discard"));
    Testing::LogCapture log;
    {
        Testing::HeldFileWrites writes(savingShown, true);
        host->dataModel().remove(host->dataModel().getAll().get(0));
        EXPECT_EQ(writes.attempts(), 2);
        EXPECT_TRUE(writes.allOffApplicationThread());
        EXPECT_TRUE(writes.turnedWhileHeld());
        EXPECT_TRUE(writes.whileHeldResult());
    }
    EXPECT_EQ(host->dataModel().size(), 0);
    QStringList titles;
    for (const auto &window : responder->seen())
        titles << window.title;
    EXPECT_EQ(titles, QStringList{"Could not save"});
    // The panel's error box (logged under the test environment) carries the discard.
    EXPECT_TRUE(
        log.contains(Log::Error, "Vindra.Utils", "Saving failed and result has been discarded"));

    Vindra::ProjectWrapper application;
    ASSERT_TRUE(application.load(folder.toStdString()));
    EXPECT_GT(
        PluginTesting::labelledVoxels(application.findData("Case 001")->pixelwise()->dataPath()),
        0);
    host.reset();
}

// Moving an imported related image in the host offers "Update Related Data in Project", which
// stores the image's new placement in the project file; pressing it again without a move
// leaves the file as it is.
TEST_F(DatabaseBrowserTest, UpdateRelatedDataStoresTheMovedImagesPlacement)
{
    Eigen::Matrix4d stored = Eigen::Matrix4d::Identity();
    stored(0, 3) = 4.0;
    {
        Vindra::ProjectWrapper application;
        ASSERT_TRUE(application.load(folder.toStdString()));
        DataDescriptor *first = application.findData("Case 001");
        const QString second = application.findData("Case 002")->identifier();
        ASSERT_TRUE(first->addRelatedData({second, stored}));
        ASSERT_TRUE(application.save());
    }
    control<QPushButton>(browser, "Compute")->click();
    browser->loadNewDataSet(*browser->projectWrapper()->findData("Case 001"));
    SharedImageSet *related = nullptr;
    for (SharedImageSet *image : host->dataModel().getAll().getImages())
        if (image->name() == "Case 002")
            related = image;
    ASSERT_NE(related, nullptr);
    EXPECT_TRUE(related->matrix().isApprox(stored));
    EXPECT_FALSE(control<QPushButton>(browser, "UpdateRelatedData")->isVisibleTo(browser));

    Eigen::Matrix4d moved = stored;
    moved(1, 3) = -7.5;
    related->setMatrix(moved);
    ASSERT_TRUE(control<QPushButton>(browser, "UpdateRelatedData")->isVisibleTo(browser));
    control<QPushButton>(browser, "UpdateRelatedData")->click();
    {
        Vindra::ProjectWrapper application;
        ASSERT_TRUE(application.load(folder.toStdString()));
        const auto &entries = application.findData("Case 001")->relatedData();
        ASSERT_EQ(entries.size(), 1u);
        ASSERT_TRUE(entries[0].toWorld.has_value());
        EXPECT_TRUE(entries[0].toWorld->isApprox(moved));
    }

    const QByteArray before = Testing::readFile(folder + "/project.xml");
    control<QPushButton>(browser, "UpdateRelatedData")->click();
    EXPECT_EQ(Testing::readFile(folder + "/project.xml"), before);
}

// The host records how to load what the browser imported: a workspace saved afterwards loads
// the same images again in a fresh host.
TEST_F(DatabaseBrowserTest, AWorkspaceSavedAfterAnImportLoadsItsImagesAgain)
{
    control<QPushButton>(browser, "Compute")->click();
    browser->loadNewDataSet(*browser->projectWrapper()->findData("Case 002"));
    const DataList imported = host->dataModel().getAll();
    ASSERT_GE(imported.size(), 1);

    const std::string path = dir.path() + "/after-import.qws";
    Workspace state = host->algorithmHistory();
    state.retrieveState(*host);
    ASSERT_TRUE(state.saveToFile(path));

    MainWindowBase again;
    ASSERT_TRUE(again.runWorkspaceFile(QString::fromStdString(path)));
    const DataList reloaded = again.dataModel().getAll();
    ASSERT_EQ(reloaded.size(), imported.size());
    for (int i = 0; i < imported.size(); ++i) {
        SCOPED_TRACE(imported.get(i)->name());
        const auto *before = dynamic_cast<const SharedImageSet *>(imported.get(i));
        const auto *after = dynamic_cast<const SharedImageSet *>(reloaded.get(i));
        ASSERT_TRUE(before && after);
        EXPECT_EQ(after->modality(), before->modality());
        ASSERT_EQ(after->size(), before->size());
        EXPECT_TRUE(Image::compatible(*after->img(0), *before->img(0)));
    }
}

// An image opened through the browser has no file of its own: "Add Data to Project" says why it
// cannot link it, beside its button, and with "Copy Image Data" stores a copy in the project.
TEST_F(DatabaseBrowserTest, AddDataToProjectTakesBackAnImageOpenedInTheBrowser)
{
    control<QPushButton>(browser, "Compute")->click();
    browser->loadNewDataSet(*browser->projectWrapper()->findData("Case 002"));
    Data *image = host->dataModel().getAll().get(0);
    ASSERT_NE(image->modality(), Data::Modality::Label);
    host->selectData(DataList{image});
    ASSERT_TRUE(host->runAlgorithm("KX.AddDataToProject"));
    auto *add = dynamic_cast<AddDataToProjectAlgorithm *>(host->algorithms().back());
    ASSERT_NE(add, nullptr);
    auto *panel = dynamic_cast<QWidget *>(host->controllerOf(add));
    ASSERT_NE(panel, nullptr);
    auto *projectPath = panel->findChild<QLineEdit *>("Project Path");
    auto *copy = panel->findChild<QCheckBox *>("Copy Image Data");
    auto *compute = panel->findChild<QPushButton *>("Compute");
    auto *status = panel->findChild<QLabel *>("Status");
    ASSERT_TRUE(projectPath && copy && compute && status);
    projectPath->setText(folder);
    Q_EMIT projectPath->editingFinished();

    compute->click();
    EXPECT_EQ(add->status(), Algorithm::Error);
    EXPECT_EQ(status->text(), "Failed: The data does not have any filename associated to it, "
                              "cannot add to database as link");

    copy->setChecked(true);
    compute->click();
    EXPECT_EQ(add->status(), Algorithm::Success) << add->statusText();
    EXPECT_EQ(status->text(), "Done");
    // Nothing names the file a copy came from, so a second run adds a second copy instead of
    // "updating" the first with nothing.
    compute->click();
    EXPECT_EQ(status->text(), "Done");

    Vindra::ProjectWrapper reopened;
    ASSERT_TRUE(reopened.load(folder.toStdString()));
    ASSERT_EQ(reopened.project()->descriptors().size(), 4u);
    const DataDescriptor &added = *reopened.project()->descriptors().back();
    EXPECT_TRUE(added.dataSource().isOwnedByProject(false));
    EXPECT_TRUE(
        QFileInfo::exists(QString::fromStdString(added.absoluteDataSourcePath().toLocalFile())))
        << "the copy's image file is written";
    const std::unique_ptr<SharedImageSet> stored = added.loadImage(nullptr);
    ASSERT_NE(stored, nullptr);
    EXPECT_TRUE(Image::compatible(*stored->img(0), *static_cast<SharedImageSet *>(image)->img(0)));
}

}  // namespace
}  // namespace Quarvex
