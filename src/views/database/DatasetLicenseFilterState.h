#pragma once

#include <Quarvex/Core/Configurable.h>

#include <QString>

#include <set>

namespace Quarvex {

class DataDescriptor;

/// The licences a licence filter keeps: licence identifiers, the empty string standing for
/// datasets without a licence. An empty selection keeps every dataset. A plain value.
class DatasetLicenseFilterState : public Configurable
{
public:
    DatasetLicenseFilterState() = default;
    explicit DatasetLicenseFilterState(std::set<QString> selected)
        : selectedLicenses(std::move(selected))
    {
    }
    DatasetLicenseFilterState(const DatasetLicenseFilterState &) = default;
    DatasetLicenseFilterState &operator=(const DatasetLicenseFilterState &) = default;
    ~DatasetLicenseFilterState() override;

    bool hasFilter() const { return !selectedLicenses.empty(); }
    /// True without a selection, else when the licence identifier (empty: none) is selected.
    bool accepts(const QString &licenseId) const;

    /// The selection becomes the names of all params of the block ("none" for no licence),
    /// whatever their values; identifiers are not checked against the project. Null changes
    /// nothing.
    void configure(const Properties *properties) override;
    /// One bool param, true, per selected identifier; no licence is written as "none".
    void configuration(Properties *properties) const override;

    std::set<QString> selectedLicenses;
};

}  // namespace Quarvex
