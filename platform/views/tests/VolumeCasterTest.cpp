// The worker of the 3D view's CPU-cast pictures: a newer request cancels the cast under way, the
// worker reads snapshots (never the pixels their owner writes on), and its pictures are the ray
// caster's.
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Views/CpuVolumeRenderer.h>
#include <Quarvex/Views/Display.h>
#include <Quarvex/Views/VolumeCaster.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

using namespace Quarvex;
using namespace Quarvex::GUI;

namespace {

/// A bright 8³ cube in the middle of a dark 16³ volume.
std::unique_ptr<SharedImageSet> cube()
{
    auto mem = TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UInt8, 16, 16, 16));
    for (int z = 4; z < 12; ++z)
        for (int y = 4; y < 12; ++y)
            for (int x = 4; x < 12; ++x)
                mem->at(x, y, z) = 200;
    return std::make_unique<SharedImageSet>(std::make_shared<SharedImage>(std::move(mem)));
}

GL::ViewState viewOf(SharedImageSet &set)
{
    VolumeView view("3D");
    view.glVolumeView().setViewportSize(48, 48);
    view.setVisibleData({&set});
    view.fitToData();
    return view.glVolumeView().viewState();
}

/// A cast the test holds: it records what each request's snapshot holds at voxel (0, 0, 0) when
/// it starts, waits until the test opens the gate or the request is cancelled, and answers with
/// a 1 × 1 picture whose blue is that value.
struct HeldCast
{
    std::mutex mutex;
    std::condition_variable changed;
    int started = 0;
    bool open = false;
    std::vector<bool> cancelled;  // by start
    int ready = 0;

    VolumeCaster::Cast cast()
    {
        return [this](const GL::VolumeItem &item, const GL::ViewState &, int,
                      const std::atomic<bool> &cancel) {
            const int value = int(item.image->mem()->valueAtIndex(0));
            std::unique_lock<std::mutex> lock(mutex);
            ++started;
            changed.notify_all();
            // A request that cancels this one is followed by poke().
            changed.wait(lock, [&] { return open || cancel.load(); });
            cancelled.push_back(cancel.load());
            if (cancel.load())
                return QImage();
            QImage picture(1, 1, QImage::Format_ARGB32_Premultiplied);
            picture.fill(qRgba(0, 0, value, 255));
            return picture;
        };
    }
    std::function<void()> onReady()
    {
        return [this] {
            std::lock_guard<std::mutex> lock(mutex);
            ++ready;
            changed.notify_all();
        };
    }
    template <class Pred> void waitFor(Pred pred)
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, pred);
    }
    void poke()
    {
        std::lock_guard<std::mutex> lock(mutex);
        changed.notify_all();
    }
    void openGate()
    {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        changed.notify_all();
    }
};

}  // namespace

TEST(VolumeCaster, ANewerRequestCancelsTheCastUnderWayAndOnlyItsPictureComes)
{
    const auto set = cube();
    const GL::ViewState state = viewOf(*set);
    auto item = CpuVolumeRenderer::itemFor(*set, 1);
    HeldCast held;
    VolumeCaster caster(held.onReady(), held.cast());
    const uint64_t first = caster.request(*item, state, 48);
    held.waitFor([&] { return held.started == 1; });
    const uint64_t second = caster.request(*item, state, 48);
    held.poke();
    EXPECT_GT(second, first);
    held.waitFor([&] { return held.started == 2; });
    held.openGate();
    held.waitFor([&] { return held.ready == 1; });
    EXPECT_EQ(held.cancelled, (std::vector<bool>{true, false}));
    const auto picture = caster.take();
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->request, second);
    EXPECT_FALSE(caster.take()) << "a picture is taken once";
}

// The worker reads the frame as it was asked for: the owner's write meanwhile copies the pixels
// for the owner, and the frame lets go of the shared pixels once the cast is done.
TEST(VolumeCaster, TheWorkerReadsASnapshotNotThePixelsBeingWritten)
{
    const auto set = cube();
    const GL::ViewState state = viewOf(*set);
    auto item = CpuVolumeRenderer::itemFor(*set, 1);
    HeldCast held;
    VolumeCaster caster(held.onReady(), held.cast());
    static_cast<TypedImage<uint8_t> *>(set->img()->mem())->at(0, 0, 0) = 7;
    caster.request(*item, state, 48);
    held.waitFor([&] { return held.started == 1; });
    EXPECT_TRUE(set->img()->sharesPixels());
    static_cast<TypedImage<uint8_t> *>(set->img()->mem())->at(0, 0, 0) = 99;
    held.openGate();
    held.waitFor([&] { return held.ready == 1; });
    const auto picture = caster.take();
    ASSERT_TRUE(picture);
    EXPECT_EQ(qBlue(picture->image.pixel(0, 0)), 7);
    EXPECT_EQ(set->img()->mem()->valueAtIndex(0), 99.0);
}

// With the ray caster itself: the picture is CpuVolumeRenderer's with the shader's tables, pixel
// for pixel, and a cancelled request gives none.
TEST(VolumeCaster, PicturesAreTheRayCastersAndCancelledRequestsGiveNone)
{
    const auto set = cube();
    const GL::ViewState state = viewOf(*set);
    for (int mode : {0, 1, 4, 5}) {
        SCOPED_TRACE(mode);
        auto item = CpuVolumeRenderer::itemFor(*set, mode);
        std::mutex mutex;
        std::condition_variable changed;
        int ready = 0;
        VolumeCaster caster([&] {
            std::lock_guard<std::mutex> lock(mutex);
            ++ready;
            changed.notify_all();
        });
        caster.request(*item, state, 48);
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [&] { return ready == 1; });
        }
        const auto picture = caster.take();
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->image,
                  CpuVolumeRenderer::render(*item, state, 48, VolumeCastControl{0, nullptr, true}));
    }
    std::atomic<bool> cancel{true};
    auto item = CpuVolumeRenderer::itemFor(*set, 0);
    EXPECT_TRUE(
        CpuVolumeRenderer::render(*item, state, 48, VolumeCastControl{2, &cancel}).isNull());
}
