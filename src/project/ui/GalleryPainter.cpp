/*
 * Paints one dataset tile of a gallery and keeps a floating text box over the hovered one.
 * DefaultGalleryPainter::paint() gathers the images, badges and texts from the descriptor, loader
 * and project, and genericPaintFunction() draws them back to front: background, title, images,
 * frame, chips, badges. Each step passes on the rectangle the next one needs, ending with the
 * badge rectangles that updateHoverBox() tests against the cursor. Badge icons, rectangles and
 * hover texts are matched by index alone, as are tag values and tag types. The hover box and the
 * descriptor it belongs to are the state carried from one paint to the next.
 */
#include "project/ui/GalleryPainter.h"

#include "VindraResources.h"
#include "dataset/DataDescriptor.h"
#include "dataset/DataSet.h"
#include "project/Project.h"
#include "project/ThumbnailLoader.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Qt/QtHelpers.h>

#include <QCursor>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace Quarvex {

namespace {

struct ChipMetrics
{
    // Height of a chip and also its least width, so a chip without text is a square.
    int size;
    int spacing;
};

// Scales the chips with the tile's width and holds them constant outside 144 to 278. A width of
// 200 gives b = 22, so size 198 / 10 = 19 and spacing 198 / 50 = 3. The fixed pairs equal what the
// formula yields at 279 (b = 31) and 143 (b = 15), so there is no jump at either limit.
ChipMetrics chipMetrics(int width)
{
    if (width >= 279)
        return {27, 5};
    if (width <= 143)
        return {13, 2};
    const int b = width / 9;
    return {b * 9 / 10, b * 9 / 50};
}

// Draws one chip at `chip` (its left and bottom); false when it does not fit any more.
class ChipRow
{
public:
    // Starts at the lower left of the image, half a spacing in. Chips run to the right and further
    // rows stack upwards, so the object must live for the whole series of chips on one tile.
    ChipRow(QPainter &painter, const QRect &image, ChipMetrics metrics, int maxRows)
        : m_painter(painter)
        , m_image(image)
        , m_metrics(metrics)
        , m_maxRows(maxRows)
        , m_left(image.left() + metrics.spacing / 2)
        , m_bottom(image.bottom() - metrics.spacing / 2)
    {
    }

    // Measures with the painter's current font, so the caller must set the font first. After a
    // false return the position has already moved to the next row, and the series should end
    // there.
    bool draw(const QColor &color, QString text)
    {
        const QFontMetrics metrics(m_painter.font());
        // Text may take up to half the image's width; anything longer is elided, and may come back
        // empty if not even a shortened form fits.
        int width = std::max(std::min(metrics.horizontalAdvance(text), m_image.width() / 2),
                             m_metrics.size);
        text = elideMiddle(metrics, text, width);
        // Makes up for the 3 pixels that drawText() below leaves free on each side; without them a
        // text that just fits would be cut.
        if (!text.isEmpty())
            width += 6;
        // Both sides are inclusive pixel positions, hence the - 1. The row limit is tested just on
        // a wrap: with 2 the second wrap fails, with 0 or 1 the first does, and a negative limit
        // means none. Rows also stop once their bottom would rise above the image's middle.
        if (m_left + width - 1 > m_image.right()) {
            ++m_rows;
            m_left = m_image.left() + m_metrics.spacing / 2;
            m_bottom -= m_metrics.size + m_metrics.spacing;
            if ((m_maxRows >= 0 && m_maxRows <= m_rows)
                || m_bottom < (m_image.top() + m_image.bottom()) / 2)
                return false;
        }
        const QRect chip(m_left, m_bottom - m_metrics.size + 1, width, m_metrics.size);
        QPainterPath path;
        path.addRoundedRect(chip, 3.0, 3.0, Qt::AbsoluteSize);
        QColor fill = color;
        fill.setAlpha(220);
        m_painter.fillPath(path, fill);
        // Weighted brightness from 0 to 255 picks dark text on light chips and light text on dark
        // ones. Pure yellow gives about 226 and gets dark text; pure green gives 149.7 and gets
        // light text.
        const double luminance = 0.299 * color.red() + 0.587 * color.green() + 0.114 * color.blue();
        m_painter.setPen(QColor(luminance > 150 ? "#101010" : "#e0e0e0"));
        m_painter.drawText(chip.adjusted(3, 0, -3, 0), Qt::AlignCenter, text);
        m_left += width + m_metrics.spacing;
        return true;
    }

private:
    QPainter &m_painter;
    QRect m_image;
    ChipMetrics m_metrics;
    int m_maxRows;
    int m_rows = 0;
    int m_left;
    int m_bottom;
};

// The index must be 0 to 4 and follows the array's order, which paint() relies on. The icons are
// built on the first call, when the application is already running, and are then reused.
QIcon badgeIcon(int which)
{
    static const QIcon icons[] = {
        QtHelpers::generateMultiSizeIcon("DatasetReadOnly.png"),
        QtHelpers::generateMultiSizeIcon("DatasetLocked.png"),
        QtHelpers::generateMultiSizeIcon("DatasetAnnotated.png"),
        QtHelpers::generateMultiSizeIcon("DatasetCommented.png"),
        QtHelpers::generateMultiSizeIcon("IconLink.png"),
    };
    return icons[which];
}

}  // namespace

