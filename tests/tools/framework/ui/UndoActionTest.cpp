#include "tools/framework/ui/UndoAction.h"

#include "../TestPages.h"
#include "../ToolFixture.h"
#include "common/Utils.h"
#include "dataset/DataSetPixelwiseData.h"
#include "dataset/DataSetSaveJob.h"
#include "dataset/DataSetSaveRequests.h"
#include "io/QvfStorage.h"
#include "project/ProjectFactory.h"
#include "project/ThumbnailLoader.h"
#include "support/Controls.h"
#include "support/EventLoop.h"
#include "tools/framework/AnnotationActionHelpers.h"
#include "tools/framework/AnnotationActionSharedState.h"
#include "tools/framework/ui/AnnotationPanel.h"

#include <Quarvex/Core/ByteBuffer.h>
#include <Quarvex/Core/Properties.h>
#include <Quarvex/Data/MemImage.h>
#include <Quarvex/Seg/LabelMapCompatibility.h>
#include <Quarvex/Seg/UndoRecorder.h>
#include <Quarvex/Seg/UndoSerializer.h>
#include <Quarvex/Testing/FakeAnnotationServer.h>
#include <Quarvex/Testing/KilledChild.h>
#include <Quarvex/Testing/LogCapture.h>
#include <Quarvex/Testing/ModalResponder.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QTableWidget>
#include <QTimer>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace Quarvex::Testing {
namespace {

namespace fs = std::filesystem;

using Voxels = std::vector<uint8_t>;

/// An image of `frames` frames of 8 x 6 x 4 voxels.
std::unique_ptr<SharedImageSet> smallImage(int frames)
{
    auto image = std::make_unique<SharedImageSet>();
    for (int f = 0; f < frames; ++f) {
        auto pixels = TypedImage<uint16_t>::zeros(ImageDescriptor(PixelType::UInt16, 8, 6, 4));
        auto shared = std::make_shared<SharedImage>(std::move(pixels));
        shared->setSpacing(Eigen::Vector3d(1.0, 1.0, 2.0), true);
        image->add(shared);
    }
    return image;
}

/// The voxels of every frame of a label map, one after the other.
Voxels voxels(const SharedImageSet &labelMap)
{
    Voxels all;
    for (int f = 0; f < labelMap.size(); ++f) {
        const auto *p = static_cast<const uint8_t *>(labelMap.mem(f)->rawPointer());
        all.insert(all.end(), p, p + labelMap.mem(f)->byteSize());
    }
    return all;
}

/// Writes `value` into a small box of one frame, as a brush would.
void paint(SharedImageSet &labelMap, int frame, uint8_t value, int x = 2)
{
    MemImage &mem
        = *labelMap.get(frame)->mem(Eigen::Vector3i(x, 1, 1), Eigen::Vector3i(x + 2, 3, 2));
    auto *p = static_cast<uint8_t *>(mem.rawPointer());
    for (int z = 1; z <= 2; ++z)
        for (int y = 1; y <= 3; ++y)
            for (int xx = x; xx <= x + 2; ++xx)
                p[mem.index(xx, y, z, 0)] = value;
}

Properties projectBlock(const Project &project)
{
    Properties block("project");
    project.configuration(&block);
    return block;
}

/// A local project in `folder` with the two layers of the tool fixture and datasets "A", "B".
std::unique_ptr<Project> localProject(const std::string &folder, int frames = 1)
{
    Project::Settings settings;
    settings.name = "Undo";
    settings.path = QString::fromStdString(folder);
    settings.projectType = ProjectType::PixelwiseSegmentation;
    settings.dataType = ProjectDataType::Data3DSingleChannel;
    std::vector<std::unique_ptr<Project::PixelwiseLayer>> layers;
    layers.push_back(toolLayer("Organs", {{"Liver", 1}, {"Kidney", 2}}));
    layers.push_back(toolLayer("Lesions", {{"Lesion", 1}}));
    auto project = Project::createNewLocalProject(settings, std::move(layers), {});
    ImageMetadata metadata;
    metadata.width = 8;
    metadata.height = 6;
    metadata.slices = 4;
    metadata.channels = 1;
    metadata.images = frames;
    // Fixed identifiers: a second process opens the same records.
    for (const char *name : {"A", "B"})
        project->addDummyDescriptor(std::make_unique<DataDescriptor>(*project, metadata, name));
    return project;
}

std::unique_ptr<DataSet> open(Project &project, int index, int frames = 1)
{
    return DataSet::load(*project.descriptors()[std::size_t(index)], smallImage(frames), {}, true);
}

std::string dataSetFolder(const Project &project, int index)
{
    return UndoHistory::dataSetFolder(project.settings().path,
                                      project.descriptors()[std::size_t(index)]->identifier());
}

std::size_t countFiles(const std::string &folder)
{
    std::size_t count = 0;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; ++it)
        count += it->is_regular_file() ? 1 : 0;
    return count;
}

