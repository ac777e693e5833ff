/*
 * Runs the whole database page on real project files and checks that what the user does in the
 * gallery's menu, the preview, the export dialogs or by dropping files reaches the datasets, their
 * files and the page's own labels. Message boxes and file dialogs are answered in advance: a test
 * queues its answers, triggers the action and then reads which boxes were seen, so the queue has
 * to be filled before the trigger. Pointers to datasets, the page and the sort filter belong to
 * the currently open project and end with it.
 */
#include "common/ui/UiHelpers.h"
#include "dataset/DataDescriptor.h"
#include "dataset/DataSet.h"
#include "dataset/DataSetPixelwiseData.h"
#include "io/ImageLoading.h"
#include "project/Project.h"
#include "project/ProjectFactory.h"
#include "project/ProjectSortFilter.h"
#include "project/ThumbnailLoader.h"
#include "support/ClearButtonFades.h"
#include "support/Controls.h"
#include "support/FixtureProject.h"
#include "support/HeldFileWrites.h"
#include "support/PrintQString.h"
#include "support/TestFiles.h"
#include "views/database/DatabaseLogic.h"
#include "views/database/ui/DatabaseView.h"
#include "views/database/ui/FilterWidgets.h"
#include "views/database/ui/TagSelector.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Properties.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Qt/ProgressDialog.h>
#include <Quarvex/Testing/FileDialogAnswers.h>
#include <Quarvex/Testing/LogCapture.h>
#include <Quarvex/Testing/ModalResponder.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace Quarvex;
using Testing::control;
using Testing::FileDialogAnswers;
using Testing::ModalResponder;

namespace {

// A fresh eight-dataset fixture per test (the actions change files). Row 6 is read-only, rows 0
// and 5 have label maps, rows 1 and 5 are volumes.
class DatabaseActionsTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        // The responder is one object shared by all tests, so boxes seen earlier would otherwise
        // be counted here.
        ModalResponder::instance()->reset();
        Testing::FixtureOptions options;
        options.datasets = 8;
        Testing::writeFixtureProject(projectFolder, options);
        open(false);
    }
    void TearDown() override
    {
        // The watcher filters events of the whole application; it goes first so that it sees
        // nothing of the teardown.
        progressWatch.reset();
        // The tag actions fill the tag filter's number field, whose clear button fades in.
        if (page)
            Testing::settleClearButtonFades(*page);
        // The page was built on the loader, the sort filter and the project, so it has to go
        // before them, and the sort filter before the project.
        page.reset();
        loader.reset();
        sortFilter.reset();
        project.reset();
        // An answer left in the queue means that a box the test expected never appeared.
        EXPECT_EQ(ModalResponder::instance()->pendingAnswers(), 0u);
    }

    // Opens the project in `projectFolder` with a new sort filter, loader and page, and can be
    // called again within a test. Pointers obtained from row() or the page before the call are
    // invalid afterwards.
    void open(bool readOnly)
    {
        // Assigning the new project destroys the old one, so the page and the sort filter built on
        // it have to be gone by then.
        page.reset();
        sortFilter.reset();
        project = Testing::openFixtureProject(projectFolder, readOnly);
        sortFilter = std::make_unique<ProjectSortFilter>(*project);
        loader = std::make_unique<ThumbnailLoader>(16, false);
        page = std::make_unique<DatabaseView>(*project, *sortFilter, *loader);
        // Sized but not shown: a test that asks a widget for isVisible() has to show the page
        // first or use isVisibleTo().
        page->resize(1400, 900);
    }

    // Borrowed pointer by position in the project's list. Deleting a dataset moves the later ones
    // up, so tests that delete keep identifiers instead.
    DataDescriptor *row(int index) { return project->descriptors()[std::size_t(index)].get(); }
    // Finds a gallery entry by its exact text; null tells that the page has no such entry at all,
    // which is different from a hidden one.
    QAction *action(const QString &text)
    {
        for (QAction *entry : control<DatabaseView::Gallery>(*page, "Gallery")->actions())
            if (entry->text() == text)
                return entry;
        return nullptr;
    }
    void trigger(const QString &text)
    {
        QAction *entry = action(text);
        // A fatal assertion leaves only this helper; the test itself goes on after a missing
        // entry.
        ASSERT_NE(entry, nullptr) << text.toStdString();
        entry->trigger();
    }

    /// A new eight-dataset project in the named folder, opened in a new page.
    void openFresh(const QString &name)
    {
        // The member is changed too, so a later open() finds the same project. The name has to be
        // new within the test to get an untouched folder.
        projectFolder = folder.path() + "/" + name;
        Testing::FixtureOptions options;
        options.datasets = 8;
        Testing::writeFixtureProject(projectFolder, options);
        open(false);
    }
    /// A grey 32 x 24 picture in the test folder; its path.
    QString picture(const QString &name) const
    {
        QImage image(32, 24, QImage::Format_Grayscale8);
        image.fill(120);
        const QString path = folder.path() + "/" + name;
        // An empty path reports that the picture could not be saved.
        return image.save(path) ? path : QString();
    }
    void drop(const QStringList &paths)
    {
        // Plays a whole drag: the page gets the enter event first and then the drop, as it would
        // from a user. sendEvent() delivers at once, which is why the data and both events can
        // live on the stack.
        QList<QUrl> urls;
        for (const QString &path : paths)
            urls << QUrl::fromLocalFile(path);
        QMimeData data;
        data.setUrls(urls);
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(page.get(), &enter);
        QDropEvent event(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(page.get(), &event);
    }
    /// The user presses Cancel in the next progress dialog shown once its task made `steps`.
    void cancelProgressAfterSteps(int steps)
    {
        // The dialog does not exist yet when this is called, so a filter on the application waits
        // for a progress dialog to be shown and only then connects to its progress.
        progressWatch
            = std::make_unique<UI::LambdaFilter>(nullptr, [steps](QObject *watched, QEvent *event) {
                  auto *dialog = qobject_cast<ProgressDialog *>(watched);
                  if (dialog && event->type() == QEvent::Show)
                      QObject::connect(
                          dialog, &ProgressDialog::taskStateChanged, dialog,
                          [dialog, steps](const QString &, const QString &, int current, int) {
                              // With "at least", the click still comes if the count jumps past
                              // `steps`. The first push button found in the dialog is taken to be
                              // Cancel.
                              if (current >= steps)
                                  dialog->findChild<QPushButton *>()->click();
                          });
                  // The filter only watches; returning false lets every event reach its receiver.
                  return false;
              });
        qApp->installEventFilter(progressWatch.get());
    }

    // Has to stand before `projectFolder`, whose initialiser reads its path.
    QTemporaryDir folder;
    QString projectFolder = folder.path() + "/p";
    // Held by its base class; its life decides how long the application's events are watched.
    std::unique_ptr<QObject> progressWatch;
    std::unique_ptr<Project> project;
    std::unique_ptr<ProjectSortFilter> sortFilter;
    std::unique_ptr<ThumbnailLoader> loader;
    std::unique_ptr<DatabaseView> page;
};

