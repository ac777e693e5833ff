/*
 * Builds the undo page and passes what the user does there to m_logic, which holds the histories.
 * Signals from the logic come back the other way: changed levels and fetched versions raise
 * m_levelsShown and m_versionsShown, and the bindings then rebuild the whole table through
 * showLevels or showVersions. Both tables put the last entry of their data in the first row, so
 * the handlers must convert a row back, by arithmetic for levels and through m_rowVersions for
 * versions. The widget pointers are null until ui has run, and the version table is created only
 * for remote projects, hence the null checks.
 */
#include "tools/framework/ui/UndoAction.h"

#include "common/WorkerWait.h"
#include "common/ui/CancellableWork.h"
#include "common/ui/SettingBinding.h"
#include "common/ui/SignalLink.h"
#include "dataset/DataDescriptor.h"
#include "dataset/DataSet.h"
#include "dataset/DataSetPixelwiseData.h"
#include "io/QvfStorage.h"
#include "network/Network.h"
#include "project/Project.h"
#include "tools/framework/AnnotationActionHelpers.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Properties.h>
#include <Quarvex/Core/Url.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Qt/QtHelpers.h>
#include <Quarvex/Seg/UndoRecorder.h>

#include <QBrush>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace Quarvex {

namespace {

// The brush is a function-local static, so it is built on the first call and then shared by all
// rows instead of being made anew for each one.
const QBrush &itemActive()
{
    static const QBrush brush{QColor("White")};
    return brush;
}

const QBrush &itemToBeDeleted()
{
    static const QBrush brush{QColor("Gray")};
    return brush;
}

// Looks the text up under the fixed context "AnnotationActionUndo". A catalogue entry filed under
// another context is not found, and Qt then returns the source text unchanged.
QString tr(const char *text)
{
    return QCoreApplication::translate("AnnotationActionUndo", text);
}

// Blocks in the box's own event loop until the user answers; true only when Restore was clicked.
bool askToRestore()
{
    // Asked while the dataset is being taken up, whose layers the answer restores: a server's
    // changes wait until then.
    const QuestionMidOperation asking;
    QMessageBox box;
    box.setIcon(QMessageBox::Information);
    box.setWindowTitle(QStringLiteral("Annotations"));
    box.setTextFormat(Qt::RichText);
    box.setText(QObject::tr(
        "It seems like the previous labeling could not be saved. Do you want to restore your "
        "previous changes?<br><br>This will restore the complete undo stack. If you realize that "
        "the restored changes are outdated, select the bottom entry in the Undo/Redo action."));
    QPushButton *restore = box.addButton(QObject::tr("Restore"), QMessageBox::YesRole);
    QPushButton *discard = box.addButton(QObject::tr("Discard"), QMessageBox::NoRole);
    // Escape and the window's close button count as Discard, so dismissing the question gives
    // false.
    box.setEscapeButton(discard);
    box.exec();
    return box.clickedButton() == restore;
}

}  // namespace

// The base class is built before m_logic exists, so it first gets only the static identity; the
// logic itself is handed over in the body, once it has been constructed.
UndoAction::UndoAction()
    : ToolAction(UndoLogic::identity())
    , m_logic(*this)
{
    setLogic(m_logic);
    m_logic.setRestorePrompt(askToRestore);
}

UndoAction::~UndoAction() = default;

// False before ui has built the table, and also while the table or one of its parents is hidden.
bool UndoAction::tableVisible() const
{
    return m_undoTable && m_undoTable->isVisible();
}

