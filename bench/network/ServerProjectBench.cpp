// A server project against the in-process fake annotation server on loopback: opening a project
// of 1,000 datasets (description, dataset list, locks), and saving a 512 x 512 x 400 label map
// to the server, with the native-file encoding and the transfer timed apart.
//   build/bin/server_project_bench
#include "io/QvfStorage.h"
#include "io/ServerProjectStorage.h"
#include "network/LabelMapVersions.h"
#include "network/LayerEndpoints.h"
#include "network/Network.h"
#include "project/Project.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Url.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Net/StaticAuthorizationProvider.h>
#include <Quarvex/Testing/FakeAnnotationServer.h>

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace {

using Quarvex::Testing::FakeAnnotationServer;
using Quarvex::Testing::HttpReply;

// Times opening a large server project and the two halves of saving a label map, encoding and
// upload, against a fake server in this process. fixture() fills the server once with 1,000
// datasets, and the open and upload benchmarks share it with its request log. labelMap() builds
// the image once for the encoding and upload benchmarks. Both clear the log outside the timing
// where they use the server, so it does not grow from round to round.
struct Fixture
{
    FakeAnnotationServer server;
    int project = 0;
    // The id of the first dataset added, which is the target of the uploads.
    int dataset = 0;
    std::shared_ptr<Quarvex::Network::StaticAuthorizationProvider> auth
        = std::make_shared<Quarvex::Network::StaticAuthorizationProvider>();
};

/// A project of 1,000 datasets with one label-map layer.
Fixture &fixture()
{
    static std::once_flag once;
    static std::unique_ptr<Fixture> instance;
    // libcurl is initialised here, so fixture() has to be called before the network manager is set
    // up.
    std::call_once(once, [] {
        curl_global_init(CURL_GLOBAL_ALL);
        Quarvex::Log::setGlobalLevel(Quarvex::Log::Warning);
        instance = std::make_unique<Fixture>();
        instance->project = instance->server.addProject(
            {{"name", "Large"},
             {"layers",
              {{{"name", "Organs"},
                {"type", 0},
                {"labels", {{{"name", "Lung"}, {"color", "#3ba7e0"}, {"value", 1}}}}}}}});
        // The scans fall into 50 patient groups of 20 each: scan 73 goes to "Patient 23".
        for (int i = 0; i < 1000; ++i) {
            const int id = instance->server.addDataset(
                instance->project,
                {{"name", "scan " + std::to_string(i)},
                 {"meta_data",
                  {{"dimensions",
                    {{"width", 512}, {"height", 512}, {"slices", 400}, {"channels", 1}}},
                   {"image_number", 1},
                   {"grouping", {"Patient " + std::to_string(i % 50), "Study", "Series"}}}}},
                {}, false);
            if (i == 0)
                instance->dataset = id;
        }
    });
    return *instance;
}

/// A label map of 512 x 512 x 400 with a few painted blocks, as after an annotation session.
const Quarvex::SharedImageSet &labelMap()
{
    static std::unique_ptr<Quarvex::SharedImageSet> instance = [] {
        using namespace Quarvex;
        auto pixels = TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UInt8, 512, 512, 400));
        // The left edge moves with the slice, from x = 120 to 126, so neighbouring slices are not
        // identical. At z = 100 a row starts at 122 and holds label 1 up to x = 200 (79 voxels),
        // then label 2 up to 259 (59 voxels).
        for (int z = 100; z < 300; ++z)
            for (int y = 150; y < 350; ++y)
                for (int x = 120 + (z % 7); x < 260; ++x)
                    pixels->at(x, y, z) = uint8_t(1 + (x > 200));
        auto set = std::make_unique<SharedImageSet>();
        set->add(std::make_shared<SharedImage>(std::move(pixels)));
        set->setModality(Data::Modality::Label);
        return set;
    }();
    return *instance;
}

void BM_OpenServerProjectOf1000Datasets(benchmark::State &state)
{
    Fixture &f = fixture();
    Quarvex::Network::initManager();
    for (auto _ : state) {
        auto project = Quarvex::Project::loadRemoteProject(f.server.projectUrl(f.project), f.auth);
        // The full count shows that the whole dataset list has arrived, not just the project's
        // description.
        if (project->descriptors().size() != 1000)
            state.SkipWithError("datasets missing");
        // The project is destroyed while the clock stands still; left to the end of the scope, its
        // teardown would count as opening time. It also means that no project is left when the
        // manager is shut down.
        state.PauseTiming();
        f.server.clearRequests();
        project.reset();
        state.ResumeTiming();
    }
    Quarvex::Network::deinitManager();
}
BENCHMARK(BM_OpenServerProjectOf1000Datasets)->Unit(benchmark::kMillisecond)->UseRealTime();

// The encoded buffer is released at the end of each round, so freeing it is part of the measured
// time.
void BM_EncodeLabelMap512x512x400(benchmark::State &state)
{
    const auto &image = labelMap();
    for (auto _ : state) {
        auto buffer = Quarvex::IO::sharedImageSetToBuffer(image, nullptr);
        benchmark::DoNotOptimize(buffer->data());
        // In units of 10^6 bytes; the raw voxels take 512 x 512 x 400 bytes, about 104.9 MB, to
        // compare with.
        state.counters["qvf_MB"] = double(buffer->size()) / 1e6;
    }
}
BENCHMARK(BM_EncodeLabelMap512x512x400)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TransferLabelMap512x512x400(benchmark::State &state)
{
    Fixture &f = fixture();
    Quarvex::Network::initManager();
    // Encoding happens once, before the loop, so only the upload is timed. The buffer is declared
    // before the byte array made from it and so outlives it; keep that order.
    const auto buffer = Quarvex::IO::sharedImageSetToBuffer(labelMap(), nullptr);
    const QByteArray bytes = Quarvex::Network::sharedBytes(*buffer);
    const auto url = Quarvex::Network::labelMapLayerUrl(
        QString::fromStdString(f.server.projectUrl(f.project)), QString::number(f.dataset), "1");
    // The server answers at once and keeps nothing but its request log, cleared each round.
    f.server.reply("POST", "/api/v1/projects/\\d+/datasets/\\d+/layers/\\d+",
                   HttpReply::json("{}"));
    for (auto _ : state) {
        if (!Quarvex::Network::saveLabelMap(url, bytes, QByteArray(), true, 0, "token", *f.auth,
                                            nullptr))
            state.SkipWithError("upload refused");
        state.PauseTiming();
        f.server.clearRequests();
        state.ResumeTiming();
    }
    // The rate counts the encoded bytes that are sent, not the raw size of the label map.
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
    Quarvex::Network::deinitManager();
}
// Wall time is used because a request also waits for the server's answer, which the calling
// thread's CPU time would miss.
BENCHMARK(BM_TransferLabelMap512x512x400)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// The fixture and the label map are built by the first benchmark that asks for them, so a run
// filtered to the encoding benchmark starts no server.
BENCHMARK_MAIN();
