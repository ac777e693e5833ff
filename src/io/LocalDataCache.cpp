/*
 * Keeps images of server projects' datasets as files in a folder, within a size taken from the
 * settings. What lasts between calls is the folder: each load or save builds a fresh index from
 * the file names, which carry the time of last use and the cache id, and drops it before
 * returning. While the index lives, an eviction deletes the file on disk. A load renames the file
 * it finds to the current time, which is how recency survives until the next call. Removal reads
 * the folder directly and builds no index.
 */
#include "io/LocalDataCache.h"

#include "common/LocationKey.h"
#include "common/Utils.h"
#include "common/VindraSettings.h"
#include "io/ImageLoading.h"
#include "io/QvfStorage.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Data/SharedImageSet.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

namespace Quarvex::IO {

namespace {

constexpr std::string_view kExtension = ".qvf";

struct CacheFileName
{
    std::string cacheId;
    int64_t time = 0;  ///< seconds since the Unix epoch
};

// "1700000000_42_abc.qvf" gives time 1700000000 and cache id "42_abc". The split is at the first
// underscore because the id holds one itself, between location key and dataset id.
std::optional<CacheFileName> parseCacheFileName(const std::string &name)
{
    // The length test comes first, as the subtraction would wrap around for a shorter name.
    if (name.size() < kExtension.size()
        || name.compare(name.size() - kExtension.size(), kExtension.size(), kExtension) != 0)
        return std::nullopt;
    const std::string stem = name.substr(0, name.size() - kExtension.size());
    const size_t separator = stem.find('_');
    if (separator == std::string::npos)
        return std::nullopt;

    // Like std::stoll: leading blanks and a sign are accepted, trailing characters ignored.
    const std::string timeText = stem.substr(0, separator);
    char *end = nullptr;
    // strtoll sets errno on overflow but does not clear it, so an older ERANGE would reject a good
    // time.
    errno = 0;
    const long long time = std::strtoll(timeText.c_str(), &end, 10);
    if (end == timeText.c_str() || errno == ERANGE)
        return std::nullopt;
    return CacheFileName{stem.substr(separator + 1), static_cast<int64_t>(time)};
}

/// Zero-padded seconds first, so that names sort in time order.
std::string cacheFileName(int64_t time, const std::string &cacheId)
{
    // Ten digits put 999999999, written as 0999999999, before 1000000000.
    return fmt::format("{:010d}_{}{}", time, cacheId, kExtension);
}

int64_t currentTime(const LocalCacheClock &clock)
{
    if (clock)
        return clock();
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch).count();
}

/// Whether a project location is a server address; only server projects use the cache.
bool isRemoteLocation(const QString &location)
{
    return location.startsWith(QLatin1String("http://"))
           || location.startsWith(QLatin1String("https://"));
}

}  // namespace

void LocalDataCacheRelease::operator()(LocalDataCache *cache) const
{
    if (!cache)
        return;
    // Cut first, so that nothing signalled during destruction can delete a cached file.
    cache->evicted.disconnectAll();
    delete cache;
}

Filesystem::Directory standardLocalCacheDir()
{
    // Built once, so the application name has to be set before the first call, including calls
    // that merely use this folder as a default argument.
    static const Filesystem::Directory folder
        = Filesystem::Path(Utils::vindraUserDataPath()) / "Quarvex"
          / QCoreApplication::applicationName().toStdString() / "cache/";
    return folder;
}

bool clearLocalCache(const Filesystem::Directory &folder)
{
    return folder.removeContents();
}

std::string makeCacheId(const std::string &datasetId, const std::string &projectLocation)
{
    // The location key keeps equal dataset ids of different servers apart. The same location
    // spelled differently, such as with a trailing slash, normally gives another key.
    return Utils::locationKey(projectLocation) + "_" + datasetId;
}

LocalDataCachePtr localDataCache(const Filesystem::Directory &folder)
{
    ByteSize capacity;
    {
        VindraSettings settings;
        capacity = ByteSize::fromMB(settings.localCacheMaxSizeMB.value());
    }

    LocalDataCachePtr cache(new LocalDataCache(capacity));
    LocalDataCache *index = cache.get();
    // Connected before filling, so evictions during the fill delete files too. A plain pointer
    // will do, because the handler hangs on the index's own signal and is disconnected before the
    // index is freed.
    cache->evicted.connect([index](const std::string &key) {
        const Filesystem::File *file = index->get(key);
        if (!file)
            return;
        QVX_LOG_DEBUG("", "Removing {}, {} from dataset cache", key, file->name());
        file->remove();
    });
    populateLocalCacheFromDisk(folder, cache);
    return cache;
}

