/*
 * Keeps a project's experiments: saves and restores them as numbered blocks, builds the paths of
 * their files, scores their results against the datasets' label maps and deletes them together
 * with their folders. Scoring runs in three steps: scoreJob() picks the results that are out of
 * date, scoreUpdates() loads the files and computes scores without touching the list, and
 * applyScoreUpdates() writes them back. Callers hold plain pointers to entries the list owns, so
 * the scoring steps that take one look it up before reading through it.
 */
#include "project/Experiments.h"

#include "common/AccuracyScore.h"
#include "dataset/DataDescriptor.h"
#include "io/ImageLoading.h"
#include "project/IdentifierCheck.h"
#include "project/Project.h"
#include "project/ProjectFolder.h"

#include <Quarvex/Core/Error.h>
#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Properties.h>
#include <Quarvex/Data/SharedImageSet.h>

#include <QFile>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace Quarvex {

namespace {

// Reads a mandatory value. A key that param() cannot deliver ends the whole configure() call with
// an exception carrying the given text.
template <class T> T require(const Properties &block, const char *key, const char *error)
{
    T value{};
    if (!block.param(key, value))
        throw FileFormatError(error);
    return value;
}

QString requireText(const Properties &block, const char *key, const char *error)
{
    return QString::fromStdString(require<std::string>(block, key, error));
}

}  // namespace

Experiments::Experiments(const Project &project)
    : m_project(project)
{
}

Experiments::~Experiments() = default;

void Experiments::configuration(Properties *properties) const
{
    if (!properties)
        return;
    for (std::size_t i = 0; i < m_experiments.size(); ++i) {
        const Experiment &experiment = *m_experiments[i];
        Properties *block = properties->addSubProperties(std::to_string(i));
        block->setParam("name", experiment.name.toStdString());
        block->setParam("comment", experiment.comment.toStdString());
        block->setParam("date", experiment.date);
        block->setParam("scriptName", experiment.scriptName.toStdString());
        block->setParam("layerId", experiment.layerId.toStdString());
        Properties *results = block->addSubProperties("results");
        // Counts the entries written, not the position in the list. With three results of which
        // the middle one has no descriptor, the entries become "0" and "1"; numbering by position
        // would write "0" and "2", and configure(), which stops at the first gap, would lose the
        // last one.
        std::size_t j = 0;
        for (const Experiment::Result &result : experiment.results) {
            // A result is kept only while its dataset exists.
            if (!result.descriptor)
                continue;
            Properties *entry = results->addSubProperties(std::to_string(j++));
            entry->setParam("identifier", result.descriptor->identifier().toStdString());
            entry->setParam("accuracy", result.accuracy);
            entry->setParam("labelTimestamp", result.labelTimestamp);
        }
    }
}

void Experiments::configure(const Properties *properties)
{
    if (!properties)
        return;
    // Filled apart from the member and moved in at the end, so an exception halfway leaves the
    // current list as it was. The final move destroys the previous experiments, and pointers to
    // them must not be used afterwards.
    std::vector<std::unique_ptr<Experiment>> experiments;
    for (std::size_t i = 0;; ++i) {
        const Properties *block = properties->subProperties(std::to_string(i));
        if (!block)
            break;
        auto experiment = std::make_unique<Experiment>();
        experiment->name = requireText(*block, "name", "Missing experiment name");
        // The comment may be absent and is then empty; the other values of the block are
        // mandatory.
        experiment->comment = QString::fromStdString(block->param<std::string>("comment", {}));
        experiment->date = require<uint64_t>(*block, "date", "Missing experiment date");
        experiment->scriptName = requireText(*block, "scriptName", "Missing script name");
        experiment->layerId = requireText(*block, "layerId", "Missing layer ID");
        const Properties *results = block->subProperties("results");
        if (!results)
            throw FileFormatError("Missing resuts");
        for (std::size_t j = 0;; ++j) {
            const Properties *entry = results->subProperties(std::to_string(j));
            if (!entry)
                break;
            Experiment::Result result;
            const QString id = requireText(*entry, "identifier", "Missing result identifier");
            // The datasets must already be in the project at this point, because a result whose
            // identifier finds none is dropped below.
            result.descriptor = m_project.findDescriptorFromID(id);
            result.accuracy = require<double>(*entry, "accuracy", "Missing result accuracy");
            result.labelTimestamp
                = require<uint64_t>(*entry, "labelTimestamp", "Missing result timestamp");
            // A result of a dataset that no longer exists cannot be shown, scored or written.
            if (result.descriptor)
                experiment->results.push_back(result);
            else
                QVX_LOG_WARN("", "Dropping experiment result of unknown dataset {}",
                             id.toStdString());
        }
        experiments.push_back(std::move(experiment));
    }
    m_experiments = std::move(experiments);
}

