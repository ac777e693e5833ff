#pragma once

#include "project/Project.h"
#include "tools/contour/ContourUndos.h"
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

class GlIsolineRenderer;
class GlLine;
class SharedImageSet;

/// One row of the contour table: the contour's frame and index in its frame's list, and what
/// the three cells show.
struct ContourRow
{
    int frame = 0;
    int index = 0;
    QString name;
    /// 1-based frame number.
    QString frameText;
    /// "Manual", "Automatic" or "Unknown".
    QString mode;
};

/// The "Draw Contour" tool without its page: drawing, editing and picking contours on the
/// frames of the loaded dataset, writing them into the active label map (2D images; on volumes
/// they are stored and shown only), clearing, generating them from the label map, contour files,
/// propagation over frames, the contour table's rows and the per-frame index image used for
/// picking. Stored: "type", "refine", "refineSize", "radius", "adaptiveness". GUI thread.
class DrawContourLogic : public ToolLogic, public ManipulatorListener, public SignalReceiver
{
public:
    static const ToolIdentity &identity();
    /// The five operations of the page, in order.
    enum Operation : int { Draw, Clear, Generate, ImportExport, Propagate };
    /// Which hand-drawn contours of the focus frame a propagation takes.
    enum Scope : int { Selected, ActiveLabel, All };

    explicit DrawContourLogic(const ToolContext &context);
    ~DrawContourLogic() override;

    /// Index of the kind in kinds(); "Closed Spline" after every activation.
    Parameter<int> kind{"type", -1, nullptr};
    Parameter<bool> refine{"refine", false, nullptr};
    /// Refinement margin of closed kinds and brush radius of open kinds (pixels, 1 to 99).
    Parameter<int> refineSize{"refineSize", 10, nullptr};
    Parameter<int> radius{"radius", 10, nullptr};
    /// 0 to 100.
    Parameter<int> adaptiveness{"adaptiveness", 50, nullptr};

    // Options of the page that are not stored.
    Parameter<int> operation{"operation", Draw, nullptr};
    Parameter<bool> viewAllFrames{"viewAllFrames", false, nullptr};
    Parameter<bool> viewManual{"viewManual", true, nullptr};
    Parameter<bool> viewAutomatic{"viewAutomatic", true, nullptr};
    Parameter<bool> viewOnlyActiveLabel{"viewOnlyActiveLabel", false, nullptr};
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

    /// The kinds offered for the loaded image: six on 2D images, four on volumes.
    const QStringList &kinds() const { return m_kinds; }
    QString currentKind() const;
    static bool isContourClosed(const QString &kind);
    /// Row of a stored kind in kinds().
    int comboBoxIndexFromType(Seg::Contour::Type type) const;
    bool multiFrame() const { return m_multiFrame; }
    bool is3D() const { return m_is3D; }
    bool drawing() const { return m_drawing; }
    bool contourClosed() const { return m_contourClosed; }
    /// The frame of the contour being drawn.
    int frame() const { return m_frame; }
    /// The contour being drawn or edited, or null.
    Seg::Contour *selectedContour() const;
    int selectedContourIndex() const { return m_selected ? m_selected->index : -1; }
    /// The shape being drawn and its manipulator, or null.
    GlLine *activeAnnotation() const { return m_activeAnnotation.get(); }
    Manipulator *manipulator() const { return m_manipulator.get(); }
    /// The preview of the contour being drawn, or null.
    SharedImageSet *previewImage() const { return m_previewImage.get(); }
    Contouring::InstanceImage &instanceImage() { return *m_instanceImage; }
    const ContourUndos &undos() const { return m_undos; }
    /// The storage of the active label map, or null.
    Seg::ContoursStorageComponent *contours() const;

