#pragma once

#include <Eigen/Core>

#include <memory>
#include <optional>
#include <vector>

namespace Quarvex {

class SharedImage;

/// Edge following on one slice of an image, in pixel coordinates of that slice: a point moved
/// onto the strongest edge near it, and the cheapest path between two points over a cost that
/// is low along strong edges (the gradient magnitude), searched within a window around the
/// start. The search from a start is kept and goes only as far as the ends asked for, so asking
/// again from the same start for another end (the mouse moving) costs little.
class LiveWire
{
public:
    /// Half the side of the searched window, in pixels.
    static constexpr int kWindowRadius = 128;

    /// `image` (not owned) must outlive this object; its intensities are read as they are
    /// when asked (channel 0).
    LiveWire(const SharedImage &image, int slice);
    ~LiveWire();

    /// The point of the strongest edge within `radius` pixels of p, to a fraction of a pixel
    /// across the edge; p itself where nothing changes there.
    Eigen::Vector2d snap(const Eigen::Vector2d &p, double radius) const;
    /// The point on the edge that crosses the pixel at p, to a fraction of a pixel along the
    /// gradient; nothing where the gradient magnitude there is not above `weakest`.
    std::optional<Eigen::Vector2d> onEdge(const Eigen::Vector2d &p, float weakest = 0.0f) const;
    /// The pixel centres of the cheapest path from `from` to `to`, both ends included; nothing
    /// when `to` lies outside the window around `from` or either lies outside the slice.
    std::vector<Eigen::Vector2d> path(const Eigen::Vector2d &from, const Eigen::Vector2d &to);
    /// Points on the edge spaced about `spacing` pixels apart along the path from `from` to
    /// `to`, the ends left out; nothing where there is no path, and none on the stretches of
    /// the path where there is no edge to follow.
    std::vector<Eigen::Vector2d> pointsBetween(const Eigen::Vector2d &from,
                                               const Eigen::Vector2d &to, double spacing);

private:
    struct Tree;
    struct Gradients;
    Gradients gradients(int x0, int y0, int x1, int y1) const;
    Tree &treeFrom(const Eigen::Vector2i &start);

    const SharedImage &m_image;
    int m_slice;
    int m_width = 0, m_height = 0;
    std::unique_ptr<Tree> m_tree;
};

}  // namespace Quarvex
