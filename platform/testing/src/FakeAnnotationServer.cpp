/*
 * Imitates an annotation server inside the test process, keeping projects, datasets, label-map
 * layers, dataset locks, events and login tokens in memory. The constructors register the HTTP
 * routes and start a thread that lets old locks lapse; the destructor undoes this in a fixed
 * order. Route handlers and the public methods, which play the test's side or that of another
 * user, work on the same members, guarded by lockState(). A change that clients should learn of is
 * appended to the project's event list, and notifyStateChanged() then makes waiting event polls
 * look again. Methods whose names end in "Locked" expect the caller to hold that lock already.
 */
#include <Quarvex/Core/Url.h>
#include <Quarvex/Testing/FakeAnnotationServer.h>

#include <QByteArray>
#include <QCryptographicHash>

#include <algorithm>
#include <cstdint>
#include <random>
#include <regex>
#include <stdexcept>

namespace Quarvex::Testing {

namespace {

// The project id is the first capture group of every route built on this path, so a suffix's own
// groups start at index 1 of pathMatches.
const char *const kProjectPath = "/api/v1/projects/(\\d+)";

// Reads the project id from the first capture group, or gives -1 for a route without groups. The
// pattern captures digits only, which std::stoi needs.
int projectIdOf(const HttpRequest &request)
{
    return request.pathMatches.empty() ? -1 : std::stoi(request.pathMatches.front());
}

// Index 0 is the project, so the dataset id is index 1 and the layer id index 2. Use it for digit
// groups only: the lock token is also at index 2 in the lock routes but is text, and is read
// directly there.
int matchOf(const HttpRequest &request, std::size_t index)
{
    return request.pathMatches.size() > index ? std::stoi(request.pathMatches[index]) : -1;
}

/// The fields of an application/x-www-form-urlencoded body.
std::map<std::string, std::string> formFields(const std::string &body)
{
    std::map<std::string, std::string> fields;
    std::size_t start = 0;
    // For "a=1&b=2" the passes take "a=1" from 0 to 3 and "b=2" from 4 to 7, then start becomes 8
    // and the loop ends. An empty body or a trailing "&" gives one empty item, which is skipped
    // below.
    while (start <= body.size()) {
        std::size_t end = body.find('&', start);
        if (end == std::string::npos)
            end = body.size();
        std::string item = body.substr(start, end - start);
        // Plus signs become spaces before the percent-decoding; the other way round, a real plus
        // sent as "%2B" would be turned into a space as well.
        for (char &c : item)
            if (c == '+')
                c = ' ';
        // Only the first "=" splits the item, so a value may contain more of them. Without any,
        // substr(0, npos) takes the whole item as the key and the value is empty. A repeated key
        // keeps its last value.
        const std::size_t equals = item.find('=');
        if (!item.empty())
            fields[Filesystem::Url::percentDecoded(item.substr(0, equals))]
                = equals == std::string::npos
                      ? std::string()
                      : Filesystem::Url::percentDecoded(item.substr(equals + 1));
        start = end + 1;
    }
    return fields;
}

// Login errors carry a bare "error" code, as OAuth clients expect, unlike the "detail" replies of
// the project routes.
HttpReply oauthError(const std::string &error, int status = 400)
{
    return HttpReply::json(nlohmann::json{{"error", error}}.dump(), status);
}

/// A stored file as the server sends it.
HttpReply fileReply(std::string body, const char *contentType)
{
    HttpReply reply;
    reply.body = std::move(body);
    reply.contentType = contentType;
    return reply;
}

std::string randomHex(std::size_t length)
{
    // Each thread seeds an engine of its own once, so callers on different threads need no lock
    // for it.
    static thread_local std::mt19937_64 engine{std::random_device{}()};
    static const char *const digits = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < length; ++i)
        text += digits[engine() % 16];
    return text;
}

/// A new project's layers, labels and tags come with the id -1 or none.
bool hasId(const nlohmann::json &entry)
{
    // An id of 0 and a text id count as present; a missing id or any negative number does not.
    // find() on an entry that is no object gives end(), so such an entry counts as having none.
    const auto id = entry.find("id");
    return id != entry.end() && !(id->is_number() && id->get<double>() < 0);
}

/// The ids of the entries (tags or layers) added, deleted and changed between two lists.
std::map<std::string, nlohmann::json> idChanges(const nlohmann::json &before,
                                                const nlohmann::json &after)
{
    // All three keys exist from the start, so a kind without changes is reported as an empty list
    // rather than left out.
    std::map<std::string, nlohmann::json> changes{{"added", nlohmann::json::array()},
                                                  {"deleted", nlohmann::json::array()},
                                                  {"changed", nlohmann::json::array()}};
    // Indexing by id makes the comparison independent of the order in the lists: moving an entry
    // is no change. Entries without an integer id are left out.
    const auto byId = [](const nlohmann::json &list) {
        std::map<int, nlohmann::json> entries;
        for (const nlohmann::json &entry : list)
            if (entry.is_object() && entry.contains("id") && entry["id"].is_number_integer())
                entries[entry["id"].get<int>()] = entry;
        return entries;
    };
    const auto was = byId(before);
    const auto now = byId(after);
    // With ids 1 and 2 before, and 2 (with another name) and 3 after, this loop puts 3 in "added"
    // and 2 in "changed"; the loop below it puts 1 in "deleted".
    for (const auto &[id, entry] : now) {
        const auto old = was.find(id);
        if (old == was.end())
            changes["added"].push_back(id);
        else if (old->second != entry)
            changes["changed"].push_back(id);
    }
    for (const auto &entry : was)
        if (!now.count(entry.first))
            changes["deleted"].push_back(entry.first);
    return changes;
}

/// Gives ids to the layers and labels of a description that have none.
void assignIds(nlohmann::json &description, int &nextId)
{
    if (!description.contains("layers") || !description["layers"].is_array())
        return;
    // The counter belongs to the caller and moves on with each id given. From 10, a new layer with
    // two new labels takes 10, 11 and 12, and the next entry without an id takes 13. Entries that
    // have an id keep it.
    for (nlohmann::json &layer : description["layers"]) {
        if (!hasId(layer))
            layer["id"] = nextId++;
        if (!layer.contains("labels") || !layer["labels"].is_array())
            continue;
        for (nlohmann::json &label : layer["labels"])
            if (!hasId(label))
                label["id"] = nextId++;
    }
    if (description.contains("tags") && description["tags"].is_array())
        for (nlohmann::json &tag : description["tags"])
            if (!hasId(tag))
                tag["id"] = nextId++;
}

}  // namespace

// The routes capture `this` and the sweeping thread uses the members, so each constructor installs
// them in its body, when all members exist.
FakeAnnotationServer::FakeAnnotationServer()
{
    installRoutes();
}

FakeAnnotationServer::FakeAnnotationServer(const TlsFiles &tls)
    : LoopbackHttpServer(tls)
{
    installRoutes();
}

// Listens on a given port without TLS files. restarted() needs this so that the new server answers
// at the address clients already know.
FakeAnnotationServer::FakeAnnotationServer(int port)
    : LoopbackHttpServer(TlsFiles{}, port)
{
    installRoutes();
}

FakeAnnotationServer::~FakeAnnotationServer()
{
    {
        // The flag changes under the mutex that sweepLocks() holds between its check and its wait,
        // so the thread cannot miss the change.
        const std::lock_guard<std::mutex> lock(m_sweepMutex);
        m_stopSweeping = true;
    }
    m_sweepWake.notify_all();
    // The thread must end before m_sweeper is destroyed, since destroying a joinable std::thread
    // terminates the program.
    if (m_sweeper.joinable())
        m_sweeper.join();
    // Serving stops here and not only in the base class, because the handlers use members that are
    // gone by the time the base destructor runs.
    stop();
}

