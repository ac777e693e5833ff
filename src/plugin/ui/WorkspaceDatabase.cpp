/*
 * Shows a folder of saved workspaces as a gallery window with filters, a details panel and a tag
 * editor, and saves or runs workspaces through the host. The algorithm opens the window and ties
 * its life to the host's. entries() owns the items, while the gallery, m_visible and m_current
 * hold bare pointers to them, so code that removes an item has to clear those too. Edits change
 * the item in memory and then call refreshSortFilter(), which rebuilds the visible list; the index
 * is written when the window closes.
 */
#include "plugin/ui/WorkspaceDatabase.h"

#include "common/Utils.h"
#include "common/ui/AutoStretchImage.h"
#include "common/ui/ListManipulator.h"
#include "common/ui/UiHelpers.h"
#include "project/ui/Gallery.h"
#include "project/ui/GalleryPainter.h"
#include "views/database/ui/FilterWidgets.h"
#include "views/database/ui/TagSelector.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Data/SharedImage.h>
#include <Quarvex/Framework/ApplicationController.h>
#include <Quarvex/Framework/Workspace.h>
#include <Quarvex/GL/QtDisplayWidget.h>
#include <Quarvex/HostShell/MainWindowBase.h>
#include <Quarvex/Qt/QtHelpers.h>
#include <Quarvex/Views/QtImageIO.h>

#include <QAction>
#include <QCloseEvent>
#include <QCollator>
#include <QComboBox>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QSplitter>
#include <QTableWidget>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <set>

namespace Quarvex {

namespace {

QIcon squareIcon(const QColor &color)
{
    QPixmap pixmap(40, 40);
    pixmap.fill(color);
    return QIcon(pixmap);
}

}  // namespace

// Accepts an empty data list and nothing else. With a null out the call just answers whether the
// algorithm fits; otherwise the caller gets a new instance through it.
bool WorkspaceDatabaseIOAlgorithm::createCompatible(const DataList &data, Algorithm **out)
{
    if (!data.empty())
        return false;
    if (out)
        *out = new WorkspaceDatabaseIOAlgorithm;
    return true;
}

// Opens the window and returns while it stays open, so Success means that the window was built,
// not that the user has finished with it. Without a main window or a display, or when the
// constructor throws, the method returns before the status is set.
void WorkspaceDatabaseIOAlgorithm::compute()
{
    MainWindowBase *host = MainWindowBase::find();
    if (!host) {
        QVX_LOG_ERROR("", "This algorithm can only be called with a GUI");
        return;
    }
    DisplayWidgetMulti *display = host->displayWidget();
    if (!display)
        return;
    WorkspaceDatabase *window = nullptr;
    try {
        window = new WorkspaceDatabase(QString::fromStdString(location()), host->size(), host,
                                       display);
    } catch (const std::exception &e) {
        QVX_LOG_ERROR("", "{}", e.what());
        return;
    }
    // Closing either window ends the database window (which writes its index then).
    // The host is only asked to drop the filter, possibly from inside its own destructor, where
    // it is no longer a main window: held as a plain object.
    QPointer<QObject> hostGuard(host);
    QPointer<WorkspaceDatabase> windowGuard(window);
    // The filter has to remove and delete itself from within its own lambda, which is built before
    // the filter exists. This shared slot is filled right after construction and before the filter
    // is installed, so the lambda finds the pointer at its first event.
    auto self = std::make_shared<QObject *>(nullptr);
    auto *filter = new UI::LambdaFilter(
        nullptr, [self, hostGuard, windowGuard](QObject *watched, QEvent *event) {
            if (event->type() != QEvent::Close)
                return false;
            // The filter comes off both windows before the database window is closed. Otherwise
            // the close() below would send its Close event straight back into this lambda.
            if (hostGuard)
                hostGuard->removeEventFilter(*self);
            if (windowGuard) {
                windowGuard->removeEventFilter(*self);
                if (watched != windowGuard.data())
                    windowGuard->close();  // writes the index, telling the user of a failure
                windowGuard->deleteLater();
            }
            (*self)->deleteLater();
            // False lets the Close event go on to the window it was meant for. The filter is still
            // running at this point, which is why it goes through deleteLater() and not delete.
            return false;
        });
    *self = filter;
    host->installEventFilter(filter);
    window->installEventFilter(filter);
    // A host deleted by its owner without a close (no Close event) takes the window with it, so
    // that nothing in the window refers to the host afterwards.
    QObject::connect(host, &QObject::destroyed, window, [window] { window->hostGone(); });
    setStatus(Success);
}

// Builds the widgets first and connects them last, because the handlers reach across panels:
// refreshSortFilter(), for one, uses the filter row, the count label and the gallery. m_scale also
// has to be set before connectControls(), which computes the first tile size from it.
WorkspaceDatabase::WorkspaceDatabase(const QString &path, QSize size,
                                     ApplicationController *controller, DisplayWidgetMulti *display)
    : WorkspaceDatabaseStore(path)
    , m_controller(controller)
    , m_display(display)
{
    setObjectName(QStringLiteral("WorkspaceDatabase"));
    setWindowTitle(tr("Quarvex Workspace Database - %1").arg(folderPath()));
    resize(size);
    m_scale = QtHelpers::dpiScale();
    auto *central = new QWidget(this);
    setCentralWidget(central);
    auto *layout = new QVBoxLayout(central);
    QPushButton *runAll = buildSortFilterPanel(central, layout);

    auto *splitter = new QSplitter(Qt::Horizontal, central);
    buildGallery(splitter);
    splitter->addWidget(buildPreviewPanel(splitter));
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 1);
    layout->addWidget(splitter, 1);

