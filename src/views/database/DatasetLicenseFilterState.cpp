/*
 * Holds a set of licence identifiers as a dataset filter and moves it to and from properties,
 * where the name "none" stands in for the empty identifier in both directions.
 */
#include "views/database/DatasetLicenseFilterState.h"

#include <Quarvex/Core/Properties.h>

namespace Quarvex {

namespace {

const char *const NO_LICENSE_KEY = "none";

}  // namespace

DatasetLicenseFilterState::~DatasetLicenseFilterState() = default;

bool DatasetLicenseFilterState::accepts(const QString &licenseId) const
{
    return selectedLicenses.empty() || selectedLicenses.count(licenseId) > 0;
}

void DatasetLicenseFilterState::configure(const Properties *properties)
{
    if (!properties)
        return;
    // Cleared only after the null check: a null block keeps the old selection, while a block
    // without params leaves an empty one, which accepts every dataset.
    selectedLicenses.clear();
    for (const Properties::Param &param : properties->params())
        selectedLicenses.insert(param.name() == NO_LICENSE_KEY
                                    ? QString()
                                    : QString::fromStdString(std::string(param.name())));
}

void DatasetLicenseFilterState::configuration(Properties *properties) const
{
    if (!properties)
        return;
    for (const QString &id : selectedLicenses)
        properties->setParam(id.isEmpty() ? std::string(NO_LICENSE_KEY) : id.toStdString(), true);
}

}  // namespace Quarvex
