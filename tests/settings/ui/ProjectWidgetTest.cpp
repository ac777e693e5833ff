/*
 * Drives the project settings page through its named child widgets and checks what it shows, which
 * tools it offers and what currentState() hands back. The fixture registers four tools with
 * different kind masks before a test builds its page, so the page's action list has known entries.
 * A test then changes the feature level, the kind tiles or the text fields and reads the widgets
 * again. Windows that would block the test are answered through the shared ModalResponder, so an
 * answer has to be queued before the click that opens its window.
 */
#include "settings/ui/ProjectWidget.h"

#include "TestPages.h"
#include "common/ui/CheckableImage.h"
#include "settings/ui/DatasetLicenseEditor.h"
#include "settings/ui/LayersEditor.h"
#include "settings/ui/TagsEditor.h"
#include "support/Controls.h"
#include "support/SampleProject.h"

#include <Quarvex/Testing/FileDialogAnswers.h>
#include <Quarvex/Testing/LogCapture.h>
#include <Quarvex/Testing/ModalResponder.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cstdlib>

namespace Quarvex {
namespace {

using ProjectPage::FeatureLevel;
using Testing::control;
using Testing::ModalResponder;

/// A tool usable only in projects with one of the given kinds.
class KindAction : public Testing::RecordingAction
{
public:
    KindAction(QString name, int kinds)
        : RecordingAction(std::move(name))
        , m_kinds(kinds)
    {
    }
    using RecordingAction::isProjectCompatible;
    // The bool is ignored and the mask alone decides. The using-declaration above keeps the
    // inherited overloads reachable, which this override would otherwise hide.
    bool isProjectCompatible(const Flags<ProjectType> &types, bool) const override
    {
        // A mask of 0 fits any project; otherwise one shared bit is enough. For types 3, mask 1
        // gives 3 & 1 = 1 and fits, while mask 16 gives 3 & 16 = 0 and does not.
        return m_kinds == 0 || (types.toInt() & m_kinds) != 0;
    }

private:
    // Bits in the numbering of ProjectType, compared with types.toInt(); 0 sets no condition.
    int m_kinds;
};

// Gives a test an empty answer queue, four registered tools and a temporary folder for project
// paths. The tools are in place before the test body runs, so a page built there can list them.
class ProjectWidgetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The responder is shared by all tests in the process; without the reset, answers queued
        // by an earlier test could be given to windows of this one.
        ModalResponder::instance()->reset();
        // The masks make the tools react differently: Pointer fits any kind, Brush and Erase need
        // bit 1, which the segmentation tile sets, and Landmarks needs bit 16, which comes with
        // the geometric tile.
        const std::pair<const char *, int> tools[]
            = {{"Pointer", 0}, {"Brush", 1}, {"Erase", 1}, {"Landmarks", 16}};
        // The factory outlives this loop, so it takes its own QString and mask through
        // init-captures; a reference to the loop's bindings would dangle by the time a page asks
        // for the tool.
        for (const auto &[name, kinds] : tools)
            AnnotationActionHelpers::registerAction(
                [name = QString(name), kinds = kinds](bool) {
                    return std::make_unique<KindAction>(name, kinds);
                },
                0);
    }
    // An answer still queued at this point means that a window the test counted on never opened.
    void TearDown() override { EXPECT_EQ(ModalResponder::instance()->pendingAnswers(), 0u); }

    // Finds a tool's row by its exact text. first() needs a non-empty result, so the name must be
    // one of the tools registered in SetUp.
    static QListWidgetItem *action(ProjectWidget &page, const char *name)
    {
        return control<QListWidget>(page, "listConfigureEnabledActions")
            ->findItems(name, Qt::MatchExactly)
            .first();
    }
    // Uses the level's numeric value as the row of the box, so the entries must stand in the order
    // of the FeatureLevel enumerators.
    static void setLevel(ProjectWidget &page, FeatureLevel level)
    {
        control<QComboBox>(page, "NormalAdvancedExpert")->setCurrentIndex(int(level));
    }

    // Being a member, the guard is constructed before SetUp registers the tools and destroyed
    // after TearDown has run.
    Testing::RegistryGuard m_registry;
    Testing::TemporaryDirectory m_dir;
};

