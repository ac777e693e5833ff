/*
 * Runs a smooth uniform Catmull-Rom curve through a list of points, open or closed, with one cubic
 * per segment. The whole part of the parameter picks the segment and the fraction the place within
 * it. at() evaluates one parameter, while polyline() evaluates the same cubics in bulk. Samples
 * can be spaced evenly in the parameter or, for the closed outline, by length along a dense
 * polyline.
 */
#include <Quarvex/Data/Spline.h>

#include <algorithm>
#include <cmath>

namespace Quarvex {

Spline::Spline(std::vector<Eigen::Vector3d> points, bool closed)
    : m_points(std::move(points))
    , m_closed(closed)
{
}

// A closed curve has an extra segment from the last point back to the first: 4 points give 4
// segments closed and 3 open.
int Spline::segments() const
{
    const int n = int(m_points.size());
    if (n < 2)
        return 0;
    return m_closed ? n : n - 1;
}

Eigen::Vector3d Spline::at(double t) const
{
    const int n = int(m_points.size());
    if (n == 0)
        return Eigen::Vector3d::Zero();
    if (n == 1)
        return m_points[0];
    const int s = segments();
    t = std::clamp(t, 0.0, double(s));
    // The end of the curve belongs to the last segment: with 3 segments, t = 3 gives i = 2 and u =
    // 1, not a segment 3.
    int i = std::min(int(std::floor(t)), s - 1);
    const double u = t - i;
    auto point = [&](int k) -> const Eigen::Vector3d & {
        // Adding n before the second remainder handles negative k: with 4 points, -1 becomes 3. An
        // open curve repeats its end points instead.
        if (m_closed)
            return m_points[std::size_t(((k % n) + n) % n)];
        return m_points[std::size_t(std::clamp(k, 0, n - 1))];
    };
    const Eigen::Vector3d &p0 = point(i - 1);
    const Eigen::Vector3d &p1 = point(i);
    const Eigen::Vector3d &p2 = point(i + 1);
    const Eigen::Vector3d &p3 = point(i + 2);
    const double u2 = u * u;
    const double u3 = u2 * u;
    // At u = 0 this is p1 and at u = 1 it is p2, so the curve passes through the points.
    return 0.5
           * ((2.0 * p1) + (-p0 + p2) * u + (2.0 * p0 - 5.0 * p1 + 4.0 * p2 - p3) * u2
              + (-p0 + 3.0 * p1 - 3.0 * p2 + p3) * u3);
}

std::vector<Eigen::Vector3d> Spline::polyline(int perSegment) const
{
    std::vector<Eigen::Vector3d> out;
    const int s = segments();
    if (s == 0) {
        out = m_points;
        return out;
    }
    perSegment = std::max(1, perSegment);
    out.reserve(std::size_t(s * perSegment + 1));
    const int n = int(m_points.size());
    auto point = [&](int k) -> const Eigen::Vector3d & {
        if (m_closed)
            return m_points[std::size_t(((k % n) + n) % n)];
        return m_points[std::size_t(std::clamp(k, 0, n - 1))];
    };
    // The cubic of each segment once, evaluated like at() does (the same sums in the same
    // order, so the samples are the same numbers).
    for (int i = 0; i < s; ++i) {
        const Eigen::Vector3d &p0 = point(i - 1);
        const Eigen::Vector3d &p1 = point(i);
        const Eigen::Vector3d &p2 = point(i + 1);
        const Eigen::Vector3d &p3 = point(i + 2);
        const Eigen::Vector3d c0 = 2.0 * p1;
        const Eigen::Vector3d c1 = -p0 + p2;
        const Eigen::Vector3d c2 = 2.0 * p0 - 5.0 * p1 + 4.0 * p2 - p3;
        const Eigen::Vector3d c3 = -p0 + 3.0 * p1 - 3.0 * p2 + p3;
        for (int k = 0; k < perSegment; ++k) {
            // Adding i and taking it away again repeats the rounding of t - i in at(); shortening
            // it to k / perSegment could change the last digits.
            const double u = (i + double(k) / perSegment) - i;
            const double u2 = u * u;
            const double u3 = u2 * u;
            out.push_back(0.5 * (c0 + c1 * u + c2 * u2 + c3 * u3));
        }
    }
    // u stops short of 1, as a segment's end is the next one's start. Only an open curve still
    // lacks its last point; a closed one does not repeat its first.
    if (!m_closed)
        out.push_back(m_points.back());
    return out;
}

std::vector<Eigen::Vector3d> Spline::getParametricUniformSamples(int n) const
{
    std::vector<Eigen::Vector3d> out;
    if (n <= 0 || m_points.empty())
        return out;
    const int s = segments();
    out.reserve(std::size_t(n));
    // A closed curve leaves out the end, which equals the start: 4 points and n = 8 give steps of
    // 0.5 up to 3.5. An open one includes both ends: 4 points and n = 7 give 0 to 3.
    const double step = m_closed ? double(s) / n : (n > 1 ? double(s) / (n - 1) : 0.0);
    for (int i = 0; i < n; ++i)
        out.push_back(at(i * step));
    return out;
}

std::vector<Eigen::Vector3d> Spline::getApproximateClosedSpline(int k, bool startAtFirst) const
{
    std::vector<Eigen::Vector3d> out;
    if (k <= 0 || m_points.empty())
        return out;
    // A dense closed outline, then points evenly spaced along its length.
    std::vector<Eigen::Vector3d> dense = Spline(m_points, true).polyline(kSamplesPerSegment);
    // Only a single point gets here; all k samples are then that point.
    if (dense.size() < 2)
        return std::vector<Eigen::Vector3d>(std::size_t(k), m_points[0]);
    // Repeating the start makes the closing piece count towards the length.
    dense.push_back(dense.front());
    std::vector<double> length(dense.size(), 0.0);
    for (std::size_t i = 1; i < dense.size(); ++i)
        length[i] = length[i - 1] + (dense[i] - dense[i - 1]).norm();
    const double total = length.back();
    // Half a spacing: length 12 and k = 3 give samples at 2, 6 and 10 instead of 0, 4 and 8.
    const double offset = startAtFirst ? 0.0 : total / (2.0 * k);
    // The wanted length only grows, so j carries over between samples and the outline is walked
    // once.
    std::size_t j = 1;
    for (int i = 0; i < k; ++i) {
        const double want = offset + total * i / k;
        while (j + 1 < dense.size() && length[j] < want)
            ++j;
        const double span = length[j] - length[j - 1];
        // Coinciding outline points give a span of 0, which must not be divided by.
        const double u = span > 0 ? (want - length[j - 1]) / span : 0.0;
        out.push_back(dense[j - 1] + (dense[j] - dense[j - 1]) * std::clamp(u, 0.0, 1.0));
    }
    return out;
}

}  // namespace Quarvex
