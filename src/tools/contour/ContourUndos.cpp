/*
 * Keeps a linear history in which m_index marks the current entry and is -1 exactly while the list
 * is empty.
 */
#include "tools/contour/ContourUndos.h"

namespace Quarvex {

void ContourUndos::push(Undo undo)
{
    // Drops the undone entries: at index 0 of three, one stays and the new entry becomes index 1.
    m_entries.resize(std::size_t(m_index + 1));
    m_entries.push_back(std::move(undo));
    m_index = int(m_entries.size()) - 1;
}

const ContourUndos::Undo *ContourUndos::current() const
{
    return m_index < 0 ? nullptr : &m_entries[std::size_t(m_index)];
}

const ContourUndos::Undo *ContourUndos::previous()
{
    if (m_index < 1)
        return nullptr;
    return &m_entries[std::size_t(--m_index)];
}

const ContourUndos::Undo *ContourUndos::next()
{
    if (m_index + 1 >= int(m_entries.size()))
        return nullptr;
    return &m_entries[std::size_t(++m_index)];
}

void ContourUndos::clear()
{
    m_entries.clear();
    m_index = -1;
}

}  // namespace Quarvex