// Pins the defaults of a page built without a project: name, level, selected kind and which
// controls are hidden at Normal, then the result read from it once a folder is entered.
TEST_F(ProjectWidgetTest, NewProjectStartsWithOneSegmentationLayer)
{
    ProjectWidget page(nullptr, false, {}, "", false);
    auto *nameEdit = control<QLineEdit>(page, "NameEdit");
    auto *normalAdvancedExpert = control<QComboBox>(page, "NormalAdvancedExpert");
    auto *serverVersion = control<QLineEdit>(page, "ServerVersion");
    auto *compatibleDataPicker = control<QListWidget>(page, "CompatibleDataPicker");
    auto *enabledActionsGroup = control<QGroupBox>(page, "EnabledActionsGroup");
    auto *dataTypeStack = control<QStackedWidget>(page, "DataTypeStack");
    auto *currentDataTypeRow = control<QWidget>(page, "CurrentDataTypeRow");
    auto *dataLicensesDefiner = control<QPushButton>(page, "DataLicensesDefiner");
    auto *directoryEdit = control<QLineEdit>(page, "DirectoryEdit");
    EXPECT_EQ(nameEdit->text(), "New Project");
    EXPECT_EQ(normalAdvancedExpert->currentText(), "Normal");
    EXPECT_TRUE(control<CheckableImage>(page, "SegmentationTile")->isChecked());
    EXPECT_FALSE(control<CheckableImage>(page, "GeometricTile")->isChecked());
    // isHidden() is used here because the page itself is never shown: isVisible() would be false
    // for all its children and could not tell a hidden control from an offered one.
    EXPECT_TRUE(serverVersion->isHidden());
    EXPECT_TRUE(compatibleDataPicker->isHidden());
    EXPECT_TRUE(enabledActionsGroup->isHidden());
    EXPECT_TRUE(control<TagsEditor>(page, "TagsEditor")->isHidden());
    EXPECT_EQ(dataTypeStack->currentWidget(), control<LayersEditor>(page, "PixelwiseLayersEditor"));
    EXPECT_TRUE(currentDataTypeRow->isHidden());
    EXPECT_EQ(dataLicensesDefiner->text(), "no licenses defined");

    // The name has a default but the folder has none, so this entry completes the form before the
    // state is read.
    directoryEdit->setText(QString::fromStdString(m_dir.file("p")));
    const SettingsDialogResult result = page.currentState();
    EXPECT_EQ(result.settings.projectType.toInt(), 1);
    // All four data kinds are picked at the start, one bit for each row of CompatibleDataPicker: 1
    // + 2 + 4 + 8 = 15.
    EXPECT_EQ(result.settings.dataType.toInt(), 15);
    EXPECT_EQ(result.pixelwiseLayers.size(), 1u);
    EXPECT_TRUE(result.geometricAnnotationLayers.empty());
    EXPECT_TRUE(result.tagTypes.empty());
}

// At Normal, checking one tile clears the other; from Advanced on, tiles add up. Returning to
// Normal has to bring several checked kinds back to one.
TEST_F(ProjectWidgetTest, TilesAreExclusiveAtNormalOnly)
{
    ProjectWidget page(nullptr, false, {}, "", false);
    auto *dataTypeStack = control<QStackedWidget>(page, "DataTypeStack");
    auto *currentDataTypeRow = control<QWidget>(page, "CurrentDataTypeRow");
    auto *compatibleDataPicker = control<QListWidget>(page, "CompatibleDataPicker");
    control<CheckableImage>(page, "GeometricTile")->setChecked(true);
    EXPECT_FALSE(control<CheckableImage>(page, "SegmentationTile")->isChecked());
    EXPECT_EQ(dataTypeStack->currentWidget(), control<LayersEditor>(page, "GeometricLayersEditor"));
    // Clearing the checked tile at Normal has no effect, so the project is not left without a
    // kind.
    control<CheckableImage>(page, "GeometricTile")->setChecked(false);
    EXPECT_TRUE(control<CheckableImage>(page, "GeometricTile")->isChecked());
    // Classification works with tags and has no layers editor of its own: the tags editor appears
    // and the stack goes to index 0.
    control<CheckableImage>(page, "ClassificationTile")->setChecked(true);
    EXPECT_FALSE(control<TagsEditor>(page, "TagsEditor")->isHidden());
    EXPECT_EQ(dataTypeStack->currentIndex(), 0);

    setLevel(page, FeatureLevel::Advanced);
    // The same calls that replaced one another at Normal now leave three tiles checked, and with
    // two layer kinds among them the row for choosing between their editors appears.
    control<CheckableImage>(page, "SegmentationTile")->setChecked(true);
    control<CheckableImage>(page, "GeometricTile")->setChecked(true);
    EXPECT_TRUE(control<CheckableImage>(page, "ClassificationTile")->isChecked());
    EXPECT_FALSE(currentDataTypeRow->isHidden());
    EXPECT_FALSE(compatibleDataPicker->isHidden());
    // At Advanced the tags editor does not depend on the classification tile, so it stays after
    // the tile is cleared.
    control<CheckableImage>(page, "ClassificationTile")->setChecked(false);
    EXPECT_FALSE(control<TagsEditor>(page, "TagsEditor")->isHidden());

    // Segmentation and Geometric are both checked here; Segmentation is the one that survives. The
    // tags editor goes as well, since Classification is no longer selected and the level no longer
    // offers it.
    setLevel(page, FeatureLevel::Normal);
    EXPECT_TRUE(control<CheckableImage>(page, "SegmentationTile")->isChecked());
    EXPECT_FALSE(control<CheckableImage>(page, "GeometricTile")->isChecked());
    EXPECT_TRUE(currentDataTypeRow->isHidden());
    EXPECT_TRUE(control<TagsEditor>(page, "TagsEditor")->isHidden());
}