std::unique_ptr<FakeAnnotationServer>
FakeAnnotationServer::restarted(std::unique_ptr<FakeAnnotationServer> running)
{
    // The port is read first and the old server stopped next, so that the port is free when the
    // new server asks for it.
    const int port = running->port();
    running->stop();
    auto next = std::make_unique<FakeAnnotationServer>(port);
    {
        // The new server already has its sweeping thread running and its routes installed, so its
        // state needs the lock as much as the old one's.
        auto before = running->lockState();
        auto after = next->lockState();
        // Projects, events, users and counters move over, so ids and event timestamps go on
        // rising. Issued tokens, pending login codes and the refuse settings are not copied: after
        // a restart an access token from before is no longer valid and a client has to log in
        // again.
        next->m_info = running->m_info;
        next->m_requiredToken = running->m_requiredToken;
        next->m_events = running->m_events;
        next->m_pollHold = running->m_pollHold;
        next->m_requireLogin = running->m_requireLogin;
        next->m_oidc = running->m_oidc;
        next->m_tokenLifetime = running->m_tokenLifetime;
        next->m_users = running->m_users;
        next->m_counter = running->m_counter;
        next->m_projects = running->m_projects;
        next->m_nextProjectId = running->m_nextProjectId;
        next->m_nextId = running->m_nextId;
        next->m_lockLifetime = running->m_lockLifetime;
    }
    // The old server goes only after the block above has released its lock; destroying it inside
    // the block would destroy a mutex that is still held.
    running.reset();
    return next;
}
void FakeAnnotationServer::installRoutes()
{
    installDatasetRoutes();
    // Answers without a check of the login, so a client can ask what server this is before it has
    // a token.
    on("GET", "/api/v1/info", [this](const HttpRequest &) {
        auto lock = lockState();
        nlohmann::json body
            = {{"name", m_info.name},
               {"version", m_info.version},
               {"version_warnings", m_info.versionWarnings},
               {"supported_data_source_loaders", m_info.supportedDataSourceLoaders}};
        // The key is absent, not null, when no client version is recommended.
        if (m_info.recommendClientVersion)
            body["recommend_client_version"] = *m_info.recommendClientVersion;
        return HttpReply::json(body.dump());
    });
    // This route does not go through projectRoute(), because that holds the state lock for the
    // whole handler, while serveEvents() has to wait without it. An unknown project therefore
    // gives an empty list here and not 404.
    on("GET", std::string(kProjectPath) + "/events", [this](const HttpRequest &request) {
        if (!isAuthorized(request))
            return unauthorized();
        return serveEvents(request, projectIdOf(request));
    });
    // The reply is a bare JSON number, 0 for a project without events.
    on("GET", std::string(kProjectPath) + "/latest_event_timestamp",
       [this](const HttpRequest &request) {
           if (!isAuthorized(request))
               return unauthorized();
           return HttpReply::json(std::to_string(latestEventTimestamp(projectIdOf(request))));
       });
    installLoginRoutes();
    installProjectRoutes();
    // Started last, when the routes are in place; the destructor joins it.
    m_sweeper = std::thread([this] { sweepLocks(); });
}

// Answers with the events whose timestamp is above "timepoint". With events 1, 2 and 3,
// timepoint=1 gives 2 and 3 at once. With timepoint=3 and blocking=true the reply waits for event
// 4 or for the end of the hold time, and is an empty list in the latter case.
HttpReply FakeAnnotationServer::serveEvents(const HttpRequest &request, int projectId)
{
    int timepoint = 0;
    try {
        // Missing, non-numeric and too large values all make std::stoi throw, so one handler
        // covers them.
        timepoint = std::stoi(request.param("timepoint"));
    } catch (const std::exception &) {
        return HttpReply::json(R"({"detail":"timepoint must be an integer"})", 422);
    }
    const bool blocking = request.param("blocking") == "true";

    // Reads m_events without locking, so it is called only where the state lock is held.
    auto newer = [&] {
        nlohmann::json list = nlohmann::json::array();
        for (const nlohmann::json &event : m_events[projectId]) {
            if (event.at("timestamp").get<int>() > timepoint)
                list.push_back(event);
        }
        return list;
    };
    std::chrono::milliseconds hold{0};
    {
        auto lock = lockState();
        nlohmann::json list = newer();
        if (!list.empty() || !blocking)
            return HttpReply::json(list.dump());
        // The hold time is copied under the lock; a later setPollHold() affects new polls and not
        // this one.
        hold = m_pollHold;
        ++m_openPolls;
    }
    // Lets waitForOpenPolls() see the raised count. This comes after the block, with the state
    // lock released.
    notifyStateChanged();
    // The condition uses latestLocked() and takes no lock of its own. It only asks whether
    // something newer exists; the list itself is built again afterwards.
    waitUntil([&] { return latestLocked(projectId) > timepoint; }, hold);
    auto lock = lockState();
    --m_openPolls;
    return HttpReply::json(newer().dump());
}

void FakeAnnotationServer::setInfo(const Info &info)
{
    auto lock = lockState();
    m_info = info;
}

// While a fixed token is set, isAuthorized() accepts that one alone and ignores tokens from the
// login routes. std::nullopt goes back to the login rule.
void FakeAnnotationServer::requireToken(std::optional<std::string> token)
{
    auto lock = lockState();
    m_requiredToken = std::move(token);
}

// The form for callers that do not hold the state lock: it takes the lock, appends the event and
// wakes the waiting polls after releasing it.
int FakeAnnotationServer::pushEvent(int projectId, nlohmann::json event)
{
    int timestamp = 0;
    {
        auto lock = lockState();
        timestamp = pushEventLocked(projectId, std::move(event));
    }
    notifyStateChanged();
    return timestamp;
}

// The caller holds the state lock and calls notifyStateChanged() itself when polls should wake.
// Callers here use type 1 for a changed project, 2, 3 and 4 for a dataset added, changed and
// deleted, 5 for its thumbnail, 6 for a label map, 7 and 8 for locked and unlocked, and 9 for
// annotations.
int FakeAnnotationServer::pushEventLocked(int projectId, nlohmann::json event)
{
    std::vector<nlohmann::json> &events = m_events[projectId];
    // Timestamps are numbers per project, not clock times: the first event gets 1 and each later
    // one the last plus 1. The list therefore stays in rising order, which latestLocked() relies
    // on. A "timestamp" already in the event is overwritten.
    const int timestamp = events.empty() ? 1 : events.back().at("timestamp").get<int>() + 1;
    event["timestamp"] = timestamp;
    events.push_back(std::move(event));
    return timestamp;
}

int FakeAnnotationServer::latestEventTimestamp(int projectId) const
{
    auto lock = lockState();
    return latestLocked(projectId);
}

// Gives 0 for a project without events, one below the first timestamp, so a client that polls from
// this value misses nothing.
int FakeAnnotationServer::latestLocked(int projectId) const
{
    auto it = m_events.find(projectId);
    if (it == m_events.end() || it->second.empty())
        return 0;
    return it->second.back().at("timestamp").get<int>();
}

void FakeAnnotationServer::setPollHold(std::chrono::milliseconds hold)
{
    auto lock = lockState();
    m_pollHold = hold;
}

int FakeAnnotationServer::openPolls() const
{
    auto lock = lockState();
    return m_openPolls;
}

// Waits for exactly `count` polls, not for at least that many. A test can use it to be sure a
// client is waiting before it changes something.
bool FakeAnnotationServer::waitForOpenPolls(int count, std::chrono::milliseconds timeout)
{
    return waitUntil([&] { return m_openPolls == count; }, timeout);
}

std::string FakeAnnotationServer::projectUrl(int projectId) const
{
    return url("/api/v1/projects/" + std::to_string(projectId));
}

// Three rules in order: a fixed token from requireToken() decides alone; otherwise, without a
// required login, everyone passes; otherwise the bearer token must be one that issueToken() gave
// out and that has not expired.
bool FakeAnnotationServer::isAuthorized(const HttpRequest &request) const
{
    const std::optional<std::string> header = request.header("Authorization");
    {
        auto lock = lockState();
        // A missing header compares unequal to any text, so it is refused here without a check of
        // its own.
        if (m_requiredToken)
            return header == "Bearer " + *m_requiredToken;
        if (!m_requireLogin)
            return true;
    }
    // The block above has ended by now, because isValidToken() takes the state lock itself.
    const std::string prefix = "Bearer ";
    return header && header->compare(0, prefix.size(), prefix) == 0
           && isValidToken(header->substr(prefix.size()));
}

HttpReply FakeAnnotationServer::unauthorized()
{
    return HttpReply::json(R"({"detail":"Not authenticated"})", 401);
}

HttpReply FakeAnnotationServer::notFound()
{
    return HttpReply::json(R"({"detail":"Not Found"})", 404);
}