// Shortens from the middle outwards, dropping one character on each side per round until the
// result fits. "abcdefgh" is tried as "abc...fgh", "ab...gh" and "a...h". When a half runs out the
// result is empty, which also ends the loop for any width.
QString elideMiddle(const QFontMetrics &metrics, const QString &text, int width)
{
    if (metrics.horizontalAdvance(text) <= width)
        return text;
    // With an odd length the right half gets the extra character: "abcde" splits into "ab" and
    // "cde".
    QString left = text.left(text.size() / 2);
    QString right = text.mid(text.size() / 2);
    while (true) {
        left.chop(1);
        right.remove(0, 1);
        if (left.isEmpty() || right.isEmpty())
            return {};
        const QString candidate = left + QStringLiteral("...") + right;
        if (metrics.horizontalAdvance(candidate) <= width)
            return candidate;
    }
}

// Nothing returned means the tag is unset and gets no chip, while an empty string still gives a
// coloured chip without text. Keep the two apart, as drawChips() skips the former only.
std::optional<QString> tagChipText(const TagType &type, TagValue value)
{
    switch (type.kind) {
    case TagType::Bool:
        if (!value.asBool())
            return std::nullopt;
        return type.name;
    case TagType::Enum: {
        const uint64_t index = value.asEnum();
        if (index == 0)
            return std::nullopt;
        // Index 0 stands for unset, so the name of entry 0 is not shown. An index past the list
        // yields an empty string, hence a blank chip.
        return index < type.enumValues.size() ? type.enumValues[index].name : QString();
    }
    case TagType::Float: {
        const float number = value.asFloat();
        if (number == 0.0f)
            return std::nullopt;
        // Six significant digits: 0.5 stays "0.5", while 1234567 becomes "1.23457e+06".
        return QString::number(double(number), 'g', 6);
    }
    }
    // Reached when the kind is none of the three above; such a tag gets no chip.
    return std::nullopt;
}

