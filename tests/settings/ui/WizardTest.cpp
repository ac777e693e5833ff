/*
 * Operates the start wizard and checks the answer it returns for each way of leaving it: quick
 * annotation, opening a folder, a recent entry, a new project or plain closing. The wizard()
 * helper queues the work, opens the window and returns once it is closed, so nested menus and
 * dialogs have their answers queued inside that work. The last test carries a new project through
 * creation, loading, import and a label removal, reading the files on disk again to confirm what
 * was stored.
 */
#include "ImportTestProject.h"
#include "common/ui/CheckableImage.h"
#include "io/ImageLoading.h"
#include "project/ProjectImport.h"
#include "project_format/ProjectFile.h"
#include "project_format/RecentProjects.h"
#include "settings/SettingsApply.h"
#include "settings/ui/DatasetLicenseEditor.h"
#include "settings/ui/LayersEditor.h"
#include "settings/ui/ProjectWidget.h"
#include "settings/ui/ProjectWizard.h"
#include "settings/ui/SettingsDialog.h"
#include "settings/ui/TagsEditor.h"
#include "support/Controls.h"

#include <Quarvex/Testing/FileDialogAnswers.h>
#include <Quarvex/Testing/ModalResponder.h>

#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QTableWidget>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cstdlib>

namespace Quarvex {
namespace {

using Testing::control;
using Testing::ModalResponder;

// Returns null when the window has no table of that name; callers use the result at once.
QTableWidget *recentTable(QWidget *wizard)
{
    return wizard->findChild<QTableWidget *>("RecentProjects");
}

// Builds on the import fixture, which supplies the project, its folder and the data folder used
// below, and adds a clean responder.
class WizardTest : public Testing::ImportTestProject
{
protected:
    void SetUp() override
    {
        // This override replaces the base version, which GoogleTest would then not run by itself;
        // it has to be called here to create the project and folders.
        Testing::ImportTestProject::SetUp();
        ModalResponder::instance()->reset();
    }
    void TearDown() override { EXPECT_EQ(ModalResponder::instance()->pendingAnswers(), 0u); }

