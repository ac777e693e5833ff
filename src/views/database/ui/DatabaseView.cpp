/*
 * Shows a project's datasets as a gallery of tiles with sorting, filtering and grouping above it
 * and a preview panel with editable fields beside it. Controls write into the page's settings,
 * whose change signals hand a new comparator or filter to the shared sort filter; its list signal
 * then refills the gallery. The selection is kept in the sort filter as well: gallery clicks are
 * sent there, and its signal marks the tiles, picks the previewed dataset and refreshes the
 * context menu. Edits leave through RecordEdits or the record itself, and the record's change
 * signal brings the result back.
 */
#include "views/database/ui/DatabaseView.h"

#include "common/ui/AutoStretchImage.h"
#include "common/ui/BackgroundWorkDialog.h"
#include "common/ui/LabelOverlay.h"
#include "common/ui/SettingBinding.h"
#include "common/ui/UiHelpers.h"
#include "dataset/DataDescriptor.h"
#include "dataset/DataDescriptorEdit.h"
#include "dataset/DataSet.h"
#include "io/ImageFormats.h"
#include "io/ImportEntry.h"
#include "io/ImportSelection.h"
#include "io/ui/SaveDialog.h"
#include "project/Project.h"
#include "project/ProjectImport.h"
#include "project/ProjectSortFilter.h"
#include "project/RecordEdits.h"
#include "project/ThumbnailLoader.h"
#include "project/ui/DataSetSaving.h"
#include "project/ui/LayerSelector.h"
#include "project/ui/ProjectUi.h"
#include "views/database/DatabaseLogic.h"
#include "views/database/DatabasePageSettings.h"
#include "views/database/DatasetActions.h"
#include "views/database/DatasetFilter.h"
#include "views/database/ShareLink.h"
#include "views/database/ui/FilterWidgets.h"
#include "views/database/ui/TagSelector.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Properties.h>
#include <Quarvex/Qt/ProgressDialog.h>
#include <Quarvex/Qt/QtHelpers.h>

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QSlider>
#include <QSplitter>
#include <QTableWidget>
#include <QToolButton>
#include <QToolTip>
#include <QUrl>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWidgetAction>

#include <algorithm>
#include <cmath>

namespace Quarvex {

namespace {

const char *const kCategory = "Vindra.Database";
// Stored as the data of the tag entries in the context menu. Their texts are tag names from the
// project, so refreshContextMenuActions() knows them by this mark instead.
const char *const kTagAction = "TAG_ACTION";

const QString &borderBlue()
{
    // Built on the first call and then reused, so the style variable is looked up once.
    static const QString sheet
        = QStringLiteral("border-color: ") + UI::resolveStyleSheetVariable("blue");
    return sheet;
}

const QString &borderRed()
{
    static const QString sheet
        = QStringLiteral("border-color: ") + UI::resolveStyleSheetVariable("red");
    return sheet;
}

QIcon reverseIcon()
{
    // Created on first use and not at program start, because icons made from pixmaps need the
    // running GUI application.
    static const QIcon icon = QtHelpers::generateMultiSizeIcon("ButtonDoubleArrows.png");
    return icon;
}

QPixmap squareIcon(const QColor &color, int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(color);
    return pixmap;
}

int roundHalfUp(double value)
{
    // Halves go up on both sides of zero: 2.5 gives 3 and -2.5 gives -2, where std::round would
    // give -3.
    return int(std::floor(value + 0.5));
}

/// The dataset actions' questions and messages as boxes and file dialogs over the page.
class PagePrompts final : public DatasetActionPrompts
{
public:
    explicit PagePrompts(QWidget *page)
        : m_page(page)
    {
    }

