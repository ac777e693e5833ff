/*
 * Turns contours, held as world-space control points with a type, into the pixels they cover on
 * one slice of an image frame, and keeps lists of contours per frame. The control points are
 * mapped to pixels and sampled into a line, which is filled row by row for closed kinds or widened
 * to a band for open ones; image intensities can then correct the border or the band. The result
 * is a list of runs, from which a label map is painted. The storage component addresses a contour
 * by frame and list position, and both classes read and write themselves as Properties.
 */
#include <Quarvex/Data/DataComponentFactory.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/Spline.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Seg/Contour.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace Quarvex::Seg {

namespace {

// The position of a name is the numeric value of its Contour::Type, and that number is what
// Contour::configuration() stores. Reordering the entries would change the meaning of contours
// already saved.
const std::array<const char *, 6> kTypeNames
    = {"Closed PolyLine", "Closed Spline", "Closed Loop",
       "Smart Spline",    "Open Spline",   "Open Polyline"};

struct Point2
{
    // In pixel coordinates, where whole numbers are pixel centres.
    double x, y;
};

/// A box of the frame's pixel grid on one slice with one byte per pixel (1 covered): the form
/// refinement and the bands of open kinds work on.
struct SliceMask
{
    // Column i and row j of the box stand for frame pixel (x0 + i, y0 + j) on slice z.
    int x0 = 0, y0 = 0, z = 0;
    int width = 0, height = 0;
    // Row by row without padding, so pixel (i, j) is at j * width + i.
    std::vector<uint8_t> mask;
};

using Run = ContourCoverage::Run;

/// The curve through `points` for a contour of this kind: the polygon itself for polylines, a
/// dense sampling of the spline otherwise.
std::vector<Eigen::Vector3d> sampledOutline(const std::vector<Eigen::Vector3d> &points,
                                            Contour::Type type)
{
    // Fewer than three points are handed back as they are, so an open spline with two points is
    // the straight segment between them.
    if (type == Contour::Type::ClosedPolyLine || type == Contour::Type::OpenPolyline
        || points.size() < 3)
        return points;
    return Spline(points, Contour::isClosed(type)).polyline(Spline::kSamplesPerSegment);
}

/// Squared distance of (x, y) to the segment a-b.
double segmentDistance2(double x, double y, const Point2 &a, const Point2 &b)
{
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double len2 = dx * dx + dy * dy;
    // t is the position along the segment of the point nearest to (x, y), 0 at a and 1 at b. Two
    // equal points have length 0 and would divide by zero, so t stays 0 and the distance is the
    // one to a.
    double t = len2 > 0 ? ((x - a.x) * dx + (y - a.y) * dy) / len2 : 0.0;
    // Without the clamp the distance would be to the endless line through a and b, and bands would
    // run on past the ends of open contours.
    t = std::clamp(t, 0.0, 1.0);
    const double px = a.x + t * dx - x, py = a.y + t * dy - y;
    return px * px + py * py;
}

/// Distance of (x, y) to a polyline (closed: the last point joins the first).
double polylineDistance(double x, double y, const std::vector<Point2> &line, bool closed)
{
    double best = std::numeric_limits<double>::max();
    const std::size_t n = line.size();
    // An open line of one point has no segments, so the loop would leave the huge start value in
    // place. Measuring a segment from the point to itself gives a round dot instead. The line must
    // not be empty, as n - 1 would wrap around.
    if (n == 1)
        return std::sqrt(segmentDistance2(x, y, line[0], line[0]));
    const std::size_t segments = closed ? n : n - 1;
    // The modulo matters for closed lines, where the last segment runs from point n - 1 back to
    // point 0. Squared distances are compared, so one square root at the end is enough.
    for (std::size_t i = 0; i < segments; ++i)
        best = std::min(best, segmentDistance2(x, y, line[i], line[(i + 1) % n]));
    return std::sqrt(best);
}

/// Intensities of the coverage box on its slice as doubles (channel 0, laid out like the mask);
/// empty for an image without pixels.
std::vector<double> boxIntensities(const SharedImage &frame, const SliceMask &c)
{
    const MemImage *mem = frame.mem();
    std::vector<double> out;
    if (!mem)
        return out;
    out.resize(c.mask.size());
    // The cast removes const just for the visitor; the lambda reads pixels and writes none.
    visitTyped(const_cast<MemImage &>(*mem), [&](auto &typed) {
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                out[std::size_t(y * c.width + x)] = double(typed.at(c.x0 + x, c.y0 + y, c.z, 0));
    });
    return out;
}

/// Even-odd fill at pixel centres of a closed polygon, as runs within the box of rows y0 to y1
/// and columns x0 to x1: each edge adds its crossings with the pixel rows it spans (the rows y
/// with low.y <= y < high.y), then every row is filled between pairs of its sorted crossings.
std::vector<Run> fillPolygon(const std::vector<Point2> &polygon, int x0, int y0, int x1, int y1)
{
    struct Edge
    {
        // Both row numbers are inclusive and already clipped to the box. (x, y) is the lower end
        // of the edge and slope the change of x per row, so the crossing with row r lies at x + (r
        // - y) * slope.
        int first, last;
        double x, y, slope;
    };
    std::vector<Edge> edges;
    edges.reserve(polygon.size());
    const int rows = y1 - y0 + 1;
    // offset[r + 1] counts the crossings of row y0 + r, then becomes where they start.
    std::vector<int> offset(std::size_t(rows) + 2, 0);
    const std::size_t n = polygon.size();
    for (std::size_t i = 0; i < n; ++i) {
        const Point2 &a = polygon[i];
        const Point2 &b = polygon[(i + 1) % n];
        // A horizontal edge has no single crossing and would divide by zero in the slope. The
        // edges that meet its ends already account for the rows there.
        if (a.y == b.y)
            continue;
        const Point2 &low = a.y < b.y ? a : b;
        const Point2 &high = a.y < b.y ? b : a;
        // An edge from y = 1.0 to y = 3.0 gets rows 1 and 2; row 3 belongs to the edge that goes
        // on from there. Counting a shared corner once where the outline passes through it keeps
        // the crossings of each row even, which the pairing below depends on.
        const int first = std::max(y0, int(std::ceil(low.y)));
        const int last = std::min(y1, int(std::ceil(high.y)) - 1);
        if (first > last)
            continue;
        edges.push_back({first, last, low.x, low.y, (high.x - low.x) / (high.y - low.y)});
        // Marks just the start and the end of the edge's rows, one place further along than the
        // row number. With three rows and one edge on rows 0 and 1, the array is 0, 1, 0, -1, 0;
        // the first pass below makes it 0, 1, 1, 0, 0 and the second 0, 1, 2, 2, 0. Row 2 is then
        // empty, as it starts and ends at 2.
        ++offset[std::size_t(first - y0) + 1];
        --offset[std::size_t(last - y0) + 2];
    }
    for (int r = 1; r <= rows; ++r)
        offset[std::size_t(r)] += offset[std::size_t(r) - 1];  // crossings per row
    for (int r = 1; r <= rows; ++r)
        offset[std::size_t(r)] += offset[std::size_t(r) - 1];  // where each row starts
    // After both passes, entry `rows` holds the total number of crossings, so one block of memory
    // serves all rows.
    std::vector<double> crossings(static_cast<std::size_t>(offset[std::size_t(rows)]));
    // A cursor per row that moves on with each crossing written. It is a copy because offset must
    // still give the row bounds when the rows are sorted.
    std::vector<int> fill(offset.begin(), offset.end() - 1);
    for (const Edge &e : edges)
        for (int y = e.first; y <= e.last; ++y)
            crossings[std::size_t(fill[std::size_t(y - y0)]++)] = e.x + (y - e.y) * e.slope;
    std::vector<Run> runs;
    for (int r = 0; r < rows; ++r) {
        double *begin = crossings.data() + offset[std::size_t(r)];
        double *end = crossings.data() + offset[std::size_t(r) + 1];
        std::sort(begin, end);
        // Crossings at 1.2 and 4.0 cover pixels 2 and 3: both ends are rounded up and the second
        // is exclusive. Two shapes that share an edge therefore do not both claim the pixels on
        // it.
        for (const double *k = begin; k + 1 < end; k += 2) {
            const int from = std::max(x0, int(std::ceil(k[0])));
            // The limit is x1 + 1 because x1 is the last column of the box while a run ends one
            // past its last pixel.
            const int to = std::min(x1 + 1, int(std::ceil(k[1])));
            if (from < to)
                runs.push_back({y0 + r, from, to});
        }
    }
    return runs;
}

/// The runs of a box's mask.
std::vector<Run> maskRuns(const SliceMask &c)
{
    std::vector<Run> runs;
    for (int y = 0; y < c.height; ++y) {
        const uint8_t *row = c.mask.data() + std::size_t(y) * std::size_t(c.width);
        // No step in the loop header: the body moves x on, by one over an empty pixel or past a
        // whole run.
        for (int x = 0; x < c.width;) {
            if (!row[x]) {
                ++x;
                continue;
            }
            const int from = x;
            while (x < c.width && row[x])
                ++x;
            runs.push_back({c.y0 + y, c.x0 + from, c.x0 + x});
        }
    }
    return runs;
}

/// Auto-refinement of a filled outline: pixels within `margin` of the outline join or leave by
/// whether their intensity is nearer the mean inside or the mean of the ring outside.
void refineBorder(SliceMask &c, const std::vector<Point2> &line, const SharedImage &frame,
                  int margin)
{
    const std::vector<double> intensity = boxIntensities(frame, c);
    // Without pixels there is nothing to learn from, and the plain fill stands.
    if (intensity.empty())
        return;
    std::vector<double> distance(c.mask.size());
    double inSum = 0, outSum = 0;
    int inCount = 0, outCount = 0;
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x) {
            const std::size_t i = std::size_t(y * c.width + x);
            distance[i] = polylineDistance(c.x0 + x, c.y0 + y, line, true);
            // Pixels near the outline are the ones in doubt, so they are kept out of both means.
            // Their distance is stored, as the second pass needs it again.
            if (distance[i] <= margin)
                continue;
            const double v = intensity[i];
            if (c.mask[i]) {
                inSum += v;
                ++inCount;
            } else {
                outSum += v;
                ++outCount;
            }
        }
    // A shape 8 pixels wide with a margin of 5 has no pixel deep enough to give an inside mean.
    // The fill is then left alone, which also avoids dividing by zero.
    if (inCount == 0 || outCount == 0)
        return;
    const double inMean = inSum / inCount, outMean = outSum / outCount;
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x) {
            const std::size_t i = std::size_t(y * c.width + x);
            if (distance[i] > margin)
                continue;
            const double v = intensity[i];
            // With means of 100 inside and 20 outside, a value of 65 joins and one of 55 leaves; a
            // tie counts as inside. The means are fixed before this pass, so the order of the
            // pixels does not influence the result.
            c.mask[i] = std::abs(v - inMean) <= std::abs(v - outMean);
        }
}

