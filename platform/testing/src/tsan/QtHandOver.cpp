// Linked into every test program of a ThreadSanitizer build (never into the application): tells
// the sanitizer about the one synchronisation Qt does for us that it cannot see.
//
// Qt is not instrumented and its mutexes are futexes, so a queued call looks unsynchronised: a
// worker fills a result and posts a call, the receiving thread reads the result, and the lock of
// the posted-event list that orders the two is invisible. Rather than suppress every report whose
// stack passes through the delivery of an event (which hides the races of our own slots as well),
// the hand-over is described here, one synchronisation object per route a call takes, so that a
// post orders only what its own delivery runs:
//
//   - A signal emission releases the object of its sender and signal (Qt's signal-spy hook runs
//     on the emitting thread before the connections are called or queued), and the delivery of
//     a queued call made by that emission acquires it (the call's event names the sender and
//     the signal).
//   - A functor posted with QMetaObject::invokeMethod releases the object of its receiver: the
//     call is routed through here before it reaches Qt, after the functor and its captures are
//     built. Its delivery (a queued call without a sender) acquires the receiver's object, and so
//     does the delivery of a deferred delete, which QObject::deleteLater, routed through here
//     too, posts after releasing it. Qt may destroy the functor on the posting thread once the
//     receiver has run it; that is not checked.
//   - A function handed to QThreadPool::start releases an object of its own there and its job
//     acquires that object when it begins on the pool's thread (Qt queues it under a futex lock
//     too); the job releases the pool's object when it ends, and QThreadPool::waitForDone
//     acquires that object when it returns (what the jobs left behind may then be destroyed on
//     the waiting thread; Qt's wait is a futex here too).
//
// Every other event (a timer's, a paint, an input event) acquires nothing: a worker that writes
// and then emits an unrelated signal or posts to another object is not ordered before what the
// receiving thread does next. What stays reported is what no hand-over orders: a slot reading
// what its worker writes after it posted, or writes without posting at all, or a timer reading
// what a worker wrote.
//
// The objects are bytes of a table indexed by a hash of the object and signal they stand for, so
// they outlive any sender (its queued calls may be delivered after it is gone) and need no lock
// the sanitizer would see. Two routes sharing a byte order a little more than Qt does; they never
// order less.
#include <QEvent>
#include <QObject>
#include <QThread>
#include <QThreadPool>

#include <dlfcn.h>
#include <sanitizer/tsan_interface.h>

#include <cstdint>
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

/// The head of every queued call's event (Qt's private QAbstractMetaCallEvent, Qt 5.14 on): the
/// emission that made it, or no sender and -1 for a call posted by QMetaObject::invokeMethod.
/// Never constructed: a delivered event of type QEvent::MetaCall is read through it. The check
/// that sanitize.sh runs first (HandOverCheck.cpp) fails when this no longer matches.
struct QueuedCallHead : QEvent
{
    QueuedCallHead() = delete;
    int signalId;
    const QObject *sender;
};

/// What a route's index stands for besides a signal (whose index is never negative).
enum RouteIndex : int { PostedTo = -1, PoolJobsDone = -2 };

/// The sanitizer's synchronisation objects, one byte per route, never freed.
char routes[1 << 16];

/// The byte that stands for `object`'s signal `index`, or for one of the other routes above.
char *route(const void *object, int index)
{
    // SplitMix64's finaliser over the address and the index.
    std::uint64_t key
        = reinterpret_cast<std::uintptr_t>(object) ^ (std::uint64_t(std::uint32_t(index)) << 48);
    key = (key ^ (key >> 30)) * 0xbf58476d1ce4e5b9u;
    key = (key ^ (key >> 27)) * 0x94d049bb133111ebu;
    key ^= key >> 31;
    return &routes[key & (sizeof routes - 1)];
}

void releaseOnEmit(QObject *sender, int signalIndex, void **)
{
    __tsan_release(route(sender, signalIndex));
}

