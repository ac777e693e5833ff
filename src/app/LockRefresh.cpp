#include "app/LockRefresh.h"

#include "app/MainWindowText.h"
#include "app/StartupSteps.h"
#include "common/SerialRequests.h"
#include "dataset/DataSet.h"
#include "dataset/DataSetLockRenewal.h"
#include "network/Network.h"

#include <Quarvex/Core/Log.h>

namespace Quarvex::Vindra {

namespace {

/// Until a dataset with a lock is loaded; every start replaces it.
constexpr int kInitialIntervalMs = 180000;

}  // namespace

LockRefresh::LockRefresh(std::function<DataSet *()> loadedDataSet, Clock now)
    : m_loadedDataSet(std::move(loadedDataSet))
    , m_now(std::move(now))
{
    if (!m_now)
        m_now = [] { return std::chrono::system_clock::now(); };
    m_timer.setSingleShot(false);
    m_timer.setInterval(kInitialIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &LockRefresh::renew);
}

LockRefresh::~LockRefresh() = default;

std::optional<int> LockRefresh::intervalForLoadedLock() const
{
    const DataSet *dataSet = m_loadedDataSet();
    const auto lock = dataSet ? dataSet->lockToken() : std::nullopt;
    if (!lock)
        return std::nullopt;
    return lockRefreshIntervalMs(
        std::chrono::duration_cast<std::chrono::milliseconds>(lock->expiresAt - m_now()));
}

void LockRefresh::start()
{
    const auto interval = intervalForLoadedLock();
    if (!interval)
        return;
    QVX_LOG_DEBUG(kLogCategory, "Starting lock refresh every {}ms", *interval);
    m_timer.setInterval(*interval);
    m_timer.start();
}

void LockRefresh::renew()
{
    const DataSet *dataSet = m_loadedDataSet();
    // A renewal still on its way renews the same lock: timeouts meanwhile add none.
    if (!dataSet || m_pending > 0)
        return;
    const DataSet::LockRenewal renewal(*dataSet);
    if (!renewal)
        return;
    if (!m_requests)
        m_requests = std::make_unique<SerialRequests>();
    ++m_pending;
    m_requests->post<std::optional<Network::DatasetLock>>(
        [request = renewal.request()](Progress::Task &task) {
            const Network::TransferHandleScope transfers;
            return request(&task);
        },
        [this, token = renewal.token()](std::optional<Network::DatasetLock> renewed) {
            takeAnswer(token, std::move(renewed));
        });
}

void LockRefresh::takeAnswer(const std::string &token, std::optional<Network::DatasetLock> renewed)
{
    --m_pending;
    DataSet *dataSet = m_loadedDataSet();
    if (!dataSet)
        return;
    DataSet::LockRenewal::take(*dataSet, token, std::move(renewed));
    if (const auto interval = intervalForLoadedLock()) {
        QVX_LOG_DEBUG(kLogCategory, "Updating lock refresh interval to {}ms", *interval);
        m_timer.setInterval(*interval);
    }
}

void LockRefresh::stop()
{
    m_timer.stop();
    // Cancels the renewal on its way and waits for its transfer to end: the release of the lock
    // that follows must be the last request about it. Answers still queued are dropped.
    m_requests.reset();
    m_pending = 0;
}

}  // namespace Quarvex::Vindra
