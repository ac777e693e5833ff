/*
 * Draws the tool chooser: the closed combo box, the rows of its popup list, and a stack that takes
 * its size from the page shown. The controller supplies the data: actions() holds the entries,
 * currentIndex() points into it, and availableActions() lists the indexes that the popup's rows
 * stand for. Both the box and the rows are painted by paintAction(). Geometry that is needed twice
 * has one source: helpRect() serves painting and mouse handling, KeyBadge serves painting and the
 * list's width.
 */
#include "tools/framework/ui/ToolChooser.h"

#include "common/ui/UiHelpers.h"
#include "dataset/DataSet.h"
#include "tools/framework/AnnotationPanelController.h"

#include <QAbstractItemView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <utility>

namespace Quarvex {
namespace {

QColor styleColor(const char *name)
{
    return QColor(UI::resolveStyleSheetVariable(name));
}

// Null without a controller or when the index is out of range, such as -1; callers then show no
// tool and no help.
const AnnotationPanelController::Action *currentEntry(const AnnotationPanelController *controller)
{
    if (!controller)
        return nullptr;
    const auto &actions = controller->actions();
    const int index = controller->currentIndex();
    if (index < 0 || index >= int(actions.size()))
        return nullptr;
    return &actions[std::size_t(index)];
}

/// The font of a tile's name (bold) and of its description, from the painter's font.
QFont nameFont(QFont font, double scale)
{
    font.setWeight(75);
    font.setPointSize(int(15 * scale));
    return font;
}

QFont descriptionFont(QFont font, double scale)
{
    font.setWeight(50);
    font.setPointSize(int(11 * scale));
    return font;
}

/// The tool-key badge of a row of the chooser's list: the box of "F10" in the badge font,
/// centred vertically and 0.425 of the tile's width right of its centre, its drawn frame, and
/// the room at the tile's right edge that the texts leave to it.
class KeyBadge
{
public:
    // "F10" is the longest of the labels F1 to F10, so one measured size fits all ten and the
    // badges line up.
    KeyBadge(QFont base, double scale)
        : font(std::move(base))
        , m_scale(scale)
    {
        font.setWeight(50);
        font.setPointSize(int(12 * scale));
        m_size = QFontMetrics(font).boundingRect("F10").size();
    }

    // For a tile at x 0 that is 400 wide, the centre is 199 and the shift 170, so the box is
    // centred at x 369.
    QRect box(const QRect &tile) const
    {
        QRect out(QPoint(0, 0), m_size);
        out.moveCenter(QPoint(tile.center().x() + int(0.425 * tile.width()), tile.center().y()));
        return out;
    }
    QRect frame(const QRect &tile) const
    {
        const int dx = qRound(4 * m_scale), dy = qRound(2 * m_scale);
        return box(tile).adjusted(-dx, -dy, dx, dy);
    }
    // The badge's place depends on the tile's width, so this room grows with it, by about 0.075
    // pixels per pixel of width. listWidth() has to allow for that.
    int reserved(const QRect &tile) const
    {
        return tile.right() - frame(tile).left() + qRound(8 * m_scale);
    }