bool acquireOnDelivery(void **callbackData)
{
    const auto *receiver = static_cast<const QObject *>(callbackData[0]);
    const auto *event = static_cast<const QEvent *>(callbackData[1]);
    if (event->type() == QEvent::MetaCall) {
        const auto *call = static_cast<const QueuedCallHead *>(event);
        if (call->sender)
            __tsan_acquire(route(call->sender, call->signalId));
        else
            __tsan_acquire(route(receiver, PostedTo));
    } else if (event->type() == QEvent::DeferredDelete) {
        __tsan_acquire(route(receiver, PostedTo));
    }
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
/// our code: releases the receiver's route, then calls Qt's.
extern "C" bool postFunctorAfterRelease(QObject *object, QtPrivate::QSlotObjectBase *slot,
                                        Qt::ConnectionType type,
                                        void *ret) __asm__(INVOKE_METHOD_IMPL);
extern "C" bool postFunctorAfterRelease(QObject *object, QtPrivate::QSlotObjectBase *slot,
                                        Qt::ConnectionType type, void *ret)
{
    static const auto qtImpl
        = reinterpret_cast<InvokeMethodImpl>(dlsym(RTLD_NEXT, INVOKE_METHOD_IMPL));
    const bool direct
        = type == Qt::DirectConnection
          || (type == Qt::AutoConnection && object->thread() == QThread::currentThread());
    if (direct)
        return qtImpl(object, slot, type, ret);
    __tsan_release(route(object, PostedTo));
    // Qt holds a reference to the functor while it posts the call and drops it on return, so the
    // functor and its captures are destroyed here when the receiver has run it already. That
    // reference count is Qt's own atomic, invisible to the sanitizer: the destruction, the only
    // thing of ours that runs here for a posted call, goes unchecked.
    __tsan_ignore_thread_begin();
    const bool posted = qtImpl(object, slot, type, ret);
    __tsan_ignore_thread_end();
    return posted;
}

// The mangled name of QObject::deleteLater().
#define OBJECT_DELETE_LATER "_ZN7QObject11deleteLaterEv"

/// QObject::deleteLater, called from our code (directly or as the slot of a connection): releases
/// the object's route, which the delivery of the deferred delete acquires, then calls Qt's.
extern "C" void deleteLaterAfterRelease(QObject *object) __asm__(OBJECT_DELETE_LATER);
extern "C" void deleteLaterAfterRelease(QObject *object)
{
    static const auto qtImpl
        = reinterpret_cast<void (*)(QObject *)>(dlsym(RTLD_NEXT, OBJECT_DELETE_LATER));
    __tsan_release(route(object, PostedTo));
    qtImpl(object);
}

// The mangled name of QThreadPool::waitForDone(int).
#define THREAD_POOL_WAIT_FOR_DONE "_ZN11QThreadPool11waitForDoneEi"

/// QThreadPool::waitForDone, called from our code: Qt's, then acquires what the pool's jobs
/// released when they ended.
extern "C" bool waitForDoneThenAcquire(void *pool, int msecs) __asm__(THREAD_POOL_WAIT_FOR_DONE);
extern "C" bool waitForDoneThenAcquire(void *pool, int msecs)
{
    static const auto qtImpl
        = reinterpret_cast<bool (*)(void *, int)>(dlsym(RTLD_NEXT, THREAD_POOL_WAIT_FOR_DONE));
    const bool done = qtImpl(pool, msecs);
    __tsan_acquire(route(pool, PoolJobsDone));
    return done;
}

// The mangled name of QThreadPool::start(std::function<void()>, int).
#define THREAD_POOL_START_FUNCTION "_ZN11QThreadPool5startESt8functionIFvvEEi"

namespace {

/// A function handed to a thread pool, with the pool it ran on. The synchronisation object is
/// the job itself: its address is known on the pool's thread without reading anything the
/// starting thread wrote, which a captured object's address would need.
struct AcquiringJob
{
    std::function<void()> job;
    QThreadPool *pool;
    void operator()()
    {
        __tsan_acquire(this);
        job();
        __tsan_release(route(pool, PoolJobsDone));
    }
};

}  // namespace

/// QThreadPool::start with a function, called from our code: releases the job where the
/// std::function keeps it (Qt moves the function into its runnable, which keeps that place), and
/// the job acquires it before it runs the function; the job releases the pool's route when the
/// function has returned.
extern "C" void startAfterRelease(QThreadPool *pool, std::function<void()> job,
                                  int priority) __asm__(THREAD_POOL_START_FUNCTION);
extern "C" void startAfterRelease(QThreadPool *pool, std::function<void()> job, int priority)
{
    using Start = void (*)(QThreadPool *, std::function<void()>, int);
    static const auto qtImpl
        = reinterpret_cast<Start>(dlsym(RTLD_NEXT, THREAD_POOL_START_FUNCTION));
    std::function<void()> acquiring = AcquiringJob{std::move(job), pool};
    __tsan_release(acquiring.target<AcquiringJob>());
    qtImpl(pool, std::move(acquiring), priority);
}