namespace {

// The steps of a tile, in painting order; all run inside the tile's save() and restore().

/// The title in a band of two lines under the image; returns the room left for the image.
QRect drawTitle(QPainter &painter, const QRect &rect, const QString &title)
{
    QRect area(QPoint(rect.left() + 8, rect.top() + 8),
               QPoint(rect.right() - 8, rect.bottom() - 8));
    if (!title.isEmpty()) {
        const int lineHeight = painter.fontMetrics().height();
        // QRect corners are inclusive, hence the + 1. With a bottom of 199 and a line height of 15
        // the band covers 170 to 199 and the image area ends at 169, so they touch without
        // overlapping.
        const QRect band(QPoint(rect.left() + 8, rect.bottom() - 2 * lineHeight + 1),
                         QPoint(rect.right() - 8, rect.bottom()));
        painter.drawText(band, Qt::AlignCenter,
                         elideMiddle(painter.fontMetrics(), title, band.width()));
        area.setBottom(rect.bottom() - 2 * lineHeight);
    }
    return area;
}

/// The first image fitted and centred in `area`, the others stretched over it; returns where
/// the first one went (all of `area` without one).
QRect drawImages(QPainter &painter, const QRect &area, const std::vector<QImage> &images)
{
    // The first image sets the geometry for the rest, so without it the other layers are not drawn
    // either.
    if (images.empty() || images.front().isNull())
        return area;
    const QImage first
        = images.front().scaled(area.size(), Qt::KeepAspectRatio, Qt::FastTransformation);
    // Centres the scaled image. A 200 x 100 image in a 100 x 80 area becomes 100 x 50 and starts
    // 15 pixels below the area's top.
    const QRect drawn(area.left() + int((area.width() - first.width()) * 0.5),
                      area.top() + int((area.height() - first.height()) * 0.5), first.width(),
                      first.height());
    painter.drawImage(drawn.topLeft(), first);
    for (std::size_t i = 1; i < images.size(); ++i) {
        if (images[i].isNull())
            continue;
        // Stretched to the first image's exact size, whatever its own proportions, so the layers
        // coincide. The fast mode does not blend neighbouring pixels, which keeps the label
        // colours distinct.
        painter.drawImage(drawn.topLeft(), images[i].scaled(drawn.size(), Qt::IgnoreAspectRatio,
                                                            Qt::FastTransformation));
    }
    return drawn;
}

void drawFrame(QPainter &painter, const QRect &drawn, int width, bool highlighted)
{
    QPen pen = painter.pen();
    const QPen previous = pen;
    // Depends on the tile's width, not the image's. Below 100 the result is 0, which Qt draws as a
    // line one pixel wide.
    pen.setWidth(width >= 200 ? 2 : width / 100);
    pen.setColor(QColor(highlighted ? "#00add7" : "#BBBBBB"));
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // Moved outwards by a pixel so that the line runs around the image instead of over its edge.
    painter.drawRect(drawn.adjusted(-1, -1, 1, 1));
    painter.setPen(previous);
}

/// The chip and the set tags in rows over the image's top; the font stays bold after.
void drawChips(QPainter &painter, const QRect &drawn, const ChipMetrics &metrics,
               const QString &chipText, const std::vector<TagValue> &tagValues,
               const std::vector<TagType> &tagTypes, bool showTagNames, int maxTagRows)
{
    if (chipText.isEmpty() && tagValues.empty())
        return;
    QFont font = painter.font();
    font.setWeight(63);
    // Has to precede the chips, since ChipRow measures and draws with the painter's font.
    painter.setFont(font);
    ChipRow row(painter, drawn, metrics, maxTagRows);
    if (!chipText.isEmpty())
        row.draw(QColor::fromRgbF(0.9, 0.9, 0.9), chipText);
    // Value i belongs to type i; if the lists differ in length, the surplus is ignored.
    for (std::size_t i = 0; i < tagTypes.size() && i < tagValues.size(); ++i) {
        const std::optional<QString> text = tagChipText(tagTypes[i], tagValues[i]);
        if (!text)
            continue;
        // Without names the chip shrinks to a coloured square. The first chip that finds no room
        // ends the series, even if a later one would be narrower.
        if (!row.draw(tagTypes[i].color, showTagNames ? *text : QString()))
            break;
    }
}

/// The badges in the image's top corners, left ones rightwards and right ones leftwards;
/// returns where each went.
std::vector<QRect> drawBadges(QPainter &painter, const QRect &drawn, const ChipMetrics &metrics,
                              int width, const std::vector<IconInfo> &icons)
{
    std::vector<QRect> rects;
    const int side = width / 6;
    // For a tile 180 wide the side is 30, the spacing 3 and the inset 1 + 2 = 3. In an image from
    // x = 10 to 169 the left badges start at 13 and 46, the right ones at 137 and 104.
    const int inset = metrics.spacing / 2 + width / 90;
    int leftX = drawn.left() + inset;
    int rightX = drawn.right() - inset - side + 1;
    for (const IconInfo &info : icons) {
        QRect badge;
        if (info.corner == 0) {
            badge = QRect(leftX, drawn.top() + inset, side, side);
            leftX += side + metrics.spacing;
        } else {
            badge = QRect(rightX, drawn.top() + inset, side, side);
            rightX -= side + metrics.spacing;
        }
        // One rectangle per icon in the order of the input, whichever corner it went to; the hover
        // texts are looked up by this index.
        rects.push_back(badge);
        info.icon.paint(&painter, badge, Qt::AlignCenter, QIcon::Normal, QIcon::Off);
    }
    return rects;
}

}  // namespace

