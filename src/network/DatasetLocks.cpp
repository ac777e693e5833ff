/*
 * Takes, renews, releases and lists the edit locks that the server keeps on datasets. Taking and
 * releasing use the same address, which carries the caller's token, and differ in the HTTP method.
 * A release can run at once or be queued on the process-wide LockReleases worker; both sides meet
 * through the key from lockKey(), by which a later lock request waits for a queued release of the
 * same dataset.
 */
#include "network/DatasetLocks.h"

#include "network/LockReleases.h"
#include "network/Network.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Url.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace Quarvex::Network {

namespace {

// Used when the server's answer has no "expires_in" or one that is not an integer.
constexpr int kDefaultLockSeconds = 180;

Filesystem::Url lockUrl(const Filesystem::Url &projectUrl, const std::string &datasetId,
                        const std::string &token)
{
    return projectResourceUrl(projectUrl, "/datasets/" + datasetId + "/lock/" + token);
}

}  // namespace

std::optional<DatasetLock> lockDataset(const Filesystem::Url &projectUrl,
                                       const std::string &datasetId, const std::string &token,
                                       AuthorizationProvider &provider, Progress::Task *task)
{
    // A release of this dataset's lock still on its way would make the server refuse the lock.
    LockReleases::process().waitFor(lockKey(projectUrl, datasetId));
    const JsonResponseLimit jsonLimit;
    const Response response = blockingRequest(lockUrl(projectUrl, datasetId, token), provider,
                                              RequestType::Put, ContentType::None, {}, true, task);
    if (!isSuccessStatus(response.status)) {
        QVX_LOG_WARN("", "Failed to acquire dataset lock (HttpCode {})",
                     messageFromHttpStatus(response.status));
        return std::nullopt;
    }
    // An answer of {"expires_in": 60} gives 60; an empty or unreadable body falls through to the
    // default, so a granted lock still gets an expiry.
    const int seconds = response.document()
                            .object()
                            .value(QStringLiteral("expires_in"))
                            .toInt(kDefaultLockSeconds);
    // The expiry is counted on this machine's clock from the moment the answer is read, not from a
    // server time.
    return DatasetLock{token, std::chrono::system_clock::now() + std::chrono::seconds(seconds)};
}

bool unlockDataset(const Filesystem::Url &projectUrl, const std::string &datasetId,
                   const std::string &token, AuthorizationProvider &provider, Progress::Task *task)
{
    const Response response
        = blockingRequest(lockUrl(projectUrl, datasetId, token), provider, RequestType::Delete,
                          ContentType::None, {}, false, task);
    if (isSuccessStatus(response.status))
        return true;
    QVX_LOG_WARN("", "Failed to release dataset lock (HttpCode {})",
                 messageFromHttpStatus(response.status));
    return false;
}

void unlockDatasetLater(Filesystem::Url projectUrl, std::string datasetId, std::string token,
                        std::shared_ptr<AuthorizationProvider> provider,
                        std::function<void(bool released)> released)
{
    // Built before the lambda's captures move projectUrl and datasetId away. It has to be the same
    // key that lockDataset() waits for, or a new lock could overtake this release.
    std::string key = lockKey(projectUrl, datasetId);
    // The job owns its strings and shares the provider, so it does not depend on the caller's
    // objects still existing when the worker runs it.
    LockReleases::process().post(
        std::move(key),
        [url = std::move(projectUrl), id = std::move(datasetId), token = std::move(token),
         provider = std::move(provider), released = std::move(released)](Progress::Task &task) {
            // Without a provider no request is sent and the release counts as failed; the callback
            // still runs, with false.
            const bool done = provider && unlockDataset(url, id, token, *provider, &task);
            if (released)
                released(done);
            return done;
        });
}

std::optional<std::vector<QString>> getLocksState(const Filesystem::Url &projectUrl,
                                                  AuthorizationProvider &provider)
{
    const JsonResponseLimit jsonLimit;
    const Response response
        = blockingRequest(projectResourceUrl(projectUrl, "/locks"), provider, RequestType::Get,
                          ContentType::None, {}, true, nullptr);
    if (!isSuccessStatus(response.status)) {
        QVX_LOG_WARN("", "Failed to retrieve lock state");
        return std::nullopt;
    }
    const QJsonDocument document = response.document();
    // Separates an empty array, meaning that nothing is locked, from a body that tells nothing
    // about the locks.
    if (!document.isArray()) {
        QVX_LOG_WARN("", "Unexpected output in /locks call");
        return std::nullopt;
    }
    // Entries are not filtered: {"dataset": 12} gives "12" and an unusable one "-1", so the list
    // is as long as the server's array.
    std::vector<QString> locked;
    for (const QJsonValue entry : document.array())
        locked.push_back(
            QString::number(entry.toObject().value(QLatin1String("dataset")).toInt(-1)));
    return locked;
}

}  // namespace Quarvex::Network