TEST_F(DatabaseActionsTest, DeletingAMixedSelectionKeepsTheReadOnlyDataset)
{
    DataDescriptor *readOnly = row(6);
    DataDescriptor *writable = row(1);
    ASSERT_TRUE(readOnly->readonly());
    // Both identifiers are copied before the deletion, as they are needed to look the datasets up
    // afterwards.
    const QString readOnlyId = readOnly->identifier();
    const QString writableId = writable->identifier();
    sortFilter->setSelection({readOnly, writable});
    EXPECT_TRUE(action("Delete")->isEnabled());

    // The answer is tied to a piece of the box's text and to the button to press.
    ModalResponder::instance()->pressButton("You are about to remove", "&Yes");
    trigger("Delete");
    ASSERT_EQ(ModalResponder::instance()->seen().size(), 1u);
    // Two datasets are selected, but only the writable one is counted in the question.
    EXPECT_EQ(ModalResponder::instance()->seen()[0].text, deleteQuestionText(1, true));
    EXPECT_EQ(project->descriptors().size(), 7u);
    EXPECT_NE(project->findDescriptorFromID(readOnlyId), nullptr);
    EXPECT_EQ(project->findDescriptorFromID(writableId), nullptr);
    EXPECT_EQ(page->findChild<QLabel *>("LabelNbData")->text(), "7 datasets");

    // A selection of read-only datasets only offers nothing to delete.
    sortFilter->setSelection({project->findDescriptorFromID(readOnlyId)});
    EXPECT_FALSE(action("Delete")->isEnabled());
    EXPECT_EQ(action("Delete")->toolTip(), "Read-only datasets cannot be deleted.");
}

