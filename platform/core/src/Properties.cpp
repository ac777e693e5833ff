#include "PropertiesArena.h"
#include "PropertiesIODetail.h"

#include <Quarvex/Core/Properties.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace Quarvex {

namespace PropertiesConversion {

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trimmed(std::string_view t)
{
    while (!t.empty() && isBlank(t.front()))
        t.remove_prefix(1);
    while (!t.empty() && isBlank(t.back()))
        t.remove_suffix(1);
    return t;
}

bool iequals(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        if (x >= 'A' && x <= 'Z')
            x = char(x - 'A' + 'a');
        if (x != b[i])
            return false;
    }
    return true;
}

// from_chars rejects a leading '+', which hand-edited files may carry.
std::string_view withoutPlus(std::string_view t)
{
    if (t.size() > 1 && t[0] == '+' && t[1] != '-' && t[1] != '+')
        t.remove_prefix(1);
    return t;
}

bool parseDoubleStrict(std::string_view t, double &out)
{
    t = withoutPlus(trimmed(t));
    if (t.empty())
        return false;
    double v = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (end != t.data() + t.size())
        return false;
    // Overflow gives result_out_of_range: the value is beyond double, keep it as infinity.
    if (ec == std::errc::result_out_of_range) {
        bool negative = t[0] == '-';
        // Underflow towards zero is reported the same way; tell the two apart by the exponent.
        auto e = t.find_first_of("eE");
        bool tiny = e != std::string_view::npos && e + 1 < t.size() && t[e + 1] == '-';
        v = tiny ? (negative ? -0.0 : 0.0)
                 : (negative ? -std::numeric_limits<double>::infinity()
                             : std::numeric_limits<double>::infinity());
    } else if (ec != std::errc()) {
        return false;
    }
    out = v;
    return true;
}

/// The value of `t` when it is nothing but 1 to `maxDigits` decimal digits, after a '-' where
/// `negative` allows one: what stored numbers almost always are. Few enough digits that the value
/// cannot overflow; anything else (blanks, a '+', more digits, a fraction) is for the general way.
inline bool plainDigits(std::string_view t, size_t maxDigits, bool negative, uint64_t &magnitude,
                        bool &isNegative)
{
    const char *p = t.data();
    const char *const end = p + t.size();
    isNegative = negative && p != end && *p == '-';
    p += isNegative ? 1 : 0;
    if (p == end || size_t(end - p) > maxDigits)
        return false;
    uint64_t v = 0;
    for (; p != end; ++p) {
        const unsigned d = unsigned(static_cast<unsigned char>(*p)) - unsigned('0');
        if (d > 9)
            return false;
        v = v * 10 + d;
    }
    magnitude = v;
    return true;
}

/// Plain digits first; otherwise a whole number written as a double ("1e3", "2.0") in range.
template <typename Int> bool parseInteger(std::string_view t, Int &out)
{
    Int v = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec == std::errc() && end == t.data() + t.size()) {
        out = v;
        return true;
    }
    double d = 0;
    if (!parseDoubleStrict(t, d) || !std::isfinite(d) || d != std::trunc(d))
        return false;
    // Both ends are powers of two and so exact in a double; the valid range is [lowest, upper).
    const double lowest = double(std::numeric_limits<Int>::min());
    const double upper = std::ldexp(1.0, std::numeric_limits<Int>::digits);
    if (d < lowest || d >= upper)
        return false;
    out = Int(d);
    return true;
}

}  // namespace

bool parseInt64(std::string_view text, int64_t &out)
{
    // Up to 18 digits stay below 2^63.
    uint64_t magnitude = 0;
    bool negative = false;
    if (plainDigits(text, 18, true, magnitude, negative)) {
        out = negative ? -int64_t(magnitude) : int64_t(magnitude);
        return true;
    }
    std::string_view t = withoutPlus(trimmed(text));
    if (t.empty())
        return false;
    return parseInteger(t, out);
}

