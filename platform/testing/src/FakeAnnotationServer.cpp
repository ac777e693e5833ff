#include <Quarvex/Testing/FakeAnnotationServer.h>

#include <stdexcept>

namespace Quarvex::Testing {

namespace {

const char *const kProjectPath = "/api/v1/projects/(\\d+)";

int projectIdOf(const HttpRequest &request)
{
    return request.pathMatches.empty() ? -1 : std::stoi(request.pathMatches.front());
}

}  // namespace

FakeAnnotationServer::FakeAnnotationServer()
{
    installRoutes();
}

FakeAnnotationServer::FakeAnnotationServer(const TlsFiles &tls)
    : LoopbackHttpServer(tls)
{
    installRoutes();
}

FakeAnnotationServer::~FakeAnnotationServer()
{
    stop();
}

void FakeAnnotationServer::installRoutes()
{
    on("GET", "/api/v1/info", [this](const HttpRequest &) {
        auto lock = lockState();
        nlohmann::json body
            = {{"name", m_info.name},
               {"version", m_info.version},
               {"version_warnings", m_info.versionWarnings},
               {"supported_data_source_loaders", m_info.supportedDataSourceLoaders}};
        if (m_info.recommendClientVersion)
            body["recommend_client_version"] = *m_info.recommendClientVersion;
        return HttpReply::json(body.dump());
    });
    on("GET", std::string(kProjectPath) + "/events", [this](const HttpRequest &request) {
        if (!isAuthorized(request))
            return unauthorized();
        return serveEvents(request, projectIdOf(request));
    });
    on("GET", std::string(kProjectPath) + "/latest_event_timestamp",
       [this](const HttpRequest &request) {
           if (!isAuthorized(request))
               return unauthorized();
           return HttpReply::json(std::to_string(latestEventTimestamp(projectIdOf(request))));
       });
}

HttpReply FakeAnnotationServer::serveEvents(const HttpRequest &request, int projectId)
{
    int timepoint = 0;
    try {
        timepoint = std::stoi(request.param("timepoint"));
    } catch (const std::exception &) {
        return HttpReply::json(R"({"detail":"timepoint must be an integer"})", 422);
    }
    const bool blocking = request.param("blocking") == "true";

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
        hold = m_pollHold;
        ++m_openPolls;
    }
    notifyStateChanged();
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

void FakeAnnotationServer::requireToken(std::optional<std::string> token)
{
    auto lock = lockState();
    m_requiredToken = std::move(token);
}

int FakeAnnotationServer::pushEvent(int projectId, nlohmann::json event)
{
    int timestamp = 0;
    {
        auto lock = lockState();
        std::vector<nlohmann::json> &events = m_events[projectId];
        timestamp = events.empty() ? 1 : events.back().at("timestamp").get<int>() + 1;
        event["timestamp"] = timestamp;
        events.push_back(std::move(event));
    }
    notifyStateChanged();
    return timestamp;
}

int FakeAnnotationServer::latestEventTimestamp(int projectId) const
{
    auto lock = lockState();
    return latestLocked(projectId);
}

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

bool FakeAnnotationServer::waitForOpenPolls(int count, std::chrono::milliseconds timeout)
{
    return waitUntil([&] { return m_openPolls == count; }, timeout);
}

std::string FakeAnnotationServer::projectUrl(int projectId) const
{
    return url("/api/v1/projects/" + std::to_string(projectId));
}

bool FakeAnnotationServer::isAuthorized(const HttpRequest &request) const
{
    auto lock = lockState();
    if (!m_requiredToken)
        return true;
    return request.header("Authorization") == "Bearer " + *m_requiredToken;
}

HttpReply FakeAnnotationServer::unauthorized()
{
    return HttpReply::json(R"({"detail":"Not authenticated"})", 401);
}

HttpReply FakeAnnotationServer::notFound()
{
    return HttpReply::json(R"({"detail":"Not Found"})", 404);
}

}  // namespace Quarvex::Testing
