/*
 * Turns contours into label pixels of a single frame, clears them again, and draws a preview. Each
 * function asks a contour for its coverage of the image, receives linear voxel indices for the
 * frame's descriptor, and changes an 8-bit buffer, sparing voxels whose current label is locked.
 * Frames that cannot be used are left alone without any report.
 */
#include "tools/contour/ContourRaster.h"

#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>

#include <algorithm>

namespace Quarvex::ContourRaster {

namespace {

// Null for a frame out of range, without memory or not 8-bit; the pixel type test is what makes
// the cast valid.
TypedImage<uint8_t> *frameLabels(SharedImageSet &labelMap, int frame)
{
    if (frame < 0 || frame >= labelMap.size())
        return nullptr;
    MemImage *mem = labelMap.mem(frame);
    if (!mem || mem->descriptor().pixelType != PixelType::UInt8)
        return nullptr;
    return static_cast<TypedImage<uint8_t> *>(mem);
}

}  // namespace

void writeFrame(SharedImageSet &labelMap, int frame, const std::vector<Seg::Contour> &contours,
                const SharedImageSet &image, const std::array<bool, 256> &locked)
{
    TypedImage<uint8_t> *labels = frameLabels(labelMap, frame);
    if (!labels)
        return;
    const ImageDescriptor &d = labels->descriptor();
    const std::size_t n = d.numElements();
    uint8_t *voxels = labels->pointer();
    // Every voxel takes the greatest label value of the contours covering it. Without locked
    // labels that is built in the frame itself; otherwise in a frame of its own, then merged
    // in one pass that spares the locked voxels.
    const bool anyLocked = std::any_of(locked.begin(), locked.end(), [](bool l) { return l; });
    // The lock test needs the labels from before the rewrite, hence the separate buffer: an old 3
    // under a new 5 stays 3 if 3 is locked and becomes 5 otherwise.
    std::vector<uint8_t> merged(anyLocked ? n : 0);
    uint8_t *target = anyLocked ? merged.data() : voxels;
    // Needed because the maximum below can only raise a value; old labels would survive otherwise.
    if (!anyLocked)
        std::fill(voxels, voxels + n, uint8_t(0));
    for (const Seg::Contour &contour : contours) {
        // A label of 300 is written as 255, and -1 as 0, which leaves no mark under the maximum.
        const uint8_t value = uint8_t(std::clamp(contour.label, 0, 255));
        contour.coverage(image).forEachRun(d, [&](std::size_t first, std::size_t count) {
            uint8_t *run = target + first;
            for (std::size_t i = 0; i < count; ++i)
                run[i] = std::max(run[i], value);
        });
    }
    // One short pass over memory: threads would only wait for each other here.
    if (anyLocked)
        for (std::size_t i = 0; i < n; ++i)
            voxels[i] = locked[voxels[i]] ? voxels[i] : merged[i];
    labelMap.get(frame)->setDirtyMem();
}

void removePixels(SharedImageSet &labelMap, int frame, const std::vector<Seg::Contour> &contours,
                  const SharedImageSet &image, const std::array<bool, 256> &locked)
{
    TypedImage<uint8_t> *labels = frameLabels(labelMap, frame);
    if (!labels)
        return;
    const ImageDescriptor &d = labels->descriptor();
    uint8_t *voxels = labels->pointer();
    // Collected from the whole list before anything is cleared: with labels 2 and 5 given, an
    // unlocked voxel holding 5 under the contour of label 2 is cleared too.
    std::array<bool, 256> ownLabel{};
    for (const Seg::Contour &contour : contours)
        if (contour.label >= 0 && contour.label < 256)
            ownLabel[std::size_t(contour.label)] = true;
    for (const Seg::Contour &contour : contours)
        contour.coverage(image).forEachElement(d, [&](std::size_t i) {
            if (ownLabel[voxels[i]] && !locked[voxels[i]])
                voxels[i] = 0;
        });
    labelMap.get(frame)->setDirtyMem();
}

void paintPreview(const SharedImageSet &labelMap, int frame, const Seg::Contour &contour,
                  const SharedImageSet &image, const std::array<bool, 256> &locked,
                  SharedImageSet &preview)
{
    const SharedImage *source = labelMap.get(frame);
    MemImage *target = preview.mem(0);
    if (!source || !source->mem() || !target
        || !(source->mem()->descriptor() == target->descriptor())
        || target->descriptor().pixelType != PixelType::UInt8)
        return;
    // Equal descriptors let one index address both buffers and carry the 8-bit check on the target
    // over to the source.
    const auto &from = static_cast<const TypedImage<uint8_t> &>(*source->mem());
    auto &to = static_cast<TypedImage<uint8_t> &>(*target);
    const ImageDescriptor &d = to.descriptor();
    std::copy(from.pointer(), from.pointer() + d.numElements(), to.pointer());
    // coverage() takes no frame argument, so a copy carries the wanted frame and the caller's
    // contour stays unchanged.
    Seg::Contour onFrame = contour;
    onFrame.frame = frame;
    uint8_t *voxels = to.pointer();
    onFrame.coverage(image).forEachElement(d, [&](std::size_t i) {
        if (!locked[voxels[i]])
            voxels[i] = 255;
    });
    preview.get(0)->setDirtyMem();
}

}  // namespace Quarvex::ContourRaster