// ---- Login ----------------------------------------------------------------------------------

void FakeAnnotationServer::installLoginRoutes()
{
    // A 404 here tells the client that the server offers no OpenID login; enableOidc() switches
    // it.
    on("GET", "/api/v1/oidc", [this](const HttpRequest &) {
        auto lock = lockState();
        if (!m_oidc)
            return notFound();
        return HttpReply::json(
            nlohmann::json{{"authority_url", url("/oidc")}, {"client_id", "vindra"}}.dump());
    });
    // The discovery document points back at this server, which thus plays the identity provider as
    // well. The addresses come from url(), so they carry whatever port the server has.
    on("GET", "/oidc/.well-known/openid-configuration", [this](const HttpRequest &) {
        return HttpReply::json(nlohmann::json{
            {"issuer", url("/oidc")},
            {"authorization_endpoint", url("/oidc/auth")},
            {"device_authorization_endpoint", url("/oidc/device")},
            {"token_endpoint",
             url("/oidc/token")}}.dump());
    });
    // The browser login: a loopback redirect of a known client with an S256 challenge is sent
    // back at once with a one-time code, as after a login at the identity provider's page.
    on("GET", "/oidc/auth", [this](const HttpRequest &request) {
        const std::string redirect = request.param("redirect_uri");
        const std::string loopback = "http://127.0.0.1:";
        // A wrong client or address gets a plain 400 page. It must not be answered with a
        // redirect, since the address to redirect to is the very thing that was not accepted.
        if (request.param("client_id") != "vindra"
            || redirect.compare(0, loopback.size(), loopback) != 0)
            return HttpReply::text("Unknown client or redirect address", 400);
        // Appends the result to the redirect address, with "&" if that already has a query and "?"
        // if not, and returns the client's state so that it can match the answer to its request.
        auto back = [&](const std::string &query) {
            return HttpReply::redirect(
                redirect + (redirect.find('?') == std::string::npos ? "?" : "&") + query + "&state="
                + Filesystem::Url::percentEncoded(request.param("state"), "&=+#?/:;@$,!'()*[]"));
        };
        auto lock = lockState();
        if (m_denyBrowserLogins)
            return back("error=access_denied");
        if (request.param("response_type") != "code"
            || request.param("code_challenge_method") != "S256"
            || request.param("code_challenge").empty())
            return back("error=invalid_request");
        const std::string code = "ac-" + randomHex(24);
        // The code is stored with its redirect address and challenge, because the token request
        // has to repeat the one and prove the other.
        m_authorizationCodes[code] = {redirect, request.param("code_challenge")};
        return back("code=" + code);
    });
    on("POST", "/oidc/device", [this](const HttpRequest &request) {
        const auto fields = formFields(request.body);
        auto lock = lockState();
        if (fields.count("client_id") == 0 || fields.at("client_id") != "vindra")
            return oauthError("invalid_client", 401);
        // There is one device login at a time: a new request replaces both codes, and polling with
        // an earlier device code then gets "invalid_grant".
        m_deviceCode = "dc-" + randomHex(24);
        // Two groups of four hex digits, in capitals after the loop, such as "3F9A-07BC".
        m_deviceUserCode = randomHex(4) + "-" + randomHex(4);
        for (char &c : m_deviceUserCode)
            c = char(std::toupper(static_cast<unsigned char>(c)));
        // Each new request sets the approval anew. It starts approved only if approveDevice(true)
        // was called before; otherwise the test has to approve it.
        m_deviceApproved = m_autoApproveDevice;
        return HttpReply::json(nlohmann::json{
            {"device_code", m_deviceCode},
            {"user_code", m_deviceUserCode},
            {"verification_uri", url("/oidc/activate")},
            {"expires_in", 600},
            {"interval", 1}}.dump());
    });
    on("POST", "/oidc/token", [this](const HttpRequest &request) {
        const auto fields = formFields(request.body);
        // A missing field reads as empty text, so the comparisons below must not let empty match
        // empty.
        auto field = [&](const char *key) {
            auto it = fields.find(key);
            return it == fields.end() ? std::string() : it->second;
        };
        auto lock = lockState();
        // A nonzero m_refuseTokens is both the switch and the HTTP status to send; it refuses
        // every kind of grant.
        if (m_refuseTokens)
            return oauthError("invalid_grant", m_refuseTokens);
        const std::string grant = field("grant_type");
        if (grant == "urn:ietf:params:oauth:grant-type:device_code") {
            // The check for an empty m_deviceCode is needed: with no login pending, a request
            // without "device_code" would otherwise compare empty with empty and match.
            if (m_deviceCode.empty() || field("device_code") != m_deviceCode)
                return oauthError("invalid_grant");
            // The device code stays valid here, so the client can go on polling with it until the
            // login is approved.
            if (!m_deviceApproved)
                return oauthError("authorization_pending");
            // Cleared before the token is issued, so one approval yields one token.
            m_deviceCode.clear();
            return issueToken(true);
        }
        if (grant == "authorization_code") {
            const auto found = m_authorizationCodes.find(field("code"));
            if (found == m_authorizationCodes.end())
                return oauthError("invalid_grant");
            // Copied, because the erase below destroys the entry. The code is used up even if the
            // checks after it fail, so a client cannot try a second verifier with it.
            const AuthorizationCode issued = found->second;
            m_authorizationCodes.erase(found);  // a code is good for one grant
            // The S256 method: the SHA-256 hash of the verifier in URL-safe base64 without
            // padding. The 32 bytes give 43 characters, which must equal the challenge sent to the
            // auth route.
            const QByteArray challenge
                = QCryptographicHash::hash(QByteArray::fromStdString(field("code_verifier")),
                                           QCryptographicHash::Sha256)
                      .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
            if (field("client_id") != "vindra" || field("redirect_uri") != issued.redirectUri
                || challenge.toStdString() != issued.codeChallenge)
                return oauthError("invalid_grant");
            return issueToken(true);
        }
        if (grant == "refresh_token") {
            // issueToken() appends to m_tokens, which may move its elements and leave this loop's
            // reference dangling; that is harmless only because the loop returns at once. Tokens
            // from the password login have an empty refresh token, which a request without the
            // field would match if it were not for the first check.
            for (const Token &token : m_tokens)
                if (!token.refreshToken.empty() && token.refreshToken == field("refresh_token"))
                    return issueToken(true);
            return oauthError("invalid_grant");
        }
        return oauthError("unsupported_grant_type");
    });
    on("POST", "/api/v1/token", [this](const HttpRequest &request) {
        const auto fields = formFields(request.body);
        auto lock = lockState();
        if (m_refuseTokens)
            return oauthError("invalid_grant", m_refuseTokens);
        auto user = fields.find("username");
        auto password = fields.find("password");
        if (fields.count("grant_type") == 0 || fields.at("grant_type") != "password")
            return oauthError("unsupported_grant_type");
        // The order matters: the iterators are tested before they are used, and at() is reached
        // only for a user that exists.
        if (user == fields.end() || password == fields.end() || m_users.count(user->second) == 0
            || m_users.at(user->second) != password->second)
            return HttpReply::json(
                nlohmann::json{{"error", "invalid_grant"},
                               {"error_description", "Incorrect username or password"}}
                    .dump(),
                401);
        // The password login gives no refresh token, so the client has to log in again when the
        // access token expires.
        return issueToken(false);
    });
}

// The caller holds the state lock. The token is remembered in m_tokens, where isValidToken() and
// the refresh grant look it up.
HttpReply FakeAnnotationServer::issueToken(bool withRefreshToken)
{
    Token token;
    // The counter makes each token distinct and shows which belong together: the third login gives
    // "at-3-..." and, with a refresh token, "rt-3-...".
    token.accessToken = "at-" + std::to_string(++m_counter) + "-" + randomHex(16);
    if (withRefreshToken)
        token.refreshToken = "rt-" + std::to_string(m_counter) + "-" + randomHex(16);
    // isValidToken() wants this time to lie after the present, so a lifetime of 0 or less gives
    // tokens that have already expired, which lets a test provoke a refresh.
    token.expiresAt = std::chrono::system_clock::now() + std::chrono::seconds(m_tokenLifetime);
    nlohmann::json body{{"access_token", token.accessToken},
                        {"token_type", "bearer"},
                        {"expires_in", m_tokenLifetime}};
    if (withRefreshToken)
        body["refresh_token"] = token.refreshToken;
    m_tokens.push_back(std::move(token));
    return HttpReply::json(body.dump());
}

