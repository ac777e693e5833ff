#pragma once

#include <Quarvex/Algorithm/Algorithm.h>
#include <Quarvex/Core/Properties.h>

#include <Eigen/Core>

#include <string>

namespace Quarvex {

class SharedImageSet;

/// Registers the focus frame of a moving image set onto the focus frame of a fixed one and
/// moves the moving set accordingly.
///
/// Configuration, a tree named "ImageRegistration":
/// - "Mode": "Linear" (the default) or "Demons";
/// - block "Linear": "affine" (bool; rigid when false) and block "Optimizer" with "dim" (6 rigid
///   or 12 affine in 3D; the dimension's own count in 2D), "type" (kept, the optimizer is always
///   a regular-step gradient descent) and "updateOnlyIfBetter" (bool: keep the old pose unless
///   the similarity improved);
/// - block "SimilarityMeasureFactory": "mode" "SAD" (mean squares), "NCC" (correlation, also
///   when empty) or "MI" (Mattes mutual information).
///
/// - block "Demons": "numLevels" (pyramid levels, level 1 being full resolution), "minLevel"
///   (the finest level registered), "halfKernelSize" (half width of the field's smoothing, in
///   voxels) and "maxIterations" (per level), "verbose".
///
/// Linear registration runs on ITK (Euler or affine transform, three resolution levels, physical
/// shift scaling). With `updateMoving`, compute() multiplies every frame matrix of the moving set
/// by the found transformation, so that the moving image lies on the fixed one in world space.
///
/// Deformable registration ("Mode" "Demons") runs ITK's diffeomorphic demons over a pyramid and
/// leaves on the moving focus frame a GlDenseDeformation under which the moving frame matches the
/// fixed one: the moving frame shown through it at p shows its data at p + d(p). A dense
/// deformation already attached to that frame is where the registration starts, and it is
/// refined in place (the same object); without one a new field on the moving frame's grid is
/// attached. The pose of the moving set is not changed.
class ImageRegistration : public Algorithm
{
public:
    enum TransformationModel : int { Linear = 0, Deformable = 3 };

    ImageRegistration(SharedImageSet *fixed, SharedImageSet *moving, int model = Linear,
                      bool updateMoving = true);

    void setTransformationModel(int model) { m_model = model; }
    int transformationModel() const { return m_model; }

    void configure(const Properties *p) override;
    void configuration(Properties *p) const override;
    void configureDefaults() override;

    void compute() override;

    /// The transformation found by the last compute(): fixed world → moving world (mm).
    const Eigen::Matrix4d &transformation() const { return m_transformation; }
    /// Similarity before and after the last linear run (lower is better).
    double initialMetric() const { return m_initialMetric; }
    double finalMetric() const { return m_finalMetric; }

private:
    SharedImageSet *m_fixed;
    SharedImageSet *m_moving;
    int m_model;
    bool m_updateMoving;
    bool m_affine = false;
    int m_optimizerDim = 6;
    int m_optimizerType = 34;
    bool m_updateOnlyIfBetter = true;
    std::string m_similarity;
    std::string m_mode = "Linear";
    int m_numLevels = 3;
    int m_minLevel = 1;
    int m_halfKernelSize = 3;
    int m_maxIterations = 50;
    bool m_verbose = false;

    void computeDemons(const SharedImage &fixed, SharedImage &moving, int dimension);
    Eigen::Matrix4d m_transformation = Eigen::Matrix4d::Identity();
    double m_initialMetric = 0.0;
    double m_finalMetric = 0.0;
};

}  // namespace Quarvex