    bool askYesNo(const QString &title, const QString &text, bool noIsDefault) override
    {
        // Only the Yes button gives true; dismissing the box counts as a no. Without noIsDefault
        // the choice of the default button is left to Qt.
        return QMessageBox::question(m_page, title, text, QMessageBox::Yes | QMessageBox::No,
                                     noIsDefault ? QMessageBox::No : QMessageBox::NoButton)
               == QMessageBox::Yes;
    }
    void showInfo(const QString &title, const QString &text) override
    {
        UI::showInfo(title, text, m_page);
    }
    void showError(const QString &title, const QString &text) override
    {
        UI::showError(title, text, m_page);
    }
    void showRefusal(const QString &title, const QString &text) override
    {
        // Unlike showError(), this passes no page along with the message.
        UI::showError(title, text);
    }
    void showSummary(const QString &title, const QString &text) override
    {
        QMessageBox::information(m_page, title, text, QMessageBox::Ok);
    }
    std::optional<std::pair<IO::OutputFormat, QString>>
    chooseImageFile(const DataDescriptor &descriptor, const QString &key,
                    const QString &caption) override
    {
        return IO::getSaveFilename(descriptor, key, caption, QString(), m_page);
    }
    std::optional<QString> chooseSaveFile(const QString &key, const QString &caption,
                                          const QString &filter) override
    {
        const QString path = QtHelpers::getSaveFilename(m_page, key, caption, filter);
        // An empty path means that no file was chosen; callers see that as an empty optional and
        // need not test the string.
        if (path.isEmpty())
            return std::nullopt;
        return path;
    }
    void runWithProgress(const std::function<void(Progress &)> &work) override
    {
        QtHelpers::runInBackground(work, m_page, Qt::FramelessWindowHint);
    }
    void runHereWithProgress(const std::function<void(Progress &)> &work) override
    {
        // Copying into the project changes the records, which belong to this thread; the copy
        // runs here behind the dialog, one dataset after the other.
        ProgressDialog progress(UI::getProgressParent(m_page), Qt::FramelessWindowHint);
        // The dialog has to be up before the work starts, since the work then holds this thread
        // until it returns. The progress object lives on the stack, so the work must not keep the
        // reference.
        progress.showWhileGuiThreadWorks();
        work(progress);
    }

private:
    // Not owned. The page creates this object with itself as the argument and owns it, so the
    // pointer stays valid for as long as the prompts are used.
    QWidget *m_page;
};

}  // namespace

DatabaseView::DatabaseView(Project &project, ProjectSortFilter &sortFilter, ThumbnailLoader &loader,
                           QWidget *parent)
    : QWidget(parent)
    , m_project(project)
    , m_sortFilter(sortFilter)
    , m_loader(loader)
    , m_painter(loader, project)
    , m_recordEdits(std::make_unique<RecordEdits>())
{
    setObjectName(QStringLiteral("Database"));
    // The painter is reached through the page at each paint, so flags changed on m_painter later
    // take effect with the next repaint.
    m_gallery = new Gallery(
        [this](QPainter &painter, const DataDescriptor &descriptor, const QRect &rect,
               bool selected, bool hovered, bool current) {
            m_painter.paint(painter, descriptor, rect, selected, hovered, current);
        },
        false, true, this);
    m_gallery->setObjectName(QStringLiteral("Gallery"));
    m_overlay = new LabelOverlay(QString(), m_gallery);
    m_overlay->setObjectName(QStringLiteral("GalleryOverlay"));
    m_previewImage = new AutoStretchImage(this);
    m_previewImage->setObjectName(QStringLiteral("PreviewImage"));
    // The filter widgets and the layer selector are created here, ahead of setupUI(), because
    // buildSortFilterBar() only places them into its layout.
    m_tagFilter = new TagFilterDropDown(m_project.tagSystem().tagTypes(), tr("Tag filter"), this);
    m_tagFilter->setObjectName(QStringLiteral("TagFilter"));
    m_licenseFilter = new DatasetLicenseFilter(m_project.datasetLicenseSystem(), this);
    m_licenseFilter->setObjectName(QStringLiteral("LicenseFilter"));
    m_layerSelector = new LayerSelector(m_project, this);

    // The two name flags are starting values: applyThumbnailSize(), which runs during setupUI(),
    // sets them again from the tile size.
    m_painter.showName = true;
    m_painter.showNameInHoverBox = false;
    m_painter.showLabelThumbnails = true;
    m_layerSelector->setVisible(!m_layerSelector->trivial());

    // The key is only half of the way to a deletion: connectGallerySignals() listens to the
    // request only if the project permits deleting data.
    m_gallery->setDeleteKeyEnabled(!m_project.isReadOnly());
    m_gallery->setMouseTracking(true);
    m_gallery->setToolTipDuration(0);
    setupGalleryEvents();

    // Both functions are members that can be exchanged. Their callers test them before the call,
    // so an empty function turns the command into a no-op.
    openDataSet = [this](DataDescriptor &descriptor) {
        UI::switchDataSetWithProgress(m_project, descriptor, this);
    };
    openInHostApplication = [](const Project &project, const DataDescriptor &descriptor) {
        UI::openInHalvard(project, descriptor, true, QString());
    };

    // The prompts come first because the actions are given a reference to them.
    m_prompts = std::make_unique<PagePrompts>(this);
    m_actions = std::make_unique<DatasetActions>(m_project, m_sortFilter, *m_prompts);

    // The order matters. setupUI() puts the fixed sort modes into the sort box and setupSignals()
    // appends the tag modes behind them; the signals also connect to widgets that setupUI()
    // creates.
    setupUI();
    setupSignals();
    setupGalleryContextMenu();
    updateNumberDataSets();

    m_project.signalDataSetLoaded.connect(
        this, [this](DataSet &dataSet) { m_gallery->setCurrentElement(&dataSet.descriptor()); });
}

DatabaseView::~DatabaseView()
{
    // Platform signals first: no handler may run while the child widgets go.
    disconnectAll();
    // A name or comments being sent are cancelled, tag and read-only edits already made still
    // reach the server; no answer reaches the page any more.
    m_editFeedback.reset();
    m_recordEdits.reset();
}

void DatabaseView::setupGalleryEvents()
{
    // Ctrl and the wheel over the tiles zoom them, as the size slider's tool tip says; the
    // gallery's viewport would otherwise take the wheel to scroll.
    m_gallery->viewport()->installEventFilter(
        new UI::LambdaFilter(m_gallery->viewport(), [this](QObject *, QEvent *event) {
            if (event->type() != QEvent::Wheel)
                return false;
            auto *wheel = static_cast<QWheelEvent *>(event);
            // The comparison is exact, so Ctrl together with Shift or another modifier still
            // scrolls the gallery.
            if (wheel->modifiers() != Qt::ControlModifier)
                return false;
            wheelEvent(wheel);
            // True ends the handling of the event here, so the viewport does not scroll as well.
            return true;
        }));
    // A tool-tip request over a tile repaints it, so that the hover box follows the badges.
    m_gallery->installEventFilter(new UI::LambdaFilter(m_gallery, [this](QObject *, QEvent *event) {
        if (event->type() == QEvent::Leave) {
            m_painter.releaseHoverBox();
            return false;
        }
        if (event->type() != QEvent::ToolTip && event->type() != QEvent::WhatsThis)
            return false;
        // The position arrives in gallery coordinates. It is mapped to the scrolled content widget
        // to find the section under the mouse, then to that section's viewport, which indexAt()
        // expects.
        const QPoint position = static_cast<QHelpEvent *>(event)->pos();
        for (GalleryWidget<DataDescriptor> *section : m_gallery->galleries()) {
            const QPoint inContent = m_gallery->widget()->mapFrom(m_gallery, position);
            if (!section->geometry().contains(inContent))
                continue;
            const QModelIndex index
                = section->indexAt(section->viewport()->mapFrom(m_gallery->widget(), inContent));
            if (index.isValid())
                section->updateRow(index.row());
            // The section under the mouse has been found. The search ends even if the point lies
            // between two tiles and no row was updated.
            break;
        }
        // The request is passed on, so the tool tip itself is still handled by the gallery.
        return false;
    }));
    connect(m_gallery, &QWidget::customContextMenuRequested, this, [this](const QPoint &point) {
        auto *menu = new QMenu(this);
        // A new menu is made for each request and deletes itself on closing. The actions survive
        // it: they are children of the page, and addActions() does not take them over.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->setToolTipsVisible(true);
        menu->addActions(m_gallery->actions());
        // Scroll areas report this point in viewport coordinates, so it is mapped from the
        // viewport and not from the gallery's outer frame.
        menu->popup(m_gallery->viewport()->mapToGlobal(point));
    });
}

int DatabaseView::thumbnailSize() const
{
    return m_settings.thumbnailSize;
}

std::vector<DataDescriptor *> DatabaseView::selection() const
{
    // The sort filter is the one place that holds the selection. The gallery's marks follow it, so
    // commands read it here and not from the tiles.
    return m_sortFilter.selection();
}

// ---- Form and wiring -------------------------------------------------------------------------

void DatabaseView::setupUI()
{
    setWindowTitle(QStringLiteral("Form"));
    resize(1563, 866);
    auto *outer = new QVBoxLayout(this);
    auto *main = new QVBoxLayout;
    outer->addLayout(main);
    buildSortFilterBar(main);
    buildGalleryAndPreview(main);
    buildThumbnailBar(outer);
    // Runs after the three builders, because it sets up widgets from all of them.
    setupControls();
}

void DatabaseView::buildSortFilterBar(QVBoxLayout *main)
{
    auto *bar = new QHBoxLayout;
    bar->setObjectName(QStringLiteral("SortFilterPanel"));
    main->addLayout(bar);
    auto *sortLabel = new QLabel(tr("Sort by: "), this);
    sortLabel->setObjectName(QStringLiteral("SortLabel"));
    m_sort = new QComboBox(this);
    m_sort->setObjectName(QStringLiteral("Sort"));
    m_reverse = new QToolButton(this);
    m_reverse->setObjectName(QStringLiteral("Reverse"));
    m_reverse->setCheckable(true);
    m_reverse->setToolTip(tr("Reverse"));
    m_reverse->setIcon(reverseIcon());
    m_groupLabel = new QLabel(tr("Group by:"), this);
    m_groupLabel->setObjectName(QStringLiteral("GroupLabel"));
    m_group = new QComboBox(this);
    m_group->setObjectName(QStringLiteral("GroupComboBox"));
    auto *filterLabel = new QLabel(tr("Filter: "), this);
    filterLabel->setObjectName(QStringLiteral("FilterLabel"));
    m_textFilter = new QLineEdit(this);
    m_textFilter->setObjectName(QStringLiteral("TextFilter"));
    m_textFilter->setClearButtonEnabled(true);
    m_textFilter->setPlaceholderText(tr("Filter by name, comment, etc."));
    m_annotationFilter = new QComboBox(this);
    m_annotationFilter->setObjectName(QStringLiteral("AnnotationFilter"));
    m_commentFilter = new QComboBox(this);
    m_commentFilter->setObjectName(QStringLiteral("CommentFilter"));
    // The sort box gets another policy later, in setupControls(), since its tag entries can have
    // long names.
    for (QComboBox *combo : {m_sort, m_group, m_annotationFilter, m_commentFilter})
        combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // The text is a placeholder until updateNumberDataSets() writes the real counts.
    m_count = new QLabel(QStringLiteral("NbData"), this);
    m_count->setObjectName(QStringLiteral("LabelNbData"));
    m_count->setMinimumWidth(100);
    bar->addWidget(sortLabel);
    bar->addWidget(m_sort);
    bar->addWidget(m_reverse);
    bar->addWidget(m_groupLabel);
    bar->addWidget(m_group);
    // Takes the spare width between the sort controls on the left and the filters on the right.
    bar->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    bar->addWidget(filterLabel);
    bar->addWidget(m_textFilter);
    bar->addWidget(m_annotationFilter);
    bar->addWidget(m_commentFilter);
    bar->addWidget(m_tagFilter);
    bar->addWidget(m_licenseFilter);
    bar->addWidget(m_layerSelector);
    bar->addWidget(m_count);
    // Called last, because it measures the minimum width of the bar with its widgets in place.
    fitSortFilterBar(bar);
}

void DatabaseView::fitSortFilterBar(QHBoxLayout *bar)
{
    // In a narrow window the spacer gives way, not the one field the user types into, and the
    // field keeps room for its whole placeholder beside the clear button. The frame, padding and
    // clear button are what the field's size hint adds to its 17 characters of text.
    m_textFilter->ensurePolished();
    const QFontMetrics filterMetrics = m_textFilter->fontMetrics();
    // For example, with a size hint of 180 and an "x" 7 pixels wide, the frame and button take 180
    // - 17 * 7 = 61 pixels. A placeholder 200 pixels wide then asks for a field of at least 261.
    const int filterChrome
        = m_textFilter->sizeHint().width() - 17 * filterMetrics.horizontalAdvance(QLatin1Char('x'));
    m_textFilter->setMinimumWidth(std::max(
        170, filterMetrics.horizontalAdvance(m_textFilter->placeholderText()) + filterChrome));
    // On a screen too narrow for the whole bar beside the instructions panel, the combo boxes and
    // the text filter may give way (cutting their texts short) rather than push the window's
    // right side past the edge of the screen.
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        constexpr int besideThePage = 320;  // the instructions panel and the window's margins
        // A bar that needs 1700 pixels passes on a screen 2100 wide, since 1700 + 320 = 2020. On
        // one 1920 wide the smaller minimums below replace those set before.
        if (bar->minimumSize().width() + besideThePage > screen->availableGeometry().width()) {
            // An explicit minimum width takes precedence over the one a combo box derives from its
            // contents, which is what allows the layout to squeeze it.
            for (QComboBox *combo : {m_sort, m_group, m_annotationFilter, m_commentFilter})
                combo->setMinimumWidth(80);
            m_textFilter->setMinimumWidth(130);
        }
    }
}

