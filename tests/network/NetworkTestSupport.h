#pragma once

#include "network/Network.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace Quarvex::Network::Testing {

/// libcurl's global set-up, asked for once per process on the main thread; the network layer
/// runs it by itself with the first request, so this only adds a reference the process keeps.
inline void initCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

/// The test thread holds a transfer handle for the duration of each test.
class NetworkTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { initCurlOnce(); }
    void SetUp() override { initManager(); }
    void TearDown() override { deinitManager(); }
};

inline std::string textOf(const std::vector<uint8_t> &bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace Quarvex::Network::Testing