TEST_F(DatabaseActionsTest, HostApplicationIsNotStartedWhenTheSaveOfEditsFails)
{
    int started = 0;
    // Replaces the start of the other program by a counter, so nothing is really launched.
    page->openInHostApplication = [&](const Project &, const DataDescriptor &) { ++started; };
    // Answers a failed save with Discard, so the flow goes on without asking anyone.
    project->setFailureCallback([](std::string) {
        return std::make_tuple(Project::FailureAction::Discard, std::string());
    });
    DataDescriptor *record = row(0);
    ASSERT_TRUE(project->loadDataSet(*record, nullptr));
    // An edit that cannot be written: the label file's place is taken by a folder.
    project->currentDataSet()->pixelwise()->incrementDataTimestamp();
    // Read before the file is removed, because the folder has to take exactly this path.
    const QString labelFile = record->pixelwise()->dataPath();
    ASSERT_TRUE(QFile::remove(labelFile));
    // Creates a folder in the file's place with another one inside, so it is not empty and cannot
    // simply be removed or written over as a file.
    ASSERT_TRUE(QDir().mkpath(labelFile + "/blocked"));

    sortFilter->setSelection({record});
    Testing::LogCapture log;
    trigger("Open in Quarvex Halvard");
    EXPECT_EQ(started, 0);
    // The error box (logged under the test environment) carries the save's failure.
    EXPECT_TRUE(
        log.contains(Log::Error, "Vindra.Utils", "Saving failed and result has been discarded"));

    // A read-only dataset has nothing to save and opens.
    DataDescriptor *readOnly = row(6);
    // Loading row 6 makes it the current dataset, so the dataset whose save failed no longer plays
    // a part.
    ASSERT_TRUE(project->loadDataSet(*readOnly, nullptr));
    sortFilter->setSelection({readOnly});
    trigger("Open in Quarvex Halvard");
    // The counter goes from 0 to 1, so this start is the only one in the test.
    EXPECT_EQ(started, 1);
}

// Before the host application starts, the loaded dataset's edit is written on a worker: the
// page's thread keeps turning behind the "Saving..." window while the write is held, and the
// host starts on the written file.
TEST_F(DatabaseActionsTest, HostApplicationStartsAfterTheEditIsWrittenOnAWorker)
{
    DataDescriptor *record = row(0);
    bool writtenBeforeStart = false;
    // Compares the timestamps at the moment of the start: they are equal only if the edit had
    // already reached the file. A check after the trigger could not tell a save before the start
    // from one after it.
    page->openInHostApplication = [&](const Project &, const DataDescriptor &) {
        writtenBeforeStart = record->pixelwise()->fileTimestamp()
                             == project->currentDataSet()->pixelwise()->dataTimestamp();
    };
    ASSERT_TRUE(project->loadDataSet(*record, nullptr));
    DataSet::PixelwiseData &layer = *project->currentDataSet()->pixelwise();
    // A single voxel is set so that the value can be looked for in the file later.
    layer.labelMap()->get(0)->mem()->as<uint8_t>()->at(1, 1, 0) = 1;
    // The voxel was written straight into memory, past the layer. Its flags are therefore
    // refreshed here, and the raised timestamp below marks the edit as not yet saved.
    layer.refreshFlagsByHistogram(0);
    layer.incrementDataTimestamp();

    sortFilter->setSelection({record});
    {
        // Holds the file write and evaluates the given function meanwhile, here whether the save
        // window is on the screen. The braces end the hold before the file is read back.
        Testing::HeldFileWrites writes(
            [] { return Testing::windowShown(QStringLiteral("DataSetSaveDialog")); });
        trigger("Open in Quarvex Halvard");
        // One edit, one write: the action must not save twice.
        EXPECT_EQ(writes.attempts(), 1);
        EXPECT_TRUE(writes.allOffApplicationThread());
        EXPECT_TRUE(writes.turnedWhileHeld());
        EXPECT_TRUE(writes.whileHeldResult()) << "no progress window while the write was held";
    }
    // Also stays false if the host was never started, so it covers that case as well.
    EXPECT_TRUE(writtenBeforeStart);
    // Loaded anew from the disk, because the dataset in memory has the voxel in any case.
    auto stored = IO::loadSharedImageSetFromPath(record->pixelwise()->dataPath(), QString(),
                                                 nullptr, nullptr);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->get(0)->mem()->as<uint8_t>()->at(1, 1, 0), 1);
}

TEST_F(DatabaseActionsTest, CreateDataListWritesTheSelectionAtomically)
{
    const QString target = folder.path() + "/list.txt";
    // Row 3 comes before row 0, and the expected text keeps that order instead of the project's.
    sortFilter->setSelection({row(3), row(0)});
    {
        // The braces take back the dialog answers and the log capture before the file is examined.
        FileDialogAnswers answers;
        answers.choose(target);
        Testing::LogCapture log;
        trigger("Create Data List");
        ASSERT_EQ(answers.requests().size(), 1u);
        EXPECT_TRUE(log.contains(Log::Info, "Vindra.Utils", "Data list has been created."));
    }
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    // Built by the same function that makes the list's text, so the header and the line feeds are
    // checked separately below.
    const QByteArray expected = dataListText({row(3), row(0)}).toUtf8();
    EXPECT_EQ(written, expected);
    EXPECT_TRUE(written.startsWith("Data;Segmentation;GeometricAnnotations\n"));
    // A header and two datasets make three lines, with a line feed only between them.
    EXPECT_EQ(written.count('\n'), 2) << "no line feed after the last line";
}