void DatabaseView::buildGalleryAndPreview(QVBoxLayout *main)
{
    m_splitter = new QSplitter(Qt::Horizontal, this);
    m_splitter->setObjectName(QStringLiteral("DataBaseViewSplitter"));
    m_splitter->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    main->addWidget(m_splitter);
    auto *galleryHolder = new QWidget(m_splitter);
    galleryHolder->setObjectName(QStringLiteral("GalleryPlaceholder"));
    galleryHolder->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto *galleryLayout = new QVBoxLayout(galleryHolder);
    galleryLayout->setContentsMargins(4, 4, 4, 4);
    // Adding the gallery to this layout also makes it a child of the holder, and so of the
    // splitter's left side.
    galleryLayout->addWidget(m_gallery);
    m_previewPanel = new QWidget(m_splitter);
    m_previewPanel->setObjectName(QStringLiteral("PreviewPanel"));
    m_previewPanel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto *previewLayout = new QVBoxLayout(m_previewPanel);
    previewLayout->setContentsMargins(9, 9, 9, 9);
    m_previewEmpty = new QLabel(tr("No Data Selected"), m_previewPanel);
    m_previewEmpty->setObjectName(QStringLiteral("PreviewEmptyLabel"));
    QFont bold = m_previewEmpty->font();
    bold.setBold(true);
    m_previewEmpty->setFont(bold);
    m_previewEmpty->setAlignment(Qt::AlignCenter);
    previewLayout->addWidget(m_previewEmpty);
    m_previewImage->setParent(m_previewPanel);
    m_previewImage->setMinimumHeight(200);
    // The stretch factors share the spare height: one part goes to the image, two go to the scroll
    // area with the table and the tags.
    previewLayout->addWidget(m_previewImage, 1);
    m_previewScroll = new QScrollArea(m_previewPanel);
    m_previewScroll->setObjectName(QStringLiteral("PreviewPanelScrollArea"));
    m_previewScroll->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    m_previewScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_previewScroll->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    m_previewScroll->setWidgetResizable(true);
    // Created without a parent; setWidget() below hands it to the scroll area. Its layout is set
    // before that call, as QScrollArea requires for the contents to be shown.
    auto *scrollWidget = new QWidget;
    scrollWidget->setObjectName(QStringLiteral("PreviewPanelScrollAreaWidget"));
    // Kept as a member because addPreviewTagSelector() later appends the tag editor below the
    // table.
    m_previewScrollLayout = new QVBoxLayout(scrollWidget);
    m_previewScrollLayout->setSpacing(0);
    m_previewScrollLayout->setContentsMargins(0, 0, 0, 0);
    // Column 0 holds the labels and column 1 the values; previewItemChanged() relies on this to
    // find out which field was edited.
    m_previewTable = new QTableWidget(0, 2, scrollWidget);
    m_previewTable->setObjectName(QStringLiteral("PreviewTable"));
    m_previewTable->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::MinimumExpanding);
    m_previewTable->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The table does not scroll by itself. It grows to its contents, and the surrounding scroll
    // area moves the table and the tag editor together.
    m_previewTable->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_previewTable->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    m_previewTable->horizontalHeader()->hide();
    m_previewTable->verticalHeader()->hide();
    m_previewScrollLayout->addWidget(m_previewTable);
    m_previewScroll->setWidget(scrollWidget);
    previewLayout->addWidget(m_previewScroll, 2);
}

void DatabaseView::buildThumbnailBar(QVBoxLayout *outer)
{
    auto *bottom = new QHBoxLayout;
    outer->addLayout(bottom);
    auto *thumbnailsLabel = new QLabel(tr("Thumbnails      "), this);
    thumbnailsLabel->setObjectName(QStringLiteral("label"));
    QFont labelFont = thumbnailsLabel->font();
    labelFont.setPointSize(12);
    labelFont.setBold(true);
    thumbnailsLabel->setFont(labelFont);
    m_showLabels = new QCheckBox(tr("Show Label Maps"), this);
    m_showLabels->setObjectName(QStringLiteral("ShowLabelMaps"));
    m_thumbnailSlider = new QSlider(Qt::Horizontal, this);
    m_thumbnailSlider->setObjectName(QStringLiteral("ThumbnailSize"));
    m_thumbnailSlider->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    m_thumbnailSlider->setMinimumWidth(150);
    m_thumbnailSlider->setTickPosition(QSlider::TicksBelow);
    m_thumbnailSlider->setTickInterval(1);
    // Values are reported while the handle is dragged, so the tiles change size during the
    // movement.
    m_thumbnailSlider->setTracking(true);
    bottom->addWidget(thumbnailsLabel);
    bottom->addWidget(m_showLabels);
    bottom->addWidget(m_thumbnailSlider);
    bottom->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
}

void DatabaseView::setupControls()
{
    m_splitter->setHandleWidth(6);
    // Extra width goes to the gallery, while the preview panel keeps its own. Only the gallery is
    // protected from being collapsed with the handle.
    m_splitter->setStretchFactor(0, 1);
    m_splitter->setStretchFactor(1, 0);
    m_splitter->setCollapsible(0, false);
    m_gallery->show();
    setAcceptDrops(true);
    m_previewPanel->setMinimumWidth(500);
    m_previewPanel->show();
    m_gallery->setMinimumWidth(500);

    // The slider counts positions from 0 to 100, not pixels; bindSettings() converts between a
    // position and a thumbnail size in both directions.
    m_thumbnailSlider->setRange(0, 100);
    m_thumbnailSlider->setPageStep(10);
    m_thumbnailSlider->setSingleStep(1);
    m_thumbnailSlider->setToolTip(tr("Change Thumbnail Size (Ctrl + Wheel)"));
    // The order of the entries carries meaning in both boxes: updateFilter() reads index 1 as
    // "with" and index 2 as "without", and the coloured border starts at index 1.
    m_annotationFilter->addItems(
        {tr("All annotations"), tr("With annotations"), tr("Without annotations")});
    m_commentFilter->addItems({tr("All comments"), tr("With comments"), tr("Without comments")});
    int longestFixedMode = 0;
    // The fixed modes have to come first, because entries from kFirstTagSortMode on are treated as
    // tag modes and removed when the tags change.
    for (const QString &name : fixedSortModeNames()) {
        m_sort->addItem(name);
        longestFixedMode = std::max(longestFixedMode, int(name.size()));
    }
    // The tag entries bear the names the project gives its tags: the box keeps room for the
    // fixed entries and a tag's icon, and a long tag name does not widen it (and with it the
    // bar and the window) past the screen. Its list still shows every name whole.
    m_sort->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_sort->setMinimumContentsLength(longestFixedMode);
    // Bound once the combo boxes have their fixed entries, and before setupFilters(), whose first
    // updateFilter() and updateSort() read the settings.
    bindSettings();
    setupFilters();
}

void DatabaseView::setupFilters()
{
    // The tag and licence filters keep their own state outside m_settings, so they need these
    // direct connections to reach updateFilter(). The blue border marks a filter that is in use.
    connect(m_tagFilter, &TagFilterDropDown::filtersChanged, this, [this] {
        updateFilter();
        m_tagFilter->setStyleSheet(m_tagFilter->hasFilter() ? borderBlue() : QString());
    });
    connect(m_licenseFilter, &DatasetLicenseFilter::filterChanged, this, [this] {
        updateFilter();
        m_licenseFilter->setStyleSheet(m_licenseFilter->hasFilter() ? borderBlue() : QString());
    });
    // A project without tags or licences gets no control for them; the handlers for changed tags
    // and licences decide this again.
    m_tagFilter->setVisible(!m_tagFilter->empty());
    m_licenseFilter->setVisible(!m_licenseFilter->isEmpty());
    updateFilter();
    updateSort();

    m_previewTable->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    m_previewTable->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // This signal also fires when the page itself writes into a cell, so previewItemChanged() has
    // to tell such writes from edits by the user.
    connect(m_previewTable, &QTableWidget::itemChanged, this,
            [this](QTableWidgetItem *item) { previewItemChanged(item); });
    m_previewEmpty->setVisible(!m_previewDescriptor);
    m_previewScroll->setVisible(m_previewDescriptor);
    m_previewImage->setVisible(m_previewDescriptor);
    m_previewTable->setVisible(m_previewDescriptor);

    m_overlay->setStyleSheet(QStringLiteral("font-size: 22pt"));
    m_overlay->setAlignment(Qt::AlignCenter);
    m_count->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    refreshContextMenuActions();

    // Entry 0 means no grouping and entry n stands for level n - 1 of the hierarchy; the index is
    // handed to groupDatasets() as it is. The box is not connected yet, so filling it causes no
    // regrouping.
    m_group->addItem(tr("No grouping"));
    const std::vector<std::string> hierarchy = m_project.datasetGroupingHierarchy();
    for (const std::string &level : hierarchy)
        m_group->addItem(QString::fromStdString(level));
    if (hierarchy.empty()) {
        m_groupLabel->hide();
        m_group->hide();
    }
}

void DatabaseView::bindSettings()
{
    UI::bind(m_sort, m_settings.sortMode);
    UI::bind(m_reverse, m_settings.reverseSort);
    UI::bind(m_textFilter, m_settings.textFilter);
    UI::bind(m_annotationFilter, m_settings.annotationFilter);
    UI::bind(m_commentFilter, m_settings.commentFilter);
    UI::bind(m_showLabels, m_settings.showLabelThumbnails);
    UI::bind(
        m_thumbnailSlider, m_settings.thumbnailSize, &QSlider::valueChanged,
        [](QSlider *slider, int size) { slider->setValue(sliderForThumbnailSize(size)); },
        [](QSlider *slider) { return thumbnailSizeForSlider(slider->value()); });

    // The handlers listen to the settings and not to the widgets, so a value that changes through
    // configure() takes the same path as one changed by hand.
    m_settings.sortMode.signalValueChanged.connect(this, [this] { updateSort(); });
    m_settings.reverseSort.signalValueChanged.connect(this, [this] { updateSort(); });
    m_settings.textFilter.signalValueChanged.connect(this, [this] {
        updateFilter();
        const QString text = QString::fromStdString(m_settings.textFilter);
        // An empty text shows no border, a valid pattern a blue one and an invalid pattern, such
        // as a lone "(", a red one. The filter has been handed on before this in all three cases.
        if (text.isEmpty())
            m_textFilter->setStyleSheet(QString());
        else
            m_textFilter->setStyleSheet(QRegularExpression(text).isValid() ? borderBlue()
                                                                           : borderRed());
    });
    // The loop variables are copied into the captures by name, because C++17 does not allow a
    // lambda to capture structured bindings directly.
    for (auto [combo, setting] : {std::pair{m_annotationFilter, &m_settings.annotationFilter},
                                  std::pair{m_commentFilter, &m_settings.commentFilter}})
        setting->signalValueChanged.connect(this, [this, combo = combo, setting = setting] {
            updateFilter();
            // Index 0 is the "All ..." entry, which filters nothing and so gets no border.
            combo->setStyleSheet(setting->value() >= 1 ? borderBlue() : QString());
        });
    m_settings.showLabelThumbnails.signalValueChanged.connect(this, [this] {
        // The painter keeps its own copy of the flag, so it is set before the repaint that uses
        // it.
        m_painter.showLabelThumbnails = m_settings.showLabelThumbnails;
        m_gallery->refresh();
    });
    m_settings.thumbnailSize.signalValueChanged.connect(this, [this] { applyThumbnailSize(); });
    // Connecting does not report the present value, so the starting size is applied by hand.
    applyThumbnailSize();
}

