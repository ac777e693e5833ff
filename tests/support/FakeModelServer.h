#pragma once

#include "ml/ModelsManager.h"

#include <Quarvex/Testing/LoopbackHttpServer.h>

#include <map>
#include <string>

namespace Quarvex::Testing {

/// The model server on 127.0.0.1: "/ai_models.json" lists the published records and every
/// published file is served under its catalogue name. While it lives, the models catalogue talks
/// to it instead of the real server.
class FakeModelServer : public LoopbackHttpServer
{
public:
    FakeModelServer();
    ~FakeModelServer() override;

    /// Packs the configuration and model with the deployment key (the packing program's path) and
    /// publishes them; the record as the catalogue lists it.
    ModelsManager::ModelInfo publish(const std::string &modelName, const std::string &configYaml,
                                     const std::string &modelBytes, const std::string &configName,
                                     const std::string &modelFileName,
                                     const std::string &version = "1.0.0",
                                     std::optional<nlohmann::json> acknowledgments = {});
    /// Lists a record without publishing files (or after tampering with them).
    void list(const ModelsManager::ModelInfo &record);
    /// Serves these bytes under the name.
    void setFile(const std::string &name, const std::string &bytes);
    std::string file(const std::string &name) const;
    /// Serves this text as the catalogue in place of the listed records.
    void setCatalogueText(const std::string &text);
    /// Serves the files of a folder instead, catalogue included, as any static web server
    /// would: a name is the file's path below the folder; a missing file is 404.
    void serveFolder(const std::string &folder);

private:
    std::map<std::string, std::string> m_files;
    std::vector<nlohmann::json> m_records;
    std::optional<std::string> m_catalogueText;
    std::optional<std::string> m_folder;
};

}  // namespace Quarvex::Testing
