#pragma once

#include "dataset/DataSet.h"
#include "dataset/ProjectLayers.h"

#include <Quarvex/Views/GlObjects.h>
#include <Quarvex/Views/GlView.h>

#include <QColor>

#include <Eigen/Core>

#include <memory>
#include <string>
#include <vector>

namespace Quarvex {

class SharedImageSet;

/// The annotations an import would bring, drawn over the views in their types' colours:
/// landmarks as dots and lines as segments, both named "<type> #<n> (Imported)" with n counted
/// per type within the frame, and bounding boxes as wire boxes along the image's axes. Only the
/// frame `frame` is drawn; a slice view shows what lies on its slice. Never part of a view's
/// extent. GUI thread only.
class AnnotationsPreview final : public GlObject
{
public:
    struct Label
    {
        Eigen::Vector3d position;
        QColor color;
        std::string text;
    };

    AnnotationsPreview();
    ~AnnotationsPreview() override;
    AnnotationsPreview(const AnnotationsPreview &) = delete;
    AnnotationsPreview &operator=(const AnnotationsPreview &) = delete;

    /// Rebuilds what is drawn from per-frame lists; annotations whose type index has no type
    /// are left out. `image` gives the boxes' orientation and depth (may be null).
    void setGeometricAnnotations(const DataSet::AnnotationFrames &frames,
                                 const std::vector<ProjectLayers::GeometricAnnotationType> &types,
                                 const SharedImageSet *image);

    /// The frame drawn; nothing is drawn when it has no entry.
    int frame = 0;

    void draw(const GlView &view) override;
    Geometry::AlignedBox bounds() const override { return {}; }
    std::string typeName() const override { return "GlAnnotationPreview"; }

    std::size_t frameCount() const { return m_frames.size(); }
    /// The labels of landmarks and lines of a frame, landmarks first.
    std::vector<Label> labels(std::size_t frame) const;
    std::size_t boxCount(std::size_t frame) const;
    const GlBox *box(std::size_t frame, std::size_t index) const;

private:
    struct Frame
    {
        std::vector<Eigen::Vector3d> points;
        std::vector<QColor> pointColors;
        std::vector<Label> pointLabels;
        std::vector<std::unique_ptr<GlBox>> boxes;
        std::vector<Eigen::Vector3d> lines;  ///< start and end of each segment
        std::vector<QColor> lineColors;      ///< one per segment
        std::vector<Label> lineLabels;
    };
    std::vector<Frame> m_frames;
    const SharedImageSet *m_image = nullptr;
};

}  // namespace Quarvex
