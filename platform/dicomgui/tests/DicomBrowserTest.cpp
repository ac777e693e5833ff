/*
 * Tests the series model through a browser widget, the width of the browser's column titles, and
 * the import widget's selection and button. Files are written to temporary folders and the widgets
 * are driven from code, without user input. The model test builds up in steps: it lists a folder,
 * checks a row, then asks for locations of one series, of both and of none.
 */
#include <Quarvex/Core/Url.h>
#include <Quarvex/Dicom/DatasetCache.h>
#include <Quarvex/DicomGui/DicomBrowser.h>
#include <Quarvex/DicomGui/DicomBrowserModel.h>
#include <Quarvex/DicomGui/ImportFilesWidget.h>
#include <Quarvex/Testing/DicomFixtures.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QTableView>

#include <gtest/gtest.h>

namespace Quarvex {
namespace {

namespace Fixtures = Testing::DicomFixtures;

TEST(DicomBrowserModelTest, ListsTheSeriesOfAFolderAndTheirLocations)
{
    Testing::TemporaryDirectory dir("qvx-browser");
    const auto written = Fixtures::writeTwoSeriesFolder(dir.path());
    // Placed among the CT files to show that a file of another format neither adds a row nor
    // counts as an instance.
    QFile notes(QString::fromStdString(dir.file("ct/notes.txt")));
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("not DICOM");
    notes.close();

    DicomBrowser browser(nullptr, nullptr, nullptr);
    browser.setLocation(QString::fromStdString(dir.path()));
    DicomBrowserModel &model = browser.browserModel();
    ASSERT_EQ(model.rowCount(), 2);
    std::map<std::string, const Dicom::Series *> byUid;
    // Looked up by UID because rows are sorted by patient, date and description, not in the order
    // the fixture wrote them. The pointers stay valid as the test does not load another folder.
    for (const auto &series : model.series())
        byUid[series.seriesInstanceUid] = &series;
    ASSERT_EQ(byUid.count(written[0].seriesUid), 1u);
    ASSERT_EQ(byUid.count(written[1].seriesUid), 1u);
    const Dicom::Series &ct = *byUid[written[0].seriesUid];
    EXPECT_EQ(ct.modality, "CT");
    EXPECT_EQ(ct.instances.size(), written[0].files.size());
    EXPECT_EQ(byUid[written[1].seriesUid]->modality, "MR");

    EXPECT_TRUE(model.selectedSeries().empty());
    // `ct` refers to an element of the model's own list, so comparing addresses finds its row;
    // with two rows, not the first means the second.
    const int ctRow = &model.series()[0] == &ct ? 0 : 1;
    model.setSelected(ctRow, true);
    ASSERT_EQ(model.selectedSeries().size(), 1u);
    EXPECT_EQ(model.selectedSeries()[0], &ct);

    // One series in its own folder: that folder with the series named.
    const Filesystem::Url one(model.retrieveLocationString({&ct}, true));
    EXPECT_EQ(one.scheme(), "file");
    EXPECT_EQ(QDir::cleanPath(QString::fromStdString(one.toLocalFile())),
              QDir::cleanPath(QString::fromStdString(dir.file("ct"))));
    // Recursion was asked for, but the CT files lie directly in their folder, so "series" is the
    // only subquery.
    EXPECT_EQ(one.subqueries().size(), 1u);
    EXPECT_EQ(one.subqueries()[0].key, "series");
    EXPECT_EQ(one.subqueries()[0].value, written[0].seriesUid);
    // Both: the common folder, searched recursively.
    const Filesystem::Url both(
        model.retrieveLocationString({&model.series()[0], &model.series()[1]}, true));
    EXPECT_EQ(QDir::cleanPath(QString::fromStdString(both.toLocalFile())),
              QDir::cleanPath(QString::fromStdString(dir.path())));
    // The common folder is the parent here, with the files a level or more below it, so the
    // recursive request takes effect.
    EXPECT_TRUE(both.hasSubquery("recursive"));
    EXPECT_EQ(model.retrieveLocationString({}, true), "");
}

TEST(DicomBrowserTest, ColumnTitlesFitBeforeAnySeriesIsListed)
{
    DicomBrowser browser(std::make_shared<Dicom::DatasetCache>(), nullptr, nullptr);
    auto *view = browser.findChild<QTableView *>("seriesView");
    ASSERT_NE(view, nullptr);
    QHeaderView *header = view->horizontalHeader();
    // Checks each column but the last. The browser has no rows at this point, so the widths cannot
    // come from cell contents.
    for (int column = 0; column + 1 < header->count(); ++column)
        EXPECT_GE(header->sectionSize(column), header->sectionSizeHint(column))
            << view->model()->headerData(column, Qt::Horizontal).toString().toStdString();
}

TEST(ImportFilesWidgetTest, ChosenEntriesLeaveOutExcludedExtensions)
{
    Testing::TemporaryDirectory dir("qvx-files");
    for (const char *name : {"a.nii", "b.csv"}) {
        QFile file(QString::fromStdString(dir.file(name)));
        // Empty files are enough, since the filter looks at the suffix and at whether the entry is
        // a file, not at the content.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    ImportFilesWidget widget(1);
    const QString folder = QString::fromStdString(dir.path());
    widget.setCurrentDirectory(folder);
    EXPECT_EQ(QDir::cleanPath(widget.currentDirectory()), QDir::cleanPath(folder));
    widget.setExtensionBlacklist({"csv"});
    widget.selectEntry(folder + "/a.nii");
    // This file is already hidden by the filter, so the call finds no valid index and leaves the
    // selection as it was.
    widget.selectEntry(folder + "/b.csv");
    EXPECT_EQ(widget.selectedEntries(), std::set<QString>{folder + "/a.nii"});
    bool clicked = false;
    QObject::connect(&widget, &ImportFilesWidget::importClicked, [&] { clicked = true; });
    // Calls the click slot by name, which needs no button type here. The objects share a thread,
    // so the signal is delivered before the call returns and `clicked` can be checked at once.
    widget.findChild<QWidget *>("importButton")
        ->metaObject()
        ->invokeMethod(widget.findChild<QObject *>("importButton"), "click");
    EXPECT_TRUE(clicked);
}

}  // namespace
}  // namespace Quarvex