void DatabaseView::rebuildTagSortEntries()
{
    // Entries are appended in the order of the tags, so the sort mode of tag t is
    // kFirstTagSortMode + t. Old tag entries must be gone before this is called.
    for (const TagType &type : m_project.tagSystem().tagTypes())
        m_sort->addItem(QIcon(squareIcon(type.color, 100)), type.name);
    // Set after the loop, so that the count takes in the tag modes just added.
    m_settings.sortModeCount = m_sort->count();
}

void DatabaseView::setupSignals()
{
    connectProjectSignals();
    rebuildTagSortEntries();
    // The menu is rebuilt and not only refreshed, because its "Set License" submenu has one entry
    // per defined licence. The preview's licence box is filled anew for the same reason.
    m_project.datasetLicenseSystem().signalLicensesChanged.connect(this, [this] {
        m_licenseFilter->setVisible(!m_licenseFilter->isEmpty());
        setupGalleryContextMenu();
        updatePreviewPanel();
    });
    // Fills the gallery for the first time; later calls come from the list signal and the group
    // box.
    updateGrouping(m_group->currentIndex());
    connectGallerySignals();
}

void DatabaseView::connectProjectSignals()
{
    m_project.signalDescriptorsAdded.connect(this, [this] { updateNumberDataSets(); });
    m_project.signalBeforeDescriptorDeleted.connect(this, [this](const DataDescriptor *descriptor) {
        // The pointer is dropped while the record still exists. After the deletion it would
        // dangle, and the licence and tag editors of the panel would reach through it.
        if (descriptor == m_previewDescriptor) {
            m_previewDescriptor = nullptr;
            updatePreviewPanel();
        }
    });
    m_project.signalDescriptorModified.connect(this, [this](DataDescriptor *descriptor) {
        repaintDescriptor(descriptor);
        // Only the values are refreshed. Rebuilding the panel would replace its editors, possibly
        // in the middle of an edit that caused this very signal.
        if (descriptor == m_previewDescriptor)
            refreshPanelData();
        refreshContextMenuActions();
    });
    m_project.signalDescriptorsDeleted.connect(this, [this] { updateNumberDataSets(); });
    m_project.signalActiveLayerChanged.connect(this, [this] {
        m_gallery->refresh();
        updatePreviewPanel();
        refreshContextMenuActions();
    });
    m_project.signalLayersChanged.connect(this, [this] {
        m_gallery->refresh();
        updatePreviewPanel();
        m_layerSelector->setVisible(!m_layerSelector->trivial());
    });
    m_project.signalTagsChanged.connect(this, [this] {
        // The tag columns of the sort follow the new tags; a tag sort falls back to "Name".
        if (m_sort->currentIndex() >= kFirstTagSortMode)
            m_sort->setCurrentIndex(0);
        // Removes from the end until only the fixed modes are left; with three old tags the loop
        // runs three times.
        while (m_sort->count() > kFirstTagSortMode)
            m_sort->removeItem(m_sort->count() - 1);
        // Filter strings belong to tags by position, so checks made for the old tags could fall on
        // different ones. They are cleared before the widget reads the new tags.
        m_tagFilter->uncheckAll();
        rebuildTagSortEntries();
        m_tagFilter->refresh();
        m_tagFilter->setVisible(!m_tagFilter->empty());
        setupGalleryContextMenu();
        if (m_previewTagSelector)
            m_previewTagSelector->refreshAll();
        updatePreviewPanel();
    });
}

void DatabaseView::connectGallerySignals()
{
    m_sortFilter.signalListChanged.connect(this,
                                           [this] { updateGrouping(m_group->currentIndex()); });
    m_sortFilter.signalSelectionChanged.connect(this, [this] {
        // This closes the circle: a click reaches the sort filter through selectedElementsChanged,
        // and the accepted selection comes back here to mark the tiles. Selections made elsewhere
        // arrive by the same way.
        m_gallery->setSelectedElements(m_sortFilter.selection());
        m_gallery->refresh();
        // With several datasets selected the first one is previewed; updatePreviewPanel() then
        // locks its editors.
        m_previewDescriptor
            = m_sortFilter.selection().empty() ? nullptr : m_sortFilter.selection().front();
        // A new selection brings the panel back if it was hidden explicitly.
        if (m_previewDescriptor && m_previewPanel->isHidden())
            m_previewPanel->show();
        refreshContextMenuActions();
        updatePreviewPanel();
    });
    connect(m_group, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this](int index) { updateGrouping(index); });
    m_gallery->selectedElementsChanged.connect(
        [this] { m_sortFilter.setSelection(m_gallery->selection()); });
    // With several tiles selected only the first is opened.
    m_gallery->activated.connect([this] {
        const std::vector<DataDescriptor *> chosen = m_gallery->selection();
        if (!chosen.empty() && openDataSet)
            openDataSet(*chosen.front());
    });
    // The permission is read once, when the signals are connected; without it a request for
    // deletion has no listener.
    if (m_project.permissions().canDeleteData)
        m_gallery->deleteRequested.connect([this] { maybeDeleteDescriptors(); });
    m_gallery->elementsPainted.connect([this] {
        // The tiles painted in all sections are added up, so that the loader's cache size can
        // follow what is on screen.
        std::size_t painted = 0;
        for (GalleryWidget<DataDescriptor> *section : m_gallery->galleries())
            painted += section->paintedElements().size();
        m_loader.setCacheOverrideSize(unsigned(painted));
    });
    // Queued, so that the handler runs from this thread's event loop and not inside the loader's
    // own call, whichever thread emits the signal.
    connect(
        &m_loader, &ThumbnailLoader::thumbnailLoaded, this,
        [this](const QString &path, const QString &id) { thumbnailLoaded(path, id); },
        Qt::QueuedConnection);
}

void DatabaseView::applyThumbnailSize()
{
    // The tiles move under the mouse: a box over the old place would stay behind.
    m_painter.releaseHoverBox();
    const int size = thumbnailSize();
    // Exactly one of the two places shows the name: at 300 pixels it is in the hover box, from 301
    // on it stands on the tile.
    m_painter.showName = size > 300;
    m_painter.showNameInHoverBox = size <= 300;
    m_gallery->setElementSize(QSize(size, size));
}

void DatabaseView::repaintDescriptor(const DataDescriptor *descriptor)
{
    for (GalleryWidget<DataDescriptor> *section : m_gallery->galleries()) {
        // Looks through the painted tiles only; a tile that is out of view needs no repaint, since
        // it is drawn afresh when it scrolls in.
        for (const auto &[element, row] : section->paintedElements()) {
            if (element == descriptor) {
                section->updateRow(row);
                // Ends the search in this section only; the remaining sections are still looked
                // through.
                break;
            }
        }
    }
}

void DatabaseView::thumbnailLoaded(const QString &path, const QString &id)
{
    // The dataset's own thumbnail only: its label-map thumbnail arrives under the same
    // identifier, and showed as a black preview after a save.
    if (m_previewDescriptor && m_previewDescriptor->identifier() == id
        && path == m_previewDescriptor->thumbnailPath()) {
        // The image has just been loaded, so it is only fetched here; DoNotLoad keeps this call
        // from starting another request.
        if (std::optional<QImage> image
            = m_loader.getThumbnail(path, id, false, ThumbnailLoader::DoNotLoad))
            m_previewImage->setImage(*image);
    }
    // The signal carries only strings, so the record is looked up among the painted tiles. The
    // path is not compared here: a tile is repainted for its label-map thumbnail too.
    const DataDescriptor *found = nullptr;
    for (GalleryWidget<DataDescriptor> *section : m_gallery->galleries()) {
        for (const auto &entry : section->paintedElements())
            if (entry.first->identifier() == id) {
                found = entry.first;
                break;
            }
        if (found)
            break;
    }
    if (found)
        repaintDescriptor(found);
}

void DatabaseView::wheelEvent(QWheelEvent *event)
{
    if (event->modifiers() != Qt::ControlModifier) {
        // Ignored events travel on to the parent widget, which may scroll.
        event->ignore();
        return;
    }
    // Qt reports wheel angles in eighths of a degree. One notch of a usual mouse is 120, so 15
    // degrees here and one slider step below; a turn of 40 gives 5 degrees, which rounds to no
    // step.
    const QPoint degrees(roundHalfUp(event->angleDelta().x() / 8.0),
                         roundHalfUp(event->angleDelta().y() / 8.0));
    const QPoint pixels = event->pixelDelta();
    // Devices that report pixels, such as touchpads, take precedence and move the slider by one
    // position per pixel. setValue() keeps the result within 0 and 100, and the bound setting then
    // resizes the tiles.
    if (!pixels.isNull())
        m_thumbnailSlider->setValue(m_thumbnailSlider->value() + pixels.y());
    else if (!degrees.isNull())
        m_thumbnailSlider->setValue(m_thumbnailSlider->value() + roundHalfUp(degrees.y() / 15.0));
    event->accept();
}

