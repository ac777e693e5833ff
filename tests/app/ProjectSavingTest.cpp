// The save before a project closes: which failures are put to the user as "close anyway?".
// The dataset's own save runs on a sample project on disk, its first label-map write refused;
// the project's failure callback answers as the user would.
#include "app/ProjectSaving.h"

#include "dataset/DataDescriptor.h"
#include "dataset/DataSet.h"
#include "dataset/DataSetPixelwiseData.h"
#include "io/ImageLoading.h"
#include "project/Project.h"
#include "project_format/ProjectFile.h"
#include "support/SampleProjectOnDisk.h"

#include <Quarvex/Core/AtomicFile.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <QFile>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <deque>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace Quarvex::Testing {
namespace {

/// Voxel (1, 1, 0) of the label map stored at `path`; nothing when no label map is there.
std::optional<int> voxelStoredAt(const QString &path)
{
    auto stored = IO::loadSharedImageSetFromPath(path, QString(), nullptr, nullptr);
    if (!stored)
        return std::nullopt;
    return int(stored->get(0)->mem()->as<uint8_t>()->at(1, 1, 0));
}

using SaveAnswer = Project::FailureAction;

struct CloseSaveRow
{
    const char *name;
    bool callbackInstalled;
    /// The user's answers, in order; a failing export is followed by another answer.
    std::vector<SaveAnswer> answers;
    bool projectFileWritten;
    /// What the user answers to "close anyway?".
    bool closeAnyway;
    /// What is put to "close anyway?", each a start of the text.
    std::vector<std::string> asked;
    bool closes;
    bool labelMapWritten;
    bool exported;
};

const char *const kProjectFileLine = "Error when serializing project to file";
const char *const kDataLine = "Error when saving data:";

const CloseSaveRow kCloseSaveRows[] = {
    {"discard", true, {SaveAnswer::Discard}, true, false, {}, true, false, false},
    {"export to a file", true, {SaveAnswer::Export}, true, false, {}, true, false, true},
    {"retry, then written", true, {SaveAnswer::Retry}, true, false, {}, true, true, false},
    {"export failing, then discard",
     true,
     {SaveAnswer::Export, SaveAnswer::Discard},
     true,
     false,
     {},
     true,
     false,
     false},
    {"discard, project file unwritable, cancel",
     true,
     {SaveAnswer::Discard},
     false,
     false,
     {kProjectFileLine},
     false,
     false,
     false},
    {"nobody to answer, cancel", false, {}, true, false, {kDataLine}, false, false, false},
    {"nobody to answer, close anyway", false, {}, true, true, {kDataLine}, true, false, false},
};

void PrintTo(const CloseSaveRow &row, std::ostream *out)
{
    *out << row.name;
}

class ProjectSavingCloseTest : public ::testing::TestWithParam<CloseSaveRow>
{
};

TEST_P(ProjectSavingCloseTest, AsksOnlyAboutWhatTheUserHasNotAnswered)
{
    const CloseSaveRow &row = GetParam();
    TemporaryDirectory root;
    const QString folder = QString::fromStdString(root.file("project"));
    writeSampleProjectOnDisk(folder, 1);
    auto project = Project::loadLocalProject(
        folder, ProjectHelpers::readProjectDB(ProjectHelpers::readRootProperties(folder)).project,
        false);
    DataDescriptor &record = *project->descriptors().front();
    ASSERT_TRUE(project->loadDataSet(record, nullptr));
    DataSet::PixelwiseData &layer = *project->currentDataSet()->pixelwise();
    layer.labelMap()->mem()->as<uint8_t>()->at(1, 1, 0) = 1;
    layer.incrementDataTimestamp();
    layer.refreshFlagsByHistogram(0);
    const QString labelPath = record.pixelwise()->dataPath();
    const std::optional<int> before = voxelStoredAt(labelPath);
    ASSERT_NE(before, 1);

    // The first write of a label map into the project is refused, later ones go through.
    std::atomic<int> refusals{1};
    AtomicFile::setWriteHookForTesting(
        [&refusals](const std::string &target, size_t written, size_t) {
            const bool labelMap = written == 0 && target.find("/labels/") != std::string::npos;
            return !(labelMap && refusals.fetch_sub(1) > 0);
        });
    const auto unhook = qScopeGuard([] { AtomicFile::setWriteHookForTesting({}); });

    // An export that fails goes into a folder that is a plain file.
    const QString exported = QString::fromStdString(root.file("rescued.qvf"));
    QFile plain(QString::fromStdString(root.file("plain")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    std::deque<SaveAnswer> answers(row.answers.begin(), row.answers.end());
    if (row.callbackInstalled)
        project->setFailureCallback([&answers, &root, exported](std::string) {
            if (answers.empty()) {
                ADD_FAILURE() << "asked more often than answered";
                return std::tuple<SaveAnswer, std::string>(SaveAnswer::Discard, {});
            }
            const SaveAnswer action = answers.front();
            answers.pop_front();
            // The first export of a row that fails once goes nowhere.
            const bool failing = action == SaveAnswer::Export && !answers.empty();
            return std::tuple<SaveAnswer, std::string>(
                action, failing ? root.file("plain") + "/rescued.qvf" : exported.toStdString());
        });

    Vindra::ProjectSaving saving(
        *project, [&row] { return row.projectFileWritten; },
        [](DataSet &dataSet) { return dataSet.save(nullptr); });
    std::vector<std::string> asked;
    const bool closes = saving.saveForClose([&](const std::string &errors) {
        asked.push_back(errors);
        return row.closeAnyway;
    });

    EXPECT_EQ(closes, row.closes);
    EXPECT_TRUE(answers.empty()) << "answers left unused";
    ASSERT_EQ(asked.size(), row.asked.size());
    for (size_t i = 0; i < asked.size(); ++i)
        EXPECT_EQ(asked[i].rfind(row.asked[i], 0), 0u) << asked[i];
    // Refused for the dataset, the close keeps it loaded with its change.
    const bool keptLoaded = !row.closes && !row.asked.empty() && row.asked.front() == kDataLine;
    EXPECT_EQ(project->currentDataSet() != nullptr, keptLoaded);
    EXPECT_EQ(voxelStoredAt(labelPath), row.labelMapWritten ? std::optional<int>(1) : before);
    EXPECT_EQ(voxelStoredAt(exported), row.exported ? std::optional<int>(1) : std::nullopt);
}

// A read-only dataset, or one without layers, is skipped by its save, which says so as an
// error: nothing of it can be lost, so closing asks nothing.
TEST(ProjectSavingClose, ADatasetWithNothingToWriteClosesWithoutAQuestion)
{
    for (const bool readOnly : {true, false}) {
        SCOPED_TRACE(readOnly ? "read-only record" : "no layers");
        TemporaryDirectory root;
        const QString folder = QString::fromStdString(root.file("project"));
        writeSampleProjectOnDisk(folder, 1);
        auto project = Project::loadLocalProject(
            folder,
            ProjectHelpers::readProjectDB(ProjectHelpers::readRootProperties(folder)).project,
            false);
        DataDescriptor &record = *project->descriptors().front();
        if (readOnly) {
            ASSERT_TRUE(record.requestReadOnlyChange(true));
        }
        ASSERT_TRUE(project->loadDataSet(record, nullptr));
        if (!readOnly)
            project->currentDataSet()->dropLayerData(nullptr);
        ASSERT_FALSE(project->currentDataSet()->save(nullptr)) << "the save reports a skip";

        Vindra::ProjectSaving saving(
            *project, [] { return true; }, [](DataSet &dataSet) { return dataSet.save(nullptr); });
        std::vector<std::string> asked;
        EXPECT_TRUE(saving.saveForClose([&asked](const std::string &errors) {
            asked.push_back(errors);
            return false;
        }));
        EXPECT_TRUE(asked.empty()) << asked.front();
        EXPECT_EQ(project->currentDataSet(), nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(CloseSave, ProjectSavingCloseTest, ::testing::ValuesIn(kCloseSaveRows),
                         [](const ::testing::TestParamInfo<CloseSaveRow> &info) {
                             std::string name;
                             for (const char *c = info.param.name; *c; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c)))
                                     name += *c;
                             return name;
                         });

}  // namespace
}  // namespace Quarvex::Testing
