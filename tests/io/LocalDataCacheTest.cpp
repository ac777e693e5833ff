/*
 * Checks the on-disk cache of remote datasets, where each entry is one file whose name carries the
 * time of last use and an id made from server and dataset. The index is built from a folder by
 * reading those names, so recency survives without a separate list. Tests place files by hand or
 * save and load images, then compare the folder's contents with the expected names. The fixture
 * supplies the folder, the capacity and a settable clock, which makes evictions and renames
 * predictable.
 */
#include "io/LocalDataCache.h"

#include "common/VindraSettings.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Data/SharedImage.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Testing/LogCapture.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <set>

using namespace Quarvex;

namespace {

constexpr size_t kKB = 1024;
// The two servers differ only in the host, so an id that used just the path or the project number
// would mix them up.
const QString kServer = "https://annotate.example.org/api/v1/projects/12";
const QString kOtherServer = "https://other.example.org/api/v1/projects/12";

/// A cache folder with a capacity of 1 MB and a clock the test sets.
class LocalDataCacheTest : public ::testing::Test
{
protected:
    // The capacity is set through the settings because the cache calls below take no size
    // argument.
    LocalDataCacheTest()
    {
        VindraSettings settings;
        settings.localCacheMaxSizeMB = 1;
    }

    /// A file of `size` bytes in the cache folder.
    void writeFile(const std::string &name, size_t size) const
    {
        std::ofstream(m_folder.file(name), std::ios::binary) << std::string(size, 'x');
    }
    // The time is padded to ten digits, so time 3 gives "0000000003_" followed by the id. This
    // must match the names the cache writes itself, or hand-made files would be ignored.
    std::string cacheFile(int64_t time, const std::string &datasetId,
                          const QString &server = kServer) const
    {
        return fmt::format("{:010d}_{}.qvf", time,
                           IO::makeCacheId(datasetId, server.toStdString()));
    }
    // Returned as a set, so the order of the scan does not matter and a comparison also catches
    // unexpected extra entries. Subfolders are listed too, which the failed-write test relies on.
    std::set<std::string> files() const
    {
        std::set<std::string> names;
        for (const Filesystem::Path &path : folder().scan())
            names.insert(path.filename());
        return names;
    }
    Filesystem::Directory folder() const { return Filesystem::Directory(m_folder.path()); }
    // The function reads m_now when it is called, not when it is made, so a test can move the time
    // between calls. It holds a pointer to the fixture and must not outlive it.
    IO::LocalCacheClock clock() const
    {
        return [this] { return m_now; };
    }

    Testing::TemporaryDirectory m_folder{"qvx-cache"};
    int64_t m_now = 1000;
};

/// One frame of `bytes` incompressible voxels, so the cached file is about that large.
std::unique_ptr<SharedImageSet> noiseImage(size_t bytes, unsigned seed)
{
    // The size should be a multiple of 64, because the division drops any remainder. For 300 KB
    // the frame is 4800 x 64 voxels.
    ImageDescriptor descriptor;
    descriptor.width = static_cast<int>(bytes / 64);
    descriptor.height = 64;
    auto mem = TypedImage<uint8_t>::zeros(descriptor);
    std::mt19937 random(seed);
    std::generate_n(mem->pointer(), mem->elements(), [&] { return uint8_t(random()); });
    return std::make_unique<SharedImageSet>(std::move(mem));
}

// Reads the first frame only. The cast is unchecked, so the image must hold uint8_t voxels.
std::vector<uint8_t> voxels(const SharedImageSet &image)
{
    const auto *mem = static_cast<const TypedImage<uint8_t> *>(image.mem(0));
    return std::vector<uint8_t>(mem->pointer(), mem->pointer() + mem->elements());
}

}  // namespace

TEST_F(LocalDataCacheTest, CacheIdKeepsProjectsApartAndUsesTheStandardStringHash)
{
    // Files of earlier runs are found only while the hash stays the same.
    EXPECT_EQ(IO::makeCacheId("ds1", kServer.toStdString()), "10266598140461310169_ds1");
    EXPECT_NE(IO::makeCacheId("ds1", kServer.toStdString()),
              IO::makeCacheId("ds1", kOtherServer.toStdString()));
}

