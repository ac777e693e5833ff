/*
 * Deciphers a model's configuration and model file into memory and has the machine-learning module
 * build the model from them. createModel stores both under their local file names in one
 * repository registered with Resource, then passes on only the configuration's name. The
 * repository is created by the first call that gets that far and shared by later ones. Its maps
 * are guarded by a mutex, since lookups may come while another model is being stored.
 */
#include "common/VindraSettings.h"
#include "ml/MlModule.h"
#include "ml/ModelCatalogueFile.h"

#include <Quarvex/Core/Cryptography.h>
#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Resource.h>
#include <Quarvex/ML/Engine.h>
#include <Quarvex/ML/MachineLearningModel.h>

#include <map>
#include <mutex>

namespace Quarvex::ModelsManager {

using namespace detail;

namespace {

/// Deciphered model and configuration files, served by name to the machine-learning framework.
/// Only this process's memory ever holds the plain bytes. Queried from any thread.
class ModelsManagerMLRepository final : public Resource::Repository
{
public:
    ~ModelsManagerMLRepository() override
    {
        // Unregistering comes first, so that Resource does not keep listing a repository whose
        // contents are already gone. It was registered by plain pointer, which would dangle after
        // destruction.
        Resource::removeRepository(this);
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_models.clear();
        m_configs.clear();
    }

    std::string name() const override { return "ModelsManagerMLRepository"; }

    bool contains(const std::string_view &key) const override
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // The transparent comparator of Map lets a string_view be looked up without building a
        // string.
        return m_models.count(key) || m_configs.count(key);
    }

    // Hands out a copy made under the lock, so the caller's bytes stay intact when a later
    // setModel or setConfig replaces the entry. A name present in both maps yields the model.
    std::optional<ByteBuffer> query(const std::string_view &key) const override
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (const auto it = m_models.find(key); it != m_models.end())
            return it->second;
        if (const auto it = m_configs.find(key); it != m_configs.end())
            return it->second;
        return std::nullopt;
    }

    /// Stores the bytes under the name, replacing older content: after a download replaced a
    /// model, the next creation runs the new one.
    void setModel(const std::string &key, ByteBuffer bytes)
    {
        set(m_models, key, std::move(bytes));
    }
    void setConfig(const std::string &key, ByteBuffer bytes)
    {
        set(m_configs, key, std::move(bytes));
    }

private:
    using Map = std::map<std::string, ByteBuffer, std::less<>>;
    void set(Map &map, const std::string &key, ByteBuffer bytes)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // A new key starts as an empty buffer, which no reader sees because the lock is held until
        // it is filled. Equal content leaves the stored buffer as it is.
        auto &slot = map[key];
        if (slot != bytes)
            slot = std::move(bytes);
    }

    mutable std::mutex m_mutex;
    Map m_models;
    Map m_configs;
};

// Owns the repository, while Resource holds only the plain pointer. Entries stay until the
// repository is destroyed, or are replaced when the same name is stored again.
std::unique_ptr<ModelsManagerMLRepository> g_repo;

}  // namespace

// Goes by the extension of the model file alone: "net.pt" needs the "torch" engine and "net.onnx"
// the "onnx" one. Other extensions and a null factory give false.
bool hasEngineFor(const ModelInfo &record, const ML::EngineFactory *factory)
{
    if (!factory)
        return false;
    const std::string extension = Filesystem::Path(record.modelFileName).extension();
    if (extension == "onnx")
        return factory->hasEngine("onnx");
    if (extension == "pt")
        return factory->hasEngine("torch");
    return false;
}

// Each check that fails logs its cause and returns nullptr. The cheap checks on folder, record and
// files come before any deciphering.
std::unique_ptr<ML::MachineLearningModel> createModel(const ModelInfo &record)
{
    const Filesystem::Directory folder(std::string(VindraSettings().modelsLocalDir));
    if (folder.empty() || !folder.exists()) {
        QVX_LOG_WARN(kCategory,
                     "Cannot create model: models path does not exist or is not a directory.");
        return nullptr;
    }
    if (!record.isValid()) {
        QVX_LOG_ERROR(kCategory, "Model info is invalid!");
        return nullptr;
    }
    const std::string configName = localFileName(record.configName);
    const std::string modelName = localFileName(record.modelFileName);
    const Filesystem::File configFile = folder / configName;
    const Filesystem::File modelFile = folder / modelName;
    if (!configFile.exists()) {
        QVX_LOG_WARN(kCategory, "Cannot create model: model configuration file {} does not exist.",
                     configFile.string());
        return nullptr;
    }
    if (!modelFile.exists()) {
        QVX_LOG_WARN(kCategory, "Cannot create model: model file {} does not exist.",
                     modelFile.string());
        return nullptr;
    }
    // Fetched once, so both files are deciphered with the same key even if the setting changes
    // meanwhile. Without a key the lambda gives nullopt, which is reported as a decryption error.
    const auto key = deploymentKey();
    const auto decipher = [&key](const Filesystem::File &file) -> std::optional<ByteBuffer> {
        const auto sealed = file.readBinary();
        if (!sealed || !key)
            return std::nullopt;
        return Cryptography::MonoCypher::decrypt(*sealed, *key);
    };
    auto config = decipher(configFile);
    if (!config) {
        QVX_LOG_WARN(kCategory, "Cannot create model: error when decrypting config file");
        return nullptr;
    }
    auto model = decipher(modelFile);
    if (!model) {
        QVX_LOG_WARN(kCategory, "Cannot create model: error when decrypting model file");
        return nullptr;
    }
    // Reached only when both files were deciphered, so a failure never leaves a new configuration
    // beside an old model.
    if (!g_repo) {
        g_repo = std::make_unique<ModelsManagerMLRepository>();
        Resource::addRepository(g_repo.get());
    }
    // Both entries must be in place before create runs, since it receives a name and no bytes. The
    // names are the local ones, so models that share a local file name also share the entry, and
    // the last one stored counts.
    g_repo->setConfig(configName, std::move(*config));
    g_repo->setModel(modelName, std::move(*model));
    return MlModule::create(configName, ML::PredictionOutput::FromConfig);
}

}  // namespace Quarvex::ModelsManager
