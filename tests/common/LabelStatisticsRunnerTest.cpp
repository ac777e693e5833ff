#include "common/LabelStatisticsRunner.h"

#include <Quarvex/Data/PixelAllocator.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <map>

using namespace Quarvex;
using Runner = Utils::LabelStatisticsRunner;

namespace {

// A width × height image of value 10·(label + 1) where the labels are 1, 2 and 3 in three
// vertical bands (the first column stays 0 when `withBackground`).
struct Scene
{
    std::unique_ptr<SharedImageSet> image;
    std::unique_ptr<SharedImageSet> labels;
    Scene(int width, int height, bool withBackground = false)
    {
        auto values = MemImage::create(ImageDescriptor(PixelType::Int16, width, height));
        auto mask = MemImage::create(ImageDescriptor(PixelType::UInt8, width, height));
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const int label = (withBackground && x == 0) ? 0 : 1 + 3 * x / width;
                mask->setValueAt(x, y, 0, 0, label);
                values->setValueAt(x, y, 0, 0, 10.0 * (label + 1));
            }
        }
        image = std::make_unique<SharedImageSet>(std::move(values));
        labels = std::make_unique<SharedImageSet>(std::move(mask));
    }
    void fillLabels(uint8_t value)
    {
        MemImage &mem = *labels->mem();
        std::fill_n(static_cast<uint8_t *>(mem.rawPointer()), mem.byteSize(), value);
    }
};

