/*
 * Cuts components of an 8-bit image in two and rewrites the voxels in place, either by a plane in
 * world space or by a mask on the same grid. The plane cut surveys the image in parallel blocks of
 * rows, settles all new numbers on one thread and then walks the same blocks again to write them.
 * The mask cut moves voxels and counts them in a single pass, and renumbers only if the tally
 * shows a gap. Both settle whether a number is left before they write a voxel, since a number has
 * to fit in 8 bits.
 */
#include "tools/labelmap/ComponentSplitting.h"

#include "tools/labelmap/ParallelBlocks.h"

#include <Quarvex/Data/SharedImage.h>
#include <Quarvex/Data/TypedImage.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace Quarvex::ComponentSplitting {

namespace {

// Lies outside the 8-bit range, so it cannot be mistaken for a number handed out, 0 included.
constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();

// What one block of rows learnt about each component: whether it has a voxel on the positive
// side, and the index of its first voxel on the negative side.
struct Sides
{
    std::array<bool, 256> positive{};
    std::array<std::size_t, 256> firstNegative;
    // The largest index means "no negative voxel", which lets std::min both record an index and
    // combine blocks without a special case.
    Sides() { firstNegative.fill(std::numeric_limits<std::size_t>::max()); }
};

}  // namespace

// Runs in three steps: find which sides each component touches, choose numbers, then rewrite the
// negative voxels. Choosing needs the survey of the whole image, because the order of the numbers
// and whether a component is cut at all depend on every block.
unsigned splitAlongPlane(SharedImage &frame, const Eigen::Vector3d &normal,
                         const Eigen::Vector3d &point, const std::set<uint8_t> &leaveAlone,
                         std::string &message, int threads)
{
    message.clear();
    auto *image = frame.mem()->as<uint8_t>();
    if (!image)
        return 0;
    const ImageDescriptor &d = image->descriptor();
    const std::array<bool, 256> held = ComponentNumbering::occurringValues(*image, threads);
    std::array<bool, 256> skip{};
    skip[0] = true;
    for (uint8_t c : leaveAlone)
        skip[c] = true;

    // The signed distance is affine in the voxel index.
    auto distanceAt = [&](const Eigen::Vector3d &voxel) {
        return normal.dot(frame.pixelToWorld(voxel) - point);
    };
    // Four transforms give the offset and the change per voxel along each axis, so the loops need
    // only multiplications and additions instead of a matrix transform per voxel.
    const double origin = distanceAt(Eigen::Vector3d::Zero());
    const double stepX = distanceAt(Eigen::Vector3d::UnitX()) - origin;
    const double stepY = distanceAt(Eigen::Vector3d::UnitY()) - origin;
    const double stepZ = distanceAt(Eigen::Vector3d::UnitZ()) - origin;
    auto negative = [&](int x, int y, int z) {
        return origin + stepZ * z + stepY * y + stepX * x < 0.0;  // NaN counts as positive
    };

    // Rows are numbered through all slices, so the blocks can divide the work evenly even when
    // there are few slices.
    const std::size_t rows = std::size_t(d.height) * std::size_t(d.slices);
    const int blocks = ParallelBlocks::blockCount(rows, threads, 256);
    auto blockRow = [&](int block) { return ParallelBlocks::blockBegin(rows, blocks, block); };
    const uint8_t *p = image->pointer();
    const std::size_t channels = std::size_t(d.channels);
    // Each block writes only its own entry, so the survey needs no locking.
    std::vector<Sides> perBlock(static_cast<std::size_t>(blocks));
    ParallelBlocks::run(blocks, [&](int block) {
        Sides &sides = perBlock[std::size_t(block)];
        for (std::size_t row = blockRow(block); row < blockRow(block + 1); ++row) {
            // With a height of 4, row 9 is y = 1 in slice z = 2.
            const int y = int(row % std::size_t(d.height)), z = int(row / std::size_t(d.height));
            for (int x = 0; x < d.width; ++x) {
                // Only the first channel of a voxel is read, and later written; the index counts
                // channels too.
                const std::size_t i = (row * std::size_t(d.width) + std::size_t(x)) * channels;
                const uint8_t c = p[i];
                if (skip[c])
                    continue;
                if (!negative(x, y, z))
                    sides.positive[c] = true;
                else
                    sides.firstNegative[c] = std::min(sides.firstNegative[c], i);
            }
        }
    });
    // Taking the minimum over the blocks gives the first negative voxel of the whole image, so the
    // numbering does not depend on how many threads ran.
    Sides sides;
    for (const Sides &own : perBlock)
        for (std::size_t c = 0; c < 256; ++c) {
            sides.positive[c] = sides.positive[c] || own.positive[c];
            sides.firstNegative[c] = std::min(sides.firstNegative[c], own.firstNegative[c]);
        }

    // New numbers go out in the order in which the cut components first reach the negative side.
    std::vector<uint8_t> cut;
    for (std::size_t c = 0; c < 256; ++c)
        if (sides.firstNegative[c] != std::numeric_limits<std::size_t>::max())
            cut.push_back(uint8_t(c));
    std::sort(cut.begin(), cut.end(), [&](uint8_t a, uint8_t b) {
        return sides.firstNegative[a] < sides.firstNegative[b];
    });
    std::array<bool, 256> present = held;
    // Wider than 8 bits so that kNone fits beside all 256 numbers.
    std::array<uint32_t, 256> newNumber;
    newNumber.fill(kNone);
    ComponentNumbering::NumberMap merge;
    for (uint8_t c : cut) {
        // With 0 to 3 in use and component 3 reaching the negative side before component 1, the
        // part of 3 gets 4 and the part of 1 gets 5.
        const auto free = std::find(present.begin(), present.end(), false);
        if (free == present.end()) {
            message = "The cut generated too many components. Some components did not got split.";
            break;
        }
        *free = true;
        const uint8_t k = uint8_t(free - present.begin());
        newNumber[c] = k;
        // The second pass moves such a component to k like any other; the merge entry leads k back
        // to c afterwards.
        if (!sides.positive[c]) {
            // Wholly on the negative side: it keeps its number.
            merge[k] = c;
        }
    }

    uint8_t *out = image->pointer();
    ParallelBlocks::run(blocks, [&](int block) {
        for (std::size_t row = blockRow(block); row < blockRow(block + 1); ++row) {
            const int y = int(row % std::size_t(d.height)), z = int(row / std::size_t(d.height));
            for (int x = 0; x < d.width; ++x) {
                const std::size_t i = (row * std::size_t(d.width) + std::size_t(x)) * channels;
                const uint8_t c = out[i];
                // Uses the same distance test as the survey, so exactly the voxels counted as
                // negative there move. Each voxel is visited once, so a number just written is not
                // examined again.
                if (!skip[c] && newNumber[c] != kNone && negative(x, y, z))
                    out[i] = uint8_t(newNumber[c]);
            }
        }
    });
    // The temporary numbers of components that were not really divided must not count as in use.
    for (const auto &entry : merge)
        present[entry.first] = false;
    const ComponentNumbering::Renumbering renumbering
        = ComponentNumbering::mapAndCompactComponents(*image, merge, present, threads);
    frame.setDirtyMem();
    return unsigned(renumbering.countInUse());
}