TEST_F(DatabaseActionsTest, DroppedFilesAreImportedWithTheSummary)
{
    QImage picture(32, 24, QImage::Format_Grayscale8);
    picture.fill(120);
    const QString file = folder.path() + "/dropped.png";
    ASSERT_TRUE(picture.save(file));
    QMimeData data;
    // One local file and one remote address: the drag is accepted for the sake of the first, and
    // only that one is imported.
    data.setUrls({QUrl::fromLocalFile(file), QUrl("https://example.org/remote.png")});

    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(page.get(), &enter);
    EXPECT_TRUE(enter.isAccepted());

    // The boxes come one after the other: first the question about copying, which is declined,
    // then the summary.
    ModalResponder::instance()->pressButton("make a copy of the data", "&No");
    ModalResponder::instance()->accept("Data Import");
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(page.get(), &drop);
    // Eight datasets and the one local file make nine.
    EXPECT_EQ(project->descriptors().size(), 9u);
    // An imported dataset is put at the end of the list.
    EXPECT_EQ(project->descriptors().back()->originalDataPath(), file);
    EXPECT_EQ(page->findChild<QLabel *>("LabelNbData")->text(), "9 datasets");
    // A reference into the responder, read here before the project is opened again.
    const auto &seen = ModalResponder::instance()->seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].title, "Import Data");
    EXPECT_EQ(seen[1].title, "Data Import") << "the import summary";

    // A read-only project refuses the drag already.
    open(true);
    QDragEnterEvent refused(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // Cleared by hand, so an accepted event at the end could only be the page's doing.
    refused.setAccepted(false);
    QApplication::sendEvent(page.get(), &refused);
    EXPECT_FALSE(refused.isAccepted());
}

TEST_F(DatabaseActionsTest, PreviewPanelFollowsTheSelection)
{
    auto *table = page->findChild<QTableWidget *>("PreviewTable");
    auto *empty = page->findChild<QLabel *>("PreviewEmptyLabel");
    // The editors are made anew for each selection.
    const auto tags = [this] { return control<TagSelector>(*page, "PreviewTagSelector"); };
    // isVisible() is true only inside a shown window, so the label checks below need this.
    page->show();
    EXPECT_TRUE(empty->isVisible());

    sortFilter->setSelection({row(1)});
    EXPECT_FALSE(empty->isVisible());
    QStringList labels;
    // Column 0 holds the labels and column 1 the values.
    for (int r = 0; r < table->rowCount(); ++r)
        labels << table->item(r, 0)->text();
    EXPECT_EQ(labels,
              (QStringList{"Name", "Original path", "Patient Name", "Import Time", "Dimensions",
                           "Channels", "Spacing", "Modality", "License", "Comments"}));
    EXPECT_EQ(table->item(0, 1)->text(), row(1)->name());
    // Row 1 is a volume, so the dimensions have three numbers.
    EXPECT_EQ(table->item(4, 1)->text(), "40 x 40 x 12");
    ASSERT_NE(tags(), nullptr);
    EXPECT_FALSE(tags()->isReadOnly());

    // Renaming through the name cell reaches the dataset.
    table->item(0, 1)->setText("Renamed");
    EXPECT_EQ(row(1)->name(), "Renamed");

    // Two datasets: the editors show the first one and are locked with the reason.
    sortFilter->setSelection({row(2), row(1)});
    // Fetched again: the selector from the previous selection must not be used any more.
    ASSERT_NE(tags(), nullptr);
    EXPECT_TRUE(tags()->isReadOnly());
    EXPECT_EQ(tags()->toolTip(), "Tags cannot be changed with a multiple selection");
    EXPECT_FALSE(control<QComboBox>(*page, "PreviewLicense")->isEnabled());
    // Row 2 was selected first, so its values are shown although row 1 has the lower index.
    EXPECT_EQ(table->item(0, 1)->text(), row(2)->name());
    EXPECT_FALSE(table->item(0, 1)->flags() & Qt::ItemIsEditable);

    // A read-only dataset explains why its values cannot change.
    sortFilter->setSelection({row(6)});
    EXPECT_TRUE(tags()->isReadOnly());
    // Only the end is compared, as other text may stand before the reason.
    EXPECT_TRUE(table->item(0, 1)->toolTip().endsWith(
        "Value cannot be changed, because the dataset is read-only"));

    sortFilter->setSelection({});
    EXPECT_TRUE(empty->isVisible());
    // Without a selection the table is emptied, not just covered by the label.
    EXPECT_EQ(table->rowCount(), 0);
}

