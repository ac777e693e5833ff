#pragma once

#include <QString>

#include <memory>
#include <string>
#include <vector>

namespace Quarvex {

class SharedImageSet;

/// The files of one dataset read ahead of its load on a worker thread: the load takes them
/// instead of reading them again. Each part names where it was read from and is taken only
/// while the record still reads from there; anything else is read at load as usual.
struct DataSetFiles
{
    /// A label-map file of one layer.
    struct LabelMap
    {
        QString layerId;
        QString path;
        std::unique_ptr<SharedImageSet> labelMap;  ///< null when the file could not be read
    };

    DataSetFiles();
    ~DataSetFiles();
    DataSetFiles(DataSetFiles &&) noexcept;
    DataSetFiles &operator=(DataSetFiles &&) noexcept;

    QString datasetId;
    /// The data source's address the image was read from; empty when it was not read ahead.
    std::string imageUrl;
    /// The image as the storage read it (null when it could not be read), before the record
    /// prepares it for display.
    std::unique_ptr<SharedImageSet> image;
    std::vector<LabelMap> labelMaps;
    /// The read was cancelled: what is missing was not read.
    bool canceled = false;

    /// Hands out the image read from `url` (once); nothing when it was read from elsewhere.
    bool takeImage(const std::string &url, std::unique_ptr<SharedImageSet> &out);
    /// Hands out the label map of the layer read from `path` (once); false when there is none.
    bool takeLabelMap(const QString &layerId, const QString &path,
                      std::unique_ptr<SharedImageSet> &out);
};

}  // namespace Quarvex
