#include "project/ProjectDataSetLoading.h"

#include "LoadedProjectFixture.h"

#include <Quarvex/Testing/RecordingProgress.h>

#include <QFileInfo>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Quarvex {
namespace {

/// Records the data-set signals of a project in the order they come.
class SignalLog : public SignalReceiver
{
public:
    explicit SignalLog(Project &project)
    {
        project.signalDataSetUnloading.connect(this, [this](DataSet &dataSet) {
            events.push_back("unloading " + dataSet.descriptor().name().toStdString());
        });
        project.signalBeforeDataSetLoad.connect(this, [this](const DataDescriptor &record) {
            events.push_back("before " + record.name().toStdString());
        });
        project.signalDataSetLoaded.connect(this, [this](DataSet &dataSet) {
            events.push_back("loaded " + dataSet.descriptor().name().toStdString());
        });
        project.signalBeforeDescriptorDeleted.connect(
            this, [this](const DataDescriptor *) { events.push_back("deleting"); });
    }
    std::vector<std::string> events;
};

using Strings = std::vector<std::string>;

class ProjectDataSetLoadingTest : public Testing::LoadedProjectFixture
{
protected:
    void SetUp() override
    {
        createProject();
        m_a = addDataset("A", Testing::makeCt(3, 8, 6, 4).get());
        m_b = addDataset("B", Testing::makeCt(1, 5, 5, 2).get());
    }

    DataDescriptor *m_a = nullptr;
    DataDescriptor *m_b = nullptr;
};

TEST_F(ProjectDataSetLoadingTest, LoadingReplacesTheCurrentDataSetWithSignalsInOrder)
{
    SignalLog log(*m_project);

    auto first = m_project->loadDataSet(*m_a, nullptr);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(*first, m_project->currentDataSet());
    EXPECT_EQ(&(*first)->descriptor(), m_a);
    EXPECT_EQ((*first)->frameCount(), 3u);

    Testing::RecordingProgress progress;
    auto second = m_project->loadDataSet(*m_b, &progress);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(&m_project->currentDataSet()->descriptor(), m_b);
    EXPECT_EQ(log.events, (Strings{"before A", "loaded A", "unloading A", "before B", "loaded B"}));
    // The load reported its work through the caller's progress.
    EXPECT_FALSE(progress.records().empty());
}

TEST_F(ProjectDataSetLoadingTest, CancelledLoadIsInterruptedAndShowsNothing)
{
    ASSERT_TRUE(m_project->loadDataSet(*m_a, nullptr));
    SignalLog log(*m_project);
    Testing::RecordingProgress progress;
    progress.cancelAt("Loading qvf file", 1);

    auto result = m_project->loadDataSet(*m_b, &progress);

    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), Project::LoadInterrupted);
    EXPECT_EQ(Project::LoadInterrupted, "INTERRUPTED");
    EXPECT_TRUE(progress.cancelFired());
    EXPECT_EQ(m_project->currentDataSet(), nullptr);
    EXPECT_EQ(log.events, (Strings{"unloading A", "before B"}));

    progress.cancelAt("Loading qvf file", 1);
    EXPECT_EQ(ProjectDataSetLoading::switchDataSet(*m_project, *m_a, &progress), std::nullopt);
    EXPECT_EQ(m_project->currentDataSet(), nullptr);
}

TEST_F(ProjectDataSetLoadingTest, SwitchSavesThePreviousDataSetEvenWhenTheNextFailsToLoad)
{
    ASSERT_TRUE(m_project->loadDataSet(*m_a, nullptr));
    paint(*m_project->currentDataSet(), 0, 1, 3);
    QFile::remove(imagePath(*m_b));

    const auto error = ProjectDataSetLoading::switchDataSet(*m_project, *m_b, nullptr);

    ASSERT_TRUE(error);
    EXPECT_EQ(*error, "The selected dataset could not be loaded from <b>"
                          + m_b->absoluteDataSourcePath().string()
                          + "</b>.<br />Make sure that the file exists and is valid. If you have "
                            "moved or renamed the file, please update <b>"
                          + m_folder.toStdString() + "/project.xml</b> manually.");
    EXPECT_TRUE(QFileInfo::exists(m_a->pixelwise(0)->dataPath()));
    EXPECT_TRUE(m_a->pixelwise(0)->hasData());
    EXPECT_EQ(m_project->currentDataSet(), nullptr);
}

TEST_F(ProjectDataSetLoadingTest, SlotAnnouncesEveryDataSetThatLeaves)
{
    EXPECT_FALSE(m_project->unloadCurrentDataSet());
    SignalLog log(*m_project);

    ASSERT_TRUE(m_project->loadDataSet(*m_a, nullptr));
    int saved = 0;
    SignalReceiver receiver;
    m_project->currentDataSet()->signalSaved.connect(&receiver, [&] { ++saved; });
    std::unique_ptr<DataSet> taken = m_project->takeCurrentDataSet();
    ASSERT_TRUE(taken);
    EXPECT_EQ(m_project->currentDataSet(), nullptr);
    taken->signalSaved();
    EXPECT_EQ(saved, 0);  // the taker's receivers start afresh

    m_project->setCurrentDataSet(std::move(taken));
    ASSERT_TRUE(m_project->loadDataSet(*m_b, nullptr));
    // Deleting the loaded dataset's record unloads it first.
    m_project->deleteDescriptors({m_b});
    EXPECT_EQ(m_project->currentDataSet(), nullptr);
    ASSERT_TRUE(m_project->loadDataSet(*m_a, nullptr));
    m_project.reset();

    EXPECT_EQ(log.events, (Strings{"before A", "loaded A", "unloading A", "loaded A", "unloading A",
                                   "before B", "loaded B", "unloading B", "deleting", "before A",
                                   "loaded A", "unloading A"}));
}

/// A project that accepts only 2D images, and the dataset it knew as 2D whose owned file now
/// holds a volume; the project folder's name needs escaping in rich text.
class ProjectDataSetCompatibilityTest : public Testing::LoadedProjectFixture
{
};

TEST_F(ProjectDataSetCompatibilityTest, IncompatibleDataSetIsRefusedButKept)
{
    createProject(Flags<ProjectDataType>::fromInt(1), "a&b<c>");
    ImageMetadata flat;
    flat.width = 8;
    flat.height = 6;
    flat.slices = 1;
    flat.channels = 1;
    DataDescriptor *record = addDataset("Grown", Testing::makeCt(1, 8, 6, 4).get(), flat);
    const QString id = record->identifier();
    Testing::writeFile(record->pixelwise(0)->dataPath());
    SignalLog log(*m_project);

    const auto error = ProjectDataSetLoading::switchDataSet(*m_project, *record, nullptr);

    ASSERT_TRUE(error);
    std::string path = record->absoluteDataSourcePath().string();
    const std::string escaped = QString::fromStdString(path).toHtmlEscaped().toStdString();
    ASSERT_NE(escaped, path);
    EXPECT_EQ(*error, "The dataset <b>" + escaped
                          + "</b> does not seem to be compatible with the current project "
                            "settings.");
    EXPECT_EQ(m_project->currentDataSet(), nullptr);
    EXPECT_EQ(log.events, (Strings{"before Grown"}));
    EXPECT_EQ(m_project->findDescriptorFromID(id), record);
    EXPECT_TRUE(QFileInfo::exists(imagePath(*record)));
    EXPECT_TRUE(QFileInfo::exists(record->pixelwise(0)->dataPath()));
}

}  // namespace
}  // namespace Quarvex