// Draws a tile from plain values, with no descriptor or project involved. The returned imageArea
// is the room left beside the title, which can be larger than the fitted image that frame, chips
// and badges follow.
GenericPaintResult genericPaintFunction(QPainter &painter, const QRect &rect,
                                        const std::optional<QColor> &background, QString title,
                                        QString chipText, const std::vector<QImage> &images,
                                        const std::vector<TagValue> &tagValues,
                                        const std::vector<TagType> &tagTypes,
                                        const std::vector<IconInfo> &icons, bool showTagNames,
                                        int maxTagRows, bool highlighted)
{
    // The steps change pen, brush and font; the matching restore() keeps that from leaking into
    // the next tile, so no return may come between the two.
    painter.save();
    GenericPaintResult result;
    const int width = rect.right() - rect.left() + 1;
    if (background)
        painter.fillRect(rect, *background);
    result.imageArea = drawTitle(painter, rect, title);
    const QRect drawn = drawImages(painter, result.imageArea, images);
    drawFrame(painter, drawn, width, highlighted);
    const ChipMetrics metrics = chipMetrics(width);
    drawChips(painter, drawn, metrics, chipText, tagValues, tagTypes, showTagNames, maxTagRows);
    result.iconRects = drawBadges(painter, drawn, metrics, width, icons);
    painter.restore();
    return result;
}

DefaultGalleryPainter::DefaultGalleryPainter(ThumbnailLoader &loader, const Project &project)
    : m_loader(loader)
    , m_project(project)
{
    Resources::init();
}

// The hover box is made for the widget's window and could otherwise stay on screen after the
// painter is gone.
DefaultGalleryPainter::~DefaultGalleryPainter()
{
    releaseHoverBox();
}

// Rendered once, on the first call, and shared by all later ones.
const QImage &DefaultGalleryPainter::placeholder()
{
    static const QImage image
        = QIcon(QStringLiteral(":/kx/ThumbnailPlaceholder.svg")).pixmap(QSize(256, 256)).toImage();
    return image;
}

// Bottom layer first, as drawImages() expects. If the loader has no thumbnail yet, the placeholder
// stands alone without labels; nothing is remembered, so the next paint asks again.
std::vector<QImage> DefaultGalleryPainter::tileImages(const DataDescriptor &descriptor)
{
    std::vector<QImage> images;
    if (std::optional<QImage> thumbnail
        = m_loader.getThumbnail(descriptor.thumbnailPath(), descriptor.identifier(), false,
                                ThumbnailLoader::LoadLast)) {
        images.push_back(std::move(*thumbnail));
        const DataDescriptor::PixelwiseData *layer = descriptor.pixelwise();
        if (showLabelThumbnails && layer && layer->hasData()) {
            if (std::optional<QImage> labels
                = m_loader.getThumbnail(layer->thumbnailPath(), descriptor.identifier(), true,
                                        ThumbnailLoader::LoadLast)) {
                // An indexed image stores label numbers, so its colours come from the project's
                // table at each paint. Other formats are still drawn, with the colours they have.
                if (labels->format() == QImage::Format_Indexed8)
                    labels->setColorTable(m_project.pixelwiseColorTable());
                else
                    QVX_LOG_DEBUG("Vindra.Gallery",
                                  "Labelmap thumbnail is not indexed 8bit. The colors might be "
                                  "wrong.");
                images.push_back(std::move(*labels));
            }
        }
    } else {
        images.push_back(placeholder());
    }
    return images;
}

// Looks in the loaded dataset's list of relations, not in the descriptor's own; with nothing
// loaded no tile counts as related.
bool DefaultGalleryPainter::relatedToLoaded(const DataDescriptor &descriptor) const
{
    if (const DataSet *loaded = m_project.currentDataSet()) {
        for (const DataDescriptor::RelatedData &entry : loaded->descriptor().relatedData())
            if (entry.ID == descriptor.identifier())
                return true;
    }
    return false;
}