// The layer kind box keeps the kind the user chose while the kinds change around it, and
// gives way to the first kind offered when the chosen one goes.
TEST_F(ProjectWidgetTest, TheLayerKindBoxKeepsTheChosenKindAcrossKindChanges)
{
    ProjectWidget page(nullptr, false, {}, "", false);
    auto *currentDataType = control<QComboBox>(page, "CurrentDataType");
    auto *dataTypeStack = control<QStackedWidget>(page, "DataTypeStack");
    auto *currentDataTypeRow = control<QWidget>(page, "CurrentDataTypeRow");
    setLevel(page, FeatureLevel::Advanced);
    control<CheckableImage>(page, "GeometricTile")->setChecked(true);
    // An assertion that stops the test, because choosing by text below needs both layer kinds in
    // the box.
    ASSERT_EQ(currentDataType->count(), 2);
    currentDataType->setCurrentText("Geometric Annotations");
    EXPECT_EQ(dataTypeStack->currentWidget(), control<LayersEditor>(page, "GeometricLayersEditor"));

    // A third project kind changes the set of kinds but not the user's choice, so neither the box
    // nor the stack may jump back to the first entry.
    control<CheckableImage>(page, "ClassificationTile")->setChecked(true);
    EXPECT_EQ(currentDataType->currentText(), "Geometric Annotations");
    EXPECT_EQ(dataTypeStack->currentWidget(), control<LayersEditor>(page, "GeometricLayersEditor"));

    // Removes the chosen kind itself. Segmentation is the one layer kind left, so the box falls
    // back to it and the row hides, there being nothing to choose.
    control<CheckableImage>(page, "GeometricTile")->setChecked(false);
    EXPECT_EQ(currentDataType->currentText(), "Segmentation");
    EXPECT_EQ(dataTypeStack->currentWidget(), control<LayersEditor>(page, "PixelwiseLayersEditor"));
    EXPECT_TRUE(currentDataTypeRow->isHidden());
    // Classification still counts as a project kind although it has no entry in the layer kind
    // box: 1 | 2 = 3.
    EXPECT_EQ(page.currentState().settings.projectType.toInt(),
              int(ProjectType::PixelwiseSegmentation) | int(ProjectType::ImagewiseClassification));
}