// An experiment stores the id of its layer, not its position, so the index is searched on each
// call and stays right when layers are added, removed or reordered.
std::optional<std::size_t> Experiments::layerIndexOfExperiment(const Experiment *experiment) const
{
    if (!experiment)
        return std::nullopt;
    const auto &layers = m_project.pixelwiseLayers();
    for (std::size_t i = 0; i < layers.size(); ++i)
        if (layers[i]->id() == experiment->layerId)
            return i;
    return std::nullopt;
}

/// Whether the experiment's name may serve as the name of its folders; logs when it may not.
/// The name comes from the project file, which anyone may have written.
static bool usableAsFolderName(const QString &name)
{
    // An empty name would turn the path into the common parent of all experiment folders, which
    // removeExperiment() must not be handed as the folder of one experiment.
    if (!name.isEmpty() && Utils::isSafeIdentifier(name))
        return true;
    QVX_LOG_ERROR("", "The experiment name '{}' cannot be used as a folder name",
                  name.toStdString());
    return false;
}

QString Experiments::experimentDir(const Experiment &experiment) const
{
    if (!usableAsFolderName(experiment.name))
        return {};
    return m_project.settings().path + "/experiments/" + experiment.name + "/";
}

QString Experiments::experimentResultPath(const Experiment &experiment,
                                          const DataDescriptor &descriptor) const
{
    // An empty folder is passed on as an empty path. Appending the file name to it would give a
    // relative path such as "id.qvf", outside the project.
    const QString folder = experimentDir(experiment);
    return folder.isEmpty() ? folder : folder + descriptor.identifier() + ".qvf";
}

QString Experiments::experimentThumbnailDir(const Experiment &experiment) const
{
    if (!usableAsFolderName(experiment.name))
        return {};
    return m_project.settings().path + "/thumbnails/experiments/" + experiment.name + "/";
}

QString Experiments::experimentResultThumbnailPath(const Experiment &experiment,
                                                   const DataDescriptor &descriptor) const
{
    const QString folder = experimentThumbnailDir(experiment);
    return folder.isEmpty() ? folder : folder + descriptor.identifier() + ".png";
}

// Compares addresses without reading through the pointer, so callers can ask about an experiment
// that may have left the list.
bool Experiments::contains(const Experiment *experiment) const
{
    return experiment
           && std::any_of(m_experiments.begin(), m_experiments.end(),
                          [&](const auto &entry) { return entry.get() == experiment; });
}

// Value 0 is left out of the score: a layer with the label values 0, 1 and 3 is scored on 1 and 3.
// An index out of range throws from at().
std::vector<uint8_t> Experiments::scoredLabelValues(std::size_t layerIndex) const
{
    std::vector<uint8_t> values;
    for (const auto &label : m_project.pixelwiseLayers().at(layerIndex)->types())
        if (label.value != 0)
            values.push_back(label.value);
    return values;
}

const Experiments::Experiment *Experiments::addExperiment(std::unique_ptr<Experiment> experiment)
{
    // The plain pointer is taken before the move empties `experiment`. The signals come after the
    // insertion, so receivers already find the new entry in the list.
    const Experiment *added = experiment.get();
    m_experiments.push_back(std::move(experiment));
    experimentAdded(added);
    experimentsChanged();
    return added;
}

void Experiments::setComment(const Experiment *experiment, const QString &comment)
{
    // The caller's pointer is const and serves only as a key; the change is made through the
    // list's own entry.
    for (const auto &entry : m_experiments)
        if (entry.get() == experiment) {
            entry->comment = comment;
            experimentChanged(experiment);
            return;
        }
}

bool Experiments::updateAccuracyScoresOfExperiment(Experiment *experiment)
{
    // The order matters: layerIndexOfExperiment() reads the experiment's layer id, so contains()
    // has to confirm the pointer first.
    if (!contains(experiment) || !layerIndexOfExperiment(experiment))
        return false;
    const ScoreJob job = scoreJob(experiment);
    bool complete = true;
    const std::vector<ScoreUpdate> updates = scoreUpdates(job, complete);
    applyScoreUpdates(experiment, updates);
    // Two kinds of gaps count here: `job.incomplete` stands for results left out because their
    // dataset has no label map, `complete` for those whose files could not be loaded or compared.
    return complete && !job.incomplete;
}