/// Edge following of an open contour's band: keeps the pixels whose intensity lies within
/// (1 - a) of the band's intensity range from the mean near the curve.
void adaptBand(SliceMask &c, const std::vector<double> &distance, const SharedImage &frame,
               int radius, double a)
{
    const std::vector<double> intensity = boxIntensities(frame, c);
    if (intensity.empty())
        return;
    // The range covers the whole band, while the mean takes just the core, the pixels within a
    // quarter of the radius. Dividing by 4.0 keeps the fraction: a radius of 1 has a core of 0.25
    // pixels.
    double nearSum = 0, lo = std::numeric_limits<double>::max(), hi = -lo;
    int nearCount = 0;
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x) {
            const std::size_t i = std::size_t(y * c.width + x);
            if (!c.mask[i])
                continue;
            const double v = intensity[i];
            lo = std::min(lo, v);
            hi = std::max(hi, v);
            if (distance[i] <= radius / 4.0) {
                nearSum += v;
                ++nearCount;
            }
        }
    // A thin band can run between pixel centres and have no core pixel; it is then kept whole.
    if (nearCount == 0)
        return;
    // With band values from 0 to 200 and a = 0.75 the limit is 50, so a mean of 120 keeps values
    // from 70 to 170. At a = 1 the limit is 0 and little more than the core is left.
    const double mean = nearSum / nearCount, limit = (1.0 - a) * (hi - lo);
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x) {
            const std::size_t i = std::size_t(y * c.width + x);
            // Core pixels stay whatever their value, so the drawn curve itself is not broken up.
            if (c.mask[i] && distance[i] > radius / 4.0) {
                const double v = intensity[i];
                c.mask[i] = std::abs(v - mean) <= limit;
            }
        }
}

}  // namespace

