#include <Quarvex/Data/CroppingMask.h>
#include <Quarvex/Data/DisplayOptions2d.h>
#include <Quarvex/Data/Half.h>
#include <Quarvex/Data/HistogramDataComponent.h>
#include <Quarvex/Data/LabelDataComponent.h>
#include <Quarvex/Data/OwningDataList.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <utility>

namespace Quarvex {
namespace {

std::shared_ptr<SharedImage> makeFrame(int w, int h, int s, uint8_t value = 0)
{
    auto mem = TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UInt8, w, h, s));
    mem->fill(value);
    return std::make_shared<SharedImage>(std::move(mem));
}

TEST(ImageModelTest, PixelWorldRoundTripWithPoseAndAnisotropicSpacing)
{
    // 10 × 7 × 5 voxels of 0.5 × 1.25 × 3 mm, rotated, translated and slightly scaled.
    auto frame = makeFrame(10, 7, 5);
    frame->setSpacing({0.5, 1.25, 3.0}, true);
    Eigen::Affine3d pose = Eigen::Translation3d(12.0, -4.0, 30.0)
                           * Eigen::AngleAxisd(0.7, Eigen::Vector3d(1, 2, 3).normalized())
                           * Eigen::Scaling(1.1);
    frame->setMatrix(pose.matrix());

    for (const Eigen::Vector3d &w : {Eigen::Vector3d(0, 0, 0), Eigen::Vector3d(3.5, -20, 7.25)}) {
        EXPECT_LT((frame->pixelToWorld(frame->worldToPixel(w)) - w).norm(), 1e-9);
    }
    // Integer indices are voxel centres: the centre voxel is at image coordinate 0.
    const Eigen::Vector3d centre(4.5, 3.0, 2.0);
    EXPECT_TRUE(frame->pixelToWorld(centre).isApprox(pose.inverse().translation(), 1e-12));
    // One voxel along x moves 0.5 mm in image space.
    const Eigen::Vector3d step
        = pose.linear() * (frame->pixelToWorld({1, 0, 0}) - frame->pixelToWorld({0, 0, 0}));
    EXPECT_TRUE(step.isApprox(Eigen::Vector3d(0.5, 0, 0), 1e-12));
    // The identity pose centres the image on the world origin.
    frame->setMatrix(Eigen::Matrix4d::Identity());
    EXPECT_TRUE(frame->pixelToWorld({0, 0, 0}).isApprox(Eigen::Vector3d(-2.25, -3.75, -6.0)));
}