// Creates the widgets first and connects them afterwards, since the bindings and followers take
// the finished table as their owner. The page's parent owns the whole widget tree; the members are
// plain pointers into it.
QWidget *UndoAction::ui(QWidget *parent)
{
    m_page = new QWidget(parent);
    m_page->setObjectName(QStringLiteral("AnnotationActionUndo"));
    m_page->resize(400, 300);
    m_page->setWindowTitle(tr("Form"));
    auto *layout = new QVBoxLayout(m_page);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    auto *group = new QGroupBox(tr("Undo History"), m_page);
    group->setObjectName(QStringLiteral("groupBox"));
    auto *groupLayout = new QVBoxLayout(group);
    groupLayout->setObjectName(QStringLiteral("verticalLayout_2"));
    m_enabled = new QCheckBox(tr("Enable Undo Recording"), group);
    m_enabled->setObjectName(QStringLiteral("Enabled"));
    m_enabled->setToolTip(tr("Undo recording of large datasets may degrade performance"));
    m_undoTable = new QTableWidget(group);
    m_undoTable->setObjectName(QStringLiteral("UndoTable"));
    m_memoryUsed = new QLabel(tr("Memory Used"), group);
    m_memoryUsed->setObjectName(QStringLiteral("MemoryUsed"));
    groupLayout->addWidget(m_enabled);
    groupLayout->addWidget(m_undoTable);
    groupLayout->addWidget(m_memoryUsed);
    layout->addWidget(group);

    // The columns must exist before the header's resize modes are set below, because those calls
    // address sections 0 and 1.
    m_undoTable->setColumnCount(2);
    m_undoTable->setContentsMargins(10, 10, 10, 10);
    m_undoTable->setShowGrid(false);
    m_undoTable->setSelectionMode(QAbstractItemView::SingleSelection);
    m_undoTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_undoTable->verticalHeader()->hide();
    m_undoTable->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_undoTable->verticalHeader()->setDefaultAlignment(Qt::AlignCenter);
    m_undoTable->horizontalHeader()->hide();
    m_undoTable->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_undoTable->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Fixed);
    // The table shows the active layer's levels; only a row the user picks jumps.
    m_levelsBinding = new UI::SettingBinding(m_undoTable, m_levelsShown, [this] { showLevels(); });
    // The signal also fires when showLevels empties the table or selects the current row, so it
    // goes through the binding rather than straight to levelRowChanged.
    QObject::connect(m_undoTable, &QTableWidget::currentCellChanged, m_levelsBinding,
                     [this](int row, int, int, int) {
                         m_levelsBinding->controlChanged([this, row] { levelRowChanged(row); });
                     });
    UI::bind(m_enabled, m_logic.history().enabled);
    m_memoryUsed->hide();
    // The level table is rebuilt only while it is on screen; showing the page rebuilds it.
    UI::follow(m_undoTable, m_logic.signalLevelsChanged, [this] {
        if (tableVisible())
            refreshTable();
    });
    UI::follow(m_undoTable, m_logic.signalActivated, [this] { refreshTable(); });
    UI::follow(
        m_undoTable, m_logic.signalVersionsFetched,
        [this](const std::vector<LabelMapVersionInfo> &versions) { updateHistoryTable(versions); });

    // Comes after the page has its layout, because setupHistoryTable appends its group to
    // page->layout().
    if (project && project->type() == Project::Type::Remote)
        setupHistoryTable(m_page);
    return m_page;
}

// Adds the version table below the undo group. The layout starts without a parent and is taken
// over by the group box in setLayout, which also makes the table a child of that box.
void UndoAction::setupHistoryTable(QWidget *page)
{
    auto *layout = new QVBoxLayout;
    m_historyTable = new QTableWidget(0, 4, page);
    m_historyTable->setObjectName(QStringLiteral("historyTable"));
    m_historyTable->setHorizontalHeaderLabels({QStringLiteral("ID"), QStringLiteral("TimeStamp"),
                                               QStringLiteral("Comment"),
                                               QStringLiteral("Creator")});
    m_historyTable->setSelectionMode(QAbstractItemView::SingleSelection);
    m_historyTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    QObject::connect(m_historyTable, &QTableWidget::itemClicked, m_historyTable,
                     [this](QTableWidgetItem *item) { versionClicked(item); });
    // The table shows the fetched versions; only a comment the user edits is sent.
    m_versionsBinding
        = new UI::SettingBinding(m_historyTable, m_versionsShown, [this] { showVersions(); });
    // itemChanged fires for cells filled by showVersions as well as for typed edits; without the
    // binding in between, filling the table could send comments back as renames.
    QObject::connect(m_historyTable, &QTableWidget::itemChanged, m_versionsBinding,
                     [this](QTableWidgetItem *item) {
                         m_versionsBinding->controlChanged([this, item] { commentChanged(item); });
                     });
    m_historyTable->verticalHeader()->hide();
    m_historyTable->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_historyTable->verticalHeader()->setDefaultAlignment(Qt::AlignCenter);
    m_historyTable->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_historyTable->horizontalHeader()->setStretchLastSection(true);
    m_historyTable->horizontalHeader()->setHighlightSections(false);
    layout->addWidget(m_historyTable);
    auto *group = new QGroupBox(tr("Label Map History"), page);
    group->setObjectName(QStringLiteral("LabelMapHistoryGroupBox"));
    group->setLayout(layout);
    page->layout()->addWidget(group);
}

