/*
 * Alters image sets for an export, partly with voxel loops of its own and partly through library
 * algorithms told not to create a new set. flipY writes into the existing frame memory, whereas
 * applyShiftScale and bakeTransformation build new frames and put them in place of the old ones.
 * bakeTransformation and fitLabelMapToImage first ask hasRotation and differsFromImageGrid, so a
 * set that needs no resampling keeps its voxels.
 */
#include "export/ImageOperations.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Imaging/BasicImageProcessing.h>
#include <Quarvex/Imaging/ImageResamplingAlgorithm.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace Quarvex::Export::ImageOperations {

// Swaps row y with row height - 1 - y through a one-row buffer; with 5 rows, 0 and 4 then 1 and 3
// trade places and row 2 stays. The pose is not adjusted, and a frame shared with another set is
// flipped there too.
void flipY(SharedImageSet &set)
{
    for (int f = 0; f < set.size(); ++f) {
        SharedImage &frame = *set.get(f);
        const ImageDescriptor &d = frame.descriptor();
        const size_t rowBytes = size_t(d.width) * size_t(d.channels) * size_t(d.typeSize());
        auto *bytes = static_cast<unsigned char *>(frame.mem()->rawPointer());
        std::vector<unsigned char> row(rowBytes);
        for (int z = 0; z < d.slices; ++z) {
            unsigned char *slice = bytes + size_t(z) * size_t(d.height) * rowBytes;
            for (int y = 0; y < d.height / 2; ++y) {
                unsigned char *top = slice + size_t(y) * rowBytes;
                unsigned char *bottom = slice + size_t(d.height - 1 - y) * rowBytes;
                std::memcpy(row.data(), top, rowBytes);
                std::memcpy(top, bottom, rowBytes);
                std::memcpy(bottom, row.data(), rowBytes);
            }
        }
        frame.setDirtyMem();
    }
}

std::vector<std::unique_ptr<SharedImageSet>> splitFrames(const SharedImageSet &set)
{
    std::vector<std::unique_ptr<SharedImageSet>> parts;
    for (int f = 0; f < set.size(); ++f) {
        // The part holds the same frame object as the source set: writing its voxels shows in
        // both, while replace() on the part leaves the source set alone.
        auto part = set.clone(SharedImageSet::StructureOnly);
        part->add(set.getShared(f));
        parts.push_back(std::move(part));
    }
    return parts;
}

void applyShiftScale(SharedImageSet &set)
{
    for (int f = 0; f < set.size(); ++f) {
        const SharedImage &frame = *set.get(f);
        const MemImage &source = *frame.mem();
        ImageDescriptor d = frame.descriptor();
        d.pixelType = PixelType::Float;
        // The loop below bakes shift and scale into the values, so the new descriptor must be
        // neutral or they would be applied twice.
        d.shift = 0.0;
        d.scale = 1.0;
        auto converted = TypedImage<float>::uninitialized(d);
        float *out = converted->pointer();
        const ImageDescriptor &from = frame.descriptor();
        for (size_t i = 0; i < source.elements(); ++i)
            out[i] = float(from.toOriginal(source.valueAtIndex(i)));
        set.replace(f, std::make_shared<SharedImage>(std::move(converted), frame.matrix()));
    }
}

void crop(SharedImageSet &set, const Eigen::Vector3i &lower, const Eigen::Vector3i &upper)
{
    BasicImageProcessing cropping(&set);
    cropping.setMode(BasicImageProcessing::Crop);
    cropping.setCreateNew(false);
    cropping.setCropParams(lower, upper);
    cropping.compute();
}

void resample(SharedImageSet &set, bool toSize, const Eigen::Vector3d &spacing,
              const Eigen::Vector3i &size)
{
    ImageResamplingAlgorithm resampling(&set);
    resampling.setCreateNew(false);
    // Both targets are passed on below; the mode decides which one counts.
    resampling.setResamplingMode(toSize ? ImageResamplingAlgorithm::TargetSize
                                        : ImageResamplingAlgorithm::TargetSpacing);
    resampling.setTargetSpacing(spacing);
    resampling.setTargetSize(size);
    resampling.compute();
}

