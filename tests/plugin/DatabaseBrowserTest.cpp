#include "plugin/ui/DatabaseBrowser.h"

#include "PluginTestSupport.h"
#include "dataset/DataDescriptor.h"
#include "plugin/ProjectWrapper.h"
#include "plugin/ui/SegmentationPanelController.h"
#include "support/TestFiles.h"

#include <Quarvex/Algorithm/FactoryRegistry.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/HostShell/MainWindowBase.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <QGroupBox>
#include <QMainWindow>
#include <QPushButton>

#include <gtest/gtest.h>

namespace Quarvex {
namespace {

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
    EXPECT_EQ(browser->computeButton()->text(), "Open");
    browser->computeButton()->click();
    ASSERT_NE(browser->databaseWindow(), nullptr);
    EXPECT_TRUE(browser->databaseWindow()->isVisible());
    EXPECT_TRUE(browser->importOptions()->isVisibleTo(browser));
    browser->loadNewDataSet(*browser->projectWrapper()->findData("Case 002"));
    ASSERT_GE(host->dataModel().size(), 1);
    EXPECT_EQ(host->dataModel().getAll().get(0)->name(), "Case 002");
}

// Segmentation mode: edit, then remove the segmented image in the host; the edit reaches the
// layer file and nothing is freed twice.
TEST_F(DatabaseBrowserTest, RemovingTheSegmentedImageSavesTheEditFirst)
{
    algorithm->segmentationMode.setValue(true);
    algorithm->dataName.setValue("Case 001");
    browser->computeButton()->click();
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
    browser->computeButton()->click();
    browser->loadNewDataSet(*browser->projectWrapper()->findData("Case 001"));
    SharedImageSet *related = nullptr;
    for (SharedImageSet *image : host->dataModel().getAll().getImages())
        if (image->name() == "Case 002")
            related = image;
    ASSERT_NE(related, nullptr);
    EXPECT_TRUE(related->matrix().isApprox(stored));
    EXPECT_FALSE(browser->updateRelatedButton()->isVisibleTo(browser));

    Eigen::Matrix4d moved = stored;
    moved(1, 3) = -7.5;
    related->setMatrix(moved);
    ASSERT_TRUE(browser->updateRelatedButton()->isVisibleTo(browser));
    browser->updateRelatedButton()->click();
    {
        Vindra::ProjectWrapper application;
        ASSERT_TRUE(application.load(folder.toStdString()));
        const auto &entries = application.findData("Case 001")->relatedData();
        ASSERT_EQ(entries.size(), 1u);
        ASSERT_TRUE(entries[0].toWorld.has_value());
        EXPECT_TRUE(entries[0].toWorld->isApprox(moved));
    }

    const QByteArray before = Testing::readFile(folder + "/project.xml");
    browser->updateRelatedButton()->click();
    EXPECT_EQ(Testing::readFile(folder + "/project.xml"), before);
}

}  // namespace
}  // namespace Quarvex