bool parseUInt64(std::string_view text, uint64_t &out)
{
    // Up to 19 digits stay below 2^64.
    uint64_t magnitude = 0;
    bool negative = false;
    if (plainDigits(text, 19, false, magnitude, negative)) {
        out = magnitude;
        return true;
    }
    std::string_view t = withoutPlus(trimmed(text));
    if (t.empty() || t[0] == '-') {
        // "-0" is still zero.
        int64_t v = 0;
        if (!t.empty() && parseInt64(t, v) && v == 0) {
            out = 0;
            return true;
        }
        return false;
    }
    return parseInteger(t, out);
}

bool parseDouble(std::string_view text, double &out)
{
    // Whole numbers of up to 15 digits (most stored doubles: "0", "1", "512") are exact in a
    // double: read without the general conversion. The sign keeps "-0" negative zero.
    uint64_t magnitude = 0;
    bool negative = false;
    if (plainDigits(text, 15, true, magnitude, negative)) {
        out = negative ? -double(magnitude) : double(magnitude);
        return true;
    }
    std::string_view t = trimmed(text);
    double sign = 1;
    std::string_view word = t;
    if (!word.empty() && (word[0] == '-' || word[0] == '+')) {
        sign = word[0] == '-' ? -1 : 1;
        word.remove_prefix(1);
    }
    if (iequals(word, "nan")) {
        out = std::numeric_limits<double>::quiet_NaN();
        return true;
    }
    if (iequals(word, "inf") || iequals(word, "infinity")) {
        out = sign * std::numeric_limits<double>::infinity();
        return true;
    }
    // from_chars would also take "nan(...)" and hex floats; require digits to begin with.
    if (word.empty() || !((word[0] >= '0' && word[0] <= '9') || word[0] == '.'))
        return false;
    // The same for whole numbers with blanks or a '+' around them.
    if (word.size() <= 15) {
        uint64_t whole = 0;
        size_t i = 0;
        while (i < word.size() && word[i] >= '0' && word[i] <= '9')
            whole = whole * 10 + uint64_t(word[i++] - '0');
        if (i == word.size()) {
            out = sign * double(whole);
            return true;
        }
    }
    return parseDoubleStrict(t, out);
}

bool parseBool(std::string_view text, bool &out)
{
    // What the writer stores.
    if (text.size() == 1 && (text[0] == '0' || text[0] == '1')) {
        out = text[0] == '1';
        return true;
    }
    std::string_view t = trimmed(text);
    if (iequals(t, "true")) {
        out = true;
        return true;
    }
    if (iequals(t, "false")) {
        out = false;
        return true;
    }
    int64_t v = 0;
    if (t.empty() || !std::all_of(t.begin(), t.end(), [](char c) {
            return (c >= '0' && c <= '9') || c == '-' || c == '+';
        }))
        return false;
    if (!parseInt64(t, v)) {
        uint64_t u = 0;
        if (!parseUInt64(t, u))
            return false;
        v = 1;
    }
    out = v != 0;
    return true;
}

std::vector<std::string_view> splitWhitespace(std::string_view text)
{
    std::vector<std::string_view> tokens;
    size_t pos = 0;
    std::string_view token;
    while (nextToken(text, pos, token))
        tokens.push_back(token);
    return tokens;
}

bool nextToken(std::string_view text, size_t &pos, std::string_view &token)
{
    size_t i = pos;
    while (i < text.size() && isBlank(text[i]))
        ++i;
    const size_t start = i;
    while (i < text.size() && !isBlank(text[i]))
        ++i;
    pos = i;
    if (i == start)
        return false;
    token = text.substr(start, i - start);
    return true;
}

namespace {

// The shortest text that reads back as the same value of T.
template <class T> void appendShortest(std::string &out, T v)
{
    if (std::isnan(v)) {
        out += "nan";
        return;
    }
    char buffer[64];
    auto end = fmt::format_to(buffer, "{}", v);
    out.append(buffer, end);
}

}  // namespace

void appendDouble(std::string &out, double v)
{
    appendShortest(out, v);
}

void appendFloat(std::string &out, float v)
{
    appendShortest(out, v);
}

}  // namespace PropertiesConversion

