#pragma once

#include "common/ui/UiHelpers.h"
#include "project/GalleryGeometry.h"
#include "project/GalleryGrouping.h"

#include <Quarvex/Core/Signal.h>

#include <QAbstractListModel>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Quarvex {

/// Draws one tile: painter, element, tile rectangle, selected, mouse over, current.
template <class T>
using GalleryPainterFunction
    = std::function<void(QPainter &, const T &, const QRect &, bool, bool, bool)>;

template <class T> class GalleryWidget;

namespace Detail {

template <class T> class GalleryModel final : public QAbstractListModel
{
public:
    explicit GalleryModel(GalleryWidget<T> *gallery)
        : m_gallery(gallery)
    {
    }
    int rowCount(const QModelIndex & = {}) const override
    {
        return int(m_gallery->elements().size());
    }
    QVariant data(const QModelIndex &, int) const override { return {}; }
    void announceLayoutChange()
    {
        Q_EMIT layoutAboutToBeChanged();
        Q_EMIT layoutChanged();
    }
    void beginReset() { beginResetModel(); }
    void endReset() { endResetModel(); }

private:
    GalleryWidget<T> *m_gallery;
};

template <class T> class GalleryDelegate final : public QStyledItemDelegate
{
public:
    explicit GalleryDelegate(GalleryWidget<T> *gallery)
        : m_gallery(gallery)
    {
    }
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        m_gallery->paintTile(*painter, option, index);
    }
    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override
    {
        return m_gallery->tileSize();
    }

private:
    GalleryWidget<T> *m_gallery;
};

}  // namespace Detail

