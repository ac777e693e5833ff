#pragma once

#include "common/ui/FramedIconAndText.h"
#include "dataset/TagType.h"
#include "dataset/TagValue.h"

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPointer>
#include <QRect>
#include <QString>

#include <optional>
#include <vector>

class QPainter;

namespace Quarvex {

class DataDescriptor;
class Project;
class ThumbnailLoader;

/// One badge of a tile: corner 0 is the image's upper-left corner (badges run right), 1 its
/// upper-right corner (badges run left).
struct IconInfo
{
    QIcon icon;
    int corner = 1;
};

struct GenericPaintResult
{
    /// Where the images go, before centring.
    QRect imageArea{0, 0, -1, -1};
    /// One rectangle per drawn badge, in the order of the badge list.
    std::vector<QRect> iconRects;
};

/// Draws one tile from plain inputs: optional background, a title under the image, a grey
/// text chip, the images (the first scaled into the tile keeping its aspect, the others laid
/// over it), coloured tag chips bottom-up from the image's lower-left corner, badges in the
/// image's upper corners and a frame ("#00add7" when highlighted). Saves and restores the
/// painter's state. `tagValues` holds one value per entry of `tagTypes`.
GenericPaintResult genericPaintFunction(QPainter &painter, const QRect &rect,
                                        const std::optional<QColor> &background, QString title,
                                        QString chipText, const std::vector<QImage> &images,
                                        const std::vector<TagValue> &tagValues,
                                        const std::vector<TagType> &tagTypes,
                                        const std::vector<IconInfo> &icons, bool showTagNames,
                                        int maxTagRows, bool highlighted);

/// `text` shortened in the middle ("abc...xyz") until its width fits `width` in the painter's
/// font; empty when not even one character on each side fits.
QString elideMiddle(const QFontMetrics &metrics, const QString &text, int width);

/// The text of a tag chip: the tag's name (bool), the choice's name (enum) or the number;
/// nothing for a value that draws no chip (false, the first choice, 0.0).
std::optional<QString> tagChipText(const TagType &type, TagValue value);

/// The dataset tile of both pages: thumbnail (or a placeholder until it is loaded) with the
/// active label map's thumbnail over it, name, licence chip, tag chips, status badges, and a
/// small box over the hovered tile with the name and the texts of the badges under the mouse.
/// Reads thumbnails only from the loader's cache; a miss queues a load and draws the
/// placeholder. GUI thread only.
class DefaultGalleryPainter
{
public:
    DefaultGalleryPainter(ThumbnailLoader &loader, const Project &project);
    ~DefaultGalleryPainter();
    DefaultGalleryPainter(const DefaultGalleryPainter &) = delete;
    DefaultGalleryPainter &operator=(const DefaultGalleryPainter &) = delete;

    void paint(QPainter &painter, const DataDescriptor &descriptor, const QRect &rect,
               bool selected, bool hovered, bool current);

    /// The image shown until a thumbnail is loaded; made once per process.
    static const QImage &placeholder();

    bool showName = true;
    bool showNameInHoverBox = true;
    bool showTagNames = true;
    int maxTagRows = -1;
    bool showLabelThumbnails = true;

    const DataDescriptor *hoverBoxDescriptor() const { return m_hoverBoxDescriptor; }

    /// Removes the hover box (the page calls it when the tiles move under the mouse: a new
    /// tile size or grouping, or the mouse leaving the gallery).
    void releaseHoverBox();

private:
    /// The thumbnail and, when shown, the label thumbnail over it; the placeholder until the
    /// thumbnail is loaded.
    std::vector<QImage> tileImages(const DataDescriptor &descriptor);
    /// Whether the loaded dataset lists `descriptor` among its related datasets.
    bool relatedToLoaded(const DataDescriptor &descriptor) const;
    void updateHoverBox(QPainter &painter, const DataDescriptor &descriptor, const QRect &rect,
                        bool hovered, const GenericPaintResult &result,
                        const std::vector<QString> &iconTexts);

    ThumbnailLoader &m_loader;
    const Project &m_project;
    QPointer<FramedIconAndText> m_hoverBox;
    const DataDescriptor *m_hoverBoxDescriptor = nullptr;
};

}  // namespace Quarvex