    // A read-only database can still be browsed and run. The controls that would change it are
    // switched off here, and saveWorkspace() and onTagsEdited() check isReadOnly() again
    // themselves.
    if (isReadOnly()) {
        m_tagEditor->setEnabled(false);
        m_saveState->setEnabled(false);
        m_saveReplay->setEnabled(false);
    }
    connectControls(runAll);
    refreshRightClickAction();
    show();
}

// Returns the hidden button because it has no member of its own and connectControls() still has to
// wire it.
QPushButton *WorkspaceDatabase::buildSortFilterPanel(QWidget *central, QVBoxLayout *layout)
{
    auto *row = new QHBoxLayout;
    row->setObjectName(QStringLiteral("SortFilterPanel"));
    auto *runAll = new QPushButton(tr("Run all"), central);
    m_saveReplay = new QPushButton(tr("Save replay"), central);
    m_saveState = new QPushButton(tr("Save state"), central);
    m_saveState->setObjectName(QStringLiteral("SaveState"));
    m_saveReplay->setObjectName(QStringLiteral("SaveReplay"));
    runAll->hide();
    m_sort = new QComboBox(central);
    m_sort->setObjectName(QStringLiteral("Sort"));
    // The order matters: refreshSortFilter() takes index 0 as sorting by name and any other index
    // as sorting by import time.
    m_sort->addItems({tr("Name"), tr("Import Time")});
    m_reverse = new QToolButton(central);
    m_reverse->setObjectName(QStringLiteral("Reverse"));
    m_reverse->setCheckable(true);
    static const QIcon reverseIcon = QtHelpers::generateMultiSizeIcon("ButtonDoubleArrows.png");
    m_reverse->setIcon(reverseIcon);
    m_reverse->setToolTip(tr("Reverse order"));
    m_textFilter = new QLineEdit(central);
    m_textFilter->setObjectName(QStringLiteral("TextFilter"));
    m_textFilter->setPlaceholderText(tr("Filter by name, comment, etc."));
    m_tagFilter = new TagFilterDropDown(tagTypes(), tr("Tag filter"), central);
    m_count = new QLabel(central);
    m_count->setObjectName(QStringLiteral("LabelNbData"));
    m_thumbnailSize = new QSlider(Qt::Horizontal, central);
    m_thumbnailSize->setObjectName(QStringLiteral("ThumbnailSize"));
    m_thumbnailSize->setRange(1, 5);
    m_thumbnailSize->setMaximumWidth(120);
    row->addWidget(runAll);
    row->addWidget(m_saveReplay);
    row->addWidget(m_saveState);
    row->addSpacing(12);
    row->addWidget(new QLabel(tr("Sort:"), central));
    row->addWidget(m_sort);
    row->addWidget(m_reverse);
    row->addWidget(m_textFilter, 1);
    row->addWidget(m_tagFilter);
    row->addWidget(m_count);
    row->addWidget(m_thumbnailSize);
    layout->addLayout(row);

    return runAll;
}

