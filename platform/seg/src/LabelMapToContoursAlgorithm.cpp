/*
 * Turns the regions of equal label in the frames of a label map into closed contours and files
 * them in the map's contour storage. trace() only reads the images and returns the contours;
 * store() then drops old generated contours if asked, names the new ones and appends them. Within
 * a frame, a wanted label is split into connected regions by a flood fill, and the outer boundary
 * of a region is walked along pixel corners and thinned to fewer points. Both halves derive the
 * frame range from the same settings, so these must not change between the two calls.
 */
#include <Quarvex/Core/Progress.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Seg/Contour.h>
#include <Quarvex/Seg/LabelMapToContoursAlgorithm.h>

#include <algorithm>
#include <array>
#include <memory>

namespace Quarvex {

namespace {

constexpr int kMinimumPoints = 8;

/// Region labels of one slice: 4-connected regions of `value`, numbered from 1.
struct Regions
{
    std::vector<int> id;
    std::vector<int> sizes;  ///< sizes[r - 1]
    std::vector<int> first;  ///< first pixel of region r - 1 in raster order
};

// Flood fill with an explicit stack, so a large region cannot exhaust the call stack. A pixel gets
// its region number when pushed, not when popped; otherwise several neighbours could push it and
// `sizes` would count it more than once. Because of the raster scan, the pixel in `first` has no
// pixel of its region in a row above or to its left, which traceBoundary() relies on.
Regions findRegions(const TypedImage<uint8_t> &labels, int z, uint8_t value)
{
    const ImageDescriptor &d = labels.descriptor();
    const int w = d.width, h = d.height;
    Regions r;
    r.id.assign(std::size_t(w) * std::size_t(h), 0);
    std::vector<int> stack;
    for (int start = 0; start < w * h; ++start) {
        if (r.id[std::size_t(start)] != 0 || labels.at(start % w, start / w, z) != value)
            continue;
        const int region = int(r.sizes.size()) + 1;
        r.sizes.push_back(0);
        r.first.push_back(start);
        stack.assign(1, start);
        r.id[std::size_t(start)] = region;
        while (!stack.empty()) {
            const int p = stack.back();
            stack.pop_back();
            ++r.sizes.back();
            const int x = p % w, y = p / w;
            const std::array<std::array<int, 2>, 4> next
                = {{{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}}};
            for (const auto &n : next) {
                if (n[0] < 0 || n[1] < 0 || n[0] >= w || n[1] >= h)
                    continue;
                const int q = n[1] * w + n[0];
                if (r.id[std::size_t(q)] == 0 && labels.at(n[0], n[1], z) == value) {
                    r.id[std::size_t(q)] = region;
                    stack.push_back(q);
                }
            }
        }
    }
    return r;
}

/// The outer boundary of a region as pixel corners, walked with the region on the right
/// (y down), starting at the top-left corner of its first pixel. Corner (i, j) lies at pixel
/// coordinates (i - 0.5, j - 0.5).
std::vector<std::array<int, 2>> traceBoundary(const Regions &r, int region, int w, int h)
{
    auto in = [&](int x, int y) {
        return x >= 0 && y >= 0 && x < w && y < h && r.id[std::size_t(y * w + x)] == region;
    };
    // Directions E, S, W, N; the pixels ahead-left and ahead-right of a corner for each.
    const std::array<std::array<int, 2>, 4> step = {{{1, 0}, {0, 1}, {-1, 0}, {0, -1}}};
    const std::array<std::array<int, 4>, 4> ahead = {{
        {0, -1, 0, 0},    // E: NE, SE
        {0, 0, -1, 0},    // S: SE, SW
        {-1, 0, -1, -1},  // W: SW, NW
        {-1, -1, 0, -1},  // N: NW, NE
    }};
    const int start = r.first[std::size_t(region - 1)];
    // The region has no other pixel touching this corner, so setting off east puts it on the
    // right, and the walk passes the corner only once: the first return closes the loop.
    const int si = start % w, sj = start / w;
    int i = si, j = sj, dir = 0;
    std::vector<std::array<int, 2>> corners;
    do {
        // The right turn is tested first. Where two pixels meet only at a corner (ahead-left set,
        // ahead-right not), the walk therefore stays on its own pixel, matching the 4-connected
        // fill.
        const auto &a = ahead[std::size_t(dir)];
        const bool left = in(i + a[0], j + a[1]);
        const bool right = in(i + a[2], j + a[3]);
        if (!right)
            dir = (dir + 1) % 4;
        else if (left)
            dir = (dir + 3) % 4;
        // Each unit step adds a corner, on straight runs too. A lone pixel at (2, 3) gives (2, 3),
        // (3, 3), (3, 4), (2, 4).
        corners.push_back({i, j});
        i += step[std::size_t(dir)][0];
        j += step[std::size_t(dir)][1];
    } while ((i != si || j != sj)
             && corners.size() < std::size_t(4) * std::size_t(w + 1) * std::size_t(h + 1));
    return corners;
}

}  // namespace

LabelMapToContoursAlgorithm::LabelMapToContoursAlgorithm(SharedImageSet &labelMap)
    : m_labelMap(labelMap)
{
}

int LabelMapToContoursAlgorithm::compute()
{
    return store(trace());
}

std::vector<Seg::Contour> LabelMapToContoursAlgorithm::trace()
{
    m_canceled = false;
    std::vector<Seg::Contour> traced;
    if (m_labelMap.empty())
        return traced;
    // The two ends may come in either order and are clipped to the set: 7 and 2 in a set of 5
    // frames give 2 to 4. A range wholly outside leaves hi < lo, and the loop does not run.
    const int lo = std::max(0, std::min(firstFrame, lastFrame));
    const int hi = std::min(m_labelMap.size() - 1, std::max(firstFrame, lastFrame));
    std::unique_ptr<Progress::Task> task;
    if (m_progress && hi >= lo) {
        task = m_progress->addTask(hi - lo + 1, "Generating contours");
        task->requestThreadSafety();
    }
    const int factor = std::clamp(divisionFactor, 1, 100);
    for (int frame = lo; frame <= hi; ++frame) {
        if (task) {
            // Cancelling throws away the contours found so far. An empty result can also mean that
            // there was nothing to trace, so m_canceled tells the two apart.
            if (task->wasCanceled()) {
                m_canceled = true;
                return {};
            }
            task->incrementStep();
        }
        const SharedImage *image = m_labelMap.get(frame);
        const MemImage *mem = image ? image->mem() : nullptr;
        // Skipped frames have already counted their progress step, so the steps still add up to
        // the task's total.
        if (!mem || mem->descriptor().pixelType != PixelType::UInt8)
            continue;
        const auto &labels = static_cast<const TypedImage<uint8_t> &>(*mem);
        const int w = labels.descriptor().width, h = labels.descriptor().height;
        // One pass finds the values present, so that absent labels cost nothing.
        std::array<bool, 256> present{};
        const uint8_t *pixels = labels.pointer();
        for (std::size_t i = 0, n = std::size_t(w) * std::size_t(h); i < n; ++i)
            present[pixels[i]] = true;
        for (const uint8_t value : labelValues) {
            if (value == 0 || !present[value])
                continue;
            const Regions regions = findRegions(labels, 0, value);
            for (int region = 1; region <= int(regions.sizes.size()); ++region) {
                if (skipSpecks && regions.sizes[std::size_t(region - 1)] < 4)
                    continue;
                const auto corners = traceBoundary(regions, region, w, h);
                const int n = int(corners.size());
                // Thinning keeps at least kMinimumPoints points where the boundary has that many:
                // 40 corners with factor 10 give stride 5 and 8 points. With 4 corners the
                // quotient is 0 and the stride becomes 1, so all are kept.
                const int stride = std::max(1, std::min(factor, n / kMinimumPoints));
                Seg::Contour contour;
                contour.frame = frame;
                contour.label = value;
                contour.creationMode = Seg::Contour::Generated;
                contour.type = asSplines ? Seg::Contour::Type::ClosedSpline
                                         : Seg::Contour::Type::ClosedPolyLine;
                for (int k = 0; k < n; k += stride)
                    contour.points.push_back(image->pixelToWorld(
                        {corners[std::size_t(k)][0] - 0.5, corners[std::size_t(k)][1] - 0.5, 0.0}));
                traced.push_back(std::move(contour));
            }
        }
    }
    return traced;
}

int LabelMapToContoursAlgorithm::store(std::vector<Seg::Contour> traced)
{
    if (m_labelMap.empty())
        return 0;
    const int lo = std::max(0, std::min(firstFrame, lastFrame));
    const int hi = std::min(m_labelMap.size() - 1, std::max(firstFrame, lastFrame));
    auto *storage = m_labelMap.components().getOrCreate<Seg::ContoursStorageComponent>();
    // Names pair with values by index and the first match wins. A value beyond the end of
    // labelNames gets a name such as "Label 5".
    auto nameOf = [&](uint8_t value) {
        for (std::size_t l = 0; l < labelValues.size() && l < labelNames.size(); ++l)
            if (labelValues[l] == value)
                return labelNames[l];
        return "Label " + std::to_string(int(value));
    };
    // One cursor runs through `traced` alongside the frames, so the contours must be ordered by
    // frame, as trace() returns them. One from a frame before `lo` would hold the cursor, and
    // nothing after it would be stored.
    auto next = traced.begin();
    int added = 0;
    for (int frame = lo; frame <= hi; ++frame) {
        std::vector<Seg::Contour> &list = storage->contours(frame);
        if (replaceGenerated)
            list.erase(std::remove_if(list.begin(), list.end(),
                                      [&](const Seg::Contour &c) {
                                          // Contours made in another way, and generated ones of
                                          // labels not listed, stay.
                                          return c.creationMode == Seg::Contour::Generated
                                                 && std::count(labelValues.begin(),
                                                               labelValues.end(), c.label);
                                      }),
                       list.end());
        for (; next != traced.end() && next->frame == frame; ++next) {
            Seg::Contour &contour = *next;
            // Counted anew for each contour, so those just appended and those kept both raise the
            // number: with two of this label in the list, the next one ends in 3.
            const auto same = std::count_if(list.begin(), list.end(), [&](const Seg::Contour &c) {
                return c.label == contour.label;
            });
            contour.name = nameOf(contour.label) + " " + std::to_string(same + 1);
            list.push_back(std::move(contour));
            ++added;
        }
        // Comes after the last use of `list`, which refers into this storage.
        if (list.empty())
            storage->removeAll(frame);
    }
    return added;
}

}  // namespace Quarvex