QStringList column(const QTableWidget &table, int col)
{
    QStringList texts;
    for (int row = 0; row < table.rowCount(); ++row)
        texts << (table.item(row, col) ? table.item(row, col)->text() : QString());
    return texts;
}

class UndoTool : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The crash child keeps its parent's user-data folder.
        if (const char *data = std::getenv("QVX_UNDO_TOOL_DATA"))
            ::setenv("XDG_DATA_HOME", data, 1);
        // The user-data folder is taken once per process; every test makes sure it exists.
        fs::create_directories(Utils::vindraUserDataPath());
        Seg::internal::UndoSerializer::waitForBackgroundDeletes();
    }

    /// An undo tool wired like the panel wires it, with its page built.
    std::unique_ptr<UndoAction> tool(Project &project, DataSet *dataSet)
    {
        auto undo = std::make_unique<UndoAction>();
        undo->project = &project;
        m_pages.push_back(std::make_unique<QWidget>());
        undo->ui(m_pages.back().get());
        undo->setDataComponentsID({"ContoursStorageComponent", "FrameInfoDataComponent"});
        undo->dataSet = dataSet;
        undo->dataSetChanged();
        return undo;
    }

    /// The page the last tool() built, with the tool's controls.
    QWidget &page() const { return *m_pages.back(); }

    TemporaryDirectory m_dir;
    std::vector<std::unique_ptr<QWidget>> m_pages;
};

TEST(UndoAges, TableOfAges)
{
    const struct
    {
        int64_t ms;
        const char *text;
    } rows[]
        = {{0, "0s ago"},        {59900, "59s ago"},   {60999, "60s ago"},  {61000, "1m ago"},
           {3600000, "60m ago"}, {3600999, "60m ago"}, {3601000, "1h ago"}, {7500000, "2h ago"}};
    for (const auto &row : rows)
        EXPECT_EQ(UndoHistory::ageText(row.ms), row.text) << row.ms;
}

// The product's registration offers the tool, the panel links the shared state to it, and the
// panel's keys step through the levels that the shared state recorded.
TEST_F(UndoTool, PanelKeysAndSharedStateReachTheRegisteredTool)
{
    RegistryGuard registry;
    AnnotationActionHelpers::registerBuiltinActions(AnnotationActionHelpers::providedTools(), {});
    auto project = localProject(m_dir.path() + "/project");
    auto dataSet = open(*project, 0);
    ThumbnailLoader thumbnails(16, false);
    AnnotationPanel panel(*project, DisplayWidgetMultiAdapter(), &thumbnails, false, false,
                          nullptr);
    UndoAction *undo = nullptr;
    for (const auto &entry : panel.controller().actions())
        if (auto *candidate = dynamic_cast<UndoAction *>(entry.action.get()))
            undo = candidate;
    ASSERT_NE(undo, nullptr);
    EXPECT_EQ(panel.sharedState().undo.undoAction, &undo->undoLogic());
    EXPECT_EQ(undo->text(), "Undo/Redo");
    panel.dataLoaded(*dataSet);
    ASSERT_EQ(undo->history().layers().size(), 2u);
    EXPECT_EQ(undo->history().activeLayer()->recorder->levels().front().name, "Load");

    SharedImageSet &labels = *dataSet->pixelwise(0)->labelMap();
    const Voxels loaded = voxels(labels);
    paint(labels, 0, 1);
    panel.sharedState().undo.recordUndoLevel("Brush", {0});
    const Voxels first = voxels(labels);
    paint(labels, 0, 2, 4);
    panel.sharedState().undo.recordUndoLevel("Brush", {0});
    const Voxels second = voxels(labels);

    auto key = [&](int k, Qt::KeyboardModifiers modifiers) {
        QKeyEvent event(QEvent::KeyPress, k, modifiers);
        return panel.inputEvent(&event);
    };
    EXPECT_TRUE(key(Qt::Key_Z, Qt::ControlModifier));
    EXPECT_EQ(voxels(labels), first);
    EXPECT_TRUE(key(Qt::Key_Z, Qt::ControlModifier));
    EXPECT_EQ(voxels(labels), loaded);
    key(Qt::Key_Z, Qt::ControlModifier);  // on "Load": nothing
    EXPECT_EQ(undo->history().activeLayer()->currentLevel, 0u);
    EXPECT_TRUE(key(Qt::Key_Y, Qt::ControlModifier));
    EXPECT_TRUE(key(Qt::Key_Y, Qt::ControlModifier));
    EXPECT_EQ(voxels(labels), second);
    key(Qt::Key_Y, Qt::ControlModifier);  // on the newest: nothing
    EXPECT_EQ(undo->history().activeLayer()->currentLevel, 2u);

    // Level table: newest on top, the current level and later ones grey, the current selected.
    key(Qt::Key_Z, Qt::ControlModifier);
    undo->refreshTable();
    QTableWidget &table = *control<QTableWidget>(panel, "UndoTable");
    EXPECT_EQ(column(table, 0), QStringList({"Brush", "Brush", "Load"}));
    EXPECT_EQ(table.item(0, 0)->foreground().color(), QColor("Gray"));
    EXPECT_EQ(table.item(1, 0)->foreground().color(), QColor("Gray"));
    EXPECT_EQ(table.item(2, 0)->foreground().color(), QColor("White"));
    EXPECT_EQ(table.currentRow(), 1);
    EXPECT_TRUE(control<QLabel>(panel, "MemoryUsed")->text().startsWith("Memory used by layer: "));

    // A click on the bottom row goes back to "Load"; recording then drops the redo levels.
    table.setCurrentCell(2, 0);
    EXPECT_EQ(voxels(labels), loaded);
    paint(labels, 0, 2, 0);
    panel.sharedState().undo.recordUndoLevel("Erase", {0});
    const auto &levels = undo->history().activeLayer()->recorder->levels();
    ASSERT_EQ(levels.size(), 2u);
    EXPECT_EQ(levels.back().name, "Erase");

    // Switched off, nothing is recorded while undo still works.
    control<QCheckBox>(panel, "Enabled")->setChecked(false);
    panel.sharedState().undo.recordUndoLevel("Brush", {0});
    EXPECT_EQ(levels.size(), 2u);
    key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(voxels(labels), loaded);
    Properties config;
    undo->configuration(&config);
    EXPECT_FALSE(config.param<bool>("enabled", true));
    panel.dataUnloaded();
}

