// The embedded CPython interpreter (pybind11 over libpython). This library is opened by the
// Python plug-in only when Python is asked for, so the rest of the platform never needs
// libpython.
#include "PythonEmbedApi.h"

#include <Quarvex/Python/PythonImageSets.h>
#include <Quarvex/Python/PythonInterpreterInterface.h>
#include <Quarvex/Python/PythonSettings.h>

#include <dlfcn.h>
#include <pybind11/embed.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace py = pybind11;

namespace Quarvex {

namespace {

class HoldGuard final : public PythonInterpreterInterface::GILScopeGuard
{
public:
    HoldGuard()
        : m_state(PyGILState_Ensure())
    {
    }
    ~HoldGuard() override { PyGILState_Release(m_state); }

private:
    PyGILState_STATE m_state;
};

class ReleaseGuard final : public PythonInterpreterInterface::GILScopeGuard
{
public:
    ReleaseGuard()
        : m_state(PyGILState_Check() ? PyEval_SaveThread() : nullptr)
    {
    }
    ~ReleaseGuard() override
    {
        if (m_state)
            PyEval_RestoreThread(m_state);
    }

private:
    PyThreadState *m_state;
};

/// The whole file; throws when it cannot be read.
std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("Could not read the Python file " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

/// Stops the Python code of the thread that made it once `canceled` says so: a watcher thread
/// asks every 20 ms and then raises KeyboardInterrupt in that thread every 100 ms (under the
/// lock, which the watcher takes for the moment of raising only).
class InterruptGuard final : public PythonInterpreterInterface::GILScopeGuard
{
public:
    explicit InterruptGuard(std::function<bool()> canceled)
        : m_thread(PyThread_get_thread_ident())
        , m_canceled(std::move(canceled))
    {
        m_watcher = std::thread([this] { watch(); });
    }

    ~InterruptGuard() override
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        // The watcher may be waiting for the lock to raise: this thread lets go of it meanwhile.
        if (PyGILState_Check()) {
            PyThreadState *state = PyEval_SaveThread();
            m_watcher.join();
            PyEval_RestoreThread(state);
        } else {
            m_watcher.join();
        }
        // An interruption raised after the code's last instruction would hit the next Python
        // code of this thread: it is withdrawn.
        if (m_raised) {
            const PyGILState_STATE lock = PyGILState_Ensure();
            PyThreadState_SetAsyncExc(m_thread, nullptr);
            PyGILState_Release(lock);
        }
    }

    InterruptGuard(const InterruptGuard &) = delete;
    InterruptGuard &operator=(const InterruptGuard &) = delete;

private:
    void watch()
    {
        using namespace std::chrono_literals;
        std::unique_lock lock(m_mutex);
        for (;;) {
            if (m_wake.wait_for(lock, m_raised ? 100ms : 20ms, [this] { return m_stop; }))
                return;
            lock.unlock();
            const bool raise = m_raised || m_canceled();
            if (raise) {
                const PyGILState_STATE gil = PyGILState_Ensure();
                PyThreadState_SetAsyncExc(m_thread, PyExc_KeyboardInterrupt);
                PyGILState_Release(gil);
            }
            lock.lock();
            m_raised = m_raised || raise;
        }
    }

    const unsigned long m_thread;
    const std::function<bool()> m_canceled;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    bool m_raised = false;  // written by the watcher, read by the owner after the join
    std::thread m_watcher;
};

/// Runs `run` under the lock; Python errors leave as std::runtime_error with Python's report.
template <class F> void underLock(F &&run)
{
    HoldGuard lock;
    try {
        run();
    } catch (py::error_already_set &e) {
        throw std::runtime_error(e.what());
    }
}

class EmbeddedInterpreter final : public PythonInterpreterInterface
{
public:
    explicit EmbeddedInterpreter(std::string bridgeFolder)
        : m_bridgeFolder(std::move(bridgeFolder))
    {
    }

    const std::string &bridgeFolder() const override { return m_bridgeFolder; }
    std::string bridgeNameSuffix() const override { return {}; }

    std::unique_ptr<GILScopeGuard> holdGIL() override { return std::make_unique<HoldGuard>(); }
    std::unique_ptr<GILScopeGuard> releaseGIL() override
    {
        return std::make_unique<ReleaseGuard>();
    }

    std::unique_ptr<GILScopeGuard> interruptWhen(std::function<bool()> canceled) override
    {
        return std::make_unique<InterruptGuard>(std::move(canceled));
    }

    void exec(const std::string &code) override
    {
        underLock([&] { py::exec(code, py::module_::import("__main__").attr("__dict__")); });
    }

