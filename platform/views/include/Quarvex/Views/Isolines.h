#pragma once

#include <Quarvex/Views/DrawLog.h>
#include <Quarvex/Views/GlView.h>

#include <Eigen/Core>

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace Quarvex {

class SharedImage;
class LabelDataComponent;

namespace GUI {

using Segment2d = std::pair<Eigen::Vector2d, Eigen::Vector2d>;

/// Marching squares over a width × height grid of values whose samples sit at pixel centres
/// (i + 0.5, j + 0.5): the outline of the pixels equal to `value`, as segments between cell-edge
/// midpoints in pixel coordinates. Outside the grid counts as outside, so outlines close.
std::vector<Segment2d> marchingSquares(const std::vector<int32_t> &values, int width, int height,
                                       int32_t value);

}  // namespace GUI

/// Outlines of the labels of a label map on slice views, in the labels' colours. Each view's
/// outlines are kept and drawn again while its plane, the label map's pixels and the label
/// settings stay the same.
class GlIsolineRenderer : public GlObject
{
public:
    GlIsolineRenderer();
    ~GlIsolineRenderer() override;
    void draw(const GlView &view) override;
    std::string typeName() const override { return "GlIsolineRenderer"; }
    void setLabelMap(const SharedImage *labels);
    void setLabelDataComponent(const LabelDataComponent *labels);
    void setThicknessPx(double px);
    double thicknessPx() const { return m_thickness; }

private:
    struct Outline;
    std::vector<GL::DrawItem> outline(const GL::ViewState &state) const;

    const SharedImage *m_labelMap = nullptr;
    const LabelDataComponent *m_labels = nullptr;
    double m_thickness = 1.5;
    std::map<const GlView *, std::unique_ptr<Outline>> m_outlines;
};

}  // namespace Quarvex
