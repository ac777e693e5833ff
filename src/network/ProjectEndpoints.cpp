/*
 * Fetches the list of projects and the user's rights in one project, each with a single authorised
 * GET that blocks the calling thread under the JSON size limit. The two differ in how strictly
 * they read the answer: the list is given up at the first malformed element, while the rights
 * accept any body of a successful answer and read what is missing as not granted.
 */
#include "network/ProjectEndpoints.h"

#include "network/Network.h"

#include <Quarvex/Core/Url.h>

#include <QJsonArray>
#include <QJsonObject>

namespace Quarvex::Network {

std::vector<std::pair<QString, QString>> getProjectList(const Filesystem::Url &serverUrl,
                                                        AuthorizationProvider &provider)
{
    const JsonResponseLimit jsonLimit;
    // No task is passed, so this request reports no progress and cannot be cancelled.
    const Response response
        = blockingRequest(getProjectUrl(serverUrl, ""), provider, RequestType::Get,
                          ContentType::None, {}, true, nullptr);
    // The caller cannot tell a failure from a server without projects, as both give an empty list.
    if (!isSuccessStatus(response.status))
        return {};
    const QJsonDocument document = response.document();
    if (!document.isArray())
        return {};
    std::vector<std::pair<QString, QString>> projects;
    for (const QJsonValue entry : document.array()) {
        // An entry that is no object reads as an empty one here, so the lookups are harmless and
        // the check below rejects it.
        const QJsonObject project = entry.toObject();
        const QJsonValue name = project.value(QLatin1String("name"));
        const QJsonValue id = project.value(QLatin1String("id"));
        // One malformed element empties the list: a partial list would hide projects.
        if (!entry.isObject() || !name.isString() || !id.isDouble())
            return {};
        projects.emplace_back(name.toString(), QString::number(id.toInt()));
    }
    return projects;
}

std::optional<ProjectPermissions> getProjectPermissions(const Filesystem::Url &projectUrl,
                                                        AuthorizationProvider &provider,
                                                        Progress::Task *task)
{
    const JsonResponseLimit jsonLimit;
    const Response response = blockingRequest(projectResourceUrl(projectUrl, "/user/me"), provider,
                                              RequestType::Get, ContentType::Json, {}, true, task);
    if (!isSuccessStatus(response.status))
        return std::nullopt;
    const QJsonObject json = response.document().object();
    // Only a JSON true grants a right; a missing key, the text "true" or the number 1 all read as
    // false. The full rights that the struct starts with are therefore all overwritten below.
    auto flag = [&json](const char *key) { return json.value(QLatin1String(key)).toBool(false); };
    ProjectPermissions permissions;
    permissions.userId = json.value(QLatin1String("user_id")).toInt(0);
    // The server's key has a trailing blank.
    permissions.canDelete = flag("can_delete ");
    permissions.canEditConfig = flag("can_edit_config");
    permissions.canAddData = flag("can_add_data");
    permissions.canEditData = flag("can_edit_data");
    permissions.canDeleteData = flag("can_delete_data");
    permissions.canAnnotate = flag("can_annotate");
    return permissions;
}

}  // namespace Quarvex::Network
