#pragma once

#include <Quarvex/Testing/LoopbackHttpServer.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace Quarvex::Testing {

/// In-process stand-in of the annotation server's REST interface under "/api/v1/", stateful and
/// thread-safe: the server information, the login (the password grant at "/api/v1/token", and an
/// OpenID Connect identity provider under "/oidc" with discovery, device, authorization-code
/// (PKCE, a loopback redirect; the user at the browser is taken as logged in) and refresh
/// grants), the projects with their descriptions (created by POST as well), datasets (uploaded,
/// edited and deleted), their images, thumbnails, label maps with their versions, annotations,
/// permissions, metadata, locks and instructions, and per project the event stream with long
/// polls. Layer data is taken only under the dataset's lock token, and uploads whose fields do
/// not follow the server's contract are refused (422). A client's lock lasts as long as it
/// renews it within the lock lifetime; a lapsed lock is announced (event "8"). Every request is
/// kept in the base's request log. Changes made through its helpers are announced as events, as
/// the real server does. Tests override single answers with on()/reply() of the base, whose
/// newer routes win. State lives under the base's state mutex.
class FakeAnnotationServer : public LoopbackHttpServer
{
public:
    struct Info
    {
        std::string name = "Vindra Server";
        std::string version = "1.4.0";
        std::vector<std::string> versionWarnings;
        std::optional<std::string> recommendClientVersion;
        std::vector<std::string> supportedDataSourceLoaders;
    };

    FakeAnnotationServer();
    explicit FakeAnnotationServer(const TlsFiles &tls);
    /// Serves plain HTTP on a chosen port of 127.0.0.1 (the development server).
    explicit FakeAnnotationServer(int port);
    /// Joins the workers before the members their handlers use are destroyed.
    ~FakeAnnotationServer() override;

    /// The server restarted: `running` stops (its connections are cut) and a new server answers
    /// on the same port with what the real server keeps in its database (users, projects,
    /// datasets, layer data, locks, events and settings) but without the sessions: every token
    /// issued before is refused. Routes set with on()/reply() and the request log are not kept.
    static std::unique_ptr<FakeAnnotationServer>
    restarted(std::unique_ptr<FakeAnnotationServer> running);

    /// Replaces the answer of GET /api/v1/info.
    void setInfo(const Info &info);

    /// From now on project endpoints need "Authorization: Bearer <token>"; others get 401.
    /// nullopt lifts the requirement.
    void requireToken(std::optional<std::string> token);

    /// Appends an event to the project's stream with the next timestamp (returned) and wakes
    /// waiting polls. "timestamp" is set by the server.
    int pushEvent(int projectId, nlohmann::json event);
    int latestEventTimestamp(int projectId) const;
    /// How long a blocking poll waits for a newer event before it answers with an empty list.
    void setPollHold(std::chrono::milliseconds hold);
    /// Number of blocking polls waiting right now.
    int openPolls() const;
    /// Waits until `count` blocking polls are waiting; false after the timeout.
    bool waitForOpenPolls(int count, std::chrono::milliseconds timeout = std::chrono::seconds(10));

    /// The project address as the client builds it: baseUrl() + "/api/v1/projects/" + id.
    std::string projectUrl(int projectId) const;

    // ---- Login ------------------------------------------------------------------------------

    /// From now on project endpoints need a token this server issued and that has not expired.
    void requireLogin(bool required);
    /// A user of the password grant.
    void addUser(const std::string &username, const std::string &password);
    /// Offers the identity provider through "/api/v1/oidc"; off by default (404).
    void enableOidc(bool enabled);
    /// Seconds an issued access token lasts (3600 by default).
    void setTokenLifetime(int seconds);
    /// The user code of the newest device login, "" before any.
    std::string deviceUserCode() const;
    /// Grants the pending device login; with `automatically` every later one is granted at its
    /// first poll.
    void approveDevice(bool automatically = false);
    /// Makes the authorization endpoint send the browser back with "error=access_denied".
    void denyBrowserLogins(bool denied);
    /// Makes the token endpoints answer `status` with an OAuth2 error body (0: answer normally).
    void refuseTokens(int status);
    /// Whether the token was issued by this server and is still valid.
    bool isValidToken(const std::string &token) const;
    /// Every access and refresh token issued so far, in order.
    std::vector<std::string> issuedSecrets() const;

