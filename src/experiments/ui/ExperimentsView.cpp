/*
 * Builds the experiments page and connects its widgets to the logic object that holds the current
 * experiment and dataset. User actions go to the logic, and its signals come back to refresh
 * tables, counts and images. What the page itself writes into its tables and the visualization box
 * passes through bindings, so it is not mistaken for user input. Images and label maps are read on
 * a worker from a job copied on the GUI thread; each load has a number, and a result that is not
 * from the latest load is dropped. Running an experiment follows the same split: prepare and
 * complete on the GUI thread, process on a worker.
 */
#include "experiments/ui/ExperimentsView.h"

#include "common/BackgroundRun.h"
#include "common/Utils.h"
#include "common/ui/SettingBinding.h"
#include "common/ui/UiHelpers.h"
#include "dataset/DataDescriptor.h"
#include "dataset/DataSetFileRequest.h"
#include "dataset/LabelMapHelpers.h"
#include "experiments/ExperimentRun.h"
#include "io/ImageLoading.h"
#include "project/Project.h"
#include "project/ProjectSortFilter.h"
#include "project/ThumbnailLoader.h"
#include "project/ui/ProjectUi.h"
#include "views/database/ui/FilterWidgets.h"

#include <Quarvex/Core/Animations.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/GL/QtDisplayWidget.h>
#include <Quarvex/Qt/ProgressDialog.h>
#include <Quarvex/Qt/QtHelpers.h>
#include <Quarvex/Views/View.h>

#include <QAction>
#include <QComboBox>
#include <QDateTime>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <atomic>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace Quarvex {

namespace {

const QString kTitle = QStringLiteral("Experiments");
// These three texts must equal those of ExperimentsPageLogic::visualizationItems():
// refreshVisibleData() compares them with the chosen entry to find the label map to show.
const QString kResultItem = QStringLiteral("Experiment result");
const QString kGroundTruthItem = QStringLiteral("Ground truth");
const QString kDifferenceItem = QStringLiteral("Difference");

// Makes a section title without a parent; the layout it is added to places it in the page. The
// object name lets style sheets and lookups find it.
QLabel *heading(const QString &text, const char *name)
{
    auto *label = new QLabel(text);
    label->setObjectName(QString::fromLatin1(name));
    // The application's style sheet sets label fonts; a sheet of the label's own wins over it.
    label->setStyleSheet(QStringLiteral("font-size: 18pt;"));
    return label;
}

/// The label map of a file, with the layer's label names and colours; null when unreadable.
std::unique_ptr<SharedImageSet> loadLabelMap(const QString &path,
                                             const std::vector<Project::PixelwiseLabelType> &types)
{
    auto labels = IO::loadSharedImageSetFromPath(path, {}, nullptr, nullptr);
    if (!labels)
        return nullptr;
    // Marks the image as a label map before the names and colours are attached, so it is treated
    // as labels and not as intensities.
    labels->setModality(Data::Modality::Label);
    Utils::setLabelDataComponent(*labels, types, true, true, {});
    return labels;
}

}  // namespace

// Answers the logic's questions with message boxes over the page and runs its background work
// behind a modal progress window.
class ExperimentsView::Prompts final : public ExperimentsPagePrompts
{
public:
    explicit Prompts(QWidget *page)
        : m_page(page)
    {
    }

    void runInBackground(const QString &title, std::function<void()> work,
                         std::function<void()> done) override
    {
        // The dialog is application-modal, so the user cannot change the experiment or the project
        // through the page while the work runs. The finishing callback deletes it.
        auto *dialog = new ProgressDialog(UI::getProgressParent(m_page), Qt::FramelessWindowHint);
        dialog->setWindowTitle(title);
        dialog->setWindowModality(Qt::ApplicationModal);
        dialog->show();
        runOnWorker<bool>(
            m_page,
            [work = std::move(work)] {
                work();
                // The work has no result of its own; the value just gives runOnWorker something to
                // hand over.
                return true;
            },
            [dialog, done = std::move(done)](bool) {
                // The window goes first, so anything that `done` shows is not hidden behind a
                // modal dialog.
                delete dialog;
                done();
            });
    }

    bool askYesNo(const QString &title, const QString &text) override
    {
        return QMessageBox::question(m_page, title, text, QMessageBox::Yes | QMessageBox::No)
               == QMessageBox::Yes;
    }

    RunScope askRunScope(const QString &title, const QString &text) override
    {
        // Yes and No are standard buttons with new texts, so the switch below still works with
        // their standard values. Closing the box counts as Cancel and no run starts.
        QMessageBox box(QMessageBox::Question, title, text,
                        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, m_page);
        box.button(QMessageBox::Yes)->setText(QStringLiteral("Run on all"));
        box.button(QMessageBox::No)->setText(QStringLiteral("Run only on selection"));
        switch (box.exec()) {
        case QMessageBox::Yes:
            return RunScope::All;
        case QMessageBox::No:
            return RunScope::Selection;
        default:
            return RunScope::Cancel;
        }
    }

    void showError(const QString &title, const QString &text) override
    {
        UI::showError(title, text, m_page);
    }

private:
    // The parent of the boxes. The page owns this object, so the pointer stays valid as long as it
    // is used.
    QWidget *m_page;
};

