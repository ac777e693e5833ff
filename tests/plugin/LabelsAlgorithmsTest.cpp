/*
 * Follows a workspace built by the application through a bare host window, without a separate
 * process. The project is read once to build the workspace tree and to note the label file's path;
 * the host then loads image and label map from that tree and opens the save panel. The test checks
 * the panel's starting state, a save that fails, a save that succeeds, and finally the panel's
 * reaction when the label map leaves the host.
 */
#include "PluginTestSupport.h"
#include "plugin/ProjectWrapper.h"
#include "plugin/ui/SaveLabelsController.h"
#include "project/HalvardWorkspace.h"
#include "project/Project.h"
#include "support/Controls.h"

#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Framework/Workspace.h>
#include <Quarvex/HostShell/MainWindowBase.h>
#include <Quarvex/Testing/ModalResponder.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

namespace Quarvex {
namespace {

using Testing::control;

// The workspace the application writes to open a dataset in the host: "Load labels" brings
// the image and its label map, "Save labels" opens the panel that writes the label map back.
TEST(LabelsAlgorithmsTest, TheApplicationsWorkspaceLoadsLabelsAndTheSavePanelWritesThem)
{
    ASSERT_TRUE(PluginTesting::loadTessplug());
    Testing::TemporaryDirectory dir;
    const QString folder
        = PluginTesting::writeProject(QString::fromStdString(dir.path()) + "/p", 1);
    Properties tree;
    QString labelFile;
    {
        Vindra::ProjectWrapper wrapper;
        ASSERT_TRUE(wrapper.load(folder.toStdString()));
        DataDescriptor *descriptor = wrapper.findData("Case 001");
        tree = buildHalvardWorkspace(*wrapper.project(), *descriptor, true, QString());
        // Copied out because the wrapper ends with this block; the path is later compared with the
        // panel's text and used as the save target.
        labelFile = QString::fromStdString(tree.subProperties("Algorithms")
                                               ->subProperties("Load labels")
                                               ->param<std::string>("labelsPath", ""));
    }
    MainWindowBase host;
    Workspace workspace;
    ASSERT_TRUE(workspace.loadFromProperties(tree));
    ASSERT_TRUE(workspace.execute(host));

    const auto images = host.dataModel().getAll().getImages();
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0]->name(), "Case 001");
    EXPECT_EQ(images[1]->name(), "Case 001 labels");
    EXPECT_EQ(images[1]->modality(), Data::Modality::Label);
    EXPECT_EQ(images[1]->size(), images[0]->size());

    // Loading leaves no algorithm open, so the one that remains has to be the save panel; the
    // check also guards the index 0 below.
    ASSERT_EQ(host.algorithms().size(), 1u);
    auto *panel = dynamic_cast<SaveLabelsController *>(host.controllerOf(host.algorithms()[0]));
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(control<QLineEdit>(panel, "SaveLabelsPath")->text(), labelFile);
    EXPECT_EQ(control<QComboBox>(panel, "SaveLabelsData")->currentText(), "Case 001 labels");
    EXPECT_EQ(panel->selectedLabelMap(), images[1]);
    EXPECT_TRUE(control<QPushButton>(panel, "SaveLabelsSave")->isEnabled());

    // An unwritable target is shown to the user.
    qputenv("TEAMCITY_VERSION", "");
    // The answer is queued before the click, because the message appears while the click is still
    // being handled.
    Testing::ModalResponder::instance()->accept(QStringLiteral("Save Labels"));
    // The folder "missing" was never created, so no file can be written there.
    control<QLineEdit>(panel, "SaveLabelsPath")
        ->setText(QString::fromStdString(dir.path()) + "/missing/labels.qvf");
    control<QPushButton>(panel, "SaveLabelsSave")->click();
    qputenv("TEAMCITY_VERSION", "1");
    EXPECT_FALSE(QFile::exists(QString::fromStdString(dir.path()) + "/missing/labels.qvf"));

    // The project's own file is written.
    images[1]->mem(0)->setValueAt(3, 3, 3, 0, 2);
    // The voxel was written directly into the memory image, so that copy is marked as changed
    // before saving.
    images[1]->get(0)->setDirtyMem();
    control<QLineEdit>(panel, "SaveLabelsPath")->setText(labelFile);
    control<QPushButton>(panel, "SaveLabelsSave")->click();
    // The count is of voxels, not label values: the single voxel set to 2 above gives 1.
    EXPECT_EQ(PluginTesting::labelledVoxels(labelFile), 1);

    // Leaving the host, the label map drops out of the list.
    host.dataModel().remove(images[1]);
    // The image "Case 001" is still in the host, so a count of zero also shows that plain images
    // are not offered here.
    EXPECT_EQ(control<QComboBox>(panel, "SaveLabelsData")->count(), 0);
    EXPECT_FALSE(control<QPushButton>(panel, "SaveLabelsSave")->isEnabled());
}

}  // namespace
}  // namespace Quarvex
