#pragma once

#include "PropertiesArena.h"

#include <Quarvex/Core/Error.h>
#include <Quarvex/Core/Properties.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace Quarvex::PropertiesIO::detail {

/// The readers fill trees directly: no per-param lookups while loading.
struct Access
{
    static Properties::ParamList &params(Properties &p) { return p.m_params; }
    static const Properties::ParamList &params(const Properties &p) { return p.m_params; }
    static std::vector<Properties::BlockPtr> &blocks(Properties &p) { return p.m_blocks; }
    static const std::vector<Properties::BlockPtr> &blocks(const Properties &p)
    {
        return p.m_blocks;
    }

    // A tree kept in a storage of its own (PropertiesArena.h): the node holds `arena` from now on.
    static void holdArena(Properties &node, PropertiesArena &arena);
    /// Room for `count` params of `node`'s list (held in `arena`) in the storage.
    static void reserveShared(Properties::ParamList &list, PropertiesArena &arena, size_t count);
    /// Appends a param whose bytes, where they do not fit in the param, are in the storage.
    /// Inline: the readers make every param through it.
    static inline Properties::Param &emplaceShared(Properties::ParamList &list,
                                                   PropertiesArena &arena, std::string_view name,
                                                   std::string_view type, std::string_view text);
    /// The param's lists, made in the storage if it has none.
    static Properties::Param::Extra &sharedExtra(Properties::Param &param, PropertiesArena &arena);
    /// Moves the last param over the one at `index` (a repeated name) and drops the last.
    static void replaceWithLast(Properties::ParamList &list, size_t index);
    /// Appends an empty block made in the storage; `parent` holds `arena`.
    static Properties *addSharedBlock(Properties &parent, PropertiesArena &arena,
                                      std::string_view name);
};

/// The size of a param's name, type or text as the param keeps it.
inline uint32_t paramPartSize(size_t size)
{
    if (size > std::numeric_limits<uint32_t>::max())
        throw std::length_error("Properties: a param's name, type or text is too long");
    return uint32_t(size);
}

/// memcpy() for the few bytes of a param's part, without a library call for short ones: the
/// parts are mostly short and of varying length, and overlapping moves of whole words cover
/// every length from 4 on.
inline void copyParamPart(char *to, const char *from, size_t n)
{
    if (n >= 16) {
        std::memcpy(to, from, n);
    } else if (n >= 8) {
        uint64_t a, b;
        std::memcpy(&a, from, 8);
        std::memcpy(&b, from + n - 8, 8);
        std::memcpy(to, &a, 8);
        std::memcpy(to + n - 8, &b, 8);
    } else if (n >= 4) {
        uint32_t a, b;
        std::memcpy(&a, from, 4);
        std::memcpy(&b, from + n - 4, 4);
        std::memcpy(to, &a, 4);
        std::memcpy(to + n - 4, &b, 4);
    } else {
        for (size_t i = 0; i < n; ++i)
            to[i] = from[i];
    }
}

/// Whether `n` bytes at `a` and `b` are the same: names are short, so eight bytes at a time (the
/// last eight overlapping) without a library call.
__attribute__((always_inline)) inline bool sameShortBytes(const char *a, const char *b, size_t n)
{
    if (n < 8) {
        for (size_t i = 0; i < n; ++i) {
            if (a[i] != b[i])
                return false;
        }
        return true;
    }
    uint64_t x;
    uint64_t y;
    for (size_t i = 0; i + 8 < n; i += 8) {
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y)
            return false;
    }
    std::memcpy(&x, a + n - 8, 8);
    std::memcpy(&y, b + n - 8, 8);
    return x == y;
}

__attribute__((always_inline)) inline Properties::Param &
Access::emplaceShared(Properties::ParamList &list, PropertiesArena &arena, std::string_view name,
                      std::string_view type, std::string_view text)
{
    using Param = Properties::Param;
    if (list.m_size == list.m_capacity)
        list.reallocate(std::max<size_t>(size_t(list.m_capacity) * 2, 4), &arena);
    Param *p = new (list.m_data + list.m_size) Param();
    ++list.m_size;
    const size_t size = name.size() + type.size() + text.size();
    char *to = p->m_inline;
    if (size > Param::kInlineBytes) {
        p->m_capacity = paramPartSize(size);
        p->m_heap = to = static_cast<char *>(arena.allocate(size));
        p->m_extra = Param::kSharedBytes;
    }
    p->m_nameSize = paramPartSize(name.size());
    p->m_typeSize = paramPartSize(type.size());
    p->m_textSize = paramPartSize(text.size());
    copyParamPart(to, name.data(), name.size());
    copyParamPart(to + name.size(), type.data(), type.size());
    copyParamPart(to + name.size() + type.size(), text.data(), text.size());
    return *p;
}

