#pragma once

#include "tools/framework/ToolIdentity.h"
#include "tools/framework/ToolLogic.h"
#include "tools/geometric/MeasurementLines.h"

#include <Quarvex/Core/Error.h>
#include <Quarvex/Core/Expected.h>
#include <Quarvex/Core/Signal.h>

#include <QString>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace Quarvex {

/// The "Measurements" tool without its page: free measurement lines over the image
/// (MeasurementLines), each a row of the page's list that shows its length ("In progress" until
/// its first change), never stored in the dataset: leaving the tool removes them. The lines go
/// to a measurement file and come from one. A is the key of add(). The tool never edits the
/// dataset; it serves every project, and datasets whose image has a metric spacing. GUI thread
/// only.
class MeasurementLogic : public ToolLogic, public SignalReceiver
{
public:
    static const ToolIdentity &identity();

    /// One row of the list.
    struct Row
    {
        MeasurementLines::Id id = 0;
        std::string text;
    };

    explicit MeasurementLogic(const ToolContext &context);
    ~MeasurementLogic() override;

    /// Lengths need a metric spacing of the shown image.
    bool isDataSetCompatible(const DataSet &dataSet) const override;
    /// Lines pending in the shared state are added as they are announced.
    void init() override;
    void dataSetChanged() override;
    /// Removes every measurement.
    void deactivate() override;
    /// A press of A adds a measurement (auto-repeats add none); presses and releases of A are
    /// taken.
    bool input(const ToolInput &in) override;

    /// A new line to place with the mouse, made the current row; a current line still being
    /// placed is dropped first. Nothing without a dataset.
    void add();
    /// Removes the current row's line.
    void removeCurrent();
    void removeAll();
    /// Makes `row` current (none for an empty optional); its line is shown selected.
    void setCurrent(std::optional<std::size_t> row);
    std::optional<std::size_t> current() const { return m_current; }
    const std::vector<Row> &rows() const { return m_rows; }

    /// Writes every line, in the rows' order, to the file.
    Utils::Expected<void, Error> exportTo(const QString &path) const;
    /// Adds the file's lines after the existing ones; an unreadable file adds nothing.
    Utils::Expected<void, Error> importFrom(const QString &path);

    MeasurementLines &lines() { return m_lines; }

    /// Rows came or went, or the current row changed.
    Signal<> signalRowsChanged;
    /// The text of a row changed.
    Signal<std::size_t> signalRowChanged;

private:
    void append(MeasurementLines::Id id, std::string text);
    void removeRow(std::size_t row);
    void addPending();

    MeasurementLines m_lines;
    std::vector<Row> m_rows;
    std::optional<std::size_t> m_current;
};

}  // namespace Quarvex