// Picks files newest first while they fit, then inserts the picked ones. A file too large for the
// remaining room does not end the walk: with an empty index, a capacity of 100 and sizes 60, 50
// and 30 from newest to oldest, 60 is kept, 50 is deleted and 30 is kept, for a total of 90.
void populateLocalCacheFromDisk(const Filesystem::Directory &folder, LocalDataCachePtr &cache)
{
    if (!folder.exists()) {
        QVX_LOG_WARN("", "Cache directory does not exist, cannot load local cache.");
        return;
    }

    std::vector<Filesystem::Path> files = folder.scan(
        [](const Filesystem::Path &path) { return path.isFile() && path.extension() == "qvf"; },
        Filesystem::Directory::SortByName);
    std::reverse(files.begin(), files.end());  // most recently used first

    struct Kept
    {
        std::string cacheId;
        Filesystem::File file;
        ByteSize size;
    };
    std::vector<Kept> kept;
    // Entries already in the index count against the capacity as well.
    ByteSize total = cache->totalSize();
    for (const Filesystem::Path &path : files) {
        const std::string name = path.filename();
        const std::optional<CacheFileName> parsed = parseCacheFileName(name);
        // A name that does not parse is skipped, not deleted, so such a file stays on disk and is
        // not counted.
        if (!parsed) {
            QVX_LOG_DEBUG("", "Could not parse filename {} from cache", name);
            continue;
        }
        const Filesystem::File file = path.asFile();
        const ByteSize size = file.size();
        if (total + size <= cache->capacity()) {
            QVX_LOG_DEBUG("", "Inserting {} into dataset cache", name);
            total += size;
            kept.push_back({parsed->cacheId, file, size});
            continue;
        }
        QVX_LOG_DEBUG("", "DataSet {} exceeds the maximum cache size of {} MB. Removing from disk.",
                      name, cache->capacity().numMB());
        if (folder.contains(name) && !file.remove())
            QVX_LOG_DEBUG("",
                          "Could not remove {} from dataset cache. Disk size might not reflect "
                          "size of cache.",
                          name);
    }

    // Oldest first, since every insertion becomes the most recently used entry.
    for (auto entry = kept.rbegin(); entry != kept.rend(); ++entry)
        cache->insertImpl(entry->cacheId, entry->file, entry->size);
}

std::unique_ptr<SharedImageSet>
loadSharedImageSetFromLocalCache(const std::string &datasetId, const QString &projectLocation,
                                 Progress *progress, const Filesystem::Directory &folder,
                                 const LocalCacheClock &clock)
{
    if (!isRemoteLocation(projectLocation)) {
        QVX_LOG_WARN("", "Project path is not remote");
        return nullptr;
    }
    // Building the index may delete files that do not fit, so even a lookup can change the folder.
    LocalDataCachePtr cache = localDataCache(folder);
    const std::string cacheId = makeCacheId(datasetId, projectLocation.toStdString());
    const Filesystem::File *entry = cache->get(cacheId);
    if (!entry)
        return nullptr;

    // A copy, because the entry is erased from the index below while the file is still needed.
    Filesystem::File file = *entry;
    const std::string name = file.name();
    const std::optional<CacheFileName> parsed = parseCacheFileName(name);
    if (!parsed) {
        QVX_LOG_DEBUG("", "Could not parse cached filename {}", name);
        return nullptr;
    }
    const std::string newName = cacheFileName(currentTime(clock), parsed->cacheId);
    // A second hit within the same second gives the same name and skips the rename.
    if (newName != name) {
        if (file.rename(newName)) {
            // The handler finds no file under the old name any more and deletes nothing.
            cache->erase(cacheId);
            cache->insertImpl(cacheId, file, file.size());
        } else {
            QVX_LOG_DEBUG("",
                          "Could not rename cache file {} to update access time. Using existing "
                          "file.",
                          name);
        }
    }
    return loadSharedImageSetFromPath(QString::fromStdString(file.string()), QString(), nullptr,
                                      progress);
}

void saveSharedImageSetToLocalCache(const SharedImageSet &image, const std::string &datasetId,
                                    const QString &projectLocation, Progress *progress,
                                    const Filesystem::Directory &folder,
                                    const LocalCacheClock &clock)
{
    if (!isRemoteLocation(projectLocation)) {
        QVX_LOG_WARN("", "Remote project path is not correct.");
        return;
    }
    if (folder.exists()) {
        if (!folder.isWritable()) {
            QVX_LOG_WARN("", "Cache directory not writable. Data will not be cached.");
            return;
        }
    } else if (!folder.createRecursive()) {
        QVX_LOG_WARN("", "Cannot create cache directory. Data will not be cached.");
        return;
    }

    // Built before the image is written, which keeps the new file out of the scan; it enters the
    // index once, after the save.
    LocalDataCachePtr cache = localDataCache(folder);
    const std::string cacheId = makeCacheId(datasetId, projectLocation.toStdString());
    const Filesystem::File target = folder / cacheFileName(currentTime(clock), cacheId);
    if (!saveSharedImageSetToQvf(image, QString::fromStdString(target.string()), true, progress)) {
        QVX_LOG_WARN("", "Could not save {} to disk. Data will not be cached.", target.name());
        return;
    }
    // Follows the save because the size is read from the written file. This insertion is what can
    // evict older files to make room.
    cache->insertImpl(cacheId, target, target.size());
}

bool removeFromLocalCache(const std::string &datasetId, const QString &projectLocation,
                          const Filesystem::Directory &folder)
{
    const std::string cacheId = makeCacheId(datasetId, projectLocation.toStdString());
    // Lists the folder instead of asking an index, which gives a single file per key, so copies
    // with different times are all found. A missing folder lists nothing and counts as success.
    const QDir dir(QString::fromStdString(folder.string()));
    bool removed = true;
    for (const QString &name : dir.entryList(QDir::Files)) {
        const auto parsed = parseCacheFileName(name.toStdString());
        // A failure is remembered and the loop goes on, so the other files are still deleted.
        if (parsed && parsed->cacheId == cacheId && !QFile::remove(dir.filePath(name))) {
            QVX_LOG_WARN("", "Could not delete the cached file {}", name.toStdString());
            removed = false;
        }
    }
    return removed;
}

}  // namespace Quarvex::IO
