// Linked into every test program of a ThreadSanitizer build (never into the application): tells
// the sanitizer about the one synchronisation Qt does for us that it cannot see.
//
// Qt is not instrumented and its mutexes are futexes, so a queued call looks unsynchronised: a
// worker fills a result and posts a call, the receiving thread reads the result, and the lock of
// the posted-event list that orders the two is invisible. Rather than suppress every report whose
// stack passes through the delivery of an event (which hides the races of our own slots as well),
// the hand-over is described here: posting releases, delivering acquires.
//
//   - Every signal emission releases (Qt's signal-spy hook runs on the emitting thread before
//     the connections are called or queued).
//   - Every functor posted with QMetaObject::invokeMethod releases: the call is routed through
//     here before it reaches Qt, after the functor and its captures are built. Qt may destroy
//     the functor on the posting thread once the receiver has run it; that is not checked.
//   - Every event delivered, on any thread, acquires (Qt's event-notify hook, called before the
//     receiver sees the event).
//   - A function handed to QThreadPool::start releases there and acquires when its job begins
//     on the pool's thread (Qt queues it under a futex lock too).
//   - QThreadPool::waitForDone acquires when it returns: the jobs it waited for posted (released)
//     before they ended, and what their posts left behind (a queued call dropped with its
//     receiver, say) may then be destroyed on the waiting thread. Qt's wait is a futex here too.
//
// One synchronisation object stands for all the event queues, so the model orders a little more
// than Qt does (an emission with no queued receiver still releases). What stays reported is
// what no hand-over orders: a slot reading what its worker writes after it posted, or writes
// without posting at all.
#include <QObject>
#include <QThread>
#include <QThreadPool>

#include <dlfcn.h>
#include <sanitizer/tsan_interface.h>

#include <functional>
#include <utility>

// Exported by the sanitizer's runtime, not declared in its interface header here.
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();

// From Qt's private headers (not installed here); the layout has not changed in Qt 5.
struct QSignalSpyCallbackSet
{
    using BeginCallback = void (*)(QObject *caller, int signalOrMethodIndex, void **argv);
    using EndCallback = void (*)(QObject *caller, int signalOrMethodIndex);
    BeginCallback signal_begin_callback, slot_begin_callback;
    EndCallback signal_end_callback, slot_end_callback;
};
void qt_register_signal_spy_callbacks(QSignalSpyCallbackSet *callbackSet);

namespace {

/// The sanitizer's synchronisation object standing for Qt's posted-event queues.
char eventQueues;

void releaseOnEmit(QObject *, int, void **)
{
    __tsan_release(&eventQueues);
}

bool acquireOnDelivery(void **)
{
    __tsan_acquire(&eventQueues);
    return false;  // The event is delivered as usual.
}

QSignalSpyCallbackSet spyCallbacks{&releaseOnEmit, nullptr, nullptr, nullptr};

[[gnu::constructor]] void installHandOverModel()
{
    qt_register_signal_spy_callbacks(&spyCallbacks);
    QInternal::registerCallback(QInternal::EventNotifyCallback, &acquireOnDelivery);
}

// The mangled name of QMetaObject::invokeMethodImpl(QObject *, QtPrivate::QSlotObjectBase *,
// Qt::ConnectionType, void *).
#define INVOKE_METHOD_IMPL                                                                         \
    "_ZN11QMetaObject16invokeMethodImplEP7QObject"                                                 \
    "PN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv"

using InvokeMethodImpl
    = bool (*)(QObject *, QtPrivate::QSlotObjectBase *, Qt::ConnectionType, void *);

}  // namespace

/// QMetaObject::invokeMethodImpl, which every QMetaObject::invokeMethod with a functor calls from
/// our code: releases, then calls Qt's.
extern "C" bool postFunctorAfterRelease(QObject *object, QtPrivate::QSlotObjectBase *slot,
                                        Qt::ConnectionType type,
                                        void *ret) __asm__(INVOKE_METHOD_IMPL);
extern "C" bool postFunctorAfterRelease(QObject *object, QtPrivate::QSlotObjectBase *slot,
                                        Qt::ConnectionType type, void *ret)
{
    static const auto qtImpl
        = reinterpret_cast<InvokeMethodImpl>(dlsym(RTLD_NEXT, INVOKE_METHOD_IMPL));
    __tsan_release(&eventQueues);
    const bool direct
        = type == Qt::DirectConnection
          || (type == Qt::AutoConnection && object->thread() == QThread::currentThread());
    if (direct)
        return qtImpl(object, slot, type, ret);
    // Qt holds a reference to the functor while it posts the call and drops it on return, so the
    // functor and its captures are destroyed here when the receiver has run it already. That
    // reference count is Qt's own atomic, invisible to the sanitizer: the destruction, the only
    // thing of ours that runs here for a posted call, goes unchecked.
    __tsan_ignore_thread_begin();
    const bool posted = qtImpl(object, slot, type, ret);
    __tsan_ignore_thread_end();
    return posted;
}

// The mangled name of QThreadPool::waitForDone(int).
#define THREAD_POOL_WAIT_FOR_DONE "_ZN11QThreadPool11waitForDoneEi"

/// QThreadPool::waitForDone, called from our code: Qt's, then acquires.
extern "C" bool waitForDoneThenAcquire(void *pool, int msecs) __asm__(THREAD_POOL_WAIT_FOR_DONE);
extern "C" bool waitForDoneThenAcquire(void *pool, int msecs)
{
    static const auto qtImpl
        = reinterpret_cast<bool (*)(void *, int)>(dlsym(RTLD_NEXT, THREAD_POOL_WAIT_FOR_DONE));
    const bool done = qtImpl(pool, msecs);
    __tsan_acquire(&eventQueues);
    return done;
}

// The mangled name of QThreadPool::start(std::function<void()>, int).
#define THREAD_POOL_START_FUNCTION "_ZN11QThreadPool5startESt8functionIFvvEEi"

/// QThreadPool::start with a function, called from our code: releases, and the job acquires
/// before it runs the function.
extern "C" void startAfterRelease(QThreadPool *pool, std::function<void()> job,
                                  int priority) __asm__(THREAD_POOL_START_FUNCTION);
extern "C" void startAfterRelease(QThreadPool *pool, std::function<void()> job, int priority)
{
    using Start = void (*)(QThreadPool *, std::function<void()>, int);
    static const auto qtImpl
        = reinterpret_cast<Start>(dlsym(RTLD_NEXT, THREAD_POOL_START_FUNCTION));
    // Built before the release: the job reads it on the pool's thread.
    std::function<void()> acquiring = [job = std::move(job)] {
        __tsan_acquire(&eventQueues);
        job();
    };
    __tsan_release(&eventQueues);
    qtImpl(pool, std::move(acquiring), priority);
}