    // ---- Projects ---------------------------------------------------------------------------

    /// Adds a project from its description (the client's JSON form), giving ids to layers and
    /// labels that have none, and to the project unless the description names an unused one.
    /// Returns the project id.
    int addProject(nlohmann::json description);
    /// The current description, "id" included.
    nlohmann::json projectDescription(int projectId) const;
    /// Another user changes the project's configuration: `edit` works on the description, new
    /// layers, labels and tags get ids, the revision goes up by one, and the change is announced
    /// (event "1" listing the ids of the added, deleted and changed tags and layers).
    void editProjectAsOtherUser(int projectId, const std::function<void(nlohmann::json &)> &edit);
    /// Adds a dataset record ("name" at least; the fields the client requires are filled in)
    /// with an optional PNG thumbnail; announces it (event "2") unless `announce` is false.
    int addDataset(int projectId, nlohmann::json dataset, std::string thumbnailPng = {},
                   bool announce = true);
    /// Renames a dataset and announces it (event "3").
    void renameDataset(int projectId, int datasetId, const std::string &name);
    /// Deletes a dataset and announces it (event "4").
    void deleteDataset(int projectId, int datasetId);
    /// The answer of GET <project>/user/me; without one the endpoint answers 404.
    void setPermissions(int projectId, std::optional<nlohmann::json> permissions);
    void setInstructions(int projectId, std::string html);
    /// Makes PUT <project> answer `status` with a "detail" (0: take the change).
    void refuseProjectEdits(int status, std::string detail = {});
    /// Datasets locked by someone else, as GET <project>/locks reports them.
    void lockByOtherUser(int projectId, int datasetId);
    /// Locks the dataset for someone else as another client does: GET <project>/locks reports it
    /// and the project's events announce it.
    void lockAsOtherClient(int projectId, int datasetId);
    /// The token a dataset is locked under ("" for another user), nothing when it is not locked.
    std::optional<std::string> lockToken(int projectId, int datasetId) const;
    /// Ends a lock as if it had lapsed, and announces it (event "8").
    void releaseLock(int projectId, int datasetId);
    /// How long a client's lock lasts without renewal ("expires_in" of the lock answer, 180 s by
    /// default); a lock not renewed in time lapses and is announced (event "8").
    void setLockLifetime(std::chrono::seconds lifetime);

    // ---- Dataset data -----------------------------------------------------------------------

