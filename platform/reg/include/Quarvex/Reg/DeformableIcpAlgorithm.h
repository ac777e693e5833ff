#pragma once

namespace Quarvex {

class PointCloud;

/// Moves the points of a closed curve (the moving cloud, samples in order along it) onto another
/// (the fixed cloud): centroid alignment, then iterative closest points whose displacements are
/// smoothed along the curve with a Gaussian that narrows from iteration to iteration, so the
/// curve deforms as a whole before it follows details. The moving cloud keeps its number and
/// order of points. Any thread; both clouds must outlive the algorithm.
class DeformableIcpAlgorithm
{
public:
    DeformableIcpAlgorithm(PointCloud &fixed, PointCloud &moving);

    /// Start by moving the centroids onto each other.
    bool alignCentroids = true;
    /// Smooth the displacements along the curve (else every point jumps to its closest point).
    bool smoothDisplacements = true;
    /// Also pull moving points towards fixed points that are nobody's closest point, so the
    /// moved curve covers the whole fixed curve.
    bool symmetricMatching = true;
    /// Run a rigid (rotation and translation) alignment before the deformable steps.
    bool rigidInitialisation = true;
    int iterations = 30;

    /// Returns false when a cloud is empty (nothing moves).
    bool compute();

private:
    PointCloud &m_fixed;
    PointCloud &m_moving;
};

}  // namespace Quarvex
