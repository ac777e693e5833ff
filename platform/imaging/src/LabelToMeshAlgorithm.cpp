/*
 * Turns each non-zero label of an 8-bit label map into a named triangle mesh in world coordinates.
 * One pass over the voxels finds the box of each label, so that the surface extraction can be
 * confined to it. Each surface is then compacted, optionally smoothed and converted from pixel
 * indices to world positions. The order matters: smoothing finds neighbours by point index and so
 * relies on compact() having merged equal points. Meshes gather in a local list that becomes the
 * output only when all labels are done.
 */
#include "LabelSurface.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Progress.h>
#include <Quarvex/Data/LabelDataComponent.h>
#include <Quarvex/Data/Mesh.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Imaging/LabelToMeshAlgorithm.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <map>
#include <unordered_map>

namespace Quarvex {

namespace {

using Box = std::pair<Eigen::Vector3i, Eigen::Vector3i>;

/// Inclusive voxel box of every non-zero value of channel 0, in one pass.
std::map<int, Box> labelBoxes(const TypedImage<uint8_t> &image)
{
    const ImageDescriptor &d = image.descriptor();
    // A box holds meaningful corners only where present is true; the first voxel of a value sets
    // both corners and later ones widen them.
    std::array<Box, 256> boxes;
    std::array<bool, 256> present{};
    const uint8_t *p = image.pointer();
    for (int z = 0; z < d.slices; ++z) {
        for (int y = 0; y < d.height; ++y) {
            const size_t row = image.index(0, y, z);
            for (int x = 0; x < d.width; ++x) {
                const uint8_t v = p[row + size_t(x) * size_t(d.channels)];
                if (v == 0)
                    continue;
                const Eigen::Vector3i at(x, y, z);
                if (!present[v]) {
                    present[v] = true;
                    boxes[v] = {at, at};
                } else {
                    boxes[v].first = boxes[v].first.cwiseMin(at);
                    boxes[v].second = boxes[v].second.cwiseMax(at);
                }
            }
        }
    }
    // The ordered map makes compute() produce its meshes by ascending label value.
    std::map<int, Box> result;
    for (int v = 1; v < 256; ++v) {
        if (present[size_t(v)])
            result.emplace(v, boxes[size_t(v)]);
    }
    return result;
}

/// Merges points at equal positions, drops degenerate triangles and unused points.
void compact(ImagingDetail::LabelSurface &surface)
{
    // Equality is exact, without tolerance: only points with identical coordinates are merged.
    struct Hash
    {
        size_t operator()(const Eigen::Vector3d &p) const
        {
            const std::hash<double> h;
            // + 0.0 folds -0.0 into 0.0, which compare equal and so must hash equal.
            return h(p.x() + 0.0) ^ (h(p.y() + 0.0) * 31) ^ (h(p.z() + 0.0) * 1009);
        }
    };
    struct Equal
    {
        bool operator()(const Eigen::Vector3d &a, const Eigen::Vector3d &b) const { return a == b; }
    };
    std::unordered_map<Eigen::Vector3d, uint32_t, Hash, Equal> unique;
    std::vector<Eigen::Vector3d> points;
    std::vector<uint32_t> remap(surface.points.size());
    std::vector<std::array<uint32_t, 3>> triangles;
    triangles.reserve(surface.triangles.size());
    // Points are numbered in order of first use, so unused ones vanish.
    for (const auto &t : surface.triangles) {
        std::array<uint32_t, 3> mapped;
        for (size_t c = 0; c < 3; ++c) {
            const Eigen::Vector3d &p = surface.points[t[c]];
            // The candidate index is the current size of points, so a newly inserted point gets
            // exactly the position that push_back() gives it. For a known point emplace() changes
            // nothing and returns the earlier index.
            const auto [it, inserted] = unique.emplace(p, uint32_t(points.size()));
            if (inserted)
                points.push_back(p);
            mapped[c] = it->second;
        }
        // Once equal points share an index, a triangle with two corners in one place shows up as a
        // repeated index.
        if (mapped[0] != mapped[1] && mapped[1] != mapped[2] && mapped[0] != mapped[2])
            triangles.push_back(mapped);
    }
    surface.points = std::move(points);
    surface.triangles = std::move(triangles);
}

/// Taubin's shrink-free smoothing over the edge neighbours of each point.
void smoothSurface(ImagingDetail::LabelSurface &surface)
{
    constexpr int kIterations = 10;
    // The positive step pulls points towards their neighbours, which smooths but shrinks; the
    // slightly stronger negative step pushes them back out. A point at 0 with its neighbours' mean
    // at 2 moves to 1 in the first step.
    constexpr double kLambda = 0.5, kMu = -0.53;
    std::vector<std::vector<uint32_t>> neighbours(surface.points.size());
    for (const auto &t : surface.triangles) {
        for (size_t c = 0; c < 3; ++c) {
            neighbours[t[c]].push_back(t[(c + 1) % 3]);
            neighbours[t[c]].push_back(t[(c + 2) % 3]);
        }
    }
    for (auto &n : neighbours) {
        // An edge shared by two triangles enters each neighbour twice. Without removing
        // duplicates, such neighbours would weigh more in the mean than those on an open border.
        std::sort(n.begin(), n.end());
        n.erase(std::unique(n.begin(), n.end()), n.end());
    }
    // New positions go to a second buffer that is swapped in after the step, so the result does
    // not depend on the order of the points.
    std::vector<Eigen::Vector3d> moved(surface.points.size());
    const auto step = [&](double factor) {
        for (size_t i = 0; i < surface.points.size(); ++i) {
            // A point whose triangles were all dropped by compact() has no neighbours, and its
            // mean would be 0/0.
            if (neighbours[i].empty()) {
                moved[i] = surface.points[i];
                continue;
            }
            Eigen::Vector3d mean = Eigen::Vector3d::Zero();
            for (uint32_t j : neighbours[i])
                mean += surface.points[j];
            mean /= double(neighbours[i].size());
            moved[i] = surface.points[i] + factor * (mean - surface.points[i]);
        }
        surface.points.swap(moved);
    };
    for (int i = 0; i < kIterations; ++i) {
        step(kLambda);
        step(kMu);
    }
}

// Prefers the name configured in the set; a missing or empty one falls back to the default for
// that value.
std::string labelName(const SharedImageSet &set, int value)
{
    if (const auto *labels = set.components().get<LabelDataComponent>()) {
        const auto it = labels->labelConfigs().find(value);
        if (it != labels->labelConfigs().end() && !it->second.name.empty())
            return it->second.name;
    }
    return LabelDataComponent::defaultLabelConfig(value).name;
}

}  // namespace

LabelToMeshAlgorithm::LabelToMeshAlgorithm(SharedImageSet *labelMap)
    : m_labelMap(labelMap)
{
}

LabelToMeshAlgorithm::~LabelToMeshAlgorithm() = default;

// With a null out it only tests whether the data fits: exactly one image, unsigned 8-bit, one
// channel. Otherwise the caller receives a newly allocated algorithm that keeps a plain pointer to
// the image set, which must outlive it.
bool LabelToMeshAlgorithm::createCompatible(const DataList &data, Algorithm **out)
{
    const auto images = data.getImages();
    if (data.size() != 1 || images.size() != 1 || !images[0]->img())
        return false;
    const ImageDescriptor &d = images[0]->img()->descriptor();
    if (d.pixelType != PixelType::UInt8 || d.channels != 1)
        return false;
    if (out)
        *out = new LabelToMeshAlgorithm(images[0]);
    return true;
}

void LabelToMeshAlgorithm::compute()
{
    setStatus(Running);
    // Cleared first, so a run that fails or is cancelled does not leave the meshes of an earlier
    // one behind.
    m_output = OwningDataList();
    const SharedImage *frame = m_labelMap ? m_labelMap->img() : nullptr;
    if (!frame) {
        setStatus(IncompleteInput);
        return;
    }
    const auto *image = frame->mem()->as<uint8_t>();
    // Checked before the loop because extractLabelSurface() would otherwise just return empty
    // surfaces, and the run would end in Success with empty meshes.
    if (!image || !ImagingDetail::labelSurfaceAvailable()) {
        QVX_LOG_ERROR("LabelToMesh", "{}",
                      image ? "Mesh extraction is not available in this build"
                            : "Meshes need an unsigned 8-bit label map");
        setStatus(Error);
        return;
    }

    const std::map<int, Box> boxes = labelBoxes(*image);
    std::unique_ptr<Progress::Task> task;
    if (progress())
        task = progress()->addTask(int(boxes.size()), "Computing meshes");
    OwningDataList output;
    for (const auto &[value, box] : boxes) {
        // A cancel ends in the Error status, and the meshes built so far go away with the local
        // list.
        if (task && task->wasCanceled()) {
            setStatus(Error);
            return;
        }
        ImagingDetail::LabelSurface surface
            = ImagingDetail::extractLabelSurface(*image, uint8_t(value), box.first, box.second);
        compact(surface);
        if (smooth.value())
            smoothSurface(surface);

        auto mesh = std::make_unique<Mesh>();
        mesh->setName(labelName(*m_labelMap, value));
        mesh->vertices().reserve(surface.points.size());
        // Points are pixel indices up to here; the frame's own geometry places them in the world.
        // Their order is kept, so the triangle indices remain valid.
        for (const Eigen::Vector3d &p : surface.points)
            mesh->vertices().push_back(frame->pixelToWorld(p));
        mesh->triangles() = std::move(surface.triangles);
        output.add(std::move(mesh));
        if (task)
            task->incrementStep();
    }
    m_output = std::move(output);
    setStatus(Success);
}

}  // namespace Quarvex