// The paint callback asks for the thumbnail each time a tile is drawn. While there is no picture
// yet, the tile is painted without one, and the thumbnailLoaded handler set up in
// connectControls() repaints the gallery later.
void WorkspaceDatabase::buildGallery(QSplitter *splitter)
{
    m_gallery = new GalleryWidget<WorkspaceItem>(
        m_visible,
        [this](QPainter &painter, const WorkspaceItem &entry, const QRect &rect, bool selected,
               bool hovered, bool current) {
            // The combined state has its own colour, so it is tested before the two single ones. A
            // tile that is neither selected nor hovered leaves the background unset.
            std::optional<QColor> background;
            if (selected && hovered)
                background = QColor(QStringLiteral("#6cb4d8"));
            else if (selected)
                background = QColor(QStringLiteral("#5994b2"));
            else if (hovered)
                background = QColor(QStringLiteral("#484848"));
            std::vector<QImage> images;
            if (auto thumbnail = m_thumbnails.getThumbnail(thumbPath(entry.id), entry.id, false,
                                                           ThumbnailLoader::LoadLast))
                images.push_back(*thumbnail);
            genericPaintFunction(painter, rect, background, entry.name, QString(), images,
                                 entry.tags, tagTypes(), {}, false, -1, current);
        },
        true, false, splitter);
    m_gallery->setObjectName(QStringLiteral("Gallery"));
    splitter->addWidget(m_gallery);
}

QWidget *WorkspaceDatabase::buildPreviewPanel(QSplitter *splitter)
{
    auto *panel = new QWidget(splitter);
    panel->setObjectName(QStringLiteral("PreviewPanel"));
    auto *panelLayout = new QVBoxLayout(panel);
    m_preview = new AutoStretchImage(panel);
    // A fixed height the layout keeps: an ignored height would make it hint none and lay the
    // table over the picture.
    m_preview->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    m_preview->setFixedHeight(240);
    m_table = new QTableWidget(0, 2, panel);
    m_table->setObjectName(QStringLiteral("PreviewTable"));
    m_table->horizontalHeader()->hide();
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    m_tagEditor = new ListManipulator(tr("Tag"), tr("Tags"), 0, 20, panel);
    m_tagEditor->setObjectName(QStringLiteral("TagEditor"));
    m_tagEditor->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    // Each row carries its position in tagTypes() as its index. onTagsEdited() relies on it to
    // tell a renamed or moved type from a new one.
    for (std::size_t i = 0; i < tagTypes().size(); ++i)
        m_tagEditor->addToTable(tagTypes()[i].color, tagTypes()[i].name, i);
    panelLayout->addWidget(m_preview);
    panelLayout->addWidget(m_table, 1);
    panelLayout->addWidget(m_tagEditor);
    return panel;
}

// Runs after the tag editor has been filled and after the gallery exists, so the first rows are
// not taken for edits and the first refreshSortFilter() has a gallery to fill.
void WorkspaceDatabase::connectControls(QPushButton *runAll)
{
    connect(runAll, &QPushButton::clicked, this, [this] {
        for (const auto &entry : entries())
            loadWorkspace(*entry);
    });
    connect(m_tagFilter, &TagFilterDropDown::filtersChanged, this,
            &WorkspaceDatabase::refreshSortFilter);
    connect(m_textFilter, &QLineEdit::textChanged, this, &WorkspaceDatabase::refreshSortFilter);
    connect(m_reverse, &QToolButton::toggled, this, &WorkspaceDatabase::refreshSortFilter);
    connect(m_sort, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &WorkspaceDatabase::refreshSortFilter);
    refreshSortFilter();
    // Queued, so the handler runs from the event loop and not inside the loader's emit. A repaint
    // asks the loader for thumbnails again, which would otherwise happen in the middle of its own
    // signal.
    connect(
        &m_thumbnails, &ThumbnailLoader::thumbnailLoaded, this,
        [this](const QString &, const QString &id) {
            m_gallery->refresh();
            m_gallery->viewport()->update();
            // The details panel shows the picture once it has come.
            if (m_current && m_current->id == id)
                if (auto thumbnail = m_thumbnails.getThumbnail(thumbPath(id), id, false,
                                                               ThumbnailLoader::DoNotLoad))
                    m_preview->setImage(*thumbnail);
        },
        Qt::QueuedConnection);
    connect(m_thumbnailSize, &QSlider::valueChanged, this, &WorkspaceDatabase::setTileSize);
    // A slider emits nothing when its value does not change, so the tile size is also set
    // directly.
    m_thumbnailSize->setValue(2);
    setTileSize(2);
    connect(m_tagEditor, &ListManipulator::changed, this, &WorkspaceDatabase::onTagsEdited);
    connect(m_saveState, &QPushButton::clicked, this, [this] { saveWorkspace(false); });
    connect(m_saveReplay, &QPushButton::clicked, this, [this] { saveWorkspace(true); });
    connect(m_table, &QTableWidget::cellChanged, this, &WorkspaceDatabase::onTableEdited);
    m_gallery->selectedElementsChanged.connect(this, [this] { onSelectionChanged(); });
    // Activation runs a workspace when exactly one is selected; with several selected it does
    // nothing, since each run works on the same host.
    m_gallery->activated.connect(this, [this] {
        const auto selected = m_gallery->selection();
        if (selected.size() == 1)
            loadWorkspace(*selected[0]);
    });
}

