#pragma once

#include <Quarvex/Core/Progress.h>

#include <QMetaObject>
#include <QObject>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace Quarvex {

/// Requests to a server that run one after another on a worker of their own, in the order they
/// were posted (a write and the read that must see it), each answer handed to the owner's thread
/// when it arrives. Every request gets a task for its transfers: cancelling it aborts them and
/// drops the answer. Destroying the queue cancels the requests posted as cancellable, waits for
/// the rest (a write the user expects to reach the server) and hands no answer over. Nothing of
/// the owner's thread is touched on the worker. Owner's thread only.
class SerialRequests
{
public:
    /// What to do with a request still queued or running when the queue is destroyed.
    enum class OnEnd { Cancel, Finish };

    SerialRequests();
    ~SerialRequests();
    SerialRequests(const SerialRequests &) = delete;
    SerialRequests &operator=(const SerialRequests &) = delete;

    /// Queues `work`, which receives the request's task; `done` gets its result on this thread
    /// unless the request was cancelled meanwhile. The returned task cancels the request
    /// (setWasCanceled(), on any thread).
    template <class Result>
    std::shared_ptr<Progress::Task> post(std::function<Result(Progress::Task &)> work,
                                         std::function<void(Result)> done,
                                         OnEnd onEnd = OnEnd::Cancel)
    {
        auto task = std::make_shared<Progress::Task>(nullptr, 0, std::string());
        remember(task, onEnd);
        // The destructor waits for every job before the context goes, so it outlives them.
        QObject *context = &m_context;
        // Counted until its end reaches this thread (answered or not), so that busy() never
        // says idle before the last answer, nor busy after it.
        ++m_outstanding;
        int *outstanding = &m_outstanding;
        m_pool.start(
            [work = std::move(work), done = std::move(done), task, context, outstanding]() mutable {
                std::shared_ptr<Result> result;
                if (!task->wasCanceled())
                    result = std::make_shared<Result>(work(*task));
                // The answer goes with the call: the worker keeps no share of it, so it is read
                // and destroyed on this thread only, whichever thread lets go last.
                QMetaObject::invokeMethod(
                    context,
                    [result = std::move(result), done = std::move(done), task, outstanding] {
                        --*outstanding;
                        if (result && !task->wasCanceled())
                            done(std::move(*result));
                    },
                    Qt::QueuedConnection);
            });
        return task;
    }

    /// Whether a request is queued or running, or its answer is yet to be handed over.
    bool busy() const;

private:
    void remember(const std::shared_ptr<Progress::Task> &task, OnEnd onEnd);

    /// Answers are delivered through it; those still queued when it goes are dropped.
    QObject m_context;
    int m_outstanding = 0;  // posted requests whose end has not reached this thread
    std::mutex m_mutex;
    std::vector<std::weak_ptr<Progress::Task>> m_cancelOnEnd;
    QThreadPool m_pool;
};

}  // namespace Quarvex
