/*
 * Shows an experiment's results as a table and lays a filtered, sorted view over it. The table
 * model reads the result vector of an experiment it does not own, so a change to that vector has
 * to be followed by refresh(). Each row hands out a pointer to its result through ResultRole, and
 * the sort model uses it to reach the descriptor, tags and accuracy. Whether a score is current is
 * decided in one place, isShownAsScored, for both the displayed text and the sort order.
 */
#include "experiments/ExperimentResultsModel.h"

#include "dataset/DataDescriptor.h"
#include "views/database/DatabaseLogic.h"

#include <QSize>

namespace Quarvex {

using Result = Experiments::Experiment::Result;

ExperimentResultsModel::ExperimentResultsModel(QObject *parent)
    : QAbstractTableModel(parent)
{
}

void ExperimentResultsModel::setExperiment(Experiments::Experiment *experiment,
                                           std::size_t layerIndex)
{
    // Experiment and layer change within one reset, so a view never judges the new rows against
    // the old layer.
    beginResetModel();
    m_experiment = experiment;
    m_layer = layerIndex;
    endResetModel();
}

void ExperimentResultsModel::refresh()
{
    // The empty reset makes views and the sort model read every row again; indexes and result
    // pointers obtained earlier must not be used afterwards.
    beginResetModel();
    endResetModel();
}

bool ExperimentResultsModel::isOutdated(const Result &result, std::size_t layer)
{
    // The layer must exist for the dataset, as the record is used without a null check.
    const DataDescriptor::PixelwiseData *record = result.descriptor->pixelwise(layer);
    // Equal timestamps count as current: with 1000 stored, a file at 1000 keeps its score and one
    // at 1001 makes it outdated.
    return record->fileTimestamp() > result.labelTimestamp;
}

bool ExperimentResultsModel::isShownAsScored(const Result &result) const
{
    // Negative accuracy marks a result without a score, so 0.0 is a real score. NaN fails this
    // test too, which keeps it out of the comparison in lessThan.
    return result.accuracy >= 0.0 && !isOutdated(result, m_layer);
}

Result *ExperimentResultsModel::resultAt(const QModelIndex &index)
{
    // Going through data() makes this work for indexes of this model and of a proxy above it; an
    // invalid index gives null.
    return static_cast<Result *>(index.data(ResultRole).value<void *>());
}

int ExperimentResultsModel::rowCount(const QModelIndex &parent) const
{
    // The table is flat, so a valid parent has no children.
    return parent.isValid() || !m_experiment ? 0 : int(m_experiment->results.size());
}

int ExperimentResultsModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 4;
}

QVariant ExperimentResultsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || !m_experiment || index.row() >= rowCount())
        return {};
    Result &result = m_experiment->results[std::size_t(index.row())];
    // Answered for every column, so any cell of a row leads to its result.
    if (role == ResultRole)
        return QVariant::fromValue(static_cast<void *>(&result));
    if (role == Qt::DisplayRole && index.column() == DataName)
        return result.descriptor->name();
    // Four significant digits: 0.87654 reads "87.65%" and 1.0 reads "100%".
    if (role == Qt::DisplayRole && index.column() == Accuracy)
        return isShownAsScored(result)
                   ? QString::number(100.0 * result.accuracy, 'g', 4) + QLatin1Char('%')
                   : QStringLiteral("N/A");
    if (role == Qt::SizeHintRole && index.column() <= Preview)
        return QSize(kCellSize, kCellSize);
    if (role == Qt::TextAlignmentRole && index.column() >= DataName)
        return int(Qt::AlignCenter);
    return {};
}

QVariant ExperimentResultsModel::headerData(int section, Qt::Orientation orientation,
                                            int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case GroundTruth:
        return tr("Ground Truth");
    case Preview:
        return tr("Preview");
    case DataName:
        return tr("Data Name");
    case Accuracy:
        return tr("Accuracy");
    default:
        return {};
    }
}

ExperimentResultsSortModel::ExperimentResultsSortModel(ExperimentResultsModel &source,
                                                       QObject *parent)
    : QSortFilterProxyModel(parent)
    , m_source(source)
    , m_byName(datasetComparator({}, SortByName, false))
{
    // This must be the same model as m_source, because the filter and the comparison query
    // m_source directly.
    setSourceModel(&source);
}

void ExperimentResultsSortModel::setNameFilter(const QString &text)
{
    m_nameFilter = text;
    invalidate();
}

void ExperimentResultsSortModel::setTagFilter(TagFilterState::Predicate predicate)
{
    m_tagFilter = std::move(predicate);
    invalidate();
}

Result *ExperimentResultsSortModel::resultAt(const QModelIndex &index) const
{
    return ExperimentResultsModel::resultAt(index);
}

std::optional<QModelIndex>
ExperimentResultsSortModel::indexOf(const DataDescriptor *descriptor) const
{
    if (!descriptor)
        return std::nullopt;
    // Only shown rows are searched, so a dataset hidden by a filter is not found.
    for (int row = 0; row < rowCount(); ++row) {
        const QModelIndex shown = index(row, 0);
        const Result *result = resultAt(shown);
        if (result && result->descriptor == descriptor)
            return shown;
    }
    return std::nullopt;
}

void ExperimentResultsSortModel::sort(int column, Qt::SortOrder order)
{
    // This also ignores column -1, with which Qt would return to the source order.
    if (column >= ExperimentResultsModel::DataName)
        QSortFilterProxyModel::sort(column, order);
}

bool ExperimentResultsSortModel::filterAcceptsRow(int row, const QModelIndex &parent) const
{
    const Result *result = ExperimentResultsModel::resultAt(m_source.index(row, 0, parent));
    if (!result)
        return false;
    if (m_tagFilter && !m_tagFilter(result->descriptor->tags().values()))
        return false;
    // A plain substring test: "ct" finds "Brain CT 01".
    return m_nameFilter.isEmpty()
           || result->descriptor->name().contains(m_nameFilter, Qt::CaseInsensitive);
}

bool ExperimentResultsSortModel::lessThan(const QModelIndex &left, const QModelIndex &right) const
{
    const Result *a = ExperimentResultsModel::resultAt(left);
    const Result *b = ExperimentResultsModel::resultAt(right);
    // Rows without a result go last, and two of them compare equal.
    if (!a)
        return false;
    if (!b)
        return true;
    switch (left.column()) {
    case ExperimentResultsModel::DataName:
        return m_byName(a->descriptor, b->descriptor);
    case ExperimentResultsModel::Accuracy: {
        // Ascending lists the best accuracy first and results without a current score last.
        const bool aScored = m_source.isShownAsScored(*a);
        const bool bScored = m_source.isShownAsScored(*b);
        // Two unscored results must compare equal both ways to keep the ordering valid. Ascending
        // gives 0.9, 0.7, unscored; descending swaps the arguments and gives unscored, 0.7, 0.9.
        if (!aScored)
            return false;
        if (!bScored)
            return true;
        return a->accuracy > b->accuracy;
    }
    default:
        return left.row() < right.row();
    }
}

}  // namespace Quarvex