/// A view of tiles over a vector of element pointers that someone else owns: a wrapping grid
/// (the database page) or a one-row strip (the annotation page). Every tile is drawn by the
/// caller's painter. The owner calls refresh() after changing the vector. GUI thread only.
template <class T> class GalleryWidget : public QListView, public SignalReceiver
{
public:
    GalleryWidget(const std::vector<T *> &elements, GalleryPainterFunction<T> painter, bool grid,
                  bool singleSelection, QWidget *parent)
        : QListView(parent)
        , m_elements(&elements)
        , m_painter(std::move(painter))
        , m_geometry(grid)
        , m_singleSelection(singleSelection)
        , m_model(new Detail::GalleryModel<T>(this))
        , m_delegate(new Detail::GalleryDelegate<T>(this))
    {
        setFocusPolicy(Qt::StrongFocus);
        setEditTriggers(QAbstractItemView::NoEditTriggers);
        setMouseTracking(true);
        if (grid) {
            setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
            setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            setWrapping(true);
            setSelectionRectVisible(true);
            // The list view lays the grid out in cells of tile plus spacing (see setElementSize);
            // its own spacing would add a further margin around every cell.
            setSpacing(0);
            verticalScrollBar()->setPageStep(1);
            verticalScrollBar()->setSingleStep(1);
        } else {
            setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
            setWrapping(false);
            setContentsMargins(1, 1, 1, 1);
            setSpacing(3);
        }
        setSelectionMode(singleSelection ? QAbstractItemView::SingleSelection
                                         : QAbstractItemView::ExtendedSelection);
        setFlow(QListView::LeftToRight);
        setSelectionBehavior(QAbstractItemView::SelectItems);
        setAutoScroll(true);
        setDropIndicatorShown(false);
        setResizeMode(QListView::Adjust);
        setLayoutMode(QListView::SinglePass);
        setUniformItemSizes(true);
        setModel(m_model.get());
        setItemDelegate(m_delegate.get());
        QObject::connect(
            this, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex &index) {
                if (!index.isValid() || index.row() >= int(m_elements->size()))
                    return;
                elementDoubleClicked.emitSignal(*(*m_elements)[std::size_t(index.row())]);
                if (m_activateOnDoubleClick)
                    activated.emitSignal();
            });
    }

    ~GalleryWidget() override
    {
        // Nobody hears about the selection going away with the model; the view must let go of
        // model and delegate before they go.
        m_emitSelectionChanges = false;
        selectedElementsChanged.disconnectAll();
        elementsPainted.disconnectAll();
        setModel(nullptr);
        setItemDelegate(nullptr);
    }

    Signal<T &, int> elementClicked;
    Signal<T &> elementDoubleClicked;
    Signal<> activated;
    Signal<> selectedElementsChanged;
    Signal<> deleteRequested;
    Signal<> elementsPainted;

    const std::vector<T *> &elements() const { return *m_elements; }
    /// The elements, with their rows, painted during the last full repaint.
    const std::vector<std::pair<const T *, int>> &paintedElements() const
    {
        return m_paintedElements;
    }
    /// The tile size, the spacing and the grid or strip layout.
    const GalleryGeometry &tileGeometry() const { return m_geometry; }

    /// The tile size; in the grid the spacing between tiles follows it (a tenth of the width up
    /// to 159 pixels, 15 beyond).
    void setElementSize(QSize size)
    {
        m_geometry.setElementSize(size);
        if (m_geometry.isGrid())
            setGridSize(size + QSize(m_geometry.spacing(), m_geometry.spacing()));
        refresh();
        updateGeometry();
    }
    /// Shows another vector (which must outlive the gallery or the next call); the selection is
    /// dropped without a notification.
    void setElementsVector(const std::vector<T *> &elements)
    {
        const bool previous = m_emitSelectionChanges;
        m_emitSelectionChanges = false;
        m_model->beginReset();
        m_elements = &elements;
        m_paintedElements.clear();
        m_model->endReset();
        m_emitSelectionChanges = previous;
        updateGeometry();
    }
    /// Call after the referenced vector changed.
    void refresh()
    {
        m_paintedElements.clear();
        m_model->announceLayoutChange();
    }
    /// Drawn highlighted; schedules no repaint.
    void setCurrentElement(const T *element) { m_current = element; }
    const T *currentElement() const { return m_current; }
    void setActivateOnDoubleClick(bool on) { m_activateOnDoubleClick = on; }
    void setActivateOnReturn(bool on) { m_activateOnReturn = on; }
    void setDeleteKeyEnabled(bool on) { m_deleteKeyEnabled = on; }
    void setUseHeightForWidth(bool on) { m_useHeightForWidth = on; }

    /// The selected elements in the order the selection model reports them.
    std::vector<T *> selection() const
    {
        std::vector<T *> result;
        if (!selectionModel())
            return result;
        for (const QModelIndex &index : selectionModel()->selectedRows(0))
            if (index.row() < int(m_elements->size()))
                result.push_back((*m_elements)[std::size_t(index.row())]);
        return result;
    }

    /// Selects the listed elements that are shown, without announcing it. A single-selection
    /// gallery only looks at the first and keeps its selection when that one is not shown; a
    /// multi-selection gallery clears its selection when none is shown. Ignored while this
    /// gallery is announcing its own selection change.
    void setSelectedElements(const std::vector<T *> &list)
    {
        if (m_inSelectionChanged)
            return;
        const bool previous = m_emitSelectionChanges;
        m_emitSelectionChanges = false;
        QItemSelectionModel *model = selectionModel();
        if (m_singleSelection) {
            if (list.empty()) {
                model->clearSelection();
                model->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
            } else if (int row = rowOf(list.front()); row >= 0) {
                const QModelIndex index = m_model->index(row);
                model->select(index, QItemSelectionModel::ClearAndSelect);
                model->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
                scrollTo(index, QAbstractItemView::EnsureVisible);
            }
        } else {
            QItemSelection selection;
            int firstRow = -1;
            for (T *element : list) {
                const int row = rowOf(element);
                if (row < 0)
                    continue;
                if (firstRow < 0)
                    firstRow = row;
                const QModelIndex index = m_model->index(row);
                selection.select(index, index);
            }
            if (firstRow >= 0) {
                model->select(selection, QItemSelectionModel::ClearAndSelect);
                const QModelIndex index = m_model->index(firstRow);
                model->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
                scrollTo(index, QAbstractItemView::EnsureVisible);
            } else {
                model->clearSelection();
                model->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
            }
        }
        m_emitSelectionChanges = previous;
    }

    /// Repaints the tile of a row.
    void updateRow(int row) { update(m_model->index(row)); }
    QModelIndex indexOfRow(int row) const { return m_model->index(row); }

    int heightForWidth(int width) const override
    {
        return m_geometry.height(m_elements->size(), width, frameWidth());
    }
    bool hasHeightForWidth() const override { return m_useHeightForWidth; }

    // Used by the delegate.
    QSize tileSize() const
    {
        const QSize size = m_geometry.elementSize();
        if (m_geometry.isGrid())
            return size;
        int available = height() - 2 * m_geometry.spacing();
        if (horizontalScrollBar())
            available -= horizontalScrollBar()->height();
        if (size.height() > available && size.height() > 0)
            return {size.width() * available / size.height(), available};
        return size;
    }
    void paintTile(QPainter &painter, const QStyleOptionViewItem &option, const QModelIndex &index)
    {
        if (!index.isValid() || index.row() >= int(m_elements->size()))
            return;
        const T *element = (*m_elements)[std::size_t(index.row())];
        if (m_recordPainted)
            m_paintedElements.emplace_back(element, index.row());
        m_painter(painter, *element, option.rect, option.state.testFlag(QStyle::State_Selected),
                  option.state.testFlag(QStyle::State_MouseOver), element == m_current);
    }

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        const QModelIndex index = indexAt(event->localPos().toPoint());
        if (index.isValid() && index.row() < int(m_elements->size()))
            elementClicked.emitSignal(*(*m_elements)[std::size_t(index.row())],
                                      int(event->modifiers()));
        QListView::mousePressEvent(event);
    }

    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->type() != QEvent::KeyPress)
            return QListView::keyPressEvent(event);
        if (event->key() == Qt::Key_Delete && m_deleteKeyEnabled) {
            deleteRequested.emitSignal();
            return;
        }
        if (event->key() == Qt::Key_Return && m_activateOnReturn) {
            activated.emitSignal();
            return;
        }
        static bool inKeyPress = false;
        if (inKeyPress)
            return;
        m_keyboardSearchRequested = false;
        inKeyPress = true;
        QListView::keyPressEvent(event);
        // Letters do not jump to tiles: they travel on to the parent (the page's shortcuts).
        if (m_keyboardSearchRequested)
            QWidget::keyPressEvent(event);
        inKeyPress = false;
    }

    void keyboardSearch(const QString &) override { m_keyboardSearchRequested = true; }

    void paintEvent(QPaintEvent *event) override
    {
        // A repaint of everything that can be seen: from the origin, or (for a section inside
        // a scrolled grouping) of the whole visible part.
        const QRect visible = viewport()->visibleRegion().boundingRect();
        if ((event->rect().left() == 0 && event->rect().top() == 0)
            || (!visible.isEmpty() && event->rect().contains(visible))) {
            m_paintedElements.clear();
            m_recordPainted = true;
        }
        QListView::paintEvent(event);
        if (m_recordPainted) {
            m_recordPainted = false;
            elementsPainted.emitSignal();
        }
    }

    void selectionChanged(const QItemSelection &selected, const QItemSelection &deselected) override
    {
        m_inSelectionChanged = true;
        QListView::selectionChanged(selected, deselected);
        if (m_emitSelectionChanges)
            selectedElementsChanged.emitSignal();
        m_inSelectionChanged = false;
    }

    void updateGeometries() override
    {
        QListView::updateGeometries();
        QScrollBar *bar = m_geometry.isGrid() ? verticalScrollBar() : horizontalScrollBar();
        if (bar) {
            bar->setPageStep(1);
            bar->setSingleStep(1);
        }
    }

    /// Centres the tiles: the grid's columns are shifted so that the space left over is split
    /// evenly on both sides; the strip is shifted right by half
    /// the width left over by whole tiles.
    int horizontalOffset() const override
    {
        const QSize size = m_geometry.elementSize();
        const int spacing = m_geometry.spacing();
        if (m_geometry.isGrid()) {
            const int viewportWidth = viewport()->width();
            const int columns = m_geometry.columns(viewportWidth);
            const int used = columns * size.width() + (columns - 1) * spacing;
            if (used >= viewportWidth)
                return 0;
            return -(viewportWidth - used) / 2;
        }
        int available = height();
        if (horizontalScrollBar() && horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff)
            available -= horizontalScrollBar()->height();
        const int tileWidth = size.height() > available ? available : size.width();
        const int cell = tileWidth + 2 * spacing;
        const int own = QListView::horizontalOffset();
        if (cell <= 0 || width() / cell == 0)
            return own;
        return int(((width() / cell) * cell - width()) * 0.5 + own);
    }