    void execFile(const std::string &path) override
    {
        const std::string text = readFile(path);
        underLock([&] {
            py::dict scope;
            scope["__file__"] = path;
            scope["__name__"] = "__main__";
            scope["__builtins__"] = py::module_::import("builtins");
            py::exec(text, scope);
        });
    }

    void execFileInMain(const std::string &path) override
    {
        const std::string text = readFile(path);
        underLock([&] {
            py::dict scope = py::module_::import("__main__").attr("__dict__");
            const py::object previous
                = scope.contains("__file__") ? py::object(scope["__file__"]) : py::object();
            const auto restore = [&] {
                if (previous)
                    scope["__file__"] = previous;
                else if (scope.contains("__file__"))
                    PyDict_DelItemString(scope.ptr(), "__file__");
            };
            scope["__file__"] = path;
            try {
                // Compiled from the file's bytes with its name, so that its encoding line is
                // honoured and tracebacks name the file.
                const py::module_ builtins = py::module_::import("builtins");
                const py::object code = builtins.attr("compile")(py::bytes(text), path, "exec");
                builtins.attr("exec")(code, scope);
            } catch (...) {
                restore();
                throw;
            }
            restore();
        });
    }

    std::vector<std::shared_ptr<SharedImageSet>>
    evaluate(const std::string &expression, const ImageSetArguments &arguments) override
    {
        std::vector<std::shared_ptr<SharedImageSet>> results;
        underLock([&] {
            const py::object globals = py::module_::import("__main__").attr("__dict__");
            py::dict locals;
            for (const auto &[name, set] : arguments)
                locals[py::str(name)] = py::reinterpret_steal<py::object>(
                    Python::wrapImageSet(set, Python::Access::CopyOnFirstUse));
            const py::object result = py::eval(expression, globals, locals);
            const auto add
                = [&](py::handle item) { results.push_back(Python::unwrapImageSet(item.ptr())); };
            if (py::isinstance<py::tuple>(result) || py::isinstance<py::list>(result)) {
                for (const py::handle item : result)
                    add(item);
            } else {
                add(result);
            }
        });
        return results;
    }

private:
    std::string m_bridgeFolder;
};

/// Puts the platform's packages first on sys.path and the active environment's site-packages
/// after the system's; loads the module "quarvex".
void preparePaths(const PythonStartOptions &options)
{
    py::module_ sys = py::module_::import("sys");
    sys.attr("argv") = py::make_tuple("");
    sys.attr("path").attr("insert")(0, options.packageFolder);
    const std::string site = PythonSettings().sitePackagesToAdd(PY_MAJOR_VERSION, PY_MINOR_VERSION);
    if (!site.empty())
        py::module_::import("site").attr("addsitedir")(site);
    py::module_::import("quarvex");
}

PythonInterpreterInterface *start(const PythonStartOptions &options, std::string &error)
{
    static std::mutex mutex;
    static PythonInterpreterInterface *instance = nullptr;
    static std::string failure;
    std::lock_guard lock(mutex);
    if (instance || !failure.empty()) {
        error = failure;
        return instance;
    }
    // This library was opened with local symbols, and libpython with it; extension modules
    // (numpy) look Python's symbols up globally, so libpython is made global first.
    Dl_info python{};
    if (dladdr(reinterpret_cast<const void *>(&Py_InitializeFromConfig), &python) != 0
        && python.dli_fname)
        dlopen(python.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_GLOBAL);
    if (!Py_IsInitialized()) {
        PyConfig config;
        PyConfig_InitPythonConfig(&config);
        config.install_signal_handlers = 0;
        config.parse_argv = 0;
        const PyStatus status = Py_InitializeFromConfig(&config);
        PyConfig_Clear(&config);
        if (PyStatus_Exception(status)) {
            failure = status.err_msg ? status.err_msg : "Python could not be initialised";
            error = failure;
            return nullptr;
        }
        // The starting thread holds the lock now; it gives it up below.
    }
    try {
        underLock([&] { preparePaths(options); });
    } catch (const std::exception &e) {
        failure = e.what();
    }
    if (PyGILState_Check())
        PyEval_SaveThread();
    if (!failure.empty()) {
        error = failure;
        return nullptr;
    }
    instance = new EmbeddedInterpreter(options.bridgeFolder);
    return instance;
}

const PythonEmbedApi kApi{sizeof(PythonEmbedApi), &start};

}  // namespace

}  // namespace Quarvex

extern "C" __attribute__((visibility("default"))) const Quarvex::PythonEmbedApi *
quarvexPythonEmbedApi()
{
    return &Quarvex::kApi;
}
