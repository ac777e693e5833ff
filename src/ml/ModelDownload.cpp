#include "common/VindraSettings.h"
#include "ml/ModelCatalogueFile.h"
#include "network/Network.h"

#include <Quarvex/Core/AtomicFile.h>
#include <Quarvex/Core/Cryptography.h>
#include <Quarvex/Core/Hashing.h>
#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Progress.h>
#include <Quarvex/Core/String.h>
#include <Quarvex/Core/Url.h>

#include <fmt/format.h>

#include <algorithm>
#include <mutex>

namespace Quarvex::ModelsManager {

using namespace detail;

namespace {

/// The model server of this deployment, unless the setting `modelsDownloadUrl` names another.
constexpr const char *kModelsUrl = "https://models.quarvex.com";

std::mutex g_urlMutex;
std::optional<std::string> g_urlForTests;

/// The server address of a catalogue name: each "/"-separated segment percent-encoded.
Filesystem::Url fileUrl(const std::string &name)
{
    std::string path;
    for (const std::string &segment : String::split(name, "/"))
        path += "/" + Filesystem::Url::percentEncoded(segment, "?#%");
    return Filesystem::Url(modelServerUrl() + path);
}

/// A failed request as the user reads it: the transfer's cause when no answer came, else the
/// reason phrase of the status.
std::string failedRequest(const char *format, const Network::Response &response)
{
    const std::string reason = response.transferError.empty()
                                   ? Network::messageFromHttpStatus(response.status)
                                   : response.transferError;
    return fmt::format(fmt::runtime(format), reason, int(response.status));
}

/// What the enciphered model file may add to the size the catalogue gives for the model.
constexpr uint64_t kModelEnvelopeBytes = 64 * 1024;

std::unique_ptr<Progress::Task> busy(Progress *progress, const std::string &title)
{
    return progress ? progress->addBusyIndicator(title) : nullptr;
}

/// Refuses a record whose local files belong to another model of the folder's catalogue: its
/// download would replace them. The same record again and an update of an installed record own
/// their names. A catalogue that cannot be read is left to the catalogue update, which fails.
std::optional<std::string> nameOfAnotherModel(const ModelInfo &record,
                                              const Filesystem::Directory &folder)
{
    const Filesystem::File file(folder.string() + "/" + kCatalogueFile);
    if (!file.exists())
        return std::nullopt;
    std::vector<ModelInfo> installed;
    try {
        installed = parseModelsJson(readJsonFile(file));
    } catch (const std::exception &) {
        return std::nullopt;
    }
    // Compared as the catalogue holds it: the model file by its last component.
    const ModelInfo local = jsonObjectToModelInfo(modelInfoToJsonObject(record));
    const std::string ours[]
        = {localFileName(record.configName), localFileName(record.modelFileName)};
    for (const ModelInfo &other : installed) {
        if (other == local || local.isUpdate(other))
            continue;
        for (const std::string &theirs :
             {localFileName(other.configName), localFileName(other.modelFileName)})
            if (theirs == ours[0] || theirs == ours[1])
                return fmt::format(
                    "The file name '{}' is already used by the installed model '{}'.", theirs,
                    other.modelName);
    }
    return std::nullopt;
}

}  // namespace

std::string modelServerUrl()
{
    {
        const std::lock_guard<std::mutex> lock(g_urlMutex);
        if (g_urlForTests)
            return *g_urlForTests;
    }
    std::string url(VindraSettings().modelsDownloadUrl);
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    return url.empty() ? std::string(kModelsUrl) : url;
}

void setModelServerUrlForTests(std::optional<std::string> url)
{
    const std::lock_guard<std::mutex> lock(g_urlMutex);
    g_urlForTests = std::move(url);
}

Utils::Expected<std::vector<ModelInfo>, std::string> listRemoteModels(Progress *progress)
{
    const auto task = busy(progress, "Updating available models...");
    // The catalogue is JSON, whatever type the server declares.
    const Network::JsonResponseLimit jsonLimit;
    const Network::Response response = Network::blockingGetRequest(
        Filesystem::Url(modelServerUrl() + "/" + kCatalogueFile), task.get());
    if (!Network::isSuccessStatus(response.status)) {
        std::string error
            = failedRequest("Fetching the list of available models failed with: {} ({})", response);
        QVX_LOG_ERROR(kCategory, "{}", error);
        return Utils::makeUnexpected(std::move(error));
    }
    std::vector<ModelInfo> records;
    try {
        records = parseModelsJson(nlohmann::json::parse(response.body.begin(), response.body.end(),
                                                        nullptr, true, false));
    } catch (const std::exception &e) {
        QVX_LOG_ERROR(kCategory, "Parsing of ai_models.json failed: {}", e.what());
        return records;
    }
    if (records.empty())
        return Utils::makeUnexpected(std::string("Downloaded ai_models.json is invalid"));
    return records;
}

std::optional<std::string> downloadModel(const ModelInfo &record,
                                         const Filesystem::Directory &folder, Progress *progress)
{
    if (!folder.exists() && !folder.createRecursive())
        return "Could not create Directory at " + folder.string();
    if (!folder.isWritable())
        return std::string("Destination directory is not writable");
    if (!record.isValid())
        return std::string("Model info is invalid!");
    if (auto taken = nameOfAnotherModel(record, folder))
        return taken;

    // Local files take only the last component of the catalogue's names.
    const Filesystem::File configPath = folder / localFileName(record.configName);
    const Filesystem::File modelPath = folder / localFileName(record.modelFileName);

    auto task = busy(progress, fmt::format("Downloading {} config file...", record.modelName));
    Network::Response config;
    {
        // A model's configuration is a short text.
        const Network::JsonResponseLimit textLimit;
        config = Network::blockingGetRequest(fileUrl(record.configName), task.get());
    }
    if (!Network::isSuccessStatus(config.status))
        return failedRequest("Could not download model config file: {} ({})", config);
    // Both files stay temporary until the catalogue lists the model; leaving early drops them.
    AtomicFile configTemp(configPath.string());
    if (!(configTemp.open() && configTemp.write(config.body.data(), config.body.size())))
        return fmt::format("Could not save model config file to {}.", configPath.string());

    task.reset();
    task = busy(progress, fmt::format("Downloading {} model file...", record.modelName));
    Network::Response model;
    {
        // The catalogue promised the model's size: a server sending more is cut off there.
        const Network::ResponseSizeLimit promised(uint64_t(record.sizeKB) * 1024
                                                  + kModelEnvelopeBytes);
        model = Network::blockingGetRequest(fileUrl(record.modelFileName), task.get());
    }
    if (!Network::isSuccessStatus(model.status))
        return failedRequest("Could not download model file: {} ({})", model);
    {
        const auto key = deploymentKey();
        const auto plain = key ? Cryptography::MonoCypher::decrypt(model.body, *key) : std::nullopt;
        if (!plain || Hashing::murmur64(*plain) != record.hash)
            return std::string(
                "Could not download model file: file is corrupt (hash check failed)");
    }
    AtomicFile modelTemp(modelPath.string());
    if (!(modelTemp.open() && modelTemp.write(model.body.data(), model.body.size())))
        return fmt::format("Could not save model file to {}.", modelPath.string());

    if (!addModelToJsonFile(record, folder))
        return std::string("Could not add model to ai_models.json, changes are reverted.");

    if (!modelTemp.commit())
        return std::string("Error renaming temporary model file");
    if (!configTemp.commit())
        return std::string("Error renaming temporary config file");
    return std::nullopt;
}

std::vector<Utils::Expected<ModelInfo, std::string>>
listLocalModels(const Filesystem::Directory &folder, Progress *progress)
{
    std::vector<Utils::Expected<ModelInfo, std::string>> entries;
    // A download or catalogue write that was killed left its temporary file here. Only files
    // that no live process holds go: a download running in this or another instance keeps its
    // own.
    if (const int removed = Filesystem::removeUnheldTemporaryFiles(folder))
        QVX_LOG_INFO(kCategory, "Removed {} temporary file(s) left by interrupted downloads",
                     removed);
    if (modelsJsonVersion(folder) != 1 && !updateModelsJsonToLatest(folder, progress)) {
        QVX_LOG_ERROR(kCategory, "Could not update models json file!");
        return entries;
    }
    const Filesystem::File file(folder.string() + "/" + kCatalogueFile);
    if (!file.readBinary()) {
        QVX_LOG_ERROR(kCategory, "Could not read ai_models.json");
        return entries;
    }
    std::vector<ModelInfo> records;
    try {
        records = parseModelsJson(readJsonFile(file));
    } catch (const std::exception &e) {
        QVX_LOG_ERROR(kCategory, "Failed to parse ai_models.json: {}", e.what());
        return entries;
    }
    for (ModelInfo &record : records) {
        if (!folder.contains(localFileName(record.modelFileName)))
            entries.push_back(Utils::makeUnexpected(fmt::format(
                "The binary model for '{}' is missing. The referenced file '{}' does not exist",
                record.configName, record.modelFileName)));
        else if (!folder.contains(localFileName(record.configName)))
            entries.push_back(Utils::makeUnexpected(
                fmt::format("The configuration file '{}' for model '{}' does not exist",
                            record.configName, record.modelFileName)));
        else
            entries.push_back(std::move(record));
    }
    std::sort(entries.begin(), entries.end(), [](const auto &a, const auto &b) {
        if (a.has_value() != b.has_value())
            return a.has_value();
        return a.has_value() ? a->modelName < b->modelName : a.error() < b.error();
    });
    return entries;
}

}  // namespace Quarvex::ModelsManager
