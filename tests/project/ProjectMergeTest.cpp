/*
 * Merges the datasets of one project into another and compares the reported counts with files,
 * tags, label maps and signals. SetUp() builds the source, m_other, with a linked volume, an owned
 * volume and a 2D image in that order; the tests address descriptors by these positions. merge()
 * brings them into m_project, either for real or as a dry run that must give the same counts
 * without changing anything. The source has to stay as it was.
 */
#include "project/ProjectMerge.h"

#include "ImportTestProject.h"
#include "ProjectSignalSpy.h"
#include "io/ImageLoading.h"
#include "project/ProjectImport.h"
#include "project_format/ProjectFile.h"

#include <Quarvex/Seg/LabelMapCompatibility.h>

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <set>

namespace Quarvex {
namespace {

using Option = ImportProjectOption;

// Lists files and folders at all depths, hidden ones included. A set is used because QDirIterator
// returns entries in no particular order. Paths begin with the folder as given, so two results
// compare only if it was spelled alike.
std::set<QString> filesBelow(const QString &folder)
{
    std::set<QString> files;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files.insert(it.next());
    return files;
}

// A file that cannot be opened gives an empty array, the same as an empty file.
QByteArray bytesOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

/// This project accepts 3D single-channel images only; the other project ("<temp>/other/p2")
/// holds a linked volume with a label map and a "Reviewed" tag set, an owned volume, and a 2D
/// image this project does not accept. The linked image lies in "<temp>/other/img", named
/// "../img/x.nii" from the other project.
class ProjectMergeTest : public Testing::ImportTestProject
{
protected:
    void SetUp() override
    {
        Testing::ImportTestProject::SetUp();
        // Replaces the project made by the base class. The folder name is extended one line later,
        // so both lines must add the same ending.
        m_project = makeProject(m_folder + "3d", ProjectDataType::Data3DSingleChannel);
        m_folder += "3d";
        m_otherFolder = QString::fromStdString(m_dir.file("other/p2"));
        m_other = makeProject(m_otherFolder);
        // Both projects get the same tag, since a difference in definitions would set
        // tagTypesDiffer in the result.
        for (Project *p : {m_project.get(), m_other.get()})
            ASSERT_TRUE(p->tagSystem().appendNewBoolTag("Reviewed", Qt::red));

        const QString images = QString::fromStdString(m_dir.file("other/img"));
        QDir().mkpath(images);
        auto volume = Testing::makeSet<int16_t>(1, 8, 6, 4, [](size_t i, int) { return int(i); });
        // With one slice instead of four this counts as a 2D image, which the target's data type
        // rules out.
        auto flat = Testing::makeSet<int16_t>(1, 8, 6, 1, [](size_t i, int) { return int(i); });
        Testing::writeNifti(*volume, images.toStdString() + "/x.nii");
        Testing::writeNifti(*volume, images.toStdString() + "/y.nii");
        Testing::writeNifti(*flat, images.toStdString() + "/flat.nii");
        // The second argument decides between linking (false) and copying into the project (true),
        // so the linked image needs an import of its own. It comes first and becomes descriptor 0.
        ASSERT_EQ(m_other->import({entry(images + "/x.nii")}, false, LayersToModify::All, nullptr)
                      .importedDatasets,
                  1);
        ASSERT_EQ(m_other
                      ->import({entry(images + "/y.nii"), entry(images + "/flat.nii")}, true,
                               LayersToModify::All, nullptr)
                      .importedDatasets,
                  2);
        DataDescriptor &linked = *m_other->descriptors()[0];
        ASSERT_EQ(linked.dataSource().path, "../img/x.nii");
        auto image = linked.loadImage(nullptr);
        ASSERT_NE(image, nullptr);
        auto labels = Seg::createCompatibleLabelMap(*image);
        labels->mem(0)->setValueAt(2, 2, 2, 0, 1);
        ASSERT_TRUE(linked.pixelwise(0)->saveLabelMap(*labels, true, "", nullptr));
        ASSERT_TRUE(linked.requestTagChange(0, TagValue::fromBool(true)));
        // Taken after the last write to the source, so a later difference can only come from a
        // merge.
        m_otherFiles = filesBelow(m_otherFolder);
    }

