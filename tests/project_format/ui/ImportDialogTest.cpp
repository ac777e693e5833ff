/*
 * Works the import dialog through its controls and checks the choice that collect() returns, the
 * boxes that appear and some layout rules. Most tests build the dialog without running it, find
 * widgets by object name, set them and call collect() with a result code. importDialog() does run
 * modally, so its answer must be registered first. Where the effect of a choice matters, it is
 * handed on to applyToProject(). Tests that expect error or hint boxes empty an environment
 * variable first and set it to 1 again afterwards.
 */
#include "project_format/ui/ImportDialog.h"

#include "ImportTestProject.h"
#include "project_format/RecentProjects.h"
#include "project_format/ui/ImportApply.h"
#include "support/Controls.h"
#include "support/SampleProject.h"
#include "support/TestFiles.h"

#include <Quarvex/Core/Url.h>
#include <Quarvex/Dicom/DicomIoAlgorithm.h>
#include <Quarvex/DicomGui/DicomBrowser.h>
#include <Quarvex/DicomGui/DicomBrowserModel.h>
#include <Quarvex/DicomGui/ImportFilesWidget.h>
#include <Quarvex/Testing/DicomFixtures.h>
#include <Quarvex/Testing/ModalResponder.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QStackedWidget>
#include <QToolButton>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace Quarvex {
namespace {

using Testing::control;
using Testing::ModalResponder;
namespace Fixtures = Testing::DicomFixtures;

class ImportDialogTest : public Testing::ImportTestProject
{
protected:
    void SetUp() override
    {
        Testing::ImportTestProject::SetUp();
        // Forgets boxes and answers of earlier tests; several tests count the boxes seen.
        ModalResponder::instance()->reset();
    }

    // The dialog is neither shown nor run. A test that depends on real visibility has to show it
    // first; the others ask for isHidden().
    std::unique_ptr<Import::ImportDialog> open(Import::Tab tab)
    {
        return std::make_unique<Import::ImportDialog>(*m_project, m_data, tab, nullptr);
    }