// The gallery's selection and activation handlers are lambdas that capture this, so they are
// disconnected before the members go.
WorkspaceDatabase::~WorkspaceDatabase()
{
    disconnectAll();
}

// Called while the host is being destroyed. Both pointers are cleared first, so that saving,
// running and taking screenshots return early from here on. close() then still writes the index,
// which does not need the host.
void WorkspaceDatabase::hostGone()
{
    m_controller = nullptr;
    m_display = nullptr;
    close();
    deleteLater();
}

void WorkspaceDatabase::closeEvent(QCloseEvent *event)
{
    // The index is written when the window goes; a failure is shown, the old index stays.
    if (!m_indexWritten) {
        // Set before the write, so a second close neither writes again nor repeats the error
        // message, even if the first attempt failed.
        m_indexWritten = true;
        if (!closeIndex())
            UI::showError(tr("Workspace Database"),
                          tr("Could not save the workspace database index."), this);
    }
    QMainWindow::closeEvent(event);
}

// The edge grows with the square of the slider value. At scale 1 the values 1 to 5 give 116, 164,
// 244, 356 and 500 pixels. Spacing is a tenth of the edge below 160, so 11 for 116, and 15 from
// there on.
void WorkspaceDatabase::setTileSize(int value)
{
    const int edge = int((16 * value * value + 100) * m_scale);
    m_gallery->setElementSize(QSize(edge, edge));
    m_gallery->setSpacing(edge >= 160 ? 15 : edge / 10);
}

// Rebuilds m_visible from the entries that pass both filters, sorts it and hands it to the
// gallery. Called after changes to filters, order, tags, names or the set of entries. Selected
// entries that still pass stay selected; the others drop out of the selection.
void WorkspaceDatabase::refreshSortFilter()
{
    const auto matches = m_tagFilter->matchFunction();
    const QString text = m_textFilter->text();
    const auto passes = [&](const WorkspaceItem &entry) {
        if (!matches(entry.tags))
            return false;
        return text.isEmpty() || entry.name.contains(text, Qt::CaseInsensitive)
               || entry.comment.contains(text, Qt::CaseInsensitive);
    };
    std::vector<WorkspaceItem *> keep;
    // The pointer is looked up among the entries before passes() reads through it. The gallery may
    // still hold an entry that has been removed, and && keeps such a pointer from being
    // dereferenced.
    for (WorkspaceItem *selected : m_gallery->selection())
        if (std::any_of(entries().begin(), entries().end(),
                        [&](const auto &entry) { return entry.get() == selected; })
            && passes(*selected))
            keep.push_back(selected);
    m_visible.clear();
    for (const auto &entry : entries())
        if (passes(*entry))
            m_visible.push_back(entry.get());
    // The "C" locale collates by code points and knows no numeric mode.
    QCollator collator(QLocale().language() == QLocale::C ? QLocale(QLocale::English) : QLocale());
    // Numeric mode compares digit runs as numbers, so "scan 2" comes before "scan 10".
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    const bool byName = m_sort->currentIndex() == 0;
    const auto less = [&](const WorkspaceItem *a, const WorkspaceItem *b) {
        return byName ? collator.compare(a->name, b->name) < 0 : a->dateAdded < b->dateAdded;
    };
    // Reversing swaps the arguments instead of negating the result. A negated comparison would be
    // true for two equal entries, which breaks the strict ordering std::sort requires.
    if (m_reverse->isChecked())
        std::sort(m_visible.begin(), m_visible.end(),
                  [&](const WorkspaceItem *a, const WorkspaceItem *b) { return less(b, a); });
    else
        std::sort(m_visible.begin(), m_visible.end(), less);
    const int total = int(entries().size());
    const int shown = int(m_visible.size());
    // With 3 of 10 entries passing, the label reads "3/10 datasets"; with none filtered out, just
    // "10 datasets".
    m_count->setText(shown == total ? tr("%1 datasets").arg(total)
                                    : tr("%1/%2 datasets").arg(shown).arg(total));
    // The new elements go in before the selection, so that the selected pointers refer to entries
    // the gallery now holds.
    m_gallery->setElementsVector(m_visible);
    m_gallery->setSelectedElements(keep);
    m_gallery->refresh();
}