    ProjectMergeResult merge(Flags<Option> options, bool dryRun)
    {
        return m_project->importDescriptorsFromProject(*m_other, options, dryRun, nullptr);
    }

    QString m_otherFolder;
    std::unique_ptr<Project> m_other;
    std::set<QString> m_otherFiles;
};

TEST_F(ProjectMergeTest, DryRunGivesTheCountsOfTheRealRun)
{
    const Flags<Option> options = Option::AddNew | Option::CopyLabelData | Option::PreserveTags;
    Testing::ProjectSignalSpy spy(*m_project);
    const ProjectMergeResult preview = merge(options, true);
    EXPECT_TRUE(preview.ok);
    // The volumes x and y are new; the flat image is the incompatible one.
    EXPECT_EQ(preview.newDatasets, 2);
    EXPECT_EQ(preview.incompatibleDatasets, 1);
    EXPECT_TRUE(m_project->descriptors().empty());
    EXPECT_TRUE(spy.take().empty());
    EXPECT_EQ(filesBelow(m_folder + "/data"), std::set<QString>{});

    const ProjectMergeResult real = merge(options, false);
    EXPECT_TRUE(real.ok);
    EXPECT_EQ(real.newDatasets, preview.newDatasets);
    EXPECT_EQ(real.incompatibleDatasets, preview.incompatibleDatasets);
    EXPECT_EQ(real.loadFailures + real.saveFailures, 0);
    EXPECT_FALSE(real.tagTypesDiffer || real.labelTypesDiffer || real.annotationTypesDiffer);
    // Both datasets are announced by a single signal.
    EXPECT_EQ(spy.take(), std::vector<std::string>{"DescriptorsAdded"});

    ASSERT_EQ(m_project->descriptors().size(), 2u);
    const DataDescriptor &linked = *m_project->descriptors()[0];
    const DataDescriptor &owned = *m_project->descriptors()[1];
    // Datasets keep their identifiers, and the owned image file is named after its identifier in
    // this project too.
    EXPECT_EQ(linked.identifier(), m_other->descriptors()[0]->identifier());
    EXPECT_EQ(owned.identifier(), m_other->descriptors()[1]->identifier());
    // The linked file is found from this project's folder.
    EXPECT_EQ(linked.dataSource().path, "../other/img/x.nii");
    EXPECT_NE(linked.loadImage(nullptr), nullptr);
    EXPECT_TRUE(owned.dataSource().isOwnedByProject(false));
    EXPECT_TRUE(QFileInfo::exists(m_folder + "/data/" + owned.identifier() + ".qvf"));
    EXPECT_NE(owned.loadImage(nullptr), nullptr);
    EXPECT_TRUE(QFileInfo::exists(owned.thumbnailPath()));
    EXPECT_TRUE(linked.pixelwise(0)->hasData());
    EXPECT_EQ(bytesOf(linked.pixelwise(0)->dataPath()),
              bytesOf(m_other->descriptors()[0]->pixelwise(0)->dataPath()));
    EXPECT_TRUE(linked.tags().values()[0].asBool());

    // The other project is only read.
    EXPECT_EQ(filesBelow(m_otherFolder), m_otherFiles);
}

TEST_F(ProjectMergeTest, UpdatingExistingDatasetsNeverLosesTheTargetsLabelMap)
{
    // Without the options for labels and tags, the datasets arrive with neither, so the target's
    // own label map can be made below.
    ASSERT_EQ(merge(Option::AddNew, false).newDatasets, 2);
    DataDescriptor &target = *m_project->descriptors()[0];
    {
        auto image = target.loadImage(nullptr);
        ASSERT_NE(image, nullptr);
        auto labels = Seg::createCompatibleLabelMap(*image);
        // The source marked voxel (2, 2, 2). A different voxel here makes the files differ, so an
        // unwanted copy would show in the bytes.
        labels->mem(0)->setValueAt(0, 0, 0, 0, 1);
        ASSERT_TRUE(target.pixelwise(0)->saveLabelMap(*labels, true, "", nullptr));
        target.pixelwise(0)->fileTimestamp() = 7;
    }
    const QByteArray before = bytesOf(target.pixelwise(0)->dataPath());

    // Without UpdateExisting an existing dataset is left alone.
    const auto untouched = merge(Option::CopyLabelData | Option::PreserveTags, false);
    EXPECT_EQ(untouched.updatedDatasets, 0);
    EXPECT_FALSE(target.tags().values()[0].asBool());

    // The source claims data, but its file is gone: the target keeps file, flag and stamp.
    ASSERT_TRUE(QFile::remove(m_other->descriptors()[0]->pixelwise(0)->dataPath()));
    Testing::ProjectSignalSpy spy(*m_project);
    const Flags<Option> update
        = Option::UpdateExisting | Option::CopyLabelData | Option::PreserveTags;
    const auto preview = merge(update, true);
    const auto real = merge(update, false);
    // Both datasets count as updated although little changes: the tag differs for the first alone,
    // and no label map can be copied. The dry run comes first, because the real run removes the
    // tag difference it has to count.
    EXPECT_EQ(preview.updatedDatasets, 2);
    EXPECT_EQ(real.updatedDatasets, 2);
    EXPECT_EQ(preview.tagsUpdated, 1);
    EXPECT_EQ(real.tagsUpdated, 1);
    EXPECT_EQ(real.labelDataUpdated, 0);
    EXPECT_EQ(bytesOf(target.pixelwise(0)->dataPath()), before);
    EXPECT_TRUE(target.pixelwise(0)->hasData());
    EXPECT_EQ(target.pixelwise(0)->fileTimestamp(), 7u);
    EXPECT_TRUE(target.tags().values()[0].asBool());
    const auto signals = spy.take();
    // One signal for each updated dataset. The spy also covers the dry run, which must therefore
    // have sent none.
    EXPECT_EQ(std::count(signals.begin(), signals.end(), "DescriptorModified"), 2);
    EXPECT_EQ(std::count(signals.begin(), signals.end(), "DescriptorsAdded"), 0);
}

TEST_F(ProjectMergeTest, DifferingDefinitionsAndRefusals)
{
    // The extra tag exists in the source alone. The difference is reported, but the merge still
    // counts as ok.
    ASSERT_TRUE(m_other->tagSystem().appendNewFloatTag("Score", Qt::green));
    const auto result = merge(Option::AddNew | Option::CopyLabelData | Option::PreserveTags, true);
    EXPECT_TRUE(result.ok);
    EXPECT_TRUE(result.tagTypesDiffer);
    EXPECT_FALSE(result.labelTypesDiffer);

    // The same folder, however spelled, is refused.
    ProjectHelpers::ProjectDB db;
    // The project is written to disk first, so that a second Project object can be loaded from the
    // same folder.
    m_project->configuration(&db.project);
    ASSERT_TRUE(ProjectHelpers::writeProjectDB(m_folder, std::move(db)));
    // The path leaves the folder and enters it again, so comparing the two paths as plain text
    // would not show that they are the same.
    const QString spelled = m_folder + "/../" + QFileInfo(m_folder).fileName() + "/";
    const auto read = ProjectHelpers::readProjectDB(ProjectHelpers::readRootProperties(spelled));
    auto same = Project::loadLocalProject(spelled, read.project, true);
    const auto refused
        = m_project->importDescriptorsFromProject(*same, Option::AddNew, false, nullptr);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.newDatasets, 0);
}

}  // namespace
}  // namespace Quarvex