Contour::Type Contour::stringToType(const std::string &name)
{
    // The comparison is exact, including upper and lower case. A name that is not in the table
    // gives the closed spline instead of an error.
    for (std::size_t i = 0; i < kTypeNames.size(); ++i)
        if (name == kTypeNames[i])
            return Type(i);
    return Type::ClosedSpline;
}

std::string Contour::typeToString(Type type)
{
    // A number outside the table, for instance from a cast, gets the name at index 1, the same
    // fallback kind as in stringToType().
    const int i = int(type);
    if (i < 0 || i >= int(kTypeNames.size()))
        return kTypeNames[1];
    return kTypeNames[std::size_t(i)];
}

// World coordinates, like the control points; coverage() samples anew in pixels instead of using
// this line.
std::vector<Eigen::Vector3d> Contour::outline() const
{
    return sampledOutline(points, type);
}

// Gives empty runs, not an error, when the frame is missing, there are no points, a closed kind
// has fewer than three, or the curve lies outside the image.
ContourCoverage Contour::coverage(const SharedImageSet &image) const
{
    ContourCoverage c;
    const SharedImage *frameImage = image.get(frame);
    if (!frameImage || points.empty())
        return c;
    const ImageDescriptor &d = frameImage->descriptor();
    // The curve is sampled in pixel coordinates: the pose is affine, so the spline through the
    // mapped control points is the mapped spline.
    std::vector<Eigen::Vector3d> inPixels;
    inPixels.reserve(points.size());
    for (const Eigen::Vector3d &p : points)
        inPixels.push_back(frameImage->worldToPixel(p));
    const std::vector<Eigen::Vector3d> samples = sampledOutline(inPixels, type);
    std::vector<Point2> line;
    line.reserve(samples.size());
    double zSum = 0;
    double minX = std::numeric_limits<double>::max(), minY = minX;
    double maxX = std::numeric_limits<double>::lowest(), maxY = maxX;
    for (const Eigen::Vector3d &p : samples) {
        line.push_back({p.x(), p.y()});
        zSum += p.z();
        minX = std::min(minX, p.x());
        maxX = std::max(maxX, p.x());
        minY = std::min(minY, p.y());
        maxY = std::max(maxY, p.y());
    }
    // The contour goes on the slice nearest to the mean depth of its samples: depths of 2.4, 2.6
    // and 2.6 give slice 3. Depths beyond the volume end up on its first or last slice. The inner
    // max keeps the clamp bounds in order when there are no slices.
    c.z = std::clamp(int(std::lround(zSum / double(samples.size()))), 0, std::max(0, d.slices - 1));
    const bool closed = isClosed();
    if (closed && line.size() < 3)
        return c;
    // Open kinds draw a band of the radius; a refined closed kind looks at twice its margin
    // around the outline to learn what lies outside.
    const int margin = closed ? std::max(0, radius.value_or(0)) : 0;
    // For a closed kind with radius 4 the margin is 4 and the box reaches 8 pixels beyond the
    // outline, so a ring between 4 and 8 pixels is left to sample the outside. Open kinds are at
    // least 1 pixel wide to each side, even with no radius set.
    const int reach = closed ? 2 * margin : std::max(1, radius.value_or(1));
    const int x0 = std::max(0, int(std::floor(minX)) - reach);
    const int y0 = std::max(0, int(std::floor(minY)) - reach);
    const int x1 = std::min(d.width - 1, int(std::ceil(maxX)) + reach);
    const int y1 = std::min(d.height - 1, int(std::ceil(maxY)) + reach);
    // Clipping to the image leaves an inverted box when the curve lies wholly beside it. Returning
    // here keeps the sizes below positive.
    if (x1 < x0 || y1 < y0)
        return c;
    if (closed) {
        c.runs = fillPolygon(line, x0, y0, x1, y1);
        if (margin == 0)
            return c;
    }
    SliceMask box;
    box.x0 = x0;
    box.y0 = y0;
    box.z = c.z;
    box.width = x1 - x0 + 1;
    box.height = y1 - y0 + 1;
    box.mask.assign(std::size_t(box.width) * std::size_t(box.height), 0);
    if (closed) {
        // Runs are in frame pixels, so the box corner is taken off before they are painted into
        // the mask.
        for (const Run &r : c.runs)
            std::fill_n(box.mask.data() + std::size_t(r.y - y0) * std::size_t(box.width)
                            + std::size_t(r.x0 - x0),
                        r.x1 - r.x0, uint8_t(1));
        refineBorder(box, line, *frameImage, margin);
        c.runs = maskRuns(box);
        return c;
    }
    std::vector<double> distance(box.mask.size());
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            const std::size_t i = std::size_t((y - y0) * box.width + (x - x0));
            distance[i] = polylineDistance(x, y, line, false);
            box.mask[i] = distance[i] <= reach;
        }
    // Adaptiveness is a percentage. It is capped at 100 because a larger value would give
    // adaptBand() a negative limit; a value above 0 also proves that the optional is set before it
    // is read.
    if (adaptiveness.value_or(0) > 0)
        adaptBand(box, distance, *frameImage, reach, std::min(100, *adaptiveness) / 100.0);
    c.runs = maskRuns(box);
    return c;
}

