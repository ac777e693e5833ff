#pragma once

#include <Quarvex/Core/Signal.h>
#include <Quarvex/Data/DatasetLicenseComponent.h>

#include <QString>

#include <cstddef>
#include <map>
#include <vector>

namespace Quarvex {

class Properties;

/// The data-usage licences a project defines; datasets refer to them by id.
/// Lives on the thread of its project; replaced only as a whole through defineNewLicenses.
class DatasetLicenseSystem
{
public:
    /// One licence: a project-unique id and the platform's licence record.
    struct DatasetLicense
    {
        /// Empty record with a fresh random 12-character id.
        DatasetLicense();
        DatasetLicense(QString id, DatasetLicenseComponent::DatasetInfo info);

        QString id;
        DatasetLicenseComponent::DatasetInfo info;

        bool operator==(const DatasetLicense &other) const;
        bool operator!=(const DatasetLicense &other) const { return !(*this == other); }
    };

    DatasetLicenseSystem() = default;
    DatasetLicenseSystem(const DatasetLicenseSystem &) = delete;
    DatasetLicenseSystem &operator=(const DatasetLicenseSystem &) = delete;

    const std::vector<DatasetLicense> &definedLicenses() const { return m_licenses; }
    bool hasLicenses() const { return !m_licenses.empty(); }
    /// The licence with that id, or null; valid until the list is next replaced.
    const DatasetLicense *getLicenseById(const QString &id) const;
    bool doesLicenseIdExist(const QString &id) const;

    /// Writes one sub-block per licence, named by its id, in list order (null: nothing).
    void configuration(Properties *properties) const;
    /// Reads one licence per sub-block; throws std::runtime_error "Invalid licenses IDs" when
    /// the ids are empty or repeat (null: nothing).
    void configure(const Properties *properties);

    /// Replaces the list; false (nothing changes) when an id is empty or occurs twice. Emits
    /// signalLicenseRemoved for each dropped id before, and signalLicensesChanged after the change.
    bool defineNewLicenses(std::vector<DatasetLicense> newLicenses);
    /// Number of current licences whose id is missing from the given list.
    size_t howManyLicensesWouldBeRemovedWithNewLicenses(
        const std::vector<DatasetLicense> &newLicenses) const;
    /// Appends a licence with a fresh id and the given record.
    void addNewLicense(DatasetLicenseComponent::DatasetInfo info);

    /// A licence is about to leave the list; receivers still see the old list.
    Signal<const DatasetLicense &> signalLicenseRemoved;
    /// The list was replaced.
    Signal<> signalLicensesChanged;

private:
    void rebuildIndex();

    std::vector<DatasetLicense> m_licenses;
    std::map<QString, const DatasetLicense *> m_licensesById;  // points into m_licenses
};

}  // namespace Quarvex