private:
    int rowOf(const T *element) const
    {
        for (std::size_t i = 0; i < m_elements->size(); ++i)
            if ((*m_elements)[i] == element)
                return int(i);
        return -1;
    }

    const std::vector<T *> *m_elements;
    GalleryPainterFunction<T> m_painter;
    GalleryGeometry m_geometry;
    const bool m_singleSelection;
    const T *m_current = nullptr;
    std::vector<std::pair<const T *, int>> m_paintedElements;
    bool m_activateOnDoubleClick = true;
    bool m_activateOnReturn = true;
    bool m_deleteKeyEnabled = true;
    bool m_useHeightForWidth = false;
    std::unique_ptr<Detail::GalleryModel<T>> m_model;
    std::unique_ptr<Detail::GalleryDelegate<T>> m_delegate;
    bool m_emitSelectionChanges = true;
    bool m_inSelectionChanged = false;
    bool m_keyboardSearchRequested = false;
    bool m_recordPainted = false;
};

/// A scroll area of grid galleries, one per leaf of a grouping tree, under indented section
/// titles. The sections are placed in one pass over the tree; only those in or near the visible
/// part hold a gallery and a title widget, taken from pools and given back once they are far
/// out of sight. A tree of thousands of sections thus costs a few dozen widgets, and regrouping
/// after a keystroke does not grow with the number of sections. galleries() lists the section
/// galleries that exist at the moment. The user's selection always lies within one section and
/// survives its gallery being given back. GUI thread only.
template <class T> class GroupingGalleryWidget : public QScrollArea
{
public:
    GroupingGalleryWidget(GalleryPainterFunction<T> painter, bool singleSelection,
                          bool deleteKeyEnabled, QWidget *parent)
        : QScrollArea(parent)
        , m_painter(std::move(painter))
        , m_singleSelection(singleSelection)
        , m_deleteKeyEnabled(deleteKeyEnabled)
    {
        m_content = new QWidget;
        // One style sheet for every section: polishing each widget's own sheet is slow.
        m_content->setStyleSheet(
            QString("QWidget { background-color: #333333; } QListView { border: none } "
                    "QLabel#GalleryGroupTitle { font-size: %1; color: %2}")
                .arg(UI::resolveStyleSheetVariable("fontSizeTitle"),
                     UI::resolveStyleSheetVariable("blue")));
        // The sections are placed by hand (see layoutSections): the content is exactly as wide
        // as the viewport and as tall as the tree.
        setWidget(m_content);
        setWidgetResizable(false);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        QObject::connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
            if (!m_inLayout)
                updateVisibleSections();
        });
        setElements(m_root);
    }

    Signal<> activated;
    Signal<> selectedElementsChanged;
    Signal<> deleteRequested;
    Signal<> elementsPainted;

    /// Shows a new tree, keeping the scroll position where it can. The selection is dropped
    /// without a notification. Section galleries are given back and taken anew, so a gallery
    /// pointer may show another section afterwards.
    void setElements(const GalleryGrouping::Node &root)
    {
        for (std::size_t i : m_realized)
            release(m_entries[i]);
        m_realized.clear();
        m_galleries.clear();
        m_selection.clear();
        if (&root != &m_root) {
            m_root.name = root.name;
            m_root.children = root.children;
        }
        m_entries.clear();
        m_sectionCount = 0;
        flatten(m_root, 0);
        layoutSections();
    }

    /// The section galleries that exist now (those in or near the visible part, and one that
    /// has the keyboard focus), top to bottom.
    const std::vector<GalleryWidget<T> *> &galleries() const { return m_galleries; }
    const GalleryGrouping::Node &root() const { return m_root; }
    /// Leaves of the tree on display, whether their gallery exists or not.
    std::size_t sectionCount() const { return m_sectionCount; }

    /// The selected elements, section by section in display order.
    std::vector<T *> selection() const { return m_selection; }
    /// Selects the listed elements that are shown, without announcing it.
    void setSelectedElements(const std::vector<T *> &list)
    {
        m_selection = shownInSectionOrder(list);
        for (GalleryWidget<T> *gallery : m_galleries)
            gallery->setSelectedElements(list);
    }
    void setElementSize(QSize size)
    {
        if (size == m_elementSize)
            return;
        m_elementSize = size;
        for (GalleryWidget<T> *gallery : m_galleries)
            gallery->setElementSize(size);
        layoutSections();
    }
    QSize elementSize() const { return m_elementSize; }
    void setCurrentElement(const T *element)
    {
        m_current = element;
        for (GalleryWidget<T> *gallery : m_galleries)
            gallery->setCurrentElement(element);
    }
    void refresh()
    {
        for (GalleryWidget<T> *gallery : m_galleries)
            gallery->refresh();
    }
    void setDeleteKeyEnabled(bool on)
    {
        m_deleteKeyEnabled = on;
        for (GalleryWidget<T> *gallery : m_galleries)
            gallery->setDeleteKeyEnabled(on);
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QScrollArea::resizeEvent(event);
        layoutSections();
    }

