#include "io/LRUCache.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Quarvex;

namespace {

using Cache = Container::LRUCache<std::string, int>;

/// A cache of the given capacity in bytes that records every evicted key.
struct RecordingCache
{
    explicit RecordingCache(uint64_t capacity)
        : cache(ByteSize(capacity))
    {
        cache.evicted.connect([this](const std::string &key) { evicted.push_back(key); });
    }

    Cache cache;
    std::vector<std::string> evicted;
};

}  // namespace

TEST(LRUCache, EvictsLeastRecentlyUsedFirstAndGetRefreshes)
{
    RecordingCache c(10);
    c.cache.insertImpl("a", 1, ByteSize(4));
    c.cache.insertImpl("b", 2, ByteSize(4));
    ASSERT_NE(c.cache.get("a"), nullptr);  // b is now the least recently used

    c.cache.insertImpl("c", 3, ByteSize(4));
    EXPECT_EQ(c.evicted, std::vector<std::string>{"b"});
    EXPECT_EQ(c.cache.totalSize(), ByteSize(8));
    EXPECT_EQ(c.cache.get("b"), nullptr);

    // One large entry pushes out everything older, oldest first.
    c.cache.insertImpl("d", 4, ByteSize(9));
    EXPECT_EQ(c.evicted, (std::vector<std::string>{"b", "a", "c"}));
    EXPECT_EQ(c.cache.totalSize(), ByteSize(9));
}

TEST(LRUCache, TotalEqualToCapacityEvictsNothing)
{
    RecordingCache c(8);
    c.cache.insertImpl("a", 1, ByteSize(4));
    c.cache.insertImpl("b", 2, ByteSize(4));
    EXPECT_TRUE(c.evicted.empty());
    EXPECT_EQ(c.cache.totalSize(), c.cache.capacity());
}

TEST(LRUCache, UpdatingAKeyReplacesValueAndSizeInPlaceWithoutEvicting)
{
    RecordingCache c(10);
    c.cache.insertImpl("a", 1, ByteSize(4));
    c.cache.insertImpl("b", 2, ByteSize(4));

    c.cache.insertImpl("a", 7, ByteSize(9));
    EXPECT_TRUE(c.evicted.empty());
    EXPECT_EQ(c.cache.size(), 2u);
    EXPECT_EQ(c.cache.totalSize(), ByteSize(13));  // over the capacity until the next insertion
    ASSERT_NE(c.cache.get("a"), nullptr);
    EXPECT_EQ(*c.cache.get("a"), 7);

    // The update made "a" the most recently used, so "b" goes first.
    c.cache.insertImpl("c", 3, ByteSize(1));
    EXPECT_EQ(c.evicted, std::vector<std::string>{"b"});
    EXPECT_EQ(c.cache.totalSize(), ByteSize(10));
}

TEST(LRUCache, EraseSignalsWhileTheEntryIsStillThere)
{
    Cache cache(ByteSize(10));
    cache.insertImpl("a", 1, ByteSize(4));
    std::vector<int> seen;
    cache.evicted.connect([&](const std::string &key) {
        const int *value = cache.get(key);
        seen.push_back(value ? *value : -1);
    });

    cache.erase("absent");
    EXPECT_TRUE(seen.empty());

    cache.erase("a");
    EXPECT_EQ(seen, std::vector<int>{1});
    EXPECT_FALSE(cache.contains("a"));
    EXPECT_EQ(cache.totalSize(), ByteSize(0));
}

TEST(LRUCache, HandlerLookingUpTheEvictedEntryStillRemovesThatEntry)
{
    // The local cache's handler calls get() on the evicted key, which moves it to the front;
    // the trim must still remove that entry and not the one that became last.
    Cache cache(ByteSize(10));
    std::vector<std::string> evicted;
    cache.evicted.connect([&](const std::string &key) {
        cache.get(key);
        evicted.push_back(key);
    });
    cache.insertImpl("a", 1, ByteSize(4));
    cache.insertImpl("b", 2, ByteSize(4));
    cache.insertImpl("c", 3, ByteSize(4));

    EXPECT_EQ(evicted, std::vector<std::string>{"a"});
    EXPECT_FALSE(cache.contains("a"));
    EXPECT_TRUE(cache.contains("b"));
    EXPECT_TRUE(cache.contains("c"));
    EXPECT_EQ(cache.totalSize(), ByteSize(8));
}
