#pragma once

#include "ml/ModelsManager.h"

#include <Quarvex/Core/Error.h>

#include <string>

/// Packing a model for the model server: the configuration and the model file enciphered with
/// the deployment key, and the catalogue record that names them. Used by the packing program
/// and by the tests' fake model server.
namespace Quarvex::ModelsManager {

struct PackRequest
{
    std::string configPath;  ///< plain YAML configuration
    std::string modelPath;   ///< plain model file
    std::string modelName;   ///< display name
    std::string version = "1.0.0";
    std::string outputFolder;
    /// Catalogue names; empty: the file names of the inputs.
    std::string configName;
    std::string modelFileName;
    std::optional<nlohmann::json> acknowledgments;
};

/// Writes <outputFolder>/<configName> and <outputFolder>/<modelFileName> enciphered with `key`
/// and returns their record (hash of the plain model, size in kB rounded up).
Utils::Expected<ModelInfo, Error> packModel(const PackRequest &request,
                                            const Cryptography::MonoCypher::Key &key);

/// Adds the record to the catalogue file (created when missing), replacing a record with the
/// same configuration name.
Utils::Expected<void, Error> addToServerCatalogue(const std::string &cataloguePath,
                                                  const ModelInfo &record);

}  // namespace Quarvex::ModelsManager
