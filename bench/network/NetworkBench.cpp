// Small GETs over loopback against the in-process fake server: the transport with one handle per
// thread, and a bare libcurl loop on one reused handle as the floor. The difference of the two
// times per request is the transport's overhead.
#include "network/Network.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Url.h>
#include <Quarvex/Testing/LoopbackHttpServer.h>

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace {

using Quarvex::Testing::HttpReply;
using Quarvex::Testing::LoopbackHttpServer;

// Compares the time of a small GET through the project's transport with that of a plain libcurl
// loop. Both benchmarks fetch the same JSON reply from one loopback server, which the first caller
// starts and all threads then share. That first call also initialises libcurl, so server() has to
// come before a handle or the network manager is made.
LoopbackHttpServer &server()
{
    static std::once_flag once;
    static std::unique_ptr<LoopbackHttpServer> instance;
    // The threads of a benchmark arrive here together; the later ones wait until the server is up
    // and its reply is registered.
    std::call_once(once, [] {
        curl_global_init(CURL_GLOBAL_ALL);
        Quarvex::Log::setGlobalLevel(Quarvex::Log::Warning);
        instance = std::make_unique<LoopbackHttpServer>();
        instance->reply("GET", "/api/v1/ping", HttpReply::json(R"({"ok":true})"));
    });
    return *instance;
}

// libcurl takes any return value other than the size it passed as a write error, so the full size
// is reported: 11 for the 11-byte body in one piece.
size_t discard(char *, size_t size, size_t count, void *)
{
    return size * count;
}

void BM_TransportSmallGet(benchmark::State &state)
{
    const Quarvex::Filesystem::Url url(server().url("/api/v1/ping"));
    Quarvex::Network::initManager();
    for (auto _ : state) {
        const auto response = Quarvex::Network::blockingGetRequest(url, nullptr);
        if (response.status != 200)
            state.SkipWithError("request failed");
        benchmark::DoNotOptimize(response.body.data());
    }
    Quarvex::Network::deinitManager();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TransportSmallGet)->ThreadRange(1, 4)->UseRealTime();

void BM_BareCurlSmallGet(benchmark::State &state)
{
    const std::string url = server().url("/api/v1/ping");
    // One handle serves the whole loop, so libcurl can reuse an open connection instead of
    // connecting for each request.
    CURL *handle = curl_easy_init();
    for (auto _ : state) {
        curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, discard);
        // libcurl writes the response code through a pointer to long. It is read separately
        // because curl_easy_perform also returns CURLE_OK for an HTTP error status.
        long code = 0;
        if (curl_easy_perform(handle) != CURLE_OK
            || curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK
            || code != 200) {
            state.SkipWithError("request failed");
        }
    }
    curl_easy_cleanup(handle);
    state.SetItemsProcessed(state.iterations());
}
// Runs with 1, 2 and 4 threads, as the transport does, so the times can be compared thread count
// by thread count.
BENCHMARK(BM_BareCurlSmallGet)->ThreadRange(1, 4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