    /// The ids of the projects, in order.
    std::vector<int> projectIds() const;
    /// The dataset records of a project as GET <project>/datasets gives them.
    std::vector<nlohmann::json> datasets(int projectId) const;
    /// The native file GET <dataset>/download serves.
    void setDatasetImage(int projectId, int datasetId, std::string nativeFile);
    std::optional<std::string> datasetImage(int projectId, int datasetId) const;
    std::optional<std::string> datasetThumbnail(int projectId, int datasetId) const;
    /// The newest label map stored for a layer, and how many versions it has.
    std::optional<std::string> labelMap(int projectId, int datasetId, int layerId) const;
    int labelMapVersionCount(int projectId, int datasetId, int layerId) const;
    /// The annotation array stored for a layer (empty when none).
    nlohmann::json annotations(int projectId, int datasetId, int layerId) const;
    /// Makes DELETE of that dataset answer 403 and keep it.
    void refuseDeletion(int datasetId);
    /// The next `count` label-map and annotation uploads are cut off: nothing is stored and the
    /// answer stalls after its headers until releaseStalls() closes the connection.
    void dropLayerUploads(int count);
    /// Makes PUT <dataset> answer `status` (0: take the change).
    void refuseDatasetEdits(int status);

protected:
    /// Whether the request carries the required token (always true without a requirement).
    bool isAuthorized(const HttpRequest &request) const;
    static HttpReply unauthorized();
    static HttpReply notFound();

private:
    struct Layer
    {
        std::vector<std::string> versions;        // stored label maps, oldest first
        std::map<int, std::string> versionNames;  // by version (1 for the oldest)
        std::string thumbnail;
        nlohmann::json annotations = nlohmann::json::array();
    };
    struct Project
    {
        nlohmann::json description;
        std::vector<nlohmann::json> datasets;
        std::map<int, std::string> thumbnails;
        std::map<int, std::string> images;
        std::map<std::pair<int, int>, Layer> layers;  // by dataset and layer id
        std::map<int, std::string> locks;  // dataset id to lock token ("" for another user)
        /// When the client locks lapse unless renewed (none for another user's).
        std::map<int, std::chrono::steady_clock::time_point> lockExpiry;
        std::optional<nlohmann::json> permissions;
        nlohmann::json metaData = nlohmann::json::object();
        std::string instructions;
    };
    struct Token
    {
        std::string accessToken;
        std::string refreshToken;
        std::chrono::system_clock::time_point expiresAt;
    };

    void installRoutes();
    /// Lets the client locks whose time is up lapse, announcing each; caller holds the state
    /// lock. Whether any lapsed.
    bool expireLocksLocked();
    void sweepLocks();
    void installLoginRoutes();
    void installProjectRoutes();
    void installDatasetRoutes();
    using ProjectHandler = std::function<HttpReply(const HttpRequest &, Project &)>;
    /// A route under a project's address: authorised, 404 for an unknown project, the handler
    /// under the state lock.
    void projectRoute(const std::string &method, const std::string &suffix, ProjectHandler handler);
    /// Answers a multipart upload of layer data held under the lock token of the form.
    HttpReply storeLayerData(const HttpRequest &request, Project &project);
    HttpReply issueToken(bool withRefreshToken);  // caller holds the state lock
    Project *findProject(int projectId);          // caller holds the state lock
    const Project *findProject(int projectId) const;
    static nlohmann::json *findDataset(Project &project, int datasetId);
    int pushEventLocked(int projectId, nlohmann::json event);
    HttpReply serveEvents(const HttpRequest &request, int projectId);
    int latestLocked(int projectId) const;  // caller holds the state lock

    Info m_info;
    std::optional<std::string> m_requiredToken;
    std::map<int, std::vector<nlohmann::json>> m_events;
    std::chrono::milliseconds m_pollHold{std::chrono::seconds(20)};
    int m_openPolls = 0;

    bool m_requireLogin = false;
    bool m_oidc = false;
    int m_tokenLifetime = 3600;
    int m_refuseTokens = 0;
    std::map<std::string, std::string> m_users;
    std::vector<Token> m_tokens;
    struct AuthorizationCode
    {
        std::string redirectUri;
        std::string codeChallenge;
    };
    std::map<std::string, AuthorizationCode> m_authorizationCodes;
    bool m_denyBrowserLogins = false;
    std::string m_deviceCode;
    std::string m_deviceUserCode;
    bool m_deviceApproved = false;
    bool m_autoApproveDevice = false;
    int m_counter = 0;

    std::map<int, Project> m_projects;
    int m_nextProjectId = 1;
    int m_nextId = 100;
    int m_refuseEdits = 0;
    std::string m_refuseEditsDetail;
    int m_refuseDatasetEdits = 0;
    int m_dropUploads = 0;
    std::vector<int> m_refusedDeletions;
    std::chrono::seconds m_lockLifetime{180};

    // The sweeper lets locks lapse on time, so that waiting polls hear of it.
    std::mutex m_sweepMutex;
    std::condition_variable m_sweepWake;
    bool m_stopSweeping = false;
    std::thread m_sweeper;
};

}  // namespace Quarvex::Testing
