/*
 * Reads a project's window-level presets from its server meta data and writes new ones back.
 * Failures are logged and reach the caller just as an empty table or as false. Storing does not
 * rely on an earlier fetch: it reads the meta data again, has the table add its new presets to
 * that copy and sends the result.
 */
#include "network/ProjectMetaData.h"
#include "views/annotation/WindowingPresets.h"

#include <Quarvex/Core/Log.h>

namespace Quarvex {

namespace {
constexpr const char *kPresetsCategory = "Vindra.AnnotationView";
}

WindowingPresetTable fetchServerWindowingPresets(const Filesystem::Url &projectUrl,
                                                 Network::AuthorizationProvider &provider,
                                                 Progress::Task *task)
{
    WindowingPresetTable table;
    auto metaData = Network::getProjectMetaData(projectUrl, provider, task);
    if (!metaData) {
        // A cancelled read was the user's choice, not a fault of the server.
        if (!task || !task->wasCanceled())
            QVX_LOG_WARN(kPresetsCategory, "No window-level presets from the server: {}",
                         metaData.error().message);
        return table;
    }
    table.readMetaData(*metaData);
    return table;
}

void loadServerWindowingPresets(WindowingPresetTable &table, const Filesystem::Url &projectUrl,
                                Network::AuthorizationProvider &provider)
{
    // The table is replaced whole, so a failed read leaves it empty.
    table = fetchServerWindowingPresets(projectUrl, provider);
}

bool storeServerWindowingPresets(WindowingPresetTable &table, const Filesystem::Url &projectUrl,
                                 Network::AuthorizationProvider &provider, Progress::Task *task)
{
    bool stored = false;
    // Without new presets the server is not contacted and the result is false, so false alone does
    // not mean a failure.
    if (table.newCount() > 0) {
        auto metaData = Network::getProjectMetaData(projectUrl, provider, task);
        if (!metaData) {
            // Sending now would replace what the server holds with our presets alone.
            QVX_LOG_WARN(kPresetsCategory, "New window-level presets not sent: {}",
                         metaData.error().message);
        } else if (const auto updated = table.metaDataWithNewPresets(*metaData)) {
            const auto sent = Network::updateProjectMetaData(projectUrl, provider, *updated, task);
            if (sent)
                stored = true;
            else
                QVX_LOG_ERROR(kPresetsCategory, "New window-level presets not stored: {}",
                              sent.error().message);
        }
    }
    // Runs after a failed read or send too, so presets that did not reach the server are gone from
    // this table.
    table.clear();
    return stored;
}

}  // namespace Quarvex