Properties::Param::Param(std::string_view name, std::string_view type, std::string_view text)
{
    // A new param: nothing of its own to keep or to give back, so no checks for overlap.
    const size_t size = name.size() + type.size() + text.size();
    char *to = m_inline;
    if (size > kInlineBytes) {
        m_capacity = PropertiesIO::detail::paramPartSize(size);
        m_heap = to = static_cast<char *>(::operator new(size));
    }
    m_nameSize = uint32_t(name.size());
    m_typeSize = uint32_t(type.size());
    m_textSize = uint32_t(text.size());
    PropertiesIO::detail::copyParamPart(to, name.data(), name.size());
    PropertiesIO::detail::copyParamPart(to + name.size(), type.data(), type.size());
    PropertiesIO::detail::copyParamPart(to + name.size() + type.size(), text.data(), text.size());
}

Properties::Param::Param(const Param &other)
    : m_inline{}
{
    assign(other.name(), other.type(), other.text());
    if (const Extra *e = other.extra())
        m_extra = reinterpret_cast<uintptr_t>(new Extra(*e));
}

Properties::Param::Param(Param &&other) noexcept
{
    take(other);
}

Properties::Param &Properties::Param::operator=(const Param &other)
{
    if (this != &other) {
        assign(other.name(), other.type(), other.text());
        Extra *copy = other.extra() ? new Extra(*other.extra()) : nullptr;
        releaseExtra();
        m_extra |= reinterpret_cast<uintptr_t>(copy);
    }
    return *this;
}

Properties::Param &Properties::Param::operator=(Param &&other) noexcept
{
    if (this != &other) {
        release();
        releaseExtra();
        take(other);
    }
    return *this;
}

Properties::Param::~Param()
{
    release();
    releaseExtra();
}

void Properties::Param::release()
{
    if (m_capacity) {
        if (!(m_extra & kSharedBytes))
            ::operator delete(m_heap);
        m_capacity = 0;
        m_extra &= ~kSharedBytes;
    }
}

void Properties::Param::releaseExtra() noexcept
{
    if (Extra *e = extra(); e && !(m_extra & kSharedExtra))
        delete e;
    m_extra &= kSharedBytes;
}

void Properties::Param::take(Param &other) noexcept
{
    m_extra = other.m_extra;
    other.m_extra = 0;
    m_nameSize = other.m_nameSize;
    m_typeSize = other.m_typeSize;
    m_textSize = other.m_textSize;
    m_capacity = other.m_capacity;
    if (m_capacity)
        m_heap = other.m_heap;
    else
        std::memcpy(m_inline, other.m_inline, kInlineBytes);
    other.m_nameSize = other.m_typeSize = other.m_textSize = other.m_capacity = 0;
}

const Properties::Param::Items &Properties::Param::noItems()
{
    static const Items none;
    return none;
}

const Properties::Param::Attributes &Properties::Param::noAttributes()
{
    static const Attributes none;
    return none;
}

void Properties::Param::assign(std::string_view name, std::string_view type, std::string_view text)
{
    const uint32_t nameSize = PropertiesIO::detail::paramPartSize(name.size());
    const uint32_t typeSize = PropertiesIO::detail::paramPartSize(type.size());
    const uint32_t textSize = PropertiesIO::detail::paramPartSize(text.size());
    const uint32_t size
        = PropertiesIO::detail::paramPartSize(size_t(nameSize) + typeSize + textSize);
    char *old = bytes();
    const uint32_t room = m_capacity ? m_capacity : kInlineBytes;
    const auto inOld = [&](std::string_view v) {
        return !v.empty() && v.data() >= old && v.data() < old + room;
    };
    // The name mostly stays as it is: its bytes are then already in place.
    const bool sameName = name.data() == old && nameSize == m_nameSize;
    if (size <= room && (sameName || !inOld(name)) && !inOld(type) && !inOld(text)) {
        // Fits where it is, and nothing is read from these bytes while they are written.
        if (!sameName)
            PropertiesIO::detail::copyParamPart(old, name.data(), nameSize);
        PropertiesIO::detail::copyParamPart(old + nameSize, type.data(), typeSize);
        PropertiesIO::detail::copyParamPart(old + nameSize + typeSize, text.data(), textSize);
    } else {
        // Into new bytes (or a copy of the inline ones): the parts may come from the old bytes.
        char scratch[kInlineBytes];
        const bool inlineResult = size <= kInlineBytes;
        char *target = inlineResult ? scratch : static_cast<char *>(::operator new(size));
        PropertiesIO::detail::copyParamPart(target, name.data(), nameSize);
        PropertiesIO::detail::copyParamPart(target + nameSize, type.data(), typeSize);
        PropertiesIO::detail::copyParamPart(target + nameSize + typeSize, text.data(), textSize);
        release();
        if (inlineResult) {
            std::memcpy(m_inline, scratch, size);
        } else {
            m_heap = target;
            m_capacity = size;
        }
    }
    m_nameSize = nameSize;
    m_typeSize = typeSize;
    m_textSize = textSize;
}

