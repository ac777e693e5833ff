#pragma once

#include "ml/LabelMappingTable.h"
#include "tools/framework/ToolIdentity.h"
#include "tools/framework/ToolLogic.h"

#include <Quarvex/Core/Signal.h>

#include <QObject>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QThread;

namespace Quarvex {

class Progress;

namespace ML {
class MachineLearningModel;
}
namespace Internal {
class LoadModelWorker;
}

/// The "Automatic CT Segmentation" tool without its page: offers the installed catalogue models
/// that an available engine can run, loads the chosen one on a worker thread of its own, pairs
/// every project label with a model label (or none), and writes the model's prediction into the
/// label maps. GUI thread only, except the loading, which runs on the tool's worker thread and
/// hands its result over through a queued connection.
class TotalSegmentatorLogic : public ToolLogic, public SignalReceiver
{
public:
    static const ToolIdentity &identity();

    /// A model the list offers: its name and its catalogue record as JSON.
    struct OfferedModel
    {
        std::string name;
        std::string recordJson;
    };

    /// One mapping row: a project label (never the background) and its choice.
    using LabelMapping = LabelMappingTable::LabelMapping;

    /// What a run of the model reports to the user.
    struct RunOutcome
    {
        /// The message for an error box, empty when none is due.
        std::string error;
        /// The layers the run wrote into, ascending.
        std::vector<std::size_t> changedLayers;
    };

    /// Runs `work` (the prediction) with a progress and returns when it has finished. The page
    /// runs it on a worker behind a progress dialog; tests run it in place.
    using Runner = std::function<void(const std::function<void(Progress &)> &work)>;

    explicit TotalSegmentatorLogic(const ToolContext &context);
    /// Waits for a load that is under way; loads not started are dropped.
    ~TotalSegmentatorLogic() override;

    // ToolLogic
    void init() override;
    void activate() override { updateModelSelection(); }

    /// Releases the model, empties the rows and offers the installed models again; the first
    /// offered one starts loading. Without any, the error names where to get models.
    void updateModelSelection();
    /// Starts loading the offered model at `index` on the worker; -1 does nothing.
    void selectModel(int index);

    const std::vector<OfferedModel> &offeredModels() const { return m_offered; }
    /// The offered model chosen last, -1 for none.
    int currentModel() const { return m_current; }
    /// True while a load is under way (the model list is locked).
    bool isLoading() const { return m_pendingLoads > 0; }
    bool hasModel() const { return bool(m_model); }
    /// The last error of the list or of a load; empty when none is shown.
    const std::string &errorMessage() const { return m_error; }
    /// Whether the mappings can be edited: a model and no error.
    bool mappingEnabled() const { return m_error.empty() && m_model; }
    /// The loaded model's credits, or null without a model.
    const Properties *acknowledgments() const;
    /// The model's label names: prediction value i + 1 is name i.
    const std::vector<std::string> &labelNames() const { return m_labelNames; }

    /// The mapping rows: a choice of model label for every project label, set row by row, all
    /// to "Ignore" or by the name matching.
    LabelMappingTable &mappings() { return m_mappings; }
    const LabelMappingTable &mappings() const { return m_mappings; }
    /// Rebuilds the rows from the project's layers (all on "Ignore"); none without a model.
    void generateMappings();

    /// Predicts on the dataset's image through `runner`, then writes every chosen model label
    /// into its row's label map and records one undo level per layer written. Nothing without a
    /// model or a dataset; a failed prediction changes nothing and reports its error text.
    RunOutcome runModel(const Runner &runner);

    /// The object that loads models, living on the worker thread: a call posted to it runs after
    /// every load posted before.
    QObject *modelLoader() const;

    /// The list of offered models was refilled.
    Signal<> signalModelsChanged;
    /// Loading, error, model or the enabled states (Run among them) changed.
    Signal<> signalStateChanged;

private:
    void onModelLoaded();
    void setErrorMessage(const std::string &message);

    std::unique_ptr<Internal::LoadModelWorker> m_worker;
    std::unique_ptr<QThread> m_workerThread;
    /// Receives the worker's deliveries on the GUI thread; a delivery still queued when the tool
    /// goes is dropped with it.
    std::unique_ptr<QObject> m_connectionContext;
    std::vector<std::string> m_labelNames;
    /// Shared with a prediction under way, so that a refill during a run cannot free it.
    std::shared_ptr<ML::MachineLearningModel> m_model;
    LabelMappingTable m_mappings;
    std::vector<OfferedModel> m_offered;
    int m_current = -1;
    int m_pendingLoads = 0;
    std::string m_error;
};

}  // namespace Quarvex