/// Draws the image columns: the dataset thumbnail under the ground-truth (column 0) or result
/// (column 1) thumbnail in the layer's colours. Only asks the loader's cache; a miss is queued
/// and the cell repainted when it arrives.
class ExperimentsView::Delegate final : public QStyledItemDelegate
{
public:
    Delegate(ExperimentsPageLogic &logic, ThumbnailLoader &thumbnails, QObject *parent)
        : QStyledItemDelegate(parent)
        , m_logic(logic)
        , m_thumbnails(thumbnails)
    {
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        // The base class draws the background and the selection first; the pictures then go on
        // top.
        QStyledItemDelegate::paint(painter, option, index);
        const Experiments::Experiment *experiment = m_logic.currentExperiment();
        // The result behind the row gives the dataset. Without one, or without an experiment, the
        // cell keeps its plain background.
        const auto *result = ExperimentResultsModel::resultAt(index);
        if (!experiment || !result)
            return;
        const DataDescriptor &descriptor = *result->descriptor;
        const auto thumbnail = m_thumbnails.getThumbnail(
            descriptor.thumbnailPath(), descriptor.identifier(), false, ThumbnailLoader::LoadNext);
        if (!thumbnail)
            return;
        // Leaves a margin of 4 pixels on each side, so the selection colour stays visible around
        // the picture.
        const QRect area = option.rect.adjusted(4, 4, -4, -4);
        const QImage scaled
            = thumbnail->scaled(area.size(), Qt::KeepAspectRatio, Qt::FastTransformation);
        // Centres the scaled picture in the cell. For a cell of 100 x 100 the area is 92 x 92; a
        // thumbnail of 200 x 100 becomes 92 x 46 and starts 0 pixels to the right and 23 down.
        const QRect drawn(area.topLeft()
                              + QPoint((area.width() - scaled.width()) / 2,
                                       (area.height() - scaled.height()) / 2),
                          scaled.size());
        painter->drawImage(drawn.topLeft(), scaled);

        const std::size_t layer = m_logic.currentLayer();
        // The column decides which labels are laid over the image: those of the dataset's own
        // label map, or those of the experiment's result.
        const QString overlayPath
            = index.column() == ExperimentResultsModel::GroundTruth
                  ? descriptor.pixelwise(layer)->thumbnailPath()
                  : m_logic.experiments().experimentResultThumbnailPath(*experiment, descriptor);
        if (overlayPath.isEmpty())
            return;
        auto overlay = m_thumbnails.getThumbnail(overlayPath, descriptor.identifier(), true,
                                                 ThumbnailLoader::LoadNext);
        if (!overlay)
            return;
        // An indexed thumbnail stores a number per pixel and gets its colours from a table.
        // Setting the table at painting time makes changed label colours show without a new
        // thumbnail.
        if (overlay->format() == QImage::Format_Indexed8)
            overlay->setColorTable(m_logic.project().pixelwiseColorTable(layer));
        // The target is the rectangle of the image, so the labels cover it exactly even if
        // rounding gave the scaled overlay a slightly different size.
        painter->drawImage(
            drawn, overlay->scaled(drawn.size(), Qt::KeepAspectRatio, Qt::FastTransformation));
    }

    // Square cells, matching the fixed column widths and row height set in buildResultsPanel().
    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override
    {
        return {ExperimentResultsModel::kCellSize, ExperimentResultsModel::kCellSize};
    }

private:
    ExperimentsPageLogic &m_logic;
    ThumbnailLoader &m_thumbnails;
};

/// A progress whose tasks all count as cancelled once the page goes.
class CancelledWithPage final : public Progress
{
public:
    // Set on the GUI thread by the page's destructor and read by the workers, hence atomic. It is
    // not reset: a cancelled page starts no new loads.
    std::atomic<bool> canceled{false};

protected:
    bool isTaskCanceledExternally(const Task *) const override { return canceled.load(); }
};

// What the page and its loads share. Each load holds a shared pointer to it, so the last
// notification still has a valid object when the page is already being destroyed.
struct ExperimentsView::LoadsInFlight
{
    // Guards `count`; the cancel flag in `progress` is atomic and does without it.
    std::mutex mutex;
    // Notified after each finished load; the destructor waits on it until `count` is 0.
    std::condition_variable idle;
    // Loads that were started and have not finished reading. It goes up on the GUI thread and down
    // on the worker.
    int count = 0;
    CancelledWithPage progress;
};

// The order of the steps matters. The prompts exist before the logic that refers to them, and the
// delegate before setupUI() installs it in the table. The signals need the widgets, and
// refreshExperimentsTable() needs the binding that setupSignals() creates.
ExperimentsView::ExperimentsView(Project &project, ProjectSortFilter &sortFilter,
                                 ThumbnailLoader &thumbnails, QWidget *parent)
    : QWidget(parent)
    , m_project(project)
    , m_thumbnails(thumbnails)
    , m_prompts(std::make_unique<Prompts>(this))
    , m_logic(std::make_unique<ExperimentsPageLogic>(project, sortFilter, &thumbnails, *m_prompts))
{
    m_loadsInFlight = std::make_shared<LoadsInFlight>();
    setObjectName(QStringLiteral("Experiments"));
    m_delegate = new Delegate(*m_logic, m_thumbnails, this);
    setupUI();
    setupSignals();
    setupActions();
    refreshExperimentsTable();
    refreshCounts();
}

// Takes the page down in steps: stop the loads, cut the signals, reset the logic, then empty the
// views. Each step relies on the one before it.
ExperimentsView::~ExperimentsView()
{
    // A load still reading goes through the project's storage: it is cancelled and waited for.
    {
        // Set before waiting, so that a load under way can end early instead of reading its files
        // to the end.
        m_loadsInFlight->progress.canceled = true;
        std::unique_lock<std::mutex> lock(m_loadsInFlight->mutex);
        m_loadsInFlight->idle.wait(lock, [this] { return m_loadsInFlight->count == 0; });
    }
    // From here on the page's own handlers stay silent, so resetting the logic below does not
    // start another load or touch widgets.
    SignalReceiver::disconnectAll();
    m_logic->changeCurrentExperiment(nullptr);
    // The views outlive the images they show by the time Qt deletes the children.
    for (const auto &view : m_display->display()->views())
        view->setVisibleData({});
}

void ExperimentsView::configure(const Properties *properties)
{
    m_logic->configure(properties);
}

void ExperimentsView::configuration(Properties *properties) const
{
    m_logic->configuration(properties);
}

// Puts the panels together, with the experiments and results on the left and the visualization on
// the right. The panels are built first, because the code below the layout uses the widgets they
// create.
void ExperimentsView::setupUI()
{
    auto *experimentPanel = new QWidget;
    experimentPanel->setObjectName(QStringLiteral("ExperimentPanel"));
    auto *experimentLayout = new QVBoxLayout(experimentPanel);
    experimentLayout->addWidget(buildSidePanel(), 1);
    experimentLayout->addWidget(buildResultsPanel(), 3);

    auto *splitter = new QSplitter(Qt::Horizontal);
    splitter->setObjectName(QStringLiteral("splitter"));
    splitter->addWidget(experimentPanel);
    splitter->addWidget(buildVisualizationPanel());
    // The splitter shares out its width in proportion to these numbers, so two equal, oversized
    // values give two halves.
    splitter->setSizes({INT_MAX, INT_MAX});
    splitter->setChildrenCollapsible(false);
    auto *layout = new QGridLayout(this);
    layout->addWidget(splitter, 0, 0);

    // The rows refuse to sort by the image columns: the indicator goes back to the rows' order.
    QHeaderView *resultsHeader = m_resultsTable->horizontalHeader();
    // When m_sortRefused is emitted, the header's arrow is set back to the column and order that
    // the rows really have.
    auto *sortShown = new UI::SettingBinding(resultsHeader, m_sortRefused, [this, resultsHeader] {
        const ExperimentResultsSortModel &rows = m_logic->sortModel();
        resultsHeader->setSortIndicator(rows.sortColumn(), rows.sortOrder());
    });
    // The header moves its arrow on a click before anyone can object. Columns before DataName hold
    // pictures, so a click there raises the signal that moves the arrow back.
    connect(resultsHeader, &QHeaderView::sortIndicatorChanged, sortShown,
            [this, sortShown](int column) {
                sortShown->controlChanged([&] {
                    if (column < ExperimentResultsModel::DataName)
                        m_sortRefused.emitSignal();
                });
            });
    // The indicator is set before sorting is switched on: setSortingEnabled(true) sorts at once by
    // the column shown, which makes the name the starting order.
    resultsHeader->setSortIndicator(ExperimentResultsModel::DataName, Qt::AscendingOrder);
    m_resultsTable->setSortingEnabled(true);
    // A new experiment would be written into the project, so the whole group is disabled when the
    // project is read-only.
    m_newExperiment->setEnabled(!m_project.isReadOnly());
    refreshLayers();
}