TEST(ImageModelTest, CloneOptions)
{
    SharedImageSet set;
    set.setName("liver");
    set.setModality(Modality::Label);
    set.properties().setParam("topDown", true);
    set.components().add(std::make_unique<DisplayOptions2d>());
    set.add(makeFrame(4, 4, 2, 1));
    set.add(makeFrame(4, 4, 2, 2));
    set.selection().setFocus(1);

    struct Case
    {
        const char *what;
        int options;
        int frames;
        bool sharedFrames;
        bool components;
    };
    const Case cases[] = {
        {"full copy copies pixels", SharedImageSet::FullCopy, 2, false, true},
        {"structure only has no frames", SharedImageSet::StructureOnly, 0, false, true},
        {"shared frames are the same objects", SharedImageSet::ShareFrames, 2, true, true},
        {"pixel copy equals full copy", SharedImageSet::CopyPixels, 2, false, true},
        {"without components", SharedImageSet::WithoutComponents, 2, false, false},
        {"structure without components", 9, 0, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto copy = set.clone(c.options);
        EXPECT_EQ(copy->name(), "liver");
        EXPECT_EQ(copy->modality(), Modality::Label);
        EXPECT_EQ(copy->properties(), set.properties());
        EXPECT_EQ(copy->components().size(), c.components ? 1u : 0u);
        ASSERT_EQ(copy->size(), c.frames);
        if (c.frames == 0) {
            EXPECT_EQ(copy->selection().focus(), -1);
            continue;
        }
        EXPECT_EQ(copy->selection().focus(), 1);
        EXPECT_EQ(copy->get(0) == set.get(0), c.sharedFrames);
        copy->mem(0)->as<uint8_t>()->fill(9);
        EXPECT_EQ(set.mem(0)->valueAt(0, 0, 0), c.sharedFrames ? 9.0 : 1.0);
        set.mem(0)->as<uint8_t>()->fill(1);
    }
}

TEST(ImageModelTest, FocusFollowsFramesAndSignalsOnlyOnChange)
{
    SharedImageSet set;
    EXPECT_EQ(set.selection().focus(), -1);
    EXPECT_EQ(set.get(-1), nullptr);
    EXPECT_EQ(set.mem(-1), nullptr);

    int changes = 0;
    set.selection().signalSelectionChanged.connect([&] { ++changes; });
    set.add(makeFrame(2, 2, 1));
    EXPECT_EQ(set.selection().focus(), 0);
    EXPECT_EQ(set.kind(), Data::Kind::ImageSet2D);
    set.add(makeFrame(2, 2, 3));
    set.add(makeFrame(2, 2, 1));
    EXPECT_EQ(changes, 1);

    set.selection().setFocus(7);  // clamped to the last frame
    EXPECT_EQ(set.selection().focus(), 2);
    set.selection().setFocus(2);
    EXPECT_EQ(changes, 2);
    set.selection().setFocus(1);
    EXPECT_EQ(set.kind(), Data::Kind::ImageSet3D);
    EXPECT_EQ(set.get(-1), set.get(1));

    set.remove(2);
    set.remove(1);
    EXPECT_EQ(set.selection().focus(), 0);
    set.remove(0);
    EXPECT_EQ(set.selection().focus(), -1);
    EXPECT_EQ(set.get(-1), nullptr);
}

TEST(ImageModelTest, PerFrameMatricesAndPoseSignal)
{
    SharedImageSet set;
    set.add(makeFrame(2, 2, 1));
    set.add(makeFrame(2, 2, 1));
    int poses = 0;
    set.signalPoseChanged.connect([&](const Data &) { ++poses; });
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    m(0, 3) = 5;
    set.setMatrix(m, 1);
    EXPECT_EQ(set.matrix(0), Eigen::Matrix4d::Identity());
    EXPECT_EQ(set.matrix(1), m);
    set.setMatrix(m);
    EXPECT_EQ(set.matrix(0), m);
    EXPECT_EQ(poses, 2);
}

TEST(ImageModelTest, HistogramIsNeverStaleAfterWrites)
{
    // 128 × 128 × 64 voxels: above the cache threshold, so results are cached per version.
    SharedImageSet set(makeFrame(128, 128, 64, 10));
    auto *histogram = set.components().add(std::make_unique<HistogramDataComponent>(&set));
    EXPECT_EQ(histogram->minmax(), std::make_pair(10.0, 10.0));
    EXPECT_TRUE(std::isnan(histogram->computeAutoWindowing(0.01, 0.99).first));

    set.mem()->as<uint8_t>()->at(5, 6, 7) = 200;  // write through the write accessor
    EXPECT_EQ(histogram->minmax(), std::make_pair(10.0, 200.0));

    // A writer holding the pointer declares its write afterwards.
    auto *pixels = set.get()->mem()->as<uint8_t>();
    EXPECT_EQ(histogram->histogram(-1, 2), (std::vector<int64_t>{128 * 128 * 64 - 1, 1}));
    pixels->at(0, 0, 0) = 3;
    set.get()->setDirtyMem();
    EXPECT_EQ(histogram->minmax(), std::make_pair(3.0, 200.0));
    EXPECT_EQ(histogram->histogram(-1, 2), (std::vector<int64_t>{128 * 128 * 64 - 1, 1}));

    // Same answers as a fresh component that has never cached anything.
    HistogramDataComponent fresh(&set);
    EXPECT_EQ(histogram->minmax(), fresh.minmax());
    EXPECT_EQ(histogram->histogram(-1, 16), fresh.histogram(-1, 16));

    // Original values undo shift and scale: original = stored / scale − shift.
    set.get()->setShiftScale(1000.0, 0.5);
    EXPECT_EQ(histogram->minmaxOriginal(),
              std::make_pair(3.0 / 0.5 - 1000.0, 200.0 / 0.5 - 1000.0));
    EXPECT_EQ(histogram->clone(), nullptr);
}

// Writers that name their box let readers of a later state find what changed without reading
// the frame; any write without a box means "everything". A writer of many boxes (a long stroke's
// stamps) still names a region: the oldest boxes merge into their bounding box.
TEST(ImageModelTest, ChangedRegionSinceAVersion)
{
    SharedImage image(MemImage::create(ImageDescriptor(PixelType::UInt8, 8, 8, 8)));
    const uint64_t start = image.memVersion();
    EXPECT_TRUE(image.changedRegionSince(start)->empty());

    image.mem(Eigen::Vector3i(1, 2, 3), Eigen::Vector3i(2, 2, 3));
    const uint64_t middle = image.memVersion();
    image.setDirtyMem(Eigen::Vector3i(5, 0, 1), Eigen::Vector3i(6, 1, 1));
    const auto both = image.changedRegionSince(start);
    ASSERT_TRUE(both);
    EXPECT_EQ(both->lower, Eigen::Vector3i(1, 0, 1));
    EXPECT_EQ(both->upper, Eigen::Vector3i(6, 2, 3));
    EXPECT_EQ(image.changedRegionSince(middle)->lower, Eigen::Vector3i(5, 0, 1));
    EXPECT_FALSE(image.changedRegionSince(image.memVersion() + 1));  // a state not yet reached

    image.mem();  // no box: every earlier state lost track
    EXPECT_FALSE(image.changedRegionSince(start));
    EXPECT_FALSE(image.changedRegionSince(middle));
    const uint64_t afterFull = image.memVersion();
    uint64_t halfway = 0;
    for (int i = 0; i < 400; ++i) {
        // The first 300 boxes run along x, the others along y.
        const Eigen::Vector3i voxel
            = i < 300 ? Eigen::Vector3i(i % 8, 0, 0) : Eigen::Vector3i(0, 1 + i % 7, 0);
        image.setDirtyMem(voxel, voxel);
        if (i == 299)
            halfway = image.memVersion();
    }
    const auto all = image.changedRegionSince(afterFull);  // more boxes than are kept
    ASSERT_TRUE(all);
    EXPECT_EQ(all->lower, Eigen::Vector3i(0, 0, 0));
    EXPECT_EQ(all->upper, Eigen::Vector3i(7, 7, 0));
    const auto later = image.changedRegionSince(halfway);
    ASSERT_TRUE(later);
    EXPECT_EQ(later->lower, Eigen::Vector3i(0, 1, 0));
    EXPECT_EQ(later->upper, Eigen::Vector3i(0, 7, 0));
    const uint64_t recent = image.memVersion();
    image.setDirtyMem(Eigen::Vector3i(7, 7, 7), Eigen::Vector3i(7, 7, 7));
    EXPECT_EQ(image.changedRegionSince(recent)->lower, Eigen::Vector3i(7, 7, 7));
    EXPECT_EQ(image.changedRegionSince(recent)->upper, Eigen::Vector3i(7, 7, 7));
}

TEST(ImageModelTest, HalfFloatConversion)
{
    for (float v : {0.0f, 1.0f, -2.5f, 65504.0f, 6.1035156e-05f, 5.9604645e-08f}) {
        SCOPED_TRACE(v);
        EXPECT_EQ(HalfFloat::toFloat(HalfFloat::fromFloat(v)), v);
    }
    EXPECT_TRUE(std::isinf(HalfFloat::toFloat(HalfFloat::fromFloat(1e6f))));
    EXPECT_TRUE(std::isnan(HalfFloat::toFloat(HalfFloat::fromFloat(std::nanf("")))));

    auto half = TypedImage<uint16_t>::zeros(ImageDescriptor(PixelType::Half, 2, 1));
    EXPECT_EQ(half->descriptor().pixelType, PixelType::Half);
    half->setValueAt(1, 0, 0, 0, 0.25);
    EXPECT_EQ(half->valueAt(1, 0, 0), 0.25);
}

TEST(ImageModelTest, CroppingMaskAndLabelHelpers)
{
    CroppingMask mask(10, 10, 4);
    mask.setBorder({1, 0, 2}, {0, 3, 0});
    EXPECT_TRUE(mask.contains(1, 6, 2));
    EXPECT_FALSE(mask.contains(0, 6, 2));
    EXPECT_FALSE(mask.contains(1, 7, 2));
    EXPECT_FALSE(mask.contains(1, 6, 1));

    EXPECT_EQ(LabelDataComponent::defaultLabelConfig(0).name, "Background");
    EXPECT_FALSE(LabelDataComponent::defaultLabelConfig(0).visible2d);
    EXPECT_EQ(LabelDataComponent::defaultLabelConfig(3).name, "Label 3");

    // Two channels of an overlapping encoding become two label maps, labels split by layer.
    auto mem = TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UInt8, 2, 1, 1, 2));
    mem->at(1, 0, 0, 0) = 4;
    mem->at(1, 0, 0, 1) = 7;
    SharedImageSet set(std::move(mem));
    auto *labels = set.components().add(std::make_unique<LabelDataComponent>());
    labels->setDefaultLabelConfig(4);
    auto seven = LabelDataComponent::defaultLabelConfig(7);
    seven.layer = 1;
    labels->setLabelConfig(7, seven);
    auto layers = LabelDataComponent::convertOverlapEncoderToLayers(set);
    ASSERT_EQ(layers.size(), 2u);
    EXPECT_EQ(layers[1]->mem(0)->descriptor().channels, 1);
    EXPECT_EQ(layers[1]->mem(0)->valueAt(1, 0, 0), 7.0);
    EXPECT_TRUE(layers[1]->components().get<LabelDataComponent>()->hasLabel(7));
    EXPECT_FALSE(layers[1]->components().get<LabelDataComponent>()->hasLabel(4));
    set.remove(0);
    set.add(makeFrame(2, 2, 1));
    EXPECT_TRUE(LabelDataComponent::convertOverlapEncoderToLayers(set).empty());
}

