/*
 * Turns catalogue JSON into ModelInfo records and back, and moves a folder from the legacy
 * catalogue file to the current one. Reading runs from the parsed document through elementsOf and
 * jsonObjectToModelInfo to isValid, and an entry failing there is dropped while the others stay.
 * Writing goes through modelInfoToJsonObject, which stores the model file by its last component,
 * so records are compared only after the same conversion. Migration deciphers each model file to
 * compute its hash, and thus depends on deploymentKey. Nothing is cached between calls: the files
 * in the folder are the only state.
 */
#include "ml/ModelCatalogueFile.h"

#include <Quarvex/Core/Cryptography.h>
#include <Quarvex/Core/GlobalSettings.h>
#include <Quarvex/Core/Hashing.h>
#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Progress.h>
#include <Quarvex/Core/String.h>

#include <algorithm>
#include <functional>
#include <stdexcept>

namespace Quarvex::ModelsManager {

using namespace detail;

namespace {

/// Splits at every "."; std::stoi rules per part (leading blanks and sign, trailing text ignored).
ModelInfo::Version parseVersion(const std::string &text)
{
    const std::vector<std::string> parts = String::split(text, ".");
    ModelInfo::Version version;
    try {
        version.major = std::stoi(parts[0]);
        switch (parts.size()) {
        case 1:
            version.minor = 0;
            version.patch = -1;
            break;
        case 2:
            version.minor = std::stoi(parts[1]);
            version.patch = 0;
            break;
        case 3:
            version.minor = std::stoi(parts[1]);
            version.patch = std::stoi(parts[2]);
            break;
        default:
            version.minor = std::stoi(parts[1]);
            version.patch = -1;
        }
    } catch (const std::logic_error &) {  // invalid_argument and out_of_range
        // Replaces all three numbers, so "1.x" does not keep the major 1 that was already read.
        // The result still passes isValid, which accepts -1, so an unreadable version alone does
        // not drop a model. It ranks below any version without negative parts.
        version = {-1, -1, 0};
    }
    return version;
}

// Decides whether a catalogue name, which may contain folders, can serve as a file in the models
// folder. Only a whole ".." component is refused: "a/../b.onnx" fails, while "a..b.onnx" passes.
bool isUsableFileName(const std::string &name)
{
    if (name.empty() || name.back() == '/')  // the last component is empty
        return false;
    // A ".." anywhere would let the model server's catalogue name files outside the folder.
    const std::vector<std::string> parts = String::split(name, "/");
    if (std::find(parts.begin(), parts.end(), "..") != parts.end())
        return false;
    const std::string local = localFileName(name);
    // The folder's own catalogue files belong to no model: a download would replace them. On a
    // file system that ignores case (a shared or removable drive) "AI_MODELS.JSON" is the same
    // file. A name of the temporaries' form would be swept as a left-over when the catalogue is
    // read.
    return !local.empty() && local != "." && local != ".."
           && !String::iEquals(local, kCatalogueFile)
           && !String::iEquals(local, kLegacyCatalogueFile)
           && !Filesystem::isTemporaryFileName(local);
}

// Returns -1, 0 or 1. The first differing number decides and numbers are compared as integers, so
// 1.10.0 is newer than 1.9.5.
int compareVersions(const ModelInfo::Version &a, const ModelInfo::Version &b)
{
    if (a.major != b.major)
        return a.major < b.major ? -1 : 1;
    if (a.minor != b.minor)
        return a.minor < b.minor ? -1 : 1;
    if (a.patch != b.patch)
        return a.patch < b.patch ? -1 : 1;
    return 0;
}

/// The entries of a legacy document or a "models" member: array elements, object member values
/// in key order, a single non-null value.
std::vector<nlohmann::json> elementsOf(const nlohmann::json &value)
{
    std::vector<nlohmann::json> elements;
    if (value.is_array() || value.is_object())
        for (const auto &element : value)
            elements.push_back(element);
    else if (!value.is_null())
        elements.push_back(value);
    return elements;
}

// Builds a version 1 document from the legacy entries. An entry whose model file is missing or
// cannot be deciphered is skipped with a warning. An entry without "model_file_name" throws
// instead, which makes updateModelsJsonToLatest give up and keep the legacy file.
nlohmann::json v0Tov1(const nlohmann::json &legacy, const Filesystem::Directory &folder,
                      const Cryptography::MonoCypher::Key *key, Progress *progress)
{
    nlohmann::json document = {{"version", 1}, {"models", nlohmann::json::array()}};
    const std::vector<nlohmann::json> entries = elementsOf(legacy);
    std::unique_ptr<Progress::Task> task
        = progress ? progress->addTask(int(entries.size()), "Updating models..") : nullptr;
    for (const nlohmann::json &entry : entries) {
        nlohmann::json record = nlohmann::json::object();
        // Members are copied under their own names except "version", which becomes
        // "model_version". An entry with no "version" therefore gets no "model_version" either.
        for (const auto &member : entry.items()) {
            if (member.key() != "version") {
                record[member.key()] = member.value();
                continue;
            }
            // The rfind call with position 0 tests for a prefix. A name such as "TotalSeg_a.onnx"
            // gets version "1.0" whatever the entry says, and other names keep the entry's value.
            const std::string fileName = entry.at("model_file_name").get<std::string>();
            record["model_version"]
                = fileName.rfind("TotalSeg", 0) == 0 ? nlohmann::json("1.0") : member.value();
        }
        const std::string fileName = localFileName(entry.at("model_file_name").get<std::string>());
        if (fileName.empty() || !folder.contains(fileName)) {
            QVX_LOG_WARN(kCategory, "Migration V0-V1: model file not found");
            continue;
        }
        const auto sealed = (folder / fileName).asFile().readBinary();
        const auto plain
            = sealed && key ? Cryptography::MonoCypher::decrypt(*sealed, *key) : std::nullopt;
        if (!plain) {
            QVX_LOG_WARN(kCategory, "Migration V0-V1: error reading model");
            continue;
        }
        // The hash covers the deciphered bytes, the same form downloadModel checks, and replaces a
        // "model_hash" copied from the entry. Hashing the file as stored would give a value that
        // does not match.
        record["model_hash"] = Hashing::murmur64(*plain);
        document["models"].push_back(std::move(record));
        if (task)
            task->incrementStep();
    }
    return document;
}

}  // namespace

ModelInfo::ModelInfo(ModelInfo &&other) noexcept
    : configName(std::move(other.configName))
    , modelName(std::move(other.modelName))
    , modelFileName(std::move(other.modelFileName))
    , version(other.version)
    , sizeKB(other.sizeKB)
    , hash(other.hash)
    , acknowledgments(std::move(other.acknowledgments))
{
    // The standard leaves a moved-from string unspecified and a moved-from optional engaged, so
    // both are emptied explicitly. The version, size and hash are copied and keep their values in
    // the source.
    other.configName.clear();
    other.modelName.clear();
    other.modelFileName.clear();
    other.acknowledgments.reset();
}

ModelInfo &ModelInfo::operator=(ModelInfo &&other) noexcept
{
    // Without this test a self-assignment would clear the record's own strings in the lines below.
    if (this != &other) {
        configName = std::move(other.configName);
        modelName = std::move(other.modelName);
        modelFileName = std::move(other.modelFileName);
        version = other.version;
        sizeKB = other.sizeKB;
        hash = other.hash;
        acknowledgments = std::move(other.acknowledgments);
        other.configName.clear();
        other.modelName.clear();
        other.modelFileName.clear();
        other.acknowledgments.reset();
    }
    return *this;
}

// The acknowledgments take no part: two records that differ only there are equal. ModelInfoHash
// and isUpdate follow the same rule.
bool ModelInfo::operator==(const ModelInfo &other) const
{
    return configName == other.configName && modelFileName == other.modelFileName
           && modelName == other.modelName && version.major == other.version.major
           && version.minor == other.version.minor && version.patch == other.version.patch
           && sizeKB == other.sizeKB && hash == other.hash;
}

// True only for a strictly higher version with every other compared field equal, size and hash
// included. With the rest equal, 1.2.0 updates 1.1.0, but 1.1.0 does not update 1.1.0. A record
// with another hash is no update, however high its version.
bool ModelInfo::isUpdate(const ModelInfo &other) const
{
    return compareVersions(version, other.version) > 0 && configName == other.configName
           && sizeKB == other.sizeKB && modelFileName == other.modelFileName
           && modelName == other.modelName && hash == other.hash;
}

// Gate for records from outside: parseModelsJson, downloadModel and createModel go no further with
// a record that fails here. Names are compared by last component, so "a/net.bin" and "b/net.bin"
// clash although their full names differ.
bool ModelInfo::isValid() const
{
    // The two files of a model must be two files: with one name the second would replace the
    // first.
    return isUsableFileName(configName) && isUsableFileName(modelFileName)
           && localFileName(configName) != localFileName(modelFileName) && !modelName.empty()
           && version.major >= -1 && version.minor >= -1 && sizeKB > 0;
}

bool ModelInfo::isEmpty() const
{
    return *this == ModelInfo();
}

std::string ModelInfo::toJson() const
{
    return modelInfoToJsonObject(*this).dump();
}

// Text that is not JSON throws. JSON that parses but lacks a member or has one of a wrong type
// gives the default record instead, so callers must handle both outcomes.
ModelInfo ModelInfo::fromJson(const std::string &text)
{
    return jsonObjectToModelInfo(nlohmann::json::parse(text, nullptr, true, false));
}

// Size and hash are left out, which only allows more collisions: equal records agree on all six
// fields used here and so hash alike. A field that operator== ignores must not be added, or equal
// records could land in different buckets.
std::size_t ModelInfoHash::operator()(const ModelInfo &record) const
{
    std::size_t seed = 0;
    const auto combine = [&seed](std::size_t value) {
        seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    };
    combine(std::hash<std::string>()(record.configName));
    combine(std::hash<std::string>()(record.modelFileName));
    combine(std::hash<std::string>()(record.modelName));
    combine(std::hash<int32_t>()(record.version.major));
    combine(std::hash<int32_t>()(record.version.minor));
    combine(std::hash<int32_t>()(record.version.patch));
    return seed;
}

// Maps a catalogue name to the name used in the models folder: "v2/net.onnx" becomes "net.onnx".
// Names that differ only in their folders therefore share one local file.
std::string localFileName(const std::string &catalogueName)
{
    Filesystem::Path path(catalogueName);
    return path.makeNormalized().filename();
}

// The legacy file is looked for first and wins when both files exist. If a migration stopped after
// writing the new catalogue but before removing the old one, the folder still reports 0 and is
// migrated again.
std::optional<int> modelsJsonVersion(const Filesystem::Directory &folder)
{
    if (folder.contains(kLegacyCatalogueFile))
        return 0;
    if (!folder.contains(kCatalogueFile)) {
        QVX_LOG_ERROR(kCategory, "Directory does not contain a models json file!");
        return std::nullopt;
    }
    const Filesystem::File file(folder.string() + "/" + kCatalogueFile);
    const auto bytes = file.readBinary();
    if (!bytes) {
        QVX_LOG_ERROR(kCategory, "Could not read ai_models.json");
        return std::nullopt;
    }
    try {
        const nlohmann::json document
            = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, true, false);
        // A "version" that is no number makes get throw, which ends in the handler below and gives
        // nullopt. Since listLocalModels tests for exactly 1, nullopt also sends it to the
        // migration.
        if (document.is_object() && document.contains("version"))
            return document.at("version").get<int>();
        QVX_LOG_ERROR(kCategory, "Error reading version from ai_models.json");
    } catch (const std::exception &e) {
        QVX_LOG_ERROR(kCategory, "Failed to parse ai_models.json: {}", e.what());
    }
    return std::nullopt;
}