namespace {

/// Index of a sample at i on an axis of n voxels under the padding; -1 reads as zero.
int padded(int i, int n, int paddingMode)
{
    if (i >= 0 && i < n)
        return i;
    if (paddingMode == 2)
        return std::clamp(i, 0, n - 1);
    // Mirrors with the border voxel repeated. For n = 4 the period is 8: index -1 becomes 7 and
    // reads 0, index 4 reads 3, index 5 reads 2. The second modulo is needed because the C++
    // remainder of a negative index is not positive.
    if (paddingMode == 1 && n > 0) {
        const int period = 2 * n;
        int m = ((i % period) + period) % period;
        return m < n ? m : period - 1 - m;
    }
    return -1;
}

std::shared_ptr<SharedImage> bakeFrame(const SharedImage &frame, int paddingMode)
{
    const ImageDescriptor &d = frame.descriptor();
    Eigen::Vector3d low = Eigen::Vector3d::Constant(std::numeric_limits<double>::max());
    Eigen::Vector3d high = -low;
    // Voxel centres lie at whole numbers, so the volume reaches from -0.5 to size - 0.5. Bits 0, 1
    // and 2 of the corner number pick the end on x, y and z.
    for (int corner = 0; corner < 8; ++corner) {
        const Eigen::Vector3d p((corner & 1) ? d.width - 0.5 : -0.5,
                                (corner & 2) ? d.height - 0.5 : -0.5,
                                (corner & 4) ? d.slices - 0.5 : -0.5);
        const Eigen::Vector3d world = frame.pixelToWorld(p);
        low = low.cwiseMin(world);
        high = high.cwiseMax(world);
    }
    ImageDescriptor out = d;
    const Eigen::Vector3d extent = high - low;
    // The box is divided by the old spacing: 100 x 50 voxels of 1 mm turned by 90 degrees in the
    // plane give 50 x 100. At least one voxel remains on each axis.
    out.width = std::max(1, int(std::lround(extent.x() / d.spacing.x())));
    out.height = std::max(1, int(std::lround(extent.y() / d.spacing.y())));
    out.slices = std::max(1, int(std::lround(extent.z() / d.spacing.z())));
    const Eigen::Vector3d centre = (low + high) / 2.0;
    Eigen::Matrix4d toImage = Eigen::Matrix4d::Identity();
    // The matrix leads from world to image coordinates, hence the minus sign: the centre of the
    // box becomes the image origin.
    toImage.block<3, 1>(0, 3) = -centre;
    auto baked = std::make_shared<SharedImage>(MemImage::create(out), toImage);
    MemImage &target = *baked->mem();
    const MemImage &source = *frame.mem();
    const int size[3] = {d.width, d.height, d.slices};
    for (int z = 0; z < out.slices; ++z)
        for (int y = 0; y < out.height; ++y)
            for (int x = 0; x < out.width; ++x) {
                const Eigen::Vector3d p
                    = frame.worldToPixel(baked->pixelToWorld(Eigen::Vector3d(x, y, z)));
                // floor, not truncation, keeps t within 0 to 1 for negative positions: -0.3 gives
                // base -1 and t 0.7.
                const Eigen::Vector3i base = p.array().floor().cast<int>();
                const Eigen::Vector3d t = p - base.cast<double>();
                for (int c = 0; c < d.channels; ++c) {
                    double value = 0.0;
                    for (int corner = 0; corner < 8; ++corner) {
                        int at[3];
                        double weight = 1.0;
                        bool inside = true;
                        for (int axis = 0; axis < 3; ++axis) {
                            const int step = (corner >> axis) & 1;
                            weight *= step ? t[axis] : 1.0 - t[axis];
                            at[axis] = padded(base[axis] + step, size[axis], paddingMode);
                            // Under zero padding an outside neighbour adds nothing and the other
                            // weights are not scaled up, so values fade towards zero at the
                            // border. The check also keeps index -1 away from valueAt.
                            inside = inside && at[axis] >= 0;
                        }
                        if (inside && weight > 0.0)
                            value += weight * source.valueAt(at[0], at[1], at[2], c);
                    }
                    target.setValueAt(x, y, z, c, value);
                }
            }
    baked->setDirtyMem();
    return baked;
}

}  // namespace

bool hasRotation(const SharedImageSet &set)
{
    const SharedImage *frame = set.get();
    if (!frame)
        return false;
    Eigen::Matrix3d rotation = frame->matrix().block<3, 3>(0, 0);
    // Unit columns take the scaling out: a diagonal of 2, 2, 3 becomes the identity and counts as
    // unrotated. A mirrored axis still differs and counts as a rotation.
    for (int column = 0; column < 3; ++column)
        rotation.col(column).normalize();
    return (rotation - Eigen::Matrix3d::Identity()).cwiseAbs().maxCoeff() > 1e-9;
}

void bakeTransformation(SharedImageSet &set, int paddingMode)
{
    // One frame decides for the whole set; if it is rotated, every frame is resampled.
    if (!hasRotation(set))
        return;
    if (paddingMode < 0 || paddingMode > 2) {
        QVX_LOG_ERROR("Export", "Invalid padding mode");
        paddingMode = 0;
    }
    for (int f = 0; f < set.size(); ++f)
        set.replace(f, bakeFrame(*set.get(f), paddingMode));
}

bool differsFromImageGrid(const SharedImageSet &labelMap, const SharedImageSet &image)
{
    for (int f = 0; f < labelMap.size() && f < image.size(); ++f) {
        const SharedImage &label = *labelMap.get(f);
        const SharedImage &frame = *image.get(f);
        const Eigen::Matrix4d a = label.matrix(), b = frame.matrix();
        // Compares squared norms, so 1e-24 allows a relative difference of 1e-12: for a matrix of
        // norm 100 the poses may differ by 1e-10.
        const double tolerance = 1e-24 * std::min(a.squaredNorm(), b.squaredNorm());
        const ImageDescriptor &l = label.descriptor(), &i = frame.descriptor();
        if ((a - b).squaredNorm() > tolerance || l.width != i.width || l.height != i.height
            || l.slices != i.slices)
            return true;
    }
    return false;
}

void fitLabelMapToImage(SharedImageSet &labelMap, const SharedImageSet &image, Progress *progress)
{
    if (!differsFromImageGrid(labelMap, image))
        return;
    ImageResamplingAlgorithm resampling(&labelMap, const_cast<SharedImageSet *>(&image));
    resampling.setCreateNew(false);
    // Nearest keeps to existing labels; blending 1 and 3 would invent a label 2.
    resampling.setInterpolation(ImageResamplingAlgorithm::Nearest);
    resampling.setProgress(progress);
    resampling.compute();
}

}  // namespace Quarvex::Export::ImageOperations
