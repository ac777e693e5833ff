#pragma once

#include <Quarvex/Core/Properties.h>
#include <Quarvex/Data/DataComponent.h>

#include <string>
#include <vector>

namespace Quarvex {

/// Where the data was loaded from: one entry per source, enough to load it again.
class DataSourceComponent : public DataComponent<DataSourceComponent>
{
public:
    struct DataSourceInfo
    {
        std::string filename;
        std::string ioAlgorithmName;  ///< factory id of the loader, e.g. "IO.QuarvexFileIo"
        Properties config;            ///< the loader's configuration
        int imageIndex = 0;           ///< which image set of the loader's output
        std::vector<std::string> history;

        bool operator==(const DataSourceInfo &o) const
        {
            return filename == o.filename && ioAlgorithmName == o.ioAlgorithmName
                   && config == o.config && imageIndex == o.imageIndex && history == o.history;
        }
    };

    std::string id() const override;
    void configure(const Properties *properties) override;
    void configuration(Properties *properties) const override;

    const std::vector<DataSourceInfo> &sources() const { return m_sources; }
    void setSources(std::vector<DataSourceInfo> sources) { m_sources = std::move(sources); }
    void addSource(DataSourceInfo source) { m_sources.push_back(std::move(source)); }

    bool operator==(const DataSourceComponent &other) const { return m_sources == other.m_sources; }

private:
    std::vector<DataSourceInfo> m_sources;
};

}  // namespace Quarvex