struct Received
{
    std::vector<std::pair<Runner::Kind, Runner::StatisticsMap>> results;
    Runner::Delivery delivery()
    {
        return [this](Runner::Kind kind, const Runner::StatisticsMap &map) {
            results.emplace_back(kind, map);
        };
    }
    // Handles queued calls until `count` results arrived or no computation is left to send one.
    void waitFor(size_t count, Runner &runner)
    {
        while (results.size() < count && runner.isRunning())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
};

std::map<int, uint64_t> counts(const Runner::StatisticsMap &map)
{
    std::map<int, uint64_t> result;
    for (const auto &[label, s] : map)
        result[label] = s.voxelCount;
    return result;
}

TEST(LabelStatisticsRunner, SmallImagesAreComputedAtOnce)
{
    Scene scene(1000, 1000, true);  // exactly the limit
    Received received;
    Runner runner(received.delivery());
    Runner::Request request{scene.image.get(), scene.labels.get(), Utils::LabelledBoxes{}, -1, 0};
    EXPECT_EQ(runner.start(request), Runner::Mode::Synchronous);
    ASSERT_EQ(received.results.size(), 2u);
    EXPECT_EQ(received.results[0].first, Runner::Kind::LabelMap);
    // Rows only for the labels present: 0 (the first column), 1, 2 and 3.
    EXPECT_EQ(counts(received.results[0].second),
              (std::map<int, uint64_t>{{0, 1000}, {1, 333000}, {2, 333000}, {3, 333000}}));
    EXPECT_DOUBLE_EQ(received.results[0].second.at(2).mean, 30.0);
    EXPECT_EQ(received.results[1].first, Runner::Kind::BoundingBoxes);
    EXPECT_TRUE(received.results[1].second.empty());  // no boxes: hide that table
    EXPECT_FALSE(runner.isRunning());

    Runner::Request nothing;
    EXPECT_EQ(runner.start(nothing), Runner::Mode::Nothing);
}

TEST(LabelStatisticsRunner, LargeImagesAreComputedOnAWorkerFromACopy)
{
    Scene scene(1001, 1000);
    Received received;
    Runner runner(received.delivery());
    EXPECT_EQ(runner.start({scene.image.get(), scene.labels.get(), std::nullopt, -1, 0}),
              Runner::Mode::Background);
    EXPECT_TRUE(received.results.empty());  // delivered through the event loop only
    // An edit while the worker runs: the result still describes the state at the request.
    scene.fillLabels(9);
    received.waitFor(1, runner);
    ASSERT_EQ(received.results.size(), 1u);
    EXPECT_EQ(counts(received.results[0].second),
              (std::map<int, uint64_t>{{1, 334000}, {2, 334000}, {3, 333000}}));
}

// Two quick requests: only the second one's result is ever delivered (a stale result never
// overwrites a newer one), and stopping joins the worker and drops what it would send.
TEST(LabelStatisticsRunner, TheNewestRequestWinsAndStopJoins)
{
    Scene first(1001, 1000), second(1001, 1000);
    second.fillLabels(7);
    Received received;
    Runner runner(received.delivery());
    runner.start({first.image.get(), first.labels.get(), std::nullopt, -1, 0});
    runner.start({second.image.get(), second.labels.get(), std::nullopt, -1, 0});
    received.waitFor(1, runner);
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    ASSERT_EQ(received.results.size(), 1u);
    EXPECT_EQ(counts(received.results[0].second), (std::map<int, uint64_t>{{7, 1001000}}));

    received.results.clear();
    runner.start({first.image.get(), first.labels.get(), std::nullopt, -1, 0});
    runner.stop();
    EXPECT_FALSE(runner.isRunning());
    QCoreApplication::processEvents();
    EXPECT_TRUE(received.results.empty());
}

TEST(LabelStatisticsRunner, ResultsForADestroyedRunnerAreDropped)
{
    Scene scene(1001, 1000);
    Received received;
    {
        Runner runner(received.delivery());
        runner.start({scene.image.get(), scene.labels.get(), std::nullopt, -1, 0});
    }
    QCoreApplication::processEvents();
    EXPECT_TRUE(received.results.empty());
}

// A run on a large image holds no copy of the image (its pixels are shared with the worker),
// and once it is over neither the image nor the label map it read is held any more: resident
// memory is back where it was, not one copy of each higher.
TEST(LabelStatisticsRunner, NoCopyOfTheImageOrTheLabelsStaysAfterARun)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's own allocator holds freed blocks back";
#endif
    constexpr size_t kMiB = size_t(1) << 20;
    // 64 MiB of values, 32 MiB of labels: 1 in the left half, 2 in the right one.
    const int width = 8192, height = 4096;
    auto values
        = TypedImage<int16_t>::uninitialized(ImageDescriptor(PixelType::Int16, width, height));
    auto mask
        = TypedImage<uint8_t>::uninitialized(ImageDescriptor(PixelType::UInt8, width, height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            values->at(x, y, 0) = int16_t(x < width / 2 ? 20 : 30);
            mask->at(x, y, 0) = uint8_t(x < width / 2 ? 1 : 2);
        }
    SharedImageSet image(std::move(values));
    SharedImageSet labels(std::move(mask));
    Received received;
    Runner runner(received.delivery());
    PixelAllocator::trimCache();
    const size_t before = Testing::residentBytes();
    ASSERT_EQ(runner.start({&image, &labels, std::nullopt, -1, 0}), Runner::Mode::Background);
    // What the worker reads of the image is the image's own memory.
    EXPECT_LT(Testing::residentBytes(), before + 32 * kMiB + 16 * kMiB);
    received.waitFor(1, runner);
    ASSERT_EQ(received.results.size(), 1u);
    const size_t half = size_t(width / 2) * size_t(height);
    EXPECT_EQ(counts(received.results[0].second), (std::map<int, uint64_t>{{1, half}, {2, half}}));
    EXPECT_DOUBLE_EQ(received.results[0].second.at(2).mean, 30.0);
    while (runner.isRunning())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    EXPECT_LT(Testing::residentBytes(), before + 8 * kMiB) << "before " << before / kMiB << " MiB";

    // The image written after a run: the next run reads the new values.
    static_cast<TypedImage<int16_t> *>(image.mem())->fill(40);
    ASSERT_EQ(runner.start({&image, &labels, std::nullopt, -1, 0}), Runner::Mode::Background);
    received.waitFor(2, runner);
    ASSERT_EQ(received.results.size(), 2u);
    EXPECT_DOUBLE_EQ(received.results[1].second.at(1).mean, 40.0);
}

// An edit of the image while the worker runs: the result describes the image at the request.
TEST(LabelStatisticsRunner, AnImageEditDuringARunIsNotSeenByIt)
{
    Scene scene(1001, 1000);
    Received received;
    Runner runner(received.delivery());
    ASSERT_EQ(runner.start({scene.image.get(), scene.labels.get(), std::nullopt, -1, 0}),
              Runner::Mode::Background);
    MemImage &values = *scene.image->mem();
    std::fill_n(static_cast<int16_t *>(values.rawPointer()), values.elements(), int16_t(-5));
    received.waitFor(1, runner);
    ASSERT_EQ(received.results.size(), 1u);
    EXPECT_DOUBLE_EQ(received.results[0].second.at(1).mean, 20.0);
    EXPECT_DOUBLE_EQ(received.results[0].second.at(3).mean, 40.0);
    EXPECT_EQ(scene.image->mem()->valueAt(500, 500, 0), -5.0);
}

// A label edit while the worker runs: the result describes the labels at the request, and the
// run that the edit starts describes the edited labels.
TEST(LabelStatisticsRunner, ALabelEditDuringARunIsSeenByTheNextRunOnly)
{
    Scene scene(1001, 1000);
    Received received;
    Runner runner(received.delivery());
    ASSERT_EQ(runner.start({scene.image.get(), scene.labels.get(), std::nullopt, -1, 0}),
              Runner::Mode::Background);
    scene.fillLabels(9);
    received.waitFor(1, runner);
    ASSERT_EQ(received.results.size(), 1u);
    EXPECT_EQ(counts(received.results[0].second),
              (std::map<int, uint64_t>{{1, 334000}, {2, 334000}, {3, 333000}}));

    ASSERT_EQ(runner.start({scene.image.get(), scene.labels.get(), std::nullopt, -1, 0}),
              Runner::Mode::Background);
    received.waitFor(2, runner);
    ASSERT_EQ(received.results.size(), 2u);
    EXPECT_EQ(counts(received.results[1].second), (std::map<int, uint64_t>{{9, 1001000}}));
    EXPECT_DOUBLE_EQ(received.results[1].second.at(9).mean,
                     (20.0 * 334 + 30 * 334 + 40 * 333) / 1001);
}

// 64 MiB of values: 20 in the left half, 30 in the right one.
std::unique_ptr<SharedImageSet> largeImage()
{
    const int width = 8192, height = 4096;
    auto values
        = TypedImage<int16_t>::uninitialized(ImageDescriptor(PixelType::Int16, width, height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            values->at(x, y, 0) = int16_t(x < width / 2 ? 20 : 30);
    return std::make_unique<SharedImageSet>(std::move(values));
}

// Starting a run on the calling thread copies neither the image nor the label map (32 MiB).
TEST(LabelStatisticsRunner, StartingARunCopiesNoPixels)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's own allocator holds freed blocks back";
#endif
    constexpr size_t kMiB = size_t(1) << 20;
    const std::unique_ptr<SharedImageSet> image = largeImage();
    auto mask = TypedImage<uint8_t>::uninitialized(ImageDescriptor(PixelType::UInt8, 8192, 4096));
    mask->fill(4);
    SharedImageSet labels(std::move(mask));
    Received received;
    Runner runner(received.delivery());
    PixelAllocator::trimCache();
    const size_t before = Testing::residentBytes();
    ASSERT_EQ(runner.start({image.get(), &labels, std::nullopt, -1, 0}), Runner::Mode::Background);
    EXPECT_LT(Testing::residentBytes(), before + 16 * kMiB) << "before " << before / kMiB << " MiB";
    received.waitFor(1, runner);
    ASSERT_EQ(received.results.size(), 1u);
    EXPECT_EQ(counts(received.results[0].second),
              (std::map<int, uint64_t>{{4, uint64_t(8192) * 4096}}));
}

// An empty label map that nothing wrote stays out of memory through a run (its pages were never
// touched), and its statistics are those of the whole image as label 0.
TEST(LabelStatisticsRunner, AnEmptyLabelMapStaysOutOfMemory)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's own allocator holds freed blocks back";
#endif
    constexpr size_t kMiB = size_t(1) << 20;
    const std::unique_ptr<SharedImageSet> image = largeImage();
    SharedImageSet labels(std::shared_ptr<SharedImage>(
        SharedImage::zeros(ImageDescriptor(PixelType::UInt8, 8192, 4096))));
    Received received;
    Runner runner(received.delivery());
    PixelAllocator::trimCache();
    const size_t before = Testing::residentBytes();
    ASSERT_EQ(runner.start({image.get(), &labels, std::nullopt, -1, 0}), Runner::Mode::Background);
    received.waitFor(1, runner);
    while (runner.isRunning())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    EXPECT_LT(Testing::residentBytes(), before + 8 * kMiB) << "before " << before / kMiB << " MiB";
    ASSERT_EQ(received.results.size(), 1u);
    EXPECT_EQ(counts(received.results[0].second),
              (std::map<int, uint64_t>{{0, uint64_t(8192) * 4096}}));
    EXPECT_DOUBLE_EQ(received.results[0].second.at(0).mean, 25.0);
}

}  // namespace