// True means that a migration took place and its result was written. A folder already in the
// current format returns false, so callers check modelsJsonVersion first, as listLocalModels does.
bool updateModelsJsonToLatest(const Filesystem::Directory &folder, Progress *progress)
{
    std::string name;
    if (folder.contains(kLegacyCatalogueFile))
        name = kLegacyCatalogueFile;
    else if (folder.contains(kCatalogueFile))
        name = kCatalogueFile;
    else
        return false;
    const Filesystem::File file(folder.string() + "/" + name);
    const auto bytes = file.readBinary();
    if (!bytes) {
        QVX_LOG_ERROR(kCategory, "Could not open models file");
        return false;
    }
    nlohmann::json legacy;
    try {
        legacy = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, true, false);
    } catch (const std::exception &e) {
        QVX_LOG_ERROR(kCategory, "Failed to parse models.json: {}", e.what());
        return false;
    }
    if (name == kCatalogueFile)
        return false;  // the current format: nothing to migrate
    nlohmann::json migrated;
    try {
        // The key must outlive the call, because v0Tov1 gets a pointer into this optional.
        const auto key = deploymentKey();
        migrated = v0Tov1(legacy, folder, key ? &*key : nullptr, progress);
    } catch (const std::exception &) {
        QVX_LOG_ERROR(kCategory, "Failed to migrate models json file, please empty your models "
                                 "directory and restart the application.");
        return false;
    }
    // The legacy file goes only once the migrated catalogue is safely on disk.
    if (!writeJsonFile(Filesystem::File(folder.string() + "/" + kCatalogueFile), migrated))
        return false;
    file.remove();
    return true;
}