    QFont font;

private:
    double m_scale;
    QSize m_size;
};

}  // namespace

void paintAction(QPainter *p, QRect r, const QIcon &icon, const QString &text,
                 const QString &description, bool highlighted, bool incompatible, double scale,
                 int reservedRight)
{
    p->save();
    const QColor background = styleColor(highlighted ? "blue" : "darkGrey");
    p->fillRect(r, background);
    const int h = r.height();

    // The icon takes a square as high as the tile, less a fixed margin of 12 that does not scale:
    // a tile 56 high gets a 32 pixel icon, one of 24 or less gets none.
    const QRect iconRect = QRect(r.left(), r.top(), h, h).adjusted(12, 12, -12, -12);
    if (iconRect.width() > 0) {
        p->drawPixmap(iconRect, icon.pixmap(iconRect.size()));
        if (incompatible) {
            // Half-transparent background colour over the icon makes it look faded.
            QColor dim = background;
            dim.setAlphaF(0.5);
            p->fillRect(iconRect, dim);
        }
    }

    const QRect textArea(r.left() + h, r.top(), r.width() - h, h);
    const int textWidth = std::max(0, textArea.width() - std::max(0, reservedRight));
    // Measures with the painter's font at the time of the call, so the font must be set before the
    // text is fitted.
    const auto fitted = [&](const QString &line) {
        return QFontMetrics(p->font()).elidedText(line, Qt::ElideRight, textWidth);
    };
    p->setPen(incompatible ? styleColor("lighterGrey") : QColor(Qt::white));
    // Kept because the name's font replaces it on the painter, while the description's font must
    // start from the original.
    const QFont base = p->font();
    p->setFont(nameFont(base, scale));
    if (description.isEmpty()) {
        p->drawText(textArea, Qt::AlignLeft | Qt::AlignVCenter, fitted(text));
    } else {
        // These points are text baselines: in a tile 56 high the name stands on 25 and the
        // description on 47.
        p->drawText(QPoint(textArea.left(), textArea.top() + int(0.45f * textArea.height())),
                    fitted(text));
        p->setFont(descriptionFont(base, scale));
        p->drawText(QPoint(textArea.left(), textArea.top() + int(0.85f * textArea.height())),
                    fitted(description));
    }
    p->restore();
}

FatDropdown::FatDropdown(QWidget *parent)
    : QComboBox(parent)
{
}

QString FatDropdown::currentDocPath() const
{
    const auto *entry = currentEntry(controller);
    return entry ? entry->docPath : QString();
}

// A square whose right edge lies at 0.86 of the width. At 400 by 60 its side is 39, its left edge
// 306 and its top 11.
QRect FatDropdown::helpRect() const
{
    const int w = width(), h = height();
    const int d = int(0.65 * h);
    const int cx = int(0.86 * w);
    return QRect(QPoint(cx - (d - 1), h / 2 - (d - 1) / 2), QSize(d, d));
}

void FatDropdown::paintEvent(QPaintEvent *event)
{
    QPainter p(this);
    // The whole widget, not just the updated part: the tile's layout depends on the full size.
    static_cast<void>(event);
    p.fillRect(rect(), styleColor(hovered ? "blue" : "darkerGrey"));
    const auto *entry = currentEntry(controller);
    if (!entry)
        return;
    const int m = qRound(3 * scale);
    // The inset leaves a border of the background visible, which is where the hover colour shows.
    const QRect tile = rect().adjusted(m, m, -m, -m);
    paintAction(&p, tile, entry->icon, entry->text, QString(), false, false, scale);

    const double W = tile.width(), H = tile.height();
    QPainterPath chevron;
    chevron.moveTo(0.9 * W, 0.48 * H);
    chevron.lineTo(0.925 * W, 0.68 * H);
    chevron.lineTo(0.95 * W, 0.48 * H);
    p.setRenderHint(QPainter::Antialiasing);
    p.strokePath(chevron, QPen(Qt::white, 2));

    if (entry->docPath.isEmpty())
        return;
    const QRect help = helpRect();
    if (helpHovered) {
        QPainterPath circle;
        circle.addEllipse(help);
        p.fillPath(circle, styleColor("blue"));
    }
    QFont font = p.font();
    font.setWeight(50);
    font.setPointSize(int(18 * scale));
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(help, Qt::AlignCenter, "?");
}

void FatDropdown::showPopup()
{
    // The list is at least as wide as its longest name or description needs: the chooser's own
    // width cuts the longer descriptions short.
    if (const auto *delegate = dynamic_cast<const FatDropdownDelegate *>(itemDelegate())) {
        QAbstractItemView *list = view();
        int width = delegate->listWidth(list->font()) + 2 * list->frameWidth();
        // A scroll bar takes its room from the rows, so its width is added when the list has to
        // scroll.
        if (count() > maxVisibleItems())
            width += list->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list);
        list->setMinimumWidth(width);
    }
    QComboBox::showPopup();
}

void FatDropdown::mouseMoveEvent(QMouseEvent *event)
{
    if (!currentDocPath().isEmpty()) {
        const QRect help = helpRect();
        const QPoint delta = event->pos() - help.center();
        // Tests against the drawn circle by distance from its centre, and repaints only when the
        // state flips.
        const bool inside
            = std::hypot(double(delta.x()), double(delta.y())) < double(help.width() / 2);
        if (inside != helpHovered) {
            helpHovered = inside;
            update();
        }
    }
    QComboBox::mouseMoveEvent(event);
}

void FatDropdown::mousePressEvent(QMouseEvent *event)
{
    const QString docPath = currentDocPath();
    if (!docPath.isEmpty() && helpRect().contains(event->pos())) {
        // A path such as "page.html#part" is split because fromLocalFile() would take the '#' as
        // part of the file name; the fragment is set separately.
        const QStringList parts = docPath.split('#');
        QUrl url = QUrl::fromLocalFile(UI::getDocumentationDir() + "/" + parts.first());
        if (parts.size() == 2)
            url.setFragment(parts[1]);
        UI::openLink(url, this);
        // Returning before the base class keeps the popup closed.
        return;
    }
    QComboBox::mousePressEvent(event);
}

