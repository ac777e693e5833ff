#include <Quarvex/Data/LabelDataComponent.h>
#include <Quarvex/Data/SharedImage.h>
#include <Quarvex/Views/DrawLog.h>
#include <Quarvex/Views/Isolines.h>
#include <Quarvex/Views/SliceSampler.h>

#include <cmath>
#include <set>

namespace Quarvex {

namespace GUI {

std::vector<Segment2d> marchingSquares(const std::vector<int32_t> &values, int width, int height,
                                       int32_t value)
{
    std::vector<Segment2d> out;
    const auto inside = [&](int i, int j) {
        return i >= 0 && j >= 0 && i < width && j < height
               && values[size_t(j) * size_t(width) + size_t(i)] == value;
    };
    // Cell (i, j) spans the sample centres (i, j) .. (i + 1, j + 1), shifted by half a pixel.
    for (int j = -1; j < height; ++j) {
        for (int i = -1; i < width; ++i) {
            const int c = (inside(i, j) ? 1 : 0) | (inside(i + 1, j) ? 2 : 0)
                          | (inside(i + 1, j + 1) ? 4 : 0) | (inside(i, j + 1) ? 8 : 0);
            if (c == 0 || c == 15)
                continue;
            const double x = i + 0.5, y = j + 0.5;
            const Eigen::Vector2d top(x + 0.5, y), right(x + 1, y + 0.5), bottom(x + 0.5, y + 1),
                left(x, y + 0.5);
            switch (c) {
            case 1:
            case 14:
                out.emplace_back(left, top);
                break;
            case 2:
            case 13:
                out.emplace_back(top, right);
                break;
            case 3:
            case 12:
                out.emplace_back(left, right);
                break;
            case 4:
            case 11:
                out.emplace_back(right, bottom);
                break;
            case 6:
            case 9:
                out.emplace_back(top, bottom);
                break;
            case 7:
            case 8:
                out.emplace_back(left, bottom);
                break;
            case 5:  // saddles: the two corners stay apart
                out.emplace_back(left, top);
                out.emplace_back(right, bottom);
                break;
            case 10:
                out.emplace_back(top, right);
                out.emplace_back(left, bottom);
                break;
            default:
                break;
            }
        }
    }
    return out;
}

}  // namespace GUI

void GlIsolineRenderer::setLabelMap(const SharedImage *labels)
{
    m_labelMap = labels;
    signalChanged.emitSignal();
}

void GlIsolineRenderer::setLabelDataComponent(const LabelDataComponent *labels)
{
    m_labels = labels;
    signalChanged.emitSignal();
}

void GlIsolineRenderer::setThicknessPx(double px)
{
    m_thickness = px;
    signalChanged.emitSignal();
}

void GlIsolineRenderer::draw(const GlView &view)
{
    if (!m_labelMap || view.kind() != GlView::SliceKind || view.width() <= 0 || view.height() <= 0)
        return;
    if (m_labels && !m_labels->visible2d())
        return;
    const GUI::SliceGeometry g = GUI::SliceGeometry::fromViewState(view.viewState());
    std::vector<float> sampled(size_t(g.width) * size_t(g.height));
    GUI::SliceSampler::sampleValues(*m_labelMap, g, 0, sampled.data());
    std::vector<int32_t> values(sampled.size());
    std::set<int32_t> present;
    for (size_t i = 0; i < sampled.size(); ++i) {
        values[i] = std::isnan(sampled[i]) ? 0 : int32_t(sampled[i]);
        if (values[i] > 0)
            present.insert(values[i]);
    }
    for (int32_t v : present) {
        LabelDataComponent::LabelConfig config = LabelDataComponent::defaultLabelConfig(int(v));
        if (m_labels && m_labels->hasLabel(int(v)))
            config = m_labels->labelConfigs().at(int(v));
        if (!config.visible2d)
            continue;
        std::vector<Eigen::Vector3d> lines;
        for (const auto &[a, b] : GUI::marchingSquares(values, g.width, g.height, v)) {
            lines.emplace_back(a.x(), a.y(), 0.0);
            lines.emplace_back(b.x(), b.y(), 0.0);
        }
        const QColor color
            = QColor::fromRgbF(config.color[0], config.color[1], config.color[2], 1.0);
        GL::Backend::drawLines(std::move(lines), color, float(m_thickness),
                               GL::PrimitiveKind::Lines, GL::Space::Screen, typeName());
    }
}

}  // namespace Quarvex
