#pragma once

#include <Quarvex/Core/Error.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace Quarvex {

/// The one way files are replaced. The bytes go to a hidden temporary file beside the target,
/// named "." + name + "." + 12 hexadecimal digits + ".tmp" (the name that
/// `Filesystem::removeStaleTemporaries` knows); every write and the close are checked, the file
/// is synced and only then renamed over the target, and the folder is synced after the rename.
/// Without a successful commit the temporary file is removed and the target keeps its bytes.
/// A link as target is written through (the file it names is replaced); an existing target keeps
/// its permissions. Writers that open files by name (HDF5) write `temporaryPath()` after
/// open() and then commit. Not thread-safe; one writer per object.
class AtomicFile
{
public:
    enum class Durability {
        /// Synced before and after the rename: after a crash the target is old or new.
        Synced,
        /// Renamed without syncing, for files that are only worth keeping while the system runs
        /// (undo levels): a kill still leaves old or new, a power cut may leave neither.
        Unsynced,
    };

    explicit AtomicFile(std::string targetPath, Durability durability = Durability::Synced);
    /// Removes the temporary file unless committed.
    ~AtomicFile();
    AtomicFile(const AtomicFile &) = delete;
    AtomicFile &operator=(const AtomicFile &) = delete;

    /// Creates the temporary file; false (with error()) when that is not possible, also when the
    /// target is a folder.
    bool open();
    /// Appends bytes; false after any failure.
    bool write(const void *data, size_t size);
    bool write(std::string_view bytes) { return write(bytes.data(), bytes.size()); }
    /// Syncs, closes and renames over the target; false (and the temporary file removed) on any
    /// failure so far or now.
    bool commit();
    /// Drops the temporary file.
    void abort();

    const std::string &error() const { return m_error; }
    const std::string &temporaryPath() const { return m_tempPath; }

    /// Writes `size` bytes to `path` in one go; Io, saying why, on failure.
    static Utils::Expected<void, Error> writeFile(const std::string &path, const void *data,
                                                  size_t size,
                                                  Durability durability = Durability::Synced);

    /// Test hook: called before every write with the target, the bytes written so far and the
    /// chunk size; returning false makes that write fail. Empty to remove.
    using WriteHook = std::function<bool(const std::string &target, size_t written, size_t size)>;
    static void setWriteHookForTesting(WriteHook hook);

private:
    void releaseHold();
    bool fail(const std::string &message);

    std::string m_target;
    Durability m_durability;
    std::string m_tempPath;
    std::string m_error;
    int m_fd = -1;
    /// Holds the temporary for this process until it is renamed or removed, so that clean-ups
    /// at project opening leave it alone (Filesystem::holdTemporary).
    int m_holdFd = -1;
    size_t m_written = 0;
    bool m_failed = false;
    bool m_committed = false;
};

}  // namespace Quarvex
