#pragma once

#include "tools/framework/AnnotationActionSharedState.h"
#include "tools/framework/ToolIdentity.h"
#include "tools/framework/ToolLogic.h"
#include "tools/propagation/DataSetPropagationAlgorithm.h"

#include <Quarvex/Core/Configurable.h>
#include <Quarvex/Core/Parameter.h>
#include <Quarvex/Core/Signal.h>

#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QObject;

namespace Quarvex {

class MemImage;
class Progress;

/// The "Label Propagation" tool without its page: what to propagate (the selected labels of the
/// active label-map layer, or the active annotation layer), the method, mode, direction and the
/// registration settings of both methods, whether a run can start from the shown frame, and the
/// run itself. A run computes on copies (the image's frames shared, the label map or the
/// annotations copied) so that it can work on a worker thread while the window stays alive;
/// every written frame is handed to the GUI thread, which writes it into the layer, shows it and
/// redraws. At the end the written frames are marked as propagated and one undo level
/// "Propagate Label Map" is recorded, also after a cancel. GUI thread only, except where a
/// member says otherwise.
class LabelPropagationLogic : public ToolLogic, public Configurable, public SignalReceiver
{
public:
    enum class DataType { LabelMap, Annotations };
    static constexpr const char *kDataTypeLabelMap = "Pixelwise Segmentation";
    static constexpr const char *kDataTypeAnnotations = "Geometric Annotations";
    static constexpr const char *kTitle = "Label Propagation";
    static constexpr const char *kUndoName = "Propagate Label Map";

    static const ToolIdentity &identity();
    /// How the tool's label list answers keys (locks, multiple selection).
    static constexpr AnnotationActionSharedState::LabelMapSettings::KeyOptions kLabelKeys{
        true, true, false, true};

    explicit LabelPropagationLogic(const ToolContext &context);
    ~LabelPropagationLogic() override;

    void configure(const Properties *p) override;
    void configuration(Properties *p) const override;
    void dataSetChanged() override;
    void activate() override;
    void deactivate() override;
    /// Number keys choose labels of the label list while label maps are propagated.
    bool input(const ToolInput &in) override;

    // Settings: the parameter names of DataSetPropagationAlgorithm, so that the settings
    // configure each run's algorithm.
    Parameter<int> numLevels{"numLevels", 3, this};
    Parameter<int> minLevel{"minLevel", 1, this};
    Parameter<int> halfKernelSize{"halfKernelSize", 3, this};
    Parameter<int> maxIterations{"maxIterations", 50, this};
    Parameter<int> numLevelsInterpolation{"numLevelsInterpolation", 8, this};
    Parameter<int> minLevelInterpolation{"minLevelInterpolation", 1, this};
    Parameter<int> halfKernelSizeInterpolation{"halfKernelSizeInterpolation", 3, this};
    Parameter<int> maxIterationsInterpolation{"maxIterationsInterpolation", 100, this};
    Parameter<int> algorithm{"algorithm", DataSetPropagationAlgorithm::ALGO_IMAGE, this};
    Parameter<int> propagationMode{"propagationMode",
                                   DataSetPropagationAlgorithm::MODE_REPLACE_REFERENCE, this};
    Parameter<int> propagationDir{"propagationDir", DataSetPropagationAlgorithm::DIR_FORWARD, this};

    /// The methods offered: tracking only, unless the project has label maps (segmentation).
    std::vector<int> offeredAlgorithms() const;
    /// The data types offered by the active layers (label maps first); both or one or none.
    const std::vector<DataType> &dataTypes() const { return m_dataTypes; }
    DataType dataType() const { return m_dataType; }
    /// Chooses what to propagate; one that is not offered is ignored.
    void setDataType(DataType type);

    /// Whether "Run Propagation" can start, and why not (its tool tip).
    struct RunState
    {
        bool enabled = false;
        QString toolTip;
        bool operator==(const RunState &o) const
        {
            return enabled == o.enabled && toolTip == o.toolTip;
        }
    };
    const RunState &runState() const { return m_runState; }
    /// Recomputes the run state (nothing while the tool is not active).
    void updateRunState();

    /// What the user is told after a run.
    struct Report
    {
        enum class Kind { None, Information, Error };
        Kind kind = Kind::None;
        QString text;
    };

    /// Runs `work` (the propagation) and returns when it has ended: the page runs it on a
    /// worker behind a progress dialog, tests call it directly.
    using Runner = ProgressRunner;
    /// One run from the shown frame with the current settings. Every written frame reaches the
    /// layer (on the GUI thread, queued while the run lasts, the rest when it ends); the written
    /// label-map frames are marked as propagated and recorded in one undo level.
    Report run(const Runner &runner);
    /// The algorithm of the last run (its status and frames), or null.
    const DataSetPropagationAlgorithm *lastRun() const { return m_algorithm.get(); }

    /// The data types, the algorithms offered or the run state changed (the page follows).
    Signal<> signalChoicesChanged;
    Signal<> signalRunStateChanged;

private:
    struct PendingFrame
    {
        std::size_t frame = 0;
        std::unique_ptr<MemImage> labels;
        std::vector<GeometricAnnotation> annotations;
    };
    void frameWritten(std::size_t frame);
    void applyPendingFrames();
    bool hasLabelsSelected() const;
    void updateDataTypes();

    std::vector<DataType> m_dataTypes;
    DataType m_dataType = DataType::LabelMap;
    RunState m_runState;
    std::unique_ptr<DataSetPropagationAlgorithm> m_algorithm;
    // The copies a run works on.
    std::unique_ptr<SharedImageSet> m_workImage;
    std::unique_ptr<SharedImageSet> m_workLabelMap;
    DataSet::AnnotationFrames m_workAnnotations;
    // Frames written by the worker, not yet in the layer.
    std::mutex m_pendingMutex;
    std::vector<PendingFrame> m_pending;
    std::unique_ptr<QObject> m_guiContext;
    std::vector<std::shared_ptr<SignalConnection>> m_focusConnections;
};

}  // namespace Quarvex
