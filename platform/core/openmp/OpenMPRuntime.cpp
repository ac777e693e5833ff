// The OpenMP runtime (libgomp) is opened when the first parallel loop or runtime query runs, not
// when a library holding such loops is loaded: `--version` and the commands without a window
// never load it. GCC compiles every `#pragma omp` into calls of the runtime functions below; each
// forwards to the runtime's own, so the loops behave exactly as with the runtime linked. The
// definitions are hidden: every library that carries this file binds its own loops to them, and
// no other library's calls are redirected. A function the compiler emits that is missing here
// makes the library's link fail (undefined symbol), not its run.
#include <Quarvex/Core/RequiredLibrary.h>

namespace {

namespace RequiredLibrary = Quarvex::RequiredLibrary;

struct Runtime
{
    void (*parallel)(void (*)(void *), void *, unsigned, unsigned) = nullptr;
    bool (*loopNonmonotonicDynamicStart)(long, long, long, long, long *, long *) = nullptr;
    bool (*loopNonmonotonicDynamicNext)(long *, long *) = nullptr;
    void (*loopEnd)() = nullptr;
    void (*loopEndNowait)() = nullptr;
    void (*barrier)() = nullptr;
    void (*criticalStart)() = nullptr;
    void (*criticalEnd)() = nullptr;
    void (*criticalNameStart)(void **) = nullptr;
    void (*criticalNameEnd)(void **) = nullptr;
    void (*atomicStart)() = nullptr;
    void (*atomicEnd)() = nullptr;
    int (*threadNum)() = nullptr;
    int (*numThreads)() = nullptr;
    int (*maxThreads)() = nullptr;
};

/// How the messages name the library.
constexpr const char *kName = "The OpenMP runtime";

/// The runtime, opened once on first use (thread-safe). A missing libgomp is a broken
/// installation: it is reported and the process stops, as a failed load at start-up would.
const Runtime &runtime()
{
    static const Runtime loaded = [] {
        void *library
            = RequiredLibrary::open("libgomp.so.1", "the OpenMP runtime", RTLD_NOW | RTLD_LOCAL);
        Runtime r;
        RequiredLibrary::bind(library, r.parallel, "GOMP_parallel", kName);
        RequiredLibrary::bind(library, r.loopNonmonotonicDynamicStart,
                              "GOMP_loop_nonmonotonic_dynamic_start", kName);
        RequiredLibrary::bind(library, r.loopNonmonotonicDynamicNext,
                              "GOMP_loop_nonmonotonic_dynamic_next", kName);
        RequiredLibrary::bind(library, r.loopEnd, "GOMP_loop_end", kName);
        RequiredLibrary::bind(library, r.loopEndNowait, "GOMP_loop_end_nowait", kName);
        RequiredLibrary::bind(library, r.barrier, "GOMP_barrier", kName);
        RequiredLibrary::bind(library, r.criticalStart, "GOMP_critical_start", kName);
        RequiredLibrary::bind(library, r.criticalEnd, "GOMP_critical_end", kName);
        RequiredLibrary::bind(library, r.criticalNameStart, "GOMP_critical_name_start", kName);
        RequiredLibrary::bind(library, r.criticalNameEnd, "GOMP_critical_name_end", kName);
        RequiredLibrary::bind(library, r.atomicStart, "GOMP_atomic_start", kName);
        RequiredLibrary::bind(library, r.atomicEnd, "GOMP_atomic_end", kName);
        RequiredLibrary::bind(library, r.threadNum, "omp_get_thread_num", kName);
        RequiredLibrary::bind(library, r.numThreads, "omp_get_num_threads", kName);
        RequiredLibrary::bind(library, r.maxThreads, "omp_get_max_threads", kName);
        return r;
    }();
    return loaded;
}

}  // namespace

#define QVX_OPENMP_ENTRY extern "C" __attribute__((visibility("hidden")))

QVX_OPENMP_ENTRY void GOMP_parallel(void (*function)(void *), void *data, unsigned threads,
                                    unsigned flags)
{
    runtime().parallel(function, data, threads, flags);
}

QVX_OPENMP_ENTRY bool GOMP_loop_nonmonotonic_dynamic_start(long start, long end, long step,
                                                           long chunk, long *first, long *last)
{
    return runtime().loopNonmonotonicDynamicStart(start, end, step, chunk, first, last);
}

QVX_OPENMP_ENTRY bool GOMP_loop_nonmonotonic_dynamic_next(long *first, long *last)
{
    return runtime().loopNonmonotonicDynamicNext(first, last);
}

QVX_OPENMP_ENTRY void GOMP_loop_end()
{
    runtime().loopEnd();
}

QVX_OPENMP_ENTRY void GOMP_loop_end_nowait()
{
    runtime().loopEndNowait();
}

QVX_OPENMP_ENTRY void GOMP_barrier()
{
    runtime().barrier();
}

QVX_OPENMP_ENTRY void GOMP_critical_start()
{
    runtime().criticalStart();
}

QVX_OPENMP_ENTRY void GOMP_critical_end()
{
    runtime().criticalEnd();
}

QVX_OPENMP_ENTRY void GOMP_critical_name_start(void **lock)
{
    runtime().criticalNameStart(lock);
}

QVX_OPENMP_ENTRY void GOMP_critical_name_end(void **lock)
{
    runtime().criticalNameEnd(lock);
}

QVX_OPENMP_ENTRY void GOMP_atomic_start()
{
    runtime().atomicStart();
}

QVX_OPENMP_ENTRY void GOMP_atomic_end()
{
    runtime().atomicEnd();
}

QVX_OPENMP_ENTRY int omp_get_thread_num()
{
    return runtime().threadNum();
}

QVX_OPENMP_ENTRY int omp_get_num_threads()
{
    return runtime().numThreads();
}

QVX_OPENMP_ENTRY int omp_get_max_threads()
{
    return runtime().maxThreads();
}