// A level holding one frame of three restores only that frame and shows it.
TEST_F(UndoTool, LevelOfOneFrameRestoresItAndShowsIt)
{
    auto project = localProject(m_dir.path() + "/project", 3);
    auto dataSet = open(*project, 0, 3);
    auto undo = tool(*project, dataSet.get());
    SharedImageSet &labels = *dataSet->pixelwise(0)->labelMap();
    const Voxels loaded = voxels(labels);
    paint(labels, 2, 1);
    undo->recordUndoLevel("Brush", std::vector<std::size_t>{2});
    const Voxels painted = voxels(labels);
    paint(labels, 0, 2);  // an edit nobody recorded
    dataSet->image()->selection().setFocus(0);
    undo->previous();
    EXPECT_EQ(voxels(labels), loaded);
    EXPECT_EQ(dataSet->image()->selection().focus(), 0) << "the Load level shows the focus";
    undo->next();
    EXPECT_EQ(voxels(labels), painted);
    EXPECT_EQ(dataSet->image()->selection().focus(), 2);
    EXPECT_TRUE(dataSet->pixelwise(0)->hasData()[2]);
    undo->dataSet = nullptr;
    undo->dataSetChanged();
}

// A project without a path keeps its histories in memory only.
TEST_F(UndoTool, InMemoryProjectWritesNothing)
{
    auto project = toolProject();
    auto dataSet = toolDataSet(*project);
    // The user-data folder is the process's: earlier tests may have left histories there.
    const std::string root = Utils::vindraUserDataPath() + "/Quarvex";
    const std::size_t before = countFiles(root);
    auto undo = tool(*project, dataSet.get());
    undo->recordUndoLevel("Brush", std::vector<std::size_t>{0});
    EXPECT_EQ(undo->history().activeLayer()->recorder->serializer(), nullptr);
    EXPECT_EQ(countFiles(root), before);
    EXPECT_TRUE(undo->isProjectCompatible());
    EXPECT_TRUE(undo->isProjectCompatible(ProjectType::PixelwiseSegmentation, false));
    EXPECT_FALSE(undo->isProjectCompatible(ProjectType::GeometricAnnotations, true));
    EXPECT_EQ(page().findChild<QTableWidget *>("historyTable"), nullptr);
}

// ---- Crash recovery -------------------------------------------------------------------------

