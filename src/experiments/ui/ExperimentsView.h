#pragma once

#include "experiments/ExperimentsPageLogic.h"

#include <Quarvex/Core/Configurable.h>
#include <Quarvex/Core/Signal.h>

#include <QWidget>

#include <memory>

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class QTableWidget;
class QToolButton;
class QVBoxLayout;
class QWidget;

namespace Quarvex {

namespace UI {
class SettingBinding;
}

class DisplayWidgetMulti;
class Project;
class ProjectSortFilter;
class SharedImageSet;
class TagFilterDropDown;
class ThumbnailLoader;

/// The experiments page: runs an algorithm over the project's datasets into a new experiment,
/// lists the experiments and the chosen one's results with their accuracy, and shows a
/// result's dataset with the result, its ground truth or their difference. GUI thread.
class ExperimentsView : public QWidget, public SignalReceiver, public Configurable
{
    Q_OBJECT

public:
    ExperimentsView(Project &project, ProjectSortFilter &sortFilter, ThumbnailLoader &thumbnails,
                    QWidget *parent = nullptr);
    ~ExperimentsView() override;

    ExperimentsPageLogic &logic() { return *m_logic; }
    void configure(const Properties *properties) override;
    void configuration(Properties *properties) const override;

    /// Runs the file over the datasets (all or the database page's list) in the background;
    /// selects the new experiment when the run added one.
    void runExperiment(const QString &name, const QString &scriptPath);
    bool isRunning() const { return m_running; }

    /// What the views show of the current dataset (null when nothing was loaded).
    const SharedImageSet *image() const { return m_image.get(); }
    const SharedImageSet *result() const { return m_result.get(); }
    const SharedImageSet *groundTruth() const { return m_groundTruth.get(); }
    const SharedImageSet *difference() const { return m_difference.get(); }
    DisplayWidgetMulti *display() const { return m_display; }
    /// Whether the chosen result's images are still being read.
    bool isLoading() const { return m_loading; }

Q_SIGNALS:
    /// A run ended; `added` when it added an experiment.
    void runFinished(bool added);

private:
    class Prompts;
    class Delegate;
    struct LoadJob;
    struct LoadedResult;
    struct LoadsInFlight;

    void setupUI();
    /// The form that starts an experiment, above a stretch.
    QVBoxLayout *buildNewExperimentColumn();
    /// The new-experiment form beside the list of previous experiments.
    QWidget *buildSidePanel();
    /// The results of the chosen experiment: filters, table and score summary.
    QWidget *buildResultsPanel();
    /// The choice of what the views show, above the views.
    QWidget *buildVisualizationPanel();
    void setupSignals();
    /// The project's and the logic's signals.
    void setupLogicSignals();
    /// The two tables' selections and edits, and the choice of what the views show.
    void setupTableSignals();
    /// The user chose a row of the experiments table, or none.
    void chooseExperiment();
    /// The user edited a cell of the experiments table.
    void editComment(int row, int column);
    void bindVisualization();
    void setupFilterSignals();
    void setupActions();
    void refreshExperimentsTable();
    /// Writes the experiments into the table and selects the current one's row.
    void fillExperimentsTable();
    void refreshLayers();
    void refreshCounts();
    void experimentChanged();
    void descriptorChanged();
    void reloadLabels();
    /// Reads the chosen result's images on a worker (the dataset's image too with
    /// `withImage`) and shows them when they arrive, unless another choice came first.
    void load(bool withImage);
    /// Worker thread: reads what `job` names into `read`.
    static void readLoad(const LoadJob &job, LoadedResult &read, LoadsInFlight &inFlight);
    /// Shows what the latest load read.
    void showLoaded(bool withImage, LoadedResult &read, const QString &id);
    /// Takes the read image (null when it could not be read, which is said) and makes the views
    /// for it.
    void showImage(std::shared_ptr<SharedImageSet> image, const QString &name);
    void refreshVisibleData();
    /// Shows the current dataset's row as the results table's selection.
    void selectCurrentDescriptorRow();
    void showCurrentDescriptorRow();
    void browseForScript();
    void thumbnailRegenerated(const QString &path, const QString &id);
    std::vector<Experiments::Experiment::Result *> selectedResults() const;

    Project &m_project;
    ThumbnailLoader &m_thumbnails;
    std::unique_ptr<Prompts> m_prompts;
    std::unique_ptr<ExperimentsPageLogic> m_logic;
    Delegate *m_delegate = nullptr;
    DisplayWidgetMulti *m_display = nullptr;
    TagFilterDropDown *m_tagFilter = nullptr;
    bool m_running = false;

    QLineEdit *m_nameEdit = nullptr;
    QLabel *m_layerLabel = nullptr;
    QComboBox *m_layerCombo = nullptr;
    QLineEdit *m_scriptEdit = nullptr;
    QToolButton *m_browse = nullptr;
    QPushButton *m_run = nullptr;
    QWidget *m_newExperiment = nullptr;
    QTableWidget *m_experimentsTable = nullptr;
    QLineEdit *m_nameFilter = nullptr;
    QLabel *m_countLabel = nullptr;
    QTableView *m_resultsTable = nullptr;
    QLabel *m_summary = nullptr;
    QComboBox *m_visualization = nullptr;
    /// The entry of m_visualization the user chose; the list keeps it while it offers it.
    QString m_visualizationChoice;
    /// The choice changes only through its combo box and the refill of its list.
    Signal<> m_visualizationShown;
    UI::SettingBinding *m_visualizationBinding = nullptr;
    UI::SettingBinding *m_experimentsBinding = nullptr;
    UI::SettingBinding *m_resultsBinding = nullptr;
    /// Emitted when the rows refused a sort: the header shows the rows' order again.
    Signal<> m_sortRefused;

    /// Shared with the worker that derives the difference map from it.
    std::shared_ptr<SharedImageSet> m_image;
    std::unique_ptr<SharedImageSet> m_result;
    std::unique_ptr<SharedImageSet> m_groundTruth;
    std::unique_ptr<SharedImageSet> m_difference;
    /// Counts the loads started; a load that finds a later one started drops what it read.
    uint64_t m_loadGeneration = 0;
    /// The loads still reading, which the page cancels and waits for when it goes.
    std::shared_ptr<LoadsInFlight> m_loadsInFlight;
    bool m_loading = false;
};

}  // namespace Quarvex
