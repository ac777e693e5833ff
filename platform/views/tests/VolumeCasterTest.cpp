// The worker of the 3D view's CPU-cast pictures: a newer request cancels the cast under way, the
// worker reads snapshots (never the pixels their owner writes on), its pictures are the ray
// caster's, also where it casts only the part of a picture that changed.
#include <Quarvex/Data/LabelDataComponent.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Views/CpuVolumeRenderer.h>
#include <Quarvex/Views/Display.h>
#include <Quarvex/Views/VolumeCaster.h>

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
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

// A cast holds the painted label map for a second or more: the worker copies the labels for
// itself before it casts, so that painting meanwhile writes the frame in place (no copy of the
// whole label map on the painter's thread) and the cast still sees the labels as asked for.
TEST(VolumeCaster, TheCastCopiesThePaintedLabelsSoThatPaintingMeanwhileCopiesNothing)
{
    const auto set = cube();
    SharedImageSet labels(std::make_shared<SharedImage>(
        TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UInt8, 16, 16, 16))));
    labels.setModality(Modality::Label);
    const GL::ViewState state = viewOf(*set);
    static_cast<TypedImage<uint8_t> *>(labels.img()->mem())->at(0, 0, 0) = 3;
    auto item = CpuVolumeRenderer::itemFor(*set, 1);
    item->labels = CpuVolumeRenderer::labelsFor(labels);
    ASSERT_TRUE(item->labels);
    HeldCast held;
    const VolumeCaster::Cast holding = held.cast();
    VolumeCaster caster(held.onReady(), [&](const GL::VolumeItem &cast, const GL::ViewState &s,
                                            int maxSize, const std::atomic<bool> &cancel) {
        // The picture's red is the label at voxel 0 as the cast sees it.
        const int label = int(cast.labels->image->mem()->valueAtIndex(0));
        QImage picture = holding(cast, s, maxSize, cancel);
        if (!picture.isNull())
            picture.fill(qRgba(label, 0, 0, 255));
        return picture;
    });
    caster.request(*item, state, 48);
    held.waitFor([&] { return held.started == 1; });
    EXPECT_FALSE(labels.img()->sharesPixels()) << "the cast has its own copy";
    const MemImage *before = labels.img()->mem();
    static_cast<TypedImage<uint8_t> *>(labels.img()->mem())->at(0, 0, 0) = 99;
    EXPECT_EQ(labels.img()->mem(), before) << "the write went in place";
    held.openGate();
    held.waitFor([&] { return held.ready == 1; });
    const auto picture = caster.take();
    ASSERT_TRUE(picture);
    EXPECT_EQ(qRed(picture->image.pixel(0, 0)), 3);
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

namespace {

/// A soft ball of 40 × 40 × 20 voxels (anisotropic), with label 1 on a block through its middle.
struct BallWithLabels
{
    BallWithLabels()
    {
        auto mem = TypedImage<int16_t>::zeros(ImageDescriptor(PixelType::Int16, 40, 40, 20));
        for (int z = 0; z < 20; ++z)
            for (int y = 0; y < 40; ++y)
                for (int x = 0; x < 40; ++x) {
                    const double r = std::hypot(x - 19.5, y - 19.5, 2.0 * (z - 9.5));
                    mem->at(x, y, z) = int16_t(std::max(0.0, 1000.0 - 60.0 * r));
                }
        image = std::make_unique<SharedImageSet>(std::make_shared<SharedImage>(std::move(mem)));
        image->img()->setSpacing({1.0, 1.0, 2.0}, true);
        auto lm = TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UInt8, 40, 40, 20));
        for (int z = 6; z < 14; ++z)
            for (int y = 14; y < 26; ++y)
                for (int x = 10; x < 22; ++x)
                    lm->at(x, y, z) = 1;
        labels = std::make_unique<SharedImageSet>(std::make_shared<SharedImage>(std::move(lm)));
        labels->img()->setSpacing({1.0, 1.0, 2.0}, true);
        labels->setModality(Modality::Label);
        labels->components().getOrCreate<LabelDataComponent>()->setLabelConfig(
            1, {"red", {1, 0, 0, 1}, true, true, 0});
        VolumeView view("3D");
        view.glVolumeView().setViewportSize(64, 56);
        view.setVisibleData({image.get()});
        view.fitToData();
        // Seen from an oblique direction: the rays cross the voxel grid at slants.
        Eigen::Matrix4d pose = view.glVolumeView().viewMatrix();
        const Eigen::Vector3d centre(19.5, 19.5, 19.0);
        Eigen::Matrix4d turn = Eigen::Matrix4d::Identity();
        turn.block<3, 3>(0, 0) = (Eigen::AngleAxisd(0.5, Eigen::Vector3d::UnitZ())
                                  * Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitX()))
                                     .toRotationMatrix();
        Eigen::Matrix4d about = Eigen::Matrix4d::Identity();
        about.block<3, 1>(0, 3) = centre;
        Eigen::Matrix4d back = Eigen::Matrix4d::Identity();
        back.block<3, 1>(0, 3) = -centre;
        view.glVolumeView().setViewMatrix(about * turn * back * pose);
        state = view.glVolumeView().viewState();
    }

    /// The 3D view's item in `mode`, with the labels as they are now or without them.
    std::shared_ptr<GL::VolumeItem> item(int mode, bool withLabels) const
    {
        auto it = CpuVolumeRenderer::itemFor(*image, mode);
        if (withLabels) {
            it->labels = CpuVolumeRenderer::labelsFor(*labels);
            it->alpha = 0.6;
        }
        return it;
    }

    /// A whole cast of `item` as the worker casts it, and which of its rays met a label.
    VolumeCaster::Picture whole(const GL::VolumeItem &it) const
    {
        auto met = std::make_shared<std::vector<uint8_t>>();
        VolumeCastControl control{2, nullptr, true};
        control.labelMet = met.get();
        return {CpuVolumeRenderer::render(it, state, 64, control), 0, met};
    }

    std::unique_ptr<SharedImageSet> image, labels;
    GL::ViewState state;
};