TEST(ImageModelTest, OwningDataListExtractsByKindAndModality)
{
    OwningDataList list;
    auto labels = std::make_unique<SharedImageSet>(makeFrame(2, 2, 3));
    labels->setModality(Modality::Label);
    list.add(std::make_unique<SharedImageSet>(makeFrame(2, 2, 1)));
    list.add(std::move(labels));
    EXPECT_EQ(list.getAll().getImages(Data::Kind::ImageSet3D).size(), 1u);
    auto first = list.extractFirstImage(Data::Kind::Any, Modality::Label);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->modality(), Modality::Label);
    EXPECT_EQ(list.size(), 1);
    EXPECT_EQ(list.extractAllImages().size(), 1u);
    EXPECT_TRUE(list.empty());
}

// A share gives a worker the frame's pixels without copying them; the frame's owner writes on
// (pixels, spacing) and the share keeps what it was given, while the frame keeps every write.
TEST(ImageModelTest, ASharedFrameKeepsItsPixelsWhenTheFrameIsWritten)
{
    SharedImage frame(TypedImage<int16_t>::zeros(ImageDescriptor(PixelType::Int16, 64, 64, 8)));
    static_cast<TypedImage<int16_t> *>(frame.mem())->fill(5);
    const std::unique_ptr<SharedImage> share = frame.share();
    const SharedImage &snapshot = *share;
    EXPECT_EQ(snapshot.mem()->rawPointer(), std::as_const(frame).mem()->rawPointer());
    EXPECT_EQ(snapshot.matrix(), frame.matrix());
    EXPECT_TRUE(frame.sharesPixels());

    auto *written = static_cast<TypedImage<int16_t> *>(frame.mem());
    written->fill(9);
    written->at(3, 4, 5) = -7;
    frame.setSpacing({0.5, 0.5, 2.0}, true);
    EXPECT_FALSE(frame.sharesPixels());
    EXPECT_EQ(frame.mem()->valueAt(3, 4, 5), -7.0);
    EXPECT_EQ(frame.mem()->valueAt(0, 0, 0), 9.0);
    EXPECT_EQ(frame.descriptor().spacing, Eigen::Vector3d(0.5, 0.5, 2.0));
    EXPECT_EQ(frame.mem()->descriptor().spacing, Eigen::Vector3d(0.5, 0.5, 2.0));
    for (size_t i = 0; i < snapshot.mem()->elements(); ++i)
        ASSERT_EQ(snapshot.mem()->valueAtIndex(i), 5.0) << i;
    EXPECT_EQ(snapshot.mem()->descriptor().spacing, Eigen::Vector3d(1.0, 1.0, 1.0));

    // Writes to a frame that shares nothing stay in place.
    const void *own = std::as_const(frame).mem()->rawPointer();
    EXPECT_EQ(frame.mem()->rawPointer(), own);
    // The share, once alone, writes in place as well.
    const void *kept = snapshot.mem()->rawPointer();
    EXPECT_EQ(share->mem()->rawPointer(), kept);
}

