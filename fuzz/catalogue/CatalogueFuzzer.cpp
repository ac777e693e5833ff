// Feeds arbitrary bytes as a model catalogue ("ai_models.json", from the models folder or the
// model server) and as one record's JSON. Only the JSON library's exceptions may leave the
// readers, as their callers expect. A record the catalogue accepts must stay the same, and
// accepted, once written into the folder's catalogue and read again: else an installed model
// would drop out of the list, or be downloaded again.
#include "ml/ModelCatalogueFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace Quarvex::ModelsManager;
    nlohmann::json document;
    try {
        document = nlohmann::json::parse(data, data + size, nullptr, true, false);
    } catch (const nlohmann::json::exception &) {
        return 0;
    }
    try {
        (void)ModelInfo::fromJson(std::string(reinterpret_cast<const char *>(data), size));
    } catch (const nlohmann::json::exception &) {
    }
    std::vector<ModelInfo> records;
    try {
        records = detail::parseModelsJson(document);
    } catch (const nlohmann::json::exception &) {
        return 0;
    }
    for (const ModelInfo &record : records) {
        if (!record.isValid())
            std::abort();
        const ModelInfo stored
            = detail::jsonObjectToModelInfo(detail::modelInfoToJsonObject(record));
        const ModelInfo again
            = detail::jsonObjectToModelInfo(detail::modelInfoToJsonObject(stored));
        if (!stored.isValid() || again != stored)
            std::abort();
        (void)record.toJson();
    }
    return 0;
}
