/*
 * Serves a model catalogue and its files over loopback HTTP, from memory or from a folder on disk.
 * One GET handler answers the requests, while publish() packs a model with the real packing code,
 * stores its two files and then adds its record to the catalogue. The handler and the calling test
 * share the stored state, so each access takes lockState() first. The models catalogue is pointed
 * at this server for as long as the object lives.
 */
#include "support/FakeModelServer.h"

#include "ml/ModelPacking.h"

#include <Quarvex/Testing/TestEnvironment.h>

#include <filesystem>
#include <stdexcept>

namespace Quarvex::Testing {

FakeModelServer::FakeModelServer()
{
    on("GET", "/(.+)", [this](const HttpRequest &request) {
        const std::string name = request.pathMatches.at(0);
        // Held until the reply is built, so a change made by the test falls wholly before or after
        // a request.
        const auto lock = lockState();
        // A served folder comes before all else: the catalogue text, the records and the published
        // files are then ignored.
        if (m_folder) {
            const std::string path = *m_folder + "/" + name;
            // The added slashes let one search find a ".." part at the start, middle or end:
            // "a/.." becomes "/a/../" and is refused, while "a..b" passes.
            const bool inside = ("/" + name + "/").find("/../") == std::string::npos;
            if (!inside || !std::filesystem::is_regular_file(path))
                return HttpReply::text("no such file", 404);
            HttpReply reply = HttpReply::text(readFileBytes(path));
            reply.contentType = "application/octet-stream";
            return reply;
        }
        if (name == "ai_models.json") {
            if (m_catalogueText)
                return HttpReply::json(*m_catalogueText);
            return HttpReply::json(nlohmann::json{{"version", 1}, {"models", m_records}}.dump(4));
        }
        const auto it = m_files.find(name);
        if (it == m_files.end())
            return HttpReply::text("no such file", 404);
        HttpReply reply = HttpReply::text(it->second);
        reply.contentType = "application/octet-stream";
        return reply;
    });
    ModelsManager::setModelServerUrlForTests(baseUrl());
}

// The server is stopped here and not left to the base class, because the handler uses members that
// are gone by the time the base destructor runs.
FakeModelServer::~FakeModelServer()
{
    ModelsManager::setModelServerUrlForTests(std::nullopt);
    stop();
}

ModelsManager::ModelInfo
FakeModelServer::publish(const std::string &modelName, const std::string &configYaml,
                         const std::string &modelBytes, const std::string &configName,
                         const std::string &modelFileName, const std::string &version,
                         std::optional<nlohmann::json> acknowledgments)
{
    // The folder is temporary, so the packed files are read into memory before this returns.
    TemporaryDirectory dir("qvx-model-pack");
    writeFileBytes(dir.file("config.yaml"), configYaml);
    writeFileBytes(dir.file("model.bin"), modelBytes);
    ModelsManager::PackRequest request;
    request.configPath = dir.file("config.yaml");
    request.modelPath = dir.file("model.bin");
    request.modelName = modelName;
    request.version = version;
    request.outputFolder = dir.file("out");
    request.configName = configName;
    request.modelFileName = modelFileName;
    request.acknowledgments = std::move(acknowledgments);
    // A missing key or a failed packing throws before anything is stored, so the server keeps what
    // it had.
    const auto key = ModelsManager::deploymentKey();
    if (!key)
        throw std::runtime_error("no deployment key");
    const auto record = ModelsManager::packModel(request, *key);
    if (!record)
        throw std::runtime_error(record.error().message);
    // The packer's output is found under its local file name but served under the catalogue name.
    // Both files are stored before the record is listed, so no listed model lacks its files.
    setFile(configName,
            readFileBytes(dir.file("out") + "/" + ModelsManager::localFileName(configName)));
    setFile(modelFileName,
            readFileBytes(dir.file("out") + "/" + ModelsManager::localFileName(modelFileName)));
    list(*record);
    return *record;
}

void FakeModelServer::list(const ModelsManager::ModelInfo &record)
{
    auto object = nlohmann::json::parse(record.toJson());
    object["model_file_name"] = record.modelFileName;  // as published, folder parts included
    const auto lock = lockState();
    m_records.push_back(std::move(object));
}

// A second call with the same name replaces the bytes, whereas list() appends and keeps both
// records.
void FakeModelServer::setFile(const std::string &name, const std::string &bytes)
{
    const auto lock = lockState();
    m_files[name] = bytes;
}

std::string FakeModelServer::file(const std::string &name) const
{
    const auto lock = lockState();
    const auto it = m_files.find(name);
    // An unknown name gives an empty string, just as an empty file does.
    return it == m_files.end() ? std::string() : it->second;
}

void FakeModelServer::serveFolder(const std::string &folder)
{
    const auto lock = lockState();
    m_folder = folder;
}

void FakeModelServer::setCatalogueText(const std::string &text)
{
    const auto lock = lockState();
    m_catalogueText = text;
}

}  // namespace Quarvex::Testing
