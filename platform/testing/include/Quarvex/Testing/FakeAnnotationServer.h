#pragma once

#include <Quarvex/Testing/LoopbackHttpServer.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Quarvex::Testing {

/// In-process stand-in of the annotation server's REST interface under "/api/v1/", stateful and
/// thread-safe. It serves the server information and, per project, the event stream with long
/// polls. Tests override single answers with on()/reply() of the base, whose newer routes win.
/// State lives under the base's state mutex; protected helpers are meant for later endpoints.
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
    /// Joins the workers before the members their handlers use are destroyed.
    ~FakeAnnotationServer() override;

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

protected:
    /// Whether the request carries the required token (always true without a requirement).
    bool isAuthorized(const HttpRequest &request) const;
    static HttpReply unauthorized();
    static HttpReply notFound();

private:
    void installRoutes();
    HttpReply serveEvents(const HttpRequest &request, int projectId);
    int latestLocked(int projectId) const;  // caller holds the state lock

    Info m_info;
    std::optional<std::string> m_requiredToken;
    std::map<int, std::vector<nlohmann::json>> m_events;
    std::chrono::milliseconds m_pollHold{std::chrono::seconds(20)};
    int m_openPolls = 0;
};

}  // namespace Quarvex::Testing