TEST_F(DatabaseActionsTest, ContextMenuEntriesAndTagActions)
{
    // With nothing selected the gallery offers no menu at all; the first selection turns it on.
    EXPECT_EQ(control<DatabaseView::Gallery>(*page, "Gallery")->contextMenuPolicy(),
              Qt::NoContextMenu);
    sortFilter->setSelection({row(2)});
    EXPECT_EQ(control<DatabaseView::Gallery>(*page, "Gallery")->contextMenuPolicy(),
              Qt::CustomContextMenu);
    EXPECT_TRUE(action("Annotate")->isVisible());
    EXPECT_TRUE(action("Export Data...")->isVisible());
    EXPECT_FALSE(action("Export Segmentation")->isVisible()) << "row 2 has no label map";

    // Setting a tag on two datasets through the tag's sub-menu.
    sortFilter->setSelection({row(1), row(2)});
    // Annotating works on a single dataset, so the entry disappears with the second one.
    EXPECT_FALSE(action("Annotate")->isVisible());
    QAction *reviewed = action("Reviewed");
    ASSERT_NE(reviewed, nullptr);
    EXPECT_TRUE(reviewed->isVisible());
    reviewed->menu()->actions()[0]->trigger();  // "Set"
    // Both datasets are checked, because the menu has to change the whole selection and not just
    // its first dataset.
    EXPECT_TRUE(row(1)->tags().values()[0].asBool());
    EXPECT_TRUE(row(2)->tags().values()[0].asBool());

    // "Show Datasets with the same Tags": a false bool tag stays unfiltered.
    row(2)->requestTagChange(0, TagValue::fromBool(false));
    sortFilter->setSelection({row(2)});
    trigger("Show Datasets with the same Tags");
    const TagFilterState &state = control<TagFilterDropDown>(*page, "TagFilter")->state();
    EXPECT_EQ(state.filters[0], "");
    // A choice at index 0 is left unfiltered as well, like the false flag. Any other value is
    // filtered by its index, which for this row is 2.
    EXPECT_EQ(state.filters[1], row(2)->tags().values()[1].asEnum() == 0 ? "" : "2");
    // The number has no such exception: every dataset still listed has to have the same score as
    // row 2.
    for (DataDescriptor *shown : sortFilter->sortedFiltered())
        EXPECT_EQ(shown->tags().values()[2].asFloat(), row(2)->tags().values()[2].asFloat());
}

TEST_F(DatabaseActionsTest, ShareLinkOfOneServerDatasetGoesToTheClipboard)
{
    EXPECT_EQ(action("Copy share link"), nullptr) << "a local project has no share links";

    // The fixture's datasets served from an address that is never contacted here.
    Properties block("project");
    // The local project's settings serve as the server project's description, so both hold the
    // same datasets.
    project->configuration(&block);
    // The page and the sort filter have to go before `project` is replaced. The loader does not
    // depend on the project and is used again for the new page.
    page.reset();
    sortFilter.reset();
    const QString address = "http://127.0.0.1:9/api/v1/projects/3";
    project = ProjectFactory::openServerProject(address, block, false);
    sortFilter = std::make_unique<ProjectSortFilter>(*project);
    page = std::make_unique<DatabaseView>(*project, *sortFilter, *loader);
    ASSERT_NE(action("Copy share link"), nullptr);

    // A known text, so that an untouched clipboard can be told from one that was written.
    QGuiApplication::clipboard()->setText("before");
    sortFilter->setSelection({row(1), row(2)});
    EXPECT_FALSE(action("Copy share link")->isVisible());
    // Triggered although hidden, to show that the action itself checks the number of datasets.
    trigger("Copy share link");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "before") << "two datasets: no link";

    sortFilter->setSelection({row(2)});
    EXPECT_TRUE(action("Copy share link")->isVisible());
    trigger("Copy share link");
    // The address is percent-encoded, ":" as %3A and "/" as %2F. The only "&" left is therefore
    // the one that separates the project from the dataset.
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              "quarvexvindra:open-project?project=http%3A%2F%2F127.0.0.1%3A9%2Fapi%2Fv1%2Fprojects"
              "%2F3&dataset="
                  + row(2)->identifier());
}