// Follows the check marks of the four tools while kinds come and go: a tool that does not fit is
// unchecked, and the user's choice for it comes back when its kind returns.
TEST_F(ProjectWidgetTest, EnabledActionsFollowTheKinds)
{
    // The variable matters while the page is being constructed, so it is set just before and
    // removed right after, which keeps it away from pages built later. The list holds a known
    // tool, an empty entry and a name no tool has.
    setenv("QUARVEXVINDRA_DEFAULT_DISABLED_ACTIONS", "Erase;;Unknown", 1);
    // Must exist before the page, as the warning is logged during construction.
    Testing::LogCapture log;
    ProjectWidget page(nullptr, false, {}, "", false);
    unsetenv("QUARVEXVINDRA_DEFAULT_DISABLED_ACTIONS");
    EXPECT_TRUE(log.contains(Log::Warning, "",
                             "QUARVEXVINDRA_DEFAULT_DISABLED_ACTIONS contains unknown action: "
                             "'Unknown'"));
    setLevel(page, FeatureLevel::Expert);
    EXPECT_FALSE(control<QGroupBox>(page, "EnabledActionsGroup")->isHidden());
    // Pointer is checked and its row disabled, so a user cannot switch it off. The Landmarks row
    // is disabled for another reason: the project has bit 1 and the tool needs bit 16.
    EXPECT_EQ(action(page, "Pointer")->checkState(), Qt::Checked);
    EXPECT_FALSE(action(page, "Pointer")->flags().testFlag(Qt::ItemIsEnabled));
    EXPECT_EQ(action(page, "Erase")->checkState(), Qt::Unchecked);
    EXPECT_FALSE(action(page, "Landmarks")->flags().testFlag(Qt::ItemIsEnabled));

    // Leaves Geometric as the only kind, which takes the check from Brush and gives it to
    // Landmarks. Clearing the last tile first is possible here because the level is Expert.
    control<CheckableImage>(page, "SegmentationTile")->setChecked(false);
    control<CheckableImage>(page, "GeometricTile")->setChecked(true);
    EXPECT_EQ(action(page, "Brush")->checkState(), Qt::Unchecked);
    EXPECT_EQ(action(page, "Landmarks")->checkState(), Qt::Checked);
    // Brush returns checked because it was checked before its kind went; Erase returns unchecked
    // because the variable had disabled it. A plain reset to checked would fail on Erase.
    control<CheckableImage>(page, "SegmentationTile")->setChecked(true);
    EXPECT_EQ(action(page, "Brush")->checkState(), Qt::Checked);
    EXPECT_EQ(action(page, "Erase")->checkState(), Qt::Unchecked);

    // The button passes over the locked Pointer.
    control<QPushButton>(page, "DisableAllActions")->click();
    EXPECT_EQ(action(page, "Pointer")->checkState(), Qt::Checked);
    control<CheckableImage>(page, "GeometricTile")->setChecked(false);
    // With Geometric off again, enabling everything reaches the tools that fit the project and
    // leaves Landmarks unchecked.
    control<QPushButton>(page, "EnableAllActions")->click();
    EXPECT_EQ(action(page, "Landmarks")->checkState(), Qt::Unchecked);
    action(page, "Erase")->setCheckState(Qt::Unchecked);
    // Landmarks was switched off by DisableAllActions while it was available and was passed over
    // by EnableAllActions, so it is still listed beside Erase. Brush was enabled again and is
    // absent.
    EXPECT_EQ(page.currentState().settings.disabledActions, "Erase;Landmarks");
}

// Checks the signal that reports whether the form can be accepted, together with the style that
// marks a faulty field. The signal is connected after construction, so the verdicts are those
// caused by the edits below.
TEST_F(ProjectWidgetTest, AcceptanceIsAnnouncedAndMarked)
{
    ProjectWidget page(nullptr, false, {}, "", false);
    std::vector<bool> verdicts;
    page.acceptableChanged.connect([&](bool acceptable) { verdicts.push_back(acceptable); });
    control<QLineEdit>(page, "DirectoryEdit")->setText(QString::fromStdString(m_dir.file("p")));
    control<QLineEdit>(page, "NameEdit")->clear();
    // Entering the folder completes the form and gives true; clearing the name gives false.
    // Comparing the whole vector also catches a repeated announcement.
    EXPECT_EQ(verdicts, (std::vector<bool>{true, false}));
    EXPECT_FALSE(control<QLineEdit>(page, "NameEdit")->styleSheet().isEmpty());
    control<QLineEdit>(page, "NameEdit")->setText("P");
    EXPECT_TRUE(control<QLineEdit>(page, "NameEdit")->styleSheet().isEmpty());

    setLevel(page, FeatureLevel::Advanced);
    // Clears all four data kinds, which makes the form unacceptable: a project needs at least one.
    for (int i = 0; i < 4; ++i)
        control<QListWidget>(page, "CompatibleDataPicker")->item(i)->setCheckState(Qt::Unchecked);
    EXPECT_FALSE(verdicts.back());
    control<QListWidget>(page, "CompatibleDataPicker")->item(2)->setCheckState(Qt::Checked);
    EXPECT_TRUE(verdicts.back());
    // Row 2 stands for bit 2, so picking it alone gives 1 << 2 = 4.
    EXPECT_EQ(page.currentState().settings.dataType.toInt(), 4);
}

