#include "plugin/ui/DatabaseBrowser.h"

#include "PluginTestSupport.h"
#include "dataset/DataDescriptor.h"
#include "plugin/ProjectWrapper.h"
#include "plugin/ui/SegmentationPanelController.h"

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

}  // namespace
}  // namespace Quarvex