TEST_F(DatabaseActionsTest, MeshExportChecksDimensionAndExtension)
{
    // Captures all three attempts below; their messages differ, so one log is enough.
    Testing::LogCapture log;
    sortFilter->setSelection({row(0)});  // 2D: refused before any dialog
    page->exportMesh();
    EXPECT_TRUE(
        log.contains(Log::Error, "Vindra.Utils", "2D annotations cannot be exported as meshes."));

    sortFilter->setSelection({row(5)});  // a volume with a label map
    FileDialogAnswers answers;
    answers.choose(folder.path() + "/mesh.STL");  // the extension test is case-sensitive
    page->exportMesh();
    EXPECT_TRUE(log.contains(Log::Error, "Vindra.Utils", "Incorrect file extension."));
    // The refused name must not leave a file behind.
    EXPECT_FALSE(QFile::exists(folder.path() + "/mesh.STL"));

    // Queued only now, for the second call; the first answer has been used up.
    answers.choose(folder.path() + "/mesh.stl");
    page->exportMesh();
    EXPECT_TRUE(log.contains(Log::Info, "Vindra.Utils", "1 mesh(es) have been exported."));
    EXPECT_TRUE(QFile::exists(folder.path() + "/mesh.stl"));
}

// The export dialogs remember their folder under their key; a name without extension gets the
// chosen format's, and a typed known extension picks its writer whatever filter was chosen.
TEST_F(DatabaseActionsTest, ExportsTakeTheTypedOrChosenExtensionAndRememberTheFolder)
{
    sortFilter->setSelection({row(5)});  // a volume with a label map
    const QString out = folder.path() + "/out";
    ASSERT_TRUE(QDir().mkpath(out));
    FileDialogAnswers answers;
    // The answers are taken in order, one per export below: a name without extension gets
    // ".nii.gz" from the chosen format, a typed ".nii.gz" wins over the chosen MetaImage, and the
    // label map gets ".mhd".
    answers.choose(out + "/knee", "NIFTI Compressed (*.nii.gz)");
    answers.choose(out + "/scan.nii.gz", "MetaImage (*.mhd)");
    answers.choose(out + "/labels", "MetaImage (*.mhd)");
    trigger("Export Data...");
    trigger("Export Data...");
    page->exportLabelMap(false);

    const QByteArray compressed = Testing::readFile(out + "/knee.nii.gz");
    ASSERT_GE(compressed.size(), 2);
    EXPECT_EQ(compressed.left(2), QByteArray("\x1f\x8b")) << "gzip, as the name says";
    // The extension has to replace the bare name, not produce a second file beside it.
    EXPECT_FALSE(QFile::exists(out + "/knee"));
    EXPECT_TRUE(QFile::exists(out + "/scan.nii.gz"));
    // The chosen format's extension must not be added to a name that already has a known one.
    EXPECT_FALSE(QFile::exists(out + "/scan.nii.gz.mhd"));
    EXPECT_TRUE(QFile::exists(out + "/labels.mhd"));
    ASSERT_EQ(answers.requests().size(), 3u);
    // Image data and label maps use the same key, so they also share the remembered folder.
    for (const auto &request : answers.requests())
        EXPECT_EQ(request.id, "ExportLabelsVolume");
    EXPECT_EQ(answers.requests()[1].startDir, out) << "the folder of the first export";
}

TEST_F(DatabaseActionsTest, LabelMapsOfAllLayersGoToOneDicomFile)
{
    sortFilter->setSelection({row(5)});  // a volume with a label map
    const QString target = folder.path() + "/labels.dcm";
    FileDialogAnswers answers;
    answers.choose(target);
    Testing::LogCapture log;
    page->exportLabelMap(true);
    ASSERT_EQ(answers.requests().size(), 1u);
    EXPECT_EQ(answers.requests()[0].caption, "Export annotation as label map");
    EXPECT_TRUE(log.contains(Log::Info, "Vindra.Utils",
                             "The annotation has been exported as a label map."));
    // Only shows that something was written; the contents are not read here.
    EXPECT_GT(QFileInfo(target).size(), 0);
}

