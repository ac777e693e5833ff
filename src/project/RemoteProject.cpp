// Opening a project of an annotation server, its instructions and changes of its configuration.
#include "project/RemoteProject.h"

#include "dataset/DataDescriptor.h"
#include "dataset/DataDescriptorWriteBack.h"
#include "network/DatasetLocks.h"
#include "network/Network.h"
#include "network/RemoteEventListener.h"
#include "project/VindraPlugin.h"

#include <Quarvex/Core/Url.h>

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>

#include <fmt/format.h>

namespace Quarvex {

namespace {

// Blocks until the request ends. A failed transfer comes back as a Response without a success
// status, so each caller checks the status before it reads the document.
Network::Response get(const Filesystem::Url &url, Network::AuthorizationProvider &provider,
                      Progress::Task *task)
{
    // The project's description, its dataset list and its instructions: answers of a few
    // kilobytes, held to the JSON limit whatever type the server declares.
    const Network::JsonResponseLimit jsonLimit;
    return Network::blockingRequest(url, provider, Network::RequestType::Get,
                                    Network::ContentType::None, {}, true, task);
}

/// A progress task, or none without a progress.
std::unique_ptr<Progress::Task> taskOn(Progress *progress, const char *title)
{
    // Both titles belong to steps of unknown length, hence a busy indicator. The caller keeps the
    // task in a block of its own, so that one indicator is gone before the next is added.
    return progress ? progress->addBusyIndicator(title) : nullptr;
}

}  // namespace

bool Project::isRemoteProjectPath(const QString &path)
{
    return path.startsWith(QLatin1String("http://")) || path.startsWith(QLatin1String("https://"));
}

// Builds the project from several blocking requests in a fixed order: event timestamp,
// permissions, description, datasets, server information, locks. Except for permissions and server
// information, a failed step throws std::runtime_error, and the half-built project is destroyed
// with the unique_ptr.
std::unique_ptr<Project>
Project::loadRemoteProject(const std::string &address,
                           std::shared_ptr<Network::AuthorizationProvider> authProvider,
                           Progress *progress)
{
    // Has to come before the pointer is dereferenced for `provider`.
    if (!authProvider)
        throw std::runtime_error("Not logged in to the server.");
    Network::AuthorizationProvider &provider = *authProvider;
    const Filesystem::Url url(address);

    // Asked for before the project's data is read: an event that occurs while the rest loads is
    // then newer than the stored timestamp, and is not mistaken for one already contained in the
    // data.
    const auto timestamp = Network::queryLatestProjectEventTimestamp(url, provider);
    if (!timestamp)
        throw std::runtime_error(timestamp.error() == 403
                                     ? "You do not have access to this project."
                                     : "Could not retrieve latest event timestamp.");
    // An empty result is tolerated: the project then carries default-constructed permissions.
    const std::optional<Network::ProjectPermissions> fromServer
        = Network::getProjectPermissions(url, provider);
    const Permissions permissions = fromServer.value_or(Permissions{});

    // The first argument is true only when the server did answer and denies annotating; without an
    // answer it is false, whatever the default permissions say. `provider` names the object and
    // not the pointer moved away here, so the requests below go on using it.
    auto project = std::make_unique<Project>(fromServer ? !permissions.canAnnotate : false,
                                             Type::Remote, std::move(authProvider));
    // This is the address of the project itself, not of the server. Requests made later, such as
    // those of editProject(), are sent to it.
    project->m_settings.path = QString::fromStdString(address);
    project->m_permissions = permissions;
    project->m_latestEventTimestamp = *timestamp;

    {
        auto task = taskOn(progress, "Loading remote project...");
        const Network::Response response = get(url, provider, task.get());
        if (!Network::isSuccessStatus(response.status)) {
            if (response.status == 403)
                throw std::runtime_error("You don't have access to this project.");
            // A transfer that failed says why: no connection, an answer too large, ...
            throw std::runtime_error(response.transferError.empty()
                                         ? std::string("Could not retrieve project data")
                                         : "Could not retrieve project data: "
                                               + response.transferError);
        }
        const QJsonDocument document = response.document();
        if (!document.isObject())
            throw std::runtime_error("Invalid server reply");
        // Fills the project in place; a returned string is the reason why the description was not
        // accepted.
        if (auto error = fromJson(document.object(), *project))
            throw std::runtime_error(*error);
    }
    {
        auto task = taskOn(progress, "Retrieving project data...");
        const Network::Response response
            = get(Network::projectResourceUrl(url, "/datasets"), provider, task.get());
        if (!Network::isSuccessStatus(response.status))
            throw std::runtime_error("Could not retrieve datasets data");
        const QJsonDocument document = response.document();
        if (!document.isArray())
            throw std::runtime_error("Invalid server reply");
        // Collected apart and handed to the project only after the whole list has been read, so
        // m_descriptors never holds part of a list.
        std::vector<std::unique_ptr<DataDescriptor>> records;
        for (const QJsonValue entry : document.array()) {
            const QJsonObject object = entry.toObject();
            const QJsonValue id = object.value(QLatin1String("id"));
            // Accepts whole numbers that fit an int. A missing id, the string "17" or 3.5 ends the
            // loading, and so does an entry that is no object, since it converts to an empty one.
            // The id 17 becomes the identifier "17".
            if (!id.isDouble() || id.toInt(-1) == -1)
                throw std::runtime_error("Invalid descriptor ID");
            auto record = DataDescriptor::fromRemoteDesc(*project, QString::number(id.toInt()));
            record->configureFromRemote(object);
            records.push_back(std::move(record));
        }
        project->m_descriptors = std::move(records);
    }

    // Server information is optional: if it cannot be had, an empty ServerInfo takes its place and
    // loading continues.
    const Filesystem::Url server(Network::getServerUrl(url));
    auto info = Network::getServerInfo(server);
    project->m_serverInfo = info ? *info : Network::ServerInfo{};

    // Needs the records in place, because each locked identifier is looked up among them. Unlike
    // the server information, a missing answer is an error here, as the records would otherwise
    // appear unlocked. Identifiers without a record in the project are passed over.
    const auto locked = Network::getLocksState(url, provider);
    if (!locked)
        throw std::runtime_error("Could not retrieve locks state");
    for (const QString &id : *locked)
        if (DataDescriptor *record = project->findDescriptorFromID(id))
            DataDescriptor::WriteBack(*record).setLockedByOtherUser(true);

    // Checked once the description and the records are both in, and before a plugin gets to see
    // the project.
    if (!project->checkIdsUniqueness())
        throw std::runtime_error("Non-unique IDs in project");
    // Comes last, so plugins are told only about a project that loaded completely.
    notifyPluginsProjectLoaded(*project);
    return project;
}

// Does not report failure by exception: for a server project the returned text itself is the error
// message, e.g. "ERROR: Could not retrieve instructions (status: 404)", with status 0 when there
// is no provider. A folder without a readable instructions.html gives a null string.
QString Project::loadInstructions(Type type, const QString &path,
                                  Network::AuthorizationProvider *provider)
{
    if (type == Type::Remote) {
        if (!provider)
            return QStringLiteral("ERROR: Could not retrieve instructions (status: 0)");
        const Network::Response response
            = get(Network::projectResourceUrl(Filesystem::Url(path.toStdString()), "/instructions"),
                  *provider, nullptr);
        if (!Network::isSuccessStatus(response.status))
            return QStringLiteral("ERROR: Could not retrieve instructions (status: %1)")
                .arg(response.status);
        return QString::fromUtf8(response.bytes());
    }
    // A named pipe in the folder would block the open; only a regular file is read.
    QFile file(path + QStringLiteral("/instructions.html"));
    if (!QFileInfo(file).isFile() || !file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

namespace Network {

namespace {

// An answer that is not a JSON object yields an empty object here, so the message then rests on
// the failure reason alone.
std::string updateFailure(const Response &response)
{
    return withErrorDetails(
        fmt::format("Updating remote project failed ({})", failureReason(response)),
        response.document().object(), "\n\t");
}

}  // namespace

// Reports failure in its return value, whereas putProjectDescription() throws; the text for a
// refused request is the same, as both take it from updateFailure().
Utils::Expected<QJsonObject, std::string> getProjectDescription(const Filesystem::Url &projectUrl,
                                                                AuthorizationProvider &provider,
                                                                Progress::Task *task)
{
    const Response response = get(projectUrl, provider, task);
    if (!isSuccessStatus(response.status))
        return Utils::makeUnexpected(updateFailure(response));
    const QJsonDocument document = response.document();
    if (!document.isObject())
        return Utils::makeUnexpected(std::string("Invalid server reply"));
    return document.object();
}

void putProjectDescription(const Filesystem::Url &projectUrl, AuthorizationProvider &provider,
                           const QJsonObject &description, Progress::Task *task)
{
    // Kept in a named variable because the request is given only a view of these bytes, which must
    // stay alive until it returns.
    const QByteArray body = QJsonDocument(description).toJson();
    // Acts through its lifetime, as in get(): it has to exist while the request runs.
    const JsonResponseLimit jsonLimit;
    const Response response = blockingRequest(projectUrl, provider, RequestType::Put,
                                              ContentType::Json, bodyView(body), true, task);
    if (!isSuccessStatus(response.status))
        throw std::runtime_error(updateFailure(response));
}

void editProject(const Filesystem::Url &, AuthorizationProvider &provider,
                 Project::Settings settings, const std::vector<TagType> &tags,
                 const std::vector<std::unique_ptr<Project::PixelwiseLayer>> &pixelwise,
                 const std::vector<std::unique_ptr<Project::AnnotationLayer>> &geometric,
                 Progress::Task *task)
{
    // The target is the path in the settings, and the address parameter is not used. It is read
    // before the settings are moved into toJson().
    const Filesystem::Url address(settings.path.toStdString());
    putProjectDescription(address, provider,
                          Project::toJson(std::move(settings), tags, pixelwise, geometric), task);
}

}  // namespace Network
}  // namespace Quarvex
