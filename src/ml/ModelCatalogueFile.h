#pragma once

#include "ml/ModelsManager.h"

#include <Quarvex/Core/Filesystem.h>

// Helpers of the catalogue files shared by the catalogue, download and creation sources.
namespace Quarvex::ModelsManager::detail {

inline constexpr const char *kCategory = "ModelsManager";
inline constexpr const char *kCatalogueFile = "ai_models.json";
inline constexpr const char *kLegacyCatalogueFile = "models.json";

nlohmann::json modelInfoToJsonObject(const ModelInfo &record);
/// The default (invalid) record for JSON of the wrong type, with a log line.
ModelInfo jsonObjectToModelInfo(const nlohmann::json &object);
/// The valid records of a catalogue document; a document that is no object throws.
std::vector<ModelInfo> parseModelsJson(const nlohmann::json &document);
/// Inserts or updates the record in the folder's "ai_models.json" (written atomically).
bool addModelToJsonFile(const ModelInfo &record, const Filesystem::Directory &folder);
/// The catalogue file's text parsed as strict JSON; throws what the parser throws.
nlohmann::json readJsonFile(const Filesystem::File &file);
/// Writes the document pretty-printed (4 blanks) in place of the file, atomically.
bool writeJsonFile(const Filesystem::File &file, const nlohmann::json &document);

}  // namespace Quarvex::ModelsManager::detail
