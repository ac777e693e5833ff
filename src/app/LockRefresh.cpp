#include "app/LockRefresh.h"

#include "app/MainWindowText.h"
#include "app/StartupSteps.h"
#include "dataset/DataSet.h"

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
    DataSet *dataSet = m_loadedDataSet();
    if (!dataSet)
        return;
    dataSet->refreshLock();
    if (const auto interval = intervalForLoadedLock()) {
        QVX_LOG_DEBUG(kLogCategory, "Updating lock refresh interval to {}ms", *interval);
        m_timer.setInterval(*interval);
    }
}

}  // namespace Quarvex::Vindra