    // Drawing (buttons of the page and keys).
    /// Accepts the contour being drawn and starts a new one of the active label on the focus
    /// frame; without an active label shows the "Add contour" error.
    void draw();
    void accept();
    void discard();
    /// The contour of (frame, index) taken back into editing.
    void retrieveContour(int frame, int index);
    /// Hover and clicks of the views: shows the contour's name under the cursor, picks the
    /// contour clicked, accepts the one being drawn on a click on the background.
    bool onMouseMoved(bool button, bool other, const Eigen::Vector3d &world);
    /// Undo and redo of the contour being drawn; false when there was nothing to step to.
    bool undo();
    bool redo();
    /// Stored parameters changed while drawing: the contour and its preview follow.
    void parametersChanged();

    // Table.
    std::vector<ContourRow> tableRows() const;
    /// Row of the selected contour in tableRows(), or -1.
    int selectedRow() const;
    void renameContour(int frame, int index, const std::string &name);
    void setCreationMode(int frame, int index, bool manual);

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

    /// The kinds offered changed (activation).
    Signal<> signalKindsChanged;
    /// Drawing started or ended, or its contour became complete.
    Signal<> signalStateChanged;
    /// The stored contours or the selection changed: the table is rebuilt.
    Signal<> signalTableChanged;
    /// The image's frame count or kind changed (frame selectors, operations offered).
    Signal<> signalDataSetShown;

private:
    struct Picked
    {
        int frame;
        int index;
    };

    SharedImageSet *labelMap() const;
    int focusFrame() const;
    const Project::PixelwiseLabelType *activeLabel() const;
    /// The project's label of this value, or null.
    const Project::PixelwiseLabelType *labelOfValue(int value) const;
    /// The label's name, or "Label <value>" for a value the project does not know.
    std::string labelName(int value) const;
    std::array<bool, 256> lockedLabels() const;
    void info(const QString &title, const QString &text) const;

    bool updateContour(Seg::Contour &contour) const;
    std::string generateContourName(const Seg::Contour &contour) const;
    std::shared_ptr<GlLine> createAnnotation(const std::vector<Eigen::Vector3d> &points,
                                             const QString &kindName) const;
    void startDrawContour(const std::vector<Eigen::Vector3d> &points);
    void finalizeDrawContour(bool accept);
    void writeContoursToFrame(int frame);
    void removeContourSegmentation(const std::vector<Seg::Contour> &list, int frame);
    void removeContour();
    void syncContourToSettings();
    void reEdit();
    void clearSelection();
    void frameChanged();
    void labelsChanged();

    void installHover(bool install);
    void installDrawing(bool install);
    void makePreview(double thickness);
    void updatePreview();
    void showPreview();
    void hidePreview();
    void updatePreviewColor();
    void applyUndo(const ContourUndos::Undo &entry, double thickness);
    void refreshVolumeShapes();
    void setKinds();
    void repaint() const;

    QStringList m_kinds;
    /// Between activate() and deactivate().
    bool m_activated = false;
    bool m_drawing = false;
    bool m_contourClosed = false;
    std::shared_ptr<GlLine> m_activeAnnotation;
    std::unique_ptr<Manipulator> m_manipulator;
    std::unique_ptr<InteractiveObject> m_drawingInteractive;
    int m_frame = 0;
    bool m_multiFrame = false;
    bool m_is3D = false;
    std::unique_ptr<SharedImageSet> m_previewImage;
    std::unique_ptr<GlIsolineRenderer> m_previewRenderer;
    bool m_previewShown = false;
    /// The views where hovering and drawing take the mouse.
    std::vector<GUI::View *> m_hoverViews;
    std::vector<GUI::View *> m_drawingViews;
    std::unique_ptr<Contouring::InstanceImage> m_instanceImage;
    /// Volumes: the shapes of the stored contours of the focus frame.
    std::vector<std::shared_ptr<GlLine>> m_volumeShapes;
    std::optional<Picked> m_selected;
    ContourUndos m_undos;
    std::vector<std::shared_ptr<SignalConnection>> m_activeConnections;
};

}  // namespace Quarvex
