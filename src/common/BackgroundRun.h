#pragma once

#include <QObject>
#include <QThread>

#include <functional>
#include <memory>

namespace Quarvex {

/// Runs `work` on a thread of its own and hands its result to `done` on the thread of
/// `context`, through the event loop: nothing waits for the work, and `done` does not run once
/// `context` is gone.
template <class Result>
void runOnWorker(QObject *context, std::function<Result()> work, std::function<void(Result)> done)
{
    auto result = std::make_shared<Result>();
    QThread *thread = QThread::create([work = std::move(work), result] { *result = work(); });
    QObject::connect(thread, &QThread::finished, context,
                     [result, done = std::move(done)] { done(std::move(*result)); });
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

}  // namespace Quarvex
