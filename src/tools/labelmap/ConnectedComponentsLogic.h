#pragma once

#include "tools/labelmap/ComponentAssignments.h"
#include "tools/labelmap/ComponentNumbering.h"
#include "tools/labelmap/ConnectedComponentsSettings.h"

#include <Quarvex/Core/Error.h>
#include <Quarvex/Core/Signal.h>
#include <Quarvex/Data/LabelDataComponent.h>
#include <Quarvex/Data/SharedImageSet.h>

#include <QString>

#include <Eigen/Core>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QObject;

namespace Quarvex {

/// The connected-components tool without its page: turns the focus frame of a label map into
/// numbered components on a worker thread, holds the installed component image and the
/// assignment of components to label positions, splits components and writes the result back.
///
/// Component 0 is the background; the component image holds at most 256 numbers. GUI thread
/// only: the analysis runs on a thread of its own and hands its result back through the Qt
/// event loop of the thread that built the logic; results of analyses no longer awaited are
/// dropped. The destructor waits for running analyses.
class ConnectedComponentsLogic final
{
public:
    enum class Stage { Idle, Analyzing, Assigning };

    /// `threads` for the analysis and the image passes; 0 for one per core.
    explicit ConnectedComponentsLogic(int threads = 0);
    ~ConnectedComponentsLogic();
    ConnectedComponentsLogic(const ConnectedComponentsLogic &) = delete;
    ConnectedComponentsLogic &operator=(const ConnectedComponentsLogic &) = delete;

    /// Where the active layer's label list is read whenever it is needed.
    void setLabelSource(std::function<ComponentLabels()> source);

    Stage stage() const { return m_stage; }

    /// The limits of every analysis and the auto-start.
    ConnectedComponentsSettings &settings() { return m_settings; }
    const ConnectedComponentsSettings &settings() const { return m_settings; }
    /// Remembers the limits as they are now as those of the installed result; done whenever an
    /// analysis arrives.
    void recordLimits();
    /// Whether the limits now keep components that the installed result may have dropped
    /// already, so that a re-analysis would not bring them back: smaller components or more of
    /// them than when the result was made.
    bool limitsExceedResult() const;

    /// Starts an analysis with the limits of the settings and returns its number. Idle: of
    /// `labelFrame` (copied here; the focus frame of the active label map). Assigning: of the
    /// installed components, whose result keeps the assignments of the components it came from.
    /// Refused while an analysis runs, for a frame that is missing, not 8-bit or of more than one
    /// channel, and for an image too large to label.
    Utils::Expected<unsigned, Error> startAnalysis(const SharedImage *labelFrame);
    /// Stops awaiting the running analysis: back to idle while analysing, else the installed
    /// result stays.
    void cancelAnalysis();
    std::optional<unsigned> awaitedAnalysis() const { return m_expectedAnalysis; }
    /// Takes the label values of `labelFrame` as the components, without an analysis.
    Utils::Expected<void, Error> initFromLabels(const SharedImage &labelFrame);
    /// Drops the analysis and the installed result.
    void backToIdle();

    /// The installed component image: one frame while assigning, else empty.
    SharedImageSet &componentImage() { return m_components; }
    const SharedImageSet &componentImage() const { return m_components; }
    /// Numbers in use, background included.
    unsigned componentCount() const { return m_componentCount; }
    /// The components' labels, the locked ones among them, and what the cursor and the label
    /// menu show of them; changed through the functions below.
    const ComponentAssignments &assignments() const { return m_assignments; }

    /// Components other than the background without an assignment.
    unsigned unassignedCount() const;
    /// "N unassigned components" while assigning, else empty.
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

    /// Rebuilds the display configuration of the component image: unassigned components in
    /// pale colours of their own, assigned ones in their label's colour, components assigned to
    /// the background label dark grey in the slice views only.
    void refreshColorMap();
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
    /// unassigned components become 0. False, and nothing written, outside Assigning or when
    /// the sizes differ. The caller records the change and returns to idle.
    bool accept(SharedImage &labelFrame);

    /// The stage changed.
    Signal<Stage> signalStageChanged;
    /// The awaited analysis of this number arrived; its result is installed next.
    Signal<unsigned> signalAnalysisArrived;
    /// An analysis could not be made; the message is for the user. The logic is idle again.
    Signal<std::string> signalAnalysisFailed;
    /// The running analysis is no longer awaited while a result stays installed.
    Signal<> signalAnalysisCancelled;
    /// Components, their count, assignments or colours changed.
    Signal<> signalComponentsChanged;

private:
    struct AnalysisResult;

    void setStage(Stage stage);
    void analysisFinished(unsigned number);
    void install(std::shared_ptr<SharedImage> components, unsigned count,
                 ComponentNumbering::NumberMap locked);

    int m_threads = 0;
    ConnectedComponentsSettings m_settings;
    Stage m_stage = Stage::Idle;
    int m_lastKeptLargest = -1;
    int m_lastMinimumSize = 1;
    unsigned m_analysisCounter = 0;
    std::optional<unsigned> m_expectedAnalysis;
    std::shared_ptr<AnalysisResult> m_threadData;
    Eigen::Matrix4d m_analysedMatrix = Eigen::Matrix4d::Identity();
    SharedImageSet m_components;
    unsigned m_componentCount = 0;
    ComponentAssignments m_assignments;
    /// Analysis threads still alive; each decrements it as its very last step.
    std::atomic<int> m_runningThreads{0};
    /// Receives the workers' queued calls; destroyed with the logic, which discards any still
    /// on their way.
    std::unique_ptr<QObject> m_receiver;
};

}  // namespace Quarvex