// Updates the panel directly, without relying on the gallery to report a selection that was set
// from code.
void WorkspaceDatabase::selectEntries(const std::vector<WorkspaceItem *> &selection)
{
    m_gallery->setSelectedElements(selection);
    onSelectionChanged();
}

// The first selected entry becomes the one the details panel shows and edits. With an empty
// selection the context menu is switched off, since its tag and delete actions work on the
// selection.
void WorkspaceDatabase::onSelectionChanged()
{
    const auto selected = m_gallery->selection();
    m_gallery->setContextMenuPolicy(selected.empty() ? Qt::NoContextMenu : Qt::ActionsContextMenu);
    m_current = selected.empty() ? nullptr : selected.front();
    refreshPanel();
}

void WorkspaceDatabase::refreshPanel()
{
    m_preview->clearImage();
    // Filling the table reports its cells as changed; onTableEdited takes only what differs
    // from the entry.
    m_table->setRowCount(0);
    // Removing the rows also removes the selector placed in one of them, so the pointer must not
    // outlive this step. addTagsRow() sets it again when there are tag types.
    m_tagSelector = nullptr;
    if (!m_current)
        return;
    // When the picture is not there yet the preview stays empty, and the thumbnailLoaded handler
    // sets it later if the same entry is still current.
    if (auto thumbnail = m_thumbnails.getThumbnail(thumbPath(m_current->id), m_current->id, false,
                                                   ThumbnailLoader::LoadNext))
        m_preview->setImage(*thumbnail);
    addDetailsRow(tr("Name"), m_current->name, true);
    // dateAdded counts milliseconds since the epoch, as saveWorkspace() stores it, and is shown in
    // local time.
    addDetailsRow(tr("Time added"),
                  QDateTime::fromMSecsSinceEpoch(qint64(m_current->dateAdded))
                      .toLocalTime()
                      .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                  false);
    if (!tagTypes().empty())
        addTagsRow();
    addDetailsRow(tr("Comments"), m_current->comment, true);
    addDetailsRow(tr("Id"), m_current->id, false);
    if (!isReadOnly())
        addOpenWorkspaceRow();
}

// Appends one key and value row and returns its number, so that a caller can put a widget over the
// value cell. The key cell cannot be edited because onTableEdited() recognises the field by its
// text; the value cell can be edited only if asked for and the database is writable.
int WorkspaceDatabase::addDetailsRow(const QString &key, const QString &value, bool editable)
{
    const int row = m_table->rowCount();
    m_table->insertRow(row);
    auto *keyItem = new QTableWidgetItem(key);
    keyItem->setFlags(Qt::ItemIsEnabled);
    m_table->setItem(row, 0, keyItem);
    auto *valueItem = new QTableWidgetItem(value);
    valueItem->setToolTip(value);
    Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    if (editable && !isReadOnly())
        flags |= Qt::ItemIsEditable;
    valueItem->setFlags(flags);
    m_table->setItem(row, 1, valueItem);
    return row;
}

