#pragma once

#include "ml/ModelsManager.h"

#include <QString>

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace Quarvex {

class Progress;
namespace ML {
class EngineFactory;
}

/// State and decisions of the AI models page: which models the table lists and how, the models
/// ticked for download, and the downloads themselves. No widgets; the page binds to it.
class ModelsPageLogic
{
public:
    enum class RowStatus { Downloadable, Installed, NoEngine };
    struct Row
    {
        ModelsManager::ModelInfo record;
        RowStatus status = RowStatus::Installed;
        bool ticked = false;
    };
    /// What the two catalogues answered for one folder.
    struct Listings
    {
        std::vector<Utils::Expected<ModelsManager::ModelInfo, std::string>> local;
        Utils::Expected<std::vector<ModelsManager::ModelInfo>, std::string> remote
            = std::vector<ModelsManager::ModelInfo>();
    };
    struct Table
    {
        std::vector<Row> rows;
        /// The failed server listing's error; the rows are then the installed models only.
        std::optional<std::string> remoteError;
    };
    struct DownloadResult
    {
        std::string modelName;
        std::string error;  ///< empty on success
    };
    using ModelSet = std::unordered_set<ModelsManager::ModelInfo, ModelsManager::ModelInfoHash>;

    /// "invalid" when a part is -1, else "major.minor" or "major.minor.patch" (patch not 0).
    static QString versionText(const ModelsManager::ModelInfo &record);
    static QString sizeText(const ModelsManager::ModelInfo &record);

    /// Both listings for a folder; runs on any thread (it owns a transfer handle meanwhile).
    static Listings fetch(const std::string &folder, Progress *progress);

    /// True when the folder differs from the one the table was last built for.
    bool needsUpdate(const std::string &folder) const { return folder != m_tableDirectory; }
    /// The table is built again the next time (the page was shown).
    void forgetFolder() { m_tableDirectory.clear(); }
    const std::string &tableDirectory() const { return m_tableDirectory; }
    /// The rows for the folder's listings; remembers the folder and, when the server answered,
    /// keeps only ticks of models that are still downloadable.
    Table buildTable(const std::string &folder, const Listings &listings,
                     const ML::EngineFactory *factory);

    void setTicked(const ModelsManager::ModelInfo &record, bool ticked);
    const ModelSet &modelsToDownload() const { return m_modelsToDownload; }

    /// Downloads every ticked model into the folder, in set order. An error text (for the user)
    /// when the folder cannot be created or is not writable; then nothing is downloaded.
    Utils::Expected<std::vector<DownloadResult>, QString> downloadChosen(const std::string &folder,
                                                                         Progress *progress) const;
    /// The result box's rich text: successes, a line feed, failures; names escaped.
    static QString resultText(const std::vector<DownloadResult> &results);
    /// "Model: <name>.\nError: <error>\n\n" per failure; empty when nothing failed.
    static QString resultDetails(const std::vector<DownloadResult> &results);

private:
    std::string m_tableDirectory;
    ModelSet m_modelsToDownload;
};

}  // namespace Quarvex