Properties::Param::Items &Properties::Param::mutableItems()
{
    if (!extra())
        m_extra |= reinterpret_cast<uintptr_t>(new Extra);
    return extra()->items;
}

Properties::Param::Attributes &Properties::Param::mutableAttributes()
{
    if (!extra())
        m_extra |= reinterpret_cast<uintptr_t>(new Extra);
    return extra()->attributes;
}

void Properties::Param::clearItems()
{
    Extra *e = extra();
    if (!e)
        return;
    if (e->attributes.empty())
        releaseExtra();
    else
        Items().swap(e->items);
}

// The param list.

Properties::ParamList::ParamList(const ParamList &other)
{
    if (other.m_size == 0)
        return;
    reallocate(other.m_size);
    for (; m_size < other.m_size; ++m_size) {
        const Param &p = *new (m_data + m_size) Param(other.m_data[m_size]);
        m_owning = m_owning || p.ownsMemory();
    }
}

Properties::ParamList::ParamList(ParamList &&other) noexcept
    : m_data(other.m_data)
    , m_size(other.m_size)
    , m_capacity(other.m_capacity)
    , m_sharedRoom(other.m_sharedRoom)
    , m_owning(other.m_owning)
{
    other.m_data = nullptr;
    other.m_size = other.m_capacity = 0;
    other.m_sharedRoom = other.m_owning = false;
}

Properties::ParamList &Properties::ParamList::operator=(const ParamList &other)
{
    if (this != &other) {
        ParamList copy(other);
        *this = std::move(copy);
    }
    return *this;
}

Properties::ParamList &Properties::ParamList::operator=(ParamList &&other) noexcept
{
    if (this != &other) {
        destroy();
        std::swap(m_data, other.m_data);
        std::swap(m_size, other.m_size);
        std::swap(m_capacity, other.m_capacity);
        std::swap(m_sharedRoom, other.m_sharedRoom);
        std::swap(m_owning, other.m_owning);
    }
    return *this;
}

void Properties::ParamList::destroy() noexcept
{
    // A list that no param may hold memory of is given back without reading the params.
    if (m_owning) {
        // Params of the tree's storage mostly hold nothing of their own: only those that do are
        // destroyed one by one (a param has nothing else to give back).
        for (uint32_t i = 0; i < m_size; ++i) {
            if (m_data[i].ownsMemory())
                m_data[i].~Param();
        }
    }
    if (!m_sharedRoom)
        ::operator delete(m_data);
    m_data = nullptr;
    m_size = m_capacity = 0;
    m_sharedRoom = m_owning = false;
}

void Properties::ParamList::reallocate(size_t capacity, PropertiesArena *arena)
{
    const uint32_t count = PropertiesIO::detail::paramPartSize(capacity);
    Param *room = static_cast<Param *>(arena ? arena->allocate(size_t(count) * sizeof(Param))
                                             : ::operator new(size_t(count) * sizeof(Param)));
    // Moved params are left holding nothing: no destructor to run on them.
    for (uint32_t i = 0; i < m_size; ++i)
        new (room + i) Param(std::move(m_data[i]));
    if (!m_sharedRoom)
        ::operator delete(m_data);
    m_data = room;
    m_capacity = count;
    m_sharedRoom = arena != nullptr;
}

void Properties::ParamList::reserve(size_t count)
{
    if (count > m_capacity)
        reallocate(count);
}