// Creates the form for a new experiment and returns its column without a parent; buildSidePanel()
// puts it into its layout, which takes it over.
QVBoxLayout *ExperimentsView::buildNewExperimentColumn()
{
    m_newExperiment = new QGroupBox(tr("New Experiment"));
    m_newExperiment->setObjectName(QStringLiteral("NewExperimentWidget"));
    auto *form = new QGridLayout(m_newExperiment);
    m_nameEdit = new QLineEdit;
    m_nameEdit->setObjectName(QStringLiteral("lineEditExpName"));
    m_layerLabel = new QLabel(tr("Layer"));
    m_layerLabel->setObjectName(QStringLiteral("LayerLabel"));
    m_layerCombo = new QComboBox;
    m_layerCombo->setObjectName(QStringLiteral("LayerComboBox"));
    m_scriptEdit = new QLineEdit;
    m_scriptEdit->setObjectName(QStringLiteral("lineEditAlgoPath"));
    m_scriptEdit->setMinimumWidth(140);
    m_nameEdit->setMinimumWidth(140);
    m_browse = new QToolButton;
    m_browse->setObjectName(QStringLiteral("toolButtonBrowseAlgo"));
    m_browse->setText(QStringLiteral("..."));
    m_run = new QPushButton(tr("Run Experiment"));
    m_run->setObjectName(QStringLiteral("RunExperiment"));
    m_run->setMinimumWidth(150);
    auto *scriptRow = new QHBoxLayout;
    scriptRow->addWidget(m_scriptEdit);
    scriptRow->addWidget(m_browse);
    form->addWidget(new QLabel(tr("Experiment Name")), 0, 0);
    form->addWidget(m_nameEdit, 0, 1);
    form->addWidget(m_layerLabel, 1, 0);
    form->addWidget(m_layerCombo, 1, 1);
    form->addWidget(new QLabel(tr("Path to Script")), 2, 0);
    form->addLayout(scriptRow, 2, 1);
    // The button takes up both columns of the form.
    form->addWidget(m_run, 3, 0, 1, 2);
    auto *newColumn = new QVBoxLayout;
    newColumn->addWidget(m_newExperiment);
    // The stretch takes the spare height, so the form stays at the top and keeps its natural size.
    newColumn->addStretch();
    return newColumn;
}

QWidget *ExperimentsView::buildSidePanel()
{
    QVBoxLayout *newColumn = buildNewExperimentColumn();
    auto *previous = new QGroupBox(tr("Previous Experiments"));
    previous->setObjectName(QStringLiteral("groupBoxExperimentList"));
    auto *previousLayout = new QHBoxLayout(previous);
    // The columns are name, comment, date and a delete button without a heading. editComment() and
    // fillExperimentsTable() rely on these positions.
    m_experimentsTable = new QTableWidget(0, 4);
    m_experimentsTable->setObjectName(QStringLiteral("ExperimentsTable"));
    m_experimentsTable->setMinimumWidth(360);
    m_experimentsTable->setHorizontalHeaderLabels({tr("Name"), tr("Comment"), tr("Date"), {}});
    m_experimentsTable->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_experimentsTable->setTabKeyNavigation(false);
    m_experimentsTable->setDropIndicatorShown(false);
    // One whole row at a time, since the logic knows a single current experiment.
    m_experimentsTable->setSelectionMode(QAbstractItemView::SingleSelection);
    m_experimentsTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_experimentsTable->setShowGrid(false);
    m_experimentsTable->verticalHeader()->hide();
    QHeaderView *experimentsHeader = m_experimentsTable->horizontalHeader();
    experimentsHeader->setHighlightSections(false);
    experimentsHeader->setSectionResizeMode(0, QHeaderView::Interactive);
    // The comment takes the width that the other columns leave.
    experimentsHeader->setSectionResizeMode(1, QHeaderView::Stretch);
    experimentsHeader->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    experimentsHeader->setSectionResizeMode(3, QHeaderView::Fixed);
    // Ties the button column to the header's height, so it follows the font size: a height of 24
    // gives int(31.2) = 31 pixels.
    experimentsHeader->resizeSection(3, int(1.3 * experimentsHeader->sizeHint().height()));
    previousLayout->addWidget(m_experimentsTable);

    auto *sidePanel = new QWidget;
    sidePanel->setObjectName(QStringLiteral("SidePanel"));
    auto *sideLayout = new QHBoxLayout(sidePanel);
    sideLayout->setContentsMargins(0, 0, 0, 0);
    sideLayout->addLayout(newColumn, 1);
    sideLayout->addWidget(previous, 2);
    return sidePanel;
}

