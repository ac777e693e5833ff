/*
 * Makes the qvf file format available as a loader and writer in the "IO" factory. A static object
 * registers the algorithm, the factory check decides whether given data suits it, and the run
 * either saves the input or loads the file at the location. Loaded sets are tagged with their
 * source so that they can be traced back to it.
 */
#include <Quarvex/Algorithm/FactoryRegistry.h>
#include <Quarvex/Data/DataSourceComponent.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/IO/QuarvexFile.h>
#include <Quarvex/IO/QuarvexFileIoAlgorithm.h>

namespace Quarvex {

namespace {

/// Registers the qvf loader and writer with the "IO" factory when the library is loaded.
struct Registrar
{
    Registrar()
    {
        FactoryRegistry::get().factory("IO").registerIoAlgorithm<QuarvexFileIoAlgorithm>(
            "QuarvexFileIo", "Quarvex File");
    }
};

const Registrar g_registrar;

}  // namespace

QuarvexFileIoAlgorithm::QuarvexFileIoAlgorithm(const DataList &input)
    : IoAlgorithm(input)
{
}

QuarvexFileIoAlgorithm::~QuarvexFileIoAlgorithm() = default;

// Accepts empty data, or data in which every item is an image set. A null out only asks the
// question; otherwise the caller receives a new object.
bool QuarvexFileIoAlgorithm::createCompatible(const DataList &data, Algorithm **out)
{
    if (!data.empty() && int(data.getImages().size()) != data.size())
        return false;
    if (out)
        *out = new QuarvexFileIoAlgorithm(data);
    return true;
}

std::vector<std::string> QuarvexFileIoAlgorithm::supportedFileExtensions() const
{
    return {"qvf"};
}

void QuarvexFileIoAlgorithm::compute()
{
    setStatus(Running);
    setStatusText({});
    if (location().empty()) {
        fail(IncompleteInput, "No location given");
        return;
    }
    QuarvexFile file(location());
    file.setProgress(progress());
    if (!isLoader()) {
        file.setCompressionOptions(compressionMode.value(), 1);
        file.setMetadata(m_metadata);
        if (!file.save(input())) {
            fail(Error, file.error());
            return;
        }
        setStatus(Success);
        return;
    }
    auto list = file.load(-1);
    if (!list) {
        fail(Error, file.error());
        return;
    }
    m_metadata = file.metadata();
    Properties config;
    configuration(&config);
    // The path is kept separately as the source's filename, so the stored configuration leaves it
    // out.
    config.removeParam("location");
    auto images = list->extractAllImages();
    for (size_t i = 0; i < images.size(); ++i) {
        auto &set = images[i];
        set->properties().setParam("topDown", true);
        DataSourceComponent::DataSourceInfo source;
        source.filename = location();
        source.ioAlgorithmName = factoryInfo().id.empty() ? kFactoryId : factoryInfo().id;
        source.config = config;
        // The position among the loaded images tells sets from the same file apart.
        source.imageIndex = int(i);
        set->components().getOrCreate<DataSourceComponent>()->setSources({source});
        // Moved last, because set is empty afterwards.
        m_output.add(std::move(set));
    }
    setStatus(Success);
}

}  // namespace Quarvex