void Properties::ParamList::grow(size_t atLeast)
{
    reallocate(std::max<size_t>({atLeast, size_t(m_capacity) * 2, 4}));
}

void Properties::ParamList::pop_back()
{
    m_data[--m_size].~Param();
}

Properties::Param *Properties::ParamList::erase(const Param *at)
{
    const size_t index = size_t(at - m_data);
    for (size_t i = index; i + 1 < m_size; ++i)
        m_data[i] = std::move(m_data[i + 1]);
    pop_back();
    return m_data + index;
}

void Properties::ParamList::clear()
{
    if (m_owning) {
        for (uint32_t i = 0; i < m_size; ++i)
            m_data[i].~Param();
    }
    m_size = 0;
    m_owning = false;
}

bool Properties::ParamList::operator==(const ParamList &o) const
{
    return m_size == o.m_size && std::equal(begin(), end(), o.begin());
}

// The storage of a tree read from a text.

PropertiesArena *PropertiesArena::create(size_t expected)
{
    return new PropertiesArena(expected);
}

PropertiesArena::PropertiesArena(size_t expected)
    : m_nextChunk(std::clamp(expected / 2, kSmallestChunk, kLargestChunk))
{
}

PropertiesArena::~PropertiesArena()
{
    for (Properties::Param::Extra *e : m_extras)
        e->~Extra();
    for (void *chunk : m_chunks)
        ::operator delete(chunk);
}

void *PropertiesArena::allocateSlow(size_t size)
{
    // A large piece gets a chunk of its own; the current one stays in use.
    if (size > m_nextChunk / 4) {
        void *p = ::operator new(size);
        m_chunks.push_back(p);
        m_taken += size;
        return p;
    }
    const size_t chunk = m_nextChunk;
    m_nextChunk = std::min(m_nextChunk * 2, kLargestChunk);
    char *p = static_cast<char *>(::operator new(chunk));
    m_chunks.push_back(p);
    m_taken += chunk;
    m_next = p + size;
    m_end = p + chunk;
    return p;
}

void PropertiesArena::newBlockChunk(size_t size)
{
    const size_t chunk = std::max(m_nextBlockChunk, size);
    m_nextBlockChunk = std::min(m_nextBlockChunk * 2, kLargestChunk);
    m_blockNext = static_cast<char *>(::operator new(chunk));
    m_blockEnd = m_blockNext + chunk;
    m_chunks.push_back(m_blockNext);
    m_taken += chunk;
}

Properties::Param::Extra *PropertiesArena::newExtra()
{
    if (m_extras.size() == m_extras.capacity())
        m_extras.reserve(std::max<size_t>(64, m_extras.size() * 2));
    auto *e = new (allocate(sizeof(Properties::Param::Extra))) Properties::Param::Extra();
    m_extras.push_back(e);
    return e;
}

namespace PropertiesIO::detail {

using Param = Properties::Param;

void Access::holdArena(Properties &node, PropertiesArena &arena)
{
    if (node.m_arena == &arena)
        return;
    arena.hold();
    if (node.m_arena)
        node.m_arena->release();
    node.m_arena = &arena;
}

void Access::reserveShared(Properties::ParamList &list, PropertiesArena &arena, size_t count)
{
    if (count > list.m_capacity)
        list.reallocate(count, &arena);
}

Properties::Param::Extra &Access::sharedExtra(Param &param, PropertiesArena &arena)
{
    if (!param.extra())
        param.m_extra |= reinterpret_cast<uintptr_t>(arena.newExtra()) | Param::kSharedExtra;
    return *param.extra();
}

void Access::replaceWithLast(Properties::ParamList &list, size_t index)
{
    list.m_data[index] = std::move(list.m_data[list.m_size - 1]);
    list.pop_back();
}

Properties *Access::addSharedBlock(Properties &parent, PropertiesArena &arena,
                                   std::string_view name)
{
    auto *block = new (arena.allocateBlock()) Properties(std::string(name));
    block->m_placed = true;
    block->m_arena = &arena;
    arena.hold();
    parent.m_blocks.emplace_back(block);
    return block;
}

}  // namespace PropertiesIO::detail

Properties::Properties(std::string name)
    : m_name(std::move(name))
{
}