// The child side of the crash test: run in a fresh process with these variables, it opens
// dataset A of the project, records levels and reports through the pipe, then waits to be
// killed. Without the variables it is skipped.
TEST_F(UndoTool, CrashChild)
{
    const char *folder = std::getenv("QVX_UNDO_TOOL_PROJECT");
    const char *pipe = std::getenv("QVX_UNDO_TOOL_PIPE");
    if (!folder || !pipe)
        GTEST_SKIP() << "runs only as the child of the crash test";
    QCoreApplication::setApplicationName(std::getenv("QVX_UNDO_TOOL_APP"));
    auto project = Project::loadLocalProject(
        folder, projectBlock(*localProject(m_dir.path() + "/unused")), false);
    auto dataSet = open(*project, 0);
    auto undo = tool(*project, dataSet.get());
    SharedImageSet &labels = *dataSet->pixelwise(0)->labelMap();
    paint(labels, 0, 1);
    undo->recordUndoLevel("Brush", std::vector<std::size_t>{0});
    paint(labels, 0, 2, 4);
    undo->recordUndoLevel("Brush", std::vector<std::size_t>{0});
    Testing::reportReadyAndWait(pipe);
}

// A process killed while dataset A was open leaves its history behind; another dataset opened
// first and discarded leaves it alone (only its own folder goes), and A then offers and
// restores the newest level. A layer whose stored history is empty starts fresh.
TEST_F(UndoTool, KilledProcessIsRestoredAndOtherHistoriesSurvive)
{
    const std::string folder = m_dir.path() + "/project";
    auto project = localProject(folder);
    Properties block = projectBlock(*project);
    {
        // Dataset B's history, left by an earlier crash: the tool is destroyed without unload.
        auto dataSetB = open(*project, 1);
        auto undo = tool(*project, dataSetB.get());
        paint(*dataSetB->pixelwise(0)->labelMap(), 0, 2);
        undo->recordUndoLevel("Brush", std::vector<std::size_t>{0});
    }
    ASSERT_GT(countFiles(dataSetFolder(*project, 1)), 0u);
    project.reset();

    ASSERT_NO_FATAL_FAILURE(Testing::killChildWhenReady(
        "undo-tool-crash-child",
        {{"QVX_UNDO_TOOL_PROJECT", folder},
         {"QVX_UNDO_TOOL_APP", QCoreApplication::applicationName().toStdString()},
         {"QVX_UNDO_TOOL_DATA", Utils::vindraUserDataPath()}},
        "QVX_UNDO_TOOL_PIPE", {"--gtest_filter=UndoTool.CrashChild"}));

    auto reopened = Project::loadLocalProject(QString::fromStdString(folder), block, false);
    const std::string folderA = dataSetFolder(*reopened, 0);
    const std::string folderB = dataSetFolder(*reopened, 1);
    ASSERT_GT(countFiles(folderA), 0u);
    // Layer 1 of A lost its stored levels.
    fs::remove_all(UndoHistory::layerFolder(folderA, 1));
    fs::create_directories(UndoHistory::layerFolder(folderA, 1));

    ModalResponder &responder = *ModalResponder::instance();
    responder.reset();
    responder.pressButton("could not be saved", "Discard");
    responder.pressButton("could not be saved", "Restore");

    auto dataSetB = open(*reopened, 1);
    auto undo = tool(*reopened, dataSetB.get());
    EXPECT_EQ(undo->history().activeLayer()->recorder->levels().size(), 1u) << "B discarded";
    Seg::internal::UndoSerializer::waitForBackgroundDeletes();
    EXPECT_GT(countFiles(folderA), 0u) << "A's history survives B's discard";

    auto dataSetA = open(*reopened, 0);
    undo->dataSet = dataSetA.get();
    undo->dataSetChanged();
    EXPECT_EQ(responder.pendingAnswers(), 0u);
    ASSERT_EQ(responder.seen().size(), 2u);
    EXPECT_EQ(responder.seen()[1].title, "Annotations");

    // The newest state is back, with the whole history to step through.
    auto expected = smallImage(1);
    auto want = Seg::createCompatibleLabelMap(*expected);
    paint(*want, 0, 1);
    paint(*want, 0, 2, 4);
    SharedImageSet &labels = *dataSetA->pixelwise(0)->labelMap();
    EXPECT_EQ(voxels(labels), voxels(*want));
    const auto &levels = undo->history().activeLayer()->recorder->levels();
    ASSERT_EQ(levels.size(), 3u);
    EXPECT_EQ(levels.front().name, "Load");
    EXPECT_EQ(undo->history().activeLayer()->currentLevel, 2u);
    undo->previous();
    undo->previous();
    EXPECT_EQ(voxels(labels), Voxels(voxels(labels).size(), 0));
    // The emptied layer starts with its "Load" level.
    ASSERT_EQ(undo->history().layers()[1].recorder->levels().size(), 1u);
    EXPECT_EQ(undo->history().layers()[1].recorder->levels()[0].name, "Load");

    // A normal unload deletes A's stored levels.
    undo->dataSet = nullptr;
    undo->dataSetChanged();
    Seg::internal::UndoSerializer::waitForBackgroundDeletes();
    EXPECT_EQ(countFiles(folderA), 0u);
}