void FakeAnnotationServer::requireLogin(bool required)
{
    auto lock = lockState();
    m_requireLogin = required;
}

// Adding a name that exists replaces its password.
void FakeAnnotationServer::addUser(const std::string &username, const std::string &password)
{
    auto lock = lockState();
    m_users[username] = password;
}

void FakeAnnotationServer::denyBrowserLogins(bool denied)
{
    auto lock = lockState();
    m_denyBrowserLogins = denied;
}

void FakeAnnotationServer::enableOidc(bool enabled)
{
    auto lock = lockState();
    m_oidc = enabled;
}

// Affects tokens issued from now on; those already given out keep the expiry they got.
void FakeAnnotationServer::setTokenLifetime(int seconds)
{
    auto lock = lockState();
    m_tokenLifetime = seconds;
}

std::string FakeAnnotationServer::deviceUserCode() const
{
    auto lock = lockState();
    return m_deviceUserCode;
}

// Approves the pending device login. Called with false it must come after the client's device
// request, because a new request resets the approval; called with true it covers later requests
// too.
void FakeAnnotationServer::approveDevice(bool automatically)
{
    auto lock = lockState();
    m_deviceApproved = true;
    m_autoApproveDevice = automatically;
}

// The status is sent with every refusal of the two token routes; 0 lets them work again.
void FakeAnnotationServer::refuseTokens(int status)
{
    auto lock = lockState();
    m_refuseTokens = status;
}

bool FakeAnnotationServer::isValidToken(const std::string &token) const
{
    auto lock = lockState();
    // Looks for an exact match among the issued access tokens. Refresh tokens are not accepted
    // here, and an expired token is as invalid as an unknown one.
    const auto now = std::chrono::system_clock::now();
    for (const Token &issued : m_tokens)
        if (issued.accessToken == token)
            return issued.expiresAt > now;
    return false;
}

// Gives the access and refresh tokens in the order of issue, expired ones included, so a test can
// search logs or files for them. Device and authorization codes are not in the list.
std::vector<std::string> FakeAnnotationServer::issuedSecrets() const
{
    auto lock = lockState();
    std::vector<std::string> secrets;
    for (const Token &token : m_tokens) {
        secrets.push_back(token.accessToken);
        if (!token.refreshToken.empty())
            secrets.push_back(token.refreshToken);
    }
    return secrets;
}

// ---- Projects -------------------------------------------------------------------------------

FakeAnnotationServer::Project *FakeAnnotationServer::findProject(int projectId)
{
    // Takes no lock: the caller holds the state lock and keeps it as long as it uses the pointer.
    auto it = m_projects.find(projectId);
    return it == m_projects.end() ? nullptr : &it->second;
}

const FakeAnnotationServer::Project *FakeAnnotationServer::findProject(int projectId) const
{
    auto it = m_projects.find(projectId);
    return it == m_projects.end() ? nullptr : &it->second;
}

// Returns a pointer into the project's list, or null. Adding or removing a dataset can invalidate
// it, so use it before such a change.
nlohmann::json *FakeAnnotationServer::findDataset(Project &project, int datasetId)
{
    for (nlohmann::json &dataset : project.datasets)
        if (dataset.value("id", -1) == datasetId)
            return &dataset;
    return nullptr;
}

// Registers a route below a project. The login is checked first, so an unauthorized client gets
// 401 even for an unknown project. The handler then runs with the state lock held and the project
// found, and so calls pushEventLocked() and not pushEvent().
void FakeAnnotationServer::projectRoute(const std::string &method, const std::string &suffix,
                                        ProjectHandler handler)
{
    on(method, std::string(kProjectPath) + suffix,
       [this, handler = std::move(handler)](const HttpRequest &request) {
           if (!isAuthorized(request))
               return unauthorized();
           auto lock = lockState();
           Project *project = findProject(projectIdOf(request));
           if (!project)
               return notFound();
           return handler(request, *project);
       });
}

void FakeAnnotationServer::installProjectRoutes()
{
    // The project list and creation routes have no project id in the path and so check the login
    // themselves. "/?" accepts the address with or without a final slash.
    on("GET", "/api/v1/projects/?", [this](const HttpRequest &request) {
        if (!isAuthorized(request))
            return unauthorized();
        auto lock = lockState();
        nlohmann::json list = nlohmann::json::array();
        for (const auto &[id, project] : m_projects)
            list.push_back({{"id", id}, {"name", project.description.value("name", "")}});
        return HttpReply::json(list.dump());
    });
    on("POST", "/api/v1/projects/?", [this](const HttpRequest &request) {
        if (!isAuthorized(request))
            return unauthorized();
        // With exceptions turned off, malformed JSON parses to a discarded value, which is not an
        // object and ends in the 422 below. The other routes that parse a body rely on the same.
        nlohmann::json description = nlohmann::json::parse(request.body, nullptr, false);
        if (!description.is_object() || !description.contains("name"))
            return HttpReply::json(R"({"detail":"Invalid project description"})", 422);
        if (!description["name"].is_string() || description["name"].get<std::string>().empty())
            return HttpReply::json(
                R"({"detail":[{"loc":["body","name"],"msg":"a non-empty text expected"}]})", 422);
        // A client cannot choose the id: without this, addProject() would accept a free positive
        // one. No lock is taken here because addProject() takes it.
        description.erase("id");
        const int id = addProject(std::move(description));
        return HttpReply::json(nlohmann::json{{"id", id}}.dump(), 201);
    });
    projectRoute("GET", "/?", [](const HttpRequest &, Project &project) {
        return HttpReply::json(project.description.dump());
    });
    projectRoute("PUT", "/?", [this](const HttpRequest &request, Project &project) {
        // refuseProjectEdits() sets this status; it is checked before the body is read, so even a
        // valid edit leaves the project as it was.
        if (m_refuseEdits)
            return HttpReply::json(nlohmann::json{{"detail", m_refuseEditsDetail}}.dump(),
                                   m_refuseEdits);
        nlohmann::json description = nlohmann::json::parse(request.body, nullptr, false);
        if (!description.is_object())
            return HttpReply::json(R"({"detail":"Invalid project description"})", 422);
        // The body replaces the whole description, but the stored id wins over whatever the client
        // sent. New layers, labels and tags then get ids, and the reply returns the description so
        // that the client learns them.
        description["id"] = project.description["id"];
        assignIds(description, m_nextId);
        project.description = description;
        pushEventLocked(projectIdOf(request), {{"type", "1"},
                                               {"data",
                                                {{"added_tags", nlohmann::json::array()},
                                                 {"changed_layers", nlohmann::json::array({1})}}}});
        notifyStateChanged();
        return HttpReply::json(project.description.dump());
    });
    projectRoute("GET", "/datasets", [](const HttpRequest &, Project &project) {
        return HttpReply::json(nlohmann::json(project.datasets).dump());
    });
    projectRoute("GET", "/datasets/(\\d+)/thumbnail",
                 [](const HttpRequest &request, Project &project) {
                     auto it = project.thumbnails.find(matchOf(request, 1));
                     if (it == project.thumbnails.end())
                         return notFound();
                     return fileReply(it->second, "image/png");
                 });
    // Without permissions set for the project this is a 404, as on a server that does not have the
    // route.
    projectRoute("GET", "/user/me", [](const HttpRequest &, Project &project) {
        if (!project.permissions)
            return notFound();
        return HttpReply::json(project.permissions->dump());
    });
    projectRoute("GET", "/meta_data", [](const HttpRequest &, Project &project) {
        return HttpReply::json(project.metaData.dump());
    });
    // Replaces all of the project's meta data, unlike the dataset route, which merges by key.
    projectRoute("PUT", "/meta_data", [](const HttpRequest &request, Project &project) {
        nlohmann::json metaData = nlohmann::json::parse(request.body, nullptr, false);
        if (!metaData.is_object())
            return HttpReply::json(R"({"detail":"Invalid meta data"})", 422);
        project.metaData = metaData;
        return HttpReply::json("{}");
    });
    projectRoute("GET", "/locks", [this](const HttpRequest &, Project &project) {
        // A lock may have lapsed since the thread last swept, so it is removed before the list is
        // made. The lock and unlock routes do the same before they decide.
        expireLocksLocked();
        nlohmann::json list = nlohmann::json::array();
        for (const auto &entry : project.locks)
            list.push_back({{"dataset", entry.first}});
        return HttpReply::json(list.dump());
    });
    projectRoute(
        "PUT", "/datasets/(\\d+)/lock/([A-Za-z0-9]+)",
        [this](const HttpRequest &request, Project &project) {
            expireLocksLocked();
            const int dataset = matchOf(request, 1);
            const std::string token = request.pathMatches.at(2);
            // A free dataset is granted and the holder's own token renews. If "abc" holds dataset
            // 5, "abc" gets a new lifetime and "xyz" gets 409. Locks of other users are stored
            // with an empty token, which the path pattern cannot produce, so they are refused too.
            auto held = project.locks.find(dataset);
            if (held != project.locks.end() && held->second != token)
                return HttpReply::json(R"({"detail":"Dataset is locked"})", 409);
            // Worked out before the entry is written, since afterwards the dataset is locked in
            // either case.
            const bool fresh = held == project.locks.end();
            project.locks[dataset] = token;
            // Granted or renewed: the lock lasts one lifetime from now.
            project.lockExpiry[dataset] = std::chrono::steady_clock::now() + m_lockLifetime;
            // Only a new lock is announced; a client that renews regularly does not fill the event
            // list.
            if (fresh)
                pushEventLocked(projectIdOf(request), {{"type", "7"}, {"data", dataset}});
            notifyStateChanged();
            m_sweepWake.notify_all();
            return HttpReply::json(nlohmann::json{{"expires_in", m_lockLifetime.count()}}.dump());
        });
    projectRoute("DELETE", "/datasets/(\\d+)/lock/([A-Za-z0-9]+)",
                 [this](const HttpRequest &request, Project &project) {
                     expireLocksLocked();
                     const int dataset = matchOf(request, 1);
                     auto held = project.locks.find(dataset);
                     // A foreign lock and no lock get the same 404; only the holder's token
                     // releases.
                     if (held == project.locks.end() || held->second != request.pathMatches.at(2))
                         return HttpReply::json(R"({"detail":"Not locked"})", 404);
                     project.locks.erase(held);
                     // The expiry must go with the lock. Left behind, it would make
                     // expireLocksLocked() announce a second release later, or end a newer lock
                     // that has no expiry of its own.
                     project.lockExpiry.erase(dataset);
                     pushEventLocked(projectIdOf(request), {{"type", "8"}, {"data", dataset}});
                     notifyStateChanged();
                     return HttpReply::json("{}");
                 });
    projectRoute("GET", "/instructions", [](const HttpRequest &, Project &project) {
        if (project.instructions.empty())
            return notFound();
        HttpReply reply = HttpReply::text(project.instructions);
        // HttpReply::text() builds the reply; the type is then set to HTML so that a client
        // renders it as such.
        reply.contentType = "text/html; charset=utf-8";
        return reply;
    });
}

