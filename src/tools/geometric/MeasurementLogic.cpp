/*
 * Keeps a list of rows in step with the measurement lines in the views, pairing row and line by
 * id. Lines come from the mouse, the shared state or a file, and append gives them a row and makes
 * it current. The current row is held as an index, so erasing rows has to correct or reset it
 * before listeners hear of the change. One signal tells of rows or the current row, another of a
 * single row's text.
 */
#include "tools/geometric/MeasurementLogic.h"

#include "dataset/DataSet.h"
#include "tools/framework/AnnotationActionSharedState.h"

#include <Quarvex/Data/SharedImageSet.h>

namespace Quarvex {

const ToolIdentity &MeasurementLogic::identity()
{
    static const ToolIdentity row{"Measurements",
                                  "Make measurements on the current image",
                                  "",
                                  "LineMeasurement.png",
                                  71,
                                  15,
                                  true,
                                  nullptr,
                                  {ToolLayers::Any, ToolLayers::Any, false, true}};
    return row;
}

MeasurementLogic::MeasurementLogic(const ToolContext &context)
    : ToolLogic(context, identity())
{
    // Matched by id because a row's index shifts when an earlier row goes. A line that has no row
    // yet changes nothing.
    m_lines.signalChanged.connect(this, [this](MeasurementLines::Id id) {
        for (std::size_t r = 0; r < m_rows.size(); ++r)
            if (m_rows[r].id == id) {
                m_rows[r].text = m_lines.labelText(id);
                signalRowChanged.emitSignal(r);
            }
    });
}

MeasurementLogic::~MeasurementLogic()
{
    // With the rows gone first, a change signalled while the lines are removed finds no row to
    // report.
    m_rows.clear();
    m_lines.removeAll();
}

bool MeasurementLogic::isDataSetCompatible(const DataSet &dataSet) const
{
    const SharedImageSet *image = dataSet.image();
    return image && image->img() && image->img()->descriptor().isMetric;
}

void MeasurementLogic::init()
{
    if (context().sharedState)
        shared().measurementsPending.connect(this, [this] { addPending(); });
}

void MeasurementLogic::dataSetChanged()
{
    m_lines.setViews(display(), dataSet() ? dataSet()->image() : nullptr);
}

void MeasurementLogic::append(MeasurementLines::Id id, std::string text)
{
    m_rows.push_back({id, std::move(text)});
    setCurrent(m_rows.size() - 1);
}

void MeasurementLogic::setCurrent(std::optional<std::size_t> row)
{
    // An index past the end means no current row: with three rows, 3 becomes empty.
    if (row && *row >= m_rows.size())
        row.reset();
    // Deselected before m_current is overwritten, since the old line's id is reached through it.
    if (m_current && *m_current < m_rows.size())
        m_lines.setSelected(m_rows[*m_current].id, false);
    m_current = row;
    if (m_current)
        m_lines.setSelected(m_rows[*m_current].id, true);
    signalRowsChanged.emitSignal();
    display().update();
}

void MeasurementLogic::removeRow(std::size_t row)
{
    // Copied before the erase, after which this index belongs to the next row or to none.
    const MeasurementLines::Id id = m_rows[row].id;
    m_rows.erase(m_rows.begin() + std::ptrdiff_t(row));
    // As a list does: the row that takes the removed one's place becomes current.
    if (m_current && *m_current == row) {
        // setCurrent can no longer find the erased row, so it is deselected here. Resetting
        // m_current keeps setCurrent from deselecting the row that moved up. Removing the last of
        // four rows (3) gives min(3, 2) = 2.
        m_lines.setSelected(id, false);
        m_current.reset();
        if (!m_rows.empty())
            setCurrent(std::min(row, m_rows.size() - 1));
    } else if (m_current && *m_current > row) {
        // Keeps the same line current: removing row 1 while row 3 is current makes it 2.
        --*m_current;
    }
    m_lines.remove(id);
    signalRowsChanged.emitSignal();
}

void MeasurementLogic::add()
{
    if (!dataSet())
        return;
    if (m_current && m_lines.placing(m_rows[*m_current].id))
        removeRow(*m_current);
    append(m_lines.add(), "In progress");
}

void MeasurementLogic::addPending()
{
    if (!dataSet())
        return;
    for (const auto &[a, b] : shared().pendingMeasurements) {
        const MeasurementLines::Id id = m_lines.add({a, b});
        append(id, m_lines.labelText(id));
    }
}

void MeasurementLogic::removeCurrent()
{
    if (!m_current)
        return;
    removeRow(*m_current);
    display().update();
}

void MeasurementLogic::removeAll()
{
    m_current.reset();
    m_rows.clear();
    m_lines.removeAll();
    signalRowsChanged.emitSignal();
}

void MeasurementLogic::deactivate()
{
    removeAll();
}

bool MeasurementLogic::input(const ToolInput &in)
{
    if ((in.type != ToolInput::Type::KeyPress && in.type != ToolInput::Type::KeyRelease))
        return false;
    if (in.key != Qt::Key_A)
        return false;
    if (in.type == ToolInput::Type::KeyPress && !in.autoRepeat)
        add();
    return true;
}

Utils::Expected<void, Error> MeasurementLogic::exportTo(const QString &path) const
{
    std::vector<MeasurementFile::Points> lines;
    for (const Row &row : m_rows)
        lines.push_back(m_lines.points(row.id));
    return MeasurementFile::write(path, lines);
}

Utils::Expected<void, Error> MeasurementLogic::importFrom(const QString &path)
{
    // The whole file is read before a line is added, so a failure leaves the rows as they were.
    auto read = MeasurementFile::read(path);
    if (!read)
        return Utils::makeUnexpected(read.error());
    for (const MeasurementFile::Points &points : *read) {
        const MeasurementLines::Id id = m_lines.add(points);
        append(id, m_lines.labelText(id));
    }
    display().update();
    return {};
}

}  // namespace Quarvex
