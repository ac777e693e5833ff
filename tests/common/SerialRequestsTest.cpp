#include "common/SerialRequests.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Quarvex;

namespace {

/// Runs this thread's event loop until `done()` holds.
template <class Condition> void runEventsUntil(const Condition &done)
{
    QTimer wake;
    wake.start(5);
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

/// Holds work on the worker until the test lets it go.
struct Gate
{
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    bool entered = false;

    void enterAndWait()
    {
        std::unique_lock<std::mutex> lock(mutex);
        entered = true;
        changed.notify_all();
        changed.wait(lock, [this] { return open; });
    }
    void waitUntilEntered()
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return entered; });
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        changed.notify_all();
    }
};

// The requests run one after another on one worker, in the order they were posted, and their
// answers reach the owner's thread in that order.
TEST(SerialRequests, RunInOrderOnAWorkerAndAnswerOnTheOwnersThread)
{
    SerialRequests requests;
    std::vector<std::string> ran;  // written on the worker only, read after the answers
    std::vector<int> answered;
    std::vector<bool> answeredHere;
    const QThread *here = QThread::currentThread();
    for (int i = 0; i < 5; ++i)
        requests.post<int>(
            [&ran, i, here](Progress::Task &) {
                EXPECT_NE(QThread::currentThread(), here);
                ran.push_back(std::to_string(i));
                return i * 10;
            },
            [&answered, &answeredHere, here](int value) {
                answered.push_back(value);
                answeredHere.push_back(QThread::currentThread() == here);
            });
    runEventsUntil([&] { return answered.size() == 5; });
    EXPECT_EQ(ran, (std::vector<std::string>{"0", "1", "2", "3", "4"}));
    EXPECT_EQ(answered, (std::vector<int>{0, 10, 20, 30, 40}));
    EXPECT_EQ(answeredHere, std::vector<bool>(5, true));
}

// Cancelling a running request reaches its task (a transfer would abort) and drops its answer;
// the request queued after it runs and answers.
TEST(SerialRequests, ACancelledRequestReachesItsTaskAndGivesNoAnswer)
{
    SerialRequests requests;
    auto gate = std::make_shared<Gate>();
    std::atomic<bool> sawCancel{false};
    bool firstAnswered = false;
    bool secondAnswered = false;
    const auto first = requests.post<int>(
        [gate, &sawCancel](Progress::Task &task) {
            gate->enterAndWait();
            sawCancel = task.wasCanceled();
            return 1;
        },
        [&firstAnswered](int) { firstAnswered = true; });
    requests.post<int>([](Progress::Task &) { return 2; },
                       [&secondAnswered](int) { secondAnswered = true; });
    gate->waitUntilEntered();
    first->setWasCanceled();
    gate->release();
    runEventsUntil([&] { return secondAnswered; });
    QCoreApplication::processEvents();
    EXPECT_TRUE(sawCancel);
    EXPECT_FALSE(firstAnswered);
    EXPECT_FALSE(requests.busy());
}

// Destroying the queue cancels what was posted as cancellable and waits for what must finish;
// no answer is handed over afterwards.
TEST(SerialRequests, DestroyingCancelsTheCancellableAndWaitsForTheRest)
{
    auto gate = std::make_shared<Gate>();
    std::atomic<bool> readSawCancel{false};
    std::atomic<bool> writeFinished{false};
    std::atomic<bool> writeSawCancel{true};
    bool answered = false;
    {
        SerialRequests requests;
        // Like a transfer, the read polls its task; it ends only once it is cancelled.
        requests.post<int>(
            [gate, &readSawCancel](Progress::Task &task) {
                gate->release();
                gate->enterAndWait();
                while (!task.wasCanceled())
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                readSawCancel = true;
                return 0;
            },
            [&answered](int) { answered = true; });
        requests.post<int>(
            [&writeFinished, &writeSawCancel](Progress::Task &task) {
                writeSawCancel = task.wasCanceled();
                writeFinished = true;
                return 0;
            },
            [&answered](int) { answered = true; }, SerialRequests::OnEnd::Finish);
        gate->waitUntilEntered();
    }
    EXPECT_TRUE(readSawCancel);
    EXPECT_TRUE(writeFinished);
    EXPECT_FALSE(writeSawCancel);
    QCoreApplication::processEvents();
    EXPECT_FALSE(answered);
}

}  // namespace
