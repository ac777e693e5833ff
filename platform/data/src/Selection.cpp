/*
 * Keeps a focus index within a counted list, or -1 when the list is empty, and signals when it
 * changes.
 */
#include <Quarvex/Data/Selection.h>

#include <algorithm>

namespace Quarvex {

void Selection::setFocus(int index)
{
    const int focus = m_count == 0 ? -1 : std::clamp(index, 0, m_count - 1);
    if (focus == m_focus)
        return;
    m_focus = focus;
    signalSelectionChanged.emitSignal();
}

void Selection::setCount(int count)
{
    m_count = std::max(count, 0);
    // Shrinking from 5 to 2 moves focus 4 to 1; a first element after an empty list gets focus 0.
    setFocus(m_focus < 0 ? 0 : m_focus);
}

}  // namespace Quarvex
