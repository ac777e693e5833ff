/*
 * Paints a label into the current frame of a label map with a round brush: a ball, or a disc one
 * voxel thick when a plane normal is given. A stroke is broken into single stamps; for each one
 * computeStamp() chooses the voxels without changing anything, and writeStamp() then sets those
 * whose present label may be replaced. If adaptiveness is above zero and an image is set, voxels
 * whose intensity differs too much from the brush centre are left out. The box of changed voxels
 * grows from stamp to stamp until takeChangedRegion() hands it over and clears it.
 */
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Seg/LabelPainter.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace Quarvex::Seg {

namespace {

// Voxel count of a box.
std::size_t boxVolume(const LabelPainter::Box &box)
{
    // Needed before the casts: a negative extent turned into std::size_t would become a huge
    // count.
    if (box.empty())
        return 0;
    const Eigen::Vector3i n = box.upper - box.lower + Eigen::Vector3i::Ones();
    return std::size_t(n.x()) * std::size_t(n.y()) * std::size_t(n.z());
}

// Element value of channel 0 at a voxel, whatever the element type.
double elementAt(const MemImage &image, int x, int y, int z)
{
    const std::size_t i = image.index(x, y, z);
    switch (image.descriptor().pixelType) {
    case PixelType::Int8:
        return static_cast<const int8_t *>(image.rawPointer())[i];
    case PixelType::UInt8:
        return static_cast<const uint8_t *>(image.rawPointer())[i];
    case PixelType::Int16:
        return static_cast<const int16_t *>(image.rawPointer())[i];
    case PixelType::UInt16:
    case PixelType::Half:
        return static_cast<const uint16_t *>(image.rawPointer())[i];
    case PixelType::Int32:
        return static_cast<const int32_t *>(image.rawPointer())[i];
    case PixelType::UInt32:
        return static_cast<const uint32_t *>(image.rawPointer())[i];
    case PixelType::Float:
        return static_cast<const float *>(image.rawPointer())[i];
    case PixelType::Double:
        return static_cast<const double *>(image.rawPointer())[i];
    }
    // A type not named above reads as 0 everywhere, which makes the image look uniform, so the
    // edge test refuses nothing.
    return 0.0;
}

// Box filter passes over a block of values (x fastest), averaging over the neighbours inside.
void boxFilter(std::vector<double> &values, const Eigen::Vector3i &size, int passes)
{
    // A pass reads only the results of the pass before, never its own, so the order in which
    // voxels are visited does not matter. Neighbours outside the block are left out of the sum and
    // the count: the row 0, 0, 9 becomes 0, 3, 4.5. The voxel itself is always inside, so `count`
    // is never 0.
    std::vector<double> next(values.size());
    const int zr = size.z() > 1 ? 1 : 0;
    for (int pass = 0; pass < passes; ++pass) {
        for (int z = 0; z < size.z(); ++z)
            for (int y = 0; y < size.y(); ++y)
                for (int x = 0; x < size.x(); ++x) {
                    double sum = 0.0;
                    int count = 0;
                    for (int dz = -zr; dz <= zr; ++dz)
                        for (int dy = -1; dy <= 1; ++dy)
                            for (int dx = -1; dx <= 1; ++dx) {
                                const int xx = x + dx, yy = y + dy, zz = z + dz;
                                if (xx < 0 || yy < 0 || zz < 0 || xx >= size.x() || yy >= size.y()
                                    || zz >= size.z())
                                    continue;
                                sum += values[std::size_t(xx)
                                              + std::size_t(size.x())
                                                    * (std::size_t(yy)
                                                       + std::size_t(size.y()) * std::size_t(zz))];
                                ++count;
                            }
                    next[std::size_t(x)
                         + std::size_t(size.x()) * (std::size_t(y) + std::size_t(size.y()) * z)]
                        = sum / count;
                }
        values.swap(next);
    }
}

}  // namespace

void LabelPainter::Box::extend(const Box &other)
{
    // The corners of an empty box mean nothing. Taking the minimum and maximum with them would
    // stretch the result, so an empty box on either side is handled before the merge.
    if (other.empty())
        return;
    if (empty()) {
        *this = other;
        return;
    }
    lower = lower.cwiseMin(other.lower);
    upper = upper.cwiseMax(other.upper);
}

// Both box corners are inclusive, and the bounds test must come before the lookup. For a box from
// (10, 20, 3) to (14, 22, 3), voxel (12, 21, 3) has the offset (2, 1, 0) and the index 2 + 5 * 1 =
// 7.
bool LabelPainter::Stamp::contains(const Eigen::Vector3i &v) const
{
    if (box.empty() || (v.array() < box.lower.array()).any()
        || (v.array() > box.upper.array()).any())
        return false;
    const Eigen::Vector3i n = box.upper - box.lower + Eigen::Vector3i::Ones();
    const Eigen::Vector3i r = v - box.lower;
    return taken[std::size_t(r.x())
                 + std::size_t(n.x()) * (std::size_t(r.y()) + std::size_t(n.y()) * r.z())]
           != 0;
}

LabelPainter::LabelPainter() = default;

// The changed box is in voxels of the previous label map, so it is dropped here; fetch it with
// takeChangedRegion() first if it still matters. Without a label map the stamps are empty; without
// an image the edge test is off.
void LabelPainter::setImage(const SharedImageSet *image, SharedImageSet *labelMap)
{
    m_image = image;
    m_labelMap = labelMap;
    m_changed = {};
}

// At 0 the edge test is skipped; at 1 its tolerance is 0, and only voxels equal to the mean at the
// brush centre pass.
void LabelPainter::setAdaptiveness(double adaptiveness)
{
    m_adaptiveness = std::clamp(adaptiveness, 0.0, 1.0);
}

// Works in three steps: the geometric shape, the edge test against the image, then an optional
// clean-up. While it runs, `taken` holds 0 for outside the shape, 1 for accepted and 2 for
// refused; the caller gets only 0 and 1. An empty box in the result means that there is nothing to
// paint.
LabelPainter::Stamp
LabelPainter::computeStamp(const Eigen::Vector3d &world,
                           const std::optional<Eigen::Vector3d> &planeNormal) const
{
    Stamp stamp;
    const SharedImage *frame = m_labelMap ? m_labelMap->get() : nullptr;
    if (!frame || !frame->mem())
        return stamp;
    const ImageDescriptor &d = frame->descriptor();
    const Eigen::Vector3i dims(d.width, d.height, d.slices);
    if ((dims.array() <= 0).any())
        return stamp;

    // The world vectors of one voxel step along each axis. With them, distances are measured in
    // world units, so the brush stays round when the spacing differs between axes.
    const Eigen::Vector3d origin = frame->pixelToWorld(Eigen::Vector3d::Zero());
    const Eigen::Vector3d ax = frame->pixelToWorld(Eigen::Vector3d::UnitX()) - origin;
    const Eigen::Vector3d ay = frame->pixelToWorld(Eigen::Vector3d::UnitY()) - origin;
    const Eigen::Vector3d az = frame->pixelToWorld(Eigen::Vector3d::UnitZ()) - origin;
    const Eigen::Vector3d centre = frame->worldToPixel(world);

    std::optional<Eigen::Vector3d> normal;
    double halfThickness = 0.0;
    // A normal of length zero cannot be normalised and counts as no normal, which gives a ball.
    if (planeNormal && planeNormal->norm() > 0.0) {
        normal = planeNormal->normalized();
        // The voxel's extent along the normal: the stamp is one voxel thick in any orientation.
        halfThickness = 0.5
                        * (std::abs(normal->dot(ax)) + std::abs(normal->dot(ay))
                           + (d.slices > 1 ? std::abs(normal->dot(az)) : 0.0));
    }
    // A single-slice image has no thickness along its slice axis: a disc is measured in the
    // image's one plane, wherever along that axis the point lies, and a disc in that very plane
    // (no thickness left along its normal) takes the voxels of the plane.
    const bool flat = normal && d.slices == 1;
    const Eigen::Vector3d sliceAxis = az.normalized();
    constexpr double kOnPlaneMm = 1e-6;

    // Voxels within the radius along each axis (the axes are orthogonal, one voxel step long).
    // A disc reaches less far along the axes close to its normal: along a unit axis e its
    // points lie within r·sqrt(1 − (n·e)²) of the centre, plus the half thickness times |n·e|.
    const double r = m_radius;
    const Eigen::Vector3d length(ax.norm(), ay.norm(), az.norm());
    Eigen::Vector3d reach(r / length.x(), r / length.y(), r / length.z());
    if (normal) {
        const Eigen::Vector3d axes[3] = {ax / length.x(), ay / length.y(), az / length.z()};
        for (int i = 0; i < 3; ++i) {
            // Rounding can push the dot product of two unit vectors just over 1; the limits here
            // and in the next line keep the square root from a negative argument. With r = 5, unit
            // spacing and the normal along z, x and y reach 5 voxels but z only about 0.5.
            const double c = std::min(1.0, std::abs(normal->dot(axes[i])));
            const double extent = r * std::sqrt(std::max(0.0, 1.0 - c * c)) + halfThickness * c;
            // A little slack, so rounding never drops a voxel on the rim.
            reach[i] = std::min(reach[i], extent / length[i] + 1e-6);
        }
    }
    Box box;
    for (int i = 0; i < 3; ++i) {
        // Rounding outwards may add voxels that the exact test below rejects. A centre far outside
        // the image yields an empty box: at width 100, centre 110 and reach 5 the bounds are 105
        // and 99.
        box.lower[i] = std::max(0, int(std::floor(centre[i] - reach[i])));
        box.upper[i] = std::min(dims[i] - 1, int(std::ceil(centre[i] + reach[i])));
    }
    if (d.slices == 1)
        box.lower.z() = box.upper.z() = 0;
    if (box.empty())
        return stamp;

    const Eigen::Vector3i n = box.upper - box.lower + Eigen::Vector3i::Ones();
    stamp.box = box;
    stamp.taken.assign(boxVolume(box), 0);
    // The voxel under the brush centre is taken even if the radius is too small to reach any voxel
    // centre. With a plane normal it must still lie in the slab.
    const Eigen::Vector3i nearest(int(std::lround(centre.x())), int(std::lround(centre.y())),
                                  d.slices > 1 ? int(std::lround(centre.z())) : 0);
    const double r2 = r * r;
    const double inner2 = r2 / 16.0;
    std::vector<uint8_t> inner(stamp.taken.size(), 0);  // within a quarter radius
    bool any = false;
    std::size_t i = 0;
    for (int z = box.lower.z(); z <= box.upper.z(); ++z)
        for (int y = box.lower.y(); y <= box.upper.y(); ++y) {
            // Offset of the voxel from the brush centre in world units. It is computed afresh for
            // each row and then advanced by `ax`, which limits the build-up of rounding errors to
            // one row. The steps of `i` and `p` stand in the loop header so that `continue` does
            // not skip them.
            Eigen::Vector3d p
                = origin + double(box.lower.x()) * ax + double(y) * ay + double(z) * az - world;
            for (int x = box.lower.x(); x <= box.upper.x(); ++x, ++i, p += ax) {
                const Eigen::Vector3d q
                    = flat ? Eigen::Vector3d(p - p.dot(sliceAxis) * sliceAxis) : p;
                double dist2 = q.squaredNorm();
                if (normal) {
                    const double along = q.dot(*normal);
                    // The slab is open at its upper end, so a plane halfway between two layers
                    // takes one of them, not both: with layers at -1 and +1 and a half thickness
                    // of 1, only -1 passes. For a disc in the plane of a single slice the
                    // thickness is about 0 and that interval would be empty, hence the small
                    // tolerance instead.
                    const bool inSlab = flat && halfThickness < kOnPlaneMm
                                            ? std::abs(along) < kOnPlaneMm
                                            : along >= -halfThickness && along < halfThickness;
                    if (!inSlab)
                        continue;
                    // By Pythagoras this leaves the squared distance within the plane, so the
                    // radius does not shrink for voxels lying slightly off it.
                    dist2 -= along * along;
                }
                const bool isNearest = x == nearest.x() && y == nearest.y() && z == nearest.z();
                if (dist2 <= r2 || isNearest) {
                    stamp.taken[i] = 1;
                    inner[i] = dist2 <= inner2 || isNearest;
                    any = true;
                }
            }
        }
    // Clears the box as well, since callers recognise an empty stamp by its box.
    if (!any) {
        stamp = {};
        return stamp;
    }

    const SharedImage *imageFrame = m_image ? m_image->get() : nullptr;
    if (m_adaptiveness <= 0.0 || !imageFrame || !imageFrame->mem())
        return stamp;

    // Intensities over the box, extended by the smoothing passes so that the filter sees the
    // neighbours of the box's border voxels.
    const int margin = m_filterInput ? m_filterIterations : 0;
    Box ext = box;
    // Each smoothing pass draws on neighbours one voxel further out, so the margin equals the
    // number of passes: two passes widen x from 10..20 to 8..22, cut off at the image border.
    ext.lower = (box.lower.array() - margin).max(0).matrix();
    ext.upper
        = (box.upper + Eigen::Vector3i::Constant(margin)).cwiseMin(dims - Eigen::Vector3i::Ones());
    if (d.slices == 1)
        ext.lower.z() = ext.upper.z() = 0;
    const Eigen::Vector3i en = ext.upper - ext.lower + Eigen::Vector3i::Ones();
    std::vector<double> values(boxVolume(ext));
    const MemImage &im = *imageFrame->mem();
    const ImageDescriptor &id = im.descriptor();
    const bool sameGrid = id.width == d.width && id.height == d.height && id.slices == d.slices;
    std::size_t j = 0;
    for (int z = ext.lower.z(); z <= ext.upper.z(); ++z)
        for (int y = ext.lower.y(); y <= ext.upper.y(); ++y)
            for (int x = ext.lower.x(); x <= ext.upper.x(); ++x, ++j) {
                // Equal dimensions count as the same grid, and voxels are then paired by index.
                // Otherwise the nearest image voxel is looked up through world coordinates, and a
                // position outside the image takes the value at its border.
                if (sameGrid) {
                    values[j] = elementAt(im, x, y, z);
                    continue;
                }
                const Eigen::Vector3d q
                    = imageFrame->worldToPixel(frame->pixelToWorld(Eigen::Vector3d(x, y, z)));
                const int qx = std::clamp(int(std::lround(q.x())), 0, id.width - 1);
                const int qy = std::clamp(int(std::lround(q.y())), 0, id.height - 1);
                const int qz = std::clamp(int(std::lround(q.z())), 0, id.slices - 1);
                values[j] = elementAt(im, qx, qy, qz);
            }
    if (m_filterInput && m_filterIterations > 0)
        boxFilter(values, en, m_filterIterations);
    // Takes frame coordinates, not offsets, and is valid only inside `ext`, which contains `box`.
    const auto valueAt = [&](int x, int y, int z) {
        return values[std::size_t(x - ext.lower.x())
                      + std::size_t(en.x())
                            * (std::size_t(y - ext.lower.y())
                               + std::size_t(en.y()) * std::size_t(z - ext.lower.z()))];
    };

    // The range comes from the whole shape, the mean only from its inner part, so the centre
    // decides which side of an edge is painted.
    double sum = 0.0, lo = std::numeric_limits<double>::max(),
           hi = std::numeric_limits<double>::lowest();
    int innerCount = 0;
    i = 0;
    for (int z = box.lower.z(); z <= box.upper.z(); ++z)
        for (int y = box.lower.y(); y <= box.upper.y(); ++y)
            for (int x = box.lower.x(); x <= box.upper.x(); ++x, ++i) {
                if (!stamp.taken[i])
                    continue;
                const double v = valueAt(x, y, z);
                lo = std::min(lo, v);
                hi = std::max(hi, v);
                if (inner[i]) {
                    sum += v;
                    ++innerCount;
                }
            }
    const double mean = innerCount > 0 ? sum / innerCount : 0.0;
    // With adaptiveness 0.75 and intensities from 100 to 300 the tolerance is 0.25 * 200 = 50; a
    // mean of 120 then accepts 70 to 170.
    const double tolerance = (1.0 - m_adaptiveness) * (hi - lo);
    // `i` is a running index into `taken`, so this loop must visit the box in the same order as
    // the one that filled it.
    i = 0;
    for (int z = box.lower.z(); z <= box.upper.z(); ++z)
        for (int y = box.lower.y(); y <= box.upper.y(); ++y)
            for (int x = box.lower.x(); x <= box.upper.x(); ++x, ++i)
                if (stamp.taken[i] && std::abs(valueAt(x, y, z) - mean) > tolerance)
                    stamp.taken[i] = 2;  // inside the stamp, refused by the edge test

    if (m_filter) {
        // Majority of the stamp voxels around each stamp voxel (refused ones included).
        std::vector<uint8_t> cleaned(stamp.taken);
        const int zr = n.z() > 1 ? 1 : 0;
        for (int z = 0; z < n.z(); ++z)
            for (int y = 0; y < n.y(); ++y)
                for (int x = 0; x < n.x(); ++x) {
                    const std::size_t c
                        = std::size_t(x) + std::size_t(n.x()) * (y + std::size_t(n.y()) * z);
                    // Voxels outside the shape are never set, so the clean-up cannot enlarge the
                    // brush.
                    if (!stamp.taken[c])
                        continue;
                    // Both counts include the voxel itself. One accepted voxel among 9 has 2 * 1 <
                    // 9 and is dropped; a refused one with 8 accepted around it has 8 >= 9 - 1 and
                    // is filled. An accepted voxel with exactly half the votes stays.
                    int yes = 0, total = 0;
                    for (int dz = -zr; dz <= zr; ++dz)
                        for (int dy = -1; dy <= 1; ++dy)
                            for (int dx = -1; dx <= 1; ++dx) {
                                const int xx = x + dx, yy = y + dy, zz = z + dz;
                                if (xx < 0 || yy < 0 || zz < 0 || xx >= n.x() || yy >= n.y()
                                    || zz >= n.z())
                                    continue;
                                const uint8_t t
                                    = stamp.taken[std::size_t(xx)
                                                  + std::size_t(n.x())
                                                        * (yy + std::size_t(n.y()) * zz)];
                                if (!t)
                                    continue;
                                ++total;
                                yes += t == 1;
                            }
                    // Speckles go, holes of one voxel close; a voxel outside an edge never has
                    // all its neighbours taken, so the clean-up does not leak over edges.
                    if (stamp.taken[c] == 1 && 2 * yes < total)
                        cleaned[c] = 2;
                    else if (stamp.taken[c] == 2 && yes >= total - 1)
                        cleaned[c] = 1;
                }
        stamp.taken.swap(cleaned);
    }
    // writeStamp() and contains() treat any non-zero value as taken, so a 2 left here would paint
    // the refused voxels.
    for (uint8_t &t : stamp.taken)
        t = t == 1;
    return stamp;
}

// Expects a stamp computed for the label map's current frame, since its box is used for indexing
// without a further bounds check. Returns the number of voxels whose label changed.
std::size_t LabelPainter::writeStamp(const Stamp &stamp)
{
    SharedImage *frame = m_labelMap ? m_labelMap->get() : nullptr;
    const MemImage *current = frame ? std::as_const(*frame).mem() : nullptr;
    if (stamp.box.empty() || !current || current->descriptor().pixelType != PixelType::UInt8)
        return 0;
    const MemImage &readOnly = *current;
    const auto *labels = static_cast<const uint8_t *>(readOnly.rawPointer());

    // First find what changes, so that an idle stamp leaves the frame's version alone and the
    // named box is as small as the change.
    const Box &box = stamp.box;
    const int nx = box.upper.x() - box.lower.x() + 1;
    const auto row = [&](int y, int z) { return readOnly.index(box.lower.x(), y, z); };
    Box changed;
    std::size_t count = 0;
    const uint8_t *taken = stamp.taken.data();
    for (int z = box.lower.z(); z <= box.upper.z(); ++z)
        for (int y = box.lower.y(); y <= box.upper.y(); ++y, taken += nx) {
            const uint8_t *in = labels + row(y, z);
            // These values mark a row without changes: `last` stays -1 and no box is added. If
            // offsets 1, 2 and 4 change, the row adds 1 to 4.
            int first = nx, last = -1;
            for (int x = 0; x < nx; ++x) {
                const uint8_t value = in[x];
                if (!taken[x] || value == m_label || m_preserved[value])
                    continue;
                ++count;
                first = std::min(first, x);
                last = x;
            }
            if (last >= 0)
                changed.extend(Box{Eigen::Vector3i(box.lower.x() + first, y, z),
                                   Eigen::Vector3i(box.lower.x() + last, y, z)});
        }
    if (count == 0)
        return 0;
    // Write access is requested only now, for the box of real changes. From here on labels are
    // read and written through the pointer this call returns, not through `labels`.
    auto *out = static_cast<uint8_t *>(frame->mem(changed.lower, changed.upper)->rawPointer());
    taken = stamp.taken.data();
    for (int z = box.lower.z(); z <= box.upper.z(); ++z)
        for (int y = box.lower.y(); y <= box.upper.y(); ++y, taken += nx) {
            uint8_t *values = out + row(y, z);
            for (int x = 0; x < nx; ++x) {
                const uint8_t value = values[x];
                // Must stay the same test as in the first pass; otherwise the count and the
                // reported box would no longer match what is written.
                if (taken[x] && value != m_label && !m_preserved[value])
                    values[x] = m_label;
            }
        }
    m_changed.extend(changed);
    return count;
}

std::size_t LabelPainter::paintAt(const Eigen::Vector3d &world,
                                  const std::optional<Eigen::Vector3d> &planeNormal)
{
    return writeStamp(computeStamp(world, planeNormal));
}

// Stamps lie at equal steps after `a` and up to `b`; `a` itself is not stamped, so a stroke needs
// a paintAt() at its start. Voxels that already carry the label are not counted again, so
// overlapping stamps do not inflate the sum.
std::size_t LabelPainter::paintSegment(const Eigen::Vector3d &a, const Eigen::Vector3d &b,
                                       const std::optional<Eigen::Vector3d> &planeNormal)
{
    if (!m_sampleOnPath)
        return paintAt(b, planeNormal);
    // A stamp every half radius, but never finer than half the smallest voxel.
    double step = m_radius / 2.0;
    if (const SharedImage *frame = m_labelMap ? m_labelMap->get() : nullptr)
        step = std::max(step, 0.5 * frame->descriptor().spacing.minCoeff());
    // Also catches a step that is not a number; a zero step would divide by zero below.
    if (!(step > 0.0))
        return paintAt(b, planeNormal);
    const double length = (b - a).norm();
    // Rounding up keeps the gaps no longer than `step`: length 5 with step 2 gives 3 stamps. At
    // least one is made, so equal end points still paint at `b`.
    const int steps = std::max(1, int(std::ceil(length / step)));
    std::size_t count = 0;
    for (int k = 1; k <= steps; ++k)
        count += paintAt(a + (b - a) * (double(k) / steps), planeNormal);
    return count;
}

// Hands over the box of all changes since the last call and starts a new one, so a change is
// reported once.
LabelPainter::Box LabelPainter::takeChangedRegion()
{
    Box result = m_changed;
    m_changed = {};
    return result;
}

}  // namespace Quarvex::Seg
