#include "LiveWire.h"

#include <Quarvex/Data/SharedImage.h>
#include <Quarvex/Data/TypedImage.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <utility>

namespace Quarvex {

namespace {

/// Cost of a step of one pixel across a flat area, against 1 along the strongest edge of the
/// window: high enough that the path keeps to an edge around a bend, low enough that it does
/// not wander along weak texture.
constexpr int kFlatCost = 50;
/// The most a step can cost (a diagonal one across a flat area).
constexpr int kMaxStep = 71;
static_assert(kMaxStep >= int(kFlatCost * M_SQRT2 + 0.5), "a step costs at most kMaxStep");

}  // namespace

/// Sobel gradients of a box of the slice (the box's own pixels; the image's border is
/// repeated beyond the slice).
struct LiveWire::Gradients
{
    int x0 = 0, y0 = 0, width = 0, height = 0;
    std::vector<float> gx, gy, magnitude;

    bool contains(int x, int y) const
    {
        return x >= x0 && y >= y0 && x < x0 + width && y < y0 + height;
    }
    std::size_t index(int x, int y) const
    {
        return std::size_t(y - y0) * std::size_t(width) + std::size_t(x - x0);
    }
    /// The magnitude at a point between pixel centres (bilinear; 0 outside the box).
    float magnitudeAt(const Eigen::Vector2d &p) const
    {
        const int x = int(std::floor(p.x())), y = int(std::floor(p.y()));
        if (!contains(x, y) || !contains(x + 1, y + 1))
            return 0.0f;
        const float fx = float(p.x() - x), fy = float(p.y() - y);
        const float top = magnitude[index(x, y)] * (1 - fx) + magnitude[index(x + 1, y)] * fx;
        const float bottom
            = magnitude[index(x, y + 1)] * (1 - fx) + magnitude[index(x + 1, y + 1)] * fx;
        return top * (1 - fy) + bottom * fy;
    }
};

/// The cheapest paths from one start pixel to the pixels of the window around it, found as far
/// as they are asked for: the search stops once the asked pixel's path is final, and goes on
/// from there when a farther one is asked. Costs are whole numbers, so the pixels waiting are
/// kept in a ring of buckets by their cost, one bucket per value a step can add.
struct LiveWire::Tree
{
    Eigen::Vector2i start;
    int x0 = 0, y0 = 0, width = 0, height = 0;
    /// The strongest gradient magnitude of the window.
    float strongest = 0.0f;
    /// The cost of a step into each pixel of the window, straight and diagonal.
    std::vector<uint8_t> straight, diagonal;
    std::vector<int> distance;
    std::vector<uint8_t> done;
    /// Index in the window of the pixel before each one on its path; -1 at the start and for
    /// pixels not reached.
    std::vector<int> previous;
    std::vector<std::vector<int>> buckets = std::vector<std::vector<int>>(kMaxStep + 1);
    std::size_t waiting = 0;
    int current = 0;

    void push(int pixel, int cost)
    {
        distance[std::size_t(pixel)] = cost;
        buckets[std::size_t(cost % (kMaxStep + 1))].push_back(pixel);
        ++waiting;
    }

