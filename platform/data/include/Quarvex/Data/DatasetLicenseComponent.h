#pragma once

#include <Quarvex/Core/Configurable.h>
#include <Quarvex/Core/Parameter.h>
#include <Quarvex/Data/DataComponent.h>

#include <string>
#include <vector>

namespace Quarvex {

/// Data-usage licence of each image of an image set, one record per image.
class DatasetLicenseComponent : public DataComponent<DatasetLicenseComponent>
{
public:
    /// Terms under which a dataset may be used; texts are UTF-8.
    class DatasetInfo : public Configurable
    {
    public:
        Parameter<std::string> name{"name", {}, this};
        Parameter<std::string> authors{"authors", {}, this};
        Parameter<std::string> website{"website", {}, this};
        Parameter<std::string> license{"license", {}, this};
        Parameter<bool> attributionRequired{"attributionRequired", false, this};
        Parameter<bool> commercialUseAllowed{"commercialUseAllowed", false, this};

        bool operator==(const DatasetInfo &other) const;
        bool operator!=(const DatasetInfo &other) const { return !(*this == other); }
    };

    DatasetLicenseComponent() = default;
    explicit DatasetLicenseComponent(std::vector<DatasetInfo> infos);

    std::string id() const override;
    /// Reads one "DatasetInfo" block per image; null: nothing.
    void configure(const Properties *properties) override;
    void configuration(Properties *properties) const override;

    /// One record per image of the set, in image order.
    const std::vector<DatasetInfo> &datasetInfos() const { return m_infos; }
    void setDatasetInfos(std::vector<DatasetInfo> infos);

    bool operator==(const DatasetLicenseComponent &other) const;

private:
    std::vector<DatasetInfo> m_infos;
};

}  // namespace Quarvex