int FakeAnnotationServer::addProject(nlohmann::json description)
{
    auto lock = lockState();
    // A positive integer id that is still free is kept; anything else gets the next number. From a
    // next id of 1, asking for 7 gives 7, and asking for 7 again gives 8.
    const auto given = description.find("id");
    int id = m_nextProjectId;
    if (given != description.end() && given->is_number_integer() && given->get<int>() > 0
        && m_projects.count(given->get<int>()) == 0)
        id = given->get<int>();
    // Keeps the next id above every id in use. Taking 7 moves it to 8, while taking 3 afterwards
    // leaves it at 8.
    m_nextProjectId = std::max(m_nextProjectId, id + 1);
    description["id"] = id;
    assignIds(description, m_nextId);
    if (!description.contains("tags"))
        description["tags"] = nlohmann::json::array();
    // The server lists the choices of every tag, none for a tag without choices.
    for (nlohmann::json &tag : description["tags"])
        if (tag.is_object() && !tag.contains("values"))
            tag["values"] = nlohmann::json::array();
    m_projects[id].description = std::move(description);
    return id;
}

// Returns a copy, or a null value for an unknown project.
nlohmann::json FakeAnnotationServer::projectDescription(int projectId) const
{
    auto lock = lockState();
    auto it = m_projects.find(projectId);
    return it == m_projects.end() ? nlohmann::json() : it->second.description;
}

int FakeAnnotationServer::addDataset(int projectId, nlohmann::json dataset,
                                     std::string thumbnailPng, bool announce)
{
    int id = 0;
    {
        auto lock = lockState();
        Project *project = findProject(projectId);
        // An unknown project is an error here, while most of the setters below quietly do nothing:
        // the caller needs an id back.
        if (!project)
            throw std::runtime_error("FakeAnnotationServer: no project "
                                     + std::to_string(projectId));
        // The id always comes from the shared counter, whatever the given dataset says; the other
        // fields are filled in only if missing.
        id = m_nextId++;
        dataset["id"] = id;
        if (!dataset.contains("comments"))
            dataset["comments"] = "";
        if (!dataset.contains("annotated_layers"))
            dataset["annotated_layers"] = nlohmann::json::array();
        if (!dataset.contains("tags")) {
            // One value per tag of the project: false, the first choice or 0.
            nlohmann::json values = nlohmann::json::array();
            for (const nlohmann::json &tag :
                 project->description.value("tags", nlohmann::json::array())) {
                // With a tag 4 of type 1 and a tag 5 of type 2 with the choices "low" and "high",
                // the dataset gets 0.0 for 4 and "low" for 5. A choice tag without choices gets
                // empty text, and other types get false.
                const int kind = tag.value("type_", 0);
                nlohmann::json value = false;
                if (kind == 1)
                    value = 0.0;
                else if (kind == 2)
                    value = tag.value("values", nlohmann::json::array()).empty()
                                ? nlohmann::json("")
                                : tag["values"][0];
                values.push_back({{"id", tag.value("id", 0)}, {"value", value}});
            }
            dataset["tags"] = values;
        }
        project->datasets.push_back(dataset);
        if (!thumbnailPng.empty())
            project->thumbnails[id] = std::move(thumbnailPng);
        // Without `announce` the dataset is there but no event tells of it, so a client finds it
        // only when it asks for the list.
        if (announce)
            pushEventLocked(projectId, {{"type", "2"}, {"data", dataset}});
    }
    notifyStateChanged();
    return id;
}

void FakeAnnotationServer::editProjectAsOtherUser(int projectId,
                                                  const std::function<void(nlohmann::json &)> &edit)
{
    {
        auto lock = lockState();
        Project *project = findProject(projectId);
        if (!project)
            return;
        // A copy, because `edit` changes the stored description in place and the two are compared
        // afterwards.
        const nlohmann::json before = project->description;
        nlohmann::json &description = project->description;
        // Runs with the state lock held, so it should only change the JSON it is given and not
        // call back into the server.
        edit(description);
        assignIds(description, m_nextId);
        // Counts from the revision before the edit, so one that `edit` writes is overwritten. A
        // project without a revision gets 1.
        description["revision"] = before.value("revision", 0) + 1;
        nlohmann::json data = nlohmann::json::object();
        // Joins the names into keys such as "added_tags" and "deleted_layers". The ids were
        // assigned above, so new entries show up under "added".
        for (const char *kind : {"tags", "layers"})
            for (const auto &[key, ids] :
                 idChanges(before.value(kind, nlohmann::json::array()),
                           description.value(kind, nlohmann::json::array())))
                data[key + "_" + kind] = ids;
        pushEventLocked(projectId, {{"type", "1"}, {"data", data}});
    }
    notifyStateChanged();
}

void FakeAnnotationServer::renameDataset(int projectId, int datasetId, const std::string &name)
{
    {
        auto lock = lockState();
        Project *project = findProject(projectId);
        nlohmann::json *dataset = project ? findDataset(*project, datasetId) : nullptr;
        if (!dataset)
            return;
        (*dataset)["name"] = name;
        // The event carries the whole dataset after the change, not just the name. An unknown
        // project or dataset ends above without an event.
        pushEventLocked(projectId, {{"type", "3"}, {"data", *dataset}});
    }
    notifyStateChanged();
}

