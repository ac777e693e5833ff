/*
 * Draws a dataset's cached thumbnail at list size and, if its label layer has one too, lays that
 * over it. Either picture may be missing from the loader: without the first a placeholder is
 * returned, without the second the plain thumbnail.
 */
#include "tools/propagation/DatasetThumbnail.h"

#include "dataset/DataDescriptor.h"
#include "project/Project.h"
#include "project/ThumbnailLoader.h"

#include <QIcon>
#include <QPainter>
#include <QPixmap>

namespace Quarvex {

QImage datasetThumbnail(ThumbnailLoader *loader, const Project &project,
                        const DataDescriptor &record, int width)
{
    if (!loader)
        return {};
    // A width of zero or less becomes 1, so the target size is never empty.
    const QSize target(std::max(width, 1), 250);
    const std::optional<QImage> image = loader->getThumbnail(
        record.thumbnailPath(), record.identifier(), false, ThumbnailLoader::LoadNext);
    if (!image || image->isNull())
        return QIcon(QStringLiteral(":/kx/ThumbnailPlaceholder.svg"))
            .pixmap(QSize(256, 256))
            .toImage()
            .scaled(target, Qt::KeepAspectRatio, Qt::FastTransformation);
    const QImage scaled = image->scaled(target, Qt::KeepAspectRatio, Qt::FastTransformation);
    const DataDescriptor::PixelwiseData *layer = record.pixelwise();
    std::optional<QImage> labels;
    if (layer)
        labels = loader->getThumbnail(layer->thumbnailPath(), record.identifier(), true,
                                      ThumbnailLoader::LoadNext);
    if (!labels || labels->isNull())
        return scaled;
    QImage coloured = *labels;
    // Only an indexed picture takes its colours from a table; other formats keep their own.
    if (coloured.format() == QImage::Format_Indexed8)
        coloured.setColorTable(project.pixelwiseColorTable());
    // Stretched to exactly the size of the scaled thumbnail so that both cover the same pixels.
    // Fast scaling keeps label colours unblended.
    coloured = coloured.scaled(scaled.size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
    QImage combined(scaled.size(), QImage::Format_RGB32);
    combined.fill(Qt::black);
    QPainter painter(&combined);
    painter.drawImage(0, 0, scaled);
    painter.drawImage(0, 0, coloured);
    return combined;
}

}  // namespace Quarvex
