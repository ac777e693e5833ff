/*
 * Keeps licence and attribution records for datasets and converts them to and from properties.
 * Each record reads and writes its own fields, while the component handles the list and gives
 * every record its own block of the same name.
 */
#include <Quarvex/Core/Properties.h>
#include <Quarvex/Data/DatasetLicenseComponent.h>

#include <utility>

namespace Quarvex {

namespace {

// Shared by reading and writing, so both must keep the same name.
constexpr const char *kInfoBlock = "DatasetInfo";

}  // namespace

bool DatasetLicenseComponent::DatasetInfo::operator==(const DatasetInfo &other) const
{
    // Compares the held values through value(), not the parameter objects around them.
    return name.value() == other.name.value() && authors.value() == other.authors.value()
           && website.value() == other.website.value() && license.value() == other.license.value()
           && attributionRequired.value() == other.attributionRequired.value()
           && commercialUseAllowed.value() == other.commercialUseAllowed.value();
}

DatasetLicenseComponent::DatasetLicenseComponent(std::vector<DatasetInfo> infos)
    : m_infos(std::move(infos))
{
}

std::string DatasetLicenseComponent::id() const
{
    return "DatasetLicenseComponent";
}

void DatasetLicenseComponent::configure(const Properties *properties)
{
    if (!properties)
        return;
    std::vector<DatasetInfo> infos;
    for (const Properties *block : properties->subPropertiesList(kInfoBlock)) {
        // The record is added first and then configured in place, which avoids copying a filled
        // one.
        infos.emplace_back();
        infos.back().configure(block);
    }
    // Replaces earlier records instead of adding to them.
    m_infos = std::move(infos);
}

void DatasetLicenseComponent::configuration(Properties *properties) const
{
    if (!properties)
        return;
    for (const DatasetInfo &info : m_infos)
        info.configuration(properties->addSubProperties(kInfoBlock));
}

void DatasetLicenseComponent::setDatasetInfos(std::vector<DatasetInfo> infos)
{
    m_infos = std::move(infos);
}

bool DatasetLicenseComponent::operator==(const DatasetLicenseComponent &other) const
{
    // Order counts: the same records in another sequence compare unequal.
    return m_infos == other.m_infos;
}

}  // namespace Quarvex
