#include "PropertiesIODetail.h"

#include <Quarvex/Core/AtomicFile.h>
#include <Quarvex/Core/PropertiesIO.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

namespace Quarvex::PropertiesIO {

namespace detail {

char ParseBuffer::s_empty = 0;

namespace {

// Smaller buffers come from the allocator, which keeps the memory of one read for the next (it
// raises its own thresholds after freeing a large block), so reading the same file again
// faults in nothing. Larger ones, beyond what it would keep, get a mapping of their own whose
// pages the reader gives back as it goes.
constexpr size_t kMapThreshold = size_t(32) << 20;

}  // namespace

void ParseBuffer::resize(size_t size)
{
    if (size <= m_capacity) {
        m_size = size;
        return;
    }
    // Geometric growth: a file that grows while it is read is resized in steps.
    size_t capacity = std::max(size, m_capacity + m_capacity / 2);
    char *data = nullptr;
    void *mapping = nullptr;
    size_t mappingLength = 0;
#if defined(__linux__)
    if (capacity >= kMapThreshold) {
        mappingLength = capacity;
        // Faulted in by the call itself: one call instead of a fault per page.
        mapping = ::mmap(nullptr, mappingLength, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
        if (mapping == MAP_FAILED) {
            mapping = nullptr;
        } else {
            // No huge-page hint: on a busy machine its direct compaction costs more than the
            // page faults it saves.
            data = static_cast<char *>(mapping);
        }
    }
#endif
    if (!mapping)
        data = new char[capacity];
    std::memcpy(data, m_data, std::min(m_size, size));
    release();
    m_data = data;
    m_size = size;
    m_capacity = capacity;
    m_mapping = mapping;
    m_mappingLength = mappingLength;
}

bool ParseBuffer::mapFile(int fd, size_t size)
{
#if defined(__linux__)
    if (size == 0 || m_capacity != 0)
        return false;
    // Mapped for reading and faulted in by the call itself, then made writable: a private
    // writable mapping would be faulted in for writing, a copy of every page. Written pages get
    // their copy one by one, when the reader decodes in place.
    void *mapping = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (mapping == MAP_FAILED)
        return false;
    if (::mprotect(mapping, size, PROT_READ | PROT_WRITE) != 0) {
        ::munmap(mapping, size);
        return false;
    }
    m_data = static_cast<char *>(mapping);
    m_size = m_capacity = size;
    m_mapping = mapping;
    m_mappingLength = size;
    m_releasedLength = 0;
    return true;
#else
    (void)fd;
    (void)size;
    return false;
#endif
}

void ParseBuffer::releaseBefore(const char *p)
{
#if defined(__linux__)
    if (!m_mapping || p < m_data || p > m_data + m_size)
        return;
    static const size_t page = size_t(::sysconf(_SC_PAGESIZE));
    const size_t end = size_t(p - m_data) / page * page;
    if (end <= m_releasedLength)
        return;
    if (::munmap(static_cast<char *>(m_mapping) + m_releasedLength, end - m_releasedLength) == 0)
        m_releasedLength = end;
#else
    (void)p;
#endif
}

void ParseBuffer::release()
{
    if (m_mapping) {
#if defined(__linux__)
        if (m_mappingLength > m_releasedLength)
            ::munmap(static_cast<char *>(m_mapping) + m_releasedLength,
                     m_mappingLength - m_releasedLength);
#endif
    } else if (m_data != &s_empty) {
        delete[] m_data;
    }
    m_data = &s_empty;
    m_size = m_capacity = 0;
    m_mapping = nullptr;
    m_mappingLength = 0;
    m_releasedLength = 0;
}

}  // namespace detail

namespace {

using detail::Source;

constexpr const char *kStringSource = "<string>";

using detail::ParseBuffer;

Error readFailure(const std::string &path, int err)
{
    return Error{err == ENOENT ? Error::Code::NotFound : Error::Code::Io,
                 fmt::format("{}: cannot read file ({})", path, std::strerror(err))};
}

Error tooLargeFailure(const std::string &path)
{
    return Error{Error::Code::InvalidInput,
                 fmt::format("{}: the file is larger than {} bytes", path, kMaxTextSize)};
}

/// An open regular file and its size when opened.
struct OpenFile
{
    explicit OpenFile(int fd, size_t size)
        : fd(fd)
        , size(size)
    {
    }
    ~OpenFile() { ::close(fd); }
    OpenFile(const OpenFile &) = delete;
    OpenFile &operator=(const OpenFile &) = delete;
    int fd;
    size_t size;
};

Utils::Expected<std::unique_ptr<OpenFile>, Error> openForReading(const std::string &path)
{
    // Opened without blocking: opening a named pipe would wait for a writer. Only a regular
    // file is read.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return Utils::makeUnexpected(readFailure(path, errno));
    struct stat st = {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return Utils::makeUnexpected(readFailure(path, err));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        if (S_ISDIR(st.st_mode))
            return Utils::makeUnexpected(readFailure(path, EISDIR));
        return makeError(Error::Code::Io,
                         fmt::format("{}: cannot read file (not a regular file)", path));
    }
    if (uint64_t(st.st_size) > kMaxTextSize) {
        ::close(fd);
        return Utils::makeUnexpected(tooLargeFailure(path));
    }
    return std::make_unique<OpenFile>(fd, size_t(st.st_size));
}

Utils::Expected<void, Error> readFile(const std::string &path, ParseBuffer &out)
{
    auto file = openForReading(path);
    if (!file)
        return Utils::makeUnexpected(std::move(file).error());
    const int fd = (*file)->fd;
    const size_t size = (*file)->size;
    // A large file is read through a mapping of it: no copy, no fresh memory. Files of that size
    // are projects, which are replaced whole (never rewritten in place), so the mapped file does
    // not change under the reader.
    if (size >= detail::kMapThreshold && out.mapFile(fd, size))
        return {};
    // One spare byte: finding the end of the file then needs no growth.
    out.resize(size + 1);
    size_t done = 0;
    while (true) {
        if (done == out.size()) {
            if (done > kMaxTextSize)
                return Utils::makeUnexpected(tooLargeFailure(path));
            out.resize(out.size() + 65536);  // the file grew meanwhile
        }
        ssize_t n = ::read(fd, out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Utils::makeUnexpected(readFailure(path, errno));
        if (n == 0)
            break;
        done += size_t(n);
    }
    out.resize(done);
    return {};
}

Source fileSource(const std::string &path)
{
    return Source{path, [path](size_t limit) {
                      std::string bytes(limit, '\0');
                      std::FILE *file = std::fopen(path.c_str(), "rb");
                      const size_t n = file ? std::fread(bytes.data(), 1, limit, file) : 0;
                      if (file)
                          std::fclose(file);
                      bytes.resize(n);
                      return bytes;
                  }};
}

bool writeAtomically(const std::string &path, const std::string &bytes)
{
    return AtomicFile::writeFile(path, bytes.data(), bytes.size()).has_value();
}

/// What the XML writer collects before it hands the bytes to the file.
constexpr size_t kWriteChunk = size_t(256) << 10;

/// The writer's buffer, kept for the next save on this thread: a save faults in no new memory
/// for its text, however large the tree.
std::string &writeBuffer()
{
    thread_local std::string buffer;
    return buffer;
}

}  // namespace

Utils::Expected<Properties, Error> parseXMLFile(const std::string &path)
{
    auto file = openForReading(path);
    if (!file)
        return Utils::makeUnexpected(std::move(file).error());
    // Read as it is parsed, through a window that stays in the caches: neither a copy of the
    // whole file nor a mapping of it, whose every page costs a fault where the reader first
    // looks at it. Error positions are taken from the file again.
    const int fd = (*file)->fd;
    size_t total = 0;
    bool tooLarge = false;
    const detail::TextFeed feed = [&](char *to, size_t size) -> ptrdiff_t {
        for (;;) {
            const ssize_t n = ::read(fd, to, size);
            if (n < 0 && errno == EINTR)
                continue;
            if (n > 0 && (total += size_t(n)) > kMaxTextSize) {
                tooLarge = true;  // it grew meanwhile
                errno = EFBIG;
                return -1;
            }
            return n;
        }
    };
    // Smaller files are read whole, into memory the allocator keeps for the next read.
    const size_t size = (*file)->size;
    auto tree = detail::readXml(feed, size, fileSource(path),
                                size < detail::kMapThreshold ? size + 1 : detail::kReadWindow);
    if (tooLarge)
        return Utils::makeUnexpected(tooLargeFailure(path));
    return tree;
}

Utils::Expected<Properties, Error> parseJSONFile(const std::string &path)
{
    ParseBuffer bytes;
    if (auto read = readFile(path, bytes); !read)
        return Utils::makeUnexpected(std::move(read).error());
    return detail::readJson(bytes.view(),
                            Source{path, [&bytes](size_t limit) {
                                       return std::string(bytes.view().substr(0, limit));
                                   }});
}

Utils::Expected<Properties, Error> parseString(std::string_view text, Format format)
{
    Source source{kStringSource,
                  [text](size_t limit) { return std::string(text.substr(0, limit)); }};
    if (text.size() > kMaxTextSize)
        return makeError(
            Error::Code::InvalidInput,
            fmt::format("{}: the text is larger than {} bytes", kStringSource, kMaxTextSize));
    if (format == XML) {
        ParseBuffer copy(text.size());
        std::memcpy(copy.data(), text.data(), text.size());
        return detail::readXml(copy.data(), copy.size(), source, &copy);
    }
    if (format == JSON)
        return detail::readJson(text, source);
    return makeError(Error::Code::InvalidInput,
                     fmt::format("{}: unsupported format {}", kStringSource, int(format)));
}

namespace {

std::optional<Properties> treeOrNothing(Utils::Expected<Properties, Error> parsed)
{
    if (!parsed)
        return std::nullopt;
    return std::move(parsed).value();
}

}  // namespace

std::optional<Properties> loadFromXML(const std::string &path)
{
    return treeOrNothing(parseXMLFile(path));
}

std::optional<Properties> loadFromJSON(const std::string &path)
{
    return treeOrNothing(parseJSONFile(path));
}

std::optional<Properties> loadFromString(std::string_view text, Format format)
{
    return treeOrNothing(parseString(text, format));
}

std::string saveToString(const Properties &tree, Format format, const std::string &rootName)
{
    std::string out;
    bool ok = false;
    if (format == XML)
        ok = detail::writeXml(tree, rootName, out);
    else if (format == JSON)
        ok = detail::writeJson(tree, out);
    return ok ? out : std::string();
}

bool saveToXML(const Properties &tree, const std::string &path, int /*options*/,
               const std::string &rootName)
{
    // Streamed to the temporary file; a tree that cannot be written leaves the old file as it
    // was, like a failed write.
    AtomicFile file(path);
    if (!file.open())
        return false;
    std::string &buffer = writeBuffer();
    buffer.clear();
    buffer.reserve(kWriteChunk + kWriteChunk / 4);
    const bool written = detail::writeXml(
        tree, rootName, buffer,
        [&file](std::string_view text) { return file.write(text.data(), text.size()); },
        kWriteChunk);
    // A single long value may have grown it: that much is not kept.
    if (buffer.capacity() > 4 * kWriteChunk)
        std::string().swap(buffer);
    buffer.clear();
    return written && file.commit();
}

bool saveToJSON(const Properties &tree, const std::string &path, int /*options*/,
                const std::string & /*rootName*/)
{
    std::string out;
    return detail::writeJson(tree, out) && writeAtomically(path, out);
}

}  // namespace Quarvex::PropertiesIO