// The chooser is also the Qt parent and so deletes the delegate. The controller is only borrowed
// and must outlive it.
FatDropdownDelegate::FatDropdownDelegate(FatDropdown *chooser,
                                         const AnnotationPanelController *controller, double scale)
    : QStyledItemDelegate(chooser)
    , scale(scale)
    , m_chooser(chooser)
    , m_controller(controller)
{
}

// listWidth() derives its tile height from the same 60 * scale; change both together.
QSize FatDropdownDelegate::sizeHint(const QStyleOptionViewItem &option,
                                    const QModelIndex &index) const
{
    return QSize(QStyledItemDelegate::sizeHint(option, index).width(), int(60 * scale));
}

void FatDropdownDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                const QModelIndex &index) const
{
    const auto &offered = m_controller->availableActions();
    const int row = index.row();
    if (row < 0 || row >= int(offered.size()))
        return;
    // Rows are mapped through the offered indexes: with {0, 3, 5}, row 1 shows actions()[3].
    const AnnotationPanelController::Action &entry
        = m_controller->actions()[std::size_t(offered[std::size_t(row)])];
    const int inset = qRound(2 * scale);
    const QRect tile = option.rect.adjusted(0, inset, 0, -inset);

    bool incompatible = false;
    if (const DataSet *dataSet = m_controller->currentDataSet()) {
        const AnnotationAction &tool = *entry.action;
        // A tool that writes also needs a data set that is locked and not read-only. Without a
        // current data set no row is marked.
        incompatible
            = !tool.isDataSetCompatible(*dataSet)
              || (!tool.isReadOnly() && (!dataSet->hasLock() || dataSet->descriptor().readonly()));
    }
    const QString tip = incompatible ? "This tool is not compatible with the current data" : "";
    // Written only on a difference: setting item data makes the model announce a change, which
    // would ask for another paint from within this one.
    if (m_chooser->itemData(row, Qt::ToolTipRole).toString() != tip)
        m_chooser->setItemData(row, tip, Qt::ToolTipRole);

    // The first ten rows carry their key badge at the right; the texts stop short of it.
    const bool badged = row <= 9;
    const KeyBadge badge(painter->font(), scale);
    const int reserved = badged ? badge.reserved(tile) : 0;

    paintAction(painter, tile, entry.icon, entry.text, entry.description,
                option.state.testFlag(QStyle::State_Selected), incompatible, scale, reserved);

    if (!badged)
        return;
    painter->save();
    painter->setFont(badge.font);
    painter->setPen(incompatible ? QColor(UI::resolveStyleSheetVariable("lighterGrey"))
                                 : QColor(Qt::white));
    painter->drawRect(badge.frame(tile));
    painter->drawText(badge.box(tile), Qt::AlignCenter, QString("F%1").arg(row + 1));
    painter->restore();
}

int FatDropdownDelegate::listWidth(const QFont &font) const
{
    const auto &offered = m_controller->availableActions();
    const int inset = qRound(2 * scale);
    const int h = int(60 * scale) - 2 * inset;
    const QFontMetrics name(nameFont(font, scale)), description(descriptionFont(font, scale));
    const KeyBadge badge(font, scale);
    int widest = 0;
    for (std::size_t row = 0; row < offered.size(); ++row) {
        const AnnotationPanelController::Action &entry
            = m_controller->actions()[std::size_t(offered[row])];
        const int text = std::max(name.horizontalAdvance(entry.text),
                                  description.horizontalAdvance(entry.description));
        // The badge moves with the tile's width: the narrowest tile whose text area, less the
        // badge's room, holds the text.
        int width = h + text;
        // Ends because a pixel of width adds far less than a pixel to the badge's room. Rows after
        // the tenth have no badge and keep h + text.
        while (row <= 9 && width - h - badge.reserved(QRect(0, 0, width, h)) < text)
            ++width;
        widest = std::max(widest, width);
    }
    return widest;
}

// Only the page shown counts, so a larger hidden page does not stretch the stack. The invalid size
// means no preference.
QSize LessSillyStackedWidget::sizeHint() const
{
    if (QWidget *page = currentWidget())
        return page->sizeHint();
    return QSize(-1, -1);
}

QSize LessSillyStackedWidget::minimumSizeHint() const
{
    // Uses the page's preferred size as the minimum too, so that a layout does not squeeze the
    // page below it.
    if (QWidget *page = currentWidget())
        return page->sizeHint();
    return QSize(-1, -1);
}

}  // namespace Quarvex