// Does not touch the table itself: it raises m_levelsShown, and the binding runs showLevels. Does
// nothing before the page is built.
void UndoAction::refreshTable()
{
    if (m_undoTable)
        m_levelsShown.emitSignal();
}

// Rebuilds all rows from the active layer's recorder; without an active layer the table stays
// empty.
void UndoAction::showLevels()
{
    // clear removes the items but keeps the table's dimensions, so the rows are dropped separately
    // while the two columns and their resize modes survive.
    m_undoTable->clear();
    m_undoTable->setRowCount(0);
    const UndoHistory::LayerUndo *layer = m_logic.history().activeLayer();
    if (layer) {
        const Seg::UndoRecorder &recorder = *layer->recorder;
        const int n = int(recorder.levelCount());
        // Taken once, so that the ages of all rows are measured from the same moment.
        const int64_t now = QDateTime::currentMSecsSinceEpoch();
        m_undoTable->setRowCount(n);
        for (int i = n - 1; i >= 0; --i) {
            // Level i goes to row n - 1 - i: with 5 levels, level 4 is in row 0 and level 0 in row
            // 4. levelRowChanged inverts this, so the two formulas must change together.
            const int row = n - 1 - i;
            const QBrush &brush
                = uint64_t(i) < layer->currentLevel ? itemActive() : itemToBeDeleted();
            auto *name
                = new QTableWidgetItem(QString::fromStdString(recorder.levelName(std::size_t(i))));
            auto *age = new QTableWidgetItem(
                UndoHistory::ageText(now - recorder.levelTimestamp(std::size_t(i))));
            for (QTableWidgetItem *item : {name, age}) {
                item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
                item->setForeground(brush);
            }
            m_undoTable->setItem(row, 0, name);
            m_undoTable->setItem(row, 1, age);
        }
        m_undoTable->setCurrentCell(n - 1 - int(layer->currentLevel), 0);
        m_memoryUsed->setText(
            tr("Memory used by layer: %1MB").arg(layer->recorder->currentSize() / 1048576));
    }
}

// Turns the picked row back into a level and jumps there. A row of -1, which Qt reports when there
// is no current cell, is ignored.
void UndoAction::levelRowChanged(int row)
{
    const UndoHistory::LayerUndo *layer = m_logic.history().activeLayer();
    if (!layer || row < 0)
        return;
    const int target = int(layer->recorder->levelCount()) - row - 1;
    // Picking the row of the current level is no jump. With 5 levels and current level 3,
    // showLevels selects row 1, and 5 - 1 - 1 gives 3 again, so nothing happens.
    if (target < 0 || uint64_t(target) == layer->currentLevel)
        return;
    m_logic.jumpTo(uint64_t(target));
    // The row colours depend on the current level, so they have to be worked out again after the
    // jump.
    refreshTable();
    if (m_historyTable)
        m_historyTable->clearSelection();
}

// Keeps a copy of the list, because showVersions takes no argument and reads m_versions whenever
// the binding runs it. Ignored when there is no version table or the project is not remote.
void UndoAction::updateHistoryTable(const std::vector<LabelMapVersionInfo> &versions)
{
    if (!m_historyTable || !project || project->type() != Project::Type::Remote)
        return;
    m_versions = versions;
    m_versionsShown.emitSignal();
}