TEST_F(DatabaseActionsTest, TagRedefinitionAndDeletingThePreviewedDataset)
{
    auto *sort = page->findChild<QComboBox *>("Sort");
    // Eight fixed entries fill the indices 0 to 7 and the three tags follow at 8, 9 and 10, so
    // this is the last tag.
    sort->setCurrentIndex(10);  // "Score"
    std::vector<TagType> tags = project->tagSystem().tagTypes();
    tags.pop_back();  // "Score" goes
    ASSERT_TRUE(project->tagSystem().defineNewTags(tags));
    EXPECT_EQ(sort->currentIndex(), 0) << "back to Name";
    // One tag fewer leaves 8 fixed entries and 2 tags; index 9 is now the last entry.
    EXPECT_EQ(sort->count(), 8 + 2);
    EXPECT_EQ(sort->itemText(9), "Quality");

    // The preview lets go of a dataset before it is deleted.
    DataDescriptor *doomed = row(2);
    sortFilter->setSelection({doomed});
    // Makes sure that the preview really holds the dataset, as the null check below would
    // otherwise prove nothing.
    ASSERT_EQ(page->previewDescriptor(), doomed);
    ModalResponder::instance()->pressButton("You are about to remove", "&Yes");
    page->maybeDeleteDescriptors();
    EXPECT_EQ(page->previewDescriptor(), nullptr);
    // The page is not shown in this test, so isVisible() would be false in any case.
    EXPECT_TRUE(page->findChild<QLabel *>("PreviewEmptyLabel")->isVisibleTo(page.get()));
}

