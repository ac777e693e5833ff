/*
 * Loads a segmentation model in the background and paints its predicted classes into the label
 * maps of the project's layers. updateModelSelection lists the installed models that an engine can
 * run, and selectModel queues a load on the worker's thread. onModelLoaded then takes the model
 * back on the thread of the logic and rebuilds the mapping rows, which say which class goes to
 * which label of which layer. runModel works through those rows once the prediction is there.
 * Model, label names and rows belong together, so a change of model is followed by
 * generateMappings.
 */
#include "ml/TotalSegmentatorLogic.h"

#include "common/VindraSettings.h"
#include "dataset/DataSet.h"
#include "dataset/DataSetPixelwiseData.h"
#include "ml/LoadModelWorker.h"
#include "ml/MlModule.h"
#include "ml/ModelsManager.h"
#include "ml/PredictionRemap.h"
#include "project/Project.h"
#include "tools/framework/AnnotationActionSharedState.h"

#include <Quarvex/Core/Filesystem.h>
#include <Quarvex/Core/Log.h>
#include <Quarvex/Data/SharedImage.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/ML/Engine.h>
#include <Quarvex/ML/MachineLearningModel.h>

#include <QThread>

#include <algorithm>
#include <set>

namespace Quarvex {
namespace {

// An empty query counts as no engine; either of the two engines is enough.
bool canRunModels(const EngineQuery &engines)
{
    return engines && (engines("onnx") || engines("torch"));
}

}  // namespace

const ToolIdentity &TotalSegmentatorLogic::identity()
{
    static const ToolIdentity row{
        "Automatic CT Segmentation",
        "Automatically segments structures in CT volumes",
        "",
        "TotalSegmentatorAction.png",
        81,
        18,
        true,
        canRunModels,
        {ToolLayers::LabelMaps, ToolLayers::LabelMaps, false, false, ToolImages::One}};
    return row;
}

TotalSegmentatorLogic::TotalSegmentatorLogic(const ToolContext &context)
    : ToolLogic(context, identity())
    , m_worker(std::make_unique<Internal::LoadModelWorker>())
    , m_workerThread(std::make_unique<QThread>())
    , m_connectionContext(std::make_unique<QObject>())
{
    // Calls queued to the worker now run on its own thread, so a slow load does not block the
    // caller.
    m_worker->moveToThread(m_workerThread.get());
    m_workerThread->start(QThread::InheritPriority);
    // The context object stays on the constructing thread, so the queued delivery runs
    // onModelLoaded there and the model members need no lock.
    QObject::connect(
        m_worker.get(), &Internal::LoadModelWorker::modelLoaded, m_connectionContext.get(),
        [this] { onModelLoaded(); }, Qt::QueuedConnection);
    VindraSettings::settingsChanged.connect(this, [this] { updateModelSelection(); });
    m_mappings.signalRunEnabledChanged.connect(this, [this] { signalStateChanged.emitSignal(); });
}

TotalSegmentatorLogic::~TotalSegmentatorLogic()
{
    // quit() ends the event loop only after the call in progress returns, so wait() lasts until a
    // running load is done. Destroying a QThread that still runs would abort the program.
    m_workerThread->quit();
    m_workerThread->wait();
    // The context goes first: a delivery still queued for it is dropped.
    m_connectionContext.reset();
    m_workerThread.reset();
    // Deleted after its thread has ended, so no load can still be using it.
    m_worker.reset();
}

void TotalSegmentatorLogic::init()
{
    if (project())
        project()->signalLayersChanged.connect(this, [this] { generateMappings(); });
}

QObject *TotalSegmentatorLogic::modelLoader() const
{
    return m_worker.get();
}

// Points into the loaded model, so fetch it again after a selection or load instead of keeping it.
const Properties *TotalSegmentatorLogic::acknowledgments() const
{
    return m_model ? &m_model->config().acknowledgments : nullptr;
}

void TotalSegmentatorLogic::updateModelSelection()
{
    // The old model goes first, so the rows are rebuilt without a project while the list is being
    // refilled.
    m_model.reset();
    generateMappings();
    m_offered.clear();
    m_current = -1;

    const ML::EngineFactory *factory = MlModule::engineFactory();
    const Filesystem::Directory folder(std::string(VindraSettings().modelsLocalDir));
    // Entries that hold an error, and models without a matching engine, are left out without a
    // message.
    for (const auto &entry : ModelsManager::listLocalModels(folder, nullptr))
        if (entry && ModelsManager::hasEngineFor(*entry, factory))
            m_offered.push_back({entry->modelName, entry->toJson()});
    if (m_offered.empty())
        setErrorMessage("An error occurred while retrieving AI Models. Please go to Settings > "
                        "Application > AI Models to download required models.");
    else
        m_current = 0;
    // Listeners see the new list and index before the first load is queued below.
    signalModelsChanged.emitSignal();
    signalStateChanged.emitSignal();
    if (m_current == 0)
        selectModel(0);
}

// Queues the load and returns at once; the previous model stays usable until the delivery arrives.
// An index outside the list is ignored.
void TotalSegmentatorLogic::selectModel(int index)
{
    if (index < 0 || index >= int(m_offered.size()))
        return;
    m_current = index;
    ++m_pendingLoads;
    Internal::LoadModelWorker *worker = m_worker.get();
    // The record text is copied into the call, because m_offered may be cleared before the worker
    // gets to it. The raw pointer holds, as the destructor ends the thread before deleting the
    // worker.
    QMetaObject::invokeMethod(
        worker,
        [worker, json = m_offered[std::size_t(index)].recordJson] { worker->loadModel(json); },
        Qt::QueuedConnection);
    signalStateChanged.emitSignal();
}

void TotalSegmentatorLogic::onModelLoaded()
{
    // Undoes the increment in selectModel: two quick selections count 2, then 1, then 0. The clamp
    // covers a delivery that no selection counted.
    m_pendingLoads = std::max(0, m_pendingLoads - 1);
    Internal::LoadModelWorker::Result result = m_worker->takeModel();
    if (!result && result.error() == Internal::modelNotLoadedMsg && m_model) {
        // Two loads finished before the first delivery: that one took the later model, and
        // this delivery has nothing left to take.
        signalStateChanged.emitSignal();
        return;
    }
    if (result) {
        std::unique_ptr<ML::MachineLearningModel> loaded = std::move(*result);
        const auto &lists = loaded->config().labelNames;
        const auto prediction = lists.find("Prediction");
        // The end test guards the access to `second`. A "Prediction" list that is present but
        // empty gives this message; other lists without "Prediction" give the next one.
        if (lists.empty() || (prediction != lists.end() && prediction->second.empty())) {
            m_model.reset();
            setErrorMessage("The list of labelnames is empty");
        } else if (prediction == lists.end()) {
            m_model.reset();
            setErrorMessage("Model configuration is missing the 'Prediction' value");
        } else {
            // Names and model are replaced together, since runModel looks up a row's class by its
            // place in this list.
            m_labelNames = prediction->second;
            m_model = std::move(loaded);
            setErrorMessage("");
        }
    } else {
        m_model.reset();
        setErrorMessage(result.error());
    }
    generateMappings();
    signalStateChanged.emitSignal();
}

void TotalSegmentatorLogic::setErrorMessage(const std::string &message)
{
    m_error = message;
    signalStateChanged.emitSignal();
}

// Without a model the rows get no project, whatever names are left from the previous one.
void TotalSegmentatorLogic::generateMappings()
{
    m_mappings.rebuild(m_model ? project() : nullptr, m_labelNames);
    signalStateChanged.emitSignal();
}

// Predicts through `runner`, then writes row by row. The runner must not return before the job has
// finished, because the prediction is read right after it. A cancelled run returns an outcome with
// neither error nor changed layers.
TotalSegmentatorLogic::RunOutcome TotalSegmentatorLogic::runModel(const Runner &runner)
{
    RunOutcome outcome;
    if (!m_model || !dataSet() || !dataSet()->image())
        return outcome;
    // What the run works with is fixed now: the rows may be rebuilt while it predicts.
    const std::shared_ptr<ML::MachineLearningModel> model = m_model;
    const std::vector<std::string> labelNames = m_labelNames;
    const std::vector<LabelMapping> rows = m_mappings.rows();
    const SharedImageSet &image = *dataSet()->image();

    // Stays empty if the runner does not call the job, which is then reported like a failed
    // prediction.
    std::optional<Utils::Expected<std::unique_ptr<SharedImageSet>, Error>> prediction;
    runner([&](Progress &progress) {
        model->setProgress(&progress);
        prediction = model->predict(image);
        // The model outlives this call and the progress object need not, so the pointer is taken
        // back.
        model->setProgress(nullptr);
    });
    display().update();
    if (!prediction || !*prediction) {
        if (prediction && prediction->error().code == Error::Code::Cancelled)
            return outcome;
        outcome.error = "Prediction of the model failed";
        return outcome;
    }
    // The three stars unwrap the optional, the Expected and the unique_ptr, each still to be
    // non-null here.
    SharedImageSet &predicted = ***prediction;
    const auto *classes = predicted.mem(-1) ? predicted.mem(-1)->as<unsigned char>() : nullptr;
    // remap takes one element count for both buffers, so the grids must agree before it is called.
    const auto sameGrid = [](const ImageDescriptor &a, const ImageDescriptor &b) {
        return a.width == b.width && a.height == b.height && a.slices == b.slices
               && a.channels == b.channels;
    };

    // Several rows may write the same layer; the set gives that layer one undo level and keeps the
    // indices ascending.
    std::set<std::size_t> changed;
    for (const LabelMapping &row : rows) {
        if (row.selection == 0)
            continue;
        // Selections start at 1, and 0 means no class. With the names liver and spleen, 2 picks
        // spleen at index 1 and also matches voxels predicted as 2. A value outside the list gives
        // an empty text and the row is skipped.
        const std::string text = row.selection > 0 && row.selection <= int(labelNames.size())
                                     ? labelNames[std::size_t(row.selection - 1)]
                                     : std::string();
        if (text.empty()) {
            QVX_LOG_ERROR(
                "", "The combobox value {} is not a supported label. This shouldn't happen", text);
            continue;
        }
        const std::size_t layerIndex = std::size_t(row.layerIndex);
        // The rows are a copy from before the run, so the layer may be gone. A negative index
        // turns into a huge size_t and fails this bound too.
        DataSet::PixelwiseData *layer = layerIndex < dataSet()->pixelwiseLayerCount()
                                            ? dataSet()->pixelwise(layerIndex)
                                            : nullptr;
        if (!layer || !layer->labelMap()) {
            QVX_LOG_ERROR("",
                          "Layer with index {} does not exist anymore. This shouldn't happen. "
                          "Layer will be ignored.",
                          layerIndex);
            continue;
        }
        SharedImageSet &labelMap = *layer->labelMap();
        auto *labels = labelMap.mem(-1) ? labelMap.mem(-1)->as<unsigned char>() : nullptr;
        if (!labels || !classes || !sameGrid(labels->descriptor(), classes->descriptor())) {
            QVX_LOG_ERROR("",
                          "The output of the model is not compatible with the labelmap and will "
                          "be ignored.");
            continue;
        }
        // The row chose a place in the model's list: two classes of the same name stay apart.
        const int c = row.selection;
        QVX_LOG_DEBUG("", "Mapping {} ({}) to layer {}, label value {}", text, c, layerIndex,
                      int(row.labelValue));
        // A row that changes no voxel (its class predicts none, and its label is painted
        // nowhere) leaves its layer as it was: no change is noted and no undo level recorded.
        if (!PredictionRemap::remap(classes->pointer(), labels->pointer(),
                                    std::size_t(classes->descriptor().numElements()), uint8_t(c),
                                    row.labelValue))
            continue;
        labelMap.get(-1)->setDirtyMem();
        layer->setLabels(labelMap);
        changed.insert(layerIndex);
    }
    display().update();

    // One level per layer written, each on its own layer's history.
    const std::size_t frame = std::size_t(std::max(0, image.selection().focus()));
    for (std::size_t layerIndex : changed)
        shared().undo.recordUndoLevel("Automatic Segmentation", {frame}, layerIndex);
    outcome.changedLayers.assign(changed.begin(), changed.end());
    return outcome;
}

}  // namespace Quarvex
