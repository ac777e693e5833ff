/*
 * Keeps a filtered, sorted list of pointers to a project's records in step with the project's
 * signals. Added or deleted records and layer changes rebuild the list, while a single modified
 * record is moved, inserted or removed in place. The selection is cut down to listed records
 * whenever records leave the list, and the current record follows the loading and unloading of
 * datasets. Each change is passed on through a signal of its own.
 */
#include "project/ProjectSortFilter.h"

#include "dataset/DataDescriptor.h"
#include "dataset/DataSet.h"
#include "project/Project.h"

#include <algorithm>
#include <functional>

namespace Quarvex {

ProjectSortFilter::ProjectSortFilter(const Project &project)
    : m_project(project)
{
    // Both functions have to be given here: the members start empty, and the rebuild this call
    // triggers would throw on calling an empty std::function.
    setSortFilter(std::less<const DataDescriptor *>(), [](const DataDescriptor *) { return true; });

    // Listening leaves the project as it is; the platform's connect is simply not const.
    Project &observed = const_cast<Project &>(project);
    observed.signalDescriptorsAdded.connect(this, [this] { runSortFilter(); });
    observed.signalDescriptorsDeleted.connect(this, [this] { runSortFilter(); });
    observed.signalDescriptorModified.connect(this, [this](DataDescriptor *d) { descModified(d); });
    observed.signalLayersChanged.connect(this, [this] { runSortFilter(); });
    observed.signalActiveLayerChanged.connect(this, [this] { runSortFilter(); });
    observed.signalDataSetUnloading.connect(this, [this](DataSet &) {
        m_currentDescriptor = nullptr;
        signalCurrentChanged.emitSignal();
    });
    observed.signalDataSetLoaded.connect(this, [this](DataSet &dataSet) {
        m_currentDescriptor = &dataSet.descriptor();
        signalCurrentChanged.emitSignal();
    });
}

ProjectSortFilter::~ProjectSortFilter() = default;

void ProjectSortFilter::setSortFilter(Comparator comparator, Filter filter)
{
    if (comparator)
        m_comparator = std::move(comparator);
    if (filter)
        m_filter = std::move(filter);
    runSortFilter();
}

void ProjectSortFilter::setSelection(std::vector<DataDescriptor *> selection)
{
    trimSelection(selection);
    m_selectedList = std::move(selection);
    signalSelectionChanged.emitSignal();
}

bool ProjectSortFilter::trimSelection(std::vector<DataDescriptor *> &selection) const
{
    const auto unlisted = [this](DataDescriptor *d) {
        return std::find(m_list.begin(), m_list.end(), d) == m_list.end();
    };
    const auto kept = std::remove_if(selection.begin(), selection.end(), unlisted);
    // Compared before the erase, which invalidates kept.
    const bool removed = kept != selection.end();
    selection.erase(kept, selection.end());
    return removed;
}

void ProjectSortFilter::runSortFilter()
{
    m_list.clear();
    for (const auto &descriptor : m_project.descriptors())
        if (m_filter(descriptor.get()))
            m_list.push_back(descriptor.get());
    // Records the comparator treats as equal keep their project order.
    std::stable_sort(m_list.begin(), m_list.end(), m_comparator);
    signalListChanged.emitSignal();
    if (trimSelection(m_selectedList))
        signalSelectionChanged.emitSignal();
}

void ProjectSortFilter::descModified(DataDescriptor *descriptor)
{
    const auto found = std::find(m_list.begin(), m_list.end(), descriptor);
    const bool inList = found != m_list.end();
    const bool accepted = m_filter(descriptor);

    if (accepted && !inList) {
        // Behind every record that does not come after it.
        m_list.insert(std::upper_bound(m_list.begin(), m_list.end(), descriptor, m_comparator),
                      descriptor);
        signalListChanged.emitSignal();
    } else if (accepted) {
        // Only the changed record can be out of place, so comparing it with its two neighbours is
        // enough. In 1, 3, 5 a change of 3 to 4 stays put, while 3 to 7 comes after its successor
        // 5 and has to move. A tie with a neighbour moves nothing.
        const bool beforePredecessor
            = found != m_list.begin() && m_comparator(descriptor, *(found - 1));
        const bool afterSuccessor = !beforePredecessor && found + 1 != m_list.end()
                                    && m_comparator(*(found + 1), descriptor);
        if (!beforePredecessor && !afterSuccessor)
            return;
        // Taken out first, because the binary search below needs a sorted range and the record in
        // its old place would break the order.
        m_list.erase(found);
        // In front of every record that does not come before it.
        m_list.insert(std::lower_bound(m_list.begin(), m_list.end(), descriptor, m_comparator),
                      descriptor);
        signalListChanged.emitSignal();
    } else if (inList) {
        m_list.erase(found);
        const auto selected = std::find(m_selectedList.begin(), m_selectedList.end(), descriptor);
        const bool wasSelected = selected != m_selectedList.end();
        // Both lists are updated before either signal goes out, so listeners do not meet the
        // removed record in the selection.
        if (wasSelected)
            m_selectedList.erase(selected);
        signalListChanged.emitSignal();
        if (wasSelected)
            signalSelectionChanged.emitSignal();
    }
}

}  // namespace Quarvex