private:
    /// One row of the content: a title or a section, with its place.
    struct Entry
    {
        const GalleryGrouping::Node *node = nullptr;
        const GalleryGrouping::Leaf<T> *leaf = nullptr;
        int depth = 0;
        int top = 0;
        int height = 0;
        QLabel *title = nullptr;
        GalleryWidget<T> *gallery = nullptr;
    };

    // Nested group titles are indented by this much per level.
    static constexpr int kIndent = 50;
    // Sections this far (at least) above and below the visible part get their widgets ahead
    // of time, so that scrolling by a screen finds them in place.
    static constexpr int kPreparedMargin = 1000;

    void flatten(const GalleryGrouping::Node &node, int depth)
    {
        if (depth > 0) {
            Entry title;
            title.node = &node;
            title.depth = depth;
            m_entries.push_back(title);
            if (node.children.empty())
                return;
        }
        for (const std::shared_ptr<GalleryGrouping::INode> &child : node.children) {
            if (auto *inner = dynamic_cast<GalleryGrouping::Node *>(child.get())) {
                flatten(*inner, depth + 1);
            } else if (auto *leaf = dynamic_cast<GalleryGrouping::Leaf<T> *>(child.get())) {
                Entry section;
                section.leaf = leaf;
                section.depth = depth;
                m_entries.push_back(section);
                ++m_sectionCount;
            }
        }
    }

    /// Margins of the content and the space between rows, as a vertical box layout on the
    /// content would have them.
    QMargins contentMargins() const
    {
        const auto metric = [this](QStyle::PixelMetric which) {
            const int value = m_content->style()->pixelMetric(which, nullptr, m_content);
            return value >= 0 ? value : 9;
        };
        return {0, metric(QStyle::PM_LayoutTopMargin), 0, metric(QStyle::PM_LayoutBottomMargin)};
    }
    int rowSpacing() const
    {
        QStyle *style = m_content->style();
        int spacing = style->pixelMetric(QStyle::PM_LayoutVerticalSpacing, nullptr, m_content);
        if (spacing < 0)
            spacing = style->layoutSpacing(QSizePolicy::DefaultType, QSizePolicy::DefaultType,
                                           Qt::Vertical, nullptr, m_content);
        return spacing >= 0 ? spacing : 6;
    }
    int titleHeight()
    {
        if (!m_titleProbe) {
            m_titleProbe = makeTitle();
            m_titleProbe->setText(QStringLiteral("Xg"));
            m_titleProbe->hide();
        }
        m_titleProbe->ensurePolished();
        return m_titleProbe->sizeHint().height();
    }
    int galleryFrame()
    {
        if (m_galleryPool.empty() && m_galleries.empty())
            m_galleryPool.push_back(makeGallery());
        GalleryWidget<T> *probe = m_galleries.empty() ? m_galleryPool.back() : m_galleries.front();
        probe->ensurePolished();
        return probe->frameWidth();
    }

    /// Gives every row its top and height for a content width; returns the content height.
    int placeEntries(int width)
    {
        const QMargins margins = contentMargins();
        const int spacing = rowSpacing();
        const int title = titleHeight();
        const int frame = galleryFrame();
        GalleryGeometry sections(true);
        sections.setElementSize(m_elementSize);
        int y = margins.top();
        for (std::size_t i = 0; i < m_entries.size(); ++i) {
            Entry &entry = m_entries[i];
            if (i > 0)
                y += spacing;
            entry.top = y;
            entry.height
                = entry.leaf ? sections.height(entry.leaf->elements.size(), width, frame) : title;
            y += entry.height;
        }
        return y + margins.bottom();
    }

    /// Places the rows for the viewport's width, sizes the content to them and brings the
    /// widgets near the visible part up to date.
    void layoutSections()
    {
        m_inLayout = true;
        const QSize available = maximumViewportSize();
        int width = available.width();
        int height = placeEntries(width);
        if (height > available.height()) {
            // The vertical scroll bar takes its width from the tiles.
            width = std::max(0, width - verticalScrollBar()->sizeHint().width());
            height = placeEntries(width);
        }
        if (height < available.height()) {
            // The last section takes up the remaining height.
            for (std::size_t i = m_entries.size(); i-- > 0;) {
                if (!m_entries[i].leaf)
                    continue;
                const int extra = available.height() - height;
                m_entries[i].height += extra;
                for (std::size_t j = i + 1; j < m_entries.size(); ++j)
                    m_entries[j].top += extra;
                height = available.height();
                break;
            }
        }
        m_width = width;
        m_content->resize(width, std::max(height, available.height()));
        for (std::size_t i : m_realized)
            place(m_entries[i]);
        m_inLayout = false;
        updateVisibleSections();
    }

    void place(Entry &entry)
    {
        if (entry.gallery)
            entry.gallery->setGeometry(0, entry.top, m_width, entry.height);
        if (entry.title) {
            const int indent = entry.depth * kIndent;
            entry.title->setGeometry(indent, entry.top, std::max(0, m_width - indent),
                                     entry.height);
        }
    }

    /// Gives widgets to the rows in or near the visible part and takes them from the others.
    void updateVisibleSections()
    {
        const int top = verticalScrollBar()->value();
        const int visible = viewport()->height();
        const int margin = std::max(visible, kPreparedMargin);
        const int low = top - margin;
        const int high = top + visible + margin;
        const auto begin
            = std::partition_point(m_entries.begin(), m_entries.end(), [low](const Entry &entry) {
                  return entry.top + entry.height < low;
              });
        const auto end = std::partition_point(
            begin, m_entries.end(), [high](const Entry &entry) { return entry.top <= high; });
        const std::size_t first = std::size_t(begin - m_entries.begin());
        const std::size_t last = std::size_t(end - m_entries.begin());

        std::vector<std::size_t> kept;
        for (std::size_t i : m_realized) {
            Entry &entry = m_entries[i];
            // The gallery with the keyboard focus holds the current tile: it stays.
            if ((i >= first && i < last) || (entry.gallery && entry.gallery->hasFocus()))
                kept.push_back(i);
            else
                release(entry);
        }
        for (std::size_t i = first; i < last; ++i) {
            Entry &entry = m_entries[i];
            if (entry.gallery || entry.title)
                continue;
            realize(entry);
            kept.push_back(i);
        }
        std::sort(kept.begin(), kept.end());
        m_realized = std::move(kept);
        m_galleries.clear();
        for (std::size_t i : m_realized)
            if (m_entries[i].gallery)
                m_galleries.push_back(m_entries[i].gallery);
    }

    void realize(Entry &entry)
    {
        if (entry.leaf) {
            GalleryWidget<T> *gallery = takeGallery();
            gallery->setElementsVector(entry.leaf->elements);
            if (gallery->tileGeometry().elementSize() != m_elementSize)
                gallery->setElementSize(m_elementSize);
            gallery->setCurrentElement(m_current);
            gallery->setDeleteKeyEnabled(m_deleteKeyEnabled);
            if (!m_selection.empty())
                gallery->setSelectedElements(m_selection);
            entry.gallery = gallery;
        } else {
            QLabel *title = nullptr;
            if (m_titlePool.empty()) {
                title = makeTitle();
            } else {
                title = m_titlePool.back();
                m_titlePool.pop_back();
            }
            title->setText(QString::fromStdString(entry.node->name));
            entry.title = title;
        }
        place(entry);
        if (entry.gallery)
            entry.gallery->show();
        if (entry.title)
            entry.title->show();
    }

    void release(Entry &entry)
    {
        static const std::vector<T *> none;
        if (entry.gallery) {
            entry.gallery->hide();
            entry.gallery->setElementsVector(none);
            m_galleryPool.push_back(entry.gallery);
            entry.gallery = nullptr;
        }
        if (entry.title) {
            entry.title->hide();
            m_titlePool.push_back(entry.title);
            entry.title = nullptr;
        }
    }

    /// The listed elements that some section shows, section by section; within a section in
    /// the order listed (as a section gallery reports its selection).
    std::vector<T *> shownInSectionOrder(const std::vector<T *> &list) const
    {
        std::vector<T *> result;
        if (list.empty())
            return result;
        std::unordered_map<const T *, std::size_t> places;  // first place in the list
        for (std::size_t i = list.size(); i-- > 0;)
            places[list[i]] = i;
        std::vector<std::pair<std::size_t, std::size_t>> found;  // section, place in the list
        std::size_t section = 0;
        for (const Entry &entry : m_entries) {
            if (!entry.leaf)
                continue;
            for (T *element : entry.leaf->elements)
                if (auto place = places.find(element); place != places.end())
                    found.emplace_back(section, place->second);
            ++section;
        }
        std::sort(found.begin(), found.end());
        for (const auto &[ignored, i] : found)
            result.push_back(list[i]);
        return result;
    }

    QLabel *makeTitle()
    {
        auto *title = new QLabel(m_content);
        title->setObjectName(QStringLiteral("GalleryGroupTitle"));
        return title;
    }

    GalleryWidget<T> *makeGallery()
    {
        static const std::vector<T *> none;
        auto *gallery = new GalleryWidget<T>(none, m_painter, true, m_singleSelection, m_content);
        gallery->hide();
        // The tile spacing follows the size; the rows were placed with it.
        gallery->setElementSize(m_elementSize);
        gallery->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        gallery->setUseHeightForWidth(true);
        gallery->activated.connect([this] { activated.emitSignal(); });
        gallery->selectedElementsChanged.connect([this, gallery] {
            for (GalleryWidget<T> *other : m_galleries)
                if (other != gallery)
                    other->setSelectedElements({});
            m_selection = gallery->selection();
            selectedElementsChanged.emitSignal();
        });
        gallery->deleteRequested.connect([this] { deleteRequested.emitSignal(); });
        gallery->elementsPainted.connect([this] { elementsPainted.emitSignal(); });
        // A section is as tall as its tiles and never scrolls itself: moving the current tile
        // with the keys or the mouse scrolls this area so that the tile can be seen.
        QObject::connect(gallery->selectionModel(), &QItemSelectionModel::currentChanged, this,
                         [this, gallery](const QModelIndex &current) {
                             if (!current.isValid() || !gallery->hasFocus())
                                 return;
                             const QRect tile = gallery->visualRect(current).translated(
                                 gallery->pos() + gallery->viewport()->pos());
                             // With the spacing around it, as the tile's cell.
                             const int spacing = gallery->tileGeometry().spacing();
                             ensureVisible(tile.center().x(), tile.center().y(),
                                           tile.width() / 2 + spacing, tile.height() / 2 + spacing);
                         });
        return gallery;
    }

    GalleryWidget<T> *takeGallery()
    {
        if (m_galleryPool.empty())
            return makeGallery();
        GalleryWidget<T> *gallery = m_galleryPool.back();
        m_galleryPool.pop_back();
        return gallery;
    }

    GalleryPainterFunction<T> m_painter;
    bool m_singleSelection;
    bool m_deleteKeyEnabled;
    GalleryGrouping::Node m_root;
    QWidget *m_content = nullptr;
    std::vector<Entry> m_entries;
    std::size_t m_sectionCount = 0;
    std::vector<std::size_t> m_realized;  // rows with widgets, top to bottom
    std::vector<GalleryWidget<T> *> m_galleries;
    std::vector<GalleryWidget<T> *> m_galleryPool;
    std::vector<QLabel *> m_titlePool;
    QLabel *m_titleProbe = nullptr;
    std::vector<T *> m_selection;
    const T *m_current = nullptr;
    QSize m_elementSize{0, 0};
    int m_width = 0;
    bool m_inLayout = false;
};

}  // namespace Quarvex