// The selector is given the address of the current entry's tag vector, so the row belongs to that
// entry and has to be rebuilt when another becomes current.
void WorkspaceDatabase::addTagsRow()
{
    const int row = addDetailsRow(tr("Tags"), QString(), false);
    m_tagSelector = new TagSelector(tagTypes());
    m_tagSelector->setReadOnly(isReadOnly());
    m_tagSelector->setTagValues(&m_current->tags);
    m_table->setCellWidget(row, 1, m_tagSelector);
    m_table->setRowHeight(row, m_tagSelector->sizeHint().height());
    connect(m_tagSelector, &TagSelector::changed, this,
            [this](int index, TagType::Kind, TagValue value) {
                // The panel may have moved on or the entry may hold fewer tags than there are
                // types, so the index is checked against the entry's own vector.
                if (!m_current || index < 0 || std::size_t(index) >= m_current->tags.size())
                    return;
                m_current->tags[std::size_t(index)] = value;
                refreshSortFilter();
                // Checked again because refreshSortFilter() sets the gallery's selection, and a
                // changed selection rebuilds the panel and replaces or clears the selector.
                if (m_tagSelector)
                    m_tagSelector->refreshValues();
            });
}

void WorkspaceDatabase::addOpenWorkspaceRow()
{
    const int row = addDetailsRow(tr("Workspace"), QString(), false);
    auto *open = new QToolButton;
    open->setIcon(QtHelpers::generateMultiSizeIcon("IconCopy"));
    open->setText(tr("Open"));
    open->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    open->setToolTip(tr("Open the workspace file"));
    // The path is captured by value, so the button keeps opening this entry's file whatever
    // m_current points to later.
    const QString file = workspacePath(m_current->id);
    connect(open, &QToolButton::clicked, this,
            [file] { QDesktopServices::openUrl(QUrl::fromLocalFile(file)); });
    m_table->setCellWidget(row, 1, open);
}

// Writes an edited name or comment back to the current entry. Column 0 holds the keys and is
// ignored, as are rows whose key is neither of the two.
void WorkspaceDatabase::onTableEdited(int row, int column)
{
    if (!m_current || column != 1)
        return;
    const QString key = m_table->item(row, 0) ? m_table->item(row, 0)->text() : QString();
    const QString value = m_table->item(row, 1) ? m_table->item(row, 1)->text() : QString();
    // The translated key decides the field, so these labels have to match the ones refreshPanel()
    // passes to addDetailsRow().
    QString *field = key == tr("Name")       ? &m_current->name
                     : key == tr("Comments") ? &m_current->comment
                                             : nullptr;
    // A cell that shows what the entry holds is the panel being filled, not an edit.
    if (!field || *field == value)
        return;
    *field = value;
    refreshSortFilter();
}

// Compares position by position, so a moved row counts as a difference just like a renamed or
// recoloured one. A row added by the user has no index, and an empty index equals no position.
bool WorkspaceDatabase::tagEditorShowsStoredTypes()
{
    const std::vector<ListManipulator::TableRow> rows = m_tagEditor->rows();
    if (rows.size() != tagTypes().size())
        return false;
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].index != i || rows[i].name != tagTypes()[i].name
            || rows[i].color != tagTypes()[i].color)
            return false;
    return true;
}