void DatabaseView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Brings the menu entries up to date each time the page appears, for changes made while it was
    // hidden.
    refreshContextMenuActions();
}

void DatabaseView::contextMenuEvent(QContextMenuEvent *)
{
    // Reached when the gallery has its menu switched off, since Qt::NoContextMenu passes the
    // request to the parent. Nothing opens, and the event goes no further.
    QVX_LOG_INFO(kCategory, "Context Menu");
}

// ---- Filtering, sorting, grouping ------------------------------------------------------------

void DatabaseView::updateFilter()
{
    const int annotation = m_settings.annotationFilter;
    const int comment = m_settings.commentFilter;
    // Two flags per box say whether datasets with and without the feature pass: index 0 gives true
    // and true, index 1 ("with") true and false, index 2 ("without") false and true.
    DatasetFilterFunction filter = filterFunctionFromParameters(
        annotation != 2, annotation != 1, comment != 2, comment != 1,
        QString::fromStdString(m_settings.textFilter), m_tagFilter->matchFunction(),
        m_licenseFilter->selectedLicenses());
    // Only the filter is given here and only the comparator in updateSort(), so each can be
    // changed without building the other.
    m_sortFilter.setSortFilter({}, std::move(filter));
}

void DatabaseView::updateSort()
{
    m_sortFilter.setSortFilter(datasetComparator(m_project.tagSystem().tagTypes(),
                                                 m_settings.sortMode, m_settings.reverseSort),
                               {});
}

void DatabaseView::updateGrouping(int groupIndex)
{
    // The tiles are taken from the list that is already sorted and filtered; grouping only divides
    // it into sections.
    m_gallery->setElements(groupDatasets(m_sortFilter.sortedFiltered(),
                                         m_project.datasetGroupingHierarchy(), groupIndex));
    m_gallery->setCurrentElement(m_sortFilter.currentDescriptor());
    // The selection outlives a regrouping (typing in the filter keeps the chosen tiles marked).
    m_gallery->setSelectedElements(m_sortFilter.selection());
    // An empty project is tested first. Its filtered list is empty as well, and the hint about the
    // filter would mislead there.
    if (m_project.descriptors().empty())
        m_overlay->setText(tr("Empty project\nUse the + button to import data"));
    else if (m_sortFilter.sortedFiltered().empty())
        m_overlay->setText(tr("Current filter does not match any dataset"));
    else
        m_overlay->setText(QString());
    updateNumberDataSets();
    // Applied again now that the gallery has its new elements.
    applyThumbnailSize();
}

void DatabaseView::updateNumberDataSets()
{
    const std::size_t shown = m_sortFilter.sortedFiltered().size();
    const std::size_t total = m_project.descriptors().size();
    // The widest possible text is set first, only to measure it. The label then keeps that width,
    // and the bar does not shift while the filter changes the number shown.
    m_count->setText(widestDatasetCountText(total));
    m_count->setMinimumWidth(m_count->sizeHint().width());
    m_count->setText(datasetCountText(shown, total));
}

void DatabaseView::configuration(Properties *properties) const
{
    if (!properties)
        return;
    m_settings.configuration(properties);
    // Both filters write plain names such as "0" or "none", so each gets a block of its own and
    // cannot collide with the page's settings.
    m_tagFilter->state().configuration(properties->addSubProperties("tagFilter"));
    m_licenseFilter->state().configuration(properties->addSubProperties("licenseFilter"));
}

void DatabaseView::configure(const Properties *properties)
{
    if (!properties)
        return;
    m_settings.configure(properties);
    // A missing block leaves that filter as it is; it is not reset.
    if (const Properties *block = properties->subProperties("tagFilter"))
        m_tagFilter->configure(block);
    if (const Properties *block = properties->subProperties("licenseFilter"))
        m_licenseFilter->configure(block);
}

// ---- Drag and drop ---------------------------------------------------------------------------

void DatabaseView::dragEnterEvent(QDragEnterEvent *event)
{
    // Without this acceptance Qt sends no drop. A read-only project therefore refuses the files
    // while they are still being dragged.
    if (!m_project.isReadOnly() && event->mimeData()->hasFormat(QStringLiteral("text/uri-list")))
        event->acceptProposedAction();
}

void DatabaseView::dropEvent(QDropEvent *event)
{
    // Asked again here, now together with the permission to add data, before anything is imported.
    if (m_project.isReadOnly() || !m_project.permissions().canAddData)
        return;
    if (!event->mimeData()->hasFormat(QStringLiteral("text/uri-list"))) {
        event->acceptProposedAction();
        return;
    }
    // Dropped folders are taken file by file, label files go with their images.
    std::vector<QString> paths;
    for (const QUrl &url : event->mimeData()->urls())
        if (url.isLocalFile())
            paths.push_back(url.toLocalFile());
    const std::vector<Import::Entry> entries
        = Import::entriesForSelection(paths, {"csv", "qws", "py", "json"});
    const QString question = m_project.type() == Project::Type::Remote
                                 ? tr("Do you want to convert the file to QuarvexFile before "
                                      "uploading?")
                                 : tr("Do you want to make a copy of the data in the project "
                                      "folder?");
    // Both answers lead to the import. The answer only decides whether the data is converted or
    // copied into the project on the way.
    const bool copy
        = QMessageBox::question(this, tr("Import Data"), question,
                                QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton)
          == QMessageBox::Yes;
    {
        // The import adds records to the project, which belong to this thread: it runs here
        // behind the dialog, which keeps being drawn and can cancel it.
        ProgressDialog progress(this, Qt::FramelessWindowHint);
        progress.showWhileGuiThreadWorks();
        const Project::ImportResult result
            = m_project.import(entries, copy, LayersToModify::All, &progress);
        // An import that was cancelled ends without the summary.
        if (!result.interrupted)
            UI::showImportInfo(result, this);
    }
    event->acceptProposedAction();
}

// ---- Preview panel ---------------------------------------------------------------------------

QTableWidgetItem *DatabaseView::addPreviewRow(const QString &label, const QString &value)
{
    const int row = m_previewTable->rowCount();
    m_previewTable->setRowCount(row + 1);
    auto *labelItem = new QTableWidgetItem(label);
    // Both cells start without the editable flag. refreshPanelData() adds it to the name and
    // comments cells when the dataset may be edited.
    labelItem->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    auto *valueItem = new QTableWidgetItem(value);
    valueItem->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    valueItem->setToolTip(value);
    m_previewTable->setItem(row, 0, labelItem);
    m_previewTable->setItem(row, 1, valueItem);
    // The table owns the item. Callers may keep the pointer only until resetPreviewPanel() empties
    // the table.
    return valueItem;
}

void DatabaseView::resetPreviewPanel()
{
    // The outgoing editors live on until the event loop deletes them; their names go at once,
    // so that only the shown editors answer to them.
    if (m_previewLicense)
        m_previewLicense->setObjectName(QString());
    if (m_previewTagSelector) {
        m_previewTagSelector->setObjectName(QString());
        // The tag editor lies in the scroll layout and not in the table, so it has to be removed
        // separately. The licence box is a cell widget and goes with its row. Deletion is deferred
        // because this can run from a signal of the editor itself.
        m_previewTagSelector->deleteLater();
    }
    // Forgotten before the table is cleared: clear() deletes the items that two of these pointers
    // refer to.
    m_previewTagSelector = nullptr;
    m_previewLicense = nullptr;
    m_previewName = nullptr;
    m_previewComments = nullptr;
    m_previewImage->clearImage();

    m_previewTable->clear();
    m_previewTable->clearSpans();
    m_previewTable->setRowCount(0);
    m_previewTable->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_previewTable->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_previewTable->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    m_previewTable->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    m_previewScroll->setProperty("darkStyle", 1);
    m_previewScroll->setStyleSheet(QStringLiteral("QWidget { background-color: #333333; }"));
    m_previewTable->setStyleSheet(QStringLiteral("QTableWidget { border: None; }"));
}

void DatabaseView::updatePreviewPanel()
{
    // The panel is always built from nothing, so no editor of the previous dataset can remain,
    // even when nothing is shown next.
    resetPreviewPanel();
    const bool shown = m_previewDescriptor != nullptr;
    m_previewEmpty->setVisible(!shown);
    m_previewScroll->setVisible(shown);
    m_previewImage->setVisible(shown);
    m_previewTable->setVisible(shown);
    if (!shown)
        return;

    DataDescriptor &descriptor = *m_previewDescriptor;
    // If there is no image yet, the area stays empty until thumbnailLoaded() delivers it for this
    // dataset.
    if (std::optional<QImage> image = m_loader.getThumbnail(
            descriptor.thumbnailPath(), descriptor.identifier(), false, ThumbnailLoader::LoadLast))
        m_previewImage->setImage(*image);

    const bool projectReadOnly = m_project.isReadOnly();
    const bool multiple = selection().size() > 1;
    // The name and comments rows are created empty and remembered. refreshPanelData() at the end
    // fills them and decides whether they can be edited.
    m_previewName = addPreviewRow(tr("Name"), QString());
    for (const auto &[label, value] : previewInfoRows(descriptor))
        addPreviewRow(label, value);
    if (m_project.datasetLicenseSystem().hasLicenses())
        addPreviewLicenseRow(projectReadOnly, multiple);
    m_previewComments = addPreviewRow(tr("Comments"), QString());

    // Projects without tags get no tag editor, so m_previewTagSelector stays null and is tested
    // before each use.
    if (!m_project.tagSystem().tagTypes().empty())
        addPreviewTagSelector(descriptor, projectReadOnly, multiple);
    // Comes after the editors are made, so that the missing permission replaces a tool tip they
    // received for another reason.
    if (!m_project.permissions().canEditData) {
        const QString reason = tr("You do not have the permission to edit this field");
        for (QTableWidgetItem *item : {m_previewName, m_previewComments}) {
            item->setFlags(item->flags() & ~Qt::ItemIsEditable);
            item->setToolTip(reason);
        }
        if (m_previewTagSelector) {
            m_previewTagSelector->setReadOnly(true);
            m_previewTagSelector->setToolTip(reason);
        }
    }
    m_previewTable->resizeColumnToContents(0);
    m_previewTable->resizeRowsToContents();
    // resizeRowsToContents() has just set the height of each row, so the row with the licence box
    // gets its extra room back. A size hint of 24 gives int(24 * 1.33) = 31 pixels.
    if (m_previewLicense)
        for (int row = 0; row < m_previewTable->rowCount(); ++row)
            if (m_previewTable->cellWidget(row, 1) == m_previewLicense)
                m_previewTable->setRowHeight(row,
                                             int(m_previewLicense->sizeHint().height() * 1.33));
    // Runs last, because it fills the rows and editors created above.
    refreshPanelData();
}