// The same project is opened twice: read-only, where edits made from code must neither stick to
// the tiles nor announce anything, and editable, where an untouched page has to return what the
// project holds.
TEST_F(ProjectWidgetTest, ExistingProjectIsShownAndReadOnlyStaysQuiet)
{
    auto project = Testing::sampleProject(QString::fromStdString(m_dir.file("p")));
    ProjectWidget page(project.get(), false, {}, "", true);
    auto *normalAdvancedExpert = control<QComboBox>(page, "NormalAdvancedExpert");
    auto *currentDataTypeRow = control<QWidget>(page, "CurrentDataTypeRow");
    auto *dataLicensesDefiner = control<QPushButton>(page, "DataLicensesDefiner");
    auto *nameEdit = control<QLineEdit>(page, "NameEdit");
    EXPECT_EQ(normalAdvancedExpert->currentText(), "Expert");
    EXPECT_FALSE(normalAdvancedExpert->isEnabled());
    EXPECT_TRUE(control<CheckableImage>(page, "GeometricTile")->isChecked());
    EXPECT_FALSE(currentDataTypeRow->isHidden());
    EXPECT_EQ(dataLicensesDefiner->text(), "2 licenses defined");
    EXPECT_TRUE(nameEdit->isReadOnly());
    EXPECT_EQ(action(page, "Brush")->checkState(), Qt::Unchecked);

    int announced = 0;
    page.acceptableChanged.connect([&](bool) { ++announced; });
    // These calls go past the user interface: setText() works on a read-only QLineEdit too. The
    // page itself therefore has to restore the tile and keep from judging the empty name.
    control<CheckableImage>(page, "GeometricTile")->setChecked(false);
    nameEdit->setText("");
    EXPECT_TRUE(control<CheckableImage>(page, "GeometricTile")->isChecked());
    EXPECT_EQ(announced, 0);
    EXPECT_TRUE(nameEdit->styleSheet().isEmpty());

    // Nothing changed: the state describes the project as it is.
    ProjectWidget editable(project.get(), false, {}, "", false);
    SettingsDialogResult state = editable.currentState();
    EXPECT_EQ(state.settings.disabledActions, "Brush");
    EXPECT_EQ(state.tagTypes, project->tagSystem().tagTypes());
    EXPECT_EQ(state.datasetLicenses, project->datasetLicenseSystem().definedLicenses());
    // Stops the test before index 1 is used if a layer is lacking.
    ASSERT_EQ(state.pixelwiseLayers.size(), 2u);
    // The pointers are dereferenced to compare the layers' contents, not their identity.
    EXPECT_EQ(*state.pixelwiseLayers[1], *project->pixelwiseLayers()[1]);
}

// The licence editor belongs to the page but is worked on inside a dialog. Cancelling has to undo
// its edits, accepting has to keep them, and in both cases the editor must be back on the page,
// hidden, when the click returns.
TEST_F(ProjectWidgetTest, CancelledLicenceDialogRestoresTheList)
{
    ProjectWidget page(nullptr, false, {}, "", false);
    // Queued first because click() below does not return until the dialog closes; this function
    // runs while it is open and finds the editor inside the dialog's window.
    ModalResponder::instance()->run("Dataset licenses", [&](QWidget *window) {
        DatasetLicenseSystem::DatasetLicense added;
        added.info.name = std::string("Open");
        control<DatasetLicenseEditor>(window, "LicenseEditor")->addLicense(added);
        static_cast<QDialog *>(window)->reject();
    });
    control<QPushButton>(page, "DataLicensesDefiner")->click();
    EXPECT_TRUE(control<DatasetLicenseEditor>(page, "LicenseEditor")->currentState().empty());
    EXPECT_EQ(control<QPushButton>(page, "DataLicensesDefiner")->text(), "no licenses defined");
    // The editor was a child of the dialog a moment ago. If it were not handed back, it would be
    // destroyed along with that window.
    EXPECT_EQ(control<DatasetLicenseEditor>(page, "LicenseEditor")->parentWidget(), &page);

    ModalResponder::instance()->run("Dataset licenses", [&](QWidget *window) {
        // A licence without any field filled in still counts, which takes the button text from
        // none to the singular form.
        control<DatasetLicenseEditor>(window, "LicenseEditor")
            ->addLicense(DatasetLicenseSystem::DatasetLicense());
        static_cast<QDialog *>(window)->accept();
    });
    control<QPushButton>(page, "DataLicensesDefiner")->click();
    EXPECT_EQ(control<QPushButton>(page, "DataLicensesDefiner")->text(), "1 license defined");
    EXPECT_TRUE(control<DatasetLicenseEditor>(page, "LicenseEditor")->isHidden());
}

