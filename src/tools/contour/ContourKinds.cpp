/*
 * Keeps the kinds of contour on offer in step with the chosen index and turns a kind into a
 * drawable shape. offer() has to run first: until then the list is empty, current() gives an empty
 * text and makeShape() without a name gives null. The names double as identifiers, so the list,
 * the test for closed kinds and the choice of shape all use the same constants.
 */
#include "tools/contour/ContourKinds.h"

#include <Quarvex/Views/GlContourShapes.h>

#include <algorithm>

namespace Quarvex {

namespace {

const QString TYPE_POLYLINE = QStringLiteral("Closed PolyLine");
const QString TYPE_SPLINE = QStringLiteral("Closed Spline");
const QString TYPE_LOOP = QStringLiteral("Closed Loop");
const QString TYPE_SMART_SPLINE = QStringLiteral("Smart Spline");
const QString TYPE_OPEN_SPLINE = QStringLiteral("Open Spline");
const QString TYPE_OPEN_POLYLINE = QStringLiteral("Open Polyline");

}  // namespace

ContourKinds::ContourKinds(Parameter<int> &kind)
    : m_kind(kind)
{
}

QString ContourKinds::current() const
{
    const int i = m_kind.value();
    return i >= 0 && i < m_kinds.size() ? m_kinds[i] : QString();
}

bool ContourKinds::isClosed(const QString &kindName)
{
    return kindName != TYPE_OPEN_SPLINE && kindName != TYPE_OPEN_POLYLINE;
}

int ContourKinds::indexOfType(Seg::Contour::Type type) const
{
    const int n = m_kinds.size();
    int index = int(type);
    if (index > 5)
        return 0;
    // A volume's list lacks the loop and the smart spline, so the open kinds sit two rows higher:
    // type 4 becomes row 2, type 5 row 3.
    if (index >= 4 && m_kinds.size() == 4)
        index -= 2;
    return std::min(index, n);
}

void ContourKinds::offer(bool volume)
{
    m_kinds = QStringList{TYPE_POLYLINE, TYPE_SPLINE};
    if (!volume)
        m_kinds << TYPE_LOOP << TYPE_SMART_SPLINE;
    m_kinds << TYPE_OPEN_SPLINE << TYPE_OPEN_POLYLINE;
    // Listeners are told while the old index is still stored; only then is row 1 chosen, which is
    // "Closed Spline" in both lists.
    signalChanged.emitSignal();
    m_kind.setValue(1);
}

std::shared_ptr<GlLine> ContourKinds::makeShape(const std::vector<Eigen::Vector3d> &points,
                                                const QString &kindName) const
{
    const QString name = kindName.isEmpty() ? current() : kindName;
    std::shared_ptr<GlLine> shape;
    if (name == TYPE_POLYLINE || name == TYPE_OPEN_POLYLINE)
        shape = std::make_shared<GlPolyLine>();
    else if (name == TYPE_SPLINE || name == TYPE_OPEN_SPLINE)
        shape = std::make_shared<GlSpline>();
    else if (name == TYPE_SMART_SPLINE)
        shape = std::make_shared<GlSmartSpline>();
    else if (name == TYPE_LOOP)
        shape = std::make_shared<GlLoop>();
    else
        return nullptr;
    // Open and closed variants share a shape class, so this flag tells them apart.
    shape->setClosed(isClosed(name));
    if (name != TYPE_LOOP)
        shape->setPoints(points);
    shape->setLabelVisible(false);
    shape->setLineWidth(3);
    shape->setPointSize(10);
    shape->setSelected(true);
    return shape;
}

}  // namespace Quarvex
