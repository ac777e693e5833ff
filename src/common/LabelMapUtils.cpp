/*
 * Paints labelled boxes into 8-bit label maps, measures images under such boxes, runs functions
 * over a region, and turns signed label maps into unsigned ones. World boxes become inclusive
 * pixel ranges in pixelBox(), which painting and statistics share, so both round alike. The region
 * functions treat a region as margins cut from each side of the image, and the inside and outside
 * variants go through the one walk in runFunctionsROI(). Statistics visit the boxes twice, because
 * the deviation needs the finished mean.
 */
#include "common/LabelMapUtils.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Progress.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace Quarvex::Utils {

namespace {

// Half the width of the band around zero that the statistics count as near zero.
constexpr double kEpsilon = std::numeric_limits<double>::epsilon();

/// Inclusive pixel range along each axis; empty on an axis where lower exceeds upper.
struct PixelBox
{
    Eigen::Vector3i lower;
    Eigen::Vector3i upper;
};

// The nearest pixel index in [0, size - 1]. The size must be at least 1, or the clamp's bounds
// would be reversed. For size 10, 3.6 gives 4, -2.0 gives 0 and 12.8 gives 9.
int roundAndClamp(double value, int size)
{
    // NaN would pass through the clamp unchanged, and its conversion to int is undefined.
    if (std::isnan(value))
        return 0;
    // +0.5 and truncation toward zero, clamped before the conversion so no value can overflow.
    const double clamped = std::clamp(std::trunc(value + 0.5), 0.0, double(size - 1));
    return int(clamped);
}

// The size comes from the caller, because the ranges must fit the grid that is then indexed. Both
// ends are included: corners at 2.2 and 4.7 give pixels 2 to 5, four in all.
PixelBox pixelBox(const SharedImage &image, const Geometry::AlignedBox &box, int width, int height,
                  int slices)
{
    const Eigen::Vector3i size(width, height, slices);
    const Eigen::Vector3d low = image.worldToPixel(box.min);
    const Eigen::Vector3d high = image.worldToPixel(box.max);
    PixelBox result;
    for (int axis = 0; axis < 3; ++axis) {
        result.lower[axis] = roundAndClamp(low[axis], size[axis]);
        result.upper[axis] = roundAndClamp(high[axis], size[axis]);
    }
    return result;
}

}  // namespace

void runFunctionsROI(TypedImage<uint8_t> &image, const RegionOfInterest &region,
                     const PixelFunction &inside, const PixelFunction &outside,
                     const PixelFunction &always)
{
    // One empty function ends the call before any pixel is visited, so the wrappers below pass a
    // lambda that does nothing instead of an empty function.
    if (!inside || !outside || !always)
        return;
    const ImageDescriptor &d = image.descriptor();
    if (region.isWholeImage()) {
        const size_t count = d.numElements();
        for (size_t i = 0; i < count; ++i) {
            inside(i);
            always(i);
        }
        return;
    }
    const int W = d.width, H = d.height, D = d.slices;
    // Clamping to the image size keeps oversized margins harmless for the bounds below: the far
    // bound W - 1 - highX never falls below -1, which just leaves no pixel inside.
    const int lowX = std::clamp(region.lowX, 0, W), highX = std::clamp(region.highX, 0, W);
    const int lowY = std::clamp(region.lowY, 0, H), highY = std::clamp(region.highY, 0, H);
    const int lowZ = std::clamp(region.lowZ, 0, D), highZ = std::clamp(region.highZ, 0, D);
    // Advances for each x, inside the region or not, so it stays the linear index with x fastest,
    // then y, then z.
    size_t i = 0;
    for (int z = 0; z < D; ++z) {
        const bool zInside = z >= lowZ && z <= D - 1 - highZ;
        for (int y = 0; y < H; ++y) {
            const bool rowInside = zInside && y >= lowY && y <= H - 1 - highY;
            for (int x = 0; x < W; ++x, ++i) {
                // The high margin counts pixels from the far end: W = 10 with lowX = 2 and highX =
                // 3 keeps x from 2 to 6.
                if (rowInside && x >= lowX && x <= W - 1 - highX)
                    inside(i);
                else
                    outside(i);
                always(i);
            }
        }
    }
}

void runFunctionInsideROI(TypedImage<uint8_t> &image, const RegionOfInterest &region,
                          const PixelFunction &function)
{
    const PixelFunction nothing = [](size_t) {};
    runFunctionsROI(image, region, function, nothing, nothing);
}

void runFunctionOutsideROI(TypedImage<uint8_t> &image, const RegionOfInterest &region,
                           const PixelFunction &function)
{
    const PixelFunction nothing = [](size_t) {};
    runFunctionsROI(image, region, nothing, function, nothing);
}

