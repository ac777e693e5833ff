#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

namespace Quarvex {
class DataSet;
}

namespace Quarvex::Vindra {

/// Keeps the server's edit lock of the loaded dataset alive: renews it at 80 % of the time the
/// lock has left and sets the next interval from the renewed lock. Datasets without a server
/// lock (every dataset of a local project) leave the timer stopped. GUI thread.
class LockRefresh final : public QObject
{
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    /// `loadedDataSet` answers the project's loaded dataset, or null. An empty clock is the
    /// system clock.
    explicit LockRefresh(std::function<DataSet *()> loadedDataSet, Clock now = {});
    ~LockRefresh() override;

    /// A dataset was loaded: starts the renewal when it holds a server lock.
    void start();
    /// One renewal, as the timer runs it; nothing without a loaded dataset.
    void renew();
    /// The dataset is being unloaded.
    void stop() { m_timer.stop(); }

    bool active() const { return m_timer.isActive(); }
    int interval() const { return m_timer.interval(); }

private:
    /// The interval for the loaded dataset's lock; nothing when it holds none.
    std::optional<int> intervalForLoadedLock() const;

    std::function<DataSet *()> m_loadedDataSet;
    Clock m_now;
    QTimer m_timer;
};

}  // namespace Quarvex::Vindra
