#pragma once

#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <utility>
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
    /// Set when the automatic window of the image (automaticWindow()) was worked out with the
    /// read, for a record whose windowing is not set yet; `automaticWindow` is then its result.
    bool windowWorkedOut = false;
    std::optional<std::pair<double, double>> automaticWindow;
    std::vector<LabelMap> labelMaps;
    /// Empty label maps made for `image` for the layers without a stored file, their memory
    /// already in place: the load takes them instead of making them.
    std::vector<LabelMap> emptyLabelMaps;
    /// The read was cancelled: what is missing was not read.
    bool canceled = false;

    /// Hands out the image read from `url` (once); nothing when it was read from elsewhere.
    bool takeImage(const std::string &url, std::unique_ptr<SharedImageSet> &out);
    /// Hands out the label map of the layer read from `path` (once); false when there is none.
    bool takeLabelMap(const QString &layerId, const QString &path,
                      std::unique_ptr<SharedImageSet> &out);
    /// Hands out the empty label map made for the layer (once), when it was made for `image`
    /// (the image read here, by address); null otherwise.
    std::unique_ptr<SharedImageSet> takeEmptyLabelMap(const QString &layerId,
                                                      const SharedImageSet &image);

    /// The image the empty label maps were made for.
    const SharedImageSet *emptyLabelMapsFor = nullptr;
};

}  // namespace Quarvex