// A non-empty setting replaces the built-in key entirely. If it is malformed the result is
// nullopt, not the built-in key, so a typing error shows up in the log and as failed deciphering.
std::optional<Cryptography::MonoCypher::Key> deploymentKey()
{
    const std::string setting = GlobalSettings::loadValue(kDeploymentKeySetting);
    if (setting.empty())
        return Cryptography::MonoCypher::keyFromHex(VINDRA_MODELS_KEY_HEX);
    auto key = Cryptography::MonoCypher::keyFromHex(setting);
    if (!key)
        QVX_LOG_ERROR(kCategory, "The setting {} is not 64 hexadecimal digits",
                      kDeploymentKeySetting);
    return key;
}

namespace detail {

nlohmann::json modelInfoToJsonObject(const ModelInfo &record)
{
    nlohmann::json object;
    object["model_name"] = record.modelName;
    // The three numbers are written even when negative, for example "1.0.-1". parseVersion accepts
    // a sign in each part, so the text reads back as the same version.
    object["model_version"] = std::to_string(record.version.major) + "."
                              + std::to_string(record.version.minor) + "."
                              + std::to_string(record.version.patch);
    object["model_file_name"] = localFileName(record.modelFileName);
    object["config_name"] = record.configName;
    object["model_size_kB"] = int64_t(record.sizeKB);
    object["model_hash"] = record.hash;
    object["model_acknowledgments"]
        = record.acknowledgments ? *record.acknowledgments : nlohmann::json(nullptr);
    return object;
}

// A failure at any member discards the whole record, so no half-filled one gets out. The default
// record returned instead has empty names and fails isValid.
ModelInfo jsonObjectToModelInfo(const nlohmann::json &object)
{
    ModelInfo record;
    try {
        record.modelName = object.at("model_name").get<std::string>();
        record.modelFileName = object.at("model_file_name").get<std::string>();
        record.configName = object.at("config_name").get<std::string>();
        // The library's get<int32_t> narrows without an error, so 4294967297 would arrive as 1.
        // Unsigned values need their own test: read as int64_t, 18446744073709551615 would become
        // -1 and pass the range check. Zero and negative sizes are accepted here and refused by
        // isValid.
        const auto &size = object.at("model_size_kB");
        if (!size.is_number_integer()
            || (size.is_number_unsigned()
                    ? size.get<uint64_t>() > uint64_t(INT32_MAX)
                    : size.get<int64_t>() < INT32_MIN || size.get<int64_t>() > INT32_MAX))
            throw std::invalid_argument("model_size_kB is not a 32-bit integer");
        record.sizeKB = size.get<int32_t>();
        const auto &hash = object.at("model_hash");
        // A negative or fractional number would be converted to some other unsigned value without
        // an error, and the comparison after a download would then fail for no visible reason.
        if (!hash.is_number_unsigned())
            throw std::invalid_argument("model_hash is not an unsigned integer");
        record.hash = hash.get<uint64_t>();
        if (object.contains("model_acknowledgments"))
            record.acknowledgments = object.at("model_acknowledgments");
        // A missing version is tolerated and parsed as empty text. One that is present but not a
        // string, such as 1.0 without quotes, throws and costs the whole record.
        const std::string versionText = object.contains("model_version")
                                            ? object.at("model_version").get<std::string>()
                                            : std::string();
        record.version = parseVersion(versionText);
        return record;
    } catch (const std::exception &e) {
        QVX_LOG_ERROR(kCategory, "Error while reading json: {}", e.what());
        return ModelInfo();
    }
}

std::vector<ModelInfo> parseModelsJson(const nlohmann::json &document)
{
    if (!document.is_object())
        (void)document.at("models");  // the library's type error for a document of another type
    std::vector<ModelInfo> records;
    // A missing or null "models" gives an empty list, not an error. Callers that need at least one
    // model must test for that, as listRemoteModels does.
    const nlohmann::json models = document.contains("models") ? document.at("models") : nullptr;
    for (const nlohmann::json &element : elementsOf(models)) {
        ModelInfo record = jsonObjectToModelInfo(element);
        if (record.isValid())
            records.push_back(std::move(record));
        else
            QVX_LOG_ERROR(kCategory, "The following ModelInfo is invalid:\n{}\nSkipping.",
                          record.toJson());
    }
    return records;
}

nlohmann::json readJsonFile(const Filesystem::File &file)
{
    const auto bytes = file.readBinary();
    if (!bytes)
        throw std::runtime_error("cannot read " + file.string());
    return nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, true, false);
}