void updateRegionWithinROI(TypedImage<uint8_t> &target, const TypedImage<uint8_t> &regionImage,
                           const RegionOfInterest &region)
{
    const ImageDescriptor &t = target.descriptor();
    const ImageDescriptor &r = regionImage.descriptor();
    // Negative margins would add up as well and then write outside the target.
    const bool marginsValid = region.lowX >= 0 && region.lowY >= 0 && region.lowZ >= 0
                              && region.highX >= 0 && region.highY >= 0 && region.highZ >= 0;
    // The region image must fill exactly what the margins leave: a target 10 wide with margins 2
    // and 3 takes a region image 5 wide. The check comes before the first write, so a refused call
    // leaves the target unchanged.
    if (!marginsValid || t.width != r.width + region.lowX + region.highX
        || t.height != r.height + region.lowY + region.highY
        || t.slices != r.slices + region.lowZ + region.highZ)
        throw std::runtime_error("Incompatible dimensions");
    for (int z = 0; z < r.slices; ++z) {
        for (int y = 0; y < r.height; ++y) {
            for (int x = 0; x < r.width; ++x)
                target.at(region.lowX + x, region.lowY + y, region.lowZ + z)
                    = regionImage.at(x, y, z);
        }
    }
}

void boundingBoxesToLabelMap(const SharedImage &image, TypedImage<uint8_t> &labels,
                             const LabelledBoxes &boxes)
{
    const ImageDescriptor &d = labels.descriptor();
    // roundAndClamp() needs each size to be at least 1.
    if (d.width <= 0 || d.height <= 0 || d.slices <= 0)
        return;
    for (const auto &[box, label] : boxes) {
        // Larger labels are held at 255 instead of wrapping: 300 becomes 255, not 44.
        const uint8_t value = uint8_t(std::min<size_t>(label, 255));
        const PixelBox p = pixelBox(image, box, d.width, d.height, d.slices);
        for (int z = p.lower.z(); z <= p.upper.z(); ++z) {
            for (int y = p.lower.y(); y <= p.upper.y(); ++y) {
                for (int x = p.lower.x(); x <= p.upper.x(); ++x) {
                    uint8_t &pixel = labels.at(x, y, z);
                    // Only free pixels are painted, so the earlier box wins where two overlap, and
                    // labels already in the map survive. A box with label 0 leaves its pixels free
                    // for later boxes.
                    if (pixel == 0)
                        pixel = value;
                }
            }
        }
    }
}

std::unique_ptr<TypedImage<uint8_t>> boundingBoxesToLabelMap(const SharedImage &image,
                                                             const LabelledBoxes &boxes)
{
    if (boxes.empty())
        return nullptr;
    ImageDescriptor descriptor = image.descriptor();
    descriptor.pixelType = PixelType::UInt8;
    descriptor.channels = 1;
    // Zeros are required, since the painting below takes 0 as free.
    auto labels = TypedImage<uint8_t>::zeros(descriptor);
    boundingBoxesToLabelMap(image, *labels, boxes);
    return labels;
}

