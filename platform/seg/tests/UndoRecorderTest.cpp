#include <Quarvex/Core/Properties.h>
#include <Quarvex/Data/RawDataComponent.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Seg/UndoRecorder.h>
#include <Quarvex/Seg/UndoSerializer.h>
#include <Quarvex/Testing/KilledChild.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

using namespace Quarvex;
namespace fs = std::filesystem;

namespace {

using Snapshot = std::vector<std::vector<uint8_t>>;  // bytes of every frame

struct Shape
{
    const char *name;
    int width, height, slices, frames, channels;
};

std::unique_ptr<SharedImageSet> makeMap(const Shape &s)
{
    auto set = std::make_unique<SharedImageSet>();
    for (int f = 0; f < s.frames; ++f) {
        set->add(std::make_shared<SharedImage>(MemImage::create(
            ImageDescriptor(PixelType::UInt8, s.width, s.height, s.slices, s.channels))));
    }
    set->setModality(Data::Modality::Label);
    return set;
}

Snapshot snapshot(const SharedImageSet &set)
{
    Snapshot result;
    for (int f = 0; f < set.size(); ++f) {
        const auto *p = static_cast<const uint8_t *>(set.mem(f)->rawPointer());
        result.emplace_back(p, p + set.mem(f)->byteSize());
    }
    return result;
}

// Writes a box of values into one frame: noise when `noise`, else a constant; through the
// box-naming accessor when `hinted`.
void paint(SharedImageSet &set, int frame, std::mt19937 &random, bool hinted, bool noise = false)
{
    SharedImage &image = *set.get(frame);
    const ImageDescriptor d = image.descriptor();
    Eigen::Vector3i lower, upper;
    const int size[3] = {d.width, d.height, d.slices};
    for (int a = 0; a < 3; ++a) {
        std::uniform_int_distribution<int> pick(0, size[a] - 1);
        const int p = pick(random), q = std::min(size[a] - 1, p + pick(random) % 9);
        lower[a] = p;
        upper[a] = q;
    }
    MemImage &mem = hinted ? *image.mem(lower, upper) : *image.mem();
    auto *pixels = static_cast<uint8_t *>(mem.rawPointer());
    const uint8_t value = uint8_t(1 + random() % 250);
    for (int z = lower.z(); z <= upper.z(); ++z) {
        for (int y = lower.y(); y <= upper.y(); ++y) {
            for (int x = lower.x(); x <= upper.x(); ++x) {
                for (int c = 0; c < d.channels; ++c)
                    pixels[mem.index(x, y, z, c)] = noise ? uint8_t(random()) : value;
            }
        }
    }
}

void expectMapEquals(const SharedImageSet &set, const Snapshot &want, const std::string &what)
{
    const Snapshot have = snapshot(set);
    ASSERT_EQ(have.size(), want.size()) << what;
    for (size_t f = 0; f < want.size(); ++f)
        EXPECT_TRUE(have[f] == want[f]) << what << ", frame " << f;
}

class UndoHistory : public ::testing::TestWithParam<Shape>
{
};

// Random edits, some named by their box and some not, recorded with random frame lists; then
// every level restored in random order, with unrecorded edits in between. Each frame must come
// back exactly as the newest level <= i that holds it recorded it.
TEST_P(UndoHistory, EveryLevelRestoresExactly)
{
    const Shape shape = GetParam();
    auto map = makeMap(shape);
    std::mt19937 random(7);
    for (int f = 0; f < shape.frames; ++f)
        paint(*map, f, random, false);
    Seg::UndoRecorder recorder(*map, 256u << 20);
    ASSERT_TRUE(recorder.recordUndoLevel("Load", 1000));

    std::vector<Snapshot> expected{snapshot(*map)};
    std::vector<int> expectedFrame{map->selection().focus()};
    for (int step = 1; step <= 14; ++step) {
        for (int edits = 1 + int(random() % 3); edits > 0; --edits)
            paint(*map, int(random() % uint32_t(shape.frames)), random, random() % 2 == 0);
        std::vector<uint64_t> frames;
        for (int f = 0; f < shape.frames; ++f) {
            if (random() % 2)
                frames.push_back(uint64_t(f));
        }
        ASSERT_TRUE(recorder.recordUndoLevel("edit " + std::to_string(step), 1000 + step, frames));
        Snapshot now = snapshot(*map), state = expected.back();
        for (int f = 0; f < shape.frames; ++f) {
            if (frames.empty() || std::count(frames.begin(), frames.end(), uint64_t(f)))
                state[size_t(f)] = now[size_t(f)];
        }
        expected.push_back(state);
        expectedFrame.push_back(frames.empty() ? map->selection().focus() : int(frames.front()));
        // The map may now differ from the level (frames the level does not hold).
    }
    ASSERT_EQ(recorder.levels().size(), expected.size());
    EXPECT_EQ(recorder.levels()[3].name, "edit 3");
    EXPECT_EQ(recorder.levels()[3].timestamp, 1003);

    std::vector<size_t> order(expected.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::shuffle(order.begin(), order.end(), random);
    // Undo and redo one step at a time, too.
    for (size_t i = expected.size(); i-- > 0;)
        order.push_back(i);
    for (size_t i = 1; i < expected.size(); ++i)
        order.push_back(i);
    for (size_t k = 0; k < order.size(); ++k) {
        if (k % 3 == 0)
            paint(*map, int(random() % uint32_t(shape.frames)), random, k % 2 == 0);
        const size_t level = order[k];
        EXPECT_EQ(recorder.restoreUndoLevel(level), expectedFrame[level]);
        expectMapEquals(*map, expected[level], "level " + std::to_string(level));
    }
    EXPECT_EQ(recorder.restoreUndoLevel(expected.size()), -1);
}

INSTANTIATE_TEST_SUITE_P(Shapes, UndoHistory,
                         ::testing::Values(Shape{"frames3d", 70, 45, 37, 3, 1},
                                           Shape{"frames2d", 300, 140, 1, 3, 1},
                                           Shape{"oneFrameTwoChannels", 40, 33, 66, 1, 2}),
                         [](const auto &info) { return std::string(info.param.name); });

// A brush-sized change on a large map costs a few compressed bricks, not a copy of the map.
TEST(UndoRecorder, LevelStoresTheChangeOnly)
{
    auto map = makeMap({"big", 256, 256, 128, 1, 1});
    Seg::UndoRecorder recorder(*map, 256u << 20);
    recorder.recordUndoLevel("Load", 1);
    const uint64_t afterLoad = recorder.currentSize();
    EXPECT_LT(afterLoad, 100u * 1024u);

    std::mt19937 random(3);
    for (bool hinted : {true, false}) {
        const uint64_t before = recorder.currentSize();
        paint(*map, 0, random, hinted, true);
        recorder.recordUndoLevel("stroke", 2);
        EXPECT_LT(recorder.currentSize() - before, 16u * 1024u) << hinted;
    }
}

// A long stroke names more boxes than a frame keeps one by one: the level still holds exactly
// the stroke, and undo and redo give back the pixels before and after it.
TEST(UndoRecorder, ALongStrokeOfManyStampsUndoesAndRedoesExactly)
{
    auto map = makeMap({"big", 128, 128, 64, 1, 1});
    Seg::UndoRecorder recorder(*map, 256u << 20);
    recorder.recordUndoLevel("Load", 1);
    const Snapshot before = snapshot(*map);
    SharedImage &frame = *map->get(0);
    for (int i = 0; i < 400; ++i) {
        // Stamps of 3 x 3 x 3 voxels along a winding path.
        const Eigen::Vector3i c(4 + (i * 3) % 120, 20 + i / 8, 30 + (i % 5));
        const Eigen::Vector3i lower = c - Eigen::Vector3i::Ones();
        const Eigen::Vector3i upper = c + Eigen::Vector3i::Ones();
        auto *labels = frame.mem(lower, upper)->as<uint8_t>();
        for (int z = lower.z(); z <= upper.z(); ++z)
            for (int y = lower.y(); y <= upper.y(); ++y)
                for (int x = lower.x(); x <= upper.x(); ++x)
                    labels->at(x, y, z) = uint8_t(1 + i % 3);
    }
    const Snapshot after = snapshot(*map);
    ASSERT_NE(before, after);
    recorder.recordUndoLevel("Paint", 2, {0});
    ASSERT_EQ(recorder.levels().size(), 2u);
    recorder.restoreUndoLevel(0);
    EXPECT_EQ(snapshot(*map), before);
    recorder.restoreUndoLevel(1);
    EXPECT_EQ(snapshot(*map), after);
}

TEST(UndoRecorder, RecordingAfterUndoDropsTheRedoLevels)
{
    auto map = makeMap({"m", 50, 40, 35, 2, 1});
    std::mt19937 random(11);
    Seg::UndoRecorder recorder(*map, 256u << 20);
    recorder.recordUndoLevel("Load", 1);
    std::vector<Snapshot> states{snapshot(*map)};
    for (const char *name : {"A", "B", "C"}) {
        paint(*map, 1, random, true);
        recorder.recordUndoLevel(name, 2, {1});
        states.push_back(snapshot(*map));
    }
    recorder.restoreUndoLevel(1);
    recorder.deleteLevelsAfter(1);
    paint(*map, 0, random, false);
    recorder.recordUndoLevel("D", 3, {0});
    const Snapshot d = snapshot(*map);

    std::vector<std::string> names;
    for (const auto &level : recorder.levels())
        names.push_back(level.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Load", "A", "D"}));
    recorder.restoreUndoLevel(0);
    expectMapEquals(*map, states[0], "Load");
    recorder.restoreUndoLevel(2);
    expectMapEquals(*map, d, "D");
    recorder.restoreUndoLevel(1);
    expectMapEquals(*map, states[1], "A");
    recorder.deleteLevelsAfter(7);  // beyond the end: nothing
    EXPECT_EQ(recorder.levels().size(), 3u);
}

// Noise that does not compress fills a small budget: the second level is merged into the first
// again and again, and the oldest level left is always a whole recorded state.
TEST(UndoRecorder, BudgetMergeKeepsEveryReachableStateWhole)
{
    auto map = makeMap({"m", 64, 64, 64, 2, 1});
    std::mt19937 random(5);
    const uint64_t budget = 40u * 1024u;
    Seg::UndoRecorder recorder(*map, budget);
    recorder.recordUndoLevel("Load", 0);
    std::vector<Snapshot> states{snapshot(*map)};
    for (int step = 1; step <= 30; ++step) {
        const int frame = step % 2;
        for (int k = 0; k < 4; ++k)
            paint(*map, frame, random, step % 3 != 0, true);
        recorder.recordUndoLevel(
            "step " + std::to_string(step), step,
            {step % 5 == 0 ? std::vector<uint64_t>{} : std::vector<uint64_t>{uint64_t(frame)}});
        states.push_back(snapshot(*map));
        EXPECT_TRUE(recorder.currentSize() <= budget || recorder.levels().size() < 3) << step;
    }
    const auto &levels = recorder.levels();
    ASSERT_GE(levels.size(), 2u);
    ASSERT_LT(levels.size(), states.size());
    EXPECT_TRUE(levels.front().frames.empty());  // the first level holds the whole map
    const size_t oldest = states.size() - levels.size();
    EXPECT_EQ(levels.front().name, "step " + std::to_string(oldest));
    for (size_t i = 0; i < levels.size(); ++i) {
        recorder.restoreUndoLevel(i);
        expectMapEquals(*map, states[oldest + i], "level " + std::to_string(i));
    }
}

TEST(UndoRecorder, RecordsAndRestoresTheListedComponents)
{
    auto map = makeMap({"m", 10, 10, 10, 1, 1});
    Properties content;
    content.setParam("value", 1);
    map->components().add(std::make_unique<RawDataComponent>("TestContours", content));
    Seg::UndoRecorder recorder(*map, 1u << 20, {"TestContours", "TestFrameInfo"});
    recorder.recordUndoLevel("Load", 1);
    content.setParam("value", 2);
    map->components().getById("TestContours")->configure(&content);
    map->components().add(std::make_unique<RawDataComponent>("TestFrameInfo", content));
    recorder.recordUndoLevel("edit", 2);
    map->components().remove(map->components().getById("TestContours"));

    const auto valueOf = [&](const std::string &id) {
        const auto *c = dynamic_cast<RawDataComponent *>(map->components().getById(id));
        return c ? c->content().param("value", 0) : -1;
    };
    recorder.restoreUndoLevel(0);
    EXPECT_EQ(valueOf("TestContours"), 1);
    EXPECT_EQ(valueOf("TestFrameInfo"), -1);  // not there at "Load": removed
    recorder.restoreUndoLevel(1);
    EXPECT_EQ(valueOf("TestContours"), 2);  // recreated by its id
    EXPECT_EQ(valueOf("TestFrameInfo"), 2);
}

// ---- Stored levels ----

// The same map and edits in every process: a seeded scene.
struct Scene
{
    std::unique_ptr<SharedImageSet> map = makeMap({"scene", 60, 50, 40, 2, 1});
    std::mt19937 random{99};
    Scene()
    {
        for (int k = 0; k < 6; ++k)
            paint(*map, k % 2, random, false);
    }
    void edit(int step) { paint(*map, step % 2, random, step % 2 == 0); }
};

void recordScene(Scene &scene, Seg::UndoRecorder &recorder, int steps,
                 std::vector<Snapshot> *states = nullptr)
{
    recorder.recordUndoLevel("Load", 100);
    if (states)
        states->push_back(snapshot(*scene.map));
    for (int step = 1; step <= steps; ++step) {
        scene.edit(step);
        recorder.recordUndoLevel("Paint " + std::to_string(step), 100 + step, {uint64_t(step % 2)});
        if (states)
            states->push_back(snapshot(*scene.map));
    }
}

size_t countFiles(const std::string &folder)
{
    std::error_code error;
    size_t n = 0;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        ++n;
    return n;
}

TEST(UndoSerializer, StoredHistoryRestoresInANewRecorder)
{
    Testing::TemporaryDirectory dir;
    const std::string folder = dir.path() + "/undos_layer_0";
    std::vector<Snapshot> states;
    {
        Scene scene;
        Seg::UndoRecorder recorder(*scene.map, 256u << 20);
        ASSERT_TRUE(recorder.setupSerializer(folder));
        recordScene(scene, recorder, 6, &states);
        EXPECT_EQ(countFiles(folder), 7u);  // one file per level, written as it is recorded
    }
    Scene fresh;  // the map as loaded again
    auto serializer = std::make_unique<Seg::internal::UndoSerializer>(folder);
    EXPECT_TRUE(serializer->hasStoredLevels());
    std::vector<Seg::UndoLevel> levels = serializer->restoreUndoStack(true);
    ASSERT_EQ(levels.size(), states.size());
    EXPECT_EQ(levels.front().name, "Load");
    EXPECT_EQ(levels.back().name, "Paint 6");
    EXPECT_EQ(levels.back().timestamp, 106);
    EXPECT_EQ(levels.back().frames, std::vector<uint64_t>{0});

    Seg::UndoRecorder recorder(*fresh.map, 256u << 20);
    ASSERT_TRUE(recorder.setLevels(std::move(levels)));
    recorder.setupSerializer(std::move(serializer));
    recorder.restoreUndoLevel(recorder.levels().size() - 1);
    expectMapEquals(*fresh.map, states.back(), "newest");
    for (size_t i = 0; i < states.size(); ++i) {
        recorder.restoreUndoLevel(i);
        expectMapEquals(*fresh.map, states[i], "level " + std::to_string(i));
    }

    // New levels go next to the restored ones; after an undo the dropped level's file goes.
    recorder.restoreUndoLevel(5);
    recorder.deleteLevelsAfter(5);
    fresh.edit(1);
    recorder.recordUndoLevel("Paint 7", 200, {1});
    const Snapshot seventh = snapshot(*fresh.map);
    Seg::internal::UndoSerializer::waitForBackgroundDeletes();
    EXPECT_EQ(countFiles(folder), 7u);
    Scene again;
    Seg::internal::UndoSerializer reader(folder);
    Seg::UndoRecorder third(*again.map, 256u << 20);
    ASSERT_TRUE(third.setLevels(reader.restoreUndoStack(true)));
    ASSERT_EQ(third.levels().size(), 7u);
    EXPECT_EQ(third.levels().back().name, "Paint 7");
    third.restoreUndoLevel(6);
    expectMapEquals(*again.map, seventh, "after undo and a new level");
}

// Damaged and missing files: what the folder still holds as a whole chain is restored; an empty
// or useless folder restores nothing and the recorder starts fresh.
TEST(UndoSerializer, DamagedOrEmptyStoredHistories)
{
    enum Damage { None, Empty, TruncateNewest, CorruptLoad, DropMiddle, Garbage };
    struct Case
    {
        const char *name;
        Damage damage;
        size_t levels;  // restored
    };
    for (const Case &c :
         {Case{"intact", None, 5}, Case{"empty folder", Empty, 0},
          Case{"newest level truncated", TruncateNewest, 4},
          Case{"first level corrupt", CorruptLoad, 0},
          Case{"a middle level missing", DropMiddle, 2}, Case{"only foreign files", Garbage, 0}}) {
        SCOPED_TRACE(c.name);
        Testing::TemporaryDirectory dir;
        const std::string folder = dir.path() + "/layer";
        fs::create_directories(folder);
        std::vector<std::string> files;
        if (c.damage != Empty && c.damage != Garbage) {
            Scene scene;
            Seg::UndoRecorder recorder(*scene.map, 256u << 20);
            recorder.setupSerializer(folder);
            recordScene(scene, recorder, 4);
            for (const auto &level : recorder.levels())
                files.push_back(folder + "/" + Seg::internal::UndoSerializer::fileName(level));
        }
        if (c.damage == TruncateNewest)
            fs::resize_file(files.back(), fs::file_size(files.back()) / 2);
        if (c.damage == CorruptLoad) {
            std::fstream f(files.front(), std::ios::in | std::ios::out | std::ios::binary);
            f.seekp(40);
            f.put('#');
        }
        if (c.damage == DropMiddle)
            fs::remove(files[2]);
        if (c.damage == Garbage) {
            std::ofstream(folder + "/12.3.undo") << "not a level";
            std::ofstream(folder + "/notes.txt") << "kept";
        }

        Seg::internal::UndoSerializer serializer(folder);
        auto levels = serializer.restoreUndoStack(true);
        EXPECT_EQ(levels.size(), c.levels);
        Seg::internal::UndoSerializer::waitForBackgroundDeletes();
        // Unusable level files are gone; files that are no level files stay.
        EXPECT_EQ(countFiles(folder), c.levels + (c.damage == Garbage ? 1 : 0));

        Scene fresh;
        const Snapshot loaded = snapshot(*fresh.map);
        Seg::UndoRecorder recorder(*fresh.map, 256u << 20);
        EXPECT_EQ(recorder.setLevels(std::move(levels)), c.levels > 0);
        if (c.levels == 0) {
            EXPECT_TRUE(recorder.levels().empty());
            EXPECT_TRUE(recorder.recordUndoLevel("Load", 5));
            EXPECT_EQ(recorder.restoreUndoLevel(0), 0);
            expectMapEquals(*fresh.map, loaded, "fresh Load");
        } else {
            EXPECT_GE(recorder.restoreUndoLevel(c.levels - 1), 0);
        }
    }
}

TEST(UndoSerializer, DeletingByTimeStampTouchesOnlyThoseFiles)
{
    Testing::TemporaryDirectory dir;
    const std::string a = dir.path() + "/datasetA/undos_layer_0";
    const std::string b = dir.path() + "/datasetB/undos_layer_0";
    Scene sceneA, sceneB;
    Seg::UndoRecorder recorderA(*sceneA.map, 256u << 20), recorderB(*sceneB.map, 256u << 20);
    recorderA.setupSerializer(a);
    recorderB.setupSerializer(b);
    recordScene(sceneA, recorderA, 3);
    recordScene(sceneB, recorderB, 3);

    recorderA.deleteUndoFilesAsync({"101", "102"}, false);
    Seg::internal::UndoSerializer::waitForBackgroundDeletes();
    EXPECT_EQ(countFiles(a), 2u);
    EXPECT_EQ(countFiles(b), 4u);
    recorderA.deleteUndoFilesAsync({"100", "103"}, true);
    Seg::internal::UndoSerializer::waitForBackgroundDeletes();
    EXPECT_FALSE(fs::exists(a));
    EXPECT_EQ(countFiles(b), 4u);
}

// ---- The first level: frames known to be zero, and large frames captured on a worker ----

enum class EditDuringCapture {
    None,
    Box,      // a writer that names its box
    Whole,    // a writer that names no box
    Replace,  // the frame takes a new buffer, then is written
};

struct FirstCaptureCase
{
    const char *name;
    Shape shape;
    bool knownZero;  // made by SharedImage::zeros(), else painted before the first level
    EditDuringCapture edit;
};

class FirstCapture : public ::testing::TestWithParam<FirstCaptureCase>
{
};

// The "Load" level holds exactly the pixels of the moment it was recorded, also when the map is
// written at once (while a capture on the worker still reads the frames), and so does its stored
// file; the level after the edit holds the edit.
TEST_P(FirstCapture, LoadLevelHoldsThePixelsOfItsMoment)
{
    const FirstCaptureCase c = GetParam();
    const Shape &s = c.shape;
    const ImageDescriptor descriptor(PixelType::UInt8, s.width, s.height, s.slices, s.channels);
    auto map = std::make_unique<SharedImageSet>();
    for (int f = 0; f < s.frames; ++f) {
        map->add(c.knownZero ? std::shared_ptr<SharedImage>(SharedImage::zeros(descriptor))
                             : std::make_shared<SharedImage>(MemImage::create(descriptor)));
    }
    std::mt19937 random(17);
    if (!c.knownZero) {
        for (int k = 0; k < 40; ++k)
            paint(*map, k % s.frames, random, false, true);
    }
    const Snapshot loaded = snapshot(*map);
    Testing::TemporaryDirectory dir;
    const std::string folder = dir.path() + "/undos_layer_0";

    Seg::UndoRecorder recorder(*map, 256u << 20);
    ASSERT_TRUE(recorder.setupSerializer(folder));
    ASSERT_TRUE(recorder.recordUndoLevel("Load", 1));
    for (int f = 0; f < s.frames; ++f)  // recording asked no write access
        EXPECT_EQ(map->get(f)->isKnownZero(), c.knownZero) << f;
    EXPECT_EQ(recorder.levelCount(), 1u);
    EXPECT_EQ(recorder.levelName(0), "Load");

    switch (c.edit) {
    case EditDuringCapture::None:
        break;
    case EditDuringCapture::Box:
        for (int k = 0; k < 3; ++k)
            paint(*map, 0, random, true, true);
        break;
    case EditDuringCapture::Whole:
        paint(*map, s.frames - 1, random, false, true);
        break;
    case EditDuringCapture::Replace:
        map->get(0)->update(MemImage::create(descriptor));
        paint(*map, 0, random, true, true);
        break;
    }
    const Snapshot edited = snapshot(*map);
    ASSERT_TRUE(recorder.recordUndoLevel("Edit", 2));
    ASSERT_EQ(recorder.levels().size(), 2u);
    EXPECT_GE(recorder.restoreUndoLevel(0), 0);
    expectMapEquals(*map, loaded, "Load");
    EXPECT_GE(recorder.restoreUndoLevel(1), 0);
    expectMapEquals(*map, edited, "Edit");
    EXPECT_GE(recorder.restoreUndoLevel(0), 0);
    expectMapEquals(*map, loaded, "Load again");

    // The stored levels give the same pixels to a map loaded anew.
    auto fresh = makeMap(s);
    Seg::internal::UndoSerializer reader(folder);
    Seg::UndoRecorder restored(*fresh, 256u << 20);
    ASSERT_TRUE(restored.setLevels(reader.restoreUndoStack(false)));
    ASSERT_EQ(restored.levels().size(), 2u);
    restored.restoreUndoLevel(1);
    expectMapEquals(*fresh, edited, "stored Edit");
    restored.restoreUndoLevel(0);
    expectMapEquals(*fresh, loaded, "stored Load");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FirstCapture,
    ::testing::Values(
        // Cut bricks at the far ends of every axis, several frames.
        FirstCaptureCase{"zeros3d", {"", 70, 45, 37, 3, 1}, true, EditDuringCapture::Box},
        FirstCaptureCase{"zeros2d", {"", 300, 140, 1, 3, 1}, true, EditDuringCapture::Whole},
        FirstCaptureCase{"zerosLarge", {"", 256, 256, 160, 1, 1}, true, EditDuringCapture::None},
        // Large enough that the first capture runs on the worker.
        FirstCaptureCase{
            "largeUnedited", {"", 256, 256, 160, 1, 1}, false, EditDuringCapture::None},
        FirstCaptureCase{"largeBoxEdit", {"", 256, 256, 160, 1, 1}, false, EditDuringCapture::Box},
        FirstCaptureCase{
            "largeWholeEdit", {"", 160, 160, 80, 3, 2}, false, EditDuringCapture::Whole},
        FirstCaptureCase{
            "largeReplaced", {"", 256, 256, 160, 1, 1}, false, EditDuringCapture::Replace}),
    [](const auto &info) { return std::string(info.param.name); });

// A recorder that ends while its first capture runs leaves no partial level: the folder holds the
// whole "Load" level or none.
TEST(UndoRecorder, EndingDuringTheFirstCaptureLeavesAWholeLevelOrNone)
{
    const Shape shape{"big", 256, 256, 64, 3, 1};
    auto map = makeMap(shape);
    std::mt19937 random(23);
    for (int k = 0; k < 12; ++k)
        paint(*map, k % shape.frames, random, false, true);
    const Snapshot loaded = snapshot(*map);
    Testing::TemporaryDirectory dir;
    const std::string folder = dir.path() + "/undos_layer_0";
    {
        Seg::UndoRecorder recorder(*map, 256u << 20);
        ASSERT_TRUE(recorder.setupSerializer(folder));
        ASSERT_TRUE(recorder.recordUndoLevel("Load", 1));
        paint(*map, 0, random, false, true);
    }
    Seg::internal::UndoSerializer reader(folder);
    std::vector<Seg::UndoLevel> levels = reader.restoreUndoStack(false);
    ASSERT_LE(levels.size(), 1u);
    if (levels.empty())
        return;
    auto fresh = makeMap(shape);
    Seg::UndoRecorder restored(*fresh, 256u << 20);
    ASSERT_TRUE(restored.setLevels(std::move(levels)));
    restored.restoreUndoLevel(0);
    expectMapEquals(*fresh, loaded, "stored Load");
}

// ---- Crash recovery: a process that records levels is killed with SIGKILL ----

// The child side of the crash-recovery test below, run when the test binary is started with
// these variables set (before any test runs): records the scene into the folder, reports
// through the pipe that every level is stored, then waits to be killed.
[[maybe_unused]] const bool g_crashChild = [] {
    const char *folder = std::getenv("QVX_UNDO_CRASH_FOLDER");
    const char *pipe = std::getenv("QVX_UNDO_CRASH_PIPE");
    if (!folder || !pipe)
        return false;
    Scene scene;
    Seg::UndoRecorder recorder(*scene.map, 256u << 20);
    if (!recorder.setupSerializer(folder))
        ::_exit(2);
    recordScene(scene, recorder, 5);
    Testing::reportReadyAndWait(pipe);
}();

TEST(UndoCrashRecovery, KilledProcessLeavesItsNewestLevelToRestore)
{
    Testing::TemporaryDirectory dir;
    const std::string folder = dir.path() + "/undos/dataset-A/undos_layer_0";
    const std::string other = dir.path() + "/undos/dataset-B/undos_layer_0";
    {
        // Another dataset's history, left by an earlier crash.
        Scene scene;
        Seg::UndoRecorder recorder(*scene.map, 256u << 20);
        recorder.setupSerializer(other);
        recordScene(scene, recorder, 2);
    }

    ASSERT_NO_FATAL_FAILURE(Testing::killChildWhenReady(
        "undo-crash-child", {{"QVX_UNDO_CRASH_FOLDER", folder}}, "QVX_UNDO_CRASH_PIPE"));

    // What the child did, redone here to know the expected states.
    std::vector<Snapshot> states;
    {
        Scene scene;
        Seg::UndoRecorder recorder(*scene.map, 256u << 20);
        recordScene(scene, recorder, 5, &states);
    }

    Scene reopened;
    auto serializer = std::make_unique<Seg::internal::UndoSerializer>(folder);
    ASSERT_TRUE(serializer->hasStoredLevels());
    Seg::UndoRecorder recorder(*reopened.map, 256u << 20);
    ASSERT_TRUE(recorder.setLevels(serializer->restoreUndoStack(true)));
    recorder.setupSerializer(std::move(serializer));
    ASSERT_EQ(recorder.levels().size(), states.size());
    recorder.restoreUndoLevel(recorder.levels().size() - 1);
    expectMapEquals(*reopened.map, states.back(), "newest level after the crash");
    recorder.restoreUndoLevel(0);
    expectMapEquals(*reopened.map, states.front(), "Load after the crash");

    // The other dataset's history is untouched by all of this.
    Seg::internal::UndoSerializer::waitForBackgroundDeletes();
    EXPECT_EQ(countFiles(other), 3u);
    EXPECT_EQ(Seg::internal::UndoSerializer(other).restoreUndoStack(false).size(), 3u);
}

}  // namespace