// A frame made empty knows it is all zero until its first write access, whichever way that is
// asked; a share or clone made before the write keeps knowing it and reads zeros.
TEST(ImageModelTest, AnEmptyFrameIsKnownZeroUntilItsFirstWrite)
{
    const ImageDescriptor d(PixelType::UInt8, 16, 8, 4);
    struct Write
    {
        const char *what;
        std::function<void(SharedImage &)> write;
    };
    const Write writes[] = {
        {"write_access", [](SharedImage &f) { f.mem()->setValueAt(1, 2, 3, 0, 4); }},
        {"write_access_in_a_box",
         [](SharedImage &f) {
             f.mem({1, 2, 3}, {1, 2, 3})->setValueAt(1, 2, 3, 0, 4);
         }},
        {"new_pixels",
         [d](SharedImage &f) {
             auto mem = TypedImage<uint8_t>::zeros(d);
             mem->at(1, 2, 3) = 4;
             f.update(std::move(mem));
         }},
    };
    for (const Write &w : writes) {
        SCOPED_TRACE(w.what);
        const std::unique_ptr<SharedImage> frame = SharedImage::zeros(d);
        ASSERT_NE(frame, nullptr);
        EXPECT_TRUE(frame->isKnownZero());
        const std::unique_ptr<SharedImage> share = frame->share();
        const std::unique_ptr<SharedImage> copy = frame->clone();
        w.write(*frame);
        EXPECT_FALSE(frame->isKnownZero());
        EXPECT_EQ(std::as_const(*frame).mem()->valueAt(1, 2, 3), 4.0);
        EXPECT_FALSE(frame->share()->isKnownZero());
        for (const SharedImage *kept : {share.get(), copy.get()}) {
            EXPECT_TRUE(kept->isKnownZero());
            EXPECT_EQ(kept->mem()->valueAt(1, 2, 3), 0.0);
        }
    }
    // A write declared afterwards ends it too (a writer that kept its pointer).
    const std::unique_ptr<SharedImage> declared = SharedImage::zeros(d);
    declared->setDirtyMem({0, 0, 0}, {1, 1, 1});
    EXPECT_FALSE(declared->isKnownZero());
    // A spacing change writes no pixel; pixels handed in are not known to be anything.
    const std::unique_ptr<SharedImage> frame = SharedImage::zeros(d);
    frame->setSpacing({2.0, 2.0, 2.0}, true);
    EXPECT_TRUE(frame->isKnownZero());
    EXPECT_FALSE(SharedImage(TypedImage<uint8_t>::zeros(d)).isKnownZero());
}

// An empty frame written while a share holds its pixels gets new zero pixels instead of a copy:
// only the pages written become resident, not the whole frame twice.
TEST(ImageModelTest, AnEmptyFrameWrittenWhileSharedCopiesNothing)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's own allocator holds freed blocks back";
#endif
    constexpr size_t kMiB = size_t(1) << 20;
    const std::unique_ptr<SharedImage> frame
        = SharedImage::zeros(ImageDescriptor(PixelType::UInt8, 1024, 1024, 64));
    const std::unique_ptr<SharedImage> share = frame->share();
    const size_t before = Testing::residentBytes();
    frame->mem({5, 6, 7}, {5, 6, 7})->setValueAt(5, 6, 7, 0, 9);
    EXPECT_LT(Testing::residentBytes(), before + 8 * kMiB) << "before " << before / kMiB << " MiB";
    EXPECT_FALSE(frame->sharesPixels());
    EXPECT_EQ(std::as_const(*frame).mem()->valueAt(5, 6, 7), 9.0);
    EXPECT_EQ(std::as_const(*share).mem()->valueAt(5, 6, 7), 0.0);
}

}  // namespace
}  // namespace Quarvex