// Expects the numbers in use to lie below `count`, which makes `count` itself free for the part
// cut out. A voxel already holding it would be taken for a moved one.
OutlineSplit splitInside(TypedImage<uint8_t> &components, const TypedImage<uint8_t> &cut,
                         unsigned count, const ComponentNumbering::NumberMap &assignments,
                         const ComponentNumbering::NumberMap &lockedAssignments)
{
    OutlineSplit result;
    const std::size_t n = components.elements();
    // 255 is the last number that fits; 256 would wrap to 0, the background. Equal sizes let one
    // index address both images.
    if (count > 255 || cut.elements() != n)
        return result;
    std::array<bool, 256> locked{};
    for (const auto &entry : lockedAssignments)
        locked[entry.first] = true;

    const uint8_t added = uint8_t(count);
    std::array<bool, 256> touched{};
    std::array<uint64_t, 256> voxels{};
    uint8_t *p = components.pointer();
    const uint8_t *mask = cut.pointer();
    for (std::size_t i = 0; i < n; ++i) {
        const uint8_t c = p[i];
        // Locked components never become touched, so their assignments survive the cut.
        if (mask[i] != 0 && c != 0 && !locked[c]) {
            touched[c] = true;
            p[i] = added;
            ++voxels[added];
        } else {
            ++voxels[c];
        }
    }
    if (voxels[added] == 0 || added == 0)
        return result;

    result.changed = true;
    unsigned present = 0;
    for (uint64_t v : voxels)
        present += v > 0;
    result.lockedAssignments = lockedAssignments;
    // All old numbers plus the new one still have voxels, so the numbers stay as they are and only
    // the touched components lose their assignments.
    if (present == count + 1) {
        for (const auto &[component, position] : assignments)
            if (!touched[component])
                result.assignments[component] = position;
    } else {
        // A component went away whole: close the gap it left.
        std::array<uint8_t, 256> renumbered{};
        // Taking 4 numbers and a mask that swallows component 2 whole, its voxels become 4; then 1
        // stays 1, 3 becomes 2 and 4 becomes 3.
        uint8_t next = 0;
        for (std::size_t k = 1; k < 256; ++k) {
            if (voxels[k] == 0)
                continue;
            renumbered[k] = ++next;
            // Looked up under the old number and stored under the new one.
            const auto assigned = assignments.find(uint8_t(k));
            if (!touched[k] && assigned != assignments.end())
                result.assignments[next] = assigned->second;
        }
        for (std::size_t i = 0; i < n; ++i)
            p[i] = renumbered[p[i]];
        result.lockedAssignments.clear();
        for (const auto &[component, position] : lockedAssignments)
            result.lockedAssignments[renumbered[component]] = position;
    }
    // Written last, so a lock wins over an ordinary assignment of the same component.
    for (const auto &entry : result.lockedAssignments)
        result.assignments[entry.first] = entry.second;
    result.count = present;
    return result;
}

}  // namespace Quarvex::ComponentSplitting