bool writeJsonFile(const Filesystem::File &file, const nlohmann::json &document)
{
    try {
        // The document is turned into text before writeBinary is called, so text that cannot be
        // encoded throws while the old file is still untouched.
        if (file.writeBinary(document.dump(4)))
            return true;
        QVX_LOG_WARN(kCategory, "Failed to write to ai_models.json: could not write {}",
                     file.string());
    } catch (const std::exception &e) {  // text that is not UTF-8
        QVX_LOG_WARN(kCategory, "Failed to write to ai_models.json: {}", e.what());
    }
    return false;
}

// Rebuilds the catalogue around the record and writes it as a whole. A catalogue that parses badly
// or has an unexpected shape returns false, because writing a fresh one would lose the models it
// lists.
bool addModelToJsonFile(const ModelInfo &record, const Filesystem::Directory &folder)
{
    const Filesystem::File file(folder.string() + "/" + kCatalogueFile);
    std::optional<nlohmann::json> old;
    if (file.readBinary()) {
        try {
            nlohmann::json document = readJsonFile(file);
            // A file holding just null then fails the test for "models" and not the one for the
            // type.
            if (document.is_null())
                document = nlohmann::json::object();
            if (!document.is_object())
                throw std::invalid_argument("the catalogue is not an object");
            // Stricter than parseModelsJson, which also accepts an object or a single value: the
            // rebuilt list below is an array.
            if (!document.contains("models") || !document.at("models").is_array()) {
                QVX_LOG_ERROR(kCategory, "ai_models.json does not contain models");
                return false;
            }
            old = std::move(document);
        } catch (const std::exception &e) {
            QVX_LOG_ERROR(kCategory, "Failed to parse ai_models.json: {}", e.what());
            return false;
        }
    }
    nlohmann::json document;
    try {
        document["version"] = old && old->contains("version") ? old->at("version").get<int>() : 1;
    } catch (const std::exception &e) {
        QVX_LOG_ERROR(kCategory, "Failed to parse ai_models.json: {}", e.what());
        return false;
    }
    document["models"] = nlohmann::json::array();
    bool placed = false;
    // Compared in the form the catalogue holds: the model file by its last component.
    const nlohmann::json object = modelInfoToJsonObject(record);
    // The round trip shortens "v2/net.onnx" to "net.onnx". Compared with the full name, isUpdate
    // would miss the older entry.
    const ModelInfo stored = jsonObjectToModelInfo(object);
    if (old)
        for (const nlohmann::json &element : old->at("models")) {
            // A newer version takes the place of the older entry, so the order of the list is
            // kept. Other elements are copied as raw JSON, which preserves invalid entries and
            // members this code does not know. Testing for an object first avoids an error line
            // for each element of another type.
            if (element.is_object() && stored.isUpdate(jsonObjectToModelInfo(element))) {
                document["models"].push_back(object);
                placed = true;
            } else {
                document["models"].push_back(element);
            }
        }
    if (!placed)
        document["models"].push_back(object);
    return writeJsonFile(file, document);
}

}  // namespace detail
}  // namespace Quarvex::ModelsManager
