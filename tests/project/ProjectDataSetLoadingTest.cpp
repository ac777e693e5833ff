#include "project/ProjectDataSetLoading.h"

#include "LoadedProjectFixture.h"
#include "dataset/AutomaticWindow.h"
#include "dataset/DataDescriptorWriteBack.h"
#include "dataset/DataSetFiles.h"
#include "dataset/DataSetPixelwiseData.h"
#include "dataset/ProjectStorage.h"
#include "project/DataSetFileReader.h"
#include "support/EventLoop.h"
#include "support/GatedReads.h"

#include <Quarvex/Data/DisplayOptions2d.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Testing/RecordingProgress.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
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
    const auto cancelled = ProjectDataSetLoading::switchDataSet(*m_project, *m_a, &progress);
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().code, Error::Code::Cancelled);
    EXPECT_EQ(m_project->currentDataSet(), nullptr);
}

TEST_F(ProjectDataSetLoadingTest, SwitchSavesThePreviousDataSetEvenWhenTheNextFailsToLoad)
{
    ASSERT_TRUE(m_project->loadDataSet(*m_a, nullptr));
    paint(*m_project->currentDataSet(), 0, 1, 3);
    QFile::remove(imagePath(*m_b));

    const auto switched = ProjectDataSetLoading::switchDataSet(*m_project, *m_b, nullptr);

    ASSERT_FALSE(switched);
    EXPECT_EQ(switched.error().message,
              "The selected dataset could not be loaded from <b>"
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

    const auto switched = ProjectDataSetLoading::switchDataSet(*m_project, *record, nullptr);

    ASSERT_FALSE(switched);
    std::string path = record->absoluteDataSourcePath().string();
    const std::string escaped = QString::fromStdString(path).toHtmlEscaped().toStdString();
    ASSERT_NE(escaped, path);
    EXPECT_EQ(switched.error().message,
              "The dataset <b>" + escaped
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

namespace Quarvex {
namespace {

/// The datasets a reader announced, in order.
class ReadLog
{
public:
    explicit ReadLog(DataSetFileReader &reader)
    {
        QObject::connect(&reader, &DataSetFileReader::filesRead, &m_context,
                         [this](const QString &id) { ids.push_back(id); });
    }
    void waitFor(std::size_t count)
    {
        Testing::processEventsUntil([&] { return ids.size() >= count; });
    }
    std::vector<QString> ids;

private:
    QObject m_context;
};

TEST_F(ProjectDataSetLoadingTest, LoadTakesTheFilesReadAheadWhileTheyMatchTheRecord)
{
    // A's label map in "liver" is stored.
    ASSERT_TRUE(m_project->loadDataSet(*m_a, nullptr));
    paint(*m_project->currentDataSet(), 0, 1, 3);
    ASSERT_TRUE(m_project->currentDataSet()->save(nullptr));
    m_project->unloadCurrentDataSet();
    const ProjectContext &context = *m_project;
    const QString labelFile = context.storage().labelMapPath(
        context, m_a->pixelwise(0)->projectId(), m_a->identifier());
    ASSERT_TRUE(QFileInfo::exists(labelFile));

    DataSetFileReader reader(*m_project);
    ReadLog log(reader);
    ASSERT_TRUE(reader.canRead(*m_a));
    ASSERT_TRUE(reader.request(*m_a));
    log.waitFor(1);
    EXPECT_EQ(log.ids, std::vector<QString>{m_a->identifier()});
    std::unique_ptr<DataSetFiles> files = reader.take(m_a->identifier());
    ASSERT_TRUE(files);
    EXPECT_EQ(reader.take(m_a->identifier()), nullptr) << "handed out once";

    // B's load does not take A's files: it reads its own and leaves A's alone.
    auto b = m_project->loadDataSet(*m_b, nullptr, files.get());
    ASSERT_TRUE(b) << b.error();
    EXPECT_EQ((*b)->frameCount(), 1u);

    // With A's files gone from the disk only what was read ahead can build it.
    ASSERT_TRUE(QFile::remove(imagePath(*m_a)));
    ASSERT_TRUE(QFile::remove(labelFile));
    auto a = m_project->loadDataSet(*m_a, nullptr, files.get());
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ((*a)->frameCount(), 3u);
    const SharedImageSet &labels = *(*a)->pixelwise(0)->labelMap();
    EXPECT_EQ(labels.get(1)->mem()->as<uint8_t>()->at(3, 2, 1), 1);
    EXPECT_TRUE((*a)->pixelwise(0)->descriptorData()->hasData());

    // Taken once: a second load reads the (missing) files again and fails as usual.
    m_project->unloadCurrentDataSet();
    EXPECT_FALSE(m_project->loadDataSet(*m_a, nullptr, files.get()));
}

TEST_F(ProjectDataSetLoadingTest, FilesReadAheadBringTheEmptyLayersAndWindowTheLoadWouldMake)
{
    // Neither dataset was opened: no label map is stored and no window set.
    ASSERT_FALSE(m_b->isWindowingInitialized());
    const auto expected = automaticWindow(*loadImageData(*m_b, nullptr));
    ASSERT_TRUE(expected.has_value());
    DataSetFileReader reader(*m_project);
    ReadLog log(reader);
    ASSERT_TRUE(reader.request(*m_b));
    log.waitFor(1);
    std::unique_ptr<DataSetFiles> files = reader.take(m_b->identifier());
    ASSERT_TRUE(files);

    // A's load cannot use the layers made for B's image: it makes its own, of its size.
    auto a = m_project->loadDataSet(*m_a, nullptr, files.get());
    ASSERT_TRUE(a) << a.error();
    ASSERT_EQ((*a)->pixelwise(0)->labelMap()->size(), 3);
    EXPECT_EQ((*a)->pixelwise(0)->labelMap()->get(2)->descriptor().width, 8);

    // B's load takes them: empty, of the image's size, unchanged, and shown in the window the
    // image's values give.
    ASSERT_TRUE(QFile::remove(imagePath(*m_b)));
    auto b = m_project->loadDataSet(*m_b, nullptr, files.get());
    ASSERT_TRUE(b) << b.error();
    DataSet::PixelwiseData &layer = *(*b)->pixelwise(0);
    const SharedImageSet &labels = *layer.labelMap();
    ASSERT_EQ(labels.size(), 1);
    const ImageDescriptor &pixels = labels.get(0)->descriptor();
    EXPECT_EQ(pixels.pixelType, PixelType::UInt8);
    EXPECT_EQ(std::make_tuple(pixels.width, pixels.height, pixels.slices),
              std::make_tuple(5, 5, 2));
    const auto *values = labels.get(0)->mem()->as<uint8_t>();
    ASSERT_NE(values, nullptr);
    EXPECT_TRUE(std::all_of(values->pointer(), values->pointer() + values->elements(),
                            [](uint8_t v) { return v == 0; }));
    EXPECT_EQ(layer.hasData(), std::vector<bool>{false});
    EXPECT_EQ(layer.dataTimestamp(), layer.descriptorData()->fileTimestamp()) << "marked changed";
    const auto *window = (*b)->image()->components().get<DisplayOptions2d>();
    ASSERT_NE(window, nullptr);
    EXPECT_DOUBLE_EQ(window->window(), expected->first);
    EXPECT_DOUBLE_EQ(window->level(), expected->second);
}

/// How many of the pages under [data, data + bytes) the system has handed out (resident).
std::size_t residentPages(const void *data, std::size_t bytes)
{
    const auto page = std::size_t(sysconf(_SC_PAGESIZE));
    const auto first = reinterpret_cast<std::uintptr_t>(data) / page * page;
    const std::size_t length = reinterpret_cast<std::uintptr_t>(data) + bytes - first;
    std::vector<unsigned char> pages((length + page - 1) / page);
    if (mincore(reinterpret_cast<void *>(first), length, pages.data()) != 0)
        return pages.size();
    return std::size_t(
        std::count_if(pages.begin(), pages.end(), [](unsigned char p) { return (p & 1) != 0; }));
}

// The empty layers of a large image made with the read take no memory until they are used: a
// layer that is never shown or drawn on costs nothing, and the one drawn on takes pages only
// where it is drawn. They read as zeros all the same.
TEST_F(ProjectDataSetLoadingTest, EmptyLayersReadAheadTakeNoMemoryUntilUsed)
{
    // A volume label map of 16 MiB: one block of its own.
    DataDescriptor *large = addDataset("Large", Testing::makeCt(1, 256, 256, 256).get());
    DataSetFileReader reader(*m_project);
    ReadLog log(reader);
    ASSERT_TRUE(reader.request(*large));
    log.waitFor(1);
    std::unique_ptr<DataSetFiles> files = reader.take(large->identifier());
    ASSERT_TRUE(files);
    ASSERT_FALSE(files->emptyLabelMaps.empty());
    auto loaded = m_project->loadDataSet(*large, nullptr, files.get());
    ASSERT_TRUE(loaded) << loaded.error();

    SharedImage &frame = *(*loaded)->pixelwise(0)->labelMap()->get(0);
    const auto *labels = std::as_const(frame).mem()->as<uint8_t>();
    ASSERT_NE(labels, nullptr);
    ASSERT_EQ(labels->elements(), std::size_t(256 * 256 * 256));
    EXPECT_EQ(residentPages(labels->pointer(), labels->elements()), 0u);
    EXPECT_TRUE(frame.isKnownZero());

    // A stroke on one slice takes the pages of that slice's neighbourhood, not the volume's.
    auto *drawn = frame.mem({10, 10, 100}, {20, 20, 100})->as<uint8_t>();
    for (int y = 10; y <= 20; ++y)
        for (int x = 10; x <= 20; ++x)
            drawn->at(x, y, 100) = 1;
    EXPECT_LT(residentPages(labels->pointer(), labels->elements())
                  * std::size_t(sysconf(_SC_PAGESIZE)),
              labels->elements() / 4);
    std::size_t labelled = 0;
    for (std::size_t i = 0; i < labels->elements(); ++i)
        labelled += labels->pointer()[i] != 0 ? 1 : 0;
    EXPECT_EQ(labelled, 11u * 11u);
}

// A dataset opened before has its window set: the read still brings its layers, and the load
// keeps the stored window.
TEST_F(ProjectDataSetLoadingTest, FilesReadAheadOfADatasetWithItsWindowSetBringItsLayers)
{
    ViewerMetadata viewer = m_b->viewerMetadata();
    viewer.window2d = 40.0;
    viewer.level2d = 20.0;
    DataDescriptor::WriteBack(*m_b).setViewerMetadata(viewer);
    ASSERT_TRUE(m_b->isWindowingInitialized());
    DataSetFileReader reader(*m_project);
    ReadLog log(reader);
    ASSERT_TRUE(reader.request(*m_b));
    log.waitFor(1);
    std::unique_ptr<DataSetFiles> files = reader.take(m_b->identifier());
    ASSERT_TRUE(files);
    ASSERT_TRUE(files->image);
    // No layer has a stored file: each comes as an empty map made with the read.
    EXPECT_FALSE(files->labelMaps.empty());
    EXPECT_EQ(files->emptyLabelMaps.size(), files->labelMaps.size());
    EXPECT_FALSE(files->windowWorkedOut);
    auto b = m_project->loadDataSet(*m_b, nullptr, files.get());
    ASSERT_TRUE(b) << b.error();
    const auto *window = (*b)->image()->components().get<DisplayOptions2d>();
    ASSERT_NE(window, nullptr);
    EXPECT_DOUBLE_EQ(window->window(), 40.0);
    EXPECT_DOUBLE_EQ(window->level(), 20.0);
}

TEST_F(ProjectDataSetLoadingTest, ReaderAnnouncesOnlyTheLastRequest)
{
    DataSetFileReader reader(*m_project);
    ReadLog log(reader);
    // A is read first; B, asked for meanwhile, replaces it.
    ASSERT_TRUE(reader.request(*m_a));
    ASSERT_TRUE(reader.request(*m_b));
    EXPECT_EQ(reader.requested(), m_b->identifier());
    log.waitFor(1);
    EXPECT_EQ(log.ids, std::vector<QString>{m_b->identifier()});
    std::unique_ptr<DataSetFiles> files = reader.take(m_b->identifier());
    ASSERT_TRUE(files);
    EXPECT_TRUE(files->image);

    // A cancelled request is never announced, however its read ends.
    ASSERT_TRUE(reader.request(*m_a));
    reader.cancel();
    EXPECT_TRUE(reader.requested().isEmpty());
    ASSERT_TRUE(reader.request(*m_b));
    log.waitFor(2);
    EXPECT_EQ(log.ids, (std::vector<QString>{m_b->identifier(), m_b->identifier()}));
    EXPECT_EQ(reader.take(m_a->identifier()), nullptr);

    // Destroyed with a read in flight: it waits for the read, and nothing arrives later.
    {
        DataSetFileReader gone(*m_project);
        ReadLog goneLog(gone);
        ASSERT_TRUE(gone.request(*m_a));
    }
    ASSERT_TRUE(reader.request(*m_a));
    log.waitFor(3);
    EXPECT_EQ(log.ids.back(), m_a->identifier());
}

TEST_F(ProjectDataSetLoadingTest, ReplacedOrCancelledReadsStopTheirLoaders)
{
    Testing::GatedReads gate;  // never opened: only a stop ends A's read
    gate.hold(*m_a);
    DataSetFileReader reader(*m_project);
    ReadLog log(reader);
    const auto waitForStops = [&gate](int count) {
        Testing::processEventsUntil([&] { return gate.canceled() >= count; });
    };

    // B replaces A while A is decoded: A's loader stops, and B comes without waiting for it.
    ASSERT_TRUE(reader.request(*m_a));
    gate.waitForARead();
    ASSERT_TRUE(reader.request(*m_b));
    log.waitFor(1);
    EXPECT_EQ(log.ids, std::vector<QString>{m_b->identifier()});
    EXPECT_EQ(gate.canceled(), 1);

    // cancel() stops it too, and nothing is announced.
    ASSERT_TRUE(reader.request(*m_a));
    Testing::processEventsUntil([&] { return gate.arrived() >= 2; });
    reader.cancel();
    waitForStops(2);
    QCoreApplication::processEvents();
    EXPECT_EQ(log.ids.size(), 1u);
}

}  // namespace
}  // namespace Quarvex