    /// Runs the wizard with `work` driving its window.
    ProjectWizard::Info wizard(std::function<void(QWidget *)> work)
    {
        // Queued before the window opens: getProjectInfo() blocks until the wizard closes, and the
        // work is run in the meantime.
        ModalResponder::instance()->run("not for diagnostic use", std::move(work));
        return ProjectWizard::getProjectInfo();
    }
};

// True when no way of starting was chosen, which is what closing the wizard has to produce. A
// field added to Info needs a check here too, or the tests would overlook it.
bool empty(const ProjectWizard::Info &info)
{
    return !info.quickSegmentation && !info.projectPath && !info.remote && !info.newProject
           && !info.readOnly;
}

// Goes through the wizard's exits in turn. Those that give no answer, a refused folder or a
// cancelled settings dialog, must leave the window open for another try.
TEST_F(WizardTest, ButtonsAndClosingGiveTheirAnswers)
{
    EXPECT_TRUE(empty(wizard([](QWidget *w) {
        EXPECT_FALSE(w->findChild<QToolButton *>("RemoteProject")->isHidden());
        EXPECT_EQ(w->size(), QSize(730, 460));
        static_cast<QDialog *>(w)->reject();
    })));
    EXPECT_TRUE(wizard([](QWidget *w) {
                    w->findChild<QToolButton *>("QuickAnnotation")->click();
                }).quickSegmentation);

    // The answers are used in order, one for each click on OpenProject further down.
    Testing::FileDialogAnswers files;
    files.choose(m_data);  // no project here: the wizard says so and stays open
    files.choose(m_folder);
    // Writes the project file first, so that the second folder chosen really holds a project.
    ASSERT_TRUE(writeProjectFile(*m_project));
    QString refusal;
    ::setenv("TEAMCITY_VERSION", "", 1);
    const auto opened = wizard([&](QWidget *w) {
        // The error box opens inside the first click. Its text is kept in a variable outside, as
        // the box is gone when the click returns.
        ModalResponder::instance()->run("Error in Load Project", [&](QWidget *box) {
            refusal = static_cast<QMessageBox *>(box)->text();
            static_cast<QDialog *>(box)->accept();
        });
        w->findChild<QToolButton *>("OpenProject")->click();
        EXPECT_TRUE(w->isVisible());
        w->findChild<QToolButton *>("OpenProject")->click();
    });
    ::setenv("TEAMCITY_VERSION", "1", 1);
    EXPECT_EQ(opened.projectPath, m_folder);
    EXPECT_FALSE(opened.readOnly);
    EXPECT_TRUE(refusal.startsWith(m_data + " holds no project")) << refusal.toStdString();

    // A cancelled settings dialog leaves the wizard open.
    const auto none = wizard([](QWidget *w) {
        // Rejects the settings dialog that the next click opens; the wizard must survive it and
        // end with no answer.
        ModalResponder::instance()->reject("Settings");
        w->findChild<QToolButton *>("NewProject")->click();
        EXPECT_TRUE(w->isVisible());
        static_cast<QDialog *>(w)->reject();
    });
    EXPECT_TRUE(empty(none));
}

TEST_F(WizardTest, RecentProjectsOpenAndAreForgotten)
{
    // Entries go in at the front, so the last one pushed is on top: Alpha is row 0, Beta row 1 and
    // the server project row 2.
    ProjectHelpers::clearRecent();
    ProjectHelpers::pushToRecentFront("Server", "https://server/api/v1/projects/4");
    ProjectHelpers::pushToRecentFront("Beta", "/data/beta");
    ProjectHelpers::pushToRecentFront("Alpha", "/data/alpha");

    const auto readOnly = wizard([](QWidget *w) {
        QTableWidget *table = recentTable(w);
        EXPECT_EQ(table->rowCount(), 3);
        EXPECT_EQ(table->item(2, 0)->toolTip(), "https://server/api/v1/projects/4");
        // The menu acts on the current row, not on the position passed with the signal: (1, 1) is
        // the table's top left corner, yet the entry from row 2 is opened.
        table->setCurrentCell(2, 0);
        // The choice is queued before the signal, since the menu opens and closes while the signal
        // is being delivered.
        ModalResponder::instance()->triggerMenu("Open Read-Only");
        Q_EMIT table->customContextMenuRequested(QPoint(1, 1));
    });
    EXPECT_EQ(readOnly.projectPath, "https://server/api/v1/projects/4");
    EXPECT_TRUE(readOnly.readOnly);

    const auto opened = wizard([](QWidget *w) {
        QTableWidget *table = recentTable(w);
        Q_EMIT table->cellClicked(0, 1);  // the close icon forgets Alpha
        EXPECT_EQ(table->rowCount(), 2);
        ModalResponder::instance()->triggerMenu("Forget");
        // With Alpha gone the rows have moved up: Beta is row 0 and the server entry row 1, which
        // is forgotten here.
        table->setCurrentCell(1, 0);
        Q_EMIT table->customContextMenuRequested(QPoint(1, 1));
        // Activating the remaining row opens Beta and closes the wizard.
        Q_EMIT table->itemActivated(table->item(0, 0));
    });
    EXPECT_EQ(opened.projectPath, "/data/beta");
    // The stored list is checked as well, so forgetting has to reach the saved entries and not
    // just the table.
    EXPECT_EQ(ProjectHelpers::recentProjects(),
              (std::vector<ProjectHelpers::RecentProject>{{"Beta", "/data/beta"}}));
}

/// From the wizard to a project folder and back into the settings: a new project with two
/// label layers of three labels, a choice tag and a licence; then a removed label reaches the
/// stored label map.
TEST_F(WizardTest, NewProjectEndToEnd)
{
    const QString folder = QString::fromStdString(m_dir.file("created"));
    ProjectWizard::Info info = wizard([&](QWidget *w) {
        // Windows nest up to four deep here: wizard, settings, licences and licence form. An
        // answer is queued in the function of the window from which the next one opens.
        ModalResponder::instance()->run("Settings", [&](QWidget *dialog) {
            auto *page
                = static_cast<ProjectWidget *>(dialog->findChild<QWidget *>("ProjectSettings"));
            control<QLineEdit>(page, "NameEdit")->setText("Liver study");
            control<QLineEdit>(page, "DirectoryEdit")->setText(folder);
            // Must come before the next tile is checked: at Normal, checking Classification would
            // clear Segmentation, while at Expert the two add up.
            control<QComboBox>(page, "NormalAdvancedExpert")->setCurrentText("Expert");
            control<CheckableImage>(page, "ClassificationTile")->setChecked(true);
            control<LayersEditor>(page, "PixelwiseLayersEditor")->addNewLayer();

            // showKindMenu() below uses both answers: the menu entry is picked first, and that
            // choice opens the window for its values.
            ModalResponder::instance()->triggerMenu("choice");
            ModalResponder::instance()->run("Tag choices", [](QWidget *values) {
                // One value is added here and two are found in the stored tag later, so the window
                // starts out with one.
                static_cast<EnumValuesDialog *>(values)->addValue();
                static_cast<QDialog *>(values)->accept();
            });
            control<TagsEditor>(page, "TagsEditor")->showKindMenu();

            ModalResponder::instance()->run("Dataset licenses", [&](QWidget *licences) {
                // The licence form has an empty title, and the answer is queued under the same
                // empty title before addNew() opens it.
                ModalResponder::instance()->run("", [](QWidget *form) {
                    auto *edit = static_cast<LicenseEditForm *>(form);
                    control<QLineEdit>(edit, "LicenseName")->setText("CC-BY 4.0");
                    control<QPushButton>(edit, "LicenseOk")->click();
                });
                control<DatasetLicenseEditor>(licences, "LicenseEditor")->addNew();
                static_cast<QDialog *>(licences)->accept();
            });
            control<QPushButton>(page, "DataLicensesDefiner")->click();
            dialog->findChild<QPushButton *>("Accept")->click();
        });
        w->findChild<QToolButton *>("NewProject")->click();
    });
    ASSERT_TRUE(info.newProject);
    EXPECT_FALSE(info.projectPath || info.remote || info.quickSegmentation);

    // From here on the project is checked as read back from its folder, not through the object
    // returned here, so a value that was never written would show up.
    std::unique_ptr<Project> created = createLocalProjectFromResult(*info.newProject);
    const auto db = ProjectHelpers::readProjectDB(ProjectHelpers::readRootProperties(folder));
    EXPECT_EQ(db.version, 23u);
    auto project = Project::loadLocalProject(folder, db.project, false);
    EXPECT_EQ(project->settings().name, "Liver study");
    // Segmentation is 1 and the added Classification 2, together 3.
    EXPECT_EQ(project->settings().projectType.toInt(), 1 | 2);
    ASSERT_EQ(project->pixelwiseLayers().size(), 2u);
    for (const auto &layer : project->pixelwiseLayers())
        EXPECT_EQ(layer->types().size(), 4u);  // Background and three labels
    ASSERT_EQ(project->tagSystem().tagTypes().size(), 1u);
    EXPECT_EQ(project->tagSystem().tagTypes()[0].kind, TagType::Enum);
    EXPECT_EQ(project->tagSystem().tagTypes()[0].enumValues.size(), 2u);
    ASSERT_EQ(project->datasetLicenseSystem().definedLicenses().size(), 1u);
    EXPECT_EQ(std::string(project->datasetLicenseSystem().definedLicenses()[0].info.name),
              "CC-BY 4.0");

    // A dataset whose first layer holds labels 1, 2 and 3 in columns 0, 1 and 2.
    ASSERT_TRUE(project->ensureDirectoriesExist());
    const QString image = writeImage("a.nii");
    // The volume is 8 wide, so i % 8 is the column: column 0 gets 1, column 2 gets 3, and columns
    // 3 to 7 get the background value 0.
    auto labels = Testing::makeSet<uint8_t>(
        1, 8, 6, 4, [](size_t i, int) { return int(i % 8 < 3 ? i % 8 + 1 : 0); });
    Testing::writeNifti(*labels, (m_data + "/a_labels.nii").toStdString());
    // The import has to succeed before the label removal can be tested, since it provides the
    // label map that is rewritten.
    ASSERT_EQ(
        project
            ->import({entry(image, m_data + "/a_labels.nii")}, false, LayersToModify::All, nullptr)
            .importedDatasets,
        1);

    // Reopening the dialog shows what was created; removing "Label 2" is confirmed.
    QStringList shownLabels;
    ModalResponder::instance()->run("Settings", [&](QWidget *dialog) {
        auto *page = static_cast<ProjectWidget *>(dialog->findChild<QWidget *>("ProjectSettings"));
        EXPECT_EQ(control<QComboBox>(page, "NormalAdvancedExpert")->currentText(), "Expert");
        EXPECT_EQ(control<TagsEditor>(page, "TagsEditor")->tagTypes(),
                  project->tagSystem().tagTypes());
        EXPECT_EQ(control<DatasetLicenseEditor>(page, "LicenseEditor")->currentState().size(), 1u);
        LayersEditor *editor = control<LayersEditor>(page, "PixelwiseLayersEditor");
        editor->selectLayer(0);
        // Collects the names before anything is deleted. The table lists three rows although the
        // layer has four types, as Background is not shown.
        for (int row = 0; row < editor->currentTypeModel()->rowCount(); ++row)
            shownLabels << editor->currentTypeModel()->item(row, 2)->text();
        // deleteCurrentType() works on the view's current row, so row 1, "Label 2", is selected
        // first.
        control<QTableView>(editor, "TypesView")
            ->setCurrentIndex(editor->currentTypeModel()->index(1, 2));
        editor->deleteCurrentType();
        // Queued ahead of Accept, which raises the confirmation because a label is being removed.
        ModalResponder::instance()->pressButton("The following changes will be applied", "&Yes");
        dialog->findChild<QPushButton *>("Accept")->click();
    });
    auto result = settingsDialog(project.get(), false, nullptr, nullptr);
    EXPECT_EQ(shownLabels, (QStringList{"Label 1", "Label 2", "Label 3"}));
    ASSERT_TRUE(result);
    // Applying changes the project and its label maps; the project file is written separately
    // afterwards, and both are needed for the checks on disk below.
    ASSERT_TRUE(applyResultToLocalProject(*project, *result));
    ASSERT_TRUE(writeProjectFile(*project));

    const DataDescriptor &record = *project->descriptors()[0];
    // Loads the label map from its own path, so the voxels compared are the stored ones.
    auto stored = IO::loadSharedImageSetFromPath(record.pixelwise(0)->dataPath(), QString(),
                                                 nullptr, nullptr);
    ASSERT_NE(stored, nullptr);
    // Column 1 held the removed label 2 and becomes background. Columns 0 and 2 keep 1 and 3: the
    // remaining labels are not renumbered to close the gap.
    EXPECT_EQ(stored->mem(0)->valueAt(0, 0, 0, 0), 1);
    EXPECT_EQ(stored->mem(0)->valueAt(1, 0, 0, 0), 0);
    EXPECT_EQ(stored->mem(0)->valueAt(2, 0, 0, 0), 3);
    const auto reread = ProjectHelpers::readProjectDB(ProjectHelpers::readRootProperties(folder));
    auto reopened = Project::loadLocalProject(folder, reread.project, true);
    // Four types less the removed one, Background included, in a project loaded afresh from the
    // written file.
    EXPECT_EQ(reopened->pixelwiseLayers()[0]->types().size(), 3u);
}

}  // namespace
}  // namespace Quarvex
