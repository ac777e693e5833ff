// Run by scripts/sanitize.sh in the ThreadSanitizer build: shows that the suppressions and the
// hand-over description (QtHandOver.cpp) still tell a queued hand-over from a race of our own.
//
//   tsan_handover_check handover      a worker fills a result and hands it to the main thread by
//                                     a queued signal and by a posted functor, and a function
//                                     handed to a thread pool reads what was written before its
//                                     start and writes what is read after the pool's wait: no
//                                     report.
//   tsan_handover_check slot-race      the main thread's slot, reached through the same queued
//   tsan_handover_check functor-race   signal or posted functor, reads a counter that the worker
//                                     goes on writing after it posted: reported.
//   tsan_handover_check timer-race     a worker writes a number and then emits a signal that
//                                     nothing on the main thread receives; a timer of the main
//                                     thread reads the number once the worker is past the
//                                     emission: reported (an emission orders only the calls it
//                                     queues).
#include <QCoreApplication>
#include <QObject>
#include <QThreadPool>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

namespace {

enum class Case { HandOver, SlotRace, FunctorRace, TimerRace };

/// Lives on the main thread; the worker emits its signal, which is queued to `take`.
class Courier final : public QObject
{
    Q_OBJECT
public:
    void take(const std::vector<int> &values)
    {
        received += int(values.size()) + *handedOver + (checked == Case::SlotRace ? *unguarded : 0);
    }

    Case checked = Case::HandOver;
    const int *handedOver = nullptr;
    const int *unguarded = nullptr;
    int received = 0;

Q_SIGNALS:
    void delivered(std::vector<int> values);
    void unrelated();
};

bool parse(const char *name, Case &checked)
{
    const std::pair<const char *, Case> cases[] = {{"handover", Case::HandOver},
                                                   {"slot-race", Case::SlotRace},
                                                   {"functor-race", Case::FunctorRace},
                                                   {"timer-race", Case::TimerRace}};
    for (const auto &[caseName, value] : cases) {
        if (std::strcmp(name, caseName) == 0) {
            checked = value;
            return true;
        }
    }
    return false;
}

/// A worker writes `written`, then emits a signal with no receiver on the main thread; a timer of
/// the main thread reads `written` once the worker says (without ordering anything) that it has
/// emitted. Nothing hands the number over, so the read races with the write.
int timerRace()
{
    Courier courier;
    int written = 0;
    std::atomic<bool> emitted{false};  // relaxed: tells when, orders nothing
    int read = 0;
    QTimer poll;
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!emitted.load(std::memory_order_relaxed))
            return;
        read = written;
        QCoreApplication::quit();
    });
    poll.start();
    std::thread worker([&] {
        written = 42;
        Q_EMIT courier.unrelated();
        emitted.store(true, std::memory_order_relaxed);
    });
    QCoreApplication::exec();
    worker.join();
    std::printf("read %d\n", read);
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    Case checked = Case::HandOver;
    if (argc != 2 || !parse(argv[1], checked)) {
        std::fprintf(stderr, "usage: %s handover|slot-race|functor-race|timer-race\n", argv[0]);
        return 2;
    }
    QCoreApplication application(argc, argv);
    if (checked == Case::TimerRace)
        return timerRace();
    int handedOver = 0;
    int unguarded = 0;
    Courier courier;
    courier.checked = checked;
    courier.handedOver = &handedOver;
    courier.unguarded = &unguarded;
    QObject::connect(&courier, &Courier::delivered, &courier, &Courier::take, Qt::QueuedConnection);
    // Two deliveries are expected: the signal's and the functor's; the second ends the loop.
    int deliveries = 0;
    QObject::connect(
        &courier, &Courier::delivered, &application,
        [&deliveries] {
            if (++deliveries == 2)
                QCoreApplication::quit();
        },
        Qt::QueuedConnection);

    std::vector<int> result;
    std::thread worker([&] {
        result.assign(64, 7);  // Handed over by both posts below.
        handedOver = 1;
        Q_EMIT courier.delivered(result);
        QMetaObject::invokeMethod(
            &courier,
            [&] {
                courier.received
                    += int(result.size()) + (checked == Case::FunctorRace ? unguarded : 0);
                Q_EMIT courier.delivered({});
            },
            Qt::QueuedConnection);
        // Written after posting, never handed over: the races of the two race cases.
        for (int i = 0; i < 1000; ++i)
            unguarded = i;
    });
    QCoreApplication::exec();
    worker.join();
    if (checked == Case::HandOver) {
        // Jobs queued faster than one thread runs them: the thread takes the next from the
        // queue without waiting, so nothing but the hand-over orders it after its start.
        QThreadPool pool;
        pool.setMaxThreadCount(1);
        std::vector<std::vector<int>> inputs(32);
        std::vector<int> sums(inputs.size(), 0);
        for (std::size_t job = 0; job < inputs.size(); ++job) {
            inputs[job].assign(4096, int(job));
            pool.start([&input = inputs[job], &sum = sums[job]] {
                for (int value : input)
                    sum += value;
            });
        }
        pool.waitForDone();
        for (std::size_t job = 0; job < sums.size(); ++job)
            if (sums[job] != 4096 * int(job))
                return 1;
    }
    std::printf("received %d\n", courier.received);
    return 0;
}

#include "HandOverCheck.moc"
