#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace Quarvex {

/// Writes a file through a temporary file in the target's folder that replaces the target only
/// on commit(). Without a successful commit the temporary file is removed and the target keeps
/// its bytes. Not thread-safe; one writer per object.
class AtomicFile
{
public:
    explicit AtomicFile(std::string targetPath);
    /// Removes the temporary file unless committed.
    ~AtomicFile();
    AtomicFile(const AtomicFile &) = delete;
    AtomicFile &operator=(const AtomicFile &) = delete;

    /// Creates the temporary file; false (with error()) when that is not possible.
    bool open();
    /// Appends bytes; false after any failure.
    bool write(const void *data, size_t size);
    /// Flushes, syncs and renames over the target; false (and the temporary file removed) on any
    /// failure so far.
    bool commit();
    /// Drops the temporary file.
    void abort();

    const std::string &error() const { return m_error; }
    const std::string &temporaryPath() const { return m_tempPath; }

    /// Test hook: called before every write with the bytes written so far and the chunk size;
    /// returning false makes that write fail. Empty to remove.
    using WriteHook = std::function<bool(size_t written, size_t size)>;
    static void setWriteHookForTesting(WriteHook hook);

private:
    std::string m_target;
    std::string m_tempPath;
    std::string m_error;
    int m_fd = -1;
    size_t m_written = 0;
    bool m_failed = false;
    bool m_committed = false;
};

}  // namespace Quarvex
