/*
 * Stores where data was loaded from and converts that list to and from properties. Each source
 * becomes one repeated block with a nested block for its configuration.
 */
#include <Quarvex/Data/DataSourceComponent.h>

namespace Quarvex {

namespace {

// Reading and writing share these names; changing one makes existing saved blocks unreadable.
constexpr const char *kSourceBlock = "DataSource";
constexpr const char *kConfigBlock = "config";

}  // namespace

std::string DataSourceComponent::id() const
{
    return "DataSourceComponent";
}

void DataSourceComponent::configure(const Properties *properties)
{
    if (!properties)
        return;
    std::vector<DataSourceInfo> sources;
    for (const Properties *block : properties->subPropertiesList(kSourceBlock)) {
        // A fresh entry per block keeps values from leaking from one source into the next.
        DataSourceInfo info;
        block->param("filename", info.filename);
        block->param("ioAlgorithmName", info.ioAlgorithmName);
        block->param("imageIndex", info.imageIndex);
        block->param("history", info.history);
        if (const Properties *config = block->subProperties(kConfigBlock)) {
            info.config.copyFrom(*config);
        }
        sources.push_back(std::move(info));
    }
    // Replaces the old list only after reading every block; no blocks means an empty list.
    m_sources = std::move(sources);
}

void DataSourceComponent::configuration(Properties *properties) const
{
    if (!properties)
        return;
    for (const DataSourceInfo &info : m_sources) {
        Properties *block = properties->addSubProperties(kSourceBlock);
        block->setParam("filename", info.filename);
        block->setParam("ioAlgorithmName", info.ioAlgorithmName);
        block->setParam("imageIndex", info.imageIndex);
        block->setParam("history", info.history);
        // Written for every source, although reading also accepts a block without it.
        block->addSubProperties(kConfigBlock)->copyFrom(info.config);
    }
}

}  // namespace Quarvex