// The second argument makes this a server project, followed by the names already in use and the
// server's version. Such a project has no local folder, some controls are switched off, and the
// name is checked against the list.
TEST_F(ProjectWidgetTest, NewServerProjectHasNoFolderAndChecksUsedNames)
{
    ProjectWidget page(nullptr, true, {"Liver"}, "3.1.0", false);
    auto *directoryEdit = control<QLineEdit>(page, "DirectoryEdit");
    auto *directoryBrowser = control<QToolButton>(page, "DirectoryBrowser");
    auto *serverVersion = control<QLineEdit>(page, "ServerVersion");
    auto *compatibleDataPicker = control<QListWidget>(page, "CompatibleDataPicker");
    auto *dataLicensesDefiner = control<QPushButton>(page, "DataLicensesDefiner");
    auto *enabledActionsGroup = control<QGroupBox>(page, "EnabledActionsGroup");
    auto *nameEdit = control<QLineEdit>(page, "NameEdit");
    EXPECT_TRUE(directoryEdit->isHidden());
    EXPECT_TRUE(directoryBrowser->isHidden());
    EXPECT_FALSE(serverVersion->isHidden());
    EXPECT_EQ(serverVersion->text(), "3.1.0");
    // The casts give both entries one type, which the braced list needs for deduction.
    for (QWidget *widget : {static_cast<QWidget *>(compatibleDataPicker),
                            static_cast<QWidget *>(dataLicensesDefiner)}) {
        EXPECT_FALSE(widget->isEnabled());
        EXPECT_EQ(widget->toolTip(), "Not supported yet.");
    }
    // Even the highest level does not bring up the action list for a server project.
    setLevel(page, FeatureLevel::Expert);
    EXPECT_TRUE(enabledActionsGroup->isHidden());

    // Starts as true, so the false expected below can come only from the signal.
    bool acceptable = true;
    page.acceptableChanged.connect([&](bool verdict) { acceptable = verdict; });
    nameEdit->setText("Liver");
    EXPECT_FALSE(acceptable);
    EXPECT_EQ(nameEdit->toolTip(), "This project name is already used");
    // The comparison is case-sensitive: "liver" is free although "Liver" is taken.
    nameEdit->setText("liver");
    EXPECT_TRUE(acceptable);
    // Adds a tag so that the result has an entry whose id can be checked; the layer is the one a
    // new project starts with.
    control<TagsEditor>(page, "TagsEditor")->addNewTagType(TagType::Bool, {});
    const SettingsDialogResult result = page.currentState();
    EXPECT_TRUE(result.settings.path.isEmpty());
    EXPECT_EQ(result.tagTypes[0].id, "-1");
    EXPECT_EQ(result.pixelwiseLayers[0]->id(), "-1");
}

// Answers are used in the order queued: the first click is cancelled and must leave the typed
// folder alone, the second returns a folder that replaces it.
TEST_F(ProjectWidgetTest, FolderChooserFillsTheFolderField)
{
    ProjectWidget page(nullptr, false, {}, "", false);
    Testing::FileDialogAnswers files;
    files.cancel();
    files.choose("/data/projects/chosen");
    control<QLineEdit>(page, "DirectoryEdit")->setText("/data/typed");
    control<QToolButton>(page, "DirectoryBrowser")->click();
    EXPECT_EQ(control<QLineEdit>(page, "DirectoryEdit")->text(), "/data/typed");
    control<QToolButton>(page, "DirectoryBrowser")->click();
    EXPECT_EQ(control<QLineEdit>(page, "DirectoryEdit")->text(), "/data/projects/chosen");
    // Both clicks must have reached the chooser before the first request is inspected.
    ASSERT_EQ(files.requests().size(), 2u);
    EXPECT_EQ(files.requests()[0].id, "projectLocation");
    EXPECT_EQ(files.requests()[0].caption, "Select an empty directory for the project");
}

}  // namespace
}  // namespace Quarvex