TEST_F(LocalDataCacheTest, FillKeepsTheNewestFilesThatFitAndDeletesTheOthers)
{
    // 1 MB capacity: times 3 and 2 do not fit together, time 1 fits beside time 3.
    writeFile(cacheFile(3, "new"), 600 * kKB);
    // Going from newest to oldest, time 3 takes 600 KB, time 2 would make 1200 KB and is deleted,
    // and time 1 makes 1000 KB and stays. One file that is too large does not end the search for
    // older ones that fit.
    writeFile(cacheFile(2, "middle"), 600 * kKB);
    writeFile(cacheFile(1, "old"), 400 * kKB);
    // Not cache files: neither indexed nor counted nor deleted, however large.
    const std::set<std::string> foreign{"notime.qvf", "abc_x.qvf", "0000000009_x.txt",
                                        "0000000009_y.QVF"};
    // Each name breaks the pattern differently: no underscore, a time that is not a number,
    // another extension, and an upper-case extension.
    for (const std::string &name : foreign)
        writeFile(name, 2048 * kKB);

    IO::LocalDataCachePtr cache = IO::localDataCache(folder());
    EXPECT_EQ(cache->size(), 2u);
    EXPECT_TRUE(cache->contains(IO::makeCacheId("new", kServer.toStdString())));
    EXPECT_TRUE(cache->contains(IO::makeCacheId("old", kServer.toStdString())));
    // This is 1,024,000 bytes, so the test holds only while a megabyte counts as 1024 x 1024
    // bytes.
    EXPECT_EQ(cache->totalSize(), ByteSize(1000 * kKB));
    std::set<std::string> expected = foreign;
    expected.insert({cacheFile(3, "new"), cacheFile(1, "old")});
    EXPECT_EQ(files(), expected);

    // Recency follows the times: a new entry that does not fit removes time 1 first.
    writeFile(cacheFile(4, "newest"), 100 * kKB);
    // The file is written first, as the insertion only registers it. The total would be 600 + 400
    // + 100 = 1100 KB, over the 1024 KB limit; removing time 1 leaves 700 KB.
    cache->insertImpl(IO::makeCacheId("newest", kServer.toStdString()),
                      Filesystem::File(m_folder.file(cacheFile(4, "newest"))), ByteSize(100 * kKB));
    EXPECT_FALSE(cache->contains(IO::makeCacheId("old", kServer.toStdString())));
    EXPECT_EQ(files().count(cacheFile(1, "old")), 0u);
    EXPECT_EQ(files().count(cacheFile(3, "new")), 1u);
}

TEST_F(LocalDataCacheTest, EraseDeletesTheFileAndReleasingKeepsTheRest)
{
    writeFile(cacheFile(1, "a"), 10 * kKB);
    writeFile(cacheFile(2, "b"), 10 * kKB);
    IO::LocalDataCachePtr cache = IO::localDataCache(folder());

    cache->erase("no such id");
    EXPECT_EQ(files().size(), 2u);
    cache->erase(IO::makeCacheId("a", kServer.toStdString()));
    EXPECT_EQ(files(), std::set<std::string>{cacheFile(2, "b")});

    // Letting go of the index must not count as eviction, since a later index is built from the
    // files left in the folder.
    cache.reset();
    EXPECT_EQ(files(), std::set<std::string>{cacheFile(2, "b")});
}

TEST_F(LocalDataCacheTest, MissingFolderGivesAnEmptyIndex)
{
    Testing::LogCapture log;
    IO::LocalDataCachePtr cache = IO::localDataCache(Filesystem::Directory(m_folder.file("none")));
    EXPECT_EQ(cache->size(), 0u);
    EXPECT_TRUE(
        log.contains(Log::Warning, "", "Cache directory does not exist, cannot load local cache."));
}

