/*
 * Runs the data-list scan on real files in a temporary folder and compares its result row by row.
 * The fixture creates images, a DICOM folder, an empty folder and an unloadable file; the scan
 * helper then writes a list and hands it to the importer. The tests look at two levels of the
 * result: the rows, which keep rejected entries with their messages, and the path collections,
 * which hold what may be imported.
 */
#include "../io/ImageFiles.h"
#include "project_format/ImportChoice.h"

#include <Quarvex/Testing/DicomFixtures.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace Quarvex {
namespace {

class DataListScanTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_folder = QString::fromStdString(m_dir.path());
        auto image = Testing::makeSet<uint8_t>(1, 2, 2, 1, [](size_t i, int) { return int(i); });
        for (const char *name : {"a.nii", "b.nii", "sub/c.nii"}) {
            QDir().mkpath(QFileInfo(m_folder + "/" + name).absolutePath());
            Testing::writeNifti(*image, (m_folder + "/" + name).toStdString());
        }
        QDir().mkpath(m_folder + "/dicom");
        Testing::DicomFixtures::writeCtSeries((m_folder + "/dicom").toStdString());
        QDir().mkpath(m_folder + "/empty");
        QFile notes(m_folder + "/notes.xyz");
        notes.open(QIODevice::WriteOnly);
        notes.write("x");
    }

    // The list is stored in its own "lists" subfolder, so relative entries need a leading "../".
    // Resolving them against the data folder or the working directory instead of the list's folder
    // would make the tests fail.
    Import::DataListScan scan(const QByteArray &content)
    {
        const QString list = m_folder + "/lists/list.txt";
        QDir().mkpath(m_folder + "/lists");
        QFile file(list);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        // The file is closed before the scan so that buffered content has reached the disk.
        file.close();
        return Import::scanDataList(list, nullptr);
    }

    Testing::TemporaryDirectory m_dir{"qvx-datalist"};
    QString m_folder;
};

TEST_F(DataListScanTest, LinesPathsAndChecks)
{
    const QByteArray list = m_folder.toUtf8() + "/a.nii;../b.nii\n"  // label relative to the list
                            + "../sub/c.nii\n"                       // dataset relative
                            + "../a.nii;\n"                          // a duplicate
                            + "../dicom\n../dicom\n"                 // folders may repeat
                            + "../empty\n"                           // no DICOM files in it
                            + "../missing.nii;../notes.xyz\n"        // neither is usable
                            + "\n";
    const auto result = scan(list);
    ASSERT_TRUE(result.opened);
    EXPECT_FALSE(result.tooManyPaths);
    // Eight lines give seven rows, because the blank line at the end produces none.
    ASSERT_EQ(result.rows.size(), 7u);
    struct Expected
    {
        QString data;
        bool accepted;
        QString message;
        QString label;
        QString labelMessage;
    };
    // A label's verdict is separate from its dataset's, and a line ending in ";" counts as having
    // no label, so both label fields stay empty. A missing file gets the same message as a folder
    // without DICOM files.
    const Expected expected[] = {
        {m_folder + "/a.nii", true, "This file might be imported.", m_folder + "/b.nii",
         "This file might be imported."},
        {m_folder + "/sub/c.nii", true, "This file might be imported.", {}, {}},
        {m_folder + "/a.nii", false, "This file is a duplicate.", {}, {}},
        {m_folder + "/dicom", true, "This directory might be imported.", {}, {}},
        {m_folder + "/dicom", true, "This directory might be imported.", {}, {}},
        {m_folder + "/empty", false, "No Dicom files found in this directory", {}, {}},
        {m_folder + "/missing.nii", false, "No Dicom files found in this directory",
         m_folder + "/notes.xyz", "This file is not loadable."},
    };
    for (std::size_t i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        const auto &row = result.rows[i];
        EXPECT_EQ(row.dataPath, expected[i].data);
        EXPECT_EQ(row.dataAccepted, expected[i].accepted);
        EXPECT_EQ(row.dataMessage, expected[i].message);
        EXPECT_EQ(row.labelPath, expected[i].label);
        EXPECT_EQ(row.labelMessage, expected[i].labelMessage);
    }
    // Rejected rows are left out: of seven rows, the duplicate, the empty folder and the missing
    // file drop away. The DICOM folder stays in twice, since the duplicate check applies to files
    // and not to folders.
    EXPECT_EQ(result.dataPaths, (std::vector<QString>{m_folder + "/a.nii", m_folder + "/sub/c.nii",
                                                      m_folder + "/dicom", m_folder + "/dicom"}));
    EXPECT_EQ(result.labelPaths.value(m_folder + "/a.nii"), m_folder + "/b.nii");
    EXPECT_TRUE(result.foundLabelMap);
}

// The scan stops at the second line, which has three paths. The row of the first line is kept, but
// its accepted dataset is withdrawn from the import, and the third line adds no row.
TEST_F(DataListScanTest, ThreePathsOnALineLeaveNothingToImport)
{
    const auto result = scan("../a.nii\n../a.nii;../b.nii;../sub/c.nii\n../b.nii\n");
    EXPECT_TRUE(result.tooManyPaths);
    EXPECT_EQ(result.rows.size(), 1u);
    EXPECT_TRUE(result.dataPaths.empty());
    EXPECT_TRUE(result.labelPaths.isEmpty());
    // A list that cannot be opened is reported through the `opened` flag, which sets it apart from
    // a list that was read and held nothing useful.
    EXPECT_FALSE(Import::scanDataList(m_folder + "/none.txt", nullptr).opened);
}

TEST(ImportTabs, Names)
{
    EXPECT_EQ(Import::tabToString(Import::ProjectTab), "project");
    EXPECT_EQ(Import::tabToString(Import::DataListTab), "dataList");
    EXPECT_EQ(Import::tabToString(Import::DicomTab), "dicom");
    EXPECT_EQ(Import::tabToString(Import::FilesTab), "files");
    // A number past the four tabs gives an empty string rather than the name of a neighbouring
    // tab.
    EXPECT_EQ(Import::tabToString(4), "");
}

}  // namespace
}  // namespace Quarvex
