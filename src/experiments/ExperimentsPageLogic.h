#pragma once

#include "experiments/ExperimentResultsModel.h"
#include "project/Experiments.h"

#include <Quarvex/Core/Configurable.h>
#include <Quarvex/Core/Signal.h>

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace Quarvex {

class DataDescriptor;
class Project;
class ProjectSortFilter;
class SharedImageSet;
class ThumbnailLoader;

/// What the experiments page asks of the user and tells the user: the page answers with message
/// boxes over itself.
class ExperimentsPagePrompts
{
public:
    enum class RunScope { All, Selection, Cancel };

    virtual ~ExperimentsPagePrompts() = default;
    /// A question with Yes and No; true for Yes.
    virtual bool askYesNo(const QString &title, const QString &text) = 0;
    /// Whether to run on every dataset ("Run on all"), the database page's list ("Run only on
    /// selection"), or not at all.
    virtual RunScope askRunScope(const QString &title, const QString &text) = 0;
    virtual void showError(const QString &title, const QString &text) = 0;
    /// Runs `work` off the GUI thread while the page waits behind a progress window titled
    /// `title`, then `done` on the GUI thread.
    virtual void runInBackground(const QString &title, std::function<void()> work,
                                 std::function<void()> done)
        = 0;
};

/// The experiments page's state and decisions: the chosen experiment and dataset, the rows and
/// their filters, the score summary, the datasets a new experiment runs on and promoting results
/// to label maps. Follows the project and its experiments. GUI thread.
class ExperimentsPageLogic : public SignalReceiver, public Configurable
{
public:
    using Result = Experiments::Experiment::Result;

    /// The references outlive the logic; the thumbnail loader may be null.
    ExperimentsPageLogic(Project &project, const ProjectSortFilter &sortFilter,
                         ThumbnailLoader *thumbnails, ExperimentsPagePrompts &prompts);
    ~ExperimentsPageLogic() override;

    Project &project() const { return m_project; }
    Experiments &experiments() const;
    ExperimentResultsModel &model() { return m_model; }
    ExperimentResultsSortModel &sortModel() { return m_sortModel; }

    Experiments::Experiment *currentExperiment() const { return m_experiment; }
    std::size_t currentLayer() const { return m_layer; }
    DataDescriptor *currentDescriptor() const { return m_descriptor; }

    /// Shows the experiment's results (null: none). Offers to score again results whose label
    /// map changed since (writable projects). An experiment whose layer is gone is not taken.
    void changeCurrentExperiment(Experiments::Experiment *experiment);
    void changeCurrentDescriptor(DataDescriptor *descriptor);

    /// "Average: a / Median: m" of the shown experiment over its scored results, followed by
    /// " (n of m results scored)" when some results have no score; empty without one.
    const QString &summaryText() const { return m_summary; }
    /// "shown / all datasets".
    QString countText() const;
    /// The file-dialog filters for choosing what an experiment runs.
    QStringList scriptFilters(bool pythonAvailable) const;
    /// The datasets a new experiment runs on: the database page's list, or every dataset when
    /// it shows all or the user says so; nothing when the user cancels.
    std::optional<std::vector<DataDescriptor *>> datasetsToRun();

    /// Replaces the label maps of the results' datasets (and their thumbnails) by the results,
    /// after asking. Both files are copied before either is replaced: a copy that fails is told
    /// and leaves that dataset's label map, thumbnail, record and accuracy as they were.
    void useResultsAsLabels(const std::vector<Result *> &results);

    /// The choices of what the views show beside the image.
    static QStringList visualizationItems(bool hasGroundTruth);
    /// 0 where neither map labels a voxel, 2 ("Agreement", green) where both agree on a label,
    /// 1 ("Disagreement", red) elsewhere; on the image's grid. Null when the maps do not have
    /// the image's frames.
    static std::unique_ptr<SharedImageSet> makeDifferenceMap(const SharedImageSet &image,
                                                             const SharedImageSet &result,
                                                             const SharedImageSet &groundTruth);

    bool preferPythonOverWorkspaces() const { return m_preferPython; }
    void configure(const Properties *properties) override;
    void configuration(Properties *properties) const override;
    /// The block configuration() writes for a page never configured, without a page.
    static void defaultConfiguration(Properties *properties);

    /// The current experiment changed (its rows, summary and the current dataset may too).
    Signal<> signalExperimentChanged;
    /// The current dataset changed.
    Signal<> signalDescriptorChanged;
    /// The rows' content changed (accuracies, labels) without another experiment.
    Signal<> signalRowsChanged;

private:
    void refreshSummary(bool scoresKnown);

    Project &m_project;
    const ProjectSortFilter &m_sortFilter;
    ThumbnailLoader *m_thumbnails;
    ExperimentsPagePrompts &m_prompts;
    ExperimentResultsModel m_model;
    ExperimentResultsSortModel m_sortModel;
    Experiments::Experiment *m_experiment = nullptr;
    std::size_t m_layer = 0;
    DataDescriptor *m_descriptor = nullptr;
    QString m_summary;
    static constexpr bool kPreferPythonByDefault = true;
    bool m_preferPython = kPreferPythonByDefault;
};

}  // namespace Quarvex
