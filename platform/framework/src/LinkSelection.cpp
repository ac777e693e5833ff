/*
 * Listens to the selection of each set and copies the focus of the one that changed to the rest.
 */
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Framework/LinkSelection.h>

#include <algorithm>

namespace Quarvex {

LinkSelection::LinkSelection(std::vector<SharedImageSet *> sets)
    : m_sets(std::move(sets))
{
    // Nulls go first, since the loop dereferences each entry.
    m_sets.erase(std::remove(m_sets.begin(), m_sets.end(), nullptr), m_sets.end());
    for (SharedImageSet *set : m_sets) {
        set->selection().signalSelectionChanged.connect(this, [this, set] { follow(set); });
        set->signalDeleted.connect(this, [this](Data *gone) {
            m_sets.erase(std::remove(m_sets.begin(), m_sets.end(), gone), m_sets.end());
        });
    }
}

LinkSelection::~LinkSelection()
{
    disconnectAll();
}

void LinkSelection::follow(SharedImageSet *leader)
{
    // setFocus() below can signal in turn; the flag keeps a follower from becoming the leader of
    // another round.
    if (m_following)
        return;
    m_following = true;
    const int focus = leader->selection().focus();
    for (SharedImageSet *set : m_sets)
        if (set != leader)
            set->selection().setFocus(focus);
    m_following = false;
}

}  // namespace Quarvex