// After a process ended with a dataset open, its history is offered only when it holds levels
// newer than the layer's file: a dataset opened without edits, or saved after its last edit,
// leaves nothing to restore and its folder simply goes. A level recorded while the save writes
// the file (the save runs on a worker while events are handled) is not in the file. The same
// holds when every level falls within one millisecond, as with a fast user on a fast disk.
TEST_F(UndoTool, OnlyLevelsNewerThanTheSavedFileAreOffered)
{
    auto project = localProject(m_dir.path() + "/project");
    struct Row
    {
        const char *what;
        int editsBeforeSave;
        bool save;
        int editsDuringSave;
        int editsAfterSave;
        bool offered;
    };
    const Row rows[] = {
        {"opened, nothing edited", 0, false, 0, 0, false},
        {"edited, never saved", 2, false, 0, 0, true},
        {"edited and saved", 2, true, 0, 0, false},
        {"edited again after the save", 1, true, 0, 1, true},
        {"edited while the save wrote the file", 1, true, 1, 0, true},
    };
    const auto restoreClock = qScopeGuard([] { UndoHistory::setClockForTesting({}); });
    ModalResponder &responder = *ModalResponder::instance();
    for (const bool oneMillisecond : {false, true}) {
        if (oneMillisecond)
            UndoHistory::setClockForTesting([] { return int64_t(1'700'000'000'000); });
        for (const Row &row : rows) {
            SCOPED_TRACE(std::string(row.what) + (oneMillisecond ? ", in one millisecond" : ""));
            {
                // The tool goes without unloading the dataset: what a killed process leaves.
                auto dataSet = open(*project, 0);
                auto undo = tool(*project, dataSet.get());
                const auto edit = [&](uint8_t value) {
                    paint(*dataSet->pixelwise(0)->labelMap(), 0, value);
                    dataSet->pixelwise(0)->incrementDataTimestamp();
                    undo->recordUndoLevel("Brush", std::vector<std::size_t>{0});
                };
                for (int i = 0; i < row.editsBeforeSave; ++i)
                    edit(uint8_t(1 + i));
                if (row.save) {
                    ASSERT_TRUE(saveDataSetWith(*dataSet, [&](DataSet::SaveJob &job) {
                        for (int i = 0; i < row.editsDuringSave; ++i)
                            edit(uint8_t(3 + i));
                        job.write(nullptr);
                    }));
                }
                for (int i = 0; i < row.editsAfterSave; ++i)
                    edit(uint8_t(5 + i));
            }
            responder.reset();
            if (row.offered)
                responder.pressButton("could not be saved", "Discard");
            auto dataSet = open(*project, 0);
            auto undo = tool(*project, dataSet.get());
            EXPECT_EQ(responder.pendingAnswers(), 0u);
            EXPECT_EQ(responder.seen().size(), row.offered ? 1u : 0u);
            undo->dataSet = nullptr;
            undo->dataSetChanged();
        }
    }
}

// Leaving a dataset and opening it again at once (a new window's panel, as after closing and
// reopening the project) asks nothing: the history closed normally is on its way out, not left
// by a crash. The new history's levels survive the removal of the old ones.
TEST_F(UndoTool, ClosingAndReopeningAtOnceAsksNothing)
{
    auto project = localProject(m_dir.path() + "/project");
    auto dataSet = open(*project, 0);
    SharedImageSet &labels = *dataSet->pixelwise(0)->labelMap();
    ModalResponder &responder = *ModalResponder::instance();
    responder.reset();
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        auto first = tool(*project, nullptr);
        auto second = tool(*project, nullptr);
        first->dataSet = dataSet.get();
        first->dataSetChanged();
        for (int i = 0; i < 20; ++i) {
            paint(labels, 0, uint8_t(1 + i % 2), i % 4);
            first->recordUndoLevel("Brush", std::vector<std::size_t>{0});
        }
        first->dataSet = nullptr;
        first->dataSetChanged();
        second->dataSet = dataSet.get();
        second->dataSetChanged();
        ASSERT_TRUE(responder.seen().empty()) << "a crash recovery was offered";
        ASSERT_EQ(second->history().activeLayer()->recorder->levels().size(), 1u);

        // Once every removal has run, only the new history is stored.
        Seg::internal::UndoSerializer::waitForBackgroundDeletes();
        Seg::internal::UndoSerializer stored(
            UndoHistory::layerFolder(dataSetFolder(*project, 0), 0));
        const std::vector<Seg::UndoLevel> levels = stored.restoreUndoStack(false);
        ASSERT_EQ(levels.size(), 1u);
        EXPECT_EQ(levels[0].name, "Load");
        EXPECT_EQ(levels[0].timestamp,
                  second->history().activeLayer()->recorder->levelTimestamp(0));
        second->dataSet = nullptr;
        second->dataSetChanged();
    }
}

