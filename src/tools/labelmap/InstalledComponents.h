#pragma once

#include "tools/labelmap/ComponentAssignments.h"
#include "tools/labelmap/ComponentNumbering.h"

#include <Quarvex/Core/Signal.h>
#include <Quarvex/Data/SharedImageSet.h>

#include <QString>

#include <Eigen/Core>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace Quarvex {

/// The result of a connected-components analysis once installed: the component image (one
/// 8-bit frame, at most 256 numbers, 0 the background), the count of numbers in use, which label
/// position each component is assigned to and the colours the image is drawn in. Assigning and
/// splitting change it; accepting writes its labels into a label map. Empty while no result is
/// installed. GUI thread only.
class InstalledComponents final
{
public:
    /// `threads` for the image passes; 0 for one per core.
    explicit InstalledComponents(int threads = 0);

    /// Where the active layer's label list is read whenever it is needed.
    void setLabelSource(std::function<ComponentLabels()> source);
    /// Installs a result of `count` numbers whose locked components keep their labels. With
    /// `carryAssignments`, a component keeps the assignment of the installed component under its
    /// first voxel (a re-analysis).
    void install(std::shared_ptr<SharedImage> components, unsigned count,
                 ComponentNumbering::NumberMap locked, bool carryAssignments);
    /// Drops the result.
    void clear();
    bool empty() const { return m_components.get() == nullptr; }

    /// The component image: one frame while a result is installed, else empty.
    SharedImageSet &componentImage() { return m_components; }
    const SharedImageSet &componentImage() const { return m_components; }
    /// Numbers in use, background included.
    unsigned componentCount() const { return m_componentCount; }
    /// The components' labels, the locked ones among them, and what the cursor and the label
    /// menu show of them; changed through the functions below.
    const ComponentAssignments &assignments() const { return m_assignments; }

    /// Components other than the background without an assignment.
    unsigned unassignedCount() const;
    /// "N unassigned components" while a result is installed, else empty.
    QString unassignedText() const;
    /// Assigns a component to a label position; false (nothing changes) for the background,
    /// a locked component or a number not in use.
    bool assign(uint8_t component, uint8_t position);
    /// Keeps the assignments of the locked components only.
    void resetAssignments();
    /// Assigns every unassigned component to the label position.
    void setUnassignedTo(uint8_t position);
    /// Assigns every unassigned component to the label that `labelFrame` holds at the
    /// component's first voxel.
    void setUnassignedToPreviousLabel(const SharedImage &labelFrame);
    /// The pale colour of every number: the default label colours at saturation 0.2, value 0.8.
    static const std::array<Eigen::Vector4d, 256> &palePalette();

    /// Cuts the components by the plane through `point` with `normal` (world mm); locked
    /// components stay whole. Returns the warning for the user, empty when every cut was made.
    std::string splitAlongPlane(const Eigen::Vector3d &normal, const Eigen::Vector3d &point);
    /// Moves the voxels where `inside` (a mask on the component grid, non-zero inside a drawn
    /// outline) is set out of their components into one new component. Returns whether a
    /// voxel moved.
    bool splitInside(const SharedImageSet &inside);

    /// Writes the assigned label values into `labelFrame` (same size as the components):
    /// unassigned components become 0. False, and nothing written, without a result or when
    /// the sizes differ. The caller records the change and drops the result.
    bool accept(SharedImage &labelFrame);

    /// Components, their count, assignments or colours changed.
    Signal<> signalChanged;

private:
    /// Rebuilds the display configuration of the component image: unassigned components in
    /// pale colours of their own, assigned ones in their label's colour, components assigned to
    /// the background label dark grey in the slice views only.
    void refreshColorMap();

    int m_threads = 0;
    SharedImageSet m_components;
    unsigned m_componentCount = 0;
    ComponentAssignments m_assignments;
};

}  // namespace Quarvex
