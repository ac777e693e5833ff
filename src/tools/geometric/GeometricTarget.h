#pragma once

#include "dataset/DataSet.h"
#include "dataset/GeometricAnnotation.h"
#include "dataset/GeometricAnnotationKind.h"
#include "dataset/ProjectLayers.h"

#include <Quarvex/Views/Adapters.h>

#include <QColor>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace Quarvex {

class GlView;

namespace GUI {
class View;
}

/// The cursor the geometric-annotations tool asks for while the mouse works on annotations.
enum class AnnotationCursor { Arrow, PointingHand, ClosedHand };

/// What the geometric-annotations tool and its modes work on: the display, the loaded dataset
/// with its active annotation layer and that layer's types, the shown frame, the active type,
/// and the state of the mouse they share. The tool owns it; its modes hold it. GUI thread only.
struct GeometricTarget
{
    DisplayWidgetMultiAdapter display;
    DataSet *dataSet = nullptr;
    /// Between the tool's activation and deactivation.
    bool active = false;
    /// Whether the tool takes mouse input at all (Space switches it off and on).
    bool interaction = true;
    /// An index into the layer definition's types.
    unsigned activeType = 0;
    /// A press was the tool's: its moves and its release are the tool's too.
    bool pressConsumed = false;
    /// The tool is adding an annotation of its own (its row is selected without moving views).
    bool placing = false;
    /// Asks for a cursor, or for none.
    std::function<void(std::optional<AnnotationCursor>)> setCursor;

    /// The loaded active layer, or null.
    DataSet::GeometricAnnotationData *layer() const;
    const std::vector<ProjectLayers::GeometricAnnotationType> *types() const;
    const ProjectLayers::GeometricAnnotationType *typeAt(std::size_t type) const;
    /// The active type's kind; nothing without a loaded layer or types.
    std::optional<GeometricAnnotationKind> activeKind() const;
    /// Whether the shown image is a single 2D slice (at most one slice, more than one row).
    bool singleSlice() const;
    /// The shown frame and its annotations.
    uint64_t frame() const;
    const std::vector<GeometricAnnotation> &frameAnnotations() const;
    /// The views showing the dataset's image, or all views without a dataset.
    std::vector<InteractiveViewAdapter> imageViews() const;
    GUI::View *viewOf(const GlView &view) const;
    /// Adds an annotation of the active type to the shown frame and focuses it.
    void addAnnotation(decltype(GeometricAnnotation::geometry) geometry, bool focus = true);
    /// Focuses the annotation; true when it was focused already (a press then holds it).
    bool focusOrHold(uint64_t index);
};

/// A type's colour with the given alpha.
QColor colorOf(const ProjectLayers::GeometricAnnotationType &type, double alpha);

}  // namespace Quarvex
