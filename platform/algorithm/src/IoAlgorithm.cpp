/*
 * Stores the input and location of readers and writers, and rebuilds a loader from the source
 * entry recorded with data.
 */
#include <Quarvex/Algorithm/FactoryRegistry.h>
#include <Quarvex/Algorithm/IoAlgorithm.h>
#include <Quarvex/Data/Data.h>
#include <Quarvex/Data/DataSourceComponent.h>

#include <utility>

namespace Quarvex {

IoAlgorithm::IoAlgorithm(const DataList &input)
    : m_input(input)
{
}

IoAlgorithm::~IoAlgorithm() = default;

void IoAlgorithm::setLocation(std::string location)
{
    m_location.setValue(std::move(location));
}

void IoAlgorithm::fail(int status, std::string text)
{
    setStatus(status);
    setStatusText(std::move(text));
}

std::unique_ptr<IoAlgorithm> IoAlgorithm::createFromLastDataSource(Data &data)
{
    const auto *sources = data.components().get<DataSourceComponent>();
    if (!sources || sources->sources().empty())
        return nullptr;
    const auto &source = sources->sources().back();
    // The empty list asks for a loader, since isLoader() means an empty input.
    auto loader = FactoryRegistry::get().instantiateIoAlgorithm(source.ioAlgorithmName, {});
    if (!loader)
        return nullptr;
    loader->configure(&source.config);
    // Set after configure(), so the entry's filename has the last word over a location among the
    // options.
    loader->setLocation(source.filename);
    return loader;
}

}  // namespace Quarvex
