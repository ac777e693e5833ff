#pragma once

#include <Quarvex/Core/Signal.h>

#include <functional>
#include <vector>

namespace Quarvex {

class DataDescriptor;
class Project;

/// The project's records that pass a filter, sorted by a comparator, with the user's selection
/// among them and the record of the loaded dataset. Follows the project's signals; holds plain
/// pointers to records the project owns. GUI thread only.
class ProjectSortFilter : public SignalReceiver
{
public:
    using Filter = std::function<bool(const DataDescriptor *)>;
    /// Strict weak order: true when the first record comes before the second.
    using Comparator = std::function<bool(const DataDescriptor *, const DataDescriptor *)>;

    /// Fills the list at once (every record, in pointer order); the project must outlive this.
    explicit ProjectSortFilter(const Project &project);

    const Project &project() const { return m_project; }
    ~ProjectSortFilter() override;
    ProjectSortFilter(const ProjectSortFilter &) = delete;
    ProjectSortFilter &operator=(const ProjectSortFilter &) = delete;

    const std::vector<DataDescriptor *> &sortedFiltered() const { return m_list; }
    /// In the order it was given; always a subset of the list.
    const std::vector<DataDescriptor *> &selection() const { return m_selectedList; }
    /// Null while no dataset is loaded.
    DataDescriptor *currentDescriptor() const { return m_currentDescriptor; }

    /// An empty function keeps the current one; then rebuilds the list.
    void setSortFilter(Comparator comparator, Filter filter);
    /// Keeps only listed records; announces the selection even when nothing changed.
    void setSelection(std::vector<DataDescriptor *> selection);
    /// Removes the records that are not listed, keeping the order; true when it removed any.
    bool trimSelection(std::vector<DataDescriptor *> &selection) const;

    /// Full rebuild: filter in project order, stable sort.
    void runSortFilter();
    /// Moves, inserts or removes one changed record without a rebuild.
    void descModified(DataDescriptor *descriptor);

    Signal<> signalListChanged;
    Signal<> signalSelectionChanged;
    Signal<> signalCurrentChanged;

private:
    const Project &m_project;
    Filter m_filter;
    Comparator m_comparator;
    std::vector<DataDescriptor *> m_list;
    std::vector<DataDescriptor *> m_selectedList;
    DataDescriptor *m_currentDescriptor = nullptr;
};

}  // namespace Quarvex