Experiments::ScoreJob Experiments::scoreJob(const Experiment *experiment) const
{
    ScoreJob job;
    if (!contains(experiment))
        return job;
    const std::optional<std::size_t> layer = layerIndexOfExperiment(experiment);
    if (!layer)
        return job;
    job.values = scoredLabelValues(*layer);
    for (std::size_t i = 0; i < experiment->results.size(); ++i) {
        const Experiment::Result &result = experiment->results[i];
        const DataDescriptor::PixelwiseData &record = *result.descriptor->pixelwise(*layer);
        // A score is current when it was computed from the label map file as it is now. A result
        // scored at timestamp 100 is skipped while the file still has 100 and taken up once the
        // file has 120; a negative accuracy is taken up whatever the timestamps say.
        if (result.labelTimestamp == record.fileTimestamp() && result.accuracy >= 0.0)
            continue;
        if (!record.hasData()) {
            job.incomplete = true;
            continue;
        }
        // The item carries the paths, the name and the timestamp along, so scoreUpdates() does not
        // need the experiment, which may be removed meanwhile. The timestamp is taken before the
        // label map is loaded: if the file changes in between, the stored value is the older one
        // and the next scoreJob() picks the result again.
        job.items.push_back({i, result.descriptor, *layer, record.fileTimestamp(),
                             experimentResultPath(*experiment, *result.descriptor),
                             result.descriptor->name()});
    }
    return job;
}

std::vector<Experiments::ScoreUpdate> Experiments::scoreUpdates(const ScoreJob &job, bool &complete)
{
    complete = true;
    std::vector<ScoreUpdate> updates;
    for (const ScoreJob::Item &item : job.items) {
        // The reference is loaded first, and the result file is read only when there is a
        // reference to compare it with.
        auto reference = item.descriptor->pixelwise(item.layer)->loadLabelMap(nullptr);
        const auto produced
            = reference && *reference
                  ? IO::loadSharedImageSetFromPath(item.resultPath, {}, nullptr, nullptr)
                  : nullptr;
        if (!produced) {
            complete = false;
            continue;
        }
        const double accuracy = Utils::computeAccuracyScore(**reference, *produced, job.values);
        // A negative accuracy means that the two could not be compared. It is not passed on, so
        // the result keeps its earlier score and timestamp.
        if (accuracy < 0.0) {
            QVX_LOG_WARN("", "The experiment result of {} does not fit its label map",
                         item.name.toStdString());
            complete = false;
            continue;
        }
        updates.push_back({item.result, accuracy, item.labelTimestamp});
    }
    return updates;
}

void Experiments::applyScoreUpdates(Experiment *experiment, const std::vector<ScoreUpdate> &updates)
{
    // The experiment may have been removed while the scores were computed; they are then
    // discarded.
    if (!contains(experiment))
        return;
    for (const ScoreUpdate &update : updates)
        if (update.result < experiment->results.size()) {
            // Accuracy and timestamp are set together, since scoreJob() judges by both whether the
            // score is current.
            experiment->results[update.result].accuracy = update.accuracy;
            experiment->results[update.result].labelTimestamp = update.labelTimestamp;
        }
}

void Experiments::removeExperiment(const Experiment *experiment)
{
    const auto it = std::find_if(m_experiments.begin(), m_experiments.end(),
                                 [&](const auto &entry) { return entry.get() == experiment; });
    if (!experiment || it == m_experiments.end())
        return;
    // Announced while the entry and its files still exist, so receivers can read the experiment
    // and let go of their pointers to it.
    experimentAboutToBeRemoved(experiment);
    const QString root = m_project.settings().path;
    // The folder paths are built from the experiment's name, so both removals have to come before
    // the erase that destroys it.
    ProjectFolder::removeRecursivelyInside(root, root + "/experiments", experimentDir(*experiment));
    ProjectFolder::removeRecursivelyInside(root, root + "/thumbnails/experiments",
                                           experimentThumbnailDir(*experiment));
    m_experiments.erase(it);
    experimentsChanged();
}

void Experiments::removeExperimentsOfDeletedLayers()
{
    // Collected first because removeExperiment() erases from `m_experiments`, which would
    // invalidate the iterators of a loop over it. The collected pointers stay valid, as each
    // experiment is a heap object of its own.
    std::vector<const Experiment *> orphans;
    for (const auto &experiment : m_experiments)
        if (!layerIndexOfExperiment(experiment.get()))
            orphans.push_back(experiment.get());
    for (const Experiment *experiment : orphans)
        removeExperiment(experiment);
}

// Has to run while the descriptor is still alive: its identifier is needed for the file paths, and
// results left pointing to it would dangle.
void Experiments::removeDataFromDescriptor(const DataDescriptor *descriptor)
{
    if (!descriptor)
        return;
    const QString root = m_project.settings().path;
    for (const auto &experiment : m_experiments) {
        auto &results = experiment->results;
        const auto it = std::find_if(results.begin(), results.end(), [&](const auto &result) {
            return result.descriptor == descriptor;
        });
        if (it == results.end())
            continue;
        // Files are deleted for local projects only; for other types just the entry is dropped.
        if (m_project.type() == Project::Type::Local) {
            ProjectFolder::removeFileInside(root, experimentResultPath(*experiment, *descriptor));
            ProjectFolder::removeFileInside(
                root, experimentResultThumbnailPath(*experiment, *descriptor));
        }
        results.erase(it);
    }
}

}  // namespace Quarvex