QWidget *ExperimentsView::buildResultsPanel()
{
    m_nameFilter = new QLineEdit;
    m_nameFilter->setObjectName(QStringLiteral("NameFilter"));
    m_nameFilter->setClearButtonEnabled(true);
    m_nameFilter->setPlaceholderText(tr("Filter by name"));
    m_tagFilter = new TagFilterDropDown(m_project.tagSystem().tagTypes(), tr("Tag filter"), this);
    // A project without tags has nothing to filter by; the control appears when signalTagsChanged
    // brings some.
    m_tagFilter->setVisible(!m_tagFilter->empty());
    m_countLabel = new QLabel;
    m_countLabel->setObjectName(QStringLiteral("LabelNumDatasets"));
    auto *resultsHead = new QHBoxLayout;
    resultsHead->addWidget(heading(tr("Results Overview"), "ResultsOverview"));
    resultsHead->addStretch();
    resultsHead->addWidget(m_nameFilter);
    resultsHead->addWidget(m_tagFilter);
    resultsHead->addWidget(m_countLabel);

    m_resultsTable = new QTableView;
    m_resultsTable->setObjectName(QStringLiteral("DescriptorsTable"));
    m_resultsTable->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_resultsTable->setMouseTracking(true);
    m_resultsTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_resultsTable->setTabKeyNavigation(false);
    m_resultsTable->setDropIndicatorShown(false);
    // With a single selected row, selectedResults() gives one result at most.
    m_resultsTable->setSelectionMode(QAbstractItemView::SingleSelection);
    m_resultsTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    // The logic owns the model. Setting it also gives the table its selection model, so
    // setupTableSignals() must connect to that afterwards.
    m_resultsTable->setModel(&m_logic->sortModel());
    // The two image columns share one delegate, which tells them apart by the column index. The
    // table does not own it; the page is its parent.
    m_resultsTable->setItemDelegateForColumn(ExperimentResultsModel::GroundTruth, m_delegate);
    m_resultsTable->setItemDelegateForColumn(ExperimentResultsModel::Preview, m_delegate);
    // A right click lists the actions that setupActions() adds to the table.
    m_resultsTable->setContextMenuPolicy(Qt::ActionsContextMenu);
    m_resultsTable->verticalHeader()->hide();
    m_resultsTable->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // The rows have the same fixed size as the image columns, which makes the picture cells
    // square.
    m_resultsTable->verticalHeader()->setDefaultSectionSize(ExperimentResultsModel::kCellSize);
    QHeaderView *resultsHeader = m_resultsTable->horizontalHeader();
    resultsHeader->setHighlightSections(false);
    // Both picture columns keep the cell size, while the name stretches and the accuracy takes the
    // width of its text.
    for (int column : {0, 1}) {
        resultsHeader->setSectionResizeMode(column, QHeaderView::Fixed);
        resultsHeader->resizeSection(column, ExperimentResultsModel::kCellSize);
    }
    resultsHeader->setSectionResizeMode(ExperimentResultsModel::DataName, QHeaderView::Stretch);
    resultsHeader->setSectionResizeMode(ExperimentResultsModel::Accuracy,
                                        QHeaderView::ResizeToContents);
    m_summary = new QLabel;
    m_summary->setObjectName(QStringLiteral("ScoreSummary"));
    auto *summaryRow = new QHBoxLayout;
    summaryRow->addStretch();
    summaryRow->addWidget(m_summary);

    auto *resultsPanel = new QWidget;
    resultsPanel->setObjectName(QStringLiteral("ExperimentTable"));
    auto *resultsLayout = new QVBoxLayout(resultsPanel);
    resultsLayout->setContentsMargins(0, 0, 0, 0);
    resultsLayout->addLayout(resultsHead);
    resultsLayout->addWidget(m_resultsTable);
    resultsLayout->addLayout(summaryRow);
    return resultsPanel;
}

// Builds the right-hand side: the choice of what lies over the image, and the display. The box
// stays empty until showLoaded() fills it, and the display gets its views from showImage().
QWidget *ExperimentsView::buildVisualizationPanel()
{
    m_visualization = new QComboBox;
    m_visualization->setObjectName(QStringLiteral("LabelSelector"));
    m_visualization->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    auto *visualizationHead = new QHBoxLayout;
    QLabel *visualizationTitle = heading(tr("Visualization"), "label_5");
    visualizationTitle->setMaximumHeight(40);
    visualizationHead->addWidget(visualizationTitle);
    visualizationHead->addWidget(m_visualization);
    visualizationHead->addStretch();
    m_display = new DisplayWidgetMulti;
    // Lets the display take the keyboard focus by click as well as by the Tab key.
    m_display->setFocusPolicy(Qt::StrongFocus);
    m_display->setMinimumWidth(300);
    auto *visualizationPanel = new QWidget;
    visualizationPanel->setObjectName(QStringLiteral("VisualizationPanel"));
    auto *visualizationLayout = new QVBoxLayout(visualizationPanel);
    visualizationLayout->addLayout(visualizationHead);
    visualizationLayout->addWidget(m_display, 1);
    return visualizationPanel;
}

void ExperimentsView::setupSignals()
{
    setupLogicSignals();
    setupTableSignals();
    setupFilterSignals();
    // The queued connection delivers the signal from the event loop of the page's thread, so a
    // cell is not updated in the middle of a paint call that asked for its thumbnail.
    connect(&m_thumbnails, &ThumbnailLoader::thumbnailLoaded, this,
            &ExperimentsView::thumbnailRegenerated, Qt::QueuedConnection);
    connect(m_browse, &QToolButton::clicked, this, [this] { browseForScript(); });
    // The name and the path are read at the moment of the click; the texts are not stored anywhere
    // before that.
    connect(m_run, &QPushButton::clicked, this,
            [this] { runExperiment(m_nameEdit->text(), m_scriptEdit->text()); });
}

void ExperimentsView::setupLogicSignals()
{
    m_project.signalLayersChanged.connect(this, [this] { refreshLayers(); });
    m_project.signalTagsChanged.connect(this, [this] {
        // The checks are cleared before the list is rebuilt, because a checked tag may no longer
        // exist.
        m_tagFilter->uncheckAll();
        m_tagFilter->refresh();
        m_tagFilter->setVisible(!m_tagFilter->empty());
    });
    // A change within one experiment, such as its comment, refills the table in the same way as a
    // change of the list.
    m_logic->experiments().experimentChanged.connect(
        this, [this](const Experiments::Experiment *) { refreshExperimentsTable(); });
    m_logic->experiments().experimentsChanged.connect(this, [this] { refreshExperimentsTable(); });
    m_logic->signalExperimentChanged.connect(this, [this] { experimentChanged(); });
    m_logic->signalDescriptorChanged.connect(this, [this] { descriptorChanged(); });
    // The results table's binding selects the current row again when the rows change.
    m_logic->signalRowsChanged.connect(this, [this] {
        refreshCounts();
        // After results have been promoted, the ground truth on disk is another one, so the label
        // maps are read again over the image already shown.
        reloadLabels();
    });
}