/// Writable bytes for parsing in place. Buffers of 32 MiB or more get a mapping of their own that
/// is faulted in at once: page by page, the faults of a large file cost more than parsing it. A
/// file of that size is mapped itself (`mapFile`): its pages are those the system already keeps
/// for the file, so reading it neither copies the text nor takes fresh memory, and a page gets a
/// copy of its own only where the reader decodes in place. A reader that is done with the bytes
/// before a place gives their pages back while it goes on (`releaseBefore`), so the text and the
/// tree it becomes are not held twice. Smaller buffers come from the allocator, which keeps
/// their memory for the next read.
class ParseBuffer
{
public:
    ParseBuffer() = default;
    explicit ParseBuffer(size_t size) { resize(size); }
    ~ParseBuffer() { release(); }
    ParseBuffer(const ParseBuffer &) = delete;
    ParseBuffer &operator=(const ParseBuffer &) = delete;

    /// Never null, also when empty.
    char *data() { return m_data; }
    const char *data() const { return m_data; }
    size_t size() const { return m_size; }
    std::string_view view() const { return {m_data, m_size}; }
    /// Keeps the first bytes up to the smaller size; new bytes are unspecified. Not after
    /// releaseBefore() or mapFile().
    void resize(size_t size);
    /// The first `size` bytes of the open regular file `fd` as the bytes, mapped privately
    /// (writes stay in this process); false (the buffer unchanged) where the file cannot be
    /// mapped. Only for an empty buffer.
    bool mapFile(int fd, size_t size);
    /// Gives back the whole pages before `p` (a place in the bytes) where the bytes have a
    /// mapping of their own; they are never read again. Does nothing for small buffers.
    void releaseBefore(const char *p);

private:
    void release();

    static char s_empty;
    char *m_data = &s_empty;
    size_t m_size = 0;
    size_t m_capacity = 0;
    void *m_mapping = nullptr;  ///< set when the bytes live in a mapping of their own
    size_t m_mappingLength = 0;
    size_t m_releasedLength = 0;  ///< bytes at the start of the mapping already given back
};

/// Where a reader's text comes from; `original(n)` gives the first n unmodified bytes (fewer at
/// the end), for error positions: only what precedes the error is read again.
struct Source
{
    std::string name;  ///< file path or "<string>"
    std::function<std::string(size_t)> original;
};

/// Offset of the first byte that breaks UTF-8 (or is NUL), npos when the text is clean.
size_t findInvalidUtf8(std::string_view text);
/// True when `text` holds characters XML 1.0 cannot carry (controls other than tab, CR, LF,
/// U+FFFE, U+FFFF) or is not valid UTF-8.
bool needsBase64(std::string_view text);
void appendBase64(std::string &out, std::string_view bytes);
/// Blanks are skipped; anything else outside the alphabet, or bad padding, fails.
bool decodeBase64(std::string_view text, std::string &out);

/// "<name>:<line>:<column>: <reason>", line and column 1-based, column in bytes.
std::string formatError(const Source &source, std::optional<size_t> offset,
                        std::string_view reason);

/// FileFormat, with formatError()'s text, when the text is no tree. With `owner` (the buffer
/// that holds the bytes), the pages of what was read are given back while reading.
Utils::Expected<Properties, Error> readXml(char *buffer, size_t size, const Source &source,
                                           ParseBuffer *owner = nullptr);
/// Gives the next bytes of a text: fills up to `size` bytes at `to` and returns how many, 0 at
/// the end, -1 (with errno) when the text cannot be read.
using TextFeed = std::function<ptrdiff_t(char *to, size_t size)>;
/// The default window of the streamed reader.
inline constexpr size_t kReadWindow = size_t(1) << 20;
/// readXml() of a text taken from `feed` as it is read, through a window of about `window`
/// bytes (larger only where one element needs it): what is read stays in the caches, and the
/// memory for the text does not grow with it. `size` is about how long the text is (for the
/// memory budget). Io (with "<name>: cannot read file (<reason>)") when the feed fails.
Utils::Expected<Properties, Error> readXml(const TextFeed &feed, size_t size, const Source &source,
                                           size_t window = kReadWindow);
/// Appends the XML text of the tree to `out`; false (with `out` unspecified) when a name cannot
/// be written. With `flush`, `out` is only the writer's buffer (its content afterwards
/// unspecified): the text is handed to `flush` whenever more than `chunk` bytes of it are
/// pending and at the end; its false ends the writing with false.
bool writeXml(const Properties &tree, const std::string &rootName, std::string &out,
              const std::function<bool(std::string_view)> &flush = {}, size_t chunk = 0);

Utils::Expected<Properties, Error> readJson(std::string_view text, const Source &source);
bool writeJson(const Properties &tree, std::string &out);

}  // namespace Quarvex::PropertiesIO::detail