// A dataset identifier that climbs out of the project's "undos" folder (".." from a damaged
// record) never leads the clean-up to the histories of the other datasets.
TEST_F(UndoTool, CleanUpStaysInsideTheUndoFolder)
{
    auto project = localProject(m_dir.path() + "/project");
    ImageMetadata metadata;
    metadata.width = 8;
    metadata.height = 6;
    metadata.slices = 4;
    metadata.channels = 1;
    metadata.images = 1;
    project->addDummyDescriptor(std::make_unique<DataDescriptor>(*project, metadata, ".."));
    const fs::path undos = fs::path(dataSetFolder(*project, 0)).parent_path();
    const fs::path sentinel = undos.parent_path() / "keep.txt";
    fs::create_directories(undos);
    std::ofstream(sentinel) << "other histories";

    auto dataSet = open(*project, 2);
    LogCapture log;
    auto undo = tool(*project, dataSet.get());
    EXPECT_TRUE(fs::exists(sentinel));
    EXPECT_TRUE(log.contains(Log::Error, "",
                             "Refusing to remove " + dataSetFolder(*project, 2)
                                 + ": it does not lie inside " + undos.string()));
}

// The project key names the same folder on every platform: the byte hash of the location.
TEST(UndoFolders, ProjectKeyIsTheLocationHash)
{
    EXPECT_EQ(UndoHistory::projectKey(QStringLiteral("/home/ana/projects/liver study")),
              "15659612117869768646");
    const std::string folder
        = UndoHistory::dataSetFolder(QStringLiteral("/home/ana/projects/liver study"), "ds7");
    ASSERT_FALSE(folder.empty());
    EXPECT_TRUE(
        QString::fromStdString(folder).endsWith(QStringLiteral("/15659612117869768646/undos/ds7")));
}

// ---- Server versions ------------------------------------------------------------------------

class UndoServerVersions : public UndoTool
{
protected:
    void SetUp() override
    {
        UndoTool::SetUp();
        auto local = toolProject();
        Properties block = projectBlock(*local);
        m_project = ProjectFactory::openServerProject(
            QString::fromStdString(m_server.projectUrl(7)), block, false);
        ASSERT_EQ(m_project->type(), Project::Type::Remote);
        m_id = m_project->descriptors()[0]->identifier().toStdString();
        m_layer = m_project->pixelwise()->id().toStdString();
        m_dataSet = DataSet::load(*m_project->descriptors()[0], smallImage(3), {}, true);
    }

    std::string layerPath() const
    {
        return "/api/v1/projects/7/datasets/" + m_id + "/layers/" + m_layer;
    }

    /// The bytes of a 3-frame label map with `value` painted into every frame.
    std::string versionFile(uint8_t value)
    {
        auto map = Seg::createCompatibleLabelMap(*m_dataSet->image());
        for (int f = 0; f < 3; ++f)
            paint(*map, f, value);
        auto buffer = IO::sharedImageSetToBuffer(*map, nullptr);
        return std::string(reinterpret_cast<const char *>(buffer->data()), buffer->size());
    }

    /// Activates the tool and waits until the server's version list, fetched on a worker, has
    /// arrived.
    static void activateAndWaitForVersions(UndoAction &undo)
    {
        bool fetched = false;
        const auto connection = undo.undoLogic().signalVersionsFetched.connect(
            [&fetched](const std::vector<UndoLogic::LabelMapVersionInfo> &) { fetched = true; });
        undo.activate();
        processEventsUntil([&fetched] { return fetched; });
        connection->disconnect();
    }

    FakeAnnotationServer m_server;
    std::unique_ptr<Project> m_project;
    std::unique_ptr<DataSet> m_dataSet;
    std::string m_id, m_layer;
};