// Null means that the frame does not exist; a contour that covers nothing gives a map of zeros.
std::unique_ptr<TypedImage<uint8_t>> Contour::labelMapFromContour(const SharedImageSet &image) const
{
    const SharedImage *frameImage = image.get(frame);
    if (!frameImage)
        return nullptr;
    ImageDescriptor d = frameImage->descriptor();
    d.pixelType = PixelType::UInt8;
    auto out = TypedImage<uint8_t>::zeros(d);
    uint8_t *voxels = out->pointer();
    coverage(image).forEachElement(d, [voxels](std::size_t i) { voxels[i] = 1; });
    return out;
}

void Contour::configure(const Properties &p)
{
    label = p.param<int>("label", 0);
    // A missing entry keeps the frame the contour already has, unlike the other fields, which fall
    // back to fixed defaults.
    frame = p.param<int>("frame", frame);
    name = p.param<std::string>("name", "");
    const int t = p.param<int>("type", 1);
    type = t >= 0 && t < int(kTypeNames.size()) ? Type(t) : Type::ClosedSpline;
    creationMode = p.param<unsigned>("creationMode", Unknown);
    const std::vector<double> flat = p.param<std::vector<double>>("points", {});
    points.clear();
    // Three numbers make a point and an incomplete rest is dropped, so seven numbers give two
    // points.
    for (std::size_t i = 0; i + 2 < flat.size(); i += 3)
        points.emplace_back(flat[i], flat[i + 1], flat[i + 2]);
    // Cleared first so that a contour configured twice does not keep an old value: unset and 0 are
    // different states for operator==.
    radius.reset();
    adaptiveness.reset();
    int value = 0;
    if (p.param("radius", value))
        radius = value;
    if (p.param("adaptiveness", value))
        adaptiveness = value;
    const Properties *stored = p.subProperties("properties");
    properties = stored ? *stored : Properties();
    // Takes off the block name that configuration() puts on.
    properties.setName({});
}

