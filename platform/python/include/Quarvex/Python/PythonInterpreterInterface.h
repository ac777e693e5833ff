#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace Quarvex {

class SharedImageSet;

/// The embedded Python interpreter as the rest of the platform and the application see it.
/// Errors of Python code come back as std::runtime_error carrying Python's report (type,
/// message and, after "At:", the frames of the traceback). Any thread may use it, under the
/// interpreter lock (holdGIL) for everything but the guards themselves.
class PythonInterpreterInterface
{
public:
    /// Keeps the effect of holdGIL() or releaseGIL() while it lives.
    class GILScopeGuard
    {
    public:
        virtual ~GILScopeGuard() = default;
    };

    virtual ~PythonInterpreterInterface() = default;

    /// Folder holding interpreter bridges (libraries that join an application to Python).
    virtual const std::string &bridgeFolder() const = 0;
    /// Text between the application's bridge name and ".so" in a bridge's file name.
    virtual std::string bridgeNameSuffix() const = 0;

    /// Takes the interpreter lock for the calling thread while the guard lives (nests).
    virtual std::unique_ptr<GILScopeGuard> holdGIL() = 0;
    /// The calling thread gives the lock up while the guard lives, so that other threads can
    /// run Python; does nothing when the thread does not hold it.
    virtual std::unique_ptr<GILScopeGuard> releaseGIL() = 0;

    /// While the guard lives, the Python code that the calling thread runs is stopped once
    /// `canceled` returns true: KeyboardInterrupt is raised in it at its next instruction, and
    /// again every 100 ms for as long as it keeps running (code that catches it once, to clean
    /// up, ends all the same). Code waiting inside a C call (a sleep, a read) is stopped when the
    /// call returns. `canceled` is called on a thread of the guard's own, every 20 ms, and never
    /// after the guard has gone. The guard may be destroyed with or without the lock held; nothing
    /// of an interruption is left for later Python code of the thread.
    virtual std::unique_ptr<GILScopeGuard> interruptWhen(std::function<bool()> canceled) = 0;

    /// Runs Python source in the namespace of the module "__main__" (takes the lock itself).
    virtual void exec(const std::string &code) = 0;
    /// Runs a Python file in a fresh namespace whose "__file__" is the path.
    virtual void execFile(const std::string &path) = 0;

    /// Runs a Python file (UTF-8 path) in the namespace of the module "__main__", as exec()
    /// runs code, so that what it defines is there for later calls; "__file__" names the file
    /// while it runs. Errors as exec(); a file that cannot be read throws as well.
    virtual void execFileInMain(const std::string &path)
    {
        static_cast<void>(path);
        throw std::runtime_error("This Python interpreter cannot run files in \"__main__\".");
    }

    /// Image sets bound to names for one evaluation.
    using ImageSetArguments = std::vector<std::pair<std::string, std::shared_ptr<SharedImageSet>>>;

    /// Evaluates a Python expression in the namespace of "__main__" with the image sets of
    /// `arguments` bound to their names (for this evaluation only) as quarvex.SharedImageSet
    /// objects. Python works on copies: a set is copied when Python first uses it, so the
    /// caller's sets are never written. The result as image sets: one entry per element of a
    /// tuple or list, else one entry; an object that is not a quarvex.SharedImageSet gives a null
    /// entry. Python may keep references to the sets it returned (and an unused argument comes
    /// back as the caller's own set): callers keep copies. Takes the lock itself; errors as
    /// exec().
    virtual std::vector<std::shared_ptr<SharedImageSet>>
    evaluate(const std::string &expression, const ImageSetArguments &arguments)
    {
        static_cast<void>(expression);
        static_cast<void>(arguments);
        throw std::runtime_error("This Python interpreter cannot evaluate expressions.");
    }
};

}  // namespace Quarvex