    /// Runs the search until the path to pixel `target` of the window is final.
    void settle(int target)
    {
        constexpr int kDx[8] = {1, -1, 0, 0, 1, 1, -1, -1};
        constexpr int kDy[8] = {0, 0, 1, -1, 1, -1, 1, -1};
        while (!done[std::size_t(target)] && waiting > 0) {
            std::vector<int> &bucket = buckets[std::size_t(current % (kMaxStep + 1))];
            if (bucket.empty()) {
                ++current;
                continue;
            }
            const int i = bucket.back();
            bucket.pop_back();
            --waiting;
            if (done[std::size_t(i)] || distance[std::size_t(i)] != current)
                continue;  // reached more cheaply since it was queued
            done[std::size_t(i)] = 1;
            const int x = i % width, y = i / width;
            for (int k = 0; k < 8; ++k) {
                const int nx = x + kDx[k], ny = y + kDy[k];
                if (nx < 0 || ny < 0 || nx >= width || ny >= height)
                    continue;
                const int j = ny * width + nx;
                if (done[std::size_t(j)])
                    continue;
                const int next
                    = current + (k < 4 ? straight[std::size_t(j)] : diagonal[std::size_t(j)]);
                if (next < distance[std::size_t(j)]) {
                    previous[std::size_t(j)] = i;
                    push(j, next);
                }
            }
        }
    }
};

LiveWire::LiveWire(const SharedImage &image, int slice)
    : m_image(image)
    , m_slice(slice)
    , m_width(image.descriptor().width)
    , m_height(image.descriptor().height)
{
}

LiveWire::~LiveWire() = default;

LiveWire::Gradients LiveWire::gradients(int x0, int y0, int x1, int y1) const
{
    Gradients g;
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, m_width - 1);
    y1 = std::min(y1, m_height - 1);
    const MemImage *mem = m_image.mem();
    if (!mem || x1 < x0 || y1 < y0 || m_slice < 0 || m_slice >= mem->descriptor().slices)
        return g;
    g.x0 = x0;
    g.y0 = y0;
    g.width = x1 - x0 + 1;
    g.height = y1 - y0 + 1;
    // The box with a margin of one pixel, clamped to the slice.
    const int w = g.width + 2, h = g.height + 2;
    std::vector<float> values(std::size_t(w) * std::size_t(h));
    visitTyped(const_cast<MemImage &>(*mem), [&](const auto &typed) {
        for (int y = 0; y < h; ++y) {
            const int sy = std::clamp(y0 - 1 + y, 0, m_height - 1);
            for (int x = 0; x < w; ++x) {
                const int sx = std::clamp(x0 - 1 + x, 0, m_width - 1);
                values[std::size_t(y) * std::size_t(w) + std::size_t(x)]
                    = float(typed.at(sx, sy, m_slice, 0));
            }
        }
    });
    const std::size_t n = std::size_t(g.width) * std::size_t(g.height);
    g.gx.resize(n);
    g.gy.resize(n);
    g.magnitude.resize(n);
    for (int y = 0; y < g.height; ++y) {
        const float *above = values.data() + std::size_t(y) * std::size_t(w);
        const float *row = above + w;
        const float *below = row + w;
        for (int x = 0; x < g.width; ++x) {
            const int l = x, c = x + 1, r = x + 2;
            const float gx
                = (above[r] + 2 * row[r] + below[r]) - (above[l] + 2 * row[l] + below[l]);
            const float gy
                = (below[l] + 2 * below[c] + below[r]) - (above[l] + 2 * above[c] + above[r]);
            const std::size_t i = std::size_t(y) * std::size_t(g.width) + std::size_t(x);
            g.gx[i] = gx;
            g.gy[i] = gy;
            g.magnitude[i] = std::sqrt(gx * gx + gy * gy);
        }
    }
    return g;
}

std::optional<Eigen::Vector2d> LiveWire::onEdge(const Eigen::Vector2d &p, float weakest) const
{
    const int cx = int(std::lround(p.x())), cy = int(std::lround(p.y()));
    const Gradients g = gradients(cx - 3, cy - 3, cx + 3, cy + 3);
    if (!g.contains(cx, cy))
        return std::nullopt;
    const std::size_t i = g.index(cx, cy);
    if (g.magnitude[i] <= weakest)
        return std::nullopt;
    // The magnitude across the edge, along the gradient, in half pixels: its highest sample,
    // then the top of the parabola through it and its neighbours.
    const Eigen::Vector2d direction = Eigen::Vector2d(g.gx[i], g.gy[i]) / double(g.magnitude[i]);
    const Eigen::Vector2d centre(cx, cy);
    constexpr int kSteps = 3;
    float samples[2 * kSteps + 1];
    for (int k = -kSteps; k <= kSteps; ++k)
        samples[k + kSteps] = g.magnitudeAt(centre + 0.5 * k * direction);
    int best = kSteps;
    for (int k = 0; k < 2 * kSteps + 1; ++k)
        if (samples[k] > samples[best])
            best = k;
    double offset = 0.5 * (best - kSteps);
    if (best > 0 && best < 2 * kSteps) {
        const double a = samples[best - 1], b = samples[best], c = samples[best + 1];
        const double curvature = a - 2 * b + c;
        if (curvature < 0)
            offset += 0.5 * std::clamp(0.5 * (a - c) / curvature, -0.5, 0.5);
    }
    return centre + offset * direction;
}

Eigen::Vector2d LiveWire::snap(const Eigen::Vector2d &p, double radius) const
{
    const int cx = int(std::lround(p.x())), cy = int(std::lround(p.y()));
    const int r = int(std::ceil(radius));
    const Gradients g = gradients(cx - r, cy - r, cx + r, cy + r);
    if (g.magnitude.empty())
        return p;
    // The strongest edge nearby; among pixels nearly as strong, the nearest, so that a click
    // beside a long even edge lands across from it rather than slides along it.
    float strongest = 0.0f;
    for (int y = g.y0; y < g.y0 + g.height; ++y)
        for (int x = g.x0; x < g.x0 + g.width; ++x)
            if ((Eigen::Vector2d(x, y) - p).norm() <= radius)
                strongest = std::max(strongest, g.magnitude[g.index(x, y)]);
    if (strongest <= 0.0f)
        return p;
    std::optional<Eigen::Vector2i> nearest;
    double nearestDistance = std::numeric_limits<double>::max();
    for (int y = g.y0; y < g.y0 + g.height; ++y)
        for (int x = g.x0; x < g.x0 + g.width; ++x) {
            const double d = (Eigen::Vector2d(x, y) - p).norm();
            if (d <= radius && g.magnitude[g.index(x, y)] >= 0.8f * strongest
                && d < nearestDistance) {
                nearestDistance = d;
                nearest = Eigen::Vector2i(x, y);
            }
        }
    return onEdge(nearest->cast<double>()).value_or(p);
}