void Contour::configuration(Properties &p) const
{
    p.setParam("label", label);
    p.setParam("frame", frame);
    p.setParam("name", name);
    p.setParam("type", int(type));
    p.setParam("creationMode", creationMode);
    std::vector<double> flat;
    flat.reserve(points.size() * 3);
    for (const Eigen::Vector3d &q : points)
        flat.insert(flat.end(), {q.x(), q.y(), q.z()});
    p.setParam("points", flat);
    if (radius)
        p.setParam("radius", *radius);
    if (adaptiveness)
        p.setParam("adaptiveness", *adaptiveness);
    Properties *block = p.addSubProperties("properties");
    *block = properties;
    // Has to follow the assignment, which replaces the block's content, so that configure() can
    // find the block under this name.
    block->setName("properties");
}

// Coordinates are compared exactly, without a tolerance.
bool Contour::operator==(const Contour &o) const
{
    return points == o.points && label == o.label && frame == o.frame && name == o.name
           && type == o.type && creationMode == o.creationMode && radius == o.radius
           && adaptiveness == o.adaptiveness && properties == o.properties;
}

// A null argument leaves the stored contours alone, while properties without a "frames" block
// empty the store. Blocks whose names are not numbers are skipped, not treated as errors.
void ContoursStorageComponent::configure(const Properties *properties)
{
    if (!properties)
        return;
    m_frames.clear();
    const Properties *frames = properties->subProperties("frames");
    if (!frames)
        return;
    for (const auto &[frameName, frameBlock] : frames->subProperties()) {
        int frame = 0;
        try {
            frame = std::stoi(frameName);
        } catch (const std::exception &) {
            continue;
        }
        if (frame < 0)
            continue;
        // Contours come in the order of their index names, whatever order the file lists.
        std::map<int, const Properties *> ordered;
        // The integer key sorts 10 after 9, where text order would put it before 2. Gaps close up:
        // blocks 0, 2 and 5 become positions 0, 1 and 2.
        for (const auto &[indexName, block] : frameBlock->subProperties()) {
            try {
                ordered[std::stoi(indexName)] = block;
            } catch (const std::exception &) {
            }
        }
        for (const auto &[index, block] : ordered) {
            Contour contour;
            contour.frame = frame;
            contour.configure(*block);
            // Set again because the block may carry a different frame number; the frame it is
            // listed under wins, so a contour agrees with its key in m_frames.
            contour.frame = frame;
            m_frames[frame].push_back(std::move(contour));
        }
    }
}