void DatabaseView::addPreviewLicenseRow(bool projectReadOnly, bool multiple)
{
    const DatasetLicenseSystem &licenses = m_project.datasetLicenseSystem();
    addPreviewRow(tr("License"), QString());
    // The number of the row just added, which is the last one.
    const int row = m_previewTable->rowCount() - 1;
    m_previewLicense = new QComboBox(this);
    m_previewLicense->setObjectName(QStringLiteral("PreviewLicense"));
    m_previewLicense->addItem(tr("None"));
    for (const DatasetLicenseSystem::DatasetLicense &license : licenses.definedLicenses())
        m_previewLicense->addItem(QString::fromStdString(license.info.name.value()));
    // Swallows the wheel, so that scrolling the panel with the mouse over this box does not change
    // the dataset's licence.
    m_previewLicense->installEventFilter(new UI::LambdaFilter(
        m_previewLicense, [](QObject *, QEvent *event) { return event->type() == QEvent::Wheel; }));
    if (projectReadOnly) {
        m_previewLicense->setEnabled(false);
        m_previewLicense->setToolTip(tr("License cannot be changed when the project is "
                                        "read-only"));
    } else if (multiple) {
        m_previewLicense->setEnabled(false);
        m_previewLicense->setToolTip(tr("License cannot be changed with a multiple selection"));
    }
    // Entry 0 is "None"; a licence the project no longer defines leaves the entry shown.
    UI::bind(
        m_previewLicense,
        UI::Field<int>{m_previewShown,
                       [this] {
                           // -1 means that there is nothing to show; the function that writes into
                           // the box then leaves it alone.
                           if (!m_previewDescriptor)
                               return -1;
                           const QString &id = m_previewDescriptor->datasetLicenseId();
                           if (id.isEmpty())
                               return 0;
                           const auto &defined = m_project.datasetLicenseSystem().definedLicenses();
                           // Positions are shifted by one for the "None" entry: the licence at
                           // place 2 of the list is entry 3 of the box, and the writing side takes
                           // 1 off again.
                           for (std::size_t i = 0; i < defined.size(); ++i)
                               if (defined[i].id == id)
                                   return int(i) + 1;
                           return -1;
                       },
                       [this](int index) {
                           // A replaced box lives on until the event loop deletes it, and by then
                           // the preview may be empty.
                           if (!m_previewDescriptor)
                               return;
                           const auto &defined = m_project.datasetLicenseSystem().definedLicenses();
                           // An index is used only if it points into the present list. Entry 0,
                           // and any index outside it, writes the empty identifier, which means no
                           // licence.
                           m_previewDescriptor->setDatasetLicenseId(
                               index > 0 && std::size_t(index - 1) < defined.size()
                                   ? defined[std::size_t(index - 1)].id
                                   : QString());
                       }},
        qOverload<int>(&QComboBox::currentIndexChanged),
        [](QComboBox *combo, int index) {
            if (index >= 0)
                combo->setCurrentIndex(index);
        },
        [](QComboBox *combo) { return combo->currentIndex(); });
    // The table takes ownership of the box, so resetPreviewPanel() does not delete it itself.
    m_previewTable->setCellWidget(row, 1, m_previewLicense);
    m_previewTable->setRowHeight(row, int(m_previewLicense->sizeHint().height() * 1.33));
}

void DatabaseView::addPreviewTagSelector(DataDescriptor &descriptor, bool projectReadOnly,
                                         bool multiple)
{
    m_previewTagSelector = new TagSelector(m_project.tagSystem().tagTypes(), this);
    m_previewTagSelector->setObjectName(QStringLiteral("PreviewTagSelector"));
    m_previewTagSelector->setContentsMargins(8, 6, 6, 8);
    m_previewTagSelector->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    // Leaves 24 pixels beside the editor but never goes below 200: a table 500 wide gives 476, one
    // 210 wide gives 200.
    m_previewTagSelector->setFixedWidth(std::max(200, m_previewTable->width() - 24));
    if (QLayout *layout = m_previewTagSelector->layout())
        layout->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::MinimumExpanding));
    m_previewScrollLayout->addWidget(m_previewTagSelector);
    // The editor is given the address of the record's own values, not a copy. refreshValues() can
    // therefore show changes later, but the record has to outlive the editor's use of it.
    m_previewTagSelector->setTagValues(&descriptor.tags().values());
    if (projectReadOnly) {
        m_previewTagSelector->setReadOnly(true);
        m_previewTagSelector->setToolTip(tr("Tags cannot be changed when the project is "
                                            "read-only"));
    } else if (multiple) {
        m_previewTagSelector->setReadOnly(true);
        m_previewTagSelector->setToolTip(tr("Tags cannot be changed with a multiple "
                                            "selection"));
    }
    connect(m_previewTagSelector, &TagSelector::changed, this,
            [this](int tag, TagType::Kind, TagValue value) {
                // Goes to the previewed record at the time of the change, which is why the pointer
                // is read again here and not captured.
                if (m_previewDescriptor)
                    m_recordEdits->setTag(*m_previewDescriptor, uint64_t(tag), value);
            });
}

void DatabaseView::refreshPanelData()
{
    if (!m_previewDescriptor)
        return;
    DataDescriptor &descriptor = *m_previewDescriptor;
    const bool multiple = selection().size() > 1;
    // These are the reasons that were already known when the tag editor was built. The record's
    // own read-only flag is kept apart, since it can change while the editor is shown.
    const bool restricted
        = m_project.isReadOnly() || multiple || !m_project.permissions().canEditData;
    if (m_previewTagSelector) {
        m_previewTagSelector->refreshValues();
        if (descriptor.readonly()) {
            m_previewTagSelector->setReadOnly(true);
            m_previewTagSelector->setToolTip(tr("Tags cannot be changed, because the dataset is "
                                                "read-only"));
        } else if (!restricted) {
            // Unlocked only if no other reason holds. Otherwise the lock and the tool tip set at
            // creation stay in place.
            m_previewTagSelector->setReadOnly(false);
            m_previewTagSelector->setToolTip(QString());
        }
    }
    const bool editable = !m_project.isReadOnly() && !descriptor.readonly() && !multiple
                          && m_project.permissions().canEditData;
    const auto fill = [&](QTableWidgetItem *item, const QString &value) {
        if (!item)
            return;
        // Writing the cell fires itemChanged, but the text then equals the record's value, so
        // previewItemChanged() does not take it for an edit.
        item->setText(value);
        if (editable) {
            item->setFlags(item->flags() | Qt::ItemIsEditable);
            item->setToolTip(value);
            return;
        }
        // The flag has to be removed explicitly, as the same cell may have been editable before
        // the dataset was locked.
        item->setFlags(item->flags() & ~Qt::ItemIsEditable);
        if (!m_project.permissions().canEditData && !descriptor.readonly())
            item->setToolTip(tr("You do not have the permission to edit this field"));
        else
            item->setToolTip(value + (value.isEmpty() ? QString() : QStringLiteral("\n\n"))
                             + tr("Value cannot be changed, because the dataset is read-only"));
    };
    fill(m_previewName, descriptor.name());
    fill(m_previewComments, descriptor.comments());
    // Makes the bound licence box read the licence from the record again; the other editors have
    // been refreshed directly above.
    m_previewShown.emitSignal();
}

void DatabaseView::previewItemChanged(QTableWidgetItem *item)
{
    // Column 0 holds labels, which have no neighbour on the left and are no values.
    if (!m_previewDescriptor || item->column() < 1)
        return;
    // The label beside the cell says which field was edited, so it has to be compared with the
    // same translated texts that updatePreviewPanel() used.
    QTableWidgetItem *label = m_previewTable->item(item->row(), item->column() - 1);
    if (!label)
        return;
    // The page writes the record's own values into the cells: only another text is an edit.
    if (label->text() == tr("Name") && item->text() != m_previewDescriptor->name())
        sendPreviewEdit(PreviewField::Name, item->text());
    else if (label->text() == tr("Comments") && item->text() != m_previewDescriptor->comments())
        sendPreviewEdit(PreviewField::Comments, item->text());
}

