#pragma once

#include "common/DatasetLock.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace Quarvex {
class DataSet;
class SerialRequests;
}  // namespace Quarvex

namespace Quarvex::Vindra {

/// Keeps the server's edit lock of the loaded dataset alive: renews it at 80 % of the time the
/// lock has left and sets the next interval from the renewed lock. Datasets without a server
/// lock (every dataset of a local project) leave the timer stopped. The renewal request is sent
/// from a worker; its answer is taken on the GUI thread. GUI thread.
class LockRefresh final : public QObject
{
    Q_OBJECT
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    /// `loadedDataSet` answers the project's loaded dataset, or null. An empty clock is the
    /// system clock.
    explicit LockRefresh(std::function<DataSet *()> loadedDataSet, Clock now = {});
    ~LockRefresh() override;

    /// A dataset was loaded: starts the renewal when it holds a server lock.
    void start();
    /// One renewal, as the timer runs it: the request leaves at once, and when the answer comes
    /// the loaded dataset takes it and the interval follows the lock then held. Nothing without
    /// a loaded dataset or while a renewal is on its way.
    void renew();
    /// The dataset is being unloaded: stops the timer and ends a renewal still on its way (its
    /// transfer aborted, its answer dropped), so no renewal follows the lock's release.
    void stop();

    bool active() const { return m_timer.isActive(); }
    int interval() const { return m_timer.interval(); }
    /// Whether a renewal's answer is still awaited.
    bool renewing() const { return m_pending > 0; }

private:
    /// The interval for the loaded dataset's lock; nothing when it holds none.
    std::optional<int> intervalForLoadedLock() const;
    void takeAnswer(const std::string &token, std::optional<Network::DatasetLock> renewed);

    std::function<DataSet *()> m_loadedDataSet;
    Clock m_now;
    QTimer m_timer;
    std::unique_ptr<SerialRequests> m_requests;
    /// Renewals sent and not yet answered.
    int m_pending = 0;
};

}  // namespace Quarvex::Vindra
