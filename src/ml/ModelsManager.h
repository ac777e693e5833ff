#pragma once

#include <Quarvex/Core/Cryptography.h>
#include <Quarvex/Core/Expected.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Quarvex {
class Progress;
namespace Filesystem {
class Directory;
}
namespace ML {
class EngineFactory;
class MachineLearningModel;
}  // namespace ML
}  // namespace Quarvex

/// The catalogue of downloadable segmentation models: records, the models folder with its
/// "ai_models.json", the model server, downloads and model creation. Failures are values and log
/// lines in category "ModelsManager"; nothing here shows a message box. The functions run on the
/// calling thread; the two that reach the server need the thread's network transfer handle.
namespace Quarvex::ModelsManager {

/// One catalogue record: a model file and its configuration file, both enciphered with the
/// deployment key.
struct ModelInfo
{
    struct Version
    {
        int32_t major = 0;
        int32_t minor = 0;
        int32_t patch = 0;
    };

    std::string configName;
    std::string modelName;
    std::string modelFileName;
    Version version;
    int32_t sizeKB = 0;
    /// Hashing::murmur64 of the deciphered model file.
    uint64_t hash = 0;
    /// Credits of the model, kept verbatim; the info box reads {work: {Authors, Website, License}}.
    std::optional<nlohmann::json> acknowledgments;

    ModelInfo() = default;
    ModelInfo(const ModelInfo &) = default;
    ModelInfo &operator=(const ModelInfo &) = default;
    /// The moved-from record has empty texts and no acknowledgments.
    ModelInfo(ModelInfo &&other) noexcept;
    ModelInfo &operator=(ModelInfo &&other) noexcept;

    /// Names, version, size and hash; not the acknowledgments.
    bool operator==(const ModelInfo &other) const;
    bool operator!=(const ModelInfo &other) const { return !(*this == other); }
    /// A later version of the same entry: greater version, same names, size and hash.
    bool isUpdate(const ModelInfo &other) const;
    /// Names present and usable as file names in the models folder (not the folder's catalogue
    /// files, and two different files), major and minor >= -1, size > 0.
    bool isValid() const;
    bool isEmpty() const;
    /// Compact one-line JSON of the record.
    std::string toJson() const;
    /// Reads a record from JSON text; text that is not JSON throws nlohmann::json::parse_error.
    static ModelInfo fromJson(const std::string &text);
};

/// Hash for sets of records, consistent with operator==.
struct ModelInfoHash
{
    std::size_t operator()(const ModelInfo &record) const;
};

/// The name under which a catalogue name lives in the models folder: its last path component.
std::string localFileName(const std::string &catalogueName);

/// 0 for a legacy folder ("models.json"), the "version" of "ai_models.json", or nothing.
std::optional<int> modelsJsonVersion(const Filesystem::Directory &folder);
/// Migrates a legacy catalogue; true only when a migrated "ai_models.json" was written (the
/// legacy file is removed after that).
bool updateModelsJsonToLatest(const Filesystem::Directory &folder, Progress *progress);

/// The model server's valid records in catalogue order, or an error text.
Utils::Expected<std::vector<ModelInfo>, std::string> listRemoteModels(Progress *progress);
/// Installs the record's two files into the folder and adds it to the catalogue; nothing on
/// success, else the error text. Nothing of a failed download stays in the folder. A record
/// whose files would replace those of another installed model is refused; the same record
/// again and an update of an installed one (ModelInfo::isUpdate) replace their own files.
std::optional<std::string> downloadModel(const ModelInfo &record,
                                         const Filesystem::Directory &folder, Progress *progress);
/// One entry per valid record of the folder's catalogue: the record when its files are present,
/// else an error text; records by name first, then errors by text.
std::vector<Utils::Expected<ModelInfo, std::string>>
listLocalModels(const Filesystem::Directory &folder, Progress *progress);

/// Whether the factory has the engine that runs the record's model file: "onnx" files need the
/// "onnx" engine, "pt" files the "torch" engine (extensions compared exactly); anything else, or
/// no factory, cannot run.
bool hasEngineFor(const ModelInfo &record, const ML::EngineFactory *factory);
/// The runnable model of an installed record in the folder named by the `modelsLocalDir`
/// setting, deciphered in memory; null with a log line on failure. Calls must not overlap.
std::unique_ptr<ML::MachineLearningModel> createModel(const ModelInfo &record);

/// The model server's base address without a trailing "/": the setting `modelsDownloadUrl`
/// when it holds one (any address below which "ai_models.json" and the model files lie), else
/// the deployment's server. Read on every call, so a changed setting counts at once.
std::string modelServerUrl();
/// Points the model server at a fake (nothing: the real server again). Tests only.
void setModelServerUrlForTests(std::optional<std::string> url);

/// Global settings value holding the deployment key as 64 hexadecimal digits.
inline constexpr const char *kDeploymentKeySetting = "modelsDeploymentKey";
/// The deployment key: the setting when it holds one, else the build's default key. Nothing
/// when the setting holds text that is not a key (logged).
std::optional<Cryptography::MonoCypher::Key> deploymentKey();

}  // namespace Quarvex::ModelsManager
