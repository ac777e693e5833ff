#pragma once

#include "tools/labelmap/ComponentNumbering.h"

#include <QString>

#include <Eigen/Core>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace Quarvex {

template <typename T> class TypedImage;

/// One entry of the active layer's label list, as the components tool reads it. A component is
/// assigned to a label's position in the list, never to its value.
struct ComponentLabel
{
    QString name;
    uint8_t value = 0;
    Eigen::Vector4d color = Eigen::Vector4d::Zero();  // RGBA, 0..1
    bool locked = false;
};
using ComponentLabels = std::vector<ComponentLabel>;

/// Which label position each component of the installed result is assigned to, and what the
/// user is shown of that: the name under the cursor and the label menu. The components of
/// locked labels are fixed to their own labels while the result lives. Numbers below the
/// component count that the caller passes are in use; 0 is the background. GUI thread.
class ComponentAssignments final
{
public:
    using NumberMap = ComponentNumbering::NumberMap;

    /// What names a component under the cursor: its label's name and colour when assigned,
    /// else its number.
    struct HoverText
    {
        QString text;
        std::optional<Eigen::Vector4d> color;
    };
    /// One entry of the menu that assigns a clicked component.
    struct MenuEntry
    {
        QString name;
        Eigen::Vector4d color = Eigen::Vector4d::Zero();
        /// No component is assigned to this label yet.
        bool unused = false;
    };

    /// Where the active layer's label list is read whenever it is needed.
    void setLabelSource(std::function<ComponentLabels()> source);
    ComponentLabels labels() const;

    /// Component → label position; a component is assigned when it is a key.
    const NumberMap &assigned() const { return m_assigned; }
    /// The components of locked labels → their labels' positions.
    const NumberMap &locked() const { return m_locked; }

    /// A new result: `carried` plus every locked component on its label.
    void install(NumberMap carried, NumberMap locked);
    /// Both tables as a split of the components left them.
    void replace(NumberMap assigned, NumberMap locked);
    void clear();

    /// Components other than the background without an assignment.
    unsigned unassignedCount(unsigned count) const;
    /// False (nothing changes) for the background, a locked component or a number not in use.
    bool assign(uint8_t component, uint8_t position, unsigned count);
    /// Keeps the assignments of the locked components only.
    void reset();
    /// Every unassigned component to the label position; false when every one was assigned.
    bool setUnassignedTo(uint8_t position, unsigned count);
    /// Every unassigned component to the label `labels` holds at the component's first voxel;
    /// false when nothing could change (all assigned, an image missing or of another size).
    bool setUnassignedToLabelsAt(const TypedImage<uint8_t> *components,
                                 const TypedImage<uint8_t> *labels, unsigned count, int threads);
    /// The locked components take their labels again; then the label value each component
    /// writes (0 for an unassigned one).
    std::array<uint8_t, 256> acceptedValues();

    std::optional<HoverText> hoverText(std::optional<double> componentUnderCursor) const;
    /// Whether a click on this component may assign it.
    bool assignableByClick(std::optional<double> componentUnderCursor) const;
    std::vector<MenuEntry> labelMenu() const;

private:
    /// The locked components take their labels again.
    void relock();
    /// Every component but the background is assigned (logged: nothing to do).
    bool allAssigned(unsigned count) const;
    /// The component number of a value read from the component image; none for the background
    /// or a value out of range.
    static std::optional<uint8_t> componentAt(std::optional<double> value);

    std::function<ComponentLabels()> m_labelSource;
    NumberMap m_assigned;
    NumberMap m_locked;
};

}  // namespace Quarvex
