/*
 * Carries the shared brush and lock state over to the painter and edits label frames directly
 * where no stroke is involved. The direct edits walk a frame's raw bytes, where 0 is background
 * and a table of 256 flags tells which values are locked. A layer's has-data flags decide which
 * frames a clear visits; the clear and the stroke bookkeeping update these flags and move the data
 * timestamp. Cutting to a selection changes voxels only and leaves flag and timestamp to its
 * caller, who learns from the return value whether labels remain.
 */
#include "tools/labelmap/LabelMapEditing.h"

#include "dataset/FrameInfoDataComponent.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Seg/LabelPainter.h>

#include <algorithm>
#include <utility>

namespace Quarvex::LabelMapEditing {

void applyBrushSettings(Seg::LabelPainter &painter,
                        const AnnotationActionSharedState::BrushSettings &brush,
                        bool suppressAdaptiveness)
{
    painter.setRadiusMM(brush.radius);
    painter.setAdaptiveness(suppressAdaptiveness ? 0.0 : brush.adaptiveness);
    painter.setSampleOnPath(brush.sampleOnPath);
    painter.setFilter(brush.filter);
    painter.setFilterInput(brush.imageFilterLevel > 0);
    painter.setFilterInputIterations(brush.imageFilterLevel);
}

void applyLockedLabels(Seg::LabelPainter &painter,
                       const AnnotationActionSharedState::LabelMapSettings &labels,
                       std::optional<uint8_t> backgroundOverride)
{
    if (!labels.layer)
        return;
    const auto &types = labels.layer->types();
    for (std::size_t i = 0; i < types.size(); ++i) {
        // The lock list may be shorter than the label list; entries past its end count as
        // unlocked.
        const bool locked = i < labels.locked.size() && labels.locked[i];
        if (i == 0 && backgroundOverride) {
            // With an override of 253 and a locked background entry, both 253 and 0 become
            // preserved; an override of 0 needs only the one call.
            painter.setPreserveLabel(*backgroundOverride, locked);
            if (*backgroundOverride != 0)
                painter.setPreserveLabel(0, locked);
            continue;
        }
        if (backgroundOverride && i == *backgroundOverride)
            continue;
        painter.setPreserveLabel(types[i].value, locked);
    }
}

uint64_t focusedFrame(const DataSet &dataSet)
{
    const SharedImageSet *image = dataSet.image();
    const int focus = image ? image->selection().focus() : -1;
    // A focus of -1 must not reach the cast, which would turn it into a huge unsigned frame
    // number.
    return focus > 0 ? uint64_t(focus) : 0;
}

void noteStrokeChange(DataSet::PixelwiseData &layer, uint64_t frame, bool wroteLabel)
{
    layer.incrementDataTimestamp();
    bool propagated = false;
    if (const SharedImageSet *labelMap = layer.labelMap())
        if (const auto *info = labelMap->components().get<FrameInfoDataComponent>())
            propagated = info->hasTypeAtFrame(frame, FrameInfoDataComponent::Propagated);
    // A stroke that wrote no label, on a frame that was not propagated, leaves the flag as it was;
    // only the timestamp has moved then.
    if (wroteLabel || propagated)
        layer.setHasData(frame, true, false);
}

std::string paintUndoName(const Project::PixelwiseLabelType *label)
{
    return "Paint " + (label ? label->name.toStdString() : std::string("??"));
}

std::optional<bool> cutOutsideSelection(SharedImage &labels, const SharedImage &selection,
                                        const std::array<bool, 256> &locked)
{
    const MemImage *current = std::as_const(labels).mem();
    const MemImage *selected = selection.mem();
    if (!current || !selected)
        return std::nullopt;
    const ImageDescriptor &ld = current->descriptor();
    const ImageDescriptor &sd = selected->descriptor();
    // The selection may carry the image's channels; the label frame has one. Voxels pair up
    // only on the same grid.
    if (ld.width != sd.width || ld.height != sd.height || ld.slices != sd.slices
        || ld.pixelType != PixelType::UInt8 || sd.pixelType != PixelType::UInt8
        || ld.channels != 1) {
        QVX_LOG_ERROR("", "The selection ({}x{}x{}) does not match the label map ({}x{}x{})",
                      sd.width, sd.height, sd.slices, ld.width, ld.height, ld.slices);
        return std::nullopt;
    }
    const std::size_t voxels = std::size_t(ld.width) * ld.height * ld.slices;
    const auto *in = static_cast<const uint8_t *>(current->rawPointer());
    const auto *keep = static_cast<const uint8_t *>(selected->rawPointer());
    // With a three-channel selection, voxel 5 is looked up at byte 15, its first channel.
    const std::size_t stride = std::size_t(std::max(1, sd.channels));
    bool changed = false;
    // This pass only looks for a first voxel to clear, so the writable memory is not asked for
    // when the frame would stay the same.
    for (std::size_t i = 0; i < voxels && !changed; ++i)
        changed = in[i] != 0 && keep[i * stride] == 0 && !locked[in[i]];
    if (!changed)
        return std::nullopt;
    auto *out = static_cast<uint8_t *>(labels.mem()->rawPointer());
    bool remain = false;
    for (std::size_t i = 0; i < voxels; ++i) {
        if (out[i] == 0)
            continue;
        if (keep[i * stride] != 0 || locked[out[i]])
            remain = true;
        else
            out[i] = 0;
    }
    // False means that the cut emptied the frame, which differs from the empty optional for no
    // change.
    return remain;
}

std::vector<std::size_t> clearLabels(DataSet::PixelwiseData &layer, int first, int last,
                                     std::optional<uint8_t> activeValue,
                                     const std::array<bool, 256> &locked,
                                     const std::optional<std::array<int, 6>> &roi)
{
    std::vector<std::size_t> visited;
    SharedImageSet *labelMap = layer.labelMap();
    const bool anyLocked = std::any_of(locked.begin(), locked.end(), [](bool l) { return l; });
    for (int f = std::max(0, first); labelMap && f <= last && f < labelMap->size(); ++f) {
        if (std::size_t(f) >= layer.hasData().size() || !layer.hasData()[std::size_t(f)])
            continue;
        // Listed before the memory check, so a flagged frame that yields no memory image is
        // returned too, though its flag stays.
        visited.push_back(std::size_t(f));
        SharedImage *frame = labelMap->get(f);
        if (!frame || !std::as_const(*frame).mem())
            continue;
        const ImageDescriptor &d = frame->descriptor();
        Eigen::Vector3i lo = Eigen::Vector3i::Zero();
        Eigen::Vector3i hi(d.width - 1, d.height - 1, d.slices - 1);
        if (roi) {
            lo = Eigen::Vector3i((*roi)[0], (*roi)[1], (*roi)[2]);
            // Upper margins count inwards from the last voxel: width 100 with margins 10 and 20
            // leaves x from 10 to 79. Margins that add up to the width or more leave no voxel
            // inside.
            hi -= Eigen::Vector3i((*roi)[3], (*roi)[4], (*roi)[5]);
        }
        auto *p = static_cast<uint8_t *>(frame->mem()->rawPointer());
        bool remain = false;
        for (int z = 0; z < d.slices; ++z)
            for (int y = 0; y < d.height; ++y)
                for (int x = 0; x < d.width; ++x) {
                    uint8_t &v = p[std::size_t(x)
                                   + std::size_t(d.width) * (y + std::size_t(d.height) * z)];
                    const bool inside = x >= lo.x() && y >= lo.y() && z >= lo.z() && x <= hi.x()
                                        && y <= hi.y() && z <= hi.z();
                    if (inside && v != 0) {
                        // A given active value goes by equality alone; the lock table counts only
                        // when no such value is given.
                        if (activeValue ? v == *activeValue : (!anyLocked || !locked[v]))
                            v = 0;
                    }
                    // Voxels outside the region count as well, so the flag describes the whole
                    // frame.
                    remain = remain || v != 0;
                }
        layer.setHasData(uint64_t(f), remain, false);
    }
    layer.incrementDataTimestamp();
    return visited;
}

}  // namespace Quarvex::LabelMapEditing