TEST_F(LocalDataCacheTest, SavedImageLoadsBackAndEachHitRenamesToTheCurrentSecond)
{
    const auto image = noiseImage(64 * kKB, 1);
    IO::saveSharedImageSetToLocalCache(*image, "ds1", kServer, nullptr, folder(), clock());
    EXPECT_EQ(files(), std::set<std::string>{cacheFile(1000, "ds1")});

    // Moving the clock forward makes the rename visible; at an unchanged time a hit would leave
    // the same name.
    m_now = 2000;
    const auto loaded
        = IO::loadSharedImageSetFromLocalCache("ds1", kServer, nullptr, folder(), clock());
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(voxels(*loaded), voxels(*image));
    EXPECT_EQ(files(), std::set<std::string>{cacheFile(2000, "ds1")});

    // Within the same second the name stays as it is.
    ASSERT_NE(IO::loadSharedImageSetFromLocalCache("ds1", kServer, nullptr, folder(), clock()),
              nullptr);
    EXPECT_EQ(files(), std::set<std::string>{cacheFile(2000, "ds1")});

    // The same dataset identifier of another server is another entry.
    EXPECT_EQ(IO::loadSharedImageSetFromLocalCache("ds1", kOtherServer, nullptr, folder(), clock()),
              nullptr);
    // Both files now have the same time and the same dataset id, so only the server part of the id
    // keeps one from replacing the other.
    IO::saveSharedImageSetToLocalCache(*image, "ds1", kOtherServer, nullptr, folder(), clock());
    EXPECT_EQ(files(), (std::set<std::string>{cacheFile(2000, "ds1"),
                                              cacheFile(2000, "ds1", kOtherServer)}));

    // Clearing removes the entries but keeps the folder itself.
    EXPECT_TRUE(IO::clearLocalCache(folder()));
    EXPECT_TRUE(files().empty());
    EXPECT_TRUE(folder().exists());
}

TEST_F(LocalDataCacheTest, SavingWhatDoesNotFitEvictsTheLeastRecentlyUsedFirst)
{
    writeFile(cacheFile(10, "old"), 400 * kKB);
    writeFile(cacheFile(20, "newer"), 400 * kKB);
    // Loading "old" makes it the most recently used, so "newer" is evicted instead.
    m_now = 30;
    // The result is ignored because the file holds only filler bytes. What matters is the rename
    // from time 10 to 30, which the next assertion makes sure of before the eviction is tested.
    IO::loadSharedImageSetFromLocalCache("old", kServer, nullptr, folder(), clock());
    ASSERT_EQ(files().count(cacheFile(30, "old")), 1u);

    // Two files of 400 KB and about 300 KB more make 1100 KB. Time 20 is now the oldest, and
    // removing it leaves about 700 KB.
    m_now = 40;
    IO::saveSharedImageSetToLocalCache(*noiseImage(300 * kKB, 2), "fresh", kServer, nullptr,
                                       folder(), clock());
    EXPECT_EQ(files(), (std::set<std::string>{cacheFile(30, "old"), cacheFile(40, "fresh")}));
}

TEST_F(LocalDataCacheTest, LocalProjectsAndUnusableFoldersAreNeverCached)
{
    const auto image = noiseImage(4 * kKB, 3);
    Testing::LogCapture log;

    IO::saveSharedImageSetToLocalCache(*image, "ds1", "/home/user/project", nullptr, folder(),
                                       clock());
    EXPECT_TRUE(log.contains(Log::Warning, "", "Remote project path is not correct."));
    // A file with exactly the matching name is put in place, so the lookup cannot come back empty
    // merely for want of an entry. The warning shows that the project path was the reason.
    writeFile(cacheFile(1, "ds1", "/home/user/project"), kKB);
    EXPECT_EQ(IO::loadSharedImageSetFromLocalCache("ds1", "/home/user/project", nullptr, folder(),
                                                   clock()),
              nullptr);
    EXPECT_TRUE(log.contains(Log::Warning, "", "Project path is not remote"));
    EXPECT_EQ(files().size(), 1u);

    // A plain file where the folder should be: nothing can be created below it.
    const Filesystem::Directory blocked(m_folder.file(cacheFile(1, "ds1", "/home/user/project"))
                                        + "/cache");
    IO::saveSharedImageSetToLocalCache(*image, "ds1", kServer, nullptr, blocked, clock());
    EXPECT_TRUE(
        log.contains(Log::Warning, "", "Cannot create cache directory. Data will not be cached."));
    EXPECT_EQ(files().size(), 1u);

    // A failed write indexes nothing and leaves nothing behind.
    const std::string taken = cacheFile(m_now, "ds2");
    // A folder that already has the target's name makes writing that file fail, while the cache
    // folder itself remains usable.
    ASSERT_TRUE(Filesystem::Directory(m_folder.file(taken)).create());
    IO::saveSharedImageSetToLocalCache(*image, "ds2", kServer, nullptr, folder(), clock());
    EXPECT_TRUE(log.contains(Log::Warning, "",
                             "Could not save " + taken + " to disk. Data will not be cached."));
    // The two entries are the file written by hand and the folder that blocks the name.
    EXPECT_EQ(files().size(), 2u);
}