void DefaultGalleryPainter::paint(QPainter &painter, const DataDescriptor &descriptor,
                                  const QRect &rect, bool selected, bool hovered, bool current)
{
    const std::vector<QImage> images = tileImages(descriptor);
    const bool related = relatedToLoaded(descriptor);

    // Every icon needs its text pushed at the same position. Corner 1 fills from the right edge
    // inwards, so the order here also decides which badge sits outermost.
    std::vector<IconInfo> icons;
    std::vector<QString> texts;
    if (descriptor.readonly()) {
        icons.push_back({badgeIcon(0), 1});
        texts.push_back(QObject::tr("Read-only"));
    }
    if (descriptor.lockedByOtherUser()) {
        icons.push_back({badgeIcon(1), 1});
        texts.push_back(QObject::tr("Locked by another user"));
    }
    if (descriptor.hasData() || descriptor.isConsideredAnnotated()) {
        icons.push_back({badgeIcon(2), 1});
        texts.push_back(QObject::tr("Annotated"));
    }
    if (!descriptor.comments().isEmpty()) {
        icons.push_back({badgeIcon(3), 1});
        texts.push_back(QObject::tr("Comment: ") + descriptor.comments());
    }
    if (related) {
        icons.push_back({badgeIcon(4), 0});
        texts.push_back(QObject::tr("Has related datasets"));
    }

    // Left unset for a tile neither selected nor hovered, so nothing is filled behind it. The
    // current dataset is marked by the frame's colour instead.
    std::optional<QColor> background;
    if (selected && hovered)
        background = QColor("#6cb4d8");
    else if (selected)
        background = QColor("#5994b2");
    else if (hovered)
        background = QColor("#484848");

    QString chip;
    if (const DatasetLicenseSystem::DatasetLicense *license = descriptor.datasetLicense())
        chip = QString::fromStdString(license->info.name.value());

    const GenericPaintResult result = genericPaintFunction(
        painter, rect, background, showName ? descriptor.name() : QString(), chip, images,
        descriptor.tags().values(), m_project.tagSystem().tagTypes(), icons, showTagNames,
        maxTagRows, current);
    // Must follow the painting, which yields the badge rectangles.
    updateHoverBox(painter, descriptor, rect, hovered, result, texts);
}

// May be called with no box present. Both members are cleared together, so the next hovered tile
// builds a new box.
void DefaultGalleryPainter::releaseHoverBox()
{
    if (m_hoverBox) {
        m_hoverBox->hide();  // gone from the screen at once, deleted when the loop comes back
        m_hoverBox->deleteLater();
    }
    m_hoverBox = nullptr;
    m_hoverBoxDescriptor = nullptr;
}

// Runs at the end of every tile's paint, so the box changes only when a tile is repainted; moving
// between badges needs a repaint to update the text. Tile and badge rectangles are taken as widget
// coordinates, which requires a painter without a translation.
void DefaultGalleryPainter::updateHoverBox(QPainter &painter, const DataDescriptor &descriptor,
                                           const QRect &rect, bool hovered,
                                           const GenericPaintResult &result,
                                           const std::vector<QString> &iconTexts)
{
    if (!hovered) {
        // Tiles that are not hovered are painted too, so just the box's own tile may remove it;
        // otherwise any neighbour would take it away.
        if (m_hoverBoxDescriptor == &descriptor)
            releaseHoverBox();
        return;
    }
    // When painting to something other than a widget, such as a pixmap, there is no window to hold
    // a box.
    auto *widget = dynamic_cast<QWidget *>(painter.device());
    if (!widget)
        return;
    QString text = showNameInHoverBox ? descriptor.name() : QString();
    const QPoint cursor = widget->mapFromGlobal(QCursor::pos(widget->screen()));
    if (!cursor.isNull()) {
        for (std::size_t i = 0; i < result.iconRects.size() && i < iconTexts.size(); ++i) {
            if (!result.iconRects[i].contains(cursor))
                continue;
            if (!text.isEmpty())
                text += QLatin1Char('\n');
            text += iconTexts[i];
        }
    }
    if (text.isEmpty()) {
        if (m_hoverBoxDescriptor == &descriptor)
            releaseHoverBox();
        return;
    }
    if (m_hoverBoxDescriptor != &descriptor || !m_hoverBox) {
        releaseHoverBox();
        m_hoverBox = new FramedIconAndText(widget->window());
        m_hoverBox->setObjectName(QStringLiteral("HoverBox"));
        // Otherwise the box would catch the mouse over the tile it covers, and the tile could lose
        // its hover state.
        m_hoverBox->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_hoverBox->show();
        m_hoverBoxDescriptor = &descriptor;
    }
    if (m_hoverBox->text() != text)
        m_hoverBox->setColorAndText(text, std::nullopt);
    // Taken after the text is set, since the hint depends on it; equal minimum and maximum fix the
    // box to that size.
    const QSize size = m_hoverBox->sizeHint();
    m_hoverBox->setMinimumSize(size);
    m_hoverBox->setMaximumSize(size);
    const QPoint mapped = widget->mapTo(widget->window(), rect.topLeft() + QPoint(2, 2));
    // Centred over the tile, with a third of its height above the mapped point. For a point at
    // (102, 202), a tile 180 wide and a box of 120 x 30 it goes to (132, 192).
    m_hoverBox->move(mapped.x() + rect.width() / 2 - size.width() / 2,
                     mapped.y() - size.height() / 3);
    m_hoverBox->raise();
    m_hoverBox->update();
}

}  // namespace Quarvex
