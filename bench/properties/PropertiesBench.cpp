// Property files shaped like a project of 10,000 datasets: reading into Properties against a bare
// pugixml parse into flat string records, and writing against pugixml's build-and-save.

#include "PropertiesToPugixml.h"

#include <Quarvex/Core/PropertiesIO.h>

#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include <algorithm>
#include <string>
#include <vector>

using namespace Quarvex;

namespace {

constexpr int kDatasets = 10000;

// Per dataset: 36 params, a tags block, a data-source block with its loader configuration and
// two label-map layer blocks.
Properties makeProject()
{
    Properties project("Project");
    project.setParam("version", 23);
    project.setParam("name", std::string("Liver study"));
    // addSubProperties() hands back the child block inside the tree, so whatever is set through
    // the pointer lands in project.
    Properties *datasets = project.addSubProperties("datasets");
    for (int i = 0; i < kDatasets; ++i) {
        Properties *d = datasets->addSubProperties("dataset");
        // The unsigned product wraps modulo 2^32 and so fits the eight hex digits: i = 2 gives
        // 3c6ef362-4f2a-9c1e-0000000000c2. The multiplier is odd, so the first group differs
        // between datasets too. The checksum below wraps modulo 2^64 in the same way.
        d->setParam("id", fmt::format("{:08x}-4f2a-9c1e-{:012x}", i * 2654435761u, i * 97ull));
        d->setParam("name", fmt::format("Patient {} series {}", i / 3, i % 3));
        d->setParam("comment", std::string(i % 5 == 0 ? "reviewed twice" : ""));
        d->setParam("created", int64_t(1700000000000 + i * 1000ll));
        d->setParam("modified", int64_t(1700000500000 + i * 1000ll));
        d->setParam("ownCopy", i % 2 == 0);
        d->setParam("locked", false);
        d->setParam("readOnly", false);
        d->setParam("dataType", 1);
        d->setParam("frames", 1 + i % 4);
        d->setParam("focus", 0);
        d->setParam("modality", 2);
        d->setParam("width", 512);
        d->setParam("height", 512);
        d->setParam("slices", 120 + i % 60);
        d->setParam("spacing", Eigen::Vector3d(0.7421875, 0.7421875, 1.25));
        d->setParam("window", 400.0);
        d->setParam("level", 40.0 + i % 7);
        d->setParam("roiLower", Eigen::Vector3i(0, 0, 0));
        d->setParam("roiUpper", Eigen::Vector3i(0, 0, i % 3));
        // Identity() is only an Eigen expression; eval() turns it into a real Matrix4d to store.
        d->setParam("matrix", Eigen::Matrix4d::Identity().eval());
        d->setParam("thumbnail", fmt::format("thumbnails/{}.png", i));
        d->setParam("labelFile", fmt::format("labels/{}.qvf", i));
        d->setParam("checksum", fmt::format("{:016x}", i * 0x9E3779B97F4A7C15ull));
        d->setParam("size", uint64_t(125829120 + i));
        d->setParam("progress", 0.25 * (i % 5));
        // Gives the number formatting long decimals to handle (i = 2 stores 1/3), whereas progress
        // above takes just the five values from 0 to 1 in steps of 0.25.
        d->setParam("score", 1.0 / (i + 1));
        d->setParam("annotator", std::string("a.meyer"));
        d->setParam("reviewer", std::string("j.okafor"));
        d->setParam("state", i % 4);
        d->setParam("split", std::string(i % 10 == 0 ? "test" : "train"));
        d->setParam("visible2d", true);
        d->setParam("visible3d", true);
        d->setParam("opacity", 0.5);
        d->setParam("grouping", std::vector<std::string>{"0010,0010|||Patient", "0008,0060"});
        d->setParam("frameIndices", std::vector<int>{0, 1, 2});
        Properties *tags = d->addSubProperties("tags");
        tags->setParam("1", i % 3);
        tags->setParam("2", std::string("liver"));
        tags->setParam("5", true);
        Properties *source = d->addSubProperties("dataSource");
        source->setParam("filename", fmt::format("/data/study/{}/image.nii.gz", i));
        source->setParam("ioAlgorithmName", std::string("IO.NiftiIo"));
        source->setParam("imageIndex", 0);
        source->addSubProperties("config")->setParam("compress", false);
        // Both blocks are called "layer", just as the datasets share one name: siblings with equal
        // names are part of the load.
        for (int layer = 0; layer < 2; ++layer) {
            Properties *l = d->addSubProperties("layer");
            l->setParam("id", layer);
            l->setParam("name", layer == 0 ? std::string("Organs") : std::string("Lesions"));
            l->setParam("file", fmt::format("labels/{}_{}.qvf", i, layer));
            l->setParam("version", 3);
            l->setParam("active", std::vector<int>{1});
        }
    }
    return project;
}

// Counts each param as one record and each block below p as one more; p itself is left out. A
// dataset comes to 36 params, 4 for tags, 6 for dataSource with its config, 12 for the layers and
// 1 for its own block, 59 in all, so the project has 2 + 1 + 590,000 = 590,003.
size_t countRecords(const Properties &p)
{
    size_t n = p.params().size();
    for (const auto &[name, block] : p.subProperties())
        n += 1 + countRecords(*block);
    return n;
}

struct Fixture
{
    // Members are initialised in the order of declaration, and the two below are computed from
    // tree, so it must stay first.
    Properties tree = makeProject();
    std::string xml = PropertiesIO::saveToString(tree);
    size_t records = countRecords(tree);
};

// Built on the first call and then shared. The benchmarks call it ahead of their loops, which
// keeps the building out of the measured time; it is const because a change by one would alter the
// input of the next.
const Fixture &fixture()
{
    static const Fixture f;
    return f;
}

// Callers pass the size of the fixture's XML, WritePugixml included, whose own output may differ
// in length. Rates thus rest on the same bytes and records, and compare as the times do.
void report(benchmark::State &state, size_t bytes)
{
    state.SetBytesProcessed(int64_t(state.iterations() * bytes));
    state.SetItemsProcessed(int64_t(state.iterations() * fixture().records));
}

void ReadProperties(benchmark::State &state)
{
    const Fixture &f = fixture();
    // The tree dies at the end of each round, so the time includes freeing it, as it does for the
    // document and the records in ReadBarePugixml.
    for (auto _ : state) {
        auto tree = PropertiesIO::loadFromString(f.xml);
        benchmark::DoNotOptimize(tree);
    }
    report(state, f.xml.size());
}

void ReadBarePugixml(benchmark::State &state)
{
    const Fixture &f = fixture();
    for (auto _ : state) {
        pugi::xml_document doc;
        // load_buffer() parses a copy of its own and leaves the shared text intact for the next
        // round; pugixml's in-place variant would overwrite it.
        doc.load_buffer(f.xml.data(), f.xml.size(), pugi::parse_default, pugi::encoding_utf8);
        std::vector<BenchFixtures::PugiRecord> records;
        records.reserve(f.records);  // the best case for the baseline: no regrowth
        BenchFixtures::collectPugiRecords(doc.document_element(), records);
        benchmark::DoNotOptimize(records);
    }
    report(state, f.xml.size());
}

void WriteProperties(benchmark::State &state)
{
    const Fixture &f = fixture();
    for (auto _ : state) {
        std::string xml = PropertiesIO::saveToString(f.tree);
        benchmark::DoNotOptimize(xml);
    }
    report(state, f.xml.size());
}

// Collects the output in memory, so that no file access enters the time. pugixml delivers a
// document in several chunks, hence the append.
struct StringWriter : pugi::xml_writer
{
    std::string out;
    void write(const void *data, size_t size) override
    {
        out.append(static_cast<const char *>(data), size);
    }
};

void WritePugixml(benchmark::State &state)
{
    const Fixture &f = fixture();
    for (auto _ : state) {
        pugi::xml_document doc;
        // The root element is made by hand, with its name and format; buildPugi() then adds the
        // content of the tree below it. Building the document is timed together with saving it.
        pugi::xml_node root = doc.append_child("properties");
        root.append_attribute("name").set_value(f.tree.name().c_str());
        root.append_attribute("format").set_value("1");
        BenchFixtures::buildPugi(f.tree, root);
        StringWriter writer;
        doc.save(writer, "  ", pugi::format_default, pugi::encoding_utf8);
        benchmark::DoNotOptimize(writer.out);
    }
    report(state, f.xml.size());
}

}  // namespace

// The machine is shared: the minimum over repetitions is the figure to compare.
double minimum(const std::vector<double> &v)
{
    // v must not be empty, or the end iterator would be dereferenced.
    return *std::min_element(v.begin(), v.end());
}

// The library computes statistics over repetitions, so "min" shows up only when
// --benchmark_repetitions is at least 2.
BENCHMARK(ReadProperties)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", minimum);
BENCHMARK(ReadBarePugixml)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", minimum);
BENCHMARK(WriteProperties)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", minimum);
BENCHMARK(WritePugixml)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", minimum);

BENCHMARK_MAIN();
