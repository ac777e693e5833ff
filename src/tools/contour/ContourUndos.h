#pragma once

#include <Quarvex/Seg/Contour.h>

#include <vector>

namespace Quarvex {

/// The undo list of the contour being drawn: full copies of the contour after each edit, with
/// whether its points were still being placed. A new edit after undoing replaces the entries
/// after the current one and keeps the current one, so the state undone to stays reachable.
class ContourUndos
{
public:
    struct Undo
    {
        Seg::Contour contour;
        bool placing = false;
    };

    void push(Undo undo);
    /// The entry at the current index, or null when empty.
    const Undo *current() const;
    /// Steps back and returns the entry there; null (and no step) at the first entry.
    const Undo *previous();
    /// Steps forward and returns the entry there; null at the last entry.
    const Undo *next();
    void clear();
    int size() const { return int(m_entries.size()); }
    int index() const { return m_index; }

private:
    std::vector<Undo> m_entries;
    int m_index = -1;
};

}  // namespace Quarvex
