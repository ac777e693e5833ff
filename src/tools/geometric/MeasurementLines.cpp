#include "tools/geometric/MeasurementLines.h"

#include <algorithm>

namespace Quarvex {

namespace {

/// The colour of measurement lines.
const QColor kLineColor(255, 210, 60);

}  // namespace

/// One line: drawn and edited in every view that shows the image. Its points are placed in the 2D
/// and slice views; in the 3D view its end points and the line itself are dragged parallel to the
/// screen, and a click beside them turns the camera.
struct MeasurementLines::Line
{
    explicit Line(Id id)
        : id(id)
        , manipulator(line)
        , object(&line, &manipulator, false)
    {
        line.setColor(kLineColor);
        line.setLabelVisible(true);
    }

    Id id;
    GlLine line;
    PointBasedAnnotationManipulator manipulator;
    InteractiveObject object;
    std::vector<InteractiveViewAdapter> views;
};

MeasurementLines::MeasurementLines() = default;

MeasurementLines::~MeasurementLines()
{
    removeAll();
}

void MeasurementLines::setViews(DisplayWidgetMultiAdapter display, const SharedImageSet *image)
{
    m_display = display;
    m_image = image;
}

MeasurementLines::Id MeasurementLines::insert(std::unique_ptr<Line> line)
{
    Line &l = *line;
    if (m_image)
        l.views = m_display.dataViews(m_image, 0);
    for (const InteractiveViewAdapter &v : l.views)
        v.addObject(&l.object);
    const Id id = l.id;
    // Each change of the line (a point placed, the rubber band, a drag) shows at once.
    l.manipulator.signalChanged.connect([this, id](PointBasedAnnotationManipulator *) {
        signalChanged.emitSignal(id);
        m_display.update();
    });
    m_lines.push_back(std::move(line));
    m_display.update();
    return id;
}

MeasurementLines::Id MeasurementLines::add()
{
    return insert(std::make_unique<Line>(m_next++));
}

MeasurementLines::Id MeasurementLines::add(std::vector<Eigen::Vector3d> points)
{
    auto line = std::make_unique<Line>(m_next++);
    line->manipulator.setPoints(std::move(points));
    line->manipulator.setMode(PointBasedAnnotationManipulator::None, false);
    return insert(std::move(line));
}

MeasurementLines::Line *MeasurementLines::find(Id id) const
{
    const auto it = std::find_if(m_lines.begin(), m_lines.end(),
                                 [id](const std::unique_ptr<Line> &l) { return l->id == id; });
    return it == m_lines.end() ? nullptr : it->get();
}

void MeasurementLines::remove(Id id)
{
    const auto it = std::find_if(m_lines.begin(), m_lines.end(),
                                 [id](const std::unique_ptr<Line> &l) { return l->id == id; });
    if (it == m_lines.end())
        return;
    Line &l = **it;
    for (const InteractiveViewAdapter &v : l.views)
        v.removeObject(&l.object);
    m_lines.erase(it);
    m_display.update();
}

void MeasurementLines::removeAll()
{
    while (!m_lines.empty())
        remove(m_lines.front()->id);
}

bool MeasurementLines::contains(Id id) const
{
    return find(id) != nullptr;
}

std::vector<MeasurementLines::Id> MeasurementLines::ids() const
{
    std::vector<Id> out;
    for (const auto &l : m_lines)
        out.push_back(l->id);
    return out;
}

bool MeasurementLines::placing(Id id) const
{
    const Line *l = find(id);
    return l && l->manipulator.interactionMode() == PointBasedAnnotationManipulator::Placing;
}

std::string MeasurementLines::labelText(Id id) const
{
    const Line *l = find(id);
    return l ? l->line.labelText() : std::string();
}

std::vector<Eigen::Vector3d> MeasurementLines::points(Id id) const
{
    const Line *l = find(id);
    return l ? l->line.points() : std::vector<Eigen::Vector3d>();
}

std::vector<MeasurementFile::Points> MeasurementLines::allPoints() const
{
    std::vector<MeasurementFile::Points> out;
    for (const auto &l : m_lines)
        out.push_back(l->line.points());
    return out;
}

void MeasurementLines::setSelected(Id id, bool selected)
{
    if (Line *l = find(id)) {
        l->line.setSelected(selected);
        m_display.update();
    }
}

}  // namespace Quarvex