TEST_F(UndoServerVersions, ListsDownloadsByVersionAndRenames)
{
    nlohmann::json list = nlohmann::json::array();
    list.push_back({{"id", 11}, {"name", "<unnamed>"}, {"version", nullptr}});
    list.push_back({{"id", 12},
                    {"name", "first"},
                    {"version", 1},
                    {"last_modified", "2026-12-01T10:00:00.000Z"},
                    {"creator", {{"display_name", "Ann"}}}});
    list.push_back({{"id", 13}, {"name", "<unnamed>"}, {"version", 2}});
    m_server.reply("GET", layerPath(), HttpReply::json(list.dump()));
    m_server.on("GET", layerPath() + "/download", [this](const HttpRequest &request) {
        if (request.param("version") != "2")
            return HttpReply::text("no such version", 404);
        HttpReply reply;
        reply.body = versionFile(5);
        reply.contentType = "application/octet-stream";
        return reply;
    });
    m_server.reply("PUT", layerPath(), HttpReply::json("{}"));

    auto undo = tool(*m_project, m_dataSet.get());
    ASSERT_NE(control<QTableWidget>(page(), "historyTable"), nullptr);
    activateAndWaitForVersions(*undo);
    const auto listed = m_server.requests("GET", layerPath());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].param("all_versions"), "true");

    // Newest first, numbered from the top; the null version leaves an empty row.
    QTableWidget &table = *control<QTableWidget>(page(), "historyTable");
    EXPECT_EQ(column(table, 0), QStringList({"1", "2", ""}));
    EXPECT_EQ(column(table, 2), QStringList({"", "first", ""}));
    EXPECT_EQ(column(table, 3), QStringList({"", "Ann", ""}));
    EXPECT_FALSE(column(table, 1)[1].isEmpty());

    // The top row is version 2: it is downloaded into the layer and recorded over all frames.
    SharedImageSet &labels = *m_dataSet->pixelwise(0)->labelMap();
    const Voxels before = voxels(labels);
    Q_EMIT table.itemClicked(table.item(0, 0));
    auto downloads = m_server.requests("GET", layerPath() + "/download");
    ASSERT_EQ(downloads.size(), 1u);
    EXPECT_EQ(downloads[0].param("version"), "2");
    const auto &levels = undo->history().activeLayer()->recorder->levels();
    ASSERT_EQ(levels.size(), 2u);
    EXPECT_EQ(levels.back().name, "Restore 1");
    EXPECT_NE(voxels(labels), before);
    undo->previous();
    EXPECT_EQ(voxels(labels), before) << "undo brings back every frame the restore replaced";

    // A failed download records nothing.
    Q_EMIT table.itemClicked(table.item(1, 0));
    downloads = m_server.requests("GET", layerPath() + "/download");
    ASSERT_EQ(downloads.size(), 2u);
    EXPECT_EQ(downloads[1].param("version"), "1");
    EXPECT_EQ(levels.size(), 2u);

    // Editing a comment renames that version.
    table.item(1, 2)->setText("checked by Bo");
    processEventsUntil([this] { return !m_server.requests("PUT", layerPath()).empty(); });
    const auto puts = m_server.requests("PUT", layerPath());
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0].param("version"), "1");
    EXPECT_EQ(nlohmann::json::parse(puts[0].body), nlohmann::json({{"name", "checked by Bo"}}));

    undo->dataSet = nullptr;
    undo->dataSetChanged();
}

// Without an active label-map layer a version's comment names nothing on the server: the edit
// sends no request and logs why.
TEST_F(UndoServerVersions, RenamingWithoutALabelMapLayerSendsNothingAndSaysWhy)
{
    nlohmann::json list = nlohmann::json::array();
    list.push_back({{"id", 12}, {"name", "first"}, {"version", 1}});
    m_server.reply("GET", layerPath(), HttpReply::json(list.dump()));
    m_server.reply("PUT", layerPath(), HttpReply::json("{}"));
    auto undo = tool(*m_project, m_dataSet.get());
    activateAndWaitForVersions(*undo);
    QTableWidget &table = *control<QTableWidget>(page(), "historyTable");
    ASSERT_EQ(table.rowCount(), 1);

    m_project->setActivePixelwise(std::nullopt);
    LogCapture log;
    table.item(0, 2)->setText("checked by Bo");
    EXPECT_TRUE(
        log.contains(Log::Error, "", "ipdateLabelMapName only works for pixelwise projects"));
    EXPECT_TRUE(m_server.requests("PUT", layerPath()).empty());
    undo->dataSet = nullptr;
    undo->dataSetChanged();
}

