#include "io/ImportSelection.h"

#include <Quarvex/Dicom/DicomIoAlgorithm.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace Quarvex {
namespace {

void touch(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

// chosen/                                 single.nrrd (chosen as a file)
//   ct.nii.gz  ct_label.nii.gz  other_label.nii  notes.txt  data.json  .hidden.nii  ct_seg.dcm
//   series/ a.dcm b.dcm
//   sub/    knee.mha  knee_SEG.mha  knee.mhd
TEST(ImportSelection, FoldersAreTakenFileByFileAndLabelFilesGoWithTheirImage)
{
    Testing::TemporaryDirectory dir;
    const QString root = QString::fromStdString(dir.path());
    for (const char *name :
         {"chosen/ct.nii.gz", "chosen/ct_label.nii.gz", "chosen/other_label.nii",
          "chosen/notes.txt", "chosen/data.json", "chosen/.hidden.nii", "chosen/series/a.dcm",
          "chosen/ct_seg.dcm", "chosen/series/b.dcm", "chosen/sub/knee.mha",
          "chosen/sub/knee_SEG.mha", "chosen/sub/knee.mhd", "single.nrrd"})
        touch(root + "/" + name);

    const auto entries = Import::entriesForSelection({root + "/chosen", root + "/single.nrrd"},
                                                     {"csv", "qws", "py", "json"});
    struct Expected
    {
        QString path;
        QString labelMap;
        std::string loader;
    };
    const std::vector<Expected> expected{
        // A DICOM segmentation finds its series by the instances it references.
        {root + "/chosen", "", DicomIoAlgorithm::kFolderId},
        {root + "/chosen/ct.nii.gz", root + "/chosen/ct_label.nii.gz", ""},
        {root + "/chosen/other_label.nii", "", ""},  // no image of that name: an image itself
        {root + "/chosen/series", "", DicomIoAlgorithm::kFolderId},
        {root + "/chosen/sub/knee.mha", root + "/chosen/sub/knee_SEG.mha", ""},
        {root + "/chosen/sub/knee.mhd", "", ""},  // the label file went to the first image
        {root + "/single.nrrd", "", ""},
    };
    ASSERT_EQ(entries.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].path.toStdString());
        EXPECT_EQ(entries[i].path, expected[i].path);
        EXPECT_EQ(entries[i].labelMapPath, expected[i].labelMap);
        EXPECT_EQ(entries[i].ioAlgorithmId, expected[i].loader);
    }
}

}  // namespace
}  // namespace Quarvex
