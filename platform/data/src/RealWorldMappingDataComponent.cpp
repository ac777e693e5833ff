/*
 * Stores a list of slope, intercept and unit entries as one property block each. Reading and
 * writing use the same block name and keys, so what configuration() writes configure() finds
 * again, in the same order.
 */
#include <Quarvex/Core/Properties.h>
#include <Quarvex/Data/RealWorldMappingDataComponent.h>

namespace Quarvex {

namespace {

constexpr const char *kMappingBlock = "Mapping";

}  // namespace

std::string RealWorldMappingDataComponent::id() const
{
    return "RealWorldMappingDataComponent";
}

void RealWorldMappingDataComponent::configure(const Properties *properties)
{
    if (!properties)
        return;
    // Collected aside and moved in at the end, so the new list replaces the old one. Properties
    // without such blocks leave it empty.
    std::vector<Mapping> mappings;
    for (const Properties *block : properties->subPropertiesList(kMappingBlock)) {
        Mapping mapping;
        block->param("slope", mapping.slope);
        block->param("intercept", mapping.intercept);
        block->param("unit", mapping.unit);
        mappings.push_back(std::move(mapping));
    }
    m_mappings = std::move(mappings);
}

void RealWorldMappingDataComponent::configuration(Properties *properties) const
{
    if (!properties)
        return;
    for (const Mapping &mapping : m_mappings) {
        Properties *block = properties->addSubProperties(kMappingBlock);
        block->setParam("slope", mapping.slope);
        block->setParam("intercept", mapping.intercept);
        block->setParam("unit", mapping.unit);
    }
}

}  // namespace Quarvex
