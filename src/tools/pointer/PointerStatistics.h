#pragma once

#include "tools/pointer/PointerRules.h"

#include <Quarvex/Core/Parameter.h>
#include <Quarvex/Core/Signal.h>

#include <QString>
#include <QStringList>

#include <Eigen/Core>

#include <array>
#include <memory>
#include <unordered_map>
#include <vector>

class QObject;

namespace Quarvex {

class DataSet;
class Project;
struct ToolContext;

namespace Utils {
class LabelStatisticsRunner;
}

/// The statistics of the "Pointer" tool: per-label statistics of the active label-map layer and
/// of the boxes of the active annotation layer on the shown frame, computed at once for small
/// images, else on workers whose newest results win. Owned by the tool's logic. GUI thread only.
class PointerStatistics : public SignalReceiver
{
public:
    /// The statistics tables: of the active label-map layer, of the boxes of the annotation
    /// layer.
    enum Table { LabelMapTable = 0, BoxTable = 1 };

    /// What a statistics table shows.
    struct TableState
    {
        enum class Shown { Hidden, Computing, Rows };
        Shown shown = Shown::Hidden;
        std::vector<Pointer::StatisticsRow> rows;
    };

    /// `context` is the tool's; it must outlive this object.
    explicit PointerStatistics(const ToolContext &context);
    ~PointerStatistics();
    PointerStatistics(const PointerStatistics &) = delete;
    PointerStatistics &operator=(const PointerStatistics &) = delete;

    /// The statistics' unit (0: the stored values, i: the image's i-th named mapping) and channel,
    /// per table (not stored); the first table's choices govern both computations.
    std::array<Parameter<int>, 2> unit{Parameter<int>{"unit", 0, nullptr},
                                       Parameter<int>{"unit", 0, nullptr}};
    std::array<Parameter<int>, 2> channel{Parameter<int>{"channel", 0, nullptr},
                                          Parameter<int>{"channel", 0, nullptr}};

    /// The tables that exist for the project's active layers.
    bool hasTable(Table table) const;
    const TableState &table(Table table) const { return m_tables[std::size_t(table)]; }
    /// Every table back to hidden (a dataset arrived or left).
    void clearTables();
    /// "Intensity" and the image's named mappings; the unit choice is offered with more than one.
    QStringList unitChoices() const;
    /// Channels of the shown image; the channel choice is offered with two or more.
    int channelCount() const;
    /// The image's matrix scales areas and volumes.
    bool scalingWarning() const;
    /// "Create annotations to display statistics." is shown: no table is.
    bool statisticsHint() const;
    /// "Volumes" or "Areas".
    QString sizeHeader() const;
    /// Computes the statistics of the shown frame with the choices, at once or in the
    /// background (while the tool is active).
    void startStatsThreads();
    /// Stops and joins the running computations; their results are dropped.
    void stopStatsThreads();
    bool isComputing() const;
    /// Centres the slice views on a statistics row's position (pixel coordinates).
    void centreOn(const Eigen::Vector3d &pixel);
    /// Puts a computation's results into a table (its rows follow the active layer's entries)
    /// and announces the change.
    void deliver(int kind, const std::unordered_map<int, Statistics> &statistics);

    /// A table, the hint or the choices changed.
    Signal<> signalStatisticsChanged;

private:
    DataSet *dataSet() const;
    Project *project() const;

    const ToolContext &m_context;
    std::array<TableState, 2> m_tables;
    std::unique_ptr<QObject> m_receiver;
    std::unique_ptr<Utils::LabelStatisticsRunner> m_runner;
};

}  // namespace Quarvex