// A version download runs on a worker behind a progress window. Cancel, pressed while the
// server holds the download, ends it: the layer and its levels stay as they were.
TEST_F(UndoServerVersions, CancelDuringADownloadChangesNothing)
{
    nlohmann::json list = nlohmann::json::array();
    list.push_back({{"id", 12}, {"name", "first"}, {"version", 1}});
    m_server.reply("GET", layerPath(), HttpReply::json(list.dump()));
    // The server's handler may run after the test body: the gate outlives it.
    struct Gate
    {
        std::mutex mutex;
        std::condition_variable released;
        bool open = false;
    };
    const auto gate = std::make_shared<Gate>();
    const std::string held = versionFile(5);
    m_server.on("GET", layerPath() + "/download", [gate, held](const HttpRequest &) {
        std::unique_lock<std::mutex> lock(gate->mutex);
        gate->released.wait(lock, [&gate] { return gate->open; });
        HttpReply reply;
        reply.body = held;
        reply.contentType = "application/octet-stream";
        return reply;
    });
    const auto letGo = qScopeGuard([gate] {
        {
            std::lock_guard<std::mutex> lock(gate->mutex);
            gate->open = true;
        }
        gate->released.notify_all();
    });

    auto undo = tool(*m_project, m_dataSet.get());
    activateAndWaitForVersions(*undo);
    SharedImageSet &labels = *m_dataSet->pixelwise(0)->labelMap();
    const Voxels before = voxels(labels);
    const std::size_t levels = undo->history().activeLayer()->recorder->levels().size();

    // Inside the wait: once the server holds the download, Cancel in the progress window.
    bool pressed = false;
    QTimer::singleShot(0, [&] {
        processEventsUntil(
            [&] { return !m_server.requests("GET", layerPath() + "/download").empty(); });
        QWidget *window = QApplication::activeModalWidget();
        ASSERT_NE(window, nullptr);
        auto *cancel = window->findChild<QPushButton *>();
        ASSERT_NE(cancel, nullptr);
        cancel->click();
        pressed = true;
    });
    EXPECT_FALSE(undo->restoreLabelMapVersion(1, 1));
    EXPECT_TRUE(pressed);
    EXPECT_EQ(voxels(labels), before);
    EXPECT_EQ(undo->history().activeLayer()->recorder->levels().size(), levels);
    undo->dataSet = nullptr;
    undo->dataSetChanged();
}

// The version list is fetched on a worker: while the server holds it the page goes on handling
// events with an empty table, which fills once the list arrives.
TEST_F(UndoServerVersions, ListAnsweredLateFillsTheTableWhenItArrives)
{
    struct Gate
    {
        std::mutex mutex;
        std::condition_variable released;
        bool open = false;
    };
    const auto gate = std::make_shared<Gate>();
    nlohmann::json list = nlohmann::json::array();
    list.push_back({{"id", 12}, {"name", "first"}, {"version", 1}});
    m_server.on("GET", layerPath(), [gate, body = list.dump()](const HttpRequest &) {
        std::unique_lock<std::mutex> lock(gate->mutex);
        gate->released.wait(lock, [&gate] { return gate->open; });
        return HttpReply::json(body);
    });
    const auto release = [gate] {
        {
            std::lock_guard<std::mutex> lock(gate->mutex);
            gate->open = true;
        }
        gate->released.notify_all();
    };
    const auto letGo = qScopeGuard(release);

    auto undo = tool(*m_project, m_dataSet.get());
    bool fetched = false;
    const auto connection = undo->undoLogic().signalVersionsFetched.connect(
        [&fetched](const std::vector<UndoLogic::LabelMapVersionInfo> &) { fetched = true; });
    undo->activate();
    bool handled = false;
    QTimer::singleShot(0, control<QTableWidget>(page(), "historyTable"),
                       [&handled] { handled = true; });
    processEventsUntil([&] { return handled && !m_server.requests("GET", layerPath()).empty(); });
    EXPECT_FALSE(fetched) << "the server still holds the list";
    EXPECT_EQ(control<QTableWidget>(page(), "historyTable")->rowCount(), 0);

    release();
    processEventsUntil([&fetched] { return fetched; });
    EXPECT_EQ(column(*control<QTableWidget>(page(), "historyTable"), 0), QStringList({"1"}));
    connection->disconnect();
    undo->dataSet = nullptr;
    undo->dataSetChanged();
}

TEST_F(UndoServerVersions, FailedListLeavesTheTableEmpty)
{
    m_server.reply("GET", layerPath(), HttpReply::text("gone", 500));
    auto undo = tool(*m_project, m_dataSet.get());
    activateAndWaitForVersions(*undo);
    EXPECT_EQ(control<QTableWidget>(page(), "historyTable")->rowCount(), 0);
    const UndoLogic::VersionsRequest request = undo->undoLogic().prepareVersionsRequest();
    ASSERT_TRUE(request);
    EXPECT_TRUE(request().empty());
    undo->dataSet = nullptr;
    undo->dataSetChanged();
}

}  // namespace
}  // namespace Quarvex::Testing