void DatabaseView::sendPreviewEdit(PreviewField field, const QString &text)
{
    DataDescriptor &record = *m_previewDescriptor;
    // Copied, because the callbacks below can run after another dataset has been selected. They
    // compare it with the previewed record before touching a cell.
    const QString identifier = record.identifier();
    const bool name = field == PreviewField::Name;
    const ProjectStorage::RecordField stored
        = name ? ProjectStorage::RecordField::Name : ProjectStorage::RecordField::Comments;
    const DataDescriptor::Edit edit = DataDescriptor::Edit::text(stored, text);
    // Converts to false when there is nothing to send.
    ProjectStorage::RecordUpdate request = edit.request(record);
    if (!request) {
        // An empty or unchanged name, or unchanged comments: answered at once.
        if (name && !record.requestNameChange(text))
            showPreviewedValue(identifier, field);
        return;
    }
    // A server announces the change, which then reaches the record; the cell keeps the typed
    // text meanwhile. A refused name goes back in its cell. A project folder's record takes the
    // edit before send() returns.
    m_editing = m_recordEdits->send(
        record, std::move(request),
        [this, identifier, field, edit](DataDescriptor *edited, const RecordEdits::Answer &answer) {
            // Both are released before the answer is looked at, so the dialog is gone by the time
            // the cell is corrected.
            m_editing.reset();
            m_editFeedback.reset();
            // The record may no longer exist, so the pointer is tested before finish() uses it.
            // Only a failed name is put back; comments keep the typed text.
            if (edited && !edit.finish(*edited, answer) && field == PreviewField::Name)
                showPreviewedValue(identifier, field);
        },
        SerialRequests::OnEnd::Cancel);
    // The edit was completed inside send(), so there is nothing to wait for and no dialog appears.
    if (!m_editing)
        return;
    // Cancel aborts the request: the dataset keeps its value, which the cell shows again.
    m_editFeedback = std::make_unique<BackgroundWorkDialog>(this, [this, identifier, field] {
        if (m_editing)
            m_editing->setWasCanceled();
        m_editing.reset();
        m_editFeedback.reset();
        showPreviewedValue(identifier, field);
    });
    m_editFeedback->setTitle(name ? tr("Renaming the dataset...")
                                  : tr("Sending the dataset's comments..."));
}

void DatabaseView::showPreviewedValue(const QString &identifier, PreviewField field)
{
    // If another dataset is previewed by now, the cell belongs to that one and must not be
    // overwritten.
    if (!m_previewDescriptor || m_previewDescriptor->identifier() != identifier)
        return;
    QTableWidgetItem *item = field == PreviewField::Name ? m_previewName : m_previewComments;
    // Null while the panel has no rows.
    if (!item)
        return;
    // The text equals the record's value, so the itemChanged signal caused here does not start
    // another edit.
    item->setText(field == PreviewField::Name ? m_previewDescriptor->name()
                                              : m_previewDescriptor->comments());
}

ProgressDialog *DatabaseView::editProgress() const
{
    // Null unless an edit is being sent.
    return m_editFeedback ? m_editFeedback->dialog() : nullptr;
}

// ---- Context menu ----------------------------------------------------------------------------

void DatabaseView::setupGalleryContextMenu()
{
    // actions() returns a list of its own, so removing entries inside the loop is harmless. They
    // are deleted later, as the rebuild can be started by one of these very actions.
    for (QAction *action : m_gallery->actions()) {
        m_gallery->removeAction(action);
        action->deleteLater();
    }
    // Asked without a selection, only to learn which entries the project needs at all. Which of
    // them are visible for the present selection is decided in refreshContextMenuActions().
    const DatasetMenuState exists = datasetMenuState(m_project, {}, nullptr);
    // The order of these calls is the order of the entries in the menu.
    addOpenEntries(exists);
    if (exists.hasTagEntries)
        addTagEntries();
    if (exists.hasSameTags) {
        connect(addGalleryEntry(tr("Show Datasets with the same Tags")), &QAction::triggered, this,
                [this] { showSameTags(); });
        addGallerySeparator();
    }
    addRecordEntries(exists);
    addExportEntries();
    addDatasetEntries(exists);
    // New entries start visible, so their state is brought in line with the selection at once.
    refreshContextMenuActions();
}

QAction *DatabaseView::addGalleryEntry(const QString &text)
{
    auto *action = new QAction(text, this);
    // The gallery's action list serves as the menu's contents; the popup is filled from it on each
    // request. The page is the parent of the action.
    m_gallery->addAction(action);
    return action;
}

QMenu *DatabaseView::addGallerySubMenu(const QString &text)
{
    auto *menu = new QMenu(this);
    addGalleryEntry(text)->setMenu(menu);
    return menu;
}

void DatabaseView::addGallerySeparator()
{
    auto *action = new QAction(this);
    action->setSeparator(true);
    m_gallery->addAction(action);
}

std::function<void()>
DatabaseView::forSelection(std::function<void(DataDescriptor &)> function) const
{
    return [this, function = std::move(function)] {
        // The selection is read when the entry is triggered, not when the menu is built. It is
        // copied first, because the function may change records and with them the list being
        // walked.
        const std::vector<DataDescriptor *> chosen = selection();
        for (DataDescriptor *descriptor : chosen)
            function(*descriptor);
    };
}

void DatabaseView::addOpenEntries(const DatasetMenuState &exists)
{
    connect(addGalleryEntry(tr("Annotate")), &QAction::triggered, this, [this] {
        // The handler tests the selection itself and does not depend on the entry having been
        // hidden for other selections.
        if (selection().size() == 1 && openDataSet)
            openDataSet(*selection().front());
    });
    if (exists.hasReleaseLock)
        connect(addGalleryEntry(tr("Release Lock")), &QAction::triggered, this, [this] {
            const DataSet *loaded = m_project.currentDataSet();
            // Only the dataset that is open can be released, so it has to be the selected one.
            if (selection().size() == 1 && loaded && &loaded->descriptor() == selection().front())
                m_project.unloadCurrentDataSet();
        });
    if (exists.hasCopyShareLink)
        connect(addGalleryEntry(tr("Copy share link")), &QAction::triggered, this, [this] {
            if (selection().size() != 1)
                return;
            // The link names the project by its path and the dataset by its identifier, not by its
            // name, which can be edited.
            const Filesystem::Url link
                = UrlHandler::generateShareLink(m_project.settings().path.toStdString(),
                                                selection().front()->identifier().toStdString());
            QGuiApplication::clipboard()->setText(QString::fromStdString(link.string()));
        });
    if (exists.hasOpenInHost) {
        connect(addGalleryEntry(tr("Open in Quarvex Halvard")), &QAction::triggered, this,
                [this] { openInHost(); });
        addGallerySeparator();
    }
}

void DatabaseView::addTagEntries()
{
    const std::vector<TagType> &tags = m_project.tagSystem().tagTypes();
    for (std::size_t t = 0; t < tags.size(); ++t) {
        const TagType &type = tags[t];
        QAction *entry = addGalleryEntry(type.name);
        auto *menu = new QMenu(this);
        entry->setMenu(menu);
        entry->setData(QString::fromLatin1(kTagAction));
        // Locked tags stay visible but disabled; their submenu is left empty because nothing could
        // be chosen from it.
        if (type.locked) {
            entry->setEnabled(false);
            continue;
        }
        entry->setIcon(QIcon(squareIcon(type.color, 40)));
        // Returns one handler per value. It captures the position of the tag and not the TagType,
        // since the list may be replaced while the handler exists.
        const auto setTag = [this, t](TagValue value) {
            return forSelection([this, t, value](DataDescriptor &d) {
                m_recordEdits->setTag(d, uint64_t(t), value);
            });
        };
        switch (type.kind) {
        case TagType::Bool:
            connect(menu->addAction(tr("Set")), &QAction::triggered, this,
                    setTag(TagValue::fromBool(true)));
            connect(menu->addAction(tr("Unset")), &QAction::triggered, this,
                    setTag(TagValue::fromBool(false)));
            break;
        case TagType::Enum:
            // The position in the list of choices is the value that is stored, the same index that
            // the tag filter compares.
            for (std::size_t v = 0; v < type.enumValues.size(); ++v)
                connect(menu->addAction(type.enumValues[v].name), &QAction::triggered, this,
                        setTag(TagValue::fromEnum(v)));
            break;
        case TagType::Float: {
            // A number cannot be offered as a list of entries, so the input box is placed inside
            // the menu. Turning it changes no dataset; only "Apply" reads it.
            auto *spin = new QDoubleSpinBox(menu);
            // The step follows the size of the number, which makes the wide range usable: near
            // 1000 it moves in larger steps than near 1.
            spin->setStepType(QAbstractSpinBox::AdaptiveDecimalStepType);
            spin->setRange(-1000000.0, 1000000.0);
            auto *holder = new QWidgetAction(menu);
            holder->setDefaultWidget(spin);
            menu->addAction(holder);
            connect(menu->addAction(tr("Apply")), &QAction::triggered, this, [this, t, spin] {
                const float value = float(spin->value());
                // The trailing parentheses run the function at once. The other tag entries hand it
                // to connect() instead, but here the value is known only at this moment.
                forSelection([this, t, value](DataDescriptor &d) {
                    m_recordEdits->setTag(d, uint64_t(t), TagValue::fromFloat(value));
                })();
            });
            break;
        }
        }
    }
}