void ExperimentsView::setupTableSignals()
{
    // Each table shows the logic's list and its current entry; what the page writes into a table
    // goes through its binding, so only the user's changes reach the logic.
    m_experimentsBinding
        = new UI::SettingBinding(m_experimentsTable, m_logic->signalExperimentChanged, [this] {
              // Handles just the case of no experiment. The row of a current one is selected by
              // the user's click or by fillExperimentsTable().
              if (!m_logic->currentExperiment())
                  m_experimentsTable->clearSelection();
          });
    UI::SettingBinding *experiments = m_experimentsBinding;
    // The new selection is not passed on as an argument: chooseExperiment() reads it from the
    // table.
    connect(m_experimentsTable->selectionModel(), &QItemSelectionModel::selectionChanged,
            experiments,
            [this, experiments] { experiments->controlChanged([this] { chooseExperiment(); }); });
    // QTableWidget sends cellChanged for items set by the program too, so without the binding each
    // refill would look like an edited comment.
    connect(m_experimentsTable, &QTableWidget::cellChanged, experiments,
            [this, experiments](int row, int column) {
                experiments->controlChanged([&] { editComment(row, column); });
            });
    m_resultsBinding = new UI::SettingBinding(m_resultsTable, m_logic->signalRowsChanged,
                                              [this] { showCurrentDescriptorRow(); });
    UI::SettingBinding *results = m_resultsBinding;
    // The selected row decides the current dataset, and an empty selection means none. The logic
    // ignores the call when nothing has changed.
    connect(m_resultsTable->selectionModel(), &QItemSelectionModel::selectionChanged, results,
            [this, results] {
                results->controlChanged([this] {
                    const QModelIndexList rows = m_resultsTable->selectionModel()->selectedRows();
                    const auto *result
                        = rows.isEmpty() ? nullptr : ExperimentResultsModel::resultAt(rows.front());
                    m_logic->changeCurrentDescriptor(result ? result->descriptor : nullptr);
                });
            });
    bindVisualization();
}

// The experiments table is not sorted, so a row number is also the index into the list.
void ExperimentsView::chooseExperiment()
{
    const QModelIndexList rows = m_experimentsTable->selectionModel()->selectedRows();
    const auto &list = m_logic->experiments().experiments();
    // Covers an empty selection as well as a row that the list no longer has.
    if (rows.isEmpty() || std::size_t(rows.front().row()) >= list.size()) {
        m_logic->changeCurrentExperiment(nullptr);
        return;
    }
    m_logic->changeCurrentExperiment(list[std::size_t(rows.front().row())].get());
}

// Column 1 holds the comment; changes of other cells are ignored. In a read-only project these
// cells cannot be edited in the first place.
void ExperimentsView::editComment(int row, int column)
{
    const auto &list = m_logic->experiments().experiments();
    if (column == 1 && std::size_t(row) < list.size())
        m_logic->experiments().setComment(list[std::size_t(row)].get(),
                                          m_experimentsTable->item(row, column)->text());
}

// Ties the box to m_visualizationChoice. The choice is kept as text in the page, so it outlasts
// the clearing and refilling of the box when another dataset is loaded.
void ExperimentsView::bindVisualization()
{
    // The list of choices is refilled through the binding whenever a result is read.
    m_visualizationBinding = UI::bind(
        m_visualization,
        UI::Field<QString>{m_visualizationShown, [this] { return m_visualizationChoice; },
                           [this](const QString &text) {
                               m_visualizationChoice = text;
                               // Switching between the maps needs no reading, as they are all in
                               // memory after a load.
                               refreshVisibleData();
                           }},
        &QComboBox::currentTextChanged,
        [](QComboBox *combo, const QString &text) {
            const int index = combo->findText(text);
            // findText() gives -1 for a text that is not in the list; the box then keeps its
            // entry.
            if (index >= 0)
                combo->setCurrentIndex(index);
        },
        [](QComboBox *combo) { return combo->currentText(); });
}

void ExperimentsView::setupFilterSignals()
{
    connect(m_nameFilter, &QLineEdit::textChanged, this, [this](const QString &text) {
        // The coloured border reminds the user that rows may be hidden; without a filter the style
        // goes back to the normal one.
        m_nameFilter->setStyleSheet(
            text.isEmpty() ? QString() : "border-color: " + UI::resolveStyleSheetVariable("blue"));
        m_logic->sortModel().setNameFilter(text);
        // Filtering can remove, restore or move the row of the current dataset, so the selection
        // is set again from the logic.
        selectCurrentDescriptorRow();
    });
    connect(m_tagFilter, &TagFilterDropDown::filtersChanged, this, [this] {
        const bool filtered = m_tagFilter->hasFilter();
        m_tagFilter->setStyleSheet(
            filtered ? "border-color: " + UI::resolveStyleSheetVariable("blue") : QString());
        // An empty predicate stands for no tag filter.
        m_logic->sortModel().setTagFilter(filtered ? m_tagFilter->matchFunction()
                                                   : TagFilterState::Predicate());
        selectCurrentDescriptorRow();
    });
    // The number of shown rows can change through a new order, a reset, or added and removed rows,
    // so the count follows each of these signals.
    connect(&m_logic->sortModel(), &QAbstractItemModel::layoutChanged, this,
            [this] { refreshCounts(); });
    connect(&m_logic->sortModel(), &QAbstractItemModel::modelReset, this,
            [this] { refreshCounts(); });
    connect(&m_logic->sortModel(), &QAbstractItemModel::rowsInserted, this,
            [this] { refreshCounts(); });
    connect(&m_logic->sortModel(), &QAbstractItemModel::rowsRemoved, this,
            [this] { refreshCounts(); });
}

// Creates the context menu of the results table. The table is the parent of the actions, and each
// action looks up the selected rows when it is triggered.
void ExperimentsView::setupActions()
{
    auto *load = new QAction(tr("Load"), m_resultsTable);
    load->setObjectName(QStringLiteral("actionLoad"));
    connect(load, &QAction::triggered, this, [this] {
        const auto results = selectedResults();
        // A single dataset can be loaded at a time, so any other number of selected rows does
        // nothing.
        if (results.size() == 1)
            UI::switchDataSetWithProgress(m_project, *results.front()->descriptor, this);
    });
    auto *useAsLabel = new QAction(tr("Use Result as Label"), m_resultsTable);
    useAsLabel->setObjectName(QStringLiteral("actionUseResultAsLabel"));
    connect(useAsLabel, &QAction::triggered, this,
            [this] { m_logic->useResultsAsLabels(selectedResults()); });
    auto *openInHost = new QAction(tr("Open in Quarvex Halvard"), m_resultsTable);
    openInHost->setObjectName(QStringLiteral("actionOpenInHost"));
    connect(openInHost, &QAction::triggered, this, [this] {
        const auto results = selectedResults();
        const Experiments::Experiment *experiment = m_logic->currentExperiment();
        if (results.size() != 1 || !experiment)
            return;
        const DataDescriptor &descriptor = *results.front()->descriptor;
        // Passes the path of the experiment's result along with the dataset.
        UI::openInHalvard(m_project, descriptor, false,
                          m_logic->experiments().experimentResultPath(*experiment, descriptor));
    });
    m_resultsTable->addActions({load, useAsLabel, openInHost});
}

// Collects the results behind the selected rows and leaves out rows without one. The pointers are
// not owned by the caller.
std::vector<Experiments::Experiment::Result *> ExperimentsView::selectedResults() const
{
    std::vector<Experiments::Experiment::Result *> results;
    for (const QModelIndex &row : m_resultsTable->selectionModel()->selectedRows())
        if (auto *result = ExperimentResultsModel::resultAt(row))
            results.push_back(result);
    return results;
}

