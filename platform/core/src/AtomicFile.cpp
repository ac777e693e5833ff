/*
 * Replaces a file in one step: the bytes go to a temporary file, and a rename puts it over the
 * target only when all went well, so a failure before the rename leaves the old content in place.
 * The order is open(), then the write() calls, then commit(); the destructor aborts what was not
 * committed. A failure sticks in m_failed and makes later writes and commits fail too. A second
 * descriptor, the hold, keeps clean-ups away from the temporary file where a lock can be had.
 */
#include <Quarvex/Core/AtomicFile.h>
#include <Quarvex/Core/Filesystem.h>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>

namespace Quarvex {

namespace {

std::mutex g_hookMutex;
AtomicFile::WriteHook g_hook;

// Returns a copy, so the hook runs without the mutex and may itself set another hook.
AtomicFile::WriteHook currentHook()
{
    std::lock_guard<std::mutex> lock(g_hookMutex);
    return g_hook;
}

// "/a/b" gives "/a", "/b" gives "/" and "b" gives ".".
std::string folderOf(const std::string &path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

/// The file a link names (so the link survives the replacement), else the path itself.
std::string resolvedTarget(const std::string &path)
{
    namespace fs = std::filesystem;
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(path, error)))
        return path;
    const fs::path resolved = fs::weakly_canonical(path, error);
    return error ? path : resolved.string();
}

void syncFolder(const std::string &folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    // The rename has happened; a folder that cannot be synced leaves it in place all the same.
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

void AtomicFile::setWriteHookForTesting(WriteHook hook)
{
    std::lock_guard<std::mutex> lock(g_hookMutex);
    g_hook = std::move(hook);
}

AtomicFile::AtomicFile(std::string targetPath, Durability durability)
    : m_target(std::move(targetPath))
    , m_durability(durability)
{
}

AtomicFile::~AtomicFile()
{
    if (!m_committed)
        abort();
}

// Only the first message is kept, so a later failure does not hide the cause; the false lets
// callers return the call directly.
bool AtomicFile::fail(const std::string &message)
{
    if (!m_failed)
        m_error = message;
    m_failed = true;
    return false;
}

bool AtomicFile::open()
{
    if (m_fd >= 0)
        return true;
    if (m_failed)
        return false;
    // The system calls take C strings, so an embedded NUL would cut the name and lead to some
    // other file.
    if (m_target.empty() || m_target.find('\0') != std::string::npos || m_target.back() == '/')
        return fail(fmt::format("'{}' is not a file name", m_target));
    m_target = resolvedTarget(m_target);
    struct stat existing = {};
    const bool exists = ::stat(m_target.c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode))
        return fail(fmt::format("Cannot write '{}': it is a folder", m_target));
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string candidate = Filesystem::temporaryPathFor(Filesystem::File(m_target)).string();
        // O_EXCL refuses a name that already exists, so another writer's temporary is not opened;
        // up to 16 attempts are made.
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0)
            return fail(fmt::format("Cannot create a temporary file in '{}': {}",
                                    folderOf(m_target), std::strerror(errno)));
        // A clean-up that locked the new file first removes it: take another name then. Where
        // no lock can be had at all, the file is written unheld as before.
        const int hold = Filesystem::holdTemporary(candidate);
        if (hold < 0 && (errno == EWOULDBLOCK || errno == ENOENT)) {
            ::close(fd);
            continue;
        }
        // From here the object owns both descriptors and the name, so abort() can clean up even if
        // setting the permissions fails.
        m_holdFd = hold;
        m_fd = fd;
        m_tempPath = std::move(candidate);
        // The new file got 0666 less the umask; a target of mode 0600 would otherwise become 0644
        // under umask 022.
        if (exists && S_ISREG(existing.st_mode) && ::fchmod(m_fd, existing.st_mode & 07777) != 0)
            return fail(fmt::format("Cannot keep the permissions of '{}': {}", m_target,
                                    std::strerror(errno)));
        return true;
    }
    return fail(fmt::format("Cannot create a temporary file in '{}'", folderOf(m_target)));
}

bool AtomicFile::write(const void *data, size_t size)
{
    if (m_failed || m_fd < 0)
        return false;
    if (const auto hook = currentHook(); hook && !hook(m_target, m_written, size))
        return fail(fmt::format("Writing '{}' failed", m_target));
    const auto *p = static_cast<const char *>(data);
    size_t left = size;
    while (left > 0) {
        // May take fewer bytes than asked: if 4 of 10 are taken, the loop goes on with the last 6.
        // A result of 0 counts as a failure, which keeps the loop from spinning.
        const ssize_t n = ::write(m_fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail(fmt::format("Writing '{}' failed: {}", m_target,
                                    n < 0 ? std::strerror(errno) : "nothing was written"));
        p += n;
        left -= size_t(n);
    }
    m_written += size;
    return true;
}

bool AtomicFile::commit()
{
    if (m_failed || m_fd < 0) {
        if (!m_failed)
            fail(fmt::format("'{}' was not opened", m_target));
        abort();
        return false;
    }
    // Delayed write errors (a full disk on a network file system) surface in the sync and in
    // the close; either keeps the old file.
    if (m_durability == Durability::Synced && ::fsync(m_fd) != 0)
        fail(fmt::format("Writing '{}' failed: {}", m_target, std::strerror(errno)));
    if (::close(m_fd) != 0)
        fail(fmt::format("Writing '{}' failed: {}", m_target, std::strerror(errno)));
    // Cleared even when close() failed: the number may already belong to another file, and abort()
    // must not close it again.
    m_fd = -1;
    if (m_failed) {
        abort();
        return false;
    }
    if (std::rename(m_tempPath.c_str(), m_target.c_str()) != 0) {
        fail(fmt::format("Cannot replace '{}': {}", m_target, std::strerror(errno)));
        abort();
        return false;
    }
    m_committed = true;
    releaseHold();
    // Syncing the file does not cover its folder entry; this makes the rename itself last through
    // a crash.
    if (m_durability == Durability::Synced)
        syncFolder(folderOf(m_target));
    Filesystem::removeStaleTemporaries(Filesystem::File(m_target));
    return true;
}

void AtomicFile::abort()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_tempPath.empty() && !m_committed)
        ::unlink(m_tempPath.c_str());
    releaseHold();
    m_failed = true;
}

void AtomicFile::releaseHold()
{
    if (m_holdFd >= 0) {
        ::close(m_holdFd);
        m_holdFd = -1;
    }
}

Utils::Expected<void, Error> AtomicFile::writeFile(const std::string &path, const void *data,
                                                   size_t size, Durability durability)
{
    AtomicFile file(path, durability);
    // Stops at the first step that fails; the destructor then removes a temporary file that is
    // left.
    if (!(file.open() && file.write(data, size) && file.commit()))
        return makeError(Error::Code::Io, file.error());
    return {};
}

}  // namespace Quarvex