    // A widget that is missing or has another type is reported by its object name, so a renamed
    // control can be told from a wrong value.
    template <class W> static W *find(const Import::ImportDialog &dialog, const char *name)
    {
        W *widget = dialog.dialog().findChild<W *>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
};

// Pairs of the tab asked for and the tab reported. "files" opens the DICOM page, and so do an
// empty and an unknown name.
TEST_F(ImportDialogTest, FirstTabByNameAndStateOnCancel)
{
    const std::pair<const char *, const char *> cases[]
        = {{"project", "project"}, {"dataList", "dataList"}, {"dicom", "dicom"}, {"files", "dicom"},
           {"", "dicom"},          {"unknown", "dicom"}};
    for (const auto &[name, shown] : cases) {
        SCOPED_TRACE(name);
        // Has to be registered anew in each round, since importDialog() blocks until its window is
        // answered.
        ModalResponder::instance()->reject(QStringLiteral("Data Import"));
        const auto result = Import::importDialog(*m_project, m_data, name, nullptr);
        EXPECT_EQ(result.state.tab, shown);
        // Tab and directory are returned even on cancel, so that a caller can keep them. The path
        // is cleaned first, so a trailing slash makes no difference.
        EXPECT_EQ(QDir::cleanPath(QString::fromStdString(result.state.directory)), m_data);
        EXPECT_TRUE(std::holds_alternative<Import::ImportCancelled>(result.choice));
    }
}

TEST_F(ImportDialogTest, ProjectPageNeedsAPathAndReportsTheOptions)
{
    auto dialog = open(Import::ProjectTab);
    find<QPushButton>(*dialog, "StartProjectImport")->click();
    // A dialog's result stays Rejected until it is accepted, so this shows that the click without
    // a path did not accept it.
    EXPECT_EQ(dialog->dialog().result(), QDialog::Rejected);

    find<QLineEdit>(*dialog, "OtherProjectPath")->setText("/somewhere/p2");
    // Copying applies to added datasets, so its box is disabled while adding is off.
    find<QCheckBox>(*dialog, "AddNew")->setChecked(false);
    EXPECT_FALSE(find<QCheckBox>(*dialog, "ForceCopy")->isEnabled());
    find<QCheckBox>(*dialog, "AddNew")->setChecked(true);
    find<QCheckBox>(*dialog, "ForceCopy")->setChecked(true);
    find<QCheckBox>(*dialog, "PreserveTags")->setChecked(false);
    find<QPushButton>(*dialog, "StartProjectImport")->click();
    ASSERT_EQ(dialog->dialog().result(), QDialog::Accepted);
    const auto result = dialog->collect(QDialog::Accepted);
    const auto *choice = std::get_if<Import::ImportProject>(&result.choice);
    ASSERT_NE(choice, nullptr);
    EXPECT_EQ(choice->path, "/somewhere/p2");
    // The flags are compared as a plain number, 15 in total, so a changed flag value is noticed
    // here as well.
    EXPECT_EQ(choice->options.toInt(), 1 | 2 | 4 | 8);
    EXPECT_EQ(result.state.tab, "project");
}

TEST_F(ImportDialogTest, DataListPageListsDatasetsAndLabelMaps)
{
    const QString a = writeImage("a.nii");
    const QString labels = writeLabels<uint8_t>("a_labels.nii", 0);
    const QString list = m_data + "/list.txt";
    // The names are relative to the folder of the list. The first line pairs an image with its
    // label map; the second names a file that does not exist.
    Testing::writeFile(list, "a.nii;a_labels.nii\nmissing.nii\n");

    auto dialog = open(Import::DataListTab);
    EXPECT_FALSE(find<QPushButton>(*dialog, "ListImport")->isEnabled());
    // isHidden() is used because the dialog is not shown: isVisible() would be false for every
    // widget and prove nothing.
    EXPECT_TRUE(find<QGroupBox>(*dialog, "groupBoxLabels")->isHidden());
    find<QLineEdit>(*dialog, "dataListLineEdit")->setText(list);
    auto *data = find<QListWidget>(*dialog, "DatasList");
    ASSERT_EQ(data->count(), 2);
    EXPECT_EQ(data->item(0)->text(), a);
    // A path that cannot be used stays in the list, marked red with its reason, so that the user
    // sees which line is wrong.
    EXPECT_EQ(data->item(1)->toolTip(), "No Dicom files found in this directory");
    EXPECT_EQ(data->item(1)->foreground().color(), QColor(Qt::red));
    EXPECT_EQ(find<QListWidget>(*dialog, "LabelsList")->item(0)->text(), labels);
    EXPECT_FALSE(find<QGroupBox>(*dialog, "groupBoxLabels")->isHidden());
    EXPECT_TRUE(find<QPushButton>(*dialog, "ListImport")->isEnabled());
    // Emptying the field keeps the last scan.
    find<QLineEdit>(*dialog, "dataListLineEdit")->clear();
    EXPECT_EQ(data->count(), 2);

    // The second item of this box stands for copying, as the copy flag below confirms.
    find<QComboBox>(*dialog, "listCopyOrLink")->setCurrentIndex(1);
    const auto result = dialog->collect(QDialog::Accepted);
    const auto *files = std::get_if<Import::ImportFiles>(&result.choice);
    ASSERT_NE(files, nullptr);
    // Two rows are listed but one entry is collected: the missing file is left out of the import.
    ASSERT_EQ(files->entries.size(), 1u);
    EXPECT_EQ(files->entries[0].path, a);
    EXPECT_EQ(files->entries[0].labelMapPath, labels);
    EXPECT_TRUE(files->copy);
    EXPECT_EQ(files->layers, LayersToModify::All);

    // Three paths on a line: an error box and nothing to import.
    Testing::writeFile(list, "a.nii;a_labels.nii;a.nii\n");
    ModalResponder::instance()->accept(QStringLiteral("Data List Import"));
    ::setenv("TEAMCITY_VERSION", "", 1);
    // The path is the same as before, but the field was emptied in between, so this counts as a
    // change and the altered list is scanned again. Without the clear(), QLineEdit would emit no
    // change signal.
    find<QLineEdit>(*dialog, "dataListLineEdit")->setText(list);
    ::setenv("TEAMCITY_VERSION", "1", 1);
    ASSERT_EQ(ModalResponder::instance()->seen().size(), 1u);
    EXPECT_EQ(ModalResponder::instance()->seen()[0].text,
              "Each line should only contain one or two paths.");
    // Unlike emptying the field, a list that fails to parse discards the entries of the previous
    // scan.
    const auto nothing = dialog->collect(QDialog::Accepted);
    EXPECT_TRUE(std::get<Import::ImportFiles>(nothing.choice).entries.empty());
}

TEST_F(ImportDialogTest, DicomPageGivesOneFolderEntryPerSeriesAndTheLayerChoice)
{
    const QString folder = m_data + "/dicom";
    QDir().mkpath(folder + "/ct");
    // The image series gets its own folder, and the segmentation is written with a reference to
    // it. Both lie below one location, so a single scan must list two series.
    const auto ct = Fixtures::writeCtSeries((folder + "/ct").toStdString());
    Fixtures::writeSegmentation((folder + "/seg.dcm").toStdString(), ct, Fixtures::SeriesLayout());

    auto dialog = open(Import::DicomTab);
    // Shown without a modal loop, so that the test can work the page.
    dialog->dialog().setModal(false);
    // The checks below use isVisible(), which is true only for widgets inside a shown window.
    dialog->dialog().show();
    auto *layers = find<QComboBox>(*dialog, "dicomLayerChoice");
    auto *browser = find<DicomBrowser>(*dialog, "DicomBrowser");
    DicomBrowserModel &model = browser->browserModel();
    browser->setLocation(folder);
    // The rows are counted right after the location is set, so the test relies on the scan being
    // finished by then.
    ASSERT_EQ(model.rowCount(), 2);
    for (int row = 0; row < 2; ++row)
        model.setSelected(row, true);
    // Two label-map layers: the choice is offered for the segmentation.
    EXPECT_TRUE(layers->isVisible());
    // The second item limits the import to the active layer; it comes back as
    // LayersToModify::Active.
    layers->setCurrentIndex(1);
    EXPECT_TRUE(find<QComboBox>(*dialog, "dicomCopyChoice")->isVisible());

    const auto result = dialog->collect(QDialog::Accepted);
    const auto &files = std::get<Import::ImportFiles>(result.choice);
    ASSERT_EQ(files.entries.size(), 2u);
    // A plain path could not tell apart several series in one folder. Each entry is therefore a
    // file URL that names its series in a subquery.
    for (const auto &entry : files.entries) {
        const Filesystem::Url url(entry.path.toStdString());
        EXPECT_TRUE(url.isLocalFile());
        EXPECT_TRUE(url.hasSubquery("series"));
    }
    // Identifies the entry by its reader instead of its position, so the order of the entries does
    // not matter.
    const auto ctEntry = std::find_if(files.entries.begin(), files.entries.end(), [](auto &e) {
        return e.ioAlgorithmId == DicomIoAlgorithm::kFolderId;
    });
    EXPECT_NE(ctEntry, files.entries.end());
    // Copying is off on this page unless chosen, in contrast to the file page.
    EXPECT_FALSE(files.copy);
    EXPECT_EQ(files.layers, LayersToModify::Active);

    // Without the segmentation the choice goes and falls back to all layers.
    for (int row = 0; row < 2; ++row)
        if (QString::fromStdString(model.series()[std::size_t(row)].modality).toLower() == "seg")
            model.setSelected(row, false);
    EXPECT_FALSE(layers->isVisible());
    // The choice must return to its first item when it disappears; otherwise the hidden "active
    // layer" setting would still apply to the remaining series.
    EXPECT_EQ(layers->currentIndex(), 0);
    dialog->dialog().hide();
}

// A series with a slice missing is imported, its gap filled by blending the neighbours; the
// summary says so, naming the series, so that no one takes the made-up slice for an acquired one.
TEST_F(ImportDialogTest, DicomSeriesWithAMissingSliceIsImportedAndTheSummarySaysItWasInterpolated)
{
    const QString folder = m_data + "/gap";
    QDir().mkpath(folder);
    Fixtures::SeriesLayout layout;
    layout.description = "Chest with a gap";
    layout.slices = 5;
    const auto written = Fixtures::writeSeries(folder.toStdString(), layout);
    // Removes an inner file out of five, so that slices remain on both sides of the gap to blend
    // from.
    ASSERT_TRUE(QFile::remove(QString::fromStdString(written.files[3])));

    ::setenv("TEAMCITY_VERSION", "", 1);
    // The guard restores the variable even when an assertion leaves the test early.
    const auto restore = qScopeGuard([] { ::setenv("TEAMCITY_VERSION", "1", 1); });
    auto dialog = open(Import::DicomTab);
    dialog->dialog().setModal(false);
    dialog->dialog().show();
    auto *browser = find<DicomBrowser>(*dialog, "DicomBrowser");
    browser->setLocation(folder);
    ASSERT_EQ(browser->browserModel().rowCount(), 1);
    browser->browserModel().setSelected(0, true);
    const auto result = dialog->collect(QDialog::Accepted);
    dialog->dialog().hide();
    QString counts;
    QString informative;
    // The texts are copied out while the box is open, because it cannot be read once the import
    // has returned. The callback closes the box too, which lets the import go on.
    ModalResponder::instance()->run(QStringLiteral("Data Import"), [&](QWidget *window) {
        auto *box = static_cast<QMessageBox *>(window);
        counts = box->text();
        informative = box->informativeText();
        box->accept();
    });
    Import::applyToProject(*m_project, result.choice, nullptr);

    EXPECT_EQ(counts, QStringLiteral("1 dataset has been imported."));
    EXPECT_EQ(informative, QStringLiteral("The following errors were detected while importing:\n"
                                          " - Series \"Chest with a gap\" (%1): 1 missing slice "
                                          "was interpolated from its neighbours.")
                               .arg(QString::fromStdString(written.seriesUid)));
    ASSERT_EQ(m_project->descriptors().size(), 1u);
    // Four files were read, so a count of five proves that the gap was filled and not closed up.
    EXPECT_EQ(m_project->descriptors()[0]->imageMetadata().slices, 5);
}

// Return in a page's text field finishes that field only: the page stays and the dialog stays
// open, whichever push button Qt would otherwise have taken as the dialog's default.
TEST_F(ImportDialogTest, ReturnInAPageFieldKeepsThePageAndTheDialog)
{
    // Each button with the index of its page in the stack. The dialog opens on the DICOM page,
    // index 2, so the other three buttons have to change the page before Return is pressed.
    const std::pair<const char *, int> pages[] = {{"SwitchToFiles", 3},
                                                  {"SwitchToDicom", 2},
                                                  {"SwitchToTextFile", 1},
                                                  {"SwitchToProjectImport", 0}};
    for (const auto &[button, page] : pages) {
        SCOPED_TRACE(button);
        auto dialog = open(Import::DicomTab);
        dialog->dialog().setModal(false);  // shown here, not run: nothing to answer
        dialog->dialog().show();
        find<QPushButton>(*dialog, button)->click();
        auto *tabs = find<QStackedWidget>(*dialog, "tabs");
        auto *field = tabs->currentWidget()->findChild<QLineEdit *>();
        ASSERT_NE(field, nullptr);
        // An existing folder gives Return a real location to finish the field with.
        field->setText(m_data);
        // A key press that the field does not consume travels up to the QDialog, which answers
        // Return by clicking its default button. That is the path this test guards.
        QTest::keyClick(field, Qt::Key_Return);
        EXPECT_EQ(tabs->currentIndex(), page);
        EXPECT_TRUE(dialog->dialog().isVisible());
    }
}

// Selects a file through the page's own widget instead of a file dialog, so no modal window is
// involved.
TEST_F(ImportDialogTest, FilesPageCopiesByDefaultAndListsTheChosenFiles)
{
    const QString a = writeImage("a.nii");
    auto dialog = open(Import::FilesTab);
    // The page is reached by its button, as a user would; the tab reported below must then be
    // "files".
    find<QPushButton>(*dialog, "SwitchToFiles")->click();
    auto *copy = find<QComboBox>(*dialog, "filesCopyChoice");
    EXPECT_EQ(copy->currentText(), "Copy datasets to project");
    control<ImportFilesWidget>(dialog->dialog(), "ImportFiles")->selectEntry(a);
    const auto result = dialog->collect(QDialog::Accepted);
    EXPECT_EQ(result.state.tab, "files");
    const auto &files = std::get<Import::ImportFiles>(result.choice);
    ASSERT_EQ(files.entries.size(), 1u);
    EXPECT_EQ(files.entries[0].path, a);
    // The copy choice was not touched, so this is the default of the page.
    EXPECT_TRUE(files.copy);
}

// A folder chosen on the file page is imported file by file: the label file goes with its image,
// a damaged file is named with the loader's reason, and the summary opens with what failed.
TEST_F(ImportDialogTest, FilesPageTakesAFolderFileByFileAndTheSummaryNamesWhatFailed)
{
    ASSERT_TRUE(QDir().mkpath(m_data + "/scan"));
    // "knee_label" pairs with "knee" by name, the broken file fails in the loader, and the text
    // file is no image at all. Together they cover the outcomes the summary has to tell apart.
    const QString image = writeImage("scan/knee.nii");
    writeLabels<uint8_t>("scan/knee_label.nii", 0);
    Testing::writeFile(m_data + "/scan/broken.nii", "not a NIfTI header");
    Testing::writeFile(m_data + "/scan/notes.txt", "taken on Monday");

    ::setenv("TEAMCITY_VERSION", "", 1);
    const auto restore = qScopeGuard([] { ::setenv("TEAMCITY_VERSION", "1", 1); });
    auto dialog = open(Import::FilesTab);
    dialog->dialog().setModal(false);
    dialog->dialog().show();
    find<QPushButton>(*dialog, "SwitchToFiles")->click();
    // The page has to explain the naming rule by which a label file finds its image.
    EXPECT_TRUE(find<QLabel>(*dialog, "filesImportHelp")->text().contains("ct_label.nii.gz"));
    // The import button belongs to the embedded widget, so it is looked up there and not in the
    // dialog.
    auto *import = control<ImportFilesWidget>(dialog->dialog(), "ImportFiles")
                       ->findChild<QPushButton *>("importButton");
    ASSERT_NE(import, nullptr);

    // Nothing chosen: the page says so and stays.
    ModalResponder::instance()->accept(QStringLiteral("Choose at least one file or folder"));
    import->click();
    // The hint must leave the dialog open, so that the user can still choose something.
    EXPECT_TRUE(dialog->dialog().isVisible());

    control<ImportFilesWidget>(dialog->dialog(), "ImportFiles")->selectEntry(m_data + "/scan");
    import->click();
    EXPECT_EQ(dialog->dialog().result(), QDialog::Accepted);
    // Passes on the result the click really produced, instead of assuming that the dialog was
    // accepted.
    const auto result = dialog->collect(dialog->dialog().result());
    QString informative;
    ModalResponder::instance()->run(QStringLiteral("Data Import"), [&](QWidget *window) {
        auto *box = static_cast<QMessageBox *>(window);
        informative = box->informativeText();
        box->accept();
    });
    Import::applyToProject(*m_project, result.choice, nullptr);

    const auto &seen = ModalResponder::instance()->seen();
    // The first box is the hint from the empty selection, the second the summary; hence index 1
    // below.
    ASSERT_EQ(seen.size(), 2u);
    // The counts are one failed, one image and one label map. The text file appears in none of
    // them, since it is passed over and not reported as a failure.
    EXPECT_EQ(seen[1].text, QStringLiteral("1 dataset could not be imported.\n"
                                           "1 dataset has been imported.\n"
                                           "1 label map has been imported."));
    EXPECT_TRUE(informative.contains(m_data
                                     + "/scan/broken.nii: The file could not be read "
                                       "(IO.NiftiIo): The file is too short for a NIfTI "
                                       "header"))
        << informative.toStdString();
    ASSERT_EQ(m_project->descriptors().size(), 1u);
    EXPECT_EQ(m_project->descriptors()[0]->originalDataPath(), image);
    // The count alone would not show that the labels arrived; this checks that the first layer
    // holds data.
    EXPECT_TRUE(m_project->descriptors()[0]->pixelwise(0)->hasData());
    dialog->dialog().hide();
}

// Import on the DICOM page with no series ticked says why nothing happens.
TEST_F(ImportDialogTest, DicomImportWithoutSeriesSaysSo)
{
    ::setenv("TEAMCITY_VERSION", "", 1);
    const auto restore = qScopeGuard([] { ::setenv("TEAMCITY_VERSION", "1", 1); });
    auto dialog = open(Import::DicomTab);
    dialog->dialog().setModal(false);
    dialog->dialog().show();
    // Matched by the text of the box. It must be registered before the click, which blocks while
    // the box is open.
    ModalResponder::instance()->accept(QStringLiteral("Tick at least one series to import."));
    find<QPushButton>(*dialog, "dicomImport")->click();
    EXPECT_EQ(ModalResponder::instance()->seen().size(), 1u);
    // The refusal leaves the dialog open, so a series can still be ticked.
    EXPECT_TRUE(dialog->dialog().isVisible());
    dialog->dialog().hide();
}

// "Recent Projects" offers only other projects; with none to offer it cannot be pressed, instead
// of popping up an empty menu.
TEST_F(ImportDialogTest, RecentProjectsButtonOffersOtherProjectsOnly)
{
    ProjectHelpers::clearRecent();
    // The list is kept in shared settings, so it is emptied at the end as well, even if an
    // assertion leaves the test early.
    const auto clear = qScopeGuard([] { ProjectHelpers::clearRecent(); });
    // The open project's own path is the single entry, and the dialog has to filter it out. That
    // leaves nothing to offer, so the button is disabled.
    ProjectHelpers::pushToRecentFront(QStringLiteral("This one"), m_project->settings().path);
    {
        auto dialog = open(Import::ProjectTab);
        EXPECT_FALSE(find<QToolButton>(*dialog, "OtherProjectRecent")->isEnabled());
    }
    ProjectHelpers::pushToRecentFront(QStringLiteral("Other"), QStringLiteral("/data/other"));
    // Opened anew after the second push, so that the list it works with contains the other
    // project.
    auto dialog = open(Import::ProjectTab);
    auto *button = find<QToolButton>(*dialog, "OtherProjectRecent");
    ASSERT_TRUE(button->isEnabled());
    auto *menu = button->findChild<QMenu *>();
    ASSERT_NE(menu, nullptr);
    // Two entries are stored but one is offered: the open project is still left out.
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->text(), "Other");
    menu->actions()[0]->trigger();
    EXPECT_EQ(find<QLineEdit>(*dialog, "OtherProjectPath")->text(), "/data/other");
}

// Shrunk to its smallest size, every page still shows each explanation whole: no wrapped text
// squeezed below its lines, none drawn over the next one.
TEST_F(ImportDialogTest, SmallestDialogKeepsEveryExplanationWhole)
{
    for (const Import::Tab tab : {Import::ProjectTab, Import::DataListTab}) {
        SCOPED_TRACE(int(tab));
        auto dialog = open(tab);
        QDialog &box = dialog->dialog();
        box.setModal(false);
        box.show();
        // Qt raises this to the smallest size the layout permits, which is the size to be checked.
        box.resize(1, 1);
        // Applies the new size at once; no event loop runs here that would do it later.
        box.layout()->activate();
        QCoreApplication::sendPostedEvents();
        QWidget *page = find<QStackedWidget>(*dialog, "tabs")->currentWidget();
        std::vector<QRect> seen;
        for (QLabel *label : page->findChildren<QLabel *>()) {
            // Visibility is asked relative to the page. Labels without word wrap are skipped
            // because their height does not depend on their width.
            if (!label->isVisibleTo(page) || !label->wordWrap() || label->text().isEmpty())
                continue;
            SCOPED_TRACE(label->objectName().toStdString());
            // heightForWidth() gives the height the wrapped text needs at the present width;
            // anything less would cut off lines.
            EXPECT_GE(label->height(), label->heightForWidth(label->width()));
            // Labels may sit in different parent widgets, so their rectangles are brought into the
            // page's coordinates before they are compared.
            const QRect area(label->mapTo(page, QPoint(0, 0)), label->size());
            for (const QRect &other : seen)
                EXPECT_FALSE(area.intersects(other));
            seen.push_back(area);
        }
        // Makes sure that explanations were really found; with none the loop would pass without
        // checking anything.
        EXPECT_GE(seen.size(), 2u);
        box.hide();
    }
}

TEST_F(ImportDialogTest, ServerProjectsUploadAndHideTheLinkChoices)
{
    // The project is built directly as a remote one, since the fixture's own project is local.
    Project remote(false, Project::Type::Remote);
    Import::ImportDialog dialog(remote, m_data, Import::DicomTab, nullptr);
    EXPECT_TRUE(find<QComboBox>(dialog, "dicomCopyChoice")->isHidden());
    EXPECT_TRUE(find<QComboBox>(dialog, "listCopyOrLink")->isHidden());
    auto *files = find<QComboBox>(dialog, "filesCopyChoice");
    // The box stays but offers two forms of upload in place of copying or linking.
    EXPECT_EQ(files->currentText(), "Upload original file");
    EXPECT_EQ(files->itemText(1), "Upload as QuarvexFile");
    const auto result = dialog.collect(QDialog::Accepted);
    // A server project cannot link to local files, so copy comes back true although nothing was
    // chosen.
    EXPECT_TRUE(std::get<Import::ImportFiles>(result.choice).copy);
}

}  // namespace
}  // namespace Quarvex