// Fills the box in the order of the project's layers, so that its index can serve as the layer
// index in runExperiment().
void ExperimentsView::refreshLayers()
{
    // Nothing follows the list's changes: the chosen entry is read when an experiment starts.
    m_layerCombo->clear();
    for (const auto &layer : m_project.pixelwiseLayers())
        m_layerCombo->addItem(layer->name());
    // With a single layer there is no choice to make: box and label are hidden, and the index 0
    // still applies.
    const bool several = m_project.pixelwiseLayers().size() > 1;
    m_layerCombo->setVisible(several);
    m_layerLabel->setVisible(several);
}

// Both texts come ready-made from the logic, so this can be called after any change.
void ExperimentsView::refreshCounts()
{
    m_countLabel->setText(m_logic->countText());
    m_summary->setText(m_logic->summaryText());
}

void ExperimentsView::refreshExperimentsTable()
{
    // The refill runs inside the binding, so the cells written and the row selected there do not
    // count as input of the user.
    m_experimentsBinding->reshape([this] { fillExperimentsTable(); });
}

// Rebuilds all rows from the list of experiments, with the current one selected again at the end
// of its row.
void ExperimentsView::fillExperimentsTable()
{
    // Asked before the row count is set, because the name column gets its width from the first
    // fill alone. Later fills leave a width that the user has dragged.
    const bool wasEmpty = m_experimentsTable->rowCount() == 0;
    const auto &list = m_logic->experiments().experiments();
    m_experimentsTable->clearContents();
    m_experimentsTable->setRowCount(int(list.size()));
    // The scroll range follows the rows only at the next layout pass; a row made current before
    // it (here, or by a run that just added its experiment) would be scrolled to within the old
    // range and be left partly hidden at the bottom.
    m_experimentsTable->doItemsLayout();
    const bool writable = !m_project.isReadOnly();
    QRect names;
    const QFontMetrics metrics(m_experimentsTable->font());
    for (int row = 0; row < int(list.size()); ++row) {
        Experiments::Experiment *experiment = list[std::size_t(row)].get();
        // The name column keeps the width of its first fill and the comment shares what is
        // left: a text cut short there is read whole in its tool tip.
        auto *name = new QTableWidgetItem(experiment->name);
        name->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
        name->setToolTip(experiment->name);
        auto *comment = new QTableWidgetItem(experiment->comment);
        comment->setToolTip(experiment->comment);
        // The comment is the one cell that can be edited, and that needs a writable project.
        comment->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled
                          | (writable ? Qt::ItemIsEditable : Qt::NoItemFlags));
        // The date is stored as milliseconds since 1970 and shown in the short format of the
        // system's locale.
        auto *date = new QTableWidgetItem(QLocale::system().toString(
            QDateTime::fromMSecsSinceEpoch(qint64(experiment->date)), QLocale::ShortFormat));
        date->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
        m_experimentsTable->setItem(row, 0, name);
        m_experimentsTable->setItem(row, 1, comment);
        m_experimentsTable->setItem(row, 2, date);
        names = names.united(metrics.boundingRect(experiment->name));
        if (writable) {
            auto *remove = new QToolButton;
            remove->setObjectName(QStringLiteral("deleteExperiment"));
            remove->setIcon(QtHelpers::generateMultiSizeIcon("Delete.png", {"IconBin.png"}));
            remove->setToolTip(tr("Delete the experiment"));
            remove->setAutoRaise(true);
            // The button keeps the experiment itself rather than its row number, since rows move
            // up when an earlier experiment is removed.
            connect(remove, &QToolButton::clicked, this, [this, experiment] {
                // The current experiment is given up first, so its rows, label maps and summary
                // are gone before it is removed.
                if (m_logic->currentExperiment() == experiment)
                    m_logic->changeCurrentExperiment(nullptr);
                m_logic->experiments().removeExperiment(experiment);
            });
            m_experimentsTable->setCellWidget(row, 3, remove);
        }
        // Clearing the table lost the selection, so the row of the current experiment is selected
        // again.
        if (experiment == m_logic->currentExperiment())
            m_experimentsTable->selectRow(row);
    }
    // Fits the column to the widest name plus 20 pixels of padding: a widest name of 120 pixels
    // gives 140. A list without names keeps the default width.
    if (wasEmpty && names.isValid())
        m_experimentsTable->setColumnWidth(0, names.width() + 20);
}

// Brings counts, selection and label maps in line with the new experiment. The image stays, since
// the same dataset may be shown for several experiments.
void ExperimentsView::experimentChanged()
{
    refreshCounts();
    if (!m_logic->currentExperiment()) {
        // The experiments table's binding clears its selection.
        m_resultsTable->clearSelection();
        // No labels need reloading here: the logic has also dropped the current dataset, and
        // descriptorChanged() has emptied the display.
        return;
    }
    selectCurrentDescriptorRow();
    reloadLabels();
}

void ExperimentsView::selectCurrentDescriptorRow()
{
    // Goes through the binding, which calls showCurrentDescriptorRow() without passing the new
    // selection back to the logic.
    m_resultsBinding->refresh();
}

void ExperimentsView::showCurrentDescriptorRow()
{
    const std::optional<QModelIndex> row
        = m_logic->sortModel().indexOf(m_logic->currentDescriptor());
    // The dataset may be hidden by a filter. Only the table's selection is cleared; the dataset
    // stays current, so its row is selected again once the filter lets it through.
    if (!row) {
        m_resultsTable->selectionModel()->clear();
        return;
    }
    // Replaces the old selection by the whole row and also makes it the current row for the
    // keyboard.
    m_resultsTable->selectionModel()->setCurrentIndex(*row, QItemSelectionModel::ClearAndSelect
                                                                | QItemSelectionModel::Rows);
    m_resultsTable->scrollTo(*row);
}

// Empties the display and starts reading the new dataset. The views let go of the images before
// these are freed, as they hold plain pointers to them.
void ExperimentsView::descriptorChanged()
{
    // Holds to the end of the method, so the old views disappear at once instead of moving out.
    Animations::ScopedEnabler noAnimations(false);
    for (const auto &view : m_display->display()->views())
        view->setVisibleData({});
    m_display->removeAllViews();
    m_difference.reset();
    m_groundTruth.reset();
    m_result.reset();
    m_image.reset();
    load(true);
}

// Reads the label maps again and keeps the image and its views, so the user's zoom and position
// stay.
void ExperimentsView::reloadLabels()
{
    m_difference.reset();
    m_groundTruth.reset();
    m_result.reset();
    load(false);
}

