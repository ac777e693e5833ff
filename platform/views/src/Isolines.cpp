/*
 * Outlines the labels of a label image in slice views. draw() samples the label under each pixel
 * of the view, finds the label values present and runs marching squares once for each visible one,
 * in the view's pixel coordinates. The resulting line items are kept per view, together with the
 * inputs they came from, and are made again only when one of those inputs differs.
 */
#include <Quarvex/Data/LabelDataComponent.h>
#include <Quarvex/Data/SharedImage.h>
#include <Quarvex/Views/DrawLog.h>
#include <Quarvex/Views/Isolines.h>
#include <Quarvex/Views/SliceSampler.h>

#include <cmath>
#include <map>
#include <set>

namespace Quarvex {

namespace GUI {

namespace {

/// Marching squares over the cells of [x0, x1) × [y0, y1) of a grid whose other values are
/// all different from `value`.
template <class T>
void marchCells(const T *values, int width, int height, int32_t value, int x0, int y0, int x1,
                int y1, std::vector<Segment2d> &out)
{
    // Positions beyond the grid count as outside, and that check has to come before the index is
    // formed. It lets callers start at cell −1, which closes outlines that touch the border.
    const auto inside = [&](int i, int j) {
        return i >= 0 && j >= 0 && i < width && j < height
               && int32_t(values[size_t(j) * size_t(width) + size_t(i)]) == value;
    };
    // Cell (i, j) spans the sample centres (i, j) .. (i + 1, j + 1), shifted by half a pixel.
    for (int j = y0; j < y1; ++j) {
        for (int i = x0; i < x1; ++i) {
            // One bit per corner, going round the cell from (i, j): 1, 2, 4, 8. A cell with no
            // corner or all four inside holds no line.
            const int c = (inside(i, j) ? 1 : 0) | (inside(i + 1, j) ? 2 : 0)
                          | (inside(i + 1, j + 1) ? 4 : 0) | (inside(i, j + 1) ? 8 : 0);
            if (c == 0 || c == 15)
                continue;
            // A lone pixel at (2, 3) touches four cells and gives four segments, a diamond around
            // (2.5, 3.5) with corners (2.5, 3), (3, 3.5), (2.5, 4) and (2, 3.5).
            const double x = i + 0.5, y = j + 0.5;
            const Eigen::Vector2d top(x + 0.5, y), right(x + 1, y + 0.5), bottom(x + 0.5, y + 1),
                left(x, y + 0.5);
            // Complementary patterns share a case, since swapping inside and outside leaves the
            // line where it is. The two saddles have separate cases because each cuts off a
            // different pair of corners.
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
}

}  // namespace

std::vector<Segment2d> marchingSquares(const std::vector<int32_t> &values, int width, int height,
                                       int32_t value)
{
    std::vector<Segment2d> out;
    // The cells run from −1 to width − 1 and height − 1, so a label filling the whole grid still
    // gets a closed outline. The values must hold width × height entries, row by row.
    marchCells(values.data(), width, height, value, -1, -1, width, height, out);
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

GlIsolineRenderer::GlIsolineRenderer() = default;
GlIsolineRenderer::~GlIsolineRenderer() = default;

/// The outlines drawn into one view and what they were made from.
struct GlIsolineRenderer::Outline
{
    const SharedImage *labelMap = nullptr;
    uint64_t version = 0;
    Eigen::Matrix4d view = Eigen::Matrix4d::Zero();
    double mmPerPixel = 0.0;
    Eigen::Vector2i size = Eigen::Vector2i::Zero();
    double thickness = 0.0;
    // A copy, so that label settings edited in place in the component show up as a difference.
    std::map<int, LabelDataComponent::LabelConfig> configs;
    std::vector<GL::DrawItem> items;
};

void GlIsolineRenderer::draw(const GlView &view)
{
    if (!m_labelMap || view.kind() != GlView::SliceKind || view.width() <= 0 || view.height() <= 0)
        return;
    if (m_labels && !m_labels->visible2d())
        return;
    const GL::ViewState state = view.viewState();
    // A view whose plane, labels and label settings did not change draws its last outlines
    // again: repaints for other views (stepping through another view's slices) cost nothing.
    std::unique_ptr<Outline> &kept = m_outlines[&view];
    const std::map<int, LabelDataComponent::LabelConfig> noConfigs;
    const auto &configs = m_labels ? m_labels->labelConfigs() : noConfigs;
    // The first draw into a view finds an empty pointer in the map. Testing for it first keeps the
    // comparisons after it from dereferencing null.
    if (!kept || kept->labelMap != m_labelMap || kept->version != m_labelMap->memVersion()
        || kept->view != state.viewMatrix() || kept->mmPerPixel != state.mmPerPixel()
        || kept->size != state.viewportSize() || kept->thickness != m_thickness
        || kept->configs != configs) {
        kept = std::make_unique<Outline>();
        kept->labelMap = m_labelMap;
        kept->version = m_labelMap->memVersion();
        kept->view = state.viewMatrix();
        kept->mmPerPixel = state.mmPerPixel();
        kept->size = state.viewportSize();
        kept->thickness = m_thickness;
        kept->configs = configs;
        kept->items = outline(state);
    }
    if (GL::Backend *backend = GL::Backend::current())
        for (const GL::DrawItem &item : kept->items)
            backend->draw(item);
}

std::vector<GL::DrawItem> GlIsolineRenderer::outline(const GL::ViewState &state) const
{
    const GUI::SliceGeometry g = GUI::SliceGeometry::fromViewState(state);
    // The label values of the view's pixels (nearest voxel), and the box that holds them: only
    // that box is outlined.
    std::vector<uint16_t> values(size_t(g.width) * size_t(g.height));
    QRect bounds;
    if (!GUI::SliceSampler::sampleLabels(*m_labelMap, g, values.data(), 0, &bounds)
        || bounds.isEmpty())
        return {};
    std::set<int32_t> present;
    // QRect's bottom() and right() are inclusive, hence the <=. The set keeps each label once and
    // in ascending order, so higher labels are drawn after lower ones.
    for (int j = bounds.top(); j <= bounds.bottom(); ++j) {
        const uint16_t *row = values.data() + size_t(j) * size_t(g.width);
        for (int i = bounds.left(); i <= bounds.right(); ++i)
            if (row[i] > 0)
                present.insert(row[i]);
    }
    std::vector<GL::DrawItem> items;
    for (int32_t v : present) {
        LabelDataComponent::LabelConfig config = LabelDataComponent::defaultLabelConfig(int(v));
        // at() throws for a missing key, so hasLabel() is asked first; a label without its own
        // settings keeps the default ones.
        if (m_labels && m_labels->hasLabel(int(v)))
            config = m_labels->labelConfigs().at(int(v));
        if (!config.visible2d)
            continue;
        std::vector<GUI::Segment2d> segments;
        // Starts one cell before the box so that outlines close around it: with left 10 and right
        // 12, cells 9 to 12 are visited, whose corners reach from 9 to 13. marchCells() relies on
        // no pixel outside the box having this label.
        GUI::marchCells(values.data(), g.width, g.height, v, bounds.left() - 1, bounds.top() - 1,
                        bounds.right() + 1, bounds.bottom() + 1, segments);
        GL::DrawItem item;
        item.kind = GL::PrimitiveKind::Lines;
        item.space = GL::Space::Screen;
        // Each segment adds its own two vertices, because this primitive kind reads them in pairs
        // and the segments are not joined into a chain.
        item.vertices.reserve(segments.size() * 2);
        for (const auto &[a, b] : segments) {
            item.vertices.emplace_back(a.x(), a.y(), 0.0);
            item.vertices.emplace_back(b.x(), b.y(), 0.0);
        }
        item.colors = {QColor::fromRgbF(config.color[0], config.color[1], config.color[2], 1.0)};
        item.size = float(m_thickness);
        item.tag = typeName();
        items.push_back(std::move(item));
    }
    return items;
}

}  // namespace Quarvex