void DatabaseView::addRecordEntries(const DatasetMenuState &exists)
{
    if (exists.hasSetLicense) {
        QMenu *menu = addGallerySubMenu(tr("Set License"));
        connect(menu->addAction(tr("None")), &QAction::triggered, this,
                forSelection([](DataDescriptor &d) { d.setDatasetLicenseId(QString()); }));
        for (const DatasetLicenseSystem::DatasetLicense &license :
             m_project.datasetLicenseSystem().definedLicenses()) {
            // Copied for the handler, which can run long after this loop and must not refer to an
            // element of the project's list.
            const QString id = license.id;
            connect(menu->addAction(QString::fromStdString(license.info.name.value())),
                    &QAction::triggered, this,
                    forSelection([id](DataDescriptor &d) { d.setDatasetLicenseId(id); }));
        }
        addGallerySeparator();
    }
    if (exists.hasReadOnly) {
        QMenu *menu = addGallerySubMenu(tr("Read-Only"));
        // Goes through m_recordEdits, like the tag entries, while the licence above is set on the
        // record directly.
        connect(menu->addAction(tr("Set")), &QAction::triggered, this,
                forSelection([this](DataDescriptor &d) { m_recordEdits->setReadOnly(d, true); }));
        connect(menu->addAction(tr("Unset")), &QAction::triggered, this,
                forSelection([this](DataDescriptor &d) { m_recordEdits->setReadOnly(d, false); }));
        addGallerySeparator();
    }
}

void DatabaseView::addExportEntries()
{
    connect(addGalleryEntry(tr("Export Data...")), &QAction::triggered, this,
            [this] { exportData(); });
    QMenu *segmentation = addGallerySubMenu(tr("Export Segmentation"));
    // With one layer or none there is nothing to choose between, so a single entry replaces the
    // submenu and exports the active layer.
    if (m_project.pixelwiseLayers().size() > 1) {
        QMenu *asLabelMap = segmentation->addMenu(tr("As Label Map"));
        connect(asLabelMap->addAction(tr("Active Layer...")), &QAction::triggered, this,
                [this] { exportLabelMap(false); });
        connect(asLabelMap->addAction(tr("All Layers...")), &QAction::triggered, this,
                [this] { exportLabelMap(true); });
    } else {
        connect(segmentation->addAction(tr("As Label Map...")), &QAction::triggered, this,
                [this] { exportLabelMap(false); });
    }
    connect(segmentation->addAction(tr("As Mesh...")), &QAction::triggered, this,
            [this] { exportMesh(); });
    QMenu *annotations = addGallerySubMenu(tr("Export Geom. Annotations"));
    connect(annotations->addAction(tr("As XML File...")), &QAction::triggered, this,
            [this] { exportGeometricAnnotations(); });
}

void DatabaseView::addDatasetEntries(const DatasetMenuState &exists)
{
    if (exists.hasMakeLocal) {
        connect(addGalleryEntry(tr("Make Data Local")), &QAction::triggered, this,
                [this] { makeDescriptorsOwning(); });
        addGallerySeparator();
    }
    if (exists.hasDelete) {
        connect(addGalleryEntry(tr("Delete")), &QAction::triggered, this,
                [this] { maybeDeleteDescriptors(); });
        addGallerySeparator();
    }
    addGallerySeparator();
    connect(addGalleryEntry(tr("Create Data List")), &QAction::triggered, this,
            [this] { createDataList(); });
    // Both entries change the dataset that is open, not the selected ones: the selection only
    // names what is linked to it or unlinked. Without an open dataset no record changes.
    const auto relatedEntry = [this](const QString &text, bool add) {
        connect(addGalleryEntry(text), &QAction::triggered, this, [this, add] {
            if (DataSet *loaded = m_project.currentDataSet()) {
                for (DataDescriptor *descriptor : selection()) {
                    if (add)
                        loaded->descriptor().addRelatedData(
                            {descriptor->identifier(), std::nullopt});
                    else
                        loaded->descriptor().removeRelatedData(descriptor->identifier());
                }
            }
            // Repaints the tiles and re-evaluates the two entries, whose visibility is part of the
            // menu state.
            m_gallery->refresh();
            refreshContextMenuActions();
        });
    };
    relatedEntry(tr("Add to Related Data"), true);
    relatedEntry(tr("Remove from Related Data"), false);
    addGallerySeparator();
}

void DatabaseView::refreshContextMenuActions()
{
    const std::vector<DataDescriptor *> chosen = selection();
    const DataSet *loaded = m_project.currentDataSet();
    // The whole decision is made in datasetMenuState(); the loop below only carries its flags over
    // to the entries.
    const DatasetMenuState state
        = datasetMenuState(m_project, chosen, loaded ? &loaded->descriptor() : nullptr);
    // With Qt::NoContextMenu the gallery sends no customContextMenuRequested, so no menu appears.
    m_gallery->setContextMenuPolicy(state.menuEnabled ? Qt::CustomContextMenu : Qt::NoContextMenu);
    for (QAction *action : m_gallery->actions()) {
        // Entries are recognised by their translated text, so a text changed here or where the
        // entry is added has to be changed in both places. Entries that match nothing below keep
        // their state.
        const QString text = action->text();
        if (text == tr("Open in Quarvex Halvard") || text == tr("Copy share link")
            || text == tr("Annotate") || text == tr("Export Data..."))
            action->setVisible(state.showSingleActions);
        else if (text == tr("Release Lock"))
            action->setVisible(state.showReleaseLock);
        else if (text == tr("Show Datasets with the same Tags"))
            action->setVisible(state.showSameTags);
        else if (text == tr("Make Data Local"))
            action->setVisible(state.showMakeLocal);
        else if (text == tr("Delete")) {
            // Deleting is disabled and not hidden, so that the tool tip can give the reason; the
            // popup has tool tips switched on for this.
            action->setEnabled(state.deleteEnabled);
            action->setToolTip(state.deleteToolTip);
        } else if (action->data().toString() == QLatin1String(kTagAction))
            action->setVisible(state.showTagEntries);
        else if (text == tr("Export Segmentation"))
            action->setVisible(state.showExportSegmentation);
        else if (text == tr("Export Geom. Annotations"))
            action->setVisible(state.showExportAnnotations);
        else if (text == tr("Add to Related Data"))
            action->setVisible(state.showAddRelated);
        else if (text == tr("Remove from Related Data"))
            action->setVisible(state.showRemoveRelated);
    }
}

void DatabaseView::openInHost()
{
    if (selection().size() != 1)
        return;
    DataDescriptor &descriptor = *selection().front();
    DataSet *loaded = m_project.currentDataSet();
    // Only the open dataset can have edits that are not stored yet, so any other is handed over
    // without saving.
    if (loaded && &loaded->descriptor() == &descriptor) {
        // The host writes its labels back over the stored files: starting it on a stale file
        // while our edits could not be written would lose one side's work.
        const bool editable = !m_project.isReadOnly() && !descriptor.readonly()
                              && loaded->pixelwiseLayerCount() + loaded->geometricLayerCount() > 0;
        // Written (or uploaded) on a worker behind a progress window; a failure asks here.
        const Utils::Expected<void> saved = UI::saveDataSetBehindProgress(*loaded, this);
        // A failed save stops the start only if there could be edits to lose. A read-only dataset,
        // or one without layers, is opened all the same.
        if (!saved && editable) {
            UI::showError(tr("Open in Quarvex Halvard"), QString::fromStdString(saved.error()),
                          this);
            return;
        }
    }
    if (openInHostApplication)
        openInHostApplication(m_project, descriptor);
}

void DatabaseView::showSameTags()
{
    if (selection().size() != 1)
        return;
    const DataDescriptor &descriptor = *selection().front();
    const std::vector<TagType> &types = m_project.tagSystem().tagTypes();
    const std::vector<TagValue> &values = descriptor.tags().values();
    TagFilterState state;
    // Bounded by both lists, so a record with fewer values than the project has tags is not read
    // past its end.
    for (std::size_t t = 0; t < types.size() && t < values.size(); ++t) {
        switch (types[t].kind) {
        case TagType::Bool:
            // A tag that is not set puts no condition on the search, rather than asking for
            // datasets without it. Index 0 of an enum tag and the number 0 are treated the same
            // way below.
            state.setBoolFilter(t, values[t].asBool() ? TagFilterState::With : TagFilterState::Any);
            break;
        case TagType::Enum:
            // Choice 2 becomes the filter string "2", while the empty set becomes an empty string
            // and so no filter.
            state.setEnumFilter(t, values[t].asEnum() == 0
                                       ? std::set<unsigned long>{}
                                       : std::set<unsigned long>{values[t].asEnum()});
            break;
        case TagType::Float:
            // Written in the grammar of the float filter: a value of 2.5 gives "== 2.5".
            state.setFloatFilter(t, values[t].asFloat() != 0.0f
                                        ? QStringLiteral("== %1").arg(double(values[t].asFloat()))
                                        : QString());
            break;
        }
    }
    // Similar datasets have to agree in all the tags set above, whatever mode the user had chosen
    // before.
    state.setMatchAll();
    state.setInvert(false);
    // Announces the new filter once (filtersChanged) for the gallery to follow.
    m_tagFilter->setState(state);
}

void DatabaseView::maybeDeleteDescriptors()
{
    // The actions were given the sort filter and the prompts, so this and the commands below pass
    // no selection and no parent window.
    m_actions->deleteSelection();
}

void DatabaseView::makeDescriptorsOwning()
{
    m_actions->copySelectionIntoProject();
}

// ---- Export ----------------------------------------------------------------------------------

void DatabaseView::exportData()
{
    m_actions->exportData();
}

void DatabaseView::exportLabelMap(bool allLayers)
{
    // False stands for the active layer alone, true for all layers, as the menu entries name them.
    m_actions->exportLabelMap(allLayers);
}

void DatabaseView::exportMesh()
{
    m_actions->exportMesh();
}

void DatabaseView::exportGeometricAnnotations()
{
    m_actions->exportGeometricAnnotations();
}

void DatabaseView::createDataList()
{
    m_actions->createDataList();
}

}  // namespace Quarvex