/// What a load read: the dataset's image (when asked for) and the label maps shown over it.
struct ExperimentsView::LoadedResult
{
    /// The dataset's image as the storage read it, when the load reads it.
    DataSetFiles files;
    // Null when no experiment was chosen or the file could not be read. Without it, the two maps
    // below stay null too.
    std::unique_ptr<SharedImageSet> result;
    std::unique_ptr<SharedImageSet> groundTruth;
    // Needs both maps, and both must match the frames and size of the image.
    std::unique_ptr<SharedImageSet> difference;
};

/// What a load reads, copied from the project on the GUI thread: the page may go, and the
/// project change, while the worker reads.
struct ExperimentsView::LoadJob
{
    /// Set when the load reads the dataset's image; otherwise `image` is the one shown.
    std::optional<DataSetFileRequest> request;
    // Shares ownership, so the image outlives a change of dataset on the page while the worker
    // still compares the maps with it.
    std::shared_ptr<SharedImageSet> image;
    // Names and colours of the current layer's labels, used for the result and the ground truth
    // alike.
    std::vector<Project::PixelwiseLabelType> types;
    // Empty when there is no experiment; the load then reads the image alone.
    QString resultFile;
    QString groundTruthFile;
};

// Collects on the GUI thread what is to be read, hands it to a worker and shows the outcome if no
// newer load has started meanwhile.
void ExperimentsView::load(bool withImage)
{
    // Makes results of earlier loads recognisable. If dataset A starts load 5 and B starts load 6,
    // A's result arrives with 5 while the page stands at 6, and it is dropped.
    const uint64_t generation = ++m_loadGeneration;
    const Experiments::Experiment *experiment = m_logic->currentExperiment();
    DataDescriptor *descriptor = m_logic->currentDescriptor();
    // There is nothing to read without a dataset, and label maps alone need both an experiment and
    // an image to lie over.
    if (!descriptor || (!withImage && (!experiment || !m_image))) {
        m_loading = false;
        refreshVisibleData();
        return;
    }
    LoadJob job;
    job.types = m_project.pixelwiseLayers()[m_logic->currentLayer()]->types();
    job.resultFile = experiment
                         ? m_logic->experiments().experimentResultPath(*experiment, *descriptor)
                         : QString();
    job.groundTruthFile = descriptor->pixelwise(m_logic->currentLayer())->dataPath();
    if (withImage) {
        job.request = DataSetFileRequest::of(m_project, *descriptor);
        if (!job.request) {
            m_loading = false;
            refreshVisibleData();
            return;
        }
        // The dataset's own label maps are taken out of the request: readLoad() reads the one of
        // the current layer itself, from groundTruthFile.
        job.request->labelMaps.clear();
    }
    job.image = withImage ? nullptr : m_image;
    m_loading = true;
    // Takes the maps that were just released out of the views and shows what is left during the
    // reading.
    refreshVisibleData();
    auto read = std::make_shared<LoadedResult>();
    std::shared_ptr<LoadsInFlight> inFlight = m_loadsInFlight;
    {
        // Counted before the worker starts, so the destructor cannot find 0 while a load is about
        // to begin.
        const std::lock_guard<std::mutex> lock(inFlight->mutex);
        ++inFlight->count;
    }
    runOnWorker<bool>(
        this,
        [job = std::move(job), read, inFlight] {
            readLoad(job, *read, *inFlight);
            {
                // The lock ends with this block, so the woken destructor does not have to wait for
                // it again.
                const std::lock_guard<std::mutex> lock(inFlight->mutex);
                --inFlight->count;
            }
            inFlight->idle.notify_all();
            return true;
        },
        [this, generation, withImage, read, id = descriptor->identifier()](bool) {
            if (generation == m_loadGeneration)
                showLoaded(withImage, *read, id);
        });
}

// Runs on the worker and uses nothing but its arguments, neither the page nor the project's lists.
// What cannot be read stays null in `read`.
void ExperimentsView::readLoad(const LoadJob &job, LoadedResult &read, LoadsInFlight &inFlight)
{
    CancelledWithPage &progress = inFlight.progress;
    const SharedImageSet *shown = job.image.get();
    if (job.request) {
        read.files = job.request->read(progress, "Reading");
        // The image to compare with comes from this load if it reads one, and otherwise from the
        // page.
        shown = read.files.image.get();
    }
    // Checked after the image, the longest read, so that a closing page does not wait for the
    // label maps as well.
    if (!shown || job.resultFile.isEmpty() || progress.canceled)
        return;
    read.result = loadLabelMap(job.resultFile, job.types);
    // A dataset may have no label map, which is not an error: the result is then shown without
    // ground truth and difference.
    if (read.result && QFileInfo::exists(job.groundTruthFile))
        read.groundTruth = loadLabelMap(job.groundTruthFile, job.types);
    if (read.groundTruth) {
        read.difference
            = ExperimentsPageLogic::makeDifferenceMap(*shown, *read.result, *read.groundTruth);
        // Null when the maps do not fit the image; the page then offers the result alone.
        if (read.difference) {
            read.difference->setModality(Data::Modality::Label);
            read.difference->setName("Difference");
        }
    }
}

// Back on the GUI thread, takes over what the worker read. The image comes first, because the
// label maps are kept only when there is one to show them on.
void ExperimentsView::showLoaded(bool withImage, LoadedResult &read, const QString &id)
{
    m_loading = false;
    if (withImage) {
        // The image is readied for display from what the worker read.
        DataDescriptor *shown = m_project.findDescriptorFromID(id);
        // A dataset that is no longer found gives a null image, which showImage() reports.
        showImage(shown ? std::shared_ptr<SharedImageSet>(shown->loadImage(nullptr, &read.files))
                        : nullptr,
                  shown ? shown->name() : QString());
    }
    if (m_image) {
        m_result = std::move(read.result);
        m_groundTruth = std::move(read.groundTruth);
        m_difference = std::move(read.difference);
        // The box is emptied and filled again inside the binding; otherwise clearing it would be
        // taken as a new choice and overwrite the user's.
        m_visualizationBinding->reshape([this] {
            m_visualization->clear();
            // Ground truth and difference are offered together, and just when all three maps are
            // there.
            m_visualization->addItems(ExperimentsPageLogic::visualizationItems(
                m_result && m_groundTruth && m_difference));
            // A choice the new list lacks gives way to the first entry.
            if (m_visualization->findText(m_visualizationChoice) < 0)
                m_visualizationChoice = m_visualization->currentText();
        });
    }
    // The choice may be unchanged while the maps behind it are new, so the views are given their
    // data in any case.
    refreshVisibleData();
    // Fitting comes after the views have their data, and just for a new image: reloaded labels
    // leave the user's zoom alone.
    if (withImage && m_image) {
        for (const auto &view : m_display->display()->views())
            view->fitToData();
        m_display->display()->update();
    }
}