Properties::Properties(const Properties &other)
    : m_name(other.m_name)
    , m_params(other.m_params)
{
    m_blocks.reserve(other.m_blocks.size());
    for (const auto &b : other.m_blocks)
        m_blocks.emplace_back(new Properties(*b));
}

Properties::Properties(Properties &&other) noexcept
    : m_name(std::move(other.m_name))
    , m_params(std::move(other.m_params))
    , m_blocks(std::move(other.m_blocks))
    , m_arena(other.m_arena)
{
    other.m_arena = nullptr;
}

Properties &Properties::operator=(Properties &&other) noexcept
{
    if (this == &other)
        return *this;
    // Taken first: `other` may be a block of this node, dropped with its contents.
    std::string name = std::move(other.m_name);
    ParamList params = std::move(other.m_params);
    std::vector<BlockPtr> blocks = std::move(other.m_blocks);
    PropertiesArena *arena = other.m_arena;
    other.m_arena = nullptr;
    dropContents();
    m_name = std::move(name);
    m_params = std::move(params);
    m_blocks = std::move(blocks);
    m_arena = arena;
    m_lookupStart.store(0, std::memory_order_relaxed);
    return *this;
}

void Properties::dropContents() noexcept
{
    m_params.destroy();
    // Blocks kept in the storage are dropped before it may go.
    std::vector<BlockPtr>().swap(m_blocks);
    if (m_arena) {
        m_arena->release();
        m_arena = nullptr;
    }
}

void Properties::BlockDeleter::operator()(Properties *block) const noexcept
{
    if (block->m_placed)
        block->~Properties();
    else
        delete block;
}

namespace {

/// Blocks destroyed on a thread between two calls of mergeFreedMemory().
constexpr unsigned kBlocksBetweenMerges = 64;

/// glibc's allocator keeps small freed memory aside, unmerged, and merges all of it at its next
/// request for a large block (or when a freed block merges into 64 KiB or more). Destroying a
/// large tree (a project of 10,000 datasets is some 150,000 strings, lists and blocks) leaves
/// all of those to one merge that walks memory long gone from the caches: about a fifth of the
/// time of reading a project and dropping it again. A large request now and then while trees
/// are destroyed has the allocator merge the few freed since the last one, still cached.
void mergeFreedMemory()
{
#if defined(__GLIBC__)
    // Above the sizes that the allocator's per-thread cache serves: only such a request merges.
    void *block = std::malloc(4096);
    // The pair does nothing the compiler can see, and must not be removed.
    asm volatile("" : : "r"(block) : "memory");
    std::free(block);
#endif
}

}  // namespace

Properties::~Properties()
{
    dropContents();
    thread_local unsigned destroyed = 0;
    if (++destroyed % kBlocksBetweenMerges == 0)
        mergeFreedMemory();
}

Properties &Properties::operator=(const Properties &other)
{
    if (this != &other) {
        Properties copy(other);
        *this = std::move(copy);
    }
    return *this;
}

bool Properties::operator==(const Properties &other) const
{
    if (m_name != other.m_name || m_params != other.m_params
        || m_blocks.size() != other.m_blocks.size())
        return false;
    for (size_t i = 0; i < m_blocks.size(); ++i) {
        if (*m_blocks[i] != *other.m_blocks[i])
            return false;
    }
    return true;
}

namespace {

// Most names a lookup passes over differ in length or in their first byte: no library call, and
// the length is compared before the param's bytes are located.
inline bool sameName(const Properties::Param &param, std::string_view key)
{
    if (param.name().size() != key.size())
        return false;
    const std::string_view name = param.name();
    return key.empty()
           || (name[0] == key[0]
               && PropertiesIO::detail::sameShortBytes(name.data(), key.data(), key.size()));
}

}  // namespace

void Properties::clearSubProperties()
{
    m_blocks.clear();
}

