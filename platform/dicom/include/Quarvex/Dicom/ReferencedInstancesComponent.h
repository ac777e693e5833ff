#pragma once

#include <Quarvex/Data/DataComponent.h>

#include <map>
#include <set>
#include <string>

namespace Quarvex::Dicom {

class SourceInfoComponent;

/// The DICOM instances a derived object (a segmentation) refers to: series instance UID → SOP
/// instance UIDs.
class ReferencedInstancesComponent : public DataComponent<ReferencedInstancesComponent>
{
public:
    std::string id() const override;
    void configure(const Properties *properties) override;
    void configuration(Properties *properties) const override;

    const std::map<std::string, std::set<std::string>> &referencedSeries() const
    {
        return m_series;
    }
    void addReference(const std::string &seriesInstanceUid, const std::string &sopInstanceUid);
    /// Adds the series and instances of `other`.
    void merge(const ReferencedInstancesComponent &other);

    /// True when at least one instance of `source` is referenced.
    bool isReferencing(const SourceInfoComponent &source) const;

    bool operator==(const ReferencedInstancesComponent &other) const
    {
        return m_series == other.m_series;
    }

private:
    std::map<std::string, std::set<std::string>> m_series;
};

}  // namespace Quarvex::Dicom