// Makes `image` the one shown and adds fitting views. With null the user is told, and the page
// stays without image and views.
void ExperimentsView::showImage(std::shared_ptr<SharedImageSet> image, const QString &name)
{
    m_image = std::move(image);
    if (!m_image) {
        UI::showError(kTitle, "Could not load the image of " + name, this);
        return;
    }
    // Result, ground truth and difference follow the image's frame.
    m_image->selection().signalSelectionChanged.connect(this, [this] {
        const int frame = m_image->selection().focus();
        // The maps are looked up when the frame changes and not when connecting, so maps loaded
        // later follow as well. Each of them may be null.
        for (SharedImageSet *labels : {m_result.get(), m_groundTruth.get(), m_difference.get()})
            if (labels)
                labels->selection().setFocus(frame);
    });
    // An image with a single slice gets one flat view; a volume gets the group of views for 3D
    // data.
    if (m_image->get()->descriptor().slices <= 1)
        m_display->addView2D(true, true);
    else
        m_display->addViewGroup3D(true, true);
}

// Gives every view the image with the chosen label map over it. Called after each change of the
// image, the maps or the choice.
void ExperimentsView::refreshVisibleData()
{
    std::vector<SharedImageSet *> data;
    if (m_image) {
        data.push_back(m_image.get());
        const QString shown = m_visualization->currentText();
        // A text that matches none of the three, such as that of the empty box, leaves the image
        // without labels.
        SharedImageSet *labels = shown == kResultItem        ? m_result.get()
                                 : shown == kGroundTruthItem ? m_groundTruth.get()
                                 : shown == kDifferenceItem  ? m_difference.get()
                                                             : nullptr;
        if (labels)
            data.push_back(labels);
    }
    // The views get plain pointers; the page keeps the ownership and must empty the views before
    // it frees an image.
    for (const auto &view : m_display->display()->views())
        view->setVisibleData(data);
    m_display->display()->relayout();
    m_display->display()->update();
}

void ExperimentsView::browseForScript()
{
    // The filters are joined with ";;", the separator of Qt's file dialogs. Python scripts are
    // offered when an interpreter is loaded.
    const QString path = QtHelpers::getOpenFilename(
        this, QStringLiteral("runExperiment"), tr("Run Experiment"),
        m_logic->scriptFilters(Utils::g_pythonInterpreter != nullptr).join(QStringLiteral(";;")),
        nullptr, QString());
    if (path.isEmpty() || !QFileInfo::exists(path))
        return;
    m_scriptEdit->setText(path);
    // Suggests a name when there is none yet. baseName() ends at the first dot, so "segment.v2.py"
    // gives "segment".
    if (m_nameEdit->text().isEmpty())
        m_nameEdit->setText(QFileInfo(path).baseName());
}

// Asks for the datasets, prepares the run, processes it on a worker and completes it on the GUI
// thread. Each step can end it early: a second start, a cancelled question or a failed
// preparation.
void ExperimentsView::runExperiment(const QString &name, const QString &scriptPath)
{
    if (m_running)
        return;
    const auto datasets = m_logic->datasetsToRun();
    if (!datasets)
        return;
    // An empty box has the index -1, which becomes 0; prepare() then checks whether such a layer
    // exists.
    auto prepared = ExperimentRun::prepare(
        m_project,
        {name, scriptPath, *datasets, std::size_t(std::max(0, m_layerCombo->currentIndex()))});
    if (!prepared) {
        // An empty message marks an error that the user need not be told about, such as a missing
        // name.
        if (!prepared.error().message.empty())
            UI::showError(kTitle, QString::fromStdString(prepared.error().message), this);
        return;
    }
    m_running = true;
    // Shared because both callbacks need the run; the last one to let go destroys it, and with it
    // the temporary folder of a run that did not complete.
    std::shared_ptr<ExperimentRun> run = std::move(*prepared);
    auto *dialog = new ProgressDialog(UI::getProgressParent(this), Qt::FramelessWindowHint);
    dialog->setObjectName(QStringLiteral("ExperimentProgress"));
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->show();
    runOnWorker<bool>(
        this,
        [run, dialog] {
            // The dialog doubles as the progress object, so its cancel reaches the run.
            run->processDatasets(dialog);
            return true;
        },
        [this, run, dialog](bool) {
            // The dialog is application-modal and must go before the message boxes below open.
            delete dialog;
            m_running = false;
            // Moves the results into place and adds the experiment to the project, which also
            // refills the experiments table.
            const auto added = run->complete();
            if (!added) {
                // The notices explain the failure and are therefore shown before the error itself.
                for (const ExperimentRun::Notice &notice : run->notices())
                    UI::showError(notice.title, notice.text, this);
                UI::showError(kTitle, QString::fromStdString(added.error().message), this);
                Q_EMIT runFinished(false);
                return;
            }
            // Chooses the last row as the user would: the selection change leads to
            // chooseExperiment(), which shows the results of that experiment.
            const int last = m_experimentsTable->rowCount() - 1;
            if (last >= 0)
                m_experimentsTable->setCurrentCell(last, 0);
            Q_EMIT runFinished(true);
        });
}

// Repaints the cells that use a newly loaded thumbnail, so that the delegate finds it in the cache
// this time. Other cells are left alone.
void ExperimentsView::thumbnailRegenerated(const QString &path, const QString &id)
{
    const Experiments::Experiment *experiment = m_logic->currentExperiment();
    if (!experiment)
        return;
    ExperimentResultsSortModel &rows = m_logic->sortModel();
    for (int row = 0; row < rows.rowCount(); ++row) {
        const auto *result = rows.resultAt(rows.index(row, 0));
        if (!result || result->descriptor->identifier() != id)
            continue;
        const DataDescriptor &descriptor = *result->descriptor;
        // The image lies under both kinds of labels, so its thumbnail concerns both picture
        // columns; a label thumbnail concerns one.
        const bool image = path == descriptor.thumbnailPath();
        const bool preview = image
                             || path
                                    == m_logic->experiments().experimentResultThumbnailPath(
                                        *experiment, descriptor);
        const bool truth
            = image || path == descriptor.pixelwise(m_logic->currentLayer())->thumbnailPath();
        // The thumbnail may belong to another layer or another experiment of the same dataset, and
        // then no cell here shows it.
        if (!preview && !truth)
            continue;
        if (preview)
            m_resultsTable->update(rows.index(row, ExperimentResultsModel::Preview));
        if (truth)
            m_resultsTable->update(rows.index(row, ExperimentResultsModel::GroundTruth));
        return;
    }
}

}  // namespace Quarvex
