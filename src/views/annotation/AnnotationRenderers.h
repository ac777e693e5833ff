#pragma once

#include <Quarvex/Core/Signal.h>

#include <memory>

namespace Quarvex {

class DataSet;
class GlBoundingBoxes;
class GlIsolineRenderer;
class GlLandmarks;
class GlLineMeasurements;
class SharedImageSet;
class ToolDisplayState;
namespace GUI {
class RadiologyDisplay;
}

/// What the annotation page draws over the images in every view: the label-map outlines and
/// the landmark, box and line renderers, bound together to the loaded dataset. The views draw
/// them, so they must outlive the display; detach() before the display and the tool panel go.
/// GUI thread only.
class AnnotationRenderers final : public SignalReceiver
{
public:
    /// Adds the renderers to every view of `display`, which they repaint whenever what they show
    /// changes. The landmark and line sizes follow `toolDisplay` (not owned; null: defaults).
    AnnotationRenderers(GUI::RadiologyDisplay &display, const ToolDisplayState *toolDisplay,
                        bool showContours);
    ~AnnotationRenderers() override;
    AnnotationRenderers(const AnnotationRenderers &) = delete;
    AnnotationRenderers &operator=(const AnnotationRenderers &) = delete;

    /// Binds the geometric renderers to the dataset's active annotation layer and the outlines
    /// to `labelMap` (the dataset's active label map, or null); a null dataset unbinds all.
    void bind(DataSet *dataSet, SharedImageSet *labelMap);
    /// Shows the geometric annotations in the 2D and the 3D views, the outlines in 2D.
    void setVisibility(bool geometric2D, bool geometric3D, bool outlines);
    /// Lets go of the tools' display settings and stops repainting the display.
    void detach();

    GlIsolineRenderer &isolines() const { return *m_isolines; }
    GlLandmarks &landmarks() const { return *m_landmarks; }
    GlBoundingBoxes &boundingBoxes() const { return *m_boundingBoxes; }
    GlLineMeasurements &lineMeasurements() const { return *m_lineMeasurements; }

private:
    std::unique_ptr<GlIsolineRenderer> m_isolines;
    std::unique_ptr<GlLandmarks> m_landmarks;
    std::unique_ptr<GlBoundingBoxes> m_boundingBoxes;
    std::unique_ptr<GlLineMeasurements> m_lineMeasurements;
};

}  // namespace Quarvex
