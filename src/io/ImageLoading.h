#pragma once

#include <Quarvex/Core/Expected.h>
#include <Quarvex/Core/Url.h>

#include <QString>

#include <memory>
#include <string>
#include <vector>

namespace Quarvex {

class Progress;
class SharedImageSet;
struct DataSource;

namespace Dicom {
class DatasetCache;
}
namespace Network {
class AuthorizationProvider;
}

namespace IO {

/// One loaded image set and its place in its source: "" for the only one, "INDEX=<n>" within a
/// multi-image file, "DICOM_SERIES_UID=<uid>" within a DICOM folder.
struct LoadResult
{
    std::unique_ptr<SharedImageSet> image;
    QString subId;
};

using ImageSets = std::vector<std::unique_ptr<SharedImageSet>>;

/// Every image set a dataset's source designates: a local file or folder ("file" or no scheme)
/// or an http(s) address that is downloaded first. The loader is the source's "loader" (then
/// configured with its options) or one guessed from the path. The authorization provider decides
/// per server whether a request carries credentials. Blocks; the calling thread must own a
/// network handle for http(s) addresses.
Utils::Expected<ImageSets> loadSharedImageSets(Filesystem::Url url, const DataSource &dataSource,
                                               Network::AuthorizationProvider &authorization,
                                               std::shared_ptr<Dicom::DatasetCache> cache,
                                               Progress *progress);

/// The image set at the source's "imageIndex" of loadSharedImageSets().
Utils::Expected<std::unique_ptr<SharedImageSet>>
loadSharedImageSet(const Filesystem::Url &url, const DataSource &dataSource,
                   Network::AuthorizationProvider &authorization,
                   std::shared_ptr<Dicom::DatasetCache> cache, Progress *progress);

/// Every image set of a local file, or every DICOM series below a folder, with sub-identifiers;
/// empty on any failure.
std::vector<LoadResult> loadSharedImageSetsFromPath(const QString &path,
                                                    std::shared_ptr<Dicom::DatasetCache> cache,
                                                    Progress *progress);

/// The image set of a path named by a sub-identifier; null on failure. "pacs://" and http(s)
/// paths go to the DICOM browser loader, which refuses them.
std::unique_ptr<SharedImageSet>
loadSharedImageSetFromPath(const QString &path, const QString &subId,
                           std::shared_ptr<Dicom::DatasetCache> cache, Progress *progress);

/// Files below a folder (at any depth, no links or hidden entries) named *.dcm or with a DICOM
/// header; 0 for anything that is no folder.
int countDicomFilesInDir(const QString &path);

}  // namespace IO
}  // namespace Quarvex
