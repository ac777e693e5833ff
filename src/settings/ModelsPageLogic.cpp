/*
 * Merges the models found in a folder with the server's list into table rows, and downloads the
 * ticked ones. A fetch gathers both answers without touching any member, buildTable turns them
 * into rows and drops stale ticks, setTicked edits the tick set between builds, and downloadChosen
 * walks that set and returns one result per model, from which the two result texts are made. The
 * remembered folder and the tick set are the state these calls share.
 */
#include "settings/ModelsPageLogic.h"

#include "network/Network.h"

#include <Quarvex/Core/ByteSize.h>
#include <Quarvex/Core/Filesystem.h>

#include <algorithm>

namespace Quarvex {

QString ModelsPageLogic::versionText(const ModelsManager::ModelInfo &record)
{
    const auto &v = record.version;
    if (v.major == -1 || v.minor == -1 || v.patch == -1)
        return QStringLiteral("invalid");
    // A zero patch is left out: 1.2.0 reads "1.2", while 1.2.3 is written in full.
    if (v.patch != 0)
        return QStringLiteral("%1.%2.%3").arg(v.major).arg(v.minor).arg(v.patch);
    return QStringLiteral("%1.%2").arg(v.major).arg(v.minor);
}

QString ModelsPageLogic::sizeText(const ModelsManager::ModelInfo &record)
{
    // Clamped before the cast to unsigned: a size of -1 would otherwise wrap to
    // 18446744073709551615 KB instead of reading as zero.
    return QString::fromStdString(
        ByteSize::fromKB(uint64_t(std::max(0, record.sizeKB))).toString());
}

ModelsPageLogic::Listings ModelsPageLogic::fetch(const std::string &folder, Progress *progress)
{
    // Both listings must run between this call and deinitManager. A failed server listing is
    // carried in `remote` rather than returned early, so the release below is still reached.
    Network::initManager();
    Listings listings;
    listings.local = ModelsManager::listLocalModels(Filesystem::Directory(folder), progress);
    listings.remote = ModelsManager::listRemoteModels(progress);
    Network::deinitManager();
    return listings;
}

ModelsPageLogic::Table ModelsPageLogic::buildTable(const std::string &folder,
                                                   const Listings &listings,
                                                   const ML::EngineFactory *factory)
{
    // Set before the server's answer is looked at, so a failed server listing also counts as
    // built: needsUpdate stays false for this folder until forgetFolder is called.
    m_tableDirectory = folder;
    std::vector<ModelsManager::ModelInfo> installed;
    // Failed entries, models without an engine and repeats are dropped, so equal records in the
    // folder give one row.
    for (const auto &entry : listings.local)
        if (entry && ModelsManager::hasEngineFor(*entry, factory)
            && std::find(installed.begin(), installed.end(), *entry) == installed.end())
            installed.push_back(*entry);

    Table table;
    // Returns before m_modelsToDownload is replaced, so the ticks survive a failed server listing.
    // The rows keep the folder's order, as the sort below is not reached.
    if (!listings.remote) {
        for (const auto &record : installed)
            table.rows.push_back({record, RowStatus::Installed, false});
        table.remoteError = listings.remote.error();
        return table;
    }
    ModelSet selection;
    std::vector<ModelsManager::ModelInfo> seen;
    for (const auto &record : *listings.remote) {
        const bool usable = ModelsManager::hasEngineFor(record, factory);
        const bool isInstalled
            = std::find(installed.begin(), installed.end(), record) != installed.end();
        // Tested before the installed state because `installed` leaves out models without an
        // engine; one lying in the folder shows up here through its server record.
        if (!usable) {
            table.rows.push_back({record, RowStatus::NoEngine, false});
        } else if (isInstalled) {
            table.rows.push_back({record, RowStatus::Installed, false});
        } else {
            // A tick carries over just for a row that is still downloadable. With A, B and C
            // ticked, B now installed and C gone from the server, A alone stays in the set.
            const bool ticked = m_modelsToDownload.count(record) > 0;
            if (ticked)
                selection.insert(record);
            table.rows.push_back({record, RowStatus::Downloadable, ticked});
        }
        seen.push_back(record);
    }
    for (const auto &record : installed)
        if (std::find(seen.begin(), seen.end(), record) == seen.end())
            table.rows.push_back({record, RowStatus::Installed, false});
    // Stable, so records with equal names keep the server's order, followed by those found just in
    // the folder. The comparison is by code unit: "Zeta" comes before "alpha".
    std::stable_sort(table.rows.begin(), table.rows.end(), [](const Row &a, const Row &b) {
        return QString::fromStdString(a.record.modelName)
               < QString::fromStdString(b.record.modelName);
    });
    m_modelsToDownload = std::move(selection);
    return table;
}

void ModelsPageLogic::setTicked(const ModelsManager::ModelInfo &record, bool ticked)
{
    if (ticked)
        m_modelsToDownload.insert(record);
    else
        m_modelsToDownload.erase(record);
}

Utils::Expected<std::vector<ModelsPageLogic::DownloadResult>, QString>
ModelsPageLogic::downloadChosen(const std::string &folder, Progress *progress) const
{
    const Filesystem::Directory directory(folder);
    if (!directory.exists() && !directory.createRecursive())
        return Utils::makeUnexpected(
            QStringLiteral("Cannot create download directory for models."));
    if (!directory.isWritable())
        return Utils::makeUnexpected(QStringLiteral("Download directory is not writable."));
    std::vector<DownloadResult> results;
    Network::initManager();
    // A failure is recorded and the loop goes on, so one model cannot stop the rest. The ticks
    // stay set here; the next buildTable that finds the models installed removes them.
    for (const auto &record : m_modelsToDownload) {
        const auto error = ModelsManager::downloadModel(record, directory, progress);
        results.push_back({record.modelName, error.value_or(std::string())});
    }
    Network::deinitManager();
    return results;
}

QString ModelsPageLogic::resultText(const std::vector<DownloadResult> &results)
{
    QString succeeded, failed;
    for (const DownloadResult &result : results) {
        QString &list = result.error.empty() ? succeeded : failed;
        list += QStringLiteral("<li>") + QString::fromStdString(result.modelName).toHtmlEscaped()
                + QStringLiteral("</li>\n");
    }
    // Headings are added after the loop, and just to a list with items, so no heading stands above
    // an empty list.
    if (!succeeded.isEmpty())
        succeeded = QStringLiteral("<b>Downloaded successfully the following models:</b><ul>\n")
                    + succeeded + QStringLiteral("</ul>");
    if (!failed.isEmpty())
        failed = QStringLiteral("<b>Failed to download the following models:</b><ul>\n") + failed
                 + QStringLiteral("</ul>");
    return succeeded + QLatin1Char('\n') + failed;
}

QString ModelsPageLogic::resultDetails(const std::vector<DownloadResult> &results)
{
    QString details;
    for (const DownloadResult &result : results)
        if (!result.error.empty())
            details += QStringLiteral("Model: ") + QString::fromStdString(result.modelName)
                       + QStringLiteral(".\nError: ") + QString::fromStdString(result.error)
                       + QStringLiteral("\n\n");
    return details;
}

}  // namespace Quarvex
