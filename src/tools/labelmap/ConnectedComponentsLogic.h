#pragma once

#include "tools/labelmap/ComponentNumbering.h"
#include "tools/labelmap/ConnectedComponentsSettings.h"
#include "tools/labelmap/InstalledComponents.h"

#include <Quarvex/Core/Error.h>
#include <Quarvex/Core/Signal.h>
#include <Quarvex/Data/SharedImageSet.h>

#include <Eigen/Core>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

class QObject;

namespace Quarvex {

/// The connected-components tool without its page: turns the focus frame of a label map into
/// numbered components on a worker thread and installs the result (installed(): the component
/// image, the assignment of components to label positions, the splits and writing back).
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

    /// The installed result: components while assigning, else empty. Its label source gives
    /// the locks an analysis keeps.
    InstalledComponents &installed() { return m_installed; }
    const InstalledComponents &installed() const { return m_installed; }

    /// The stage changed.
    Signal<Stage> signalStageChanged;
    /// The awaited analysis of this number arrived; its result is installed next.
    Signal<unsigned> signalAnalysisArrived;
    /// An analysis could not be made; the message is for the user. The logic is idle again.
    Signal<std::string> signalAnalysisFailed;
    /// The running analysis is no longer awaited while a result stays installed.
    Signal<> signalAnalysisCancelled;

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
    InstalledComponents m_installed;
    /// Analysis threads still alive; each decrements it as its very last step.
    std::atomic<int> m_runningThreads{0};
    /// Receives the workers' queued calls; destroyed with the logic, which discards any still
    /// on their way.
    std::unique_ptr<QObject> m_receiver;
};

}  // namespace Quarvex
