/*
 * Decides whether a server can be used by this client and words the result for the user.
 * checkServer() sends one request and goes through its tests in order, returning at the first that
 * settles the state: reachability, server name, valid version, version range, the server's own
 * warnings, then features an older server lacks. runCheckServerInBackground() runs the same check
 * on a worker thread and shares a progress task with it, through which the user can cancel.
 */
#include "network/ServerStatus.h"

#include "common/WorkerWait.h"
#include "network/Network.h"

#include <Quarvex/Core/String.h>
#include <Quarvex/Core/Url.h>
#include <Quarvex/Core/Version.h>

#include <QJsonArray>
#include <QJsonObject>

#include <fmt/format.h>

#include <memory>
#include <vector>

namespace Quarvex::Network {

namespace {

// This client works with servers of major version 1 and introduces itself as version 4.5.
constexpr int kServerMajor = 1;
constexpr int kServerMinor = 0;
constexpr int kClientMajor = 4;
constexpr int kClientMinor = 5;
const char *const kServerName = "Vindra Server";

ServerStatus makeStatus(int state, std::string message)
{
    return {state, std::move(message)};
}

}  // namespace

// The address replaces "{}" by text substitution here and in the next message; the version texts
// go through fmt instead.
const std::string ServerStatus::UnreachableFormatMessage = "Server unreachable at {}.";
const std::string ServerStatus::NotAVindraServerFormatMessage
    = "Server at {} is not an QuarvexVindra server.";
const std::string ServerStatus::VersionTooLowFormatMessage
    = "The server version is too old for this client. This client is only compatible with server "
      "version {}.{}. Please downgrade your client or contact your server administrator to update "
      "the server.";
const std::string ServerStatus::VersionTooHighFormatMessage
    = "The server version is too new for this client. This client is only compatible with server "
      "version {}.{}. Please update your client.";
// The four places take, in order, "new" or "old", the list of features, "client" or "server" as
// the side to update, and the recommended client version.
const std::string ServerStatus::VersionWarningMessage
    = "The server version is too {} for this client. The following features will not be "
      "functional or broken:\n\n{}\n\nPlease update your {}. The current server version works "
      "best with client version {}.";

ServerStatus checkServer(const Filesystem::Url &serverUrl, Progress::Task *task)
{
    const std::string server = serverUrl.string();
    // Caps the answer's size for the request below and has to stay in scope until that returns.
    const JsonResponseLimit jsonLimit;
    const Response response
        = blockingRequest(Filesystem::Url(fmt::format("{}/api/v1/info?client_version={}.{}", server,
                                                      kClientMajor, kClientMinor)),
                          RequestType::Get, ContentType::None, ByteBufferView(), true, task);
    // A failure status from a server that did answer ends here too, but without a cause, since
    // transferError is then empty.
    if (!isSuccessStatus(response.status)) {
        std::string message
            = String::replaceAllCopy(ServerStatus::UnreachableFormatMessage, "{}", server);
        // A transfer that failed says why: no connection, no answer in time, ...
        if (!response.transferError.empty())
            message += " " + response.transferError + ".";
        return makeStatus(ServerStatus::Unreachable, std::move(message));
    }

    const QJsonObject info = response.document().object();
    // Tested before the version, which means nothing coming from another product. A body that is
    // no JSON object gives an empty name and ends here as well.
    if (info.value(QStringLiteral("name")).toString().toStdString() != kServerName) {
        return makeStatus(
            ServerStatus::NotAVindraServer,
            String::replaceAllCopy(ServerStatus::NotAVindraServerFormatMessage, "{}", server));
    }

    const Utils::Version version = Utils::Version::fromString(
        info.value(QStringLiteral("version")).toString().toStdString());
    // Shares the state of a foreign server, so only the message tells the two apart.
    if (!version.isValid())
        return makeStatus(ServerStatus::NotAVindraServer, "The version of the server is not valid");
    // Only the major number counts: 2.0 is refused, 1.9 passes.
    if (version.major() > kServerMajor) {
        return makeStatus(ServerStatus::VersionTooHigh,
                          fmt::format(fmt::runtime(ServerStatus::VersionTooHighFormatMessage),
                                      kServerMajor, kServerMinor));
    }
    // Pairs compare the major number first: (0, 9) is below (1, 0) and is refused. With a minimum
    // minor of 0 no 1.x server fails this test; raising kServerMinor would make the minor number
    // count.
    if (std::make_pair(version.major(), version.minor())
        < std::make_pair(kServerMajor, kServerMinor)) {
        return makeStatus(ServerStatus::VersionTooLow,
                          fmt::format(fmt::runtime(ServerStatus::VersionTooLowFormatMessage),
                                      kServerMajor, kServerMinor));
    }

    std::vector<std::string> warnings;
    // Entries that are empty or no strings are dropped, so they alone cause no warning.
    for (const QJsonValue &warning : info.value(QStringLiteral("version_warnings")).toArray()) {
        const std::string text = warning.toString().toStdString();
        if (!text.empty())
            warnings.push_back("- " + text);
    }
    // Used by both warnings below; when the server sends none, the end of their text stays blank.
    const std::string recommended
        = info.value(QStringLiteral("recommend_client_version")).toString().toStdString();
    // Takes precedence over the age test below, so a server that sends warnings is reported as too
    // new whatever its 1.x version.
    if (!warnings.empty()) {
        return makeStatus(ServerStatus::VersionWarning,
                          fmt::format(fmt::runtime(ServerStatus::VersionWarningMessage), "new",
                                      String::join(warnings, "\n"), "client", recommended));
    }
    // A 1.0.5 server gets this warning, a 1.1.0 server passes as Ok.
    if (version < Utils::Version(1, 1, 0)) {
        return makeStatus(
            ServerStatus::VersionWarning,
            fmt::format(fmt::runtime(ServerStatus::VersionWarningMessage), "old",
                        "- The server does not support uploading files other than QuarvexFiles "
                        "(.qvf)",
                        "server", recommended));
    }
    return makeStatus(ServerStatus::Ok, std::string());
}

std::optional<ServerStatus> runCheckServerInBackground(const std::string &serverUrl,
                                                       Progress &progress)
{
    std::unique_ptr<Progress::Task> task = progress.addBusyIndicator("Checking server...");
    // Requested before the worker starts, because the transfer updates the task there while this
    // thread owns it.
    task->requestThreadSafety();

    ServerStatus status;
    // The worker borrows the task; ownership stays here, and the task is not released until the
    // wait is over.
    Progress::Task *checkTask = task.get();
    // The check runs on a worker with its own transfer handle; this thread's event loop goes on
    // (the progress window repaints, its cancel button reaches the task). An exception of the
    // check comes back here.
    runOnWorkerAndWait("ServerCheck", [&] {
        // The right to send requests belongs to a thread, so the worker opens and closes its own.
        initManager();
        try {
            status = checkServer(Filesystem::Url(serverUrl), checkTask);
        } catch (...) {
            // Closes the worker's network state on the failing path too, before the exception
            // travels on to the waiting thread.
            deinitManager();
            throw;
        }
        deinitManager();
    });

    // Read before the reset, which destroys the task.
    const bool canceled = task->wasCanceled();
    task.reset();
    // A cancelled transfer comes back as Unreachable; giving nothing keeps that from being shown
    // as a server problem. A cancel that arrives just after the answer discards the result too.
    if (canceled)
        return std::nullopt;
    return status;
}

}  // namespace Quarvex::Network
