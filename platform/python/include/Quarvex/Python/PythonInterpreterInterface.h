#pragma once

#include <memory>
#include <string>

namespace Quarvex {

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

    /// Runs Python source in the namespace of the module "__main__" (takes the lock itself).
    virtual void exec(const std::string &code) = 0;
    /// Runs a Python file in a fresh namespace whose "__file__" is the path.
    virtual void execFile(const std::string &path) = 0;
};

}  // namespace Quarvex
