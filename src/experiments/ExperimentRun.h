#pragma once

#include "experiments/ExperimentAlgorithm.h"
#include "project/Experiments.h"

#include <Quarvex/Core/Error.h>
#include <Quarvex/Core/Expected.h>

#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace Quarvex {

class DataDescriptor;
class Progress;
class Project;

/// One run of an algorithm over datasets of a local project that becomes a new experiment: the
/// results are written into a temporary folder of the run's own inside the project and moved
/// into the experiment's folders only when the run completes, so a failed run leaves nothing.
/// Preparing and completing happen on the GUI thread; processing may happen on a worker while
/// the project stays unchanged.
class ExperimentRun
{
public:
    using AlgorithmFactory
        = std::function<Utils::Expected<std::unique_ptr<ExperimentAlgorithm>, Error>(
            ExperimentAlgorithmKind, const QString &path)>;

    struct Request
    {
        QString name;
        /// A file path or a "file:///" address.
        QString scriptPath;
        /// Processed in this order.
        std::vector<DataDescriptor *> datasets;
        /// Among the project's label-map layers.
        std::size_t layerIndex = 0;
    };

    /// Checks the request, makes the name safe and unique and creates the run's temporary
    /// folder. An error with an empty message (no name, no such layer) is not shown.
    static Utils::Expected<std::unique_ptr<ExperimentRun>, Error>
    prepare(Project &project, Request request,
            AlgorithmFactory factory = &createExperimentAlgorithm);

    /// Removes the temporary folder unless the run completed.
    ~ExperimentRun();
    ExperimentRun(const ExperimentRun &) = delete;
    ExperimentRun &operator=(const ExperimentRun &) = delete;

    /// Where the processing time went, in milliseconds summed over the datasets.
    struct Timings
    {
        double loading = 0.0;  ///< image and label map
        double running = 0.0;  ///< the algorithm and the check of its label map
        double scoring = 0.0;
        double saving = 0.0;  ///< result file and thumbnail
    };

    /// The experiment's final name.
    const QString &name() const { return m_experiment->name; }
    /// Where the results go while the run lasts.
    const QString &temporaryFolder() const { return m_tempFolder; }

    /// Runs the algorithm on dataset after dataset. A cancel of `progress` (may be null) is
    /// noticed before each dataset, and stops a script within its dataset; either way the run
    /// keeps the datasets completed before it. The first failure ends the loop and is kept for
    /// complete(). A dataset whose layer holds no label map is run but not scored (accuracy -1).
    void processDatasets(Progress *progress);

    /// A box to show before the failure that complete() gives.
    struct Notice
    {
        QString title;
        QString text;
    };
    /// What the user is told first when the run failed (a model that could not run).
    const std::vector<Notice> &notices() const { return m_notices; }
    const Timings &timings() const { return m_timings; }
    /// Moves the results into the experiment's folders and adds the experiment to the project;
    /// after a failure removes every file of the run instead and gives the failure.
    Utils::Expected<const Experiments::Experiment *, Error> complete();

    /// The name with each of < > : " / \ | ? * replaced by "_" (and a name of dots made
    /// usable as a folder name).
    static QString safeName(QString name);
    /// The name, numbered "_2", "_3", ... until no experiment of the list has it.
    static QString uniqueName(QString name, const Experiments &experiments);

private:
    ExperimentRun(Project &project, Request request, AlgorithmFactory factory);
    void processDataset(DataDescriptor &descriptor, std::unique_ptr<ExperimentAlgorithm> &algorithm,
                        const std::function<bool()> &canceled);
    Utils::Expected<void, Error> moveIntoPlace();
    void removeTemporaryFolder();

    Project &m_project;
    Request m_request;
    AlgorithmFactory m_factory;
    ExperimentAlgorithmKind m_kind = ExperimentAlgorithmKind::Model;
    QString m_scriptPath;
    QString m_tempFolder;
    std::vector<uint8_t> m_labelValues;
    std::unique_ptr<Experiments::Experiment> m_experiment;
    std::optional<Error> m_failure;
    std::vector<Notice> m_notices;
    bool m_completed = false;
    Timings m_timings;
};

/// Prepares, processes and completes a run on the calling thread.
Utils::Expected<const Experiments::Experiment *, Error>
runExperiment(Project &project, ExperimentRun::Request request, Progress *progress,
              ExperimentRun::AlgorithmFactory factory = &createExperimentAlgorithm);

}  // namespace Quarvex
