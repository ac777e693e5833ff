/*
 * Keeps two tables from component number to a position in the active layer's label list: the
 * current assignments and the fixed ones of locked labels. A result enters through install() or
 * replace(), the assigning methods then fill or change entries, and acceptedValues() turns
 * positions into label values. The label list is fetched afresh by each method that needs it, so a
 * stored position may lie past its end and readers check for that. Locked entries win because
 * relock() copies them over the assignments after bulk changes and before acceptance.
 */
#include "tools/labelmap/ComponentAssignments.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Data/TypedImage.h>

namespace Quarvex {

void ComponentAssignments::setLabelSource(std::function<ComponentLabels()> source)
{
    m_labelSource = std::move(source);
}

// Without a source the list is empty, since calling an empty std::function would throw.
ComponentLabels ComponentAssignments::labels() const
{
    return m_labelSource ? m_labelSource() : ComponentLabels{};
}

void ComponentAssignments::relock()
{
    for (const auto &entry : m_locked)
        m_assigned[entry.first] = entry.second;
}

// `count` includes the background, which has no entry: with a count of 4, the three entries for 1,
// 2 and 3 make 3 + 1 = 4. This relies on the keys being components in use.
bool ComponentAssignments::allAssigned(unsigned count) const
{
    if (m_assigned.size() + 1 != count)
        return false;
    QVX_LOG_INFO("", "All are assigned, quick exit");
    return true;
}

// Rounds to the nearest number: 2.6 gives 3, while 0.4 counts as background and gives none.
std::optional<uint8_t> ComponentAssignments::componentAt(std::optional<double> value)
{
    if (!value || *value < 0.5 || *value > 255.5)
        return std::nullopt;
    return uint8_t(*value + 0.5);
}

void ComponentAssignments::install(NumberMap carried, NumberMap locked)
{
    m_assigned = std::move(carried);
    m_locked = std::move(locked);
    relock();
}

// Unlike install(), this does not relock, so both tables stand exactly as passed until a later
// call relocks.
void ComponentAssignments::replace(NumberMap assigned, NumberMap locked)
{
    m_assigned = std::move(assigned);
    m_locked = std::move(locked);
}

void ComponentAssignments::clear()
{
    m_assigned.clear();
    m_locked.clear();
}

unsigned ComponentAssignments::unassignedCount(unsigned count) const
{
    unsigned unassigned = 0;
    for (unsigned c = 1; c < count; ++c)
        unassigned += m_assigned.count(uint8_t(c)) == 0;
    return unassigned;
}

// The position is stored unchecked; one past the end of the list later reads as unassigned in
// hoverText() and writes 0 in acceptedValues().
bool ComponentAssignments::assign(uint8_t component, uint8_t position, unsigned count)
{
    if (component == 0 || component >= count || m_locked.count(component))
        return false;
    m_assigned[component] = position;
    return true;
}

void ComponentAssignments::reset()
{
    m_assigned = m_locked;
}

bool ComponentAssignments::setUnassignedTo(uint8_t position, unsigned count)
{
    if (allAssigned(count))
        return false;
    // The bound of 256 keeps the cast to uint8_t from wrapping round to the background and low
    // components.
    for (unsigned c = 1; c < count && c < 256; ++c)
        if (!m_assigned.count(uint8_t(c)) && !m_locked.count(uint8_t(c)))
            m_assigned[uint8_t(c)] = position;
    relock();
    return true;
}

bool ComponentAssignments::setUnassignedToLabelsAt(const TypedImage<uint8_t> *componentsImage,
                                                   const TypedImage<uint8_t> *labelsImage,
                                                   unsigned count, int threads)
{
    if (allAssigned(count))
        return false;
    if (!labelsImage || !componentsImage)
        return false;
    const TypedImage<uint8_t> &components = *componentsImage;
    if (labelsImage->elements() != components.elements()) {
        QVX_LOG_WARN("", "The label map and the components differ in size; nothing assigned");
        return false;
    }
    // Maps label value to list position: with values 0, 5 and 9, a voxel of 9 gives position 2. A
    // value absent from the list gives position 0, and of duplicates the last wins.
    std::array<uint8_t, 256> positionOf{};
    const ComponentLabels list = labels();
    for (std::size_t position = 0; position < list.size(); ++position)
        positionOf[list[position].value] = uint8_t(position);
    // Every unassigned component takes the label under its first voxel.
    const auto first = ComponentNumbering::firstElements(components, threads);
    // A component whose first index lies outside the image is skipped and stays unassigned, yet
    // the result is still true.
    for (unsigned c = 1; c < count && c < 256; ++c) {
        if (m_assigned.count(uint8_t(c)) || m_locked.count(uint8_t(c))
            || first[c] >= components.elements())
            continue;
        m_assigned[uint8_t(c)] = positionOf[labelsImage->pointer()[first[c]]];
    }
    relock();
    return true;
}

std::array<uint8_t, 256> ComponentAssignments::acceptedValues()
{
    relock();
    std::array<uint8_t, 256> valueOf{};
    const ComponentLabels list = labels();
    for (const auto &[component, position] : m_assigned)
        if (position < list.size())
            valueOf[component] = list[position].value;
    return valueOf;
}

std::optional<ComponentAssignments::HoverText>
ComponentAssignments::hoverText(std::optional<double> componentUnderCursor) const
{
    const std::optional<uint8_t> component = componentAt(componentUnderCursor);
    if (!component)
        return std::nullopt;
    const uint8_t c = *component;
    const auto assigned = m_assigned.find(c);
    const ComponentLabels list = labels();
    // An assignment past the end of the list is shown like a missing one, by number and without
    // colour.
    if (assigned == m_assigned.end() || assigned->second >= list.size())
        return HoverText{QStringLiteral("Component #%1").arg(c), std::nullopt};
    const ComponentLabel &label = list[assigned->second];
    HoverText hover;
    hover.text = label.name;
    if (m_locked.count(c))
        hover.text += QStringLiteral(" (locked)");
    hover.color = Eigen::Vector4d(label.color[0], label.color[1], label.color[2], 1.0);
    return hover;
}

bool ComponentAssignments::assignableByClick(std::optional<double> componentUnderCursor) const
{
    const std::optional<uint8_t> component = componentAt(componentUnderCursor);
    return component && m_locked.count(*component) == 0;
}

std::vector<ComponentAssignments::MenuEntry> ComponentAssignments::labelMenu() const
{
    std::vector<MenuEntry> entries;
    const ComponentLabels list = labels();
    std::vector<bool> used(list.size(), false);
    // Marks the positions in use; the bound skips assignments that the current list no longer
    // covers.
    for (const auto &entry : m_assigned)
        if (entry.second < used.size())
            used[entry.second] = true;
    // Entries keep the list's order, so an entry's index is the position that assign() takes.
    for (std::size_t position = 0; position < list.size(); ++position) {
        MenuEntry entry;
        entry.name = list[position].name;
        entry.color = list[position].color;
        entry.color[3] = 1.0;
        entry.unused = !used[position];
        entries.push_back(entry);
    }
    return entries;
}

}  // namespace Quarvex
