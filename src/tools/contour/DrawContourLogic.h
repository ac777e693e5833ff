#pragma once

#include "project/Project.h"
#include "tools/contour/ContourDrawing.h"
#include "tools/contour/ContourKinds.h"
#include "tools/contour/ContourPropagation.h"
#include "tools/contour/ContourStore.h"
#include "tools/contour/ContourTable.h"
#include "tools/contour/InstanceImage.h"
#include "tools/framework/FrameRange.h"
#include "tools/framework/ToolIdentity.h"
#include "tools/framework/ToolLogic.h"

#include <Quarvex/Core/Error.h>
#include <Quarvex/Core/Expected.h>
#include <Quarvex/Core/Parameter.h>
#include <Quarvex/Core/Signal.h>
#include <Quarvex/Views/Manipulator.h>

#include <QColor>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace Quarvex {

class Progress;

/// The "Draw Contour" tool without its page: drawing, editing and picking contours on the
/// frames of the loaded dataset, writing them into the active label map (2D images; on volumes
/// they are stored and shown only), clearing, generating them from the label map, contour files,
/// propagation over frames, the contour table's rows and the per-frame index image used for
/// picking. Its parts: the contours as stored with the picked one and its undo list
/// (ContourStore), the drawing session (ContourDrawing), the kinds offered (ContourKinds), the
/// table (ContourTable) and the propagation (ContourPropagation); the logic answers the panel,
/// takes the input and runs the page's operations. Stored: "type", "refine", "refineSize",
/// "radius", "adaptiveness". GUI thread.
class DrawContourLogic : public ToolLogic, public ManipulatorListener, public SignalReceiver
{
public:
    static const ToolIdentity &identity();
    /// The five operations of the page, in order.
    enum Operation : int { Draw, Clear, Generate, ImportExport, Propagate };
    /// Which hand-drawn contours of the focus frame a propagation takes.
    using Scope = ContourPropagation::Scope;
    static constexpr Scope Selected = ContourPropagation::Selected;
    static constexpr Scope ActiveLabel = ContourPropagation::ActiveLabel;
    static constexpr Scope All = ContourPropagation::All;

    explicit DrawContourLogic(const ToolContext &context);
    ~DrawContourLogic() override;

    /// Index of the kind in the kinds offered; "Closed Spline" after every activation.
    Parameter<int> kind{"type", -1, nullptr};
    Parameter<bool> refine{"refine", false, nullptr};
    /// Refinement margin of closed kinds and brush radius of open kinds (pixels, 1 to 99).
    Parameter<int> refineSize{"refineSize", 10, nullptr};
    Parameter<int> radius{"radius", 10, nullptr};
    /// 0 to 100.
    Parameter<int> adaptiveness{"adaptiveness", 50, nullptr};

    // Options of the page that are not stored.
    Parameter<int> operation{"operation", Draw, nullptr};
    Parameter<bool> clearOnlyActiveLabel{"clearOnlyActiveLabel", false, nullptr};
    Parameter<bool> preserveSegmentation{"preserveSegmentation", false, nullptr};
    Parameter<bool> generateOnlyActiveLabel{"generateOnlyActiveLabel", false, nullptr};
    /// The division factor is this + 1 (0 to 99).
    Parameter<int> divisionSlider{"divisionSlider", 20, nullptr};
    /// 0 "Forward", 1 "Backward", 2 "Backward + Forward".
    Parameter<int> direction{"direction", 0, nullptr};
    Parameter<int> propagationScope{"propagationScope", All, nullptr};
    FrameRange generationFrames{31};
    FrameRange clearFrames{31};

    void configure(const Properties *p) override;
    void configuration(Properties *p) const override;
    void dataSetChanged() override;
    void activate() override;
    void deactivate() override;
    /// Keys (Space, Return, Delete, F, B, G, undo and redo of the contour being drawn, label
    /// keys) and the wheel while points are placed.
    bool input(const ToolInput &in) override;
    void onManipulatorEvent(Manipulator *manipulator, void *code) override;

    /// The parts: the kinds offered for the loaded image (six on 2D images, four on volumes),
    /// the drawing session (the contour being drawn, its shape, manipulator and preview), the
    /// contour table, and the contours as stored with the picked one, its undo list and the
    /// image kind (read only: the logic's operations change it).
    ContourKinds &contourKinds() { return m_kinds; }
    ContourDrawing &drawingSession() { return m_drawing; }
    ContourTable &table() { return m_table; }
    const ContourStore &store() const { return m_store; }

    // Drawing (buttons of the page and keys).
    /// Accepts the contour being drawn and starts a new one of the active label on the focus
    /// frame; without an active label shows the "Add contour" error.
    void draw();
    /// The contour of (frame, index) taken back into editing.
    void retrieveContour(int frame, int index);
    /// Hover and clicks of the views: shows the contour's name under the cursor, picks the
    /// contour clicked, accepts the one being drawn on a click on the background.
    bool onMouseMoved(bool button, bool other, const Eigen::Vector3d &world);

    // Operations of the other pages.
    /// "Clear" over the clear range (options: only the active label, preserve the pixels).
    void removeAllContours();
    /// "Generate" over the generation range; the division factor is divisionSlider + 1.
    void generateContours();
    void generateContours(const std::vector<uint8_t> &labels, std::pair<int, int> frames);
    Utils::Expected<bool, Error> exportContours(const std::string &path) const;
    Utils::Expected<void, Error> importContours(const std::string &path);
    void propagateContours();

    /// Blocks until the index image has computed every requested frame.
    void waitForInstanceImage();

    /// What the user is told; the page shows message boxes, tests record them. Without one the
    /// text is only logged.
    std::function<void(const QString &title, const QString &text)> showInformation;
    std::function<void(const QString &title, const QString &text)> showError;
    /// Shows the name of the contour under the cursor with its label's colour, or hides it
    /// (empty text).
    std::function<void(const QString &text, std::optional<QColor> color)> showHover;
    /// Runs the tracing of "Generate" on a worker behind the page's progress window, and
    /// returns when it is done; without one it runs on this thread. The tracing reads copies
    /// of the frames, so nothing the user does meanwhile can reach it.
    std::function<void(const std::function<void(Progress &)> &work)> runTracing;
    /// Runs propagation under the page's progress window. It stays on this thread: it changes
    /// the stored contours and the label map's pixels, which belong to it.
    std::function<void(const std::function<void(Progress &)> &work)> runPropagation;

    /// The image's frame count or kind changed (frame selectors, operations offered).
    Signal<> signalDataSetShown;

private:
    void info(const QString &title, const QString &text) const;
    void syncContourToSettings();
    void reEdit();
    void clearSelection();
    void frameChanged();
    void labelsChanged();
    void installHover(bool install);
    void repaint() const;

    /// Between activate() and deactivate().
    bool m_activated = false;
    /// The views where hovering takes the mouse.
    std::vector<GUI::View *> m_hoverViews;
    std::unique_ptr<Contouring::InstanceImage> m_instanceImage;
    ContourStore m_store;
    ContourKinds m_kinds;
    ContourTable m_table;
    ContourDrawing m_drawing;
    ContourPropagation m_propagation;
    std::vector<std::shared_ptr<SignalConnection>> m_activeConnections;
};

}  // namespace Quarvex
