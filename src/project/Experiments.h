#pragma once

#include <Quarvex/Core/Configurable.h>
#include <Quarvex/Core/Signal.h>

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace Quarvex {

class DataDescriptor;
class Project;
class Properties;

/// A project's list of experiments: runs of an algorithm over datasets for one label-map layer,
/// each with one result file per dataset. Owned by its project; GUI thread only.
class Experiments : public SignalReceiver, public Configurable
{
public:
    struct Experiment
    {
        struct Result
        {
            DataDescriptor *descriptor = nullptr;  ///< not owned
            double accuracy = -1.0;                ///< negative: not scored
            uint64_t labelTimestamp = 0;
        };

        QString name;  ///< unique in the project; names the experiment's folders
        QString comment;
        uint64_t date = 0;  ///< milliseconds since the Unix epoch
        QString layerId;
        QString scriptName;
        std::vector<Result> results;
    };

    explicit Experiments(const Project &project);
    ~Experiments() override;
    Experiments(const Experiments &) = delete;
    Experiments &operator=(const Experiments &) = delete;

    /// Writes one sub-block per experiment, "0", "1", ... (null does nothing).
    void configuration(Properties *properties) const override;
    /// Reads sub-blocks "0", "1", ... up to the first gap; results bind to datasets by
    /// identifier. Throws std::runtime_error on a missing key; the list then stays unchanged.
    void configure(const Properties *properties) override;

    const std::vector<std::unique_ptr<Experiment>> &experiments() const { return m_experiments; }
    std::optional<std::size_t> layerIndexOfExperiment(const Experiment *experiment) const;
    QString experimentDir(const Experiment &experiment) const;
    QString experimentResultPath(const Experiment &experiment,
                                 const DataDescriptor &descriptor) const;
    QString experimentThumbnailDir(const Experiment &experiment) const;
    QString experimentResultThumbnailPath(const Experiment &experiment,
                                          const DataDescriptor &descriptor) const;

    /// The label values an experiment of the layer is scored on: those of the project layer
    /// at that index (the index must be valid).
    std::vector<uint8_t> scoredLabelValues(std::size_t layerIndex) const;

    /// Appends a finished experiment (its folders are in place) and announces it.
    const Experiment *addExperiment(std::unique_ptr<Experiment> experiment);
    /// Deletes the experiment's folders (only when they lie inside the project) and the entry.
    void removeExperiment(const Experiment *experiment);
    /// Replaces the comment of an experiment of the list; others are ignored.
    void setComment(const Experiment *experiment, const QString &comment);
    /// Scores again every result whose dataset's label map changed since it was scored, or that
    /// was never scored. True when afterwards every result is scored and current; a result that
    /// cannot be scored (no label map, no result file) keeps its values.
    bool updateAccuracyScoresOfExperiment(Experiment *experiment);

    /// A result's new score, as updateAccuracyScoresOfExperiment would set it.
    struct ScoreUpdate
    {
        std::size_t result = 0;  ///< index into the experiment's results
        double accuracy = -1.0;
        uint64_t labelTimestamp = 0;
    };
    /// What rescoring reads, taken on the GUI thread: scoreUpdates() then runs on any thread.
    struct ScoreJob
    {
        struct Item
        {
            std::size_t result = 0;
            /// The dataset whose label map of `layer` is the reference.
            const DataDescriptor *descriptor = nullptr;
            std::size_t layer = 0;
            uint64_t labelTimestamp = 0;
            QString resultPath;
            QString name;
        };
        std::vector<Item> items;
        std::vector<uint8_t> values;
        /// Some result cannot be scored (its dataset has no label map).
        bool incomplete = false;
    };
    /// The results of the experiment that need scoring; empty when it is not of this project.
    ScoreJob scoreJob(const Experiment *experiment) const;
    /// Scores the job's results (reads files; any thread while the records stay). `complete` tells
    /// whether every one of them could be scored.
    static std::vector<ScoreUpdate> scoreUpdates(const ScoreJob &job, bool &complete);
    /// Sets the scores on the experiment, when it is still in the list.
    void applyScoreUpdates(Experiment *experiment, const std::vector<ScoreUpdate> &updates);
    /// Removes every experiment whose layer is no longer a label-map layer of the project.
    void removeExperimentsOfDeletedLayers();
    /// Drops the dataset's result, with its files, from every experiment; null does nothing.
    void removeDataFromDescriptor(const DataDescriptor *descriptor);

    Signal<const Experiment *> experimentAdded;
    Signal<const Experiment *> experimentAboutToBeRemoved;
    Signal<const Experiment *> experimentChanged;
    Signal<> experimentsChanged;

private:
    bool contains(const Experiment *experiment) const;

    const Project &m_project;
    std::vector<std::unique_ptr<Experiment>> m_experiments;
};

}  // namespace Quarvex
