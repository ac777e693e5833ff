#include "common/LocationKey.h"

#include <gtest/gtest.h>

namespace Quarvex {
namespace {

// Recorded values: the keys that name existing cache files and undo folders must never change.
TEST(LocationKey, PinnedValuesOfTheByteHash)
{
    const struct
    {
        const char *location;
        const char *key;
    } rows[] = {
        {"", "6142509188972423790"},
        {"a", "4993892634952068459"},
        {"12345678", "10113836418918046885"},  // exactly one 8-byte block
        {"/home/ana/projects/liver study", "15659612117869768646"},
        {"https://annotation.example/api/v1/projects/17", "16073246706718833633"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.location);
        EXPECT_EQ(Utils::locationKey(row.location), row.key);
    }
}

}  // namespace
}  // namespace Quarvex