// Boxes with the same label are measured together, and a pixel lying in two of them counts twice.
// A cancel does not empty the result: labels with visited pixels keep the figures gathered until
// then.
std::unordered_map<int, Statistics>
computeLabelStatisticsFromBoundingBox(const SharedImageSet *imageSet, const LabelledBoxes &boxes,
                                      const std::function<double(double)> &transform, int channel,
                                      Progress *progress)
{
    QVX_LOG_TRACE("", "Calculating statistics directly from Bounding box on CPU");
    std::unordered_map<int, Statistics> result;
    const SharedImage *image = imageSet ? imageSet->get(-1) : nullptr;
    if (!image || !image->mem())
        return result;
    const MemImage &mem = *image->mem();
    const ImageDescriptor &d = mem.descriptor();
    if (channel < 0 || channel >= d.channels || d.width <= 0 || d.height <= 0 || d.slices <= 0)
        return result;

    // Counts slices for two passes, hence the factor 2; an image of a single slice reports no
    // progress.
    Progress::Task task(d.slices == 1 ? nullptr : progress, 2 * d.slices,
                        "Computing Label Statistics...");

    // All boxes of one label with their running figures, so that both passes treat them as one set
    // of pixels.
    struct Group
    {
        int label;
        std::vector<PixelBox> boxes;
        Statistics statistics;
        double sum = 0.0;
    };
    std::vector<Group> groups;
    for (const auto &[box, label] : boxes) {
        if (label > 255)  // records are kept per 8-bit label value
            continue;
        const int value = int(label);
        auto it = std::find_if(groups.begin(), groups.end(),
                               [value](const Group &g) { return g.label == value; });
        if (it == groups.end()) {
            groups.push_back({int(label), {}, Statistics(), 0.0});
            // Looked up again because push_back() may move the groups and invalidate the iterator.
            it = groups.end() - 1;
        }
        it->boxes.push_back(pixelBox(*image, box, d.width, d.height, d.slices));
    }

    const auto valueAt = [&](int x, int y, int z) {
        // The transform receives the value in original units, not the stored one; without a
        // transform that value is used as it is.
        const double value = d.toOriginal(mem.valueAt(x, y, z, channel));
        return transform ? transform(value) : value;
    };
    // Visits every pixel of the group's boxes; false once the task was cancelled.
    const auto visit = [&](const Group &group, const std::function<void(double)> &use) {
        for (const PixelBox &p : group.boxes) {
            for (int z = p.lower.z(); z <= p.upper.z(); ++z) {
                task.incrementStep();
                if (task.wasCanceled())
                    return false;
                for (int y = p.lower.y(); y <= p.upper.y(); ++y) {
                    for (int x = p.lower.x(); x <= p.upper.x(); ++x)
                        use(valueAt(x, y, z));
                }
            }
        }
        return true;
    };

    bool canceled = false;
    for (Group &group : groups) {
        Statistics &s = group.statistics;
        // Once set, the flag short-circuits the visits of the remaining groups here and of all
        // groups in the second pass.
        canceled = canceled || !visit(group, [&](double v) {
                       s.min = std::min(s.min, v);
                       s.max = std::max(s.max, v);
                       group.sum += v;
                       ++s.voxelCount;
                       // A value below -kEpsilon enters neither of these counts, only voxelCount.
                       if (std::abs(v) <= kEpsilon)
                           ++s.nearZeroCount;
                       else if (v > kEpsilon)
                           ++s.positiveCount;
                   });
        if (s.voxelCount > 0)
            s.mean = group.sum / double(s.voxelCount);
    }
    for (Group &group : groups) {
        Statistics &s = group.statistics;
        double squares = 0.0;
        canceled
            = canceled || !visit(group, [&](double v) { squares += (v - s.mean) * (v - s.mean); });
        // Divides by the full count, not the count less one: the values 2 and 4 have mean 3 and
        // squares 1 + 1, so the deviation is 1.
        if (s.voxelCount > 0)
            s.sd = std::sqrt(squares / double(s.voxelCount));
    }
    // A label without a visited pixel gets no entry, so callers must not expect every label they
    // passed.
    for (Group &group : groups) {
        if (group.statistics.voxelCount > 0)
            result.emplace(group.label, group.statistics);
    }
    return result;
}

// Null stands for two outcomes: the current image is missing or not of a signed 8- or 16-bit type,
// which is not logged, or a value is out of bounds, which is.
std::unique_ptr<SharedImageSet> convertSignedLabelMap(const SharedImageSet &labelMap)
{
    const SharedImage *current = labelMap.get(-1);
    if (!current
        || (current->descriptor().pixelType != PixelType::Int8
            && current->descriptor().pixelType != PixelType::Int16))
        return nullptr;
    auto copy = labelMap.clone(SharedImageSet::StructureOnly);
    for (int i = 0; i < labelMap.size(); ++i) {
        const MemImage &source = *labelMap.get(i)->mem();
        ImageDescriptor descriptor = source.descriptor();
        descriptor.pixelType = PixelType::UInt8;
        // The voxels below are written as original values, so the frame needs the identity
        // mapping; the source's shift and scale would be applied a second time.
        descriptor.shift = 0.0;
        descriptor.scale = 1.0;
        auto frame = TypedImage<uint8_t>::uninitialized(descriptor);
        uint8_t *out = frame->pointer();
        const size_t count = source.elements();
        for (size_t e = 0; e < count; ++e) {
            const double value = source.descriptor().toOriginal(source.valueAtIndex(e));
            // Written as a negated range test so that NaN is refused too. One bad value gives up
            // the whole set, including frames already converted.
            if (!(value >= 0.0 && value <= 250.0)) {
                QVX_LOG_ERROR("LabelMapConversion",
                              "Failed to convert signed label map to uint8 type: values are not "
                              "within [0,250] bounds.");
                return nullptr;
            }
            // Adding one half makes the truncating cast round to the nearest label: 2.6 becomes 3,
            // and the largest accepted value stays 250.
            out[e] = uint8_t(value + 0.5);
        }
        copy->add(std::make_shared<SharedImage>(std::move(frame), labelMap.matrix(i)));
    }
    copy->setModality(Data::Modality::Label);
    copy->selection().setFocus(labelMap.selection().focus());
    return copy;
}

}  // namespace Quarvex::Utils