void UndoAction::showVersions()
{
    const std::vector<LabelMapVersionInfo> &versions = m_versions;
    m_historyTable->clearContents();
    const int n = int(versions.size());
    m_historyTable->setRowCount(n);
    // Sized together with the rows, so that every table row has an entry here; the click and edit
    // handlers check their row against this size.
    m_rowVersions.assign(std::size_t(n), 0);
    for (int row = 0; row < n; ++row) {
        // The last fetched entry comes first: of 4 versions, row 0 shows versions[3] and row 3
        // shows versions[0].
        const LabelMapVersionInfo &info = versions[std::size_t(n - 1 - row)];
        m_rowVersions[std::size_t(row)] = info.version;
        // The row stays in place but gets no items. Skipping it altogether would shift the rows
        // below against m_rowVersions.
        if (info.version < 1)
            continue;
        const Qt::ItemFlags fixed = Qt::ItemIsSelectable | Qt::ItemIsDragEnabled
                                    | Qt::ItemIsDropEnabled | Qt::ItemIsUserCheckable
                                    | Qt::ItemIsEnabled | Qt::ItemIsAutoTristate
                                    | Qt::ItemNeverHasChildren;
        QDateTime stamp = QDateTime::fromString(info.lastModified, Qt::ISODateWithMs);
        // The ID column shows the position in the table, not the server's version number, which is
        // kept in m_rowVersions.
        auto *id = new QTableWidgetItem(QString::number(row + 1));
        // A time stamp that cannot be parsed leaves the cell blank; a valid one is shown in local
        // time.
        auto *time = new QTableWidgetItem(
            stamp.isValid() ? stamp.toLocalTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"))
                            : QString());
        auto *comment = new QTableWidgetItem(info.name);
        auto *creator = new QTableWidgetItem(info.creator);
        for (QTableWidgetItem *item : {id, time, creator})
            item->setFlags(fixed);
        // Only the comment is editable, and versionClicked relies on this flag to tell editing
        // from restoring. Making another column editable would stop clicks there from loading the
        // version.
        comment->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled);
        m_historyTable->setItem(row, 0, id);
        m_historyTable->setItem(row, 1, time);
        m_historyTable->setItem(row, 2, comment);
        m_historyTable->setItem(row, 3, creator);
    }
}

// A click on a comment opens its editor; a click on another cell of the row loads that version.
// The row number passed along is the one in the ID column, so clicking row 1 passes 2.
void UndoAction::versionClicked(QTableWidgetItem *item)
{
    if (!item || !m_historyTable)
        return;
    if (item->flags().testFlag(Qt::ItemIsEditable)) {
        m_historyTable->editItem(item);
        return;
    }
    const int row = item->row();
    if (row < 0 || std::size_t(row) >= m_rowVersions.size())
        return;
    // The server is asked for the entry's own version number, not its position in the list.
    restoreLabelMapVersion(m_rowVersions[std::size_t(row)], row + 1);
}

// Only column 2 holds comments; changes to other cells are dropped, as are rows without an entry
// in m_rowVersions.
void UndoAction::commentChanged(QTableWidgetItem *item)
{
    if (!item || item->tableWidget() != m_historyTable || item->column() != 2)
        return;
    const int row = item->row();
    if (row < 0 || std::size_t(row) >= m_rowVersions.size())
        return;
    m_logic.renameLabelMapVersion(m_rowVersions[std::size_t(row)], item->text());
}

bool UndoAction::restoreLabelMapVersion(int version, int rowId)
{
    // The download runs on a worker behind a modal progress window with Cancel; the result goes
    // into the open label map here. A cancelled download changes nothing.
    const DataDescriptor::PixelwiseData *record = m_logic.versionRecord(version);
    if (!record)
        return false;
    // Starts out as a cancelled error, so it holds a defined result even if the worker never
    // assigns one. The worker writes to this local by reference and must therefore have ended
    // before the function returns.
    Utils::Expected<std::unique_ptr<SharedImageSet>, Error> fetched
        = makeError(Error::Code::Cancelled, "The download was cancelled");
    const bool finished = UI::runCancellableWork(
        m_historyTable,
        QCoreApplication::translate("UndoAction", "Loading the label map version..."),
        [&fetched, record, version](Progress &progress) {
            const Network::TransferHandleScope transfers;
            fetched = record->loadLabelMapVersion(version, &progress);
        });
    // Returning here keeps an abandoned download away from the label map; a failed one that ran to
    // its end is passed on, error included, to applyLabelMapVersion.
    if (!finished)
        return false;
    return m_logic.applyLabelMapVersion(fetched, version, rowId);
}

}  // namespace Quarvex

namespace {
// Constructed during static initialisation, it ties UndoAction to the same identity that the
// constructor gives its base class; the two must stay equal.
const Quarvex::AnnotationActionHelpers::ProvideTool<Quarvex::UndoAction>
    g_undoProvided(Quarvex::UndoLogic::identity());
}  // namespace
