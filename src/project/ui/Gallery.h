#pragma once

#include "common/ui/UiHelpers.h"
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
#include <QScrollArea>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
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
        , m_grid(grid)
        , m_singleSelection(singleSelection)
        , m_model(new Detail::GalleryModel<T>(this))
        , m_delegate(new Detail::GalleryDelegate<T>(this))
    {
        setFocusPolicy(Qt::StrongFocus);
        setEditTriggers(QAbstractItemView::NoEditTriggers);
        setMouseTracking(true);
        if (m_grid) {
            setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
            setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            setWrapping(true);
            setSelectionRectVisible(true);
            // The list view lays the grid out in cells of tile plus spacing (see setElementSize);
            // its own spacing would add a further margin around every cell.
            setSpacing(0);
            m_tileSpacing = 10;
            verticalScrollBar()->setPageStep(1);
            verticalScrollBar()->setSingleStep(1);
        } else {
            setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
            setWrapping(false);
            setContentsMargins(1, 1, 1, 1);
            setSpacing(3);
            m_tileSpacing = 3;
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
    bool isGrid() const { return m_grid; }
    QSize elementSize() const { return m_elementSize; }

    /// The tile size; in the grid the spacing between tiles follows it (a tenth of the width up
    /// to 159 pixels, 15 beyond).
    void setElementSize(QSize size)
    {
        m_elementSize = size;
        if (m_grid) {
            m_tileSpacing = size.width() <= 159 ? size.width() / 10 : 15;
            setGridSize(size + QSize(m_tileSpacing, m_tileSpacing));
        }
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
        if (m_elements->empty())
            return 0;
        const int columns = gridColumns(width - 2 * frameWidth());
        const int rows = int(std::ceil(double(m_elements->size()) / double(columns)));
        return rows * (m_elementSize.height() + m_tileSpacing) + 2 * frameWidth();
    }
    /// Tiles per row of the grid for a viewport width: each takes a cell of its width plus the
    /// spacing.
    int gridColumns(int viewportWidth) const
    {
        const int cell = m_elementSize.width() + m_tileSpacing;
        if (cell <= 0)
            return 1;
        return std::max(1, viewportWidth / cell);
    }
    /// Pixels between neighbouring tiles.
    int tileSpacing() const { return m_tileSpacing; }
    bool hasHeightForWidth() const override { return m_useHeightForWidth; }

    // Used by the delegate.
    QSize tileSize() const
    {
        if (m_grid)
            return m_elementSize;
        int available = height() - 2 * m_tileSpacing;
        if (horizontalScrollBar())
            available -= horizontalScrollBar()->height();
        if (m_elementSize.height() > available && m_elementSize.height() > 0)
            return {m_elementSize.width() * available / m_elementSize.height(), available};
        return m_elementSize;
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
        QScrollBar *bar = m_grid ? verticalScrollBar() : horizontalScrollBar();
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
        if (m_grid) {
            const int viewportWidth = viewport()->width();
            const int columns = gridColumns(viewportWidth);
            const int used = columns * m_elementSize.width() + (columns - 1) * m_tileSpacing;
            if (used >= viewportWidth)
                return 0;
            return -(viewportWidth - used) / 2;
        }
        int available = height();
        if (horizontalScrollBar() && horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff)
            available -= horizontalScrollBar()->height();
        const int tileWidth
            = m_elementSize.height() > available ? available : m_elementSize.width();
        const int cell = tileWidth + 2 * m_tileSpacing;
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
    const bool m_grid;
    const bool m_singleSelection;
    const T *m_current = nullptr;
    std::vector<std::pair<const T *, int>> m_paintedElements;
    QSize m_elementSize{0, 0};
    int m_tileSpacing = 0;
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
/// titles. The user's selection always lies within one section. GUI thread only.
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
        setElements(m_root);
    }

    Signal<> activated;
    Signal<> selectedElementsChanged;
    Signal<> deleteRequested;
    Signal<> elementsPainted;

    /// Shows a new tree. Section galleries and titles are kept and reused for the new sections
    /// (a regrouping after every keystroke must not build hundreds of widgets); galleries left
    /// over are hidden. A gallery pointer may therefore show another section afterwards.
    void setElements(const GalleryGrouping::Node &root)
    {
        if (!m_content) {
            m_content = new QWidget;
            m_layout = new QVBoxLayout(m_content);
            // The sections centre their tiles: side margins would only cost columns.
            const QMargins margins = m_layout->contentsMargins();
            m_layout->setContentsMargins(0, margins.top(), 0, margins.bottom());
            // One style sheet for every section: polishing each widget's own sheet is slow.
            m_content->setStyleSheet(
                QString("QWidget { background-color: #333333; } QListView { border: none } "
                        "QLabel#GalleryGroupTitle { font-size: %1; color: %2}")
                    .arg(UI::resolveStyleSheetVariable("fontSizeTitle"),
                         UI::resolveStyleSheetVariable("blue")));
            setWidget(m_content);
            setWidgetResizable(true);
        }
        // Showing a child of a visible widget lays its parent out at once: with the content
        // hidden the layout runs once at the end, not once per section.
        const bool shown = m_content->isVisible();
        if (shown)
            m_content->hide();
        while (QLayoutItem *item = m_layout->takeAt(0)) {
            if (QLayout *header = item->layout()) {
                while (QLayoutItem *inner = header->takeAt(0)) {
                    if (auto *title = qobject_cast<QLabel *>(inner->widget())) {
                        title->hide();
                        m_titlePool.push_back(title);
                    }
                    delete inner;
                }
            }
            delete item;
        }
        static const std::vector<T *> none;
        for (GalleryWidget<T> *gallery : m_galleries) {
            gallery->hide();
            gallery->setElementsVector(none);
            m_galleryPool.push_back(gallery);
        }
        m_galleries.clear();
        if (&root != &m_root) {
            m_root.name = root.name;
            m_root.children = root.children;
        }
        createTree(m_root, 0);
        if (shown)
            m_content->show();
    }

    const std::vector<GalleryWidget<T> *> &galleries() const { return m_galleries; }
    const GalleryGrouping::Node &root() const { return m_root; }

    std::vector<T *> selection() const
    {
        std::vector<T *> result;
        for (GalleryWidget<T> *gallery : m_galleries) {
            std::vector<T *> part = gallery->selection();
            result.insert(result.end(), part.begin(), part.end());
        }
        return result;
    }
    void setSelectedElements(const std::vector<T *> &list)
    {
        for (GalleryWidget<T> *gallery : m_galleries)
            gallery->setSelectedElements(list);
    }
    void setElementSize(QSize size)
    {
        for (GalleryWidget<T> *gallery : m_galleries)
            gallery->setElementSize(size);
    }
    void setCurrentElement(const T *element)
    {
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

private:
    void createTree(const GalleryGrouping::Node &node, int depth)
    {
        if (depth > 0) {
            auto *header = new QHBoxLayout;
            header->addSpacing(depth * 50);
            QLabel *title = nullptr;
            if (m_titlePool.empty()) {
                title = new QLabel(m_content);
                title->setObjectName(QStringLiteral("GalleryGroupTitle"));
            } else {
                title = m_titlePool.back();
                m_titlePool.pop_back();
            }
            title->setText(QString::fromStdString(node.name));
            // A widget that was laid out before is searched for in the whole layout when it is
            // added again; it is known to be out of it.
            title->setAttribute(Qt::WA_LaidOut, false);
            header->addWidget(title);
            title->show();
            m_layout->addLayout(header);
            if (node.children.empty())
                return;
        }
        for (const std::shared_ptr<GalleryGrouping::INode> &child : node.children) {
            if (auto *inner = dynamic_cast<GalleryGrouping::Node *>(child.get())) {
                createTree(*inner, depth + 1);
            } else if (auto *leaf = dynamic_cast<GalleryGrouping::Leaf<T> *>(child.get())) {
                GalleryWidget<T> *gallery = takeGallery();
                gallery->setElementsVector(leaf->elements);
                gallery->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
                gallery->setDeleteKeyEnabled(m_deleteKeyEnabled);
                m_galleries.push_back(gallery);
                gallery->setAttribute(Qt::WA_LaidOut, false);
                m_layout->addWidget(gallery);
                gallery->show();
            }
        }
        if (depth == 0 && !m_galleries.empty()) {
            // The last section takes up the remaining height.
            for (int i = m_layout->count() - 1; i >= 0; --i) {
                if (auto *widget = qobject_cast<QListView *>(m_layout->itemAt(i)->widget())) {
                    widget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
                    break;
                }
            }
        }
    }

    GalleryWidget<T> *takeGallery()
    {
        if (!m_galleryPool.empty()) {
            GalleryWidget<T> *gallery = m_galleryPool.back();
            m_galleryPool.pop_back();
            return gallery;
        }
        static const std::vector<T *> none;
        auto *gallery = new GalleryWidget<T>(none, m_painter, true, m_singleSelection, m_content);
        gallery->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        gallery->setUseHeightForWidth(true);
        gallery->activated.connect([this] { activated.emitSignal(); });
        gallery->selectedElementsChanged.connect([this, gallery] {
            for (GalleryWidget<T> *other : m_galleries)
                if (other != gallery)
                    other->setSelectedElements({});
            selectedElementsChanged.emitSignal();
        });
        gallery->deleteRequested.connect([this] { deleteRequested.emitSignal(); });
        gallery->elementsPainted.connect([this] { elementsPainted.emitSignal(); });
        return gallery;
    }

    GalleryPainterFunction<T> m_painter;
    bool m_singleSelection;
    bool m_deleteKeyEnabled;
    GalleryGrouping::Node m_root;
    QWidget *m_content = nullptr;
    QVBoxLayout *m_layout = nullptr;
    std::vector<GalleryWidget<T> *> m_galleries;
    std::vector<GalleryWidget<T> *> m_galleryPool;
    std::vector<QLabel *> m_titlePool;
};

}  // namespace Quarvex
