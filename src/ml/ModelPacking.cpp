/*
 * Produces what a model server hands out: two enciphered files and the JSON list that names them.
 * packModel reads both inputs whole, builds and checks the record, and only then touches the
 * output folder. The record it returns is what addToServerCatalogue takes, so a caller packs first
 * and lists afterwards; the two share no state.
 */
#include "ml/ModelPacking.h"

#include "ml/ModelCatalogueFile.h"

#include <Quarvex/Core/Filesystem.h>
#include <Quarvex/Core/Hashing.h>

namespace Quarvex::ModelsManager {

Utils::Expected<ModelInfo, Error> packModel(const PackRequest &request,
                                            const Cryptography::MonoCypher::Key &key)
{
    const auto config = Filesystem::File(request.configPath).readBinary();
    if (!config)
        return makeError(Error::Code::Io, "Cannot read " + request.configPath);
    const auto model = Filesystem::File(request.modelPath).readBinary();
    if (!model)
        return makeError(Error::Code::Io, "Cannot read " + request.modelPath);

    // Going through JSON text lets fromJson turn the version text into numbers. The size rounds
    // up: 1025 bytes give (1025 + 1023) / 1024 = 2 kB, while an empty model gives 0 and is refused
    // by isValid below.
    ModelInfo record = ModelInfo::fromJson(nlohmann::json{
        {"model_name", request.modelName},
        {"model_version", request.version},
        {"model_file_name", request.modelFileName.empty()
                                ? Filesystem::Path(request.modelPath).filename()
                                : request.modelFileName},
        {"config_name", request.configName.empty() ? Filesystem::Path(request.configPath).filename()
                                                   : request.configName},
        {"model_size_kB", int64_t((model->size() + 1023) / 1024)},
        {"model_hash",
         Hashing::murmur64(*model)}}.dump());
    record.acknowledgments = request.acknowledgments;
    // Checked before the folder is created, so a refused record leaves nothing on disk.
    if (!record.isValid())
        return makeError(Error::Code::InvalidInput, "The record is invalid: " + record.toJson());

    const Filesystem::Directory folder(request.outputFolder);
    if (!folder.exists() && !folder.createRecursive())
        return makeError(Error::Code::Io, "Cannot create " + request.outputFolder);
    // A catalogue name such as a/b.yaml is written as b.yaml straight into the folder; the record
    // itself is returned unaltered.
    const Filesystem::File configOut = folder / localFileName(record.configName);
    const Filesystem::File modelOut = folder / localFileName(record.modelFileName);
    if (!configOut.writeBinary(Cryptography::MonoCypher::encrypt(*config, key))
        || !modelOut.writeBinary(Cryptography::MonoCypher::encrypt(*model, key)))
        return makeError(Error::Code::Io, "Cannot write into " + request.outputFolder);
    return record;
}

Utils::Expected<void, Error> addToServerCatalogue(const std::string &cataloguePath,
                                                  const ModelInfo &record)
{
    const Filesystem::File file(cataloguePath);
    nlohmann::json document = {{"version", 1}, {"models", nlohmann::json::array()}};
    if (file.exists()) {
        try {
            document = detail::readJsonFile(file);
        } catch (const std::exception &e) {
            return makeError(Error::Code::FileFormat, cataloguePath + ": " + e.what());
        }
        // The object test comes first because operator[] with a text key throws on a JSON array,
        // and this line lies outside the try.
        if (!document.is_object() || !document.contains("models") || !document["models"].is_array())
            return makeError(Error::Code::FileFormat, cataloguePath + " holds no model list");
    }
    auto &models = document["models"];
    const nlohmann::json object = detail::modelInfoToJsonObject(record);
    bool replaced = false;
    // value() throws on a non-object, hence the test before it. The loop goes on after a match, so
    // duplicates of the name are overwritten too.
    for (auto &element : models)
        if (element.is_object() && element.value("config_name", "") == record.configName) {
            element = object;
            replaced = true;
        }
    if (!replaced)
        models.push_back(object);
    if (!detail::writeJsonFile(file, document))
        return makeError(Error::Code::Io, "Cannot write " + cataloguePath);
    return {};
}

}  // namespace Quarvex::ModelsManager
