/*
 * Keeps a project's licence list together with an id index that points into it. Reading from
 * properties and adding a single licence both build a complete new list and hand it to
 * defineNewLicenses, where the list is replaced. There the ids are checked first, removals are
 * announced while the old list still stands, and only then are list and index renewed and the
 * change announced.
 */
#include "dataset/DatasetLicenseSystem.h"

#include "common/Utils.h"

#include <Quarvex/Core/Properties.h>

#include <set>
#include <stdexcept>
#include <utility>

namespace Quarvex {

DatasetLicenseSystem::DatasetLicense::DatasetLicense()
    : id(Utils::randomString(12))
{
}

DatasetLicenseSystem::DatasetLicense::DatasetLicense(QString id,
                                                     DatasetLicenseComponent::DatasetInfo info)
    : id(std::move(id))
    , info(std::move(info))
{
}

bool DatasetLicenseSystem::DatasetLicense::operator==(const DatasetLicense &other) const
{
    return id == other.id && info == other.info;
}

const DatasetLicenseSystem::DatasetLicense *
DatasetLicenseSystem::getLicenseById(const QString &id) const
{
    auto it = m_licensesById.find(id);
    return it == m_licensesById.end() ? nullptr : it->second;
}

bool DatasetLicenseSystem::doesLicenseIdExist(const QString &id) const
{
    return m_licensesById.count(id) > 0;
}

void DatasetLicenseSystem::configuration(Properties *properties) const
{
    if (!properties)
        return;
    for (const DatasetLicense &license : m_licenses)
        license.info.configuration(properties->getOrAddSubProperties(license.id.toStdString()));
}

void DatasetLicenseSystem::configure(const Properties *properties)
{
    if (!properties)
        return;
    // The blocks are parsed into a separate list, so a refusal throws with the current licences
    // untouched. Properties without sub-blocks empty the list.
    std::vector<DatasetLicense> licenses;
    for (const auto &[name, block] : properties->subProperties()) {
        DatasetLicenseComponent::DatasetInfo info;
        info.configure(block);
        licenses.emplace_back(QString::fromStdString(name), std::move(info));
    }
    if (!defineNewLicenses(std::move(licenses)))
        throw std::runtime_error("Invalid licenses IDs");
}

bool DatasetLicenseSystem::defineNewLicenses(std::vector<DatasetLicense> newLicenses)
{
    // Order counts in this comparison: a mere reordering is a change, while an identical list
    // returns early without signals.
    if (newLicenses == m_licenses)
        return true;

    std::set<QString> newIds;
    // Ids "a", "b", "a" are refused at the third entry, before anything has been changed or
    // signalled.
    for (const DatasetLicense &license : newLicenses) {
        if (license.id.isEmpty() || !newIds.insert(license.id).second)
            return false;
    }

    // Matching is by id alone, so a licence whose record changed under the same id is not
    // announced as removed.
    for (const DatasetLicense &license : m_licenses) {
        if (newIds.count(license.id) == 0)
            signalLicenseRemoved.emitSignal(license);
    }
    m_licenses = std::move(newLicenses);
    // Must come before the signal: until then the index refers to the former elements, and
    // receivers may look licences up.
    rebuildIndex();
    signalLicensesChanged.emitSignal();
    return true;
}

size_t DatasetLicenseSystem::howManyLicensesWouldBeRemovedWithNewLicenses(
    const std::vector<DatasetLicense> &newLicenses) const
{
    std::set<QString> newIds;
    for (const DatasetLicense &license : newLicenses)
        newIds.insert(license.id);
    size_t removed = 0;
    // Counts by the same id rule that defineNewLicenses uses for its removal signals: current ids
    // a, b, c against new ids b, d give 2.
    for (const DatasetLicense &license : m_licenses) {
        if (newIds.count(license.id) == 0)
            ++removed;
    }
    return removed;
}

void DatasetLicenseSystem::addNewLicense(DatasetLicenseComponent::DatasetInfo info)
{
    std::vector<DatasetLicense> licenses = m_licenses;
    DatasetLicense license;
    license.info = std::move(info);
    licenses.push_back(std::move(license));
    // A refusal can only come from a collision of the random id; the list then stays as it was.
    defineNewLicenses(std::move(licenses));
}

void DatasetLicenseSystem::rebuildIndex()
{
    m_licensesById.clear();
    for (const DatasetLicense &license : m_licenses)
        m_licensesById.emplace(license.id, &license);
}

}  // namespace Quarvex
