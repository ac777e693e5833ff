#pragma once

#include "tools/framework/ToolIdentity.h"
#include "tools/framework/ToolLogic.h"
#include "tools/geometric/GeometricAnnotationsTool.h"

#include <Quarvex/Core/Parameter.h>
#include <Quarvex/Core/Signal.h>

#include <memory>

namespace Quarvex {

/// The "Geometric Annotations" tool without its page: the tool's work (GeometricAnnotationsTool:
/// placing, picking and editing annotations, the annotation list, the keys) on the loaded
/// dataset's active annotation layer, and the display settings of landmarks and lines, which it
/// hands to the panel's shared settings that the renderers read. Stored: "focusOnSelection",
/// "pointSize" and "showNames". GUI thread only.
class GeometricAnnotationsLogic : public ToolLogic, public SignalReceiver
{
public:
    static const ToolIdentity &identity();

    explicit GeometricAnnotationsLogic(const ToolContext &context);
    ~GeometricAnnotationsLogic() override;

    /// Centre the views on an annotation chosen in the list; the tool follows it.
    Parameter<bool> focusOnSelection{"focusOnSelection", true, nullptr};
    /// Landmark size and names; line size, names and lengths (pixels, 1 to 49).
    Parameter<int> pointSize{"pointSize", 10, nullptr};
    Parameter<bool> showNames{"showNames", true, nullptr};
    Parameter<int> lineSize{"lineSize", 10, nullptr};
    Parameter<bool> showLineNames{"showLineNames", true, nullptr};
    Parameter<bool> showLineLengths{"showLineLengths", true, nullptr};

    void configure(const Properties *p) override;
    void configuration(Properties *p) const override;
    /// The project has a geometric-annotation layer.
    /// The project has an active geometric-annotation layer.
    void dataSetChanged() override;
    void activate() override;
    void deactivate() override;
    /// The views' mouse and the tool's keys (digits, A, Alt+A, Delete, Escape, Space), handed
    /// to the tool.
    bool input(const ToolInput &in) override;
    /// The 3D view's landmark click is the tool's only where the camera leaves it.
    bool takesUnclaimedInput() const override { return true; }

    /// The tool's work; made on first use, once the panel has set the shared state.
    GeometricAnnotationsTool &tool();

    /// A dataset arrived (the page offers the views' intersection on volumes only).
    Signal<> signalDataSetShown;
    /// The tool was activated (the page shows the active kind and the whole list).
    Signal<> signalActivated;
    /// The tool was left (the page gives back the cursor it holds).
    Signal<> signalDeactivated;

private:
    void displaySettingsChanged(bool lines);

    std::unique_ptr<GeometricAnnotationsTool> m_tool;
};

}  // namespace Quarvex