LiveWire::Tree &LiveWire::treeFrom(const Eigen::Vector2i &start)
{
    if (m_tree && m_tree->start == start)
        return *m_tree;
    m_tree = std::make_unique<Tree>();
    Tree &tree = *m_tree;
    tree.start = start;
    Gradients g = gradients(start.x() - kWindowRadius, start.y() - kWindowRadius,
                            start.x() + kWindowRadius, start.y() + kWindowRadius);
    tree.x0 = g.x0;
    tree.y0 = g.y0;
    tree.width = g.width;
    tree.height = g.height;
    const std::size_t n = g.magnitude.size();
    tree.previous.assign(n, -1);
    tree.distance.assign(n, std::numeric_limits<int>::max());
    tree.done.assign(n, 0);
    if (n == 0 || !g.contains(start.x(), start.y()))
        return tree;
    // The cost of entering a pixel: low on strong edges, relative to the window's strongest.
    tree.strongest = *std::max_element(g.magnitude.begin(), g.magnitude.end());
    std::array<uint8_t, kFlatCost + 1> diagonalOf{};
    for (int cost = 1; cost <= kFlatCost; ++cost)
        diagonalOf[std::size_t(cost)] = uint8_t(std::lround(cost * M_SQRT2));
    tree.straight.resize(n);
    tree.diagonal.resize(n);
    const float scale = tree.strongest > 0.0f ? (kFlatCost - 1) / tree.strongest : 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
        const int cost = kFlatCost - int(g.magnitude[i] * scale + 0.5f);
        tree.straight[i] = uint8_t(cost);
        tree.diagonal[i] = diagonalOf[std::size_t(cost)];
    }
    tree.push(int(g.index(start.x(), start.y())), 0);
    return tree;
}

std::vector<Eigen::Vector2d> LiveWire::path(const Eigen::Vector2d &from, const Eigen::Vector2d &to)
{
    const Eigen::Vector2i a(int(std::lround(from.x())), int(std::lround(from.y())));
    const Eigen::Vector2i b(int(std::lround(to.x())), int(std::lround(to.y())));
    auto inSlice = [&](const Eigen::Vector2i &p) {
        return p.x() >= 0 && p.y() >= 0 && p.x() < m_width && p.y() < m_height;
    };
    if (!inSlice(a) || !inSlice(b))
        return {};
    Tree &tree = treeFrom(a);
    const int bx = b.x() - tree.x0, by = b.y() - tree.y0;
    if (bx < 0 || by < 0 || bx >= tree.width || by >= tree.height)
        return {};
    tree.settle(by * tree.width + bx);
    std::vector<Eigen::Vector2d> out;
    const int startIndex = (a.y() - tree.y0) * tree.width + (a.x() - tree.x0);
    for (int i = by * tree.width + bx; i >= 0; i = tree.previous[std::size_t(i)]) {
        out.emplace_back(tree.x0 + i % tree.width, tree.y0 + i / tree.width);
        if (i == startIndex)
            break;
    }
    if (out.empty() || out.back() != a.cast<double>())
        return {};
    std::reverse(out.begin(), out.end());
    return out;
}

std::vector<Eigen::Vector2d> LiveWire::pointsBetween(const Eigen::Vector2d &from,
                                                     const Eigen::Vector2d &to, double spacing)
{
    const std::vector<Eigen::Vector2d> pixels = path(from, to);
    if (pixels.size() < 2)
        return {};
    const float strongest = m_tree->strongest;
    std::vector<double> length(pixels.size(), 0.0);
    for (std::size_t i = 1; i < pixels.size(); ++i)
        length[i] = length[i - 1] + (pixels[i] - pixels[i - 1]).norm();
    const int pieces = int(std::lround(length.back() / spacing));
    std::vector<Eigen::Vector2d> out;
    std::size_t j = 0;
    for (int k = 1; k < pieces; ++k) {
        const double want = length.back() * k / pieces;
        while (j + 1 < pixels.size() && length[j + 1] < want)
            ++j;
        const std::size_t nearer
            = j + 1 < pixels.size() && length[j + 1] - want < want - length[j] ? j + 1 : j;
        // A tenth of the window's strongest edge still counts as one to follow.
        if (const std::optional<Eigen::Vector2d> p = onEdge(pixels[nearer], 0.1f * strongest))
            out.push_back(*p);
    }
    return out;
}

}  // namespace Quarvex
