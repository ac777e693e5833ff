#pragma once

#include "views/database/TagFilterState.h"

#include <Quarvex/ML/DataReader.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Quarvex {
class Project;
}

namespace Quarvex::ML {

/// Reads a project (a local folder, a file inside it, or a server project with an access token)
/// as training items: per selected dataset its image and, as further fields, the configured
/// label-map layers, geometric-annotation layers and tags with their values mapped. Created by
/// the data-reader factory as "vindra_project". It opens a project of its own and never saves
/// it. Runs on the calling thread; one thread at a time.
class VindraProjectDataReader : public DataReader
{
public:
    /// The factory's type name.
    static constexpr const char *kTypeName = "vindra_project";

    /// Opens the project at `path`; `shuffle` reorders the datasets on every reset. No layer,
    /// tag or filter is configured this way.
    VindraProjectDataReader(std::string path, bool shuffle, bool verbose);
    /// Configures from the properties and opens the project; throws DataLoaderException.
    explicit VindraProjectDataReader(const Properties &properties);
    ~VindraProjectDataReader() override;

    /// Reads the parameters and the "layers", "tags" and "filter" sections, then opens the
    /// project anew. The sections add to and overwrite what earlier configurations gave, never
    /// clear it: entries a later configuration does not name stay. Throws DataLoaderException;
    /// errors of opening the project pass through.
    void configure(const Properties *properties) override;
    /// The parameters; the access token is written empty, never in the clear.
    void configuration(Properties *properties) const override;

    std::optional<DataItem> next() override;
    std::optional<std::size_t> size() const override { return m_selectedIndices.size(); }
    void reset() override;

    /// Per configured entry, the project value index -> output value.
    const std::map<std::string, std::map<uint16_t, uint16_t>> &valueMappings() const
    {
        return m_valueMappings;
    }
    /// Indices into the project's datasets, in delivery order.
    const std::vector<std::size_t> &selectedIndices() const { return m_selectedIndices; }
    const Project *project() const { return m_project.get(); }

    AdvancedParameter<std::string> path{this, "path", "", ParamRequired};
    AdvancedParameter<std::string> accessToken{this, "access_token", ""};
    AdvancedParameter<bool> shuffle{this, "shuffle", false};
    AdvancedParameter<std::string> dataName{this, "data_name", "images"};
    AdvancedParameter<bool> cropToRoi{this, "crop_to_roi", false};
    AdvancedParameter<bool> internallyUpdateProject{this, "internally_update_project", false};

private:
    void init();
    void openProject();
    TagFilterState tagFilterFromConfiguration(const std::map<std::string, std::string> &filter,
                                              Project &project) const;
    void validateProjectCompatibility() const;
    void prepareDatasetSelection();
    void generateTagMapping();
    void logMappingSummary() const;
    void readSection(const Properties &properties, const char *section,
                     std::vector<std::string> &reserved, std::vector<std::string> &used,
                     bool &found);

    std::unique_ptr<Project> m_project;
    /// Per entry of "layers" and "tags": value name -> the configured text of its value.
    std::map<std::string, std::map<std::string, std::string>> m_configuredMappings;
    std::map<std::string, std::map<uint16_t, uint16_t>> m_valueMappings;
    std::map<std::string, std::string> m_fieldNames;
    std::map<std::string, std::string> m_filterConfiguration;
    TagFilterState m_tagFilter;
    std::size_t m_cursor = 0;
    std::vector<std::size_t> m_selectedIndices;
    bool m_initialized = false;
};

/// Registers "vindra_project" with the data-reader factory; the library does it when it is
/// loaded, so calling it again only repeats the registration.
void registerVindraProjectDataReader();

}  // namespace Quarvex::ML
