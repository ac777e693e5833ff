#include "io/Thumbnail.h"

#include "io/AtomicWrite.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Data/DisplayOptions2d.h>
#include <Quarvex/Data/LabelDataComponent.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Views/ThumbnailManager.h>

#include <QDir>
#include <QFileInfo>

#include <map>

namespace Quarvex::IO {

namespace {

/// Label value v drawn as grey v/255, so a greyscale thumbnail keeps the values. Built once.
const std::map<int, LabelDataComponent::LabelConfig> &labelValueGreyTable()
{
    static const std::map<int, LabelDataComponent::LabelConfig> table = [] {
        std::map<int, LabelDataComponent::LabelConfig> t;
        for (int v = 0; v < 256; ++v) {
            LabelDataComponent::LabelConfig config;
            const double grey = v / 255.0;
            config.color = Eigen::Vector4d(grey, grey, grey, 1.0);
            t.emplace(v, config);
        }
        return t;
    }();
    return table;
}

}  // namespace

std::unique_ptr<QImage> generateThumbnail(const SharedImageSet &imageSet, int size)
{
    QVX_LOG_TRACE("", "Generating thumbnail");
    // Images and label maps alike show their middle frame, whatever frame has the focus, so
    // that a dataset's picture and its labels' picture show the same frame.
    const int middle = (imageSet.size() - 1) / 2;
    const SharedImage *shown = imageSet.img(middle);
    if (!shown || size < 1)
        return nullptr;

    const Eigen::Vector3d extent = shown->descriptor().extent();
    const double x = double(float(extent.x()));
    const double ratio = x / extent.y();
    int width = size, height = size;
    if (ratio < 1.0)
        width = int(size * x / extent.y());
    else
        height = int(size / ratio);
    if (width < 1 || height < 1)  // a degenerate extent gives no picture
        return nullptr;

    const QSize target(width, height);
    const QColor background(0, 0, 0, 0);
    QImage rendered;
    bool greyscale = false;
    if (imageSet.modality() == Modality::Label) {
        // A set of its own around the middle frame, sharing its pixels: the preview changes the
        // colours, never the voxels, so nothing is copied. Cropping masks are not drawn.
        SharedImageSet copy(imageSet.frames()[size_t(middle)]);
        copy.setModality(Modality::Label);
        auto *labels = copy.components().getOrCreate<LabelDataComponent>();
        labels->setLabelConfigs(labelValueGreyTable());
        labels->setVisibility2d(true);  // hidden labels would otherwise all read as value 0
        copy.components().getOrCreate<DisplayOptions2d>()->setAlpha(1.0);
        rendered = ThumbnailManager::instance().renderThumbnail(copy, target, background);
        greyscale = true;
    } else {
        // The frames shared, the display settings kept; only the copy's focus moves.
        const std::unique_ptr<SharedImageSet> copy = imageSet.clone(SharedImageSet::ShareFrames);
        copy->selection().setFocus(middle);
        rendered = ThumbnailManager::instance().renderThumbnail(*copy, target, background);
        greyscale = shown->descriptor().channels == 1;
    }
    if (rendered.isNull())
        return nullptr;
    if (greyscale)
        rendered = rendered.convertToFormat(QImage::Format_Grayscale8);
    return std::make_unique<QImage>(std::move(rendered));
}

ThumbnailWrite writeThumbnail(const SharedImageSet &imageSet, int size, const QString &path,
                              bool createFolder)
{
    const std::unique_ptr<QImage> thumbnail = generateThumbnail(imageSet, size);
    if (!thumbnail)
        return ThumbnailWrite::NothingToDraw;
    if (createFolder)
        QDir().mkpath(QFileInfo(path).absolutePath());
    return atomicWritePng(path, *thumbnail) ? ThumbnailWrite::Written : ThumbnailWrite::Failed;
}

}  // namespace Quarvex::IO