void FakeAnnotationServer::deleteDataset(int projectId, int datasetId)
{
    {
        auto lock = lockState();
        Project *project = findProject(projectId);
        if (!project)
            return;
        auto &datasets = project->datasets;
        datasets.erase(std::remove_if(datasets.begin(), datasets.end(),
                                      [&](const nlohmann::json &dataset) {
                                          return dataset.value("id", -1) == datasetId;
                                      }),
                       datasets.end());
        // What is stored under the dataset's id goes with it. A remaining lock expiry would later
        // announce the release of a dataset that is gone.
        project->thumbnails.erase(datasetId);
        project->images.erase(datasetId);
        project->locks.erase(datasetId);
        project->lockExpiry.erase(datasetId);
        pushEventLocked(projectId, {{"type", "4"}, {"data", datasetId}});
    }
    notifyStateChanged();
}

void FakeAnnotationServer::setPermissions(int projectId, std::optional<nlohmann::json> permissions)
{
    auto lock = lockState();
    if (Project *project = findProject(projectId))
        project->permissions = std::move(permissions);
}

void FakeAnnotationServer::setInstructions(int projectId, std::string html)
{
    auto lock = lockState();
    if (Project *project = findProject(projectId))
        project->instructions = std::move(html);
}

void FakeAnnotationServer::refuseProjectEdits(int status, std::string detail)
{
    auto lock = lockState();
    m_refuseEdits = status;
    m_refuseEditsDetail = std::move(detail);
}

// Puts the lock in place silently: no event tells clients, so they find out from the lock list or
// when their own request gets 409. It also takes over a lock that a client holds.
void FakeAnnotationServer::lockByOtherUser(int projectId, int datasetId)
{
    auto lock = lockState();
    if (Project *project = findProject(projectId))
        project->locks[datasetId] = "";
}

void FakeAnnotationServer::lockAsOtherClient(int projectId, int datasetId)
{
    {
        auto lock = lockState();
        Project *project = findProject(projectId);
        // Unlike lockByOtherUser(), it leaves an existing lock alone, and it announces the new
        // one.
        if (!project || project->locks.count(datasetId) > 0)
            return;
        project->locks[datasetId] = "";
        // Announced as the lock route announces a client's lock.
        pushEventLocked(projectId, {{"type", "7"}, {"data", datasetId}});
    }
    notifyStateChanged();
}

// Three answers: std::nullopt for an unlocked dataset, empty text for a lock set on behalf of
// another user, and otherwise the token of the client that holds it.
std::optional<std::string> FakeAnnotationServer::lockToken(int projectId, int datasetId) const
{
    auto lock = lockState();
    const Project *project = findProject(projectId);
    if (!project)
        return std::nullopt;
    auto held = project->locks.find(datasetId);
    if (held == project->locks.end())
        return std::nullopt;
    return held->second;
}

// Ends the lock whoever holds it, without asking for a token, and announces that. With nothing
// locked it does nothing.
void FakeAnnotationServer::releaseLock(int projectId, int datasetId)
{
    {
        auto lock = lockState();
        Project *project = findProject(projectId);
        if (!project || project->locks.erase(datasetId) == 0)
            return;
        project->lockExpiry.erase(datasetId);
        pushEventLocked(projectId, {{"type", "8"}, {"data", datasetId}});
    }
    notifyStateChanged();
}

// Counts for locks granted or renewed from now on; running ones keep the expiry they have.
void FakeAnnotationServer::setLockLifetime(std::chrono::seconds lifetime)
{
    auto lock = lockState();
    m_lockLifetime = lifetime;
}

// Removes the locks of all projects whose time is up and pushes one event for each. The caller
// holds the state lock, and the result says whether there is something to notify about. Only locks
// with an entry in lockExpiry can lapse, so one set without an expiry does not end by itself.
bool FakeAnnotationServer::expireLocksLocked()
{
    const auto now = std::chrono::steady_clock::now();
    bool lapsed = false;
    for (auto &[projectId, project] : m_projects) {
        for (auto it = project.lockExpiry.begin(); it != project.lockExpiry.end();) {
            if (it->second > now) {
                ++it;
                continue;
            }
            project.locks.erase(it->first);
            pushEventLocked(projectId, {{"type", "8"}, {"data", it->first}});
            // The key is used twice above, so the erase comes last; it returns the next entry,
            // which replaces the increment.
            it = project.lockExpiry.erase(it);
            lapsed = true;
        }
    }
    return lapsed;
}

// Lets locks lapse when no request comes in, so that waiting polls hear of it. It takes
// m_sweepMutex first and the state lock second; the lock route wakes it without taking
// m_sweepMutex, which avoids a deadlock from the opposite order.
void FakeAnnotationServer::sweepLocks()
{
    std::unique_lock<std::mutex> sweep(m_sweepMutex);
    while (!m_stopSweeping) {
        // The mutex is released while waiting, which lets the destructor set the flag. An early or
        // spurious wake only causes one more check.
        m_sweepWake.wait_for(sweep, std::chrono::milliseconds(100));
        if (m_stopSweeping)
            break;
        bool lapsed = false;
        {
            auto lock = lockState();
            lapsed = expireLocksLocked();
        }
        // Notified after the state lock is released, and only if something lapsed, so idle rounds
        // do not disturb waiting polls.
        if (lapsed)
            notifyStateChanged();
    }
}

std::vector<int> FakeAnnotationServer::projectIds() const
{
    auto lock = lockState();
    std::vector<int> ids;
    for (const auto &entry : m_projects)
        ids.push_back(entry.first);
    return ids;
}

std::vector<nlohmann::json> FakeAnnotationServer::datasets(int projectId) const
{
    auto lock = lockState();
    const Project *project = findProject(projectId);
    return project ? project->datasets : std::vector<nlohmann::json>();
}

// Stores the file without asking whether the dataset exists and without an event; an unknown
// project is ignored.
void FakeAnnotationServer::setDatasetImage(int projectId, int datasetId, std::string nativeFile)
{
    auto lock = lockState();
    if (Project *project = findProject(projectId))
        project->images[datasetId] = std::move(nativeFile);
}

std::optional<std::string> FakeAnnotationServer::datasetImage(int projectId, int datasetId) const
{
    auto lock = lockState();
    const Project *project = findProject(projectId);
    if (!project || project->images.count(datasetId) == 0)
        return std::nullopt;
    return project->images.at(datasetId);
}

std::optional<std::string> FakeAnnotationServer::datasetThumbnail(int projectId,
                                                                  int datasetId) const
{
    auto lock = lockState();
    const Project *project = findProject(projectId);
    if (!project || project->thumbnails.count(datasetId) == 0)
        return std::nullopt;
    return project->thumbnails.at(datasetId);
}

// Gives the newest stored version; std::nullopt means that no label map was uploaded, which may
// also be a layer that has annotations only.
std::optional<std::string> FakeAnnotationServer::labelMap(int projectId, int datasetId,
                                                          int layerId) const
{
    auto lock = lockState();
    const Project *project = findProject(projectId);
    if (!project)
        return std::nullopt;
    auto layer = project->layers.find({datasetId, layerId});
    if (layer == project->layers.end() || layer->second.versions.empty())
        return std::nullopt;
    return layer->second.versions.back();
}

int FakeAnnotationServer::labelMapVersionCount(int projectId, int datasetId, int layerId) const
{
    auto lock = lockState();
    const Project *project = findProject(projectId);
    if (!project)
        return 0;
    auto layer = project->layers.find({datasetId, layerId});
    return layer == project->layers.end() ? 0 : int(layer->second.versions.size());
}

nlohmann::json FakeAnnotationServer::annotations(int projectId, int datasetId, int layerId) const
{
    auto lock = lockState();
    const Project *project = findProject(projectId);
    if (!project)
        return nlohmann::json::array();
    auto layer = project->layers.find({datasetId, layerId});
    return layer == project->layers.end() ? nlohmann::json::array() : layer->second.annotations;
}

// Makes the DELETE route answer 403 for this dataset id. deleteDataset() does not consult the list
// and still works.
void FakeAnnotationServer::refuseDeletion(int datasetId)
{
    auto lock = lockState();
    m_refusedDeletions.push_back(datasetId);
}

// The next `count` layer uploads are answered with a cut-off reply and not stored; the one after
// them is handled normally.
void FakeAnnotationServer::dropLayerUploads(int count)
{
    auto lock = lockState();
    m_dropUploads = count;
}