/// The worker's answer to one request.
VolumeCaster::Picture castOnWorker(const GL::VolumeItem &item, const GL::ViewState &state,
                                   std::optional<VolumeCaster::Base> base)
{
    std::mutex mutex;
    std::condition_variable changed;
    bool ready = false;
    VolumeCaster caster([&] {
        std::lock_guard<std::mutex> lock(mutex);
        ready = true;
        changed.notify_all();
    });
    caster.request(item, state, 64, std::move(base));
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return ready; });
    return caster.take().value_or(VolumeCaster::Picture{});
}

struct LabelEdit
{
    const char *name;
    Eigen::Vector3i lower, upper;  ///< the box written
    uint8_t value;
};

}  // namespace

// After a stroke the worker casts only the pixels whose rays come near the voxels written, over
// a copy of the picture before: the picture is the whole cast's, pixel for pixel, in every render
// mode, for labels painted, erased, and painted where the rays meet them from behind the image.
TEST(VolumeCaster, APictureCastWhereTheLabelsChangedIsTheWholeCast)
{
    const LabelEdit edits[] = {
        {"paint_beside", {24, 16, 8}, {29, 21, 11}, 1},
        {"erase_a_corner", {10, 14, 6}, {15, 19, 9}, 0},
        {"paint_at_the_edge", {0, 0, 0}, {3, 39, 2}, 1},
    };
    for (const int mode : {0, 1, 4, 5})
        for (const LabelEdit &edit : edits) {
            SCOPED_TRACE(std::to_string(mode) + " " + edit.name);
            BallWithLabels scene;
            const VolumeCaster::Picture before = scene.whole(*scene.item(mode, true));
            const uint64_t version = scene.labels->img()->memVersion();
            auto *mem = static_cast<TypedImage<uint8_t> *>(
                scene.labels->img()->mem(edit.lower, edit.upper));
            for (int z = edit.lower.z(); z <= edit.upper.z(); ++z)
                for (int y = edit.lower.y(); y <= edit.upper.y(); ++y)
                    for (int x = edit.lower.x(); x <= edit.upper.x(); ++x)
                        mem->at(x, y, z) = edit.value;
            const auto changed = scene.labels->img()->changedRegionSince(version);
            ASSERT_TRUE(changed && !changed->empty());
            const QRect region = CpuVolumeRenderer::castRegion(
                scene.state, 64, *scene.labels->img(), changed->lower, changed->upper);
            EXPECT_LT(region.width() * region.height(), 64 * 56 / 2) << "only a part is cast";
            const auto after = scene.item(mode, true);
            const VolumeCaster::Picture expected = scene.whole(*after);
            ASSERT_NE(expected.image, before.image) << "the edit shows";
            const VolumeCaster::Picture part
                = castOnWorker(*after, scene.state, VolumeCaster::Base{before, region, false});
            EXPECT_EQ(part.image, expected.image);
            ASSERT_TRUE(part.labelMet);
            EXPECT_EQ(*part.labelMet, *expected.labelMet);
        }
}

// When the labels leave the 3D view (while a stroke is painted), only the rays that met a label
// surface are cast again: the picture is the whole cast's without labels.
TEST(VolumeCaster, APictureWithoutTheLabelsCastsOnlyTheRaysThatMetThem)
{
    for (const int mode : {0, 1, 4, 5}) {
        SCOPED_TRACE(mode);
        BallWithLabels scene;
        auto labelled = scene.item(mode, true);
        auto plain = scene.item(mode, false);
        plain->alpha = labelled->alpha;
        const VolumeCaster::Picture before = scene.whole(*labelled);
        const auto met = std::count(before.labelMet->begin(), before.labelMet->end(), 1);
        EXPECT_GT(met, 50);
        EXPECT_LT(met, 64 * 56 / 2);
        const VolumeCaster::Picture expected = scene.whole(*plain);
        ASSERT_NE(expected.image, before.image);
        const VolumeCaster::Picture part = castOnWorker(
            *plain, scene.state, VolumeCaster::Base{before, QRect(0, 0, 64, 56), true});
        EXPECT_EQ(part.image, expected.image);
    }
}