// Turns the editor's rows into the new tag types and carries the entries' values over. Questions
// about removed types come first and nothing stored changes until they are all answered, so a
// cancel leaves types and entries as they were.
void WorkspaceDatabase::onTagsEdited()
{
    // The editor showing the stored types again (a refused removal put back) is no edit.
    if (isReadOnly() || tagEditorShowsStoredTypes())
        return;
    const std::vector<ListManipulator::TableRow> rows = m_tagEditor->rows();
    std::vector<TagType> newTypes;
    // Suppose the types are A, B, C and the editor now shows C, A and a new D. The moves are 2 to
    // 0 and 0 to 1, kept holds 0 and 2, and B at 1 is the removed one. An entry with true, false,
    // true for A, B, C ends up with true, true, false for C, A, D.
    std::vector<std::pair<std::size_t, std::size_t>> moves;  // former index -> new position
    std::set<std::size_t> kept;
    for (std::size_t position = 0; position < rows.size(); ++position) {
        TagType tag;
        tag.name = rows[position].name;
        tag.color = rows[position].color;
        tag.kind = TagType::Bool;
        newTypes.push_back(tag);
        if (rows[position].index) {
            moves.emplace_back(*rows[position].index, position);
            kept.insert(*rows[position].index);
        }
    }
    for (std::size_t former = 0; former < tagTypes().size(); ++former) {
        if (kept.count(former))
            continue;
        // Counts the entries where the tag is set. A type that no entry carries loses nothing and
        // goes without a question.
        const auto carrying
            = std::count_if(entries().begin(), entries().end(), [former](const auto &entry) {
                  return former < entry->tags.size() && entry->tags[former].asBool();
              });
        if (carrying == 0)
            continue;
        QMessageBox box(QMessageBox::Warning, tr("Workspace database"),
                        tr("<b>%1</b> tags of type <b>%2</b> will be removed, are you sure?")
                            .arg(carrying)
                            .arg(tagTypes()[former].name),
                        QMessageBox::NoButton, this);
        QPushButton *remove = box.addButton(tr("Remove anyway"), QMessageBox::AcceptRole);
        box.addButton(tr("Cancel"), QMessageBox::RejectRole);
        box.exec();
        // Closing the box in any other way also counts as a cancel. The editor gets the stored
        // types back with their indices, which undoes renames and additions made in the same edit
        // too; the check at the top then sees no difference.
        if (box.clickedButton() != remove) {
            std::vector<ListManipulator::TableRow> restored;
            for (std::size_t i = 0; i < tagTypes().size(); ++i)
                restored.push_back({tagTypes()[i].name, tagTypes()[i].color, i});
            m_tagEditor->setRows(restored);
            return;
        }
    }
    // The checked filters refer to the former types, so they are cleared while those types are
    // still in place.
    m_tagFilter->uncheckAll();
    for (const auto &entry : entries()) {
        // Starts with false for each new type, so types without a former index begin unset. An
        // entry whose vector is shorter than a former index keeps false there as well.
        std::vector<TagValue> values(newTypes.size(), TagValue::fromBool(false));
        for (const auto &[former, position] : moves)
            if (former < entry->tags.size())
                values[position] = entry->tags[former];
        entry->tags = std::move(values);
    }
    tagTypes() = std::move(newTypes);
    m_tagFilter->refresh();
    // The tag row was built from the former types and the context menu holds their positions, so
    // both are rebuilt from the new list.
    refreshPanel();
    refreshRightClickAction();
    // From here on the rows' indices have to mean positions in the new list; with the former ones
    // the next edit would move values to the wrong types.
    m_tagEditor->bakeIndices();
    refreshSortFilter();
}

// Rebuilds the gallery's context menu: one submenu for each tag type, then Delete. It has to run
// again whenever the types change, because the actions capture a type's position. A read-only
// database gets no actions, which also keeps deleteSelected() out of reach of its menu.
void WorkspaceDatabase::refreshRightClickAction()
{
    if (isReadOnly())
        return;
    for (QAction *action : m_gallery->actions()) {
        m_gallery->removeAction(action);
        action->deleteLater();
    }
    for (std::size_t tag = 0; tag < tagTypes().size(); ++tag) {
        auto *action
            = new QAction(squareIcon(tagTypes()[tag].color), tagTypes()[tag].name, m_gallery);
        auto *menu = new QMenu(m_gallery);
        connect(menu->addAction(tr("Set")), &QAction::triggered, this,
                [this, tag] { setTagOfSelected(tag, 1); });
        connect(menu->addAction(tr("Unset")), &QAction::triggered, this,
                [this, tag] { setTagOfSelected(tag, 0); });
        connect(menu->addAction(tr("Toggle")), &QAction::triggered, this,
                [this, tag] { setTagOfSelected(tag, 2); });
        action->setMenu(menu);
        m_gallery->addAction(action);
    }
    auto *remove = new QAction(tr("Delete"), m_gallery);
    connect(remove, &QAction::triggered, this, &WorkspaceDatabase::deleteSelected);
    m_gallery->addAction(remove);
}

// Mode 1 sets the tag, 0 clears it and 2 toggles it. Toggling works entry by entry, so in a mixed
// selection the set ones become unset and the others set. Entries too short to hold the tag are
// skipped.
void WorkspaceDatabase::setTagOfSelected(std::size_t tag, int mode)
{
    for (WorkspaceItem *entry : m_gallery->selection()) {
        if (tag >= entry->tags.size())
            continue;
        const bool value = mode == 2 ? !entry->tags[tag].asBool() : mode == 1;
        entry->tags[tag] = TagValue::fromBool(value);
    }
    refreshSortFilter();
}