void FakeAnnotationServer::refuseDatasetEdits(int status)
{
    auto lock = lockState();
    m_refuseDatasetEdits = status;
}

namespace {

// Gives the first part of that name, or null. The pointer is into the request and is good only as
// long as that lives.
const HttpRequestPart *partNamed(const HttpRequest &request, const std::string &name)
{
    for (const HttpRequestPart &part : request.parts)
        if (part.name == name)
            return &part;
    return nullptr;
}

/// A tag id as the client sends it: a number, or its decimal text.
int tagIdOf(const nlohmann::json &id)
{
    // Both 7 and "7" give 7; anything that cannot be read as a number gives -1.
    if (id.is_number_integer())
        return id.get<int>();
    if (id.is_string()) {
        try {
            return std::stoi(id.get<std::string>());
        } catch (const std::exception &) {
        }
    }
    return -1;
}

/// Replaces the values of the dataset's tags that `changed` names.
void mergeTags(nlohmann::json &dataset, const nlohmann::json &changed)
{
    for (const nlohmann::json &tag : changed) {
        // An unreadable id is -1 while a stored entry without an id reads as -2, so the two cannot
        // match each other. Ids that the dataset does not have are ignored; nothing is added.
        const int id = tagIdOf(tag.value("id", nlohmann::json()));
        for (nlohmann::json &value : dataset["tags"])
            if (value.value("id", -2) == id && tag.contains("value"))
                value["value"] = tag["value"];
    }
}

/// A validation error as the server reports one: the field and what is wrong with it.
HttpReply invalidField(const std::string &field, const std::string &message)
{
    return HttpReply::json(
        nlohmann::json{{"detail", {{{"loc", {"body", field}}, {"msg", message}}}}}.dump(), 422);
}

/// Whether `text` is a signed 32-bit integer in decimal, as the server reads a form field.
bool isInt32(const std::string &text)
{
    // The whole text must be digits after an optional sign, since std::stoll alone would accept
    // "12abc" as 12 and skip leading blanks.
    static const std::regex decimal("[+-]?[0-9]+");
    if (!std::regex_match(text, decimal))
        return false;
    try {
        // "2147483647" passes and "2147483648" does not. A number too long even for long long
        // makes std::stoll throw, which also counts as no.
        const long long value = std::stoll(text);
        return value >= INT32_MIN && value <= INT32_MAX;
    } catch (const std::exception &) {
        return false;
    }
}

/// The fields of a label-map upload besides the lock token: a reason to refuse it, or nothing.
std::optional<HttpReply> checkLabelMapFields(const HttpRequest &request)
{
    // Reports the first problem only, "is_empty" before "project_revision". Just the two exact
    // words are accepted for the boolean, and the revision is checked for its form, not against
    // the project.
    const HttpRequestPart *empty = partNamed(request, "is_empty");
    if (!empty)
        return invalidField("is_empty", "field required");
    if (empty->content != "true" && empty->content != "false")
        return invalidField("is_empty", "value could not be parsed to a boolean");
    const HttpRequestPart *revision = partNamed(request, "project_revision");
    if (!revision)
        return invalidField("project_revision", "field required");
    if (!isInt32(revision->content))
        return invalidField("project_revision", "value is not a valid integer");
    return std::nullopt;
}

}  // namespace

// Stores an uploaded label map or annotation list for one layer; the route calls it with the state
// lock held. The checks run in a fixed order: a requested cut-off, the dataset (404), the form
// fields (422) and the lock (423).
HttpReply FakeAnnotationServer::storeLayerData(const HttpRequest &request, Project &project)
{
    // Returns before anything is stored, so a client that sees the broken reply has to upload
    // again.
    if (m_dropUploads > 0) {
        --m_dropUploads;
        HttpReply cut = HttpReply::json(R"({"detail":"cut off"})");
        cut.stallAfterBytes = 2;
        return cut;
    }
    const int projectId = projectIdOf(request);
    const int datasetId = matchOf(request, 1);
    const int layerId = matchOf(request, 2);
    nlohmann::json *dataset = findDataset(project, datasetId);
    if (!dataset)
        return notFound();
    // These fields belong to label maps; an upload of annotations is not asked for them.
    if (partNamed(request, "file"))
        if (auto refused = checkLabelMapFields(request))
            return *refused;
    const HttpRequestPart *token = partNamed(request, "lock_token");
    auto held = project.locks.find(datasetId);
    // An empty stored token marks another user's lock. Without that check, an upload with an empty
    // "lock_token" would match it and be accepted.
    if (!token || held == project.locks.end() || held->second.empty()
        || held->second != token->content)
        return HttpReply::json(R"({"detail":"The dataset is not locked by you"})", 423);
    Layer &layer = project.layers[{datasetId, layerId}];
    bool hasData = false;
    if (const HttpRequestPart *file = partNamed(request, "file")) {
        // The part is known to exist, because checkLabelMapFields() has refused a file upload
        // without it.
        hasData = partNamed(request, "is_empty")->content == "false";
        // Every upload adds a version and keeps the earlier ones. Version numbers in the routes
        // are the position in this list counted from 1.
        layer.versions.push_back(file->content);
        if (const HttpRequestPart *thumbnail = partNamed(request, "thumbnail"))
            layer.thumbnail = thumbnail->content;
        pushEventLocked(
            projectId,
            {{"type", "6"},
             {"data", {{"dataset_id", datasetId}, {"layer_id", layerId}, {"is_empty", !hasData}}}});
    } else if (const HttpRequestPart *json = partNamed(request, "annotations")) {
        nlohmann::json annotations = nlohmann::json::parse(json->content, nullptr, false);
        if (!annotations.is_array())
            return HttpReply::json(R"({"detail":"Invalid annotations"})", 422);
        // Annotations replace the previous list and have no versions. An empty list is valid and
        // marks the layer as without data.
        layer.annotations = annotations;
        hasData = !annotations.empty();
        pushEventLocked(
            projectId,
            {{"type", "9"},
             {"data",
              {{"dataset_id", datasetId}, {"layer_id", layerId}, {"annotations", annotations}}}});
    } else {
        return HttpReply::json(R"({"detail":"Nothing to store"})", 422);
    }
    nlohmann::json &annotated = (*dataset)["annotated_layers"];
    // Rebuilds the list without this layer and appends it if it has data, so no id appears twice.
    // From [1, 2], an upload with data for layer 1 gives [2, 1], and an empty one gives [2].
    nlohmann::json kept = nlohmann::json::array();
    for (const nlohmann::json &id : annotated)
        if (id != layerId)
            kept.push_back(id);
    if (hasData)
        kept.push_back(layerId);
    annotated = kept;
    notifyStateChanged();
    return HttpReply::json("{}");
}

