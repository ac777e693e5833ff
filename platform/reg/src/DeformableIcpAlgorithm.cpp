/*
 * Deforms one closed curve onto another by repeatedly pulling its points towards closest points.
 * compute() works on a copy of the moving points: it shifts the centroids together, runs ten rigid
 * rounds, then adds averaged and smoothed displacements step by step, and writes the result back
 * once at the end. The public flags switch the single stages and are read when compute() runs.
 */
#include <Quarvex/Data/PointCloud.h>
#include <Quarvex/Reg/DeformableIcpAlgorithm.h>

#include <Eigen/Dense>

#include <cmath>
#include <limits>
#include <vector>

namespace Quarvex {

namespace {

using Points = std::vector<Eigen::Vector3d>;

// Linear scan on squared distances; the lowest index wins a tie. An empty cloud would give 0,
// which is no valid index, so compute() rejects empty clouds first.
std::size_t closest(const Points &cloud, const Eigen::Vector3d &p)
{
    std::size_t best = 0;
    double bestDistance = std::numeric_limits<double>::max();
    for (std::size_t i = 0; i < cloud.size(); ++i) {
        const double d = (cloud[i] - p).squaredNorm();
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return best;
}

// Needs at least one point, since the sum is divided by the count.
Eigen::Vector3d centroid(const Points &points)
{
    Eigen::Vector3d c = Eigen::Vector3d::Zero();
    for (const auto &p : points)
        c += p;
    return c / double(points.size());
}

/// Gaussian smoothing of per-point vectors along a closed curve; sigma in points.
Points smoothAlongCurve(const Points &values, double sigma)
{
    const int n = int(values.size());
    if (sigma <= 0.0 || n < 3)
        return values;
    // Beyond three sigma the weights are negligible; the cap at n / 2 keeps the window from
    // wrapping round the curve more than once.
    const int reach = std::min(n / 2, int(std::ceil(3.0 * sigma)));
    std::vector<double> weights(std::size_t(reach + 1));
    for (int k = 0; k <= reach; ++k)
        weights[std::size_t(k)] = std::exp(-0.5 * k * k / (sigma * sigma));
    Points out(values.size(), Eigen::Vector3d::Zero());
    for (int i = 0; i < n; ++i) {
        double total = 0;
        for (int k = -reach; k <= reach; ++k) {
            const double w = weights[std::size_t(std::abs(k))];
            // The double modulo wraps negative indices, as C++ keeps the sign: with n = 8, i = 0
            // and k = -1 it gives (-1 + 8) % 8 = 7.
            out[std::size_t(i)] += w * values[std::size_t(((i + k) % n + n) % n)];
            total += w;
        }
        out[std::size_t(i)] /= total;
    }
    return out;
}

/// The rotation and translation that best map `from` onto `to` (paired by index), applied to
/// `from`.
void rigidStep(Points &from, const Points &to)
{
    const Eigen::Vector3d cf = centroid(from), ct = centroid(to);
    Eigen::Matrix3d h = Eigen::Matrix3d::Zero();
    for (std::size_t i = 0; i < from.size(); ++i)
        h += (from[i] - cf) * (to[i] - ct).transpose();
    Eigen::JacobiSVD<Eigen::Matrix3d> svd(h, Eigen::ComputeFullU | Eigen::ComputeFullV);
    Eigen::Matrix3d r = svd.matrixV() * svd.matrixU().transpose();
    // A negative determinant means a reflection, which would mirror the curve. Flipping the last
    // column, that of the smallest singular value, gives the best proper rotation.
    if (r.determinant() < 0) {
        Eigen::Matrix3d v = svd.matrixV();
        v.col(2) *= -1;
        r = v * svd.matrixU().transpose();
    }
    for (auto &p : from)
        p = r * (p - cf) + ct;
}

}  // namespace

DeformableIcpAlgorithm::DeformableIcpAlgorithm(PointCloud &fixed, PointCloud &moving)
    : m_fixed(fixed)
    , m_moving(moving)
{
}

bool DeformableIcpAlgorithm::compute()
{
    const Points &fixed = m_fixed.points();
    Points moving = m_moving.points();
    if (fixed.empty() || moving.empty())
        return false;
    if (alignCentroids) {
        const Eigen::Vector3d shift = centroid(fixed) - centroid(moving);
        for (auto &p : moving)
            p += shift;
    }
    if (rigidInitialisation)
        for (int k = 0; k < 10; ++k) {
            // The pairs are searched anew each round because the rigid step changes which fixed
            // points are closest.
            Points targets;
            for (const auto &p : moving)
                targets.push_back(fixed[closest(fixed, p)]);
            rigidStep(moving, targets);
        }
    const int n = int(moving.size());
    // At least one step runs, even with `iterations` at 0 or below; this also keeps the division
    // by `steps` valid.
    const int steps = std::max(1, iterations);
    for (int it = 0; it < steps; ++it) {
        Points displacement(moving.size(), Eigen::Vector3d::Zero());
        std::vector<int> pulls(moving.size(), 0);
        for (int i = 0; i < n; ++i) {
            displacement[std::size_t(i)]
                = fixed[closest(fixed, moving[std::size_t(i)])] - moving[std::size_t(i)];
            pulls[std::size_t(i)] = 1;
        }
        if (symmetricMatching)
            for (const auto &f : fixed) {
                // `moving` stays unchanged until the end of the iteration, so both matching
                // directions measure from the same positions. A point with its own displacement of
                // 2 and one extra pull of 4 moves by (2 + 4) / 2 = 3 before smoothing.
                const std::size_t j = closest(moving, f);
                displacement[j] += f - moving[j];
                ++pulls[j];
            }
        for (int i = 0; i < n; ++i)
            displacement[std::size_t(i)] /= double(pulls[std::size_t(i)]);
        // Wide smoothing first (the curve moves as a whole), narrow at the end.
        const double fraction = 1.0 - double(it) / steps;
        // With n = 80 and 30 steps sigma starts at 10 points and shrinks to the floor of 1, as the
        // last step would give only 80 / 30 / 8 = 0.33. Zero makes smoothAlongCurve() return its
        // input.
        const double sigma = smoothDisplacements ? std::max(1.0, fraction * n / 8.0) : 0.0;
        displacement = smoothAlongCurve(displacement, sigma);
        for (int i = 0; i < n; ++i)
            moving[std::size_t(i)] += displacement[std::size_t(i)];
    }
    m_moving.setPoints(std::move(moving));
    return true;
}

}  // namespace Quarvex
