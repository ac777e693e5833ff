#pragma once

#include "io/LRUCache.h"

#include <Quarvex/Core/Filesystem.h>

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace Quarvex {

class Progress;
class SharedImageSet;

namespace IO {

/// Index of the cache folder's files by cache id, most recently used first.
using LocalDataCache = Container::LRUCache<std::string, Filesystem::File>;

/// Disconnects the file-deleting handler, then frees the index; the files stay.
struct LocalDataCacheRelease
{
    void operator()(LocalDataCache *cache) const;
};
using LocalDataCachePtr = std::unique_ptr<LocalDataCache, LocalDataCacheRelease>;

/// Seconds since the Unix epoch; cache files carry the time of their last use in their name.
using LocalCacheClock = std::function<int64_t()>;

/// "<user data>/Quarvex/<application name>/cache/", fixed at the first call.
Filesystem::Directory standardLocalCacheDir();

/// Deletes everything inside the folder and keeps the folder.
bool clearLocalCache(const Filesystem::Directory &folder);

/// A dataset's key in the index: the project location's std::hash in decimal, "_", the dataset
/// identifier. The hash must stay libstdc++'s to find files written by earlier runs.
std::string makeCacheId(const std::string &datasetId, const std::string &projectLocation);

/// An index of the folder whose evictions delete the evicted files. Capacity is the setting
/// localCacheMaxSizeMB; files that do not fit are deleted while filling, oldest first.
LocalDataCachePtr localDataCache(const Filesystem::Directory &folder);

/// Adds the folder's readable cache files that fit, newest first; deletes the others.
void populateLocalCacheFromDisk(const Filesystem::Directory &folder, LocalDataCachePtr &cache);

/// The cached image of a server project's dataset, or null. A hit renames the file to the
/// current time. An empty clock is the system clock.
std::unique_ptr<SharedImageSet>
loadSharedImageSetFromLocalCache(const std::string &datasetId, const QString &projectLocation,
                                 Progress *progress,
                                 const Filesystem::Directory &folder = standardLocalCacheDir(),
                                 const LocalCacheClock &clock = {});

/// Stores a downloaded image of a server project's dataset, evicting the least recently used
/// files until the folder fits the capacity. Failures are logged only.
void saveSharedImageSetToLocalCache(const SharedImageSet &image, const std::string &datasetId,
                                    const QString &projectLocation, Progress *progress,
                                    const Filesystem::Directory &folder = standardLocalCacheDir(),
                                    const LocalCacheClock &clock = {});

/// Deletes the cached image of a server project's dataset (every file under its key); false
/// when a file could not be deleted.
bool removeFromLocalCache(const std::string &datasetId, const QString &projectLocation,
                          const Filesystem::Directory &folder = standardLocalCacheDir());

}  // namespace IO
}  // namespace Quarvex