void FakeAnnotationServer::installDatasetRoutes()
{
    projectRoute("POST", "/datasets/?", [this](const HttpRequest &request, Project &project) {
        const HttpRequestPart *meta = partNamed(request, "metajson");
        // A missing part becomes a null value, which the object check below refuses together with
        // malformed JSON.
        nlohmann::json description
            = meta ? nlohmann::json::parse(meta->content, nullptr, false) : nlohmann::json();
        if (!description.is_object() || !description.contains("name"))
            return HttpReply::json(R"({"detail":[{"loc":["body","metajson"],"msg":"missing"}]})",
                                   422);
        const HttpRequestPart *file = partNamed(request, "file");
        const HttpRequestPart *path = partNamed(request, "dataSourcePath");
        if (!file && !path)
            return HttpReply::json(R"({"detail":"Neither file nor dataSourcePath"})", 422);
        // Taken only after the checks, so a refused upload uses up no id.
        const int id = m_nextId++;
        nlohmann::json dataset
            = {{"id", id},
               {"name", description["name"]},
               {"comments", ""},
               {"readonly", false},
               {"annotated_layers", nlohmann::json::array()},
               {"meta_data", description.value("meta_data", nlohmann::json::object())},
               {"tags", nlohmann::json::array()}};
        // Ids are brought to integers here, as mergeTags() compares them as such later. A tag sent
        // without a value gets false.
        for (const nlohmann::json &tag : description.value("tags", nlohmann::json::array()))
            dataset["tags"].push_back({{"id", tagIdOf(tag.value("id", nlohmann::json()))},
                                       {"value", tag.value("value", nlohmann::json(false))}});
        // The path wins if both parts are sent, and the file is then not kept. Such a dataset has
        // no image, so its download route answers 404.
        if (path) {
            const HttpRequestPart *loader = partNamed(request, "data_source_loader");
            dataset["data_source"]
                = {{"path", path->content}, {"loader", loader ? loader->content : ""}};
        } else {
            project.images[id] = file->content;
        }
        if (const HttpRequestPart *thumbnail = partNamed(request, "thumbnail"))
            project.thumbnails[id] = thumbnail->content;
        project.datasets.push_back(dataset);
        pushEventLocked(projectIdOf(request), {{"type", "2"}, {"data", dataset}});
        notifyStateChanged();
        return HttpReply::json(nlohmann::json{{"id", id}}.dump(), 201);
    });
    // A partial update: fields missing from the body keep their values, tags change one by one,
    // and meta data is merged by key, so a key that is not sent survives.
    projectRoute("PUT", "/datasets/(\\d+)", [this](const HttpRequest &request, Project &project) {
        if (m_refuseDatasetEdits)
            return HttpReply::json(R"({"detail":"Edit refused"})", m_refuseDatasetEdits);
        nlohmann::json *dataset = findDataset(project, matchOf(request, 1));
        if (!dataset)
            return notFound();
        const nlohmann::json changed = nlohmann::json::parse(request.body, nullptr, false);
        if (!changed.is_object())
            return HttpReply::json(R"({"detail":"Invalid dataset fields"})", 422);
        // contains() comes first because `changed` is const, where operator[] must not be used
        // with a missing key. Fields other than those handled here are ignored.
        for (const char *key : {"name", "comments", "readonly"})
            if (changed.contains(key))
                (*dataset)[key] = changed[key];
        if (changed.contains("tags"))
            mergeTags(*dataset, changed["tags"]);
        if (changed.contains("meta_data") && changed["meta_data"].is_object())
            for (const auto &[key, value] : changed["meta_data"].items())
                (*dataset)["meta_data"][key] = value;
        pushEventLocked(projectIdOf(request), {{"type", "3"}, {"data", *dataset}});
        notifyStateChanged();
        return HttpReply::json("{}");
    });
    projectRoute(
        "DELETE", "/datasets/(\\d+)", [this](const HttpRequest &request, Project &project) {
            const int id = matchOf(request, 1);
            // The refusal comes before the search, so a listed id gives 403 even if this project
            // has no such dataset.
            if (std::find(m_refusedDeletions.begin(), m_refusedDeletions.end(), id)
                != m_refusedDeletions.end())
                return HttpReply::json(R"({"detail":"Not allowed to delete this dataset"})", 403);
            auto &list = project.datasets;
            const auto found = std::find_if(list.begin(), list.end(), [&](const nlohmann::json &d) {
                return d.value("id", -1) == id;
            });
            if (found == list.end())
                return notFound();
            list.erase(found);
            project.thumbnails.erase(id);
            project.images.erase(id);
            project.locks.erase(id);
            project.lockExpiry.erase(id);
            pushEventLocked(projectIdOf(request), {{"type", "4"}, {"data", id}});
            notifyStateChanged();
            return HttpReply::json("{}");
        });
    projectRoute("GET", "/datasets/(\\d+)/download",
                 [](const HttpRequest &request, Project &project) {
                     auto image = project.images.find(matchOf(request, 1));
                     if (image == project.images.end())
                         return notFound();
                     return fileReply(image->second, "application/octet-stream");
                 });
    projectRoute("PUT", "/datasets/(\\d+)/thumbnail",
                 [this](const HttpRequest &request, Project &project) {
                     const int id = matchOf(request, 1);
                     const HttpRequestPart *file = partNamed(request, "file");
                     // An unknown dataset and a missing file share one reply, 422.
                     if (!findDataset(project, id) || !file)
                         return HttpReply::json(R"({"detail":"No thumbnail"})", 422);
                     project.thumbnails[id] = file->content;
                     pushEventLocked(projectIdOf(request), {{"type", "5"}, {"data", id}});
                     notifyStateChanged();
                     return HttpReply::json("{}");
                 });
    projectRoute("POST", "/datasets/(\\d+)/layers/(\\d+)",
                 [this](const HttpRequest &request, Project &project) {
                     return storeLayerData(request, project);
                 });
    projectRoute(
        "GET", "/datasets/(\\d+)/layers/(\\d+)", [](const HttpRequest &request, Project &project) {
            auto layer = project.layers.find({matchOf(request, 1), matchOf(request, 2)});
            // One address gives two answers: the list of label-map versions with
            // "all_versions=true", and the annotations otherwise. A layer nobody has written to
            // gives an empty list in both cases and not 404.
            if (request.param("all_versions") == "true") {
                nlohmann::json list = nlohmann::json::array();
                if (layer != project.layers.end())
                    for (std::size_t i = 0; i < layer->second.versions.size(); ++i)
                        list.push_back({{"id", int(i) + 1},
                                        {"version", int(i) + 1},
                                        {"name", layer->second.versionNames.count(int(i) + 1)
                                                     ? nlohmann::json(
                                                         layer->second.versionNames.at(int(i) + 1))
                                                     : nlohmann::json()},
                                        {"creator", {{"display_name", "demo"}}},
                                        {"last_modified", "2026-01-01T00:00:00"}});
                return HttpReply::json(list.dump());
            }
            const nlohmann::json annotations = layer == project.layers.end()
                                                   ? nlohmann::json::array()
                                                   : layer->second.annotations;
            return HttpReply::json(nlohmann::json{{"annotations", annotations}}.dump());
        });
    // Names one stored version of a label map: "?version=<n>" and a JSON object {"name": text}.
    projectRoute(
        "PUT", "/datasets/(\\d+)/layers/(\\d+)", [](const HttpRequest &request, Project &project) {
            auto layer = project.layers.find({matchOf(request, 1), matchOf(request, 2)});
            if (layer == project.layers.end())
                return notFound();
            const std::string versionText = request.param("version");
            // A missing parameter reaches this as empty text, which isInt32() refuses. After it,
            // std::stoi below cannot throw.
            if (!isInt32(versionText))
                return HttpReply::json(
                    R"({"detail":[{"loc":["query","version"],"msg":"field required"}]})", 422);
            const int version = std::stoi(versionText);
            // Version 0 would pass the size check alone, so the lower bound is tested too. Naming
            // a version again replaces its name.
            if (version < 1 || std::size_t(version) > layer->second.versions.size())
                return notFound();
            const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
            if (!body.is_object() || !body.contains("name") || !body["name"].is_string())
                return invalidField("name", "a JSON object with a text \"name\" expected");
            layer->second.versionNames[version] = body["name"].get<std::string>();
            return HttpReply::json("{}");
        });
    projectRoute("GET", "/datasets/(\\d+)/layers/(\\d+)/download",
                 [](const HttpRequest &request, Project &project) {
                     auto layer = project.layers.find({matchOf(request, 1), matchOf(request, 2)});
                     if (layer == project.layers.end() || layer->second.versions.empty())
                         return notFound();
                     const auto &versions = layer->second.versions;
                     // Without a version the newest is sent. With three uploads that is index 2,
                     // while "version=1" gives index 0.
                     std::size_t index = versions.size() - 1;
                     if (!request.param("version").empty()) {
                         // std::atoi turns text that is no number into 0, which the range check
                         // answers with 404.
                         const int version = std::atoi(request.param("version").c_str());
                         if (version < 1 || std::size_t(version) > versions.size())
                             return notFound();
                         index = std::size_t(version) - 1;
                     }
                     return fileReply(versions[index], "application/octet-stream");
                 });
    projectRoute("GET", "/datasets/(\\d+)/layers/(\\d+)/thumbnail",
                 [](const HttpRequest &request, Project &project) {
                     auto layer = project.layers.find({matchOf(request, 1), matchOf(request, 2)});
                     // The layer keeps one thumbnail, the last one uploaded, whichever version is
                     // downloaded. A label map sent without a thumbnail leaves the earlier one in
                     // place.
                     if (layer == project.layers.end() || layer->second.thumbnail.empty())
                         return notFound();
                     return fileReply(layer->second.thumbnail, "image/png");
                 });
}

}  // namespace Quarvex::Testing
