/*
 * Hands the parts read ahead of a load over to it, each of them once. Every take method first
 * checks that the part still matches what the caller asks for; on a mismatch the stored parts stay
 * as they are and the caller gets nothing.
 */
#include "dataset/DataSetFiles.h"

#include <Quarvex/Data/SharedImageSet.h>

#include <algorithm>
#include <utility>

namespace Quarvex {

DataSetFiles::DataSetFiles() = default;
DataSetFiles::~DataSetFiles() = default;
DataSetFiles::DataSetFiles(DataSetFiles &&) noexcept = default;
DataSetFiles &DataSetFiles::operator=(DataSetFiles &&) noexcept = default;

bool DataSetFiles::takeImage(const std::string &url, std::unique_ptr<SharedImageSet> &out)
{
    if (imageUrl.empty() || imageUrl != url)
        return false;
    // May move out null, when the read had failed: true means that this address was tried, not
    // that there is an image.
    out = std::move(image);
    imageUrl.clear();
    return true;
}

bool DataSetFiles::takeLabelMap(const QString &layerId, const QString &path,
                                std::unique_ptr<SharedImageSet> &out)
{
    const auto it = std::find_if(labelMaps.begin(), labelMaps.end(), [&](const LabelMap &m) {
        return m.layerId == layerId && m.path == path && !path.isEmpty();
    });
    if (it == labelMaps.end())
        return false;
    out = std::move(it->labelMap);
    labelMaps.erase(it);
    return true;
}

std::unique_ptr<SharedImageSet> DataSetFiles::takeEmptyLabelMap(const QString &layerId,
                                                                const SharedImageSet &image)
{
    // Only addresses are compared, so this still matches after takeImage() has moved the image
    // out: the pointer changes hands, the object stays where it is.
    if (&image != emptyLabelMapsFor)
        return nullptr;
    const auto it = std::find_if(emptyLabelMaps.begin(), emptyLabelMaps.end(),
                                 [&](const LabelMap &m) { return m.layerId == layerId; });
    if (it == emptyLabelMaps.end())
        return nullptr;
    std::unique_ptr<SharedImageSet> out = std::move(it->labelMap);
    emptyLabelMaps.erase(it);
    return out;
}

}  // namespace Quarvex
