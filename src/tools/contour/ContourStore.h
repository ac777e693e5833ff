#pragma once

#include "project/Project.h"
#include "tools/contour/ContourUndos.h"

#include <Quarvex/Seg/Contour.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace Quarvex {

class SharedImageSet;
struct ToolContext;

namespace Contouring {
class InstanceImage;
}

/// The contours of the active label map as the contour tool keeps them: the storage, the
/// contour picked for editing (its frame and index), the undo list of the contour being drawn,
/// the labels the contours carry, and their pixels written into and cleared from the label map
/// (2D images; on volumes contours are stored and shown only). Owned by the tool's logic, which
/// tells it what kind of image is loaded. GUI thread only.
class ContourStore
{
public:
    /// A contour by its frame and its index in the frame's list.
    struct Picked
    {
        int frame;
        int index;
    };

    /// `context` is the tool's and the index image the tool's picking image; both must outlive
    /// the store.
    ContourStore(const ToolContext &context, Contouring::InstanceImage &instanceImage);

    /// The loaded image: more than one frame, a volume.
    void setImageKind(bool multiFrame, bool is3D);
    bool multiFrame() const { return m_multiFrame; }
    bool is3D() const { return m_is3D; }

    /// The active label map, or null; its contour storage, or null.
    SharedImageSet *labelMap() const;
    Seg::ContoursStorageComponent *contours() const;
    /// The image's shown frame.
    int focusFrame() const;
    /// The active label of the panel, or null.
    const Project::PixelwiseLabelType *activeLabel() const;
    /// The project's label of this value, or null.
    const Project::PixelwiseLabelType *labelOfValue(int value) const;
    /// The label's name, or "Label <value>" for a value the project does not know.
    std::string labelName(int value) const;
    std::array<bool, 256> lockedLabels() const;

    /// The contour picked for editing, also when it is no longer stored.
    const std::optional<Picked> &picked() const { return m_picked; }
    void pick(int frame, int index) { m_picked = Picked{frame, index}; }
    void unpick() { m_picked.reset(); }
    /// The picked contour in the storage, or null; its index in its frame's list, or -1.
    Seg::Contour *selectedContour() const;
    int selectedContourIndex() const { return m_picked ? m_picked->index : -1; }
    /// The undo list of the contour being drawn.
    ContourUndos &undos() { return m_undos; }
    const ContourUndos &undos() const { return m_undos; }

    /// A new contour's name: its label's name and the count of that label's contours in the
    /// frame, plus one.
    std::string contourName(const Seg::Contour &contour, int frame) const;
    /// Writes every contour of the frame into the label map (2D) and queues the frame in the
    /// index image.
    void writeFrame(int frame);
    /// Clears the pixels under the contours in the frame of the label map (2D).
    void clearPixels(const std::vector<Seg::Contour> &list, int frame);
    /// Removes the picked contour from the storage; the undo list is emptied in any case. True
    /// when a contour was picked.
    bool removePicked();

private:
    const ToolContext &m_context;
    Contouring::InstanceImage &m_instanceImage;
    bool m_multiFrame = false;
    bool m_is3D = false;
    std::optional<Picked> m_picked;
    ContourUndos m_undos;
};

}  // namespace Quarvex