const Properties::Param *Properties::findParam(std::string_view key) const
{
    // Names are unique within a node, so starting the search anywhere finds the same param.
    const size_t count = m_params.size();
    size_t start = m_lookupStart.load(std::memory_order_relaxed);
    if (start >= count)
        start = 0;
    // Mostly the param after the one found last.
    if (start < count && sameName(m_params[start], key)) {
        m_lookupStart.store(uint32_t(start + 1), std::memory_order_relaxed);
        return &m_params[start];
    }
    for (size_t pass = 0; pass < 2; ++pass) {
        const size_t end = pass == 0 ? count : start;
        for (size_t i = pass == 0 ? start : 0; i < end; ++i) {
            if (sameName(m_params[i], key)) {
                m_lookupStart.store(uint32_t(i + 1), std::memory_order_relaxed);
                return &m_params[i];
            }
        }
    }
    return nullptr;
}

Properties::Param &Properties::paramSlot(const std::string &key)
{
    if (const Param *p = findParam(key)) {
        // The caller may give it memory of its own.
        m_params.m_owning = true;
        return const_cast<Param &>(*p);
    }
    return m_params.emplace_back(key, std::string_view(), std::string_view());
}

bool Properties::removeParam(const std::string &key)
{
    const ParamList &params = m_params;
    auto it = std::find_if(params.begin(), params.end(),
                           [&](const Param &p) { return p.name() == key; });
    if (it == params.end())
        return false;
    m_params.erase(it);
    return true;
}

void Properties::setParamAttribute(const std::string &key, const std::string &attribute,
                                   const std::string &value)
{
    const Param *found = findParam(key);
    if (!found)
        return;
    m_params.m_owning = true;
    auto &attributes = const_cast<Param *>(found)->mutableAttributes();
    for (auto &a : attributes) {
        if (a.first == attribute) {
            a.second = value;
            return;
        }
    }
    attributes.emplace_back(attribute, value);
}

std::string Properties::paramAttribute(const std::string &key, const std::string &attribute) const
{
    if (const Param *p = findParam(key)) {
        for (const auto &a : p->attributes()) {
            if (a.first == attribute)
                return a.second;
        }
    }
    return {};
}

Properties *Properties::subProperties(const std::string &name)
{
    for (auto &b : m_blocks) {
        if (b->m_name == name)
            return b.get();
    }
    return nullptr;
}

const Properties *Properties::subProperties(const std::string &name) const
{
    return const_cast<Properties *>(this)->subProperties(name);
}

std::vector<Properties *> Properties::subPropertiesList(const std::string &name)
{
    std::vector<Properties *> result;
    for (auto &b : m_blocks) {
        if (b->m_name == name)
            result.push_back(b.get());
    }
    return result;
}

std::vector<const Properties *> Properties::subPropertiesList(const std::string &name) const
{
    std::vector<const Properties *> result;
    for (const auto &b : m_blocks) {
        if (b->m_name == name)
            result.push_back(b.get());
    }
    return result;
}

Properties *Properties::addSubProperties(const std::string &name)
{
    return m_blocks.emplace_back(new Properties(name)).get();
}

Properties *Properties::getOrAddSubProperties(const std::string &name)
{
    if (Properties *p = subProperties(name))
        return p;
    return addSubProperties(name);
}

std::vector<std::pair<std::string, Properties *>> Properties::subProperties()
{
    std::vector<std::pair<std::string, Properties *>> result;
    result.reserve(m_blocks.size());
    for (auto &b : m_blocks)
        result.emplace_back(b->m_name, b.get());
    return result;
}

std::vector<std::pair<std::string, const Properties *>> Properties::subProperties() const
{
    std::vector<std::pair<std::string, const Properties *>> result;
    result.reserve(m_blocks.size());
    for (const auto &b : m_blocks)
        result.emplace_back(b->m_name, b.get());
    return result;
}

bool Properties::removeSubProperties(Properties *block)
{
    auto it = std::find_if(m_blocks.begin(), m_blocks.end(),
                           [&](const auto &b) { return b.get() == block; });
    if (it == m_blocks.end())
        return false;
    m_blocks.erase(it);
    return true;
}

void Properties::clear()
{
    dropContents();
}

void Properties::copyFrom(const Properties &other)
{
    if (this == &other)
        return;
    Properties copy(other);
    dropContents();
    m_params = std::move(copy.m_params);
    m_blocks = std::move(copy.m_blocks);
}

}  // namespace Quarvex