// The page's edit flows, each on a project of its own: what the user does in the preview, the
// context menu or by dropping files, and what the datasets, their files and the page show after.
TEST_F(DatabaseActionsTest, EditFlowsOfThePreviewTheMenuAndTheDrop)
{
    // Searches the licences of the project that is open when it is called, as each flow has its
    // own project and ids may differ between them.
    const auto licenseId = [this](const QString &name) {
        for (const auto &license : project->datasetLicenseSystem().definedLicenses())
            if (QString::fromStdString(license.info.name.value()) == name)
                return license.id;
        return QString();
    };
    const auto subMenuEntry = [this](const QString &entry, const QString &text) {
        QAction *parent = action(entry);
        // Covers both a missing entry and one without a sub-menu. The casts give all returns one
        // type, which the lambda's deduced return type needs.
        if (!parent || !parent->menu())
            return static_cast<QAction *>(nullptr);
        for (QAction *item : parent->menu()->actions())
            if (item->text() == text)
                return item;
        return static_cast<QAction *>(nullptr);
    };
    struct Flow
    {
        const char *name;
        // Everything is looked up inside the function, since the project and the page are replaced
        // before each flow. A fatal assertion ends only the flow it stands in.
        std::function<void()> run;
    };
    const std::vector<Flow> flows{
        {"licence chosen in the preview",
         [&] {
             sortFilter->setSelection({row(1)});
             QComboBox *licence = control<QComboBox>(*page, "PreviewLicense");
             ASSERT_NE(licence, nullptr);
             licence->setCurrentIndex(licence->findText("Restricted"));
             EXPECT_EQ(row(1)->datasetLicenseId(), licenseId("Restricted"));
             licence->setCurrentIndex(0);  // "None"
             EXPECT_EQ(row(1)->datasetLicenseId(), QString());
         }},
        {"tag ticked in the preview",
         [&] {
             sortFilter->setSelection({row(1)});
             // The fixture's value is not assumed; a click has to give the opposite of whatever it
             // was.
             const bool before = row(1)->tags().values()[0].asBool();
             auto *reviewed
                 = control<TagSelector>(*page, "PreviewTagSelector")->findChild<QCheckBox *>();
             ASSERT_NE(reviewed, nullptr);
             reviewed->click();
             EXPECT_EQ(row(1)->tags().values()[0].asBool(), !before);
         }},
        {"empty name refused in the preview",
         [&] {
             sortFilter->setSelection({row(1)});
             const QString name = row(1)->name();
             QTableWidgetItem *cell = page->findChild<QTableWidget *>("PreviewTable")->item(0, 1);
             // An empty name has to be refused twice over: the dataset keeps its name, and the
             // cell is set back to it.
             cell->setText(QString());
             EXPECT_EQ(row(1)->name(), name);
             EXPECT_EQ(cell->text(), name) << "the cell shows the name that stays";
         }},
        {"Set License on two datasets",
         [&] {
             sortFilter->setSelection({row(1), row(2)});
             QAction *restricted = subMenuEntry("Set License", "Restricted");
             ASSERT_NE(restricted, nullptr);
             restricted->trigger();
             EXPECT_EQ(row(1)->datasetLicenseId(), licenseId("Restricted"));
             EXPECT_EQ(row(2)->datasetLicenseId(), licenseId("Restricted"));
             // Taking the licence away goes through the same sub-menu and leaves an empty id on
             // both datasets.
             subMenuEntry("Set License", "None")->trigger();
             EXPECT_EQ(row(1)->datasetLicenseId(), QString());
             EXPECT_EQ(row(2)->datasetLicenseId(), QString());
         }},
        {"Read-Only set and unset",
         [&] {
             sortFilter->setSelection({row(1), row(2)});
             subMenuEntry("Read-Only", "Set")->trigger();
             EXPECT_TRUE(row(1)->readonly());
             EXPECT_TRUE(row(2)->readonly());
             // The selection has not changed, so the entry has to follow the datasets' read-only
             // state.
             EXPECT_FALSE(action("Delete")->isEnabled()) << "read-only datasets stay";
             subMenuEntry("Read-Only", "Unset")->trigger();
             EXPECT_FALSE(row(1)->readonly());
             EXPECT_FALSE(row(2)->readonly());
             EXPECT_TRUE(action("Delete")->isEnabled());
         }},
        {"related data added and removed",
         [&] {
             // Related data is attached to the loaded dataset, row 1, while the menu acts on the
             // selected one, row 5. Both are needed before the entry makes sense.
             ASSERT_TRUE(project->loadDataSet(*row(1), nullptr));  // both are volumes
             sortFilter->setSelection({row(5)});
             EXPECT_FALSE(action("Remove from Related Data")->isVisible());
             trigger("Add to Related Data");
             ASSERT_EQ(row(1)->relatedData().size(), 1u);
             EXPECT_EQ(row(1)->relatedData()[0].ID, row(5)->identifier());
             // At any time only one of the two entries is offered, depending on whether the
             // selected dataset is already related.
             EXPECT_FALSE(action("Add to Related Data")->isVisible());
             trigger("Remove from Related Data");
             EXPECT_TRUE(row(1)->relatedData().empty());
             EXPECT_TRUE(action("Add to Related Data")->isVisible());
         }},
        {"Make Data Local",
         [&] {
             const QString original = picture("linked.png");
             // Declining the copy leaves the dataset reading the original file, the state that
             // this action is there to end.
             ModalResponder::instance()->pressButton("make a copy of the data", "&No");
             ModalResponder::instance()->accept("Data Import");
             drop({original});
             ASSERT_EQ(project->descriptors().size(), 9u);
             // The import is added after the eight fixture datasets, at index 8.
             DataDescriptor *linked = row(8);
             sortFilter->setSelection({linked});
             ASSERT_TRUE(action("Make Data Local")->isVisible());
             // Queued after the import, so these answers cannot be mixed up with its boxes.
             ModalResponder::instance()->pressButton("will be copied into the project folder",
                                                     "&Yes");
             ModalResponder::instance()->accept("has been copied into the project");
             trigger("Make Data Local");
             EXPECT_FALSE(action("Make Data Local")->isVisible());
             // The dataset no longer needs the file it was imported from.
             ASSERT_TRUE(QFile::remove(original));
             // With the original removed, loading can only succeed from the copy in the project.
             ASSERT_TRUE(project->loadDataSet(*linked, nullptr));
             // 32 is the width that picture() gives its image.
             EXPECT_EQ(project->currentDataSet()->image()->img()->descriptor().width, 32);
         }},
        {"drop import cancelled after its first file",
         [&] {
             // No answer is queued for a summary, because a cancelled import is not expected to
             // show one.
             ModalResponder::instance()->pressButton("make a copy of the data", "&No");
             // Has to be set up before the drop, which starts the import and shows the dialog.
             cancelProgressAfterSteps(1);
             drop({picture("first.png"), picture("second.png")});
             // The first file makes 8 + 1 = 9; the second is never added.
             EXPECT_EQ(project->descriptors().size(), 9u) << "the first file stays imported";
             EXPECT_EQ(page->findChild<QLabel *>("LabelNbData")->text(), "9 datasets");
             ASSERT_EQ(ModalResponder::instance()->seen().size(), 1u) << "no summary";
             EXPECT_EQ(ModalResponder::instance()->seen()[0].title, "Import Data");
         }},
    };
    for (std::size_t i = 0; i < flows.size(); ++i) {
        SCOPED_TRACE(flows[i].name);
        // The flows count the boxes they have seen, so each has to start from none.
        ModalResponder::instance()->reset();
        // The index gives every flow a folder of its own, "flow0", "flow1" and so on, so no flow
        // meets another's changes.
        openFresh(QString("flow%1").arg(i));
        flows[i].run();
        // Checked for each flow, so that a leftover answer is reported under the name of the flow
        // that queued it.
        EXPECT_EQ(ModalResponder::instance()->pendingAnswers(), 0u);
    }
}

}  // namespace
