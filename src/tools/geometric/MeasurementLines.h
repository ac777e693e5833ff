#pragma once

#include "tools/geometric/MeasurementFile.h"

#include <Quarvex/Core/Signal.h>
#include <Quarvex/Views/Adapters.h>
#include <Quarvex/Views/AnnotationManipulators.h>
#include <Quarvex/Views/GlObjects.h>
#include <Quarvex/Views/Manipulator.h>

#include <Eigen/Core>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Quarvex {

class SharedImageSet;

/// The lines of the "Measurements" tool: transient measurement lines over the image of the open
/// dataset, never stored in it. Each line is drawn and edited in every view that shows the image
/// through its manipulator (placed in the 2D and slice views, its points dragged there and in the
/// 3D view); its label text is its length. A new line is being placed (two clicks) until it is
/// complete. GUI thread only.
class MeasurementLines
{
public:
    using Id = uint64_t;

    MeasurementLines();
    ~MeasurementLines();
    MeasurementLines(const MeasurementLines &) = delete;
    MeasurementLines &operator=(const MeasurementLines &) = delete;

    /// The display and the image whose views show the lines; lines added later go there.
    void setViews(DisplayWidgetMultiAdapter display, const SharedImageSet *image);

    /// A new line, still to be placed with the mouse.
    Id add();
    /// A complete line through `points` (at least none).
    Id add(std::vector<Eigen::Vector3d> points);
    /// Takes the line out of the views and deletes it; an unknown id does nothing.
    void remove(Id id);
    void removeAll();

    bool contains(Id id) const;
    /// The lines in the order they were added.
    std::vector<Id> ids() const;
    bool empty() const { return m_lines.empty(); }
    /// Whether the line's points are still being placed.
    bool placing(Id id) const;
    /// "12.34 mm" (empty below two points); "" for an unknown id.
    std::string labelText(Id id) const;
    std::vector<Eigen::Vector3d> points(Id id) const;
    /// Every line's points, in the order the lines were added: what the measurement file holds.
    std::vector<MeasurementFile::Points> allPoints() const;
    void setSelected(Id id, bool selected);

    /// A line's points or label changed (placing, dragging).
    Signal<Id> signalChanged;

private:
    struct Line;
    Line *find(Id id) const;
    Id insert(std::unique_ptr<Line> line);

    DisplayWidgetMultiAdapter m_display;
    const SharedImageSet *m_image = nullptr;
    std::vector<std::unique_ptr<Line>> m_lines;
    Id m_next = 1;
};

}  // namespace Quarvex
