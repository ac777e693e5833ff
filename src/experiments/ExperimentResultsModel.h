#pragma once

#include "project/Experiments.h"
#include "project/ProjectSortFilter.h"
#include "views/database/TagFilterState.h"

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>

#include <optional>

namespace Quarvex {

class DataDescriptor;

/// The rows of the experiments page: one per result of the shown experiment, in result order;
/// columns ground truth, preview, data name and accuracy. GUI thread.
class ExperimentResultsModel final : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column : int { GroundTruth = 0, Preview = 1, DataName = 2, Accuracy = 3 };
    /// Item role whose data is the row's Experiments::Experiment::Result as a void pointer.
    static constexpr int ResultRole = Qt::UserRole;
    /// Thumbnail cells are square of this many pixels.
    static constexpr int kCellSize = 125;

    explicit ExperimentResultsModel(QObject *parent = nullptr);

    /// Shows the results of the experiment, judged against the label-map layer of that index
    /// (null: no rows).
    void setExperiment(Experiments::Experiment *experiment, std::size_t layerIndex);
    Experiments::Experiment *experiment() const { return m_experiment; }
    std::size_t layerIndex() const { return m_layer; }
    /// Rebuilds every row (after results or timestamps changed).
    void refresh();

    /// Whether the result's dataset got a new label map since its accuracy was computed.
    static bool isOutdated(const Experiments::Experiment::Result &result, std::size_t layer);
    /// Whether the accuracy is current and scored.
    bool isShownAsScored(const Experiments::Experiment::Result &result) const;
    static Experiments::Experiment::Result *resultAt(const QModelIndex &index);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    Experiments::Experiment *m_experiment = nullptr;
    std::size_t m_layer = 0;
};

/// The shown rows of the experiments page: filtered by dataset name (any letter case) and tag
/// values, sorted by name (natural order) or accuracy (best first, outdated last). GUI thread.
class ExperimentResultsSortModel final : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    explicit ExperimentResultsSortModel(ExperimentResultsModel &source, QObject *parent = nullptr);

    void setNameFilter(const QString &text);
    const QString &nameFilter() const { return m_nameFilter; }
    /// An empty predicate shows every dataset.
    void setTagFilter(TagFilterState::Predicate predicate);
    /// The source row's result at a shown index.
    Experiments::Experiment::Result *resultAt(const QModelIndex &index) const;
    /// The column-0 index of the row of the dataset, when it is shown.
    std::optional<QModelIndex> indexOf(const DataDescriptor *descriptor) const;
    /// Sorts by name or accuracy; the image columns have no order, so asking to sort by one
    /// leaves the rows as they are.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

protected:
    bool filterAcceptsRow(int row, const QModelIndex &parent) const override;
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;

private:
    ExperimentResultsModel &m_source;
    /// The database page's name order: numbers by value, letters in any case alike.
    ProjectSortFilter::Comparator m_byName;
    QString m_nameFilter;
    TagFilterState::Predicate m_tagFilter;
};

}  // namespace Quarvex
