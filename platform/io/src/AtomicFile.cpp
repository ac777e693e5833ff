/*
 * Collects the bytes in a temporary file beside the target and renames it over the target at the
 * end, so that a reader of the target finds either the old content or the complete new one. The
 * calls go open(), write() as often as needed, then commit(). A failure sticks in m_failed: later
 * writes return false and commit() only cleans up. The write hook is shared by all objects and
 * guarded by its own mutex.
 */
#include <Quarvex/Core/Filesystem.h>
#include <Quarvex/IO/AtomicFile.h>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>

namespace Quarvex {

namespace {

std::mutex g_hookMutex;
AtomicFile::WriteHook g_hook;

// Returns a copy, so the hook runs without the lock held and may itself replace the hook.
AtomicFile::WriteHook currentHook()
{
    std::lock_guard<std::mutex> lock(g_hookMutex);
    return g_hook;
}

std::string folderOf(const std::string &path)
{
    // "a" gives ".", "/a" gives "/" and "/x/a" gives "/x".
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

void AtomicFile::setWriteHookForTesting(WriteHook hook)
{
    std::lock_guard<std::mutex> lock(g_hookMutex);
    g_hook = std::move(hook);
}

AtomicFile::AtomicFile(std::string targetPath)
    : m_target(std::move(targetPath))
{
}

AtomicFile::~AtomicFile()
{
    if (!m_committed)
        abort();
}

bool AtomicFile::open()
{
    if (m_fd >= 0)
        return true;
    std::random_device device;
    std::mt19937_64 random(device());
    const std::string folder = folderOf(m_target);
    const std::string name = nameOf(m_target);
    for (int attempt = 0; attempt < 16; ++attempt) {
        // Hidden and in the same folder, so the final rename stays on one file system.
        std::string candidate
            = fmt::format("{}/.{}.{:012x}.tmp", folder, name, random() & 0xFFFFFFFFFFFFull);
        // O_EXCL makes the call fail with EEXIST when the name is taken, so an existing file is
        // never overwritten and the loop tries another random name. Other errors would not go away
        // with a new name and end the loop at once.
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            m_fd = fd;
            m_tempPath = std::move(candidate);
            return true;
        }
        if (errno != EEXIST) {
            m_error = fmt::format("Cannot create a temporary file in '{}': {}", folder,
                                  std::strerror(errno));
            m_failed = true;
            return false;
        }
    }
    m_error = fmt::format("Cannot create a temporary file in '{}'", folder);
    m_failed = true;
    return false;
}

bool AtomicFile::write(const void *data, size_t size)
{
    if (m_failed || m_fd < 0)
        return false;
    if (const auto hook = currentHook(); hook && !hook(m_written, size)) {
        m_error = fmt::format("Writing '{}' failed", m_target);
        m_failed = true;
        return false;
    }
    const auto *p = static_cast<const char *>(data);
    size_t left = size;
    while (left > 0) {
        // The system may take fewer bytes than asked for, so the loop goes on with the rest; an
        // interrupted call wrote nothing and is repeated.
        const ssize_t n = ::write(m_fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            m_error = fmt::format("Writing '{}' failed: {}", m_target, std::strerror(errno));
            m_failed = true;
            return false;
        }
        p += n;
        left -= size_t(n);
    }
    m_written += size;
    return true;
}

bool AtomicFile::commit()
{
    if (m_failed || m_fd < 0) {
        abort();
        return false;
    }
    // The data has to reach the disk before the rename, or a crash could leave the target name on
    // an incomplete file. The descriptor is closed even when the sync failed.
    const bool synced = ::fsync(m_fd) == 0;
    const bool closed = ::close(m_fd) == 0;
    // Cleared before abort() can run, which would otherwise close the same descriptor number a
    // second time.
    m_fd = -1;
    if (!synced || !closed) {
        m_error = fmt::format("Writing '{}' failed: {}", m_target, std::strerror(errno));
        abort();
        return false;
    }
    if (std::rename(m_tempPath.c_str(), m_target.c_str()) != 0) {
        m_error = fmt::format("Cannot replace '{}': {}", m_target, std::strerror(errno));
        abort();
        return false;
    }
    // From here on the destructor no longer calls abort().
    m_committed = true;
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
    m_failed = true;
}

}  // namespace Quarvex