void ContoursStorageComponent::configuration(Properties *properties) const
{
    if (!properties)
        return;
    Properties *frames = properties->addSubProperties("frames");
    for (const auto &[frame, list] : m_frames) {
        if (list.empty())
            continue;
        Properties *frameBlock = frames->addSubProperties(std::to_string(frame));
        // Blocks are named by list position, which is how configure() restores the order.
        for (std::size_t i = 0; i < list.size(); ++i)
            list[i].configuration(*frameBlock->addSubProperties(std::to_string(i)));
    }
}

int ContoursStorageComponent::add(Contour contour)
{
    // The list is looked up before the move, while contour.frame can still be read. The returned
    // index holds until an earlier contour of the frame is removed.
    std::vector<Contour> &list = m_frames[contour.frame];
    list.push_back(std::move(contour));
    return int(list.size()) - 1;
}

std::vector<Contour> ContoursStorageComponent::contours(int frame) const
{
    auto it = m_frames.find(frame);
    return it == m_frames.end() ? std::vector<Contour>{} : it->second;
}

// The references point into the stored lists, so edits through them change the store. Adding to or
// removing from a frame can leave its references dangling. A contour matches when it shares at
// least one bit with the mask, so a creationMode of 0 is not found by any mask.
std::vector<ContourRef> ContoursStorageComponent::filterContours(unsigned mask,
                                                                 std::optional<int> frame)
{
    std::vector<ContourRef> out;
    for (auto &[f, list] : m_frames) {
        if (frame && *frame != f)
            continue;
        for (std::size_t i = 0; i < list.size(); ++i)
            if ((list[i].creationMode & mask) != 0)
                out.push_back({f, int(i), &list[i]});
    }
    return out;
}

bool ContoursStorageComponent::hasContours(int frame, std::optional<unsigned> mode) const
{
    auto it = m_frames.find(frame);
    if (it == m_frames.end())
        return false;
    // Finding the frame is not enough, since remove() can leave an empty list behind.
    if (!mode)
        return !it->second.empty();
    return std::any_of(it->second.begin(), it->second.end(),
                       [&](const Contour &c) { return (c.creationMode & *mode) != 0; });
}

int ContoursStorageComponent::size(int frame) const
{
    auto it = m_frames.find(frame);
    return it == m_frames.end() ? 0 : int(it->second.size());
}

bool ContoursStorageComponent::remove(int frame, int index)
{
    auto it = m_frames.find(frame);
    if (it == m_frames.end() || index < 0 || index >= int(it->second.size()))
        return false;
    // Later contours move down by one, so to remove several by index, go from the highest to the
    // lowest. An emptied list stays in the map; frames(), configuration() and operator== pass over
    // it.
    it->second.erase(it->second.begin() + index);
    return true;
}

void ContoursStorageComponent::removeAll(int frame)
{
    m_frames.erase(frame);
}

std::vector<int> ContoursStorageComponent::frames() const
{
    std::vector<int> out;
    for (const auto &[f, list] : m_frames)
        if (!list.empty())
            out.push_back(f);
    return out;
}

bool ContoursStorageComponent::operator==(const ContoursStorageComponent &o) const
{
    // Empty lists are left out so that a store whose last contour was removed equals one that
    // never had any.
    auto nonEmpty = [](const ContoursStorageComponent &s) {
        std::map<int, std::vector<Contour>> m;
        for (const auto &[f, list] : s.m_frames)
            if (!list.empty())
                m.emplace(f, list);
        return m;
    };
    return nonEmpty(*this) == nonEmpty(o);
}

namespace {

/// Label maps read from files or undo levels get their contours back.
struct ContoursRegistrar
{
    ContoursRegistrar()
    {
        DataComponentFactory::get().registerComponent("ContoursStorageComponent", [] {
            return std::make_unique<ContoursStorageComponent>();
        });
    }
};

// Constructing this object at program start does the registration; nothing else refers to it.
const ContoursRegistrar g_contoursRegistrar;

}  // namespace

}  // namespace Quarvex::Seg
