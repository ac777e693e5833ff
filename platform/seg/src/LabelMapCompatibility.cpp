/*
 * Keeps label sets in step with an image: one single-channel 8-bit frame for each image frame,
 * with the same size, spacing and pose. It can test a set for this, build an empty one, or bring
 * an existing one into line by converting and resampling what differs. The lookups at world
 * positions share the same nearest-voxel rule, which treats a voxel as reaching half a pixel to
 * each side of its centre.
 */
#include <Quarvex/Data/LabelDataComponent.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Seg/LabelMapCompatibility.h>

#include <algorithm>
#include <cmath>

namespace Quarvex::Seg {

namespace {

// Relative to the larger of the two spacings: 1.0 and 1.00005 count as equal, 1.0 and 1.001 do
// not.
constexpr double kSpacingTolerance = 1e-4;

bool sameSize(const ImageDescriptor &a, const ImageDescriptor &b)
{
    return a.width == b.width && a.height == b.height && a.slices == b.slices;
}

bool sameSpacing(const ImageDescriptor &a, const ImageDescriptor &b)
{
    for (int axis = 0; axis < 3; ++axis) {
        const double x = a.spacing[axis];
        const double y = b.spacing[axis];
        if (std::abs(x - y) > kSpacingTolerance * std::max(std::abs(x), std::abs(y)))
            return false;
    }
    return true;
}

/// Nearest voxel index of a continuous pixel coordinate; nothing outside the image.
std::optional<Eigen::Vector3i> nearestVoxel(const ImageDescriptor &d, const Eigen::Vector3d &p)
{
    const Eigen::Vector3i size(d.width, d.height, d.slices);
    Eigen::Vector3i voxel;
    for (int axis = 0; axis < 3; ++axis) {
        // Voxel 0 takes coordinates from -0.5 up to, but not including, 0.5. With a width of 10,
        // 9.49 still gives voxel 9, while 9.5 rounds to 10 and is refused.
        const double rounded = std::floor(p[axis] + 0.5);
        if (!(rounded >= 0.0 && rounded < size[axis]))  // also refuses NaN
            return std::nullopt;
        voxel[axis] = int(rounded);
    }
    return voxel;
}

/// The label frame descriptor of the descriptor's size and spacing.
ImageDescriptor labelDescriptor(const ImageDescriptor &like)
{
    ImageDescriptor d(PixelType::UInt8, like.width, like.height, like.slices, 1);
    d.setSpacing(like.spacing, like.isMetric);
    return d;
}

/// Zero label frame of the descriptor's size and spacing.
std::unique_ptr<TypedImage<uint8_t>> zeroLabels(const ImageDescriptor &like)
{
    return TypedImage<uint8_t>::zeros(labelDescriptor(like));
}

/// An empty label frame for `target`: known to be zero until it is first written.
std::shared_ptr<SharedImage> emptyLabelFrame(const SharedImage &target)
{
    return SharedImage::zeros(labelDescriptor(target.descriptor()), target.matrix());
}

/// Channel 0 as unsigned 8-bit label values (rounded, clamped to 0..255).
std::unique_ptr<MemImage> toLabelType(const MemImage &source)
{
    const ImageDescriptor &sd = source.descriptor();
    auto out = zeroLabels(sd);
    uint8_t *dst = out->pointer();
    const size_t voxels = size_t(sd.width) * size_t(sd.height) * size_t(sd.slices);
    for (size_t i = 0; i < voxels; ++i) {
        // The index steps by the number of channels to stay on channel 0. toOriginal() applies the
        // source's shift and scale, which the new frame does not carry.
        const double value = sd.toOriginal(source.valueAtIndex(i * size_t(sd.channels)));
        // 2.6 becomes 3, 300 becomes 255 and -4 becomes 0. NaN is handled apart because clamp
        // would let it through and its conversion to an integer is undefined.
        dst[i] = std::isnan(value) ? 0 : uint8_t(std::clamp(std::floor(value + 0.5), 0.0, 255.0));
    }
    return out;
}

/// Nearest-neighbour resampling of `labels` onto the grid of `target`, through both poses.
std::unique_ptr<MemImage> resampleOnto(const SharedImage &labels, const SharedImage &target)
{
    // The labels must have pixels and already be 8-bit, as values are cast without rounding or
    // clamping; ensureCompatibleLabelMap() converts them first. Nearest voxels are used because
    // blending labels 1 and 3 would invent label 2.
    const ImageDescriptor &td = target.descriptor();
    auto out = zeroLabels(td);
    const MemImage *source = labels.mem();
    const ImageDescriptor &sd = source->descriptor();
    for (int z = 0; z < td.slices; ++z) {
        for (int y = 0; y < td.height; ++y) {
            for (int x = 0; x < td.width; ++x) {
                const Eigen::Vector3d world = target.pixelToWorld(Eigen::Vector3d(x, y, z));
                const auto voxel = nearestVoxel(sd, labels.worldToPixel(world));
                // Target voxels outside the label volume keep the 0 they were created with.
                if (voxel)
                    out->at(x, y, z)
                        = uint8_t(source->valueAt((*voxel)[0], (*voxel)[1], (*voxel)[2]));
            }
        }
    }
    return out;
}

}  // namespace

// Returns the first mismatch found. Lenient skips the modality and spacing tests. Poses are not
// compared in either mode.
LabelValidity isCompatibleLabelMap(const SharedImageSet &image, const SharedImageSet &labels,
                                   bool lenient)
{
    if (!lenient && labels.modality() != Data::Modality::Label)
        return InvalidModality;
    for (const auto &frame : labels.frames()) {
        if (frame->descriptor().pixelType != PixelType::UInt8)
            return NotUInt8;
    }
    for (const auto &frame : labels.frames()) {
        if (frame->descriptor().channels != 1)
            return NotSingleChannel;
    }
    // Has to come before the loops below, which use one index for both sets.
    if (labels.size() != image.size())
        return FrameCountMismatch;
    for (int i = 0; i < image.size(); ++i) {
        if (!sameSize(image.get(i)->descriptor(), labels.get(i)->descriptor()))
            return SizeMismatch;
    }
    if (!lenient) {
        for (int i = 0; i < image.size(); ++i) {
            if (!sameSpacing(image.get(i)->descriptor(), labels.get(i)->descriptor()))
                return WrongSpacing;
        }
    }
    return Valid;
}

std::unique_ptr<SharedImageSet> createCompatibleLabelMap(const SharedImageSet &image)
{
    auto labels = std::make_unique<SharedImageSet>();
    for (const auto &frame : image.frames())
        labels->add(emptyLabelFrame(*frame));
    labels->setModality(Data::Modality::Label);
    // The component is given a plain pointer to the set that owns it. The set lives on the heap,
    // so its address stays the same when the unique_ptr is returned.
    labels->components().add(std::make_unique<LabelDataComponent>(labels.get()));
    labels->selection().setFocus(image.selection().focus());
    return labels;
}

void ensureCompatibleLabelMap(const SharedImageSet &image, SharedImageSet &labels)
{
    labels.setModality(Data::Modality::Label);
    // Surplus frames go from the end, so the remaining ones stay paired with image frames of the
    // same index.
    while (labels.size() > image.size())
        labels.remove(labels.size() - 1);
    for (int i = 0; i < image.size(); ++i) {
        const SharedImage &target = *image.get(i);
        if (i >= labels.size()) {
            labels.add(emptyLabelFrame(target));
            continue;
        }
        SharedImage &frame = *labels.get(i);
        const ImageDescriptor &fd = frame.descriptor();
        // A shift or scale counts as a mismatch too, because the stored bytes would then not be
        // the label values themselves.
        if (fd.pixelType != PixelType::UInt8 || fd.channels != 1 || fd.shift != 0.0
            || fd.scale != 1.0)
            frame.update(toLabelType(*frame.mem()));
        // The descriptor is read again since the conversion above may have replaced the pixels. A
        // frame of the right size is not resampled, even if its pose differs: its voxels stay and
        // just take on the new pose.
        if (!sameSize(frame.descriptor(), target.descriptor()))
            frame.update(resampleOnto(frame, target));
        // Spacing and matrix are set after resampling, which needs the frame's old pose to find
        // where the labels lie in the world.
        frame.setSpacing(target.descriptor().spacing, target.descriptor().isMetric);
        labels.setMatrix(target.matrix(), i);
    }
    labels.selection().setFocus(image.selection().focus());
}

// Empty when the image has no pixels or the position lies outside it. The value is returned as
// valueAt() gives it, without a call to toOriginal().
std::optional<double> getValueAt(const SharedImage &image, const Eigen::Vector3d &world)
{
    const MemImage *mem = image.mem();
    if (!mem)
        return std::nullopt;
    const auto voxel = nearestVoxel(mem->descriptor(), image.worldToPixel(world));
    if (!voxel)
        return std::nullopt;
    return mem->valueAt((*voxel)[0], (*voxel)[1], (*voxel)[2]);
}

std::optional<double> getValueAt(const SharedImageSet &image, const Eigen::Vector3d &world)
{
    // Index -1 asks for the frame in focus.
    const SharedImage *focus = image.get(-1);
    if (!focus)
        return std::nullopt;
    return getValueAt(*focus, world);
}

std::optional<Eigen::Vector3i> getPixelCoordinatesAt(const SharedImage &image,
                                                     const Eigen::Vector3d &world)
{
    const Eigen::Vector3d pixel = image.worldToPixel(world);
    if (!nearestVoxel(image.descriptor(), pixel))
        return std::nullopt;
    return Eigen::Vector3i(int(pixel[0]), int(pixel[1]), int(pixel[2]));
}

}  // namespace Quarvex::Seg