// Removes the selected entries along with their files. The selection is copied first, so the loop
// does not depend on what the gallery does meanwhile.
void WorkspaceDatabase::deleteSelected()
{
    const auto selected = m_gallery->selection();
    for (WorkspaceItem *entry : selected) {
        // Both paths are built from the entry's id, so the files have to go before erase()
        // destroys the entry.
        QFile::remove(workspacePath(entry->id));
        QFile::remove(thumbPath(entry->id));
        entries().erase(std::remove_if(entries().begin(), entries().end(),
                                       [entry](const auto &e) { return e.get() == entry; }),
                        entries().end());
    }
    // m_current and the gallery's selection may point to entries that are gone. They are cleared
    // before the panel and the list are rebuilt, since both rebuilds read through them.
    m_current = nullptr;
    m_gallery->setSelectedElements({});
    refreshPanel();
    refreshSortFilter();
}

// Stores the host's present state, or with replay its history for replaying, as a new entry.
// Returns false when the database is read-only, the host is gone or the workspace file cannot be
// written.
bool WorkspaceDatabase::saveWorkspace(bool replay)
{
    if (isReadOnly() || !m_controller)
        return false;
    auto entry = std::make_unique<WorkspaceItem>();
    // The id names both the workspace file and the thumbnail, so it is fixed before either is
    // written.
    entry->id = Utils::randomString(16);
    entry->dateAdded = uint64_t(QDateTime::currentMSecsSinceEpoch());
    QStringList names;
    for (Data *data : m_controller->dataModel().getAll())
        names << QString::fromStdString(data->name());
    // Loaded data named CT and MR give the entry the name "CT, MR"; without data the name is
    // empty. It can be changed later in the details panel.
    entry->name = names.join(QStringLiteral(", "));
    entry->tags.assign(tagTypes().size(), TagValue::fromBool(false));
    Workspace workspace = m_controller->algorithmHistory();
    workspace.retrieveState(*m_controller);
    // An entry whose workspace could not be written could never run: none is added.
    if (!workspace.saveToFile(workspacePath(entry->id).toStdString(),
                              replay ? Workspace::Replay : Workspace::State)) {
        UI::showError(tr("Workspace Database"),
                      tr("Could not write the workspace file %1").arg(workspacePath(entry->id)),
                      this);
        return false;
    }
    // Taken before the entry is moved into the list, as its id is still needed here. A failed
    // screenshot does not undo the save; loadWorkspace() tries again while the thumbnail is
    // missing.
    saveScreenshot(thumbPath(entry->id));
    entries().push_back(std::move(entry));
    refreshSortFilter();
    return true;
}

void WorkspaceDatabase::saveScreenshot(const QString &file)
{
    if (isReadOnly() || !m_display)
        return;
    std::shared_ptr<SharedImage> shot = m_display->captureScreenshot(0, 0, true);
    if (!shot || !shot->mem()) {
        QVX_LOG_ERROR("", "Could not create screenshot");
        return;
    }
    const QImage image = QtImageIO::convertMemToQt(*shot->mem());
    if (image.isNull()) {
        QVX_LOG_ERROR("", "Could not convert to qt");
        return;
    }
    // Fits the picture into 400 by 400 and keeps its proportions: 1600 by 800 becomes 400 by 200.
    // Smaller pictures are enlarged to the same bounds.
    if (!image.scaled(400, 400, Qt::KeepAspectRatio, Qt::SmoothTransformation).save(file))
        QVX_LOG_WARN("", "Could not write the thumbnail {}", file.toStdString());
}

// Runs the entry's workspace in the host. If the file cannot be read or the host is gone, it
// returns before anything in the host has been touched.
void WorkspaceDatabase::loadWorkspace(const WorkspaceItem &entry)
{
    Workspace workspace;
    if (!workspace.loadFromFile(workspacePath(entry.id).toStdString()) || !m_controller)
        return;
    m_controller->prepareWorkspaceRun();
    // The current directory belongs to the whole process. It points to the workspaces folder
    // during the run, so relative paths resolve there, and is put back afterwards. The folder name
    // is appended without a separator, so folderPath() has to end with one.
    const QString before = QDir::currentPath();
    QDir::setCurrent(folderPath() + QStringLiteral("workspaces"));
    workspace.execute(*m_controller);
    QDir::setCurrent(before);
    // An entry without a thumbnail gets one from what the display shows after the run; an existing
    // picture is kept.
    if (!isReadOnly() && !QFileInfo::exists(thumbPath(entry.id)))
        saveScreenshot(thumbPath(entry.id));
}

}  // namespace Quarvex
