// The XML dialect of Properties, read and written directly.
#include "PropertiesArena.h"
#include "PropertiesIODetail.h"

#include <Quarvex/Core/PropertiesIO.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Quarvex::PropertiesIO::detail {

namespace {

using Param = Properties::Param;

/// Past the '>' that ends a document type whose text goes on at `from` (just after
/// "<!DOCTYPE"): the first '>' outside quotes and outside the internal subset; null where
/// `end` comes first.
const char *pastDoctype(const char *from, const char *end)
{
    int brackets = 0;
    char quote = 0;
    for (const char *q = from; q < end; ++q) {
        const char c = *q;
        if (quote) {
            quote = c == quote ? 0 : quote;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '[') {
            ++brackets;
        } else if (c == ']') {
            --brackets;
        } else if (c == '>' && brackets <= 0) {
            return q + 1;
        }
    }
    return nullptr;
}

// Element and attribute names are compared for every node against short literals: the length
// first, then a compare of known size that the compiler inlines.
template <size_t N> inline bool named(std::string_view a, const char (&b)[N])
{
    return a.size() == N - 1 && std::memcmp(a.data(), b, N - 1) == 0;
}

constexpr size_t kMaxElementDepth = size_t(kMaxNestingDepth) + 3;

// What the reader asks of every byte, looked up in one table instead of a chain of compares.
enum CharClass : uint8_t {
    kSpace = 1,        ///< blank, tab, line feed, carriage return
    kNameStart = 2,    ///< may start an element or attribute name
    kNameChar = 4,     ///< may continue one
    kTextDecode = 8,   ///< '&' or carriage return: element text changes when decoded
    kAttrDecode = 16,  ///< '&', carriage return, line feed or tab: an attribute value changes
    kDoubleQuote = 32,
    kSingleQuote = 64,
};

/// Flags of every byte value, built at compile time: the reader's and the writer's classes.
struct CharTable
{
    uint8_t classes[256] = {};
};

constexpr CharTable makeCharTable()
{
    CharTable t;
    for (int c = 0; c < 256; ++c) {
        const bool nameStart
            = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
        const bool nameChar = nameStart || (c >= '0' && c <= '9') || c == '-' || c == '.';
        uint8_t k = 0;
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
            k |= kSpace;
        if (nameStart)
            k |= kNameStart;
        if (nameChar)
            k |= kNameChar;
        if (c == '&' || c == '\r')
            k |= kTextDecode;
        if (c == '&' || c == '\r' || c == '\n' || c == '\t')
            k |= kAttrDecode;
        if (c == '"')
            k |= kDoubleQuote;
        if (c == '\'')
            k |= kSingleQuote;
        t.classes[c] = k;
    }
    return t;
}

constexpr CharTable kCharTable = makeCharTable();

/// The first byte in [p, end) that is `stop` or might need a closer look than copying: '&',
/// a control or a byte from 0x80 on; `end` when there is none. For the shortcuts that take
/// plain ASCII as it is and leave everything else to the general way.
inline const char *findPlainEnd(const char *p, const char *end, char stop)
{
#if defined(__SSE2__)
    const __m128i stops = _mm_set1_epi8(stop);
    const __m128i amp = _mm_set1_epi8('&');
    const __m128i space = _mm_set1_epi8(0x20);
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        // Signed: bytes from 0x80 on count as below the blank as well.
        const __m128i hit
            = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, stops), _mm_cmpeq_epi8(v, amp)),
                           _mm_cmplt_epi8(v, space));
        if (const int mask = _mm_movemask_epi8(hit))
            return p + __builtin_ctz(unsigned(mask));
        p += 16;
    }
#endif
    for (; p < end; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == static_cast<unsigned char>(stop) || c == '&' || c < 0x20 || c >= 0x80)
            return p;
    }
    return end;
}

/// Where a line end and the indent after it lead to a '<' within 16 bytes, as the writer puts
/// them between elements: that '<'; else null (the general way then reads the text).
inline char *pastIndent(char *p, const char *end)
{
    p += *p == '\n' ? 1 : 0;
#if defined(__SSE2__)
    if (end - p < 16)
        return nullptr;
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const unsigned blanks = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(' '))));
    const unsigned other = ~blanks & 0xFFFFu;
    if (!other)
        return nullptr;
    char *const q = p + __builtin_ctz(other);
    return *q == '<' ? q : nullptr;
#else
    for (; p < end && *p == ' '; ++p) {
    }
    return p < end && *p == '<' ? p : nullptr;
#endif
}

inline bool hasClass(char c, uint8_t k)
{
    return (kCharTable.classes[static_cast<unsigned char>(c)] & k) != 0;
}

inline bool isSpace(char c)
{
    return hasClass(c, kSpace);
}

inline bool isNameStart(char c)
{
    return hasClass(c, kNameStart);
}

inline bool isNameChar(char c)
{
    return hasClass(c, kNameChar);
}

// Param names are unique within a node: a repeated name replaces the earlier value in place.
class ParamIndex
{
public:
    // Index of an earlier param of that name in `params[0, index)`, else -1; `index` is then
    // recorded. Call with index 0, 1, 2, ... for the params of one node; `expected` is how many
    // params the node is likely to get.
    long findOrInsert(const Properties::ParamList &params, size_t index, size_t expected)
    {
        const std::string_view name = params[index].name();
        if (index < kLinearLimit) {
            // Small nodes: comparing sizes first is cheaper than hashing.
            for (size_t i = 0; i < index; ++i) {
                if (params[i].name() == name)
                    return long(i);
            }
            if (index + 1 == kLinearLimit)
                start(params, std::max(expected, kLinearLimit));
            return -1;
        }
        if ((index + 1) * 2 > m_slots.size())
            rebuild(params, index, index * 2);
        const size_t mask = m_slots.size() - 1;
        for (size_t s = hash(name) & mask;; s = (s + 1) & mask) {
            const uint64_t slot = m_slots[s];
            if ((slot >> 32) != m_generation) {
                m_slots[s] = (m_generation << 32) | uint64_t(index + 1);
                return -1;
            }
            const size_t earlier = size_t(slot & 0xFFFFFFFFu) - 1;
            if (params[earlier].name() == name)
                return long(earlier);
        }
    }

    /// Makes the index hold params[0, count) of a node that was not indexed so far, so that
    /// findOrInsert() goes on with `count`.
    void resume(const Properties::ParamList &params, size_t count, size_t expected)
    {
        if (count >= kLinearLimit)
            rebuild(params, count, std::max(expected, count));
    }

private:
    static constexpr size_t kLinearLimit = 8;

    static uint64_t hash(std::string_view name)
    {
        // Eight bytes at a time; the tail is the last eight bytes (zero-padded when the name is
        // shorter) and the length is mixed in.
        const char *s = name.data();
        size_t n = name.size();
        uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
        while (n >= 8) {
            uint64_t w;
            std::memcpy(&w, s, 8);
            h = (h ^ w) * 0xFF51AFD7ED558CCDull;
            s += 8;
            n -= 8;
        }
        if (n > 0) {
            uint64_t w = 0;
            if (name.size() >= 8)
                std::memcpy(&w, name.data() + name.size() - 8, 8);  // the last eight, overlapping
            else
                std::memcpy(&w, s, n);
            h = (h ^ w) * 0xFF51AFD7ED558CCDull;
        }
        return h ^ (h >> 29);
    }

    // A node with more than a few params: indexes params[0, kLinearLimit) with room for
    // `expected`.
    void start(const Properties::ParamList &params, size_t expected)
    {
        rebuild(params, kLinearLimit, expected);
    }

    // Indexes params[0, count), which are unique, in a table with room for twice `room` of them.
    // The table is kept from node to node: slots of another generation count as empty, so it
    // is never cleared.
    void rebuild(const Properties::ParamList &params, size_t count, size_t room)
    {
        size_t size = 32;
        while (size < (std::max(count, room) + 1) * 2)
            size *= 2;
        if (size > m_slots.size())
            m_slots.assign(size, 0);
        if (++m_generation > 0xFFFFFFFFu) {
            m_generation = 1;
            std::fill(m_slots.begin(), m_slots.end(), 0);
        }
        const size_t mask = m_slots.size() - 1;
        for (size_t i = 0; i < count; ++i) {
            size_t s = hash(params[i].name()) & mask;
            while ((m_slots[s] >> 32) == m_generation)
                s = (s + 1) & mask;
            m_slots[s] = (m_generation << 32) | uint64_t(i + 1);
        }
    }

    std::vector<uint64_t> m_slots;
    uint64_t m_generation = 0;
};

/// Reads the XML dialect in one pass over a writable buffer straight into the tree: no document
/// tree in between, text decoded in place, nesting refused as soon as it gets too deep, so a
/// hostile file costs no more memory than its own bytes. The UTF-8 check runs in the same pass,
/// a block ahead of what is decoded, while the bytes are in the cache; the first bad byte of
/// the whole text is what a text with one is refused for, as if it had been checked first. With
/// an owner of the bytes, the pages behind the reader are given back as it goes. Accepts what XML
/// allows around the elements (declaration, processing instructions, comments, a document type,
/// CDATA sections, entity and character references, any line ends); whitespace-only text counts
/// only as the whole content of an element.
class Reader
{
public:
    Reader(char *data, size_t size, const Source &source, size_t base, ParseBuffer *owner,
           size_t textSize = std::string_view::npos)
        : m_begin(data)
        , m_p(data)
        , m_end(data + size)
        , m_source(source)
        , m_base(base)
        , m_budget((textSize == std::string_view::npos ? size : textSize) * kTreeBytesPerTextByte
                   + kTreeBudgetFloor)
        , m_checked(data)
        , m_owner(owner)
        , m_released(data)
        , m_arena(PropertiesArena::create(textSize == std::string_view::npos ? size : textSize))
    {
    }
    /// Reads the text from `feed` through `window` (`capacity` bytes, more where one element
    /// needs it), whose first `filled` bytes are read (`more` while the feed has more); `size`
    /// is about how long the text is, `base` the length of its byte order mark.
    Reader(const TextFeed &feed, std::unique_ptr<char[]> window, size_t capacity, size_t filled,
           bool more, size_t size, const Source &source, size_t base)
        : Reader(window.get() + base, filled - base, source, base, nullptr,
                 size > base ? size - base : 0)
    {
        m_feed = &feed;
        m_window = std::move(window);
        m_windowStart = m_window.get();
        m_capacity = capacity;
        m_more = more;
        m_margin = streamMargin(capacity);
    }
    ~Reader() { m_arena->release(); }

    /// Whether the text could not be read to its end (errno's value), 0 when it could.
    int readError() const { return m_readError; }
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    /// Checks the UTF-8 of what the reading did not reach; false (with the error) at the first
    /// bad byte. After a failed read, a bad byte anywhere is the reason given.
    bool checkRest()
    {
        if (!checkUpTo(m_end))
            return false;
        // Streamed: the rest of the text through the window, kept only until checked.
        while (m_more) {
            m_p = const_cast<char *>(m_checked);
            m_stack.clear();
            if (!refill(false) || !checkUpTo(m_end))
                return false;
        }
        return m_readError == 0;
    }

    /// Why read() gave nothing.
    const std::string &error() const { return m_error; }

    std::optional<Properties> read()
    {
        Properties result;
        Access::holdArena(result, *m_arena);
        if (!prolog())
            return std::nullopt;
        if (m_p == m_end)
            return failAt(m_base, "no root element"), std::nullopt;
        if (m_more && !ensureConstruct())
            return std::nullopt;
        const char *rootAt = m_p;
        std::string_view name;
        if (!elementName(name))
            return std::nullopt;
        if (!named(name, "properties"))
            return fail(rootAt, "expected <properties> root element"), std::nullopt;
        bool empty = false;
        Attributes &attributes = m_attributes;
        if (!startTagRest(attributes, empty))
            return std::nullopt;
        result.setName(std::string(attributes.first("name")));
        if (!empty) {
            // The root's shape: every open block's depth and shape are then made before it opens.
            m_depths.resize(1);
            m_depths[0].shapes.emplace_back();
            m_stack.push_back({kProperties, Kind::Node, &result, rootAt, 0});
            if (!content())
                return std::nullopt;
        }
        if (!epilog())
            return std::nullopt;
        return result;
    }

private:
    enum class Kind { Node, Param, Item, Skip };

    // The names of the dialect's elements: open elements name them by these, not by their bytes
    // in the text, so that the text behind the reader can be given back.
    static constexpr std::string_view kProperties{"properties"};
    static constexpr std::string_view kBlock{"block"};
    static constexpr std::string_view kParam{"param"};
    static constexpr std::string_view kItem{"item"};
    /// Bytes of text between two give-backs of the pages behind the reader.
    static constexpr size_t kReleaseStep = size_t(4) << 20;
    /// Bytes checked for UTF-8 at a time, ahead of the reader: few enough that the reader finds
    /// them still in the first-level data cache, with room beside them for the tree it writes.
    static constexpr size_t kCheckStep = size_t(16) << 10;
    /// Text up to this long is scanned byte by byte in one pass.
    static constexpr ptrdiff_t kShortText = 64;
    /// Attribute values up to this long are taken by the start-tag shortcut.
    static constexpr ptrdiff_t kShortAttribute = 256;

    struct Open
    {
        std::string_view name;
        Kind kind;
        Properties *node;  ///< Node only
        const char *at;    ///< the element's '<'
        int blockDepth;
        size_t shape = 0;  ///< Node only: its shape among those of its depth
        /// Node only: its params so far are some of its shape's names, in their order (which
        /// makes them unique); the next name of the shape to compare with.
        bool asShape = true;
        uint32_t nextName = 0;
        /// Node only: the param index of its depth holds its params.
        bool indexed = false;
    };

    /// Attribute values of one start tag, decoded in place.
    struct Attributes
    {
        std::vector<std::pair<std::string_view, std::string_view>> list;
        template <size_t N> std::string_view first(const char (&name)[N]) const
        {
            for (const auto &[n, v] : list) {
                if (named(n, name))
                    return v;
            }
            return {};
        }
    };

    /// Text of the open param or item: the first text or CDATA child, as XML readers see it.
    struct Value
    {
        bool hasChild = false;
        bool hasValue = false;
        std::string_view text;
    };

    struct ItemView
    {
        const char *at;
        bool base64;
        std::string_view text;
    };

    char *m_begin;
    char *m_p;
    char *m_end;
    const Source &m_source;
    /// Why the last read failed: "<name>:<line>:<column>: <reason>".
    std::string m_error;
    size_t m_base;
    std::vector<Open> m_stack;
    /// What was seen of the blocks of one name at one depth. Those are mostly alike (records,
    /// layers): a new one gets room for as many params and blocks as the largest one before it,
    /// so that its lists are allocated once, at their size.
    struct Shape
    {
        std::string name;
        size_t mostParams = 0;
        size_t mostBlocks = 0;
        /// The param names of the first of these blocks, up to its first repeated one: unique.
        /// A block whose params come in their order, some left out, needs no lookup of
        /// repeated names.
        std::vector<std::string> names;
    };
    /// Names a shape keeps at most.
    static constexpr size_t kShapeNames = 256;
    /// Names of its shape that a block may leave out between two of its params.
    static constexpr size_t kShapeNamesSkipped = 3;
    /// Names with a shape of their own at one depth; blocks of further names share the first.
    static constexpr size_t kShapesPerDepth = 8;
    struct DepthRecord
    {
        ParamIndex index;
        std::vector<Shape> shapes;
    };
    std::vector<DepthRecord> m_depths;  ///< one per block depth
    Attributes m_attributes;
    size_t m_budget;
    size_t m_charged = 0;
    /// Bytes of room left unused in the param and block lists of the blocks closed so far.
    size_t m_unused = 0;

    // The open param (only one can be: params inside params are skipped); the param itself is
    // the last of its node's list.
    bool m_paramBase64 = false;
    bool m_paramHasItem = false;
    std::string_view m_paramName;
    std::string_view m_paramType;
    std::vector<std::pair<std::string_view, std::string_view>> m_paramAttributes;
    Value m_paramValue;
    std::vector<ItemView> m_items;
    Value m_itemValue;
    bool m_itemBase64 = false;

    /// The text before this is valid UTF-8 without NUL.
    const char *m_checked;
    bool m_badUtf8 = false;
    ParseBuffer *m_owner;
    const char *m_released;
    /// Where the tree's blocks, lists and longer bytes are kept.
    PropertiesArena *m_arena;

    // Read from a feed: the window holds the text from m_begin (m_bufOffset bytes into the
    // text) to m_end, and more is to come while m_more. Only the text that the reader still
    // refers to is kept when the window moves on, so that what is read stays in the caches
    // and the same few pages serve the whole text.
    const TextFeed *m_feed = nullptr;
    std::unique_ptr<char[]> m_window;
    char *m_windowStart = nullptr;
    size_t m_capacity = 0;
    size_t m_bufOffset = 0;
    size_t m_margin = 0;
    bool m_more = false;
    int m_readError = 0;

    /// Bytes ahead of the reader that each step finds in the window, where the text has them.
    static constexpr size_t kStreamMargin = size_t(64) << 10;
    /// Bytes after an element that the reader may look at to tell what follows.
    static constexpr ptrdiff_t kLookAhead = 8;

    static size_t streamMargin(size_t capacity)
    {
        return std::max(std::min(kStreamMargin, capacity / 4), size_t(kLookAhead) * 2);
    }

    /// Offset in the whole text (byte order mark included) of a place in the window.
    size_t offsetOf(const char *at) const { return m_base + m_bufOffset + size_t(at - m_begin); }

    /// Where the UTF-8 check may go in the window: its end, or the first byte of a character
    /// that the end of the window cuts.
    const char *checkLimit() const
    {
        if (!m_more)
            return m_end;
        for (const char *q = m_end; q > m_end - 3 && q > m_checked;) {
            const unsigned char c = static_cast<unsigned char>(*--q);
            if ((c & 0xC0) == 0x80)
                continue;
            if (c >= 0xC0) {
                const ptrdiff_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
                if (m_end - q < length)
                    return q;
            }
            return m_end;
        }
        return m_end;
    }

    /// Moves a place in the window from [from, fromEnd] to `to`.
    template <class T> static void moveTo(T *&p, const char *from, const char *fromEnd, char *to)
    {
        if (p && p >= from && p <= fromEnd)
            p = to + (p - from);
    }
    static void moveTo(std::string_view &v, const char *from, const char *fromEnd, char *to)
    {
        const char *d = v.data();
        moveTo(d, from, fromEnd, to);
        v = std::string_view(d, v.size());
    }

    /// Everything that refers into the window, moved with its bytes from [from, m_end] to `to`.
    void moveWindow(const char *from, char *to)
    {
        const char *const fromEnd = m_end;
        moveTo(m_p, from, fromEnd, to);
        moveTo(m_checked, from, fromEnd, to);
        moveTo(m_end, from, fromEnd, to);
        for (Open &open : m_stack) {
            moveTo(open.at, from, fromEnd, to);
            moveTo(open.name, from, fromEnd, to);
        }
        moveTo(m_paramName, from, fromEnd, to);
        moveTo(m_paramType, from, fromEnd, to);
        for (auto &[key, value] : m_paramAttributes) {
            moveTo(key, from, fromEnd, to);
            moveTo(value, from, fromEnd, to);
        }
        moveTo(m_paramValue.text, from, fromEnd, to);
        moveTo(m_itemValue.text, from, fromEnd, to);
        for (ItemView &item : m_items) {
            moveTo(item.at, from, fromEnd, to);
            moveTo(item.text, from, fromEnd, to);
        }
        m_attributes.list.clear();
        m_released = to;
    }

    /// Keeps what the reader still refers to at the front of the window (all from the open
    /// param, or from an open element of a name of its own, on; else from m_p), checked for
    /// UTF-8 before the rest goes, grows the window where that fills it, and reads more after
    /// it. With `whole`, the window is grown at once where it is full. False on a bad byte or
    /// a read error.
    bool refill(bool whole = true)
    {
        char *keep = m_p;
        for (const Open &open : m_stack) {
            if (open.kind == Kind::Param || open.kind == Kind::Item
                || !(open.name.data() == kProperties.data() || open.name.data() == kBlock.data()
                     || open.name.data() == kParam.data() || open.name.data() == kItem.data())) {
                keep = std::min(keep, const_cast<char *>(open.at));
                break;
            }
        }
        if (keep > m_checked && !checkUpTo(keep))
            return false;
        // A character that the window's end cuts stays until it is whole and checked.
        keep = std::min(keep, const_cast<char *>(m_checked));
        if (keep > m_windowStart) {
            const size_t kept = size_t(m_end - keep);
            m_bufOffset += size_t(keep - m_begin);
            std::memmove(m_windowStart, keep, kept);
            moveWindow(keep, m_windowStart);
            m_begin = m_windowStart;
        }
        if (whole && m_end == m_windowStart + m_capacity) {
            const size_t capacity = m_capacity * 2;
            std::unique_ptr<char[]> grown(new char[capacity]);
            std::memcpy(grown.get(), m_windowStart, size_t(m_end - m_windowStart));
            moveWindow(m_windowStart, grown.get());
            m_begin = grown.get();
            m_window = std::move(grown);
            m_windowStart = m_window.get();
            m_capacity = capacity;
            m_margin = streamMargin(capacity);
        }
        char *const limit = m_windowStart + m_capacity;
        while (m_more && m_end < limit) {
            const ptrdiff_t n = (*m_feed)(m_end, size_t(limit - m_end));
            if (n < 0) {
                m_readError = errno ? errno : EIO;
                m_more = false;
                return false;
            }
            if (n == 0)
                m_more = false;
            m_end += n;
        }
        return true;
    }

    /// The end of what starts at m_p (a text, a tag, a comment, CDATA, a processing
    /// instruction, a document type) where the window holds all of it; null where not. Never
    /// before what the reader looks at to read it.
    const char *constructEnd() const
    {
        const char *p = m_p;
        const size_t left = size_t(m_end - p);
        if (*p != '<')
            return static_cast<const char *>(std::memchr(p, '<', left));
        const auto past = [&](const char *from, const char *terminator) -> const char * {
            const size_t n = std::strlen(terminator);
            const void *found = memmem(from, size_t(m_end - from), terminator, n);
            return found ? static_cast<const char *>(found) + n : nullptr;
        };
        if (left < 9)
            return nullptr;
        if (std::memcmp(p, "<!--", 4) == 0)
            return past(p, "-->");
        if (std::memcmp(p, "<![CDATA[", 9) == 0)
            return past(p + 9, "]]>");
        if (std::memcmp(p, "<?", 2) == 0)
            return past(p, "?>");
        if (std::memcmp(p, "<!DOCTYPE", 9) == 0)
            return pastDoctype(p + 9, m_end);
        if (p[1] == '!')
            return p + 9;  // refused from its first bytes
        // A start or end tag: up to the first '>' outside quotes.
        char quote = 0;
        for (const char *q = p + 1; q < m_end; ++q) {
            const char c = *q;
            if (quote) {
                quote = c == quote ? 0 : quote;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                return q + 1;
            }
        }
        return nullptr;
    }

    /// Makes the window hold all of what starts at m_p and a few bytes after it, or the rest of
    /// the text. False on a bad byte or a read error.
    bool ensureConstruct()
    {
        while (m_more) {
            if (m_p == m_end) {
                if (!refill())
                    return false;
                continue;
            }
            const char *end = constructEnd();
            if (end && m_end - end >= kLookAhead)
                return true;
            if (!refill())
                return false;
        }
        return true;
    }

    /// Keeps the window m_margin bytes ahead of the reader (the shortcuts look that far).
    bool ensureMargin()
    {
        while (m_more && size_t(m_end - m_p) < m_margin) {
            if (!refill())
                return false;
        }
        return true;
    }

    /// Checks the UTF-8 of the text up to `p` (at least), a block at a time; false (with the
    /// error) at the first bad byte. Blocks end before a character's first byte, so a character
    /// is never split.
    bool checkUpTo(const char *p)
    {
        if (m_badUtf8)
            return false;
        const char *const limit = checkLimit();
        while (m_checked < p && m_checked < limit) {
            const char *end
                = limit - m_checked > ptrdiff_t(kCheckStep) ? m_checked + kCheckStep : limit;
            for (int back = 0; back < 3 && end < limit && end > m_checked + 1
                               && (static_cast<unsigned char>(*end) & 0xC0) == 0x80;
                 ++back)
                --end;
            const size_t bad
                = findInvalidUtf8(std::string_view(m_checked, size_t(end - m_checked)));
            if (bad != std::string_view::npos) {
                m_badUtf8 = true;
                const char *at = m_checked + bad;
                m_error = formatError(m_source, offsetOf(at),
                                      *at == 0 ? "NUL character" : "invalid UTF-8");
                return false;
            }
            m_checked = end;
        }
        return true;
    }

    /// Gives back the pages of the text that nothing refers to any more: what lies before the
    /// reader, an open param (its texts are still to be copied) and an element of a name of its
    /// own.
    void releaseBehind()
    {
        if (!m_owner || m_p - m_released < ptrdiff_t(kReleaseStep))
            return;
        const char *keep = m_p;
        for (const Open &open : m_stack) {
            if (open.kind == Kind::Param || open.kind == Kind::Item
                || !(open.name.data() == kProperties.data() || open.name.data() == kBlock.data()
                     || open.name.data() == kParam.data() || open.name.data() == kItem.data())) {
                keep = std::min(keep, open.at);
                break;
            }
        }
        // Error positions are taken from the original text, never from these bytes.
        m_owner->releaseBefore(keep);
        m_released = keep;
    }

    /// decode() after the UTF-8 check of the text: checked bytes are never changed before.
    bool decodeChecked(char *s, char *e, bool attribute, std::string_view &out)
    {
        if (e > m_checked && !checkUpTo(e))
            return false;
        out = decode(s, e, attribute);
        return true;
    }

    /// Counts what the tree allocates; false (with the error) once the text's budget is spent.
    bool charge(size_t bytes, const char *at)
    {
        m_charged += bytes;
        return m_charged <= m_budget || overBudget(at);
    }
    /// Kept out of line: charge() is asked several times per param.
    __attribute__((noinline)) bool overBudget(const char *at)
    {
        return fail(at, fmt::format("the text would take more than {} bytes of memory", m_budget));
    }
    static size_t heapOf(const std::string &text)
    {
        return text.capacity() > 15 ? text.capacity() + 1 : 0;
    }
    template <class List> static size_t grownBy(const List &list, size_t capacityBefore)
    {
        return (list.capacity() - capacityBefore) * sizeof(typename List::value_type);
    }

    bool fail(const char *at, std::string_view reason)
    {
        if (m_badUtf8)
            return false;  // that is the reason, whatever went wrong after it
        return failAt(offsetOf(at), reason);
    }

    bool failAt(size_t offset, std::string_view reason)
    {
        if (m_badUtf8)
            return false;
        m_error = formatError(m_source, offset, reason);
        return false;
    }

    bool endOfData()
    {
        // Reported at the last byte, as a truncated file is usually looked at there.
        const size_t end = offsetOf(m_end);
        return failAt(end > m_base ? end - 1 : m_base, "unexpected end of data");
    }

    bool startsWith(const char *text) const
    {
        const size_t n = std::strlen(text);
        return size_t(m_end - m_p) >= n && std::memcmp(m_p, text, n) == 0;
    }

    void skipSpace()
    {
        while (m_p < m_end && isSpace(*m_p))
            ++m_p;
    }

    /// Skips to just after `terminator`; false at the end of the data.
    bool skipPast(const char *terminator)
    {
        const size_t n = std::strlen(terminator);
        const char *found
            = static_cast<const char *>(memmem(m_p, size_t(m_end - m_p), terminator, n));
        if (!found) {
            m_p = m_end;
            return endOfData();
        }
        m_p = const_cast<char *>(found) + n;
        return true;
    }

    /// At '<' of "<!--", "<?" or "<!DOCTYPE" (the latter only outside the root): skips it.
    /// 0 when m_p is at none of them, 1 when skipped, -1 on error.
    int skipMarkup(bool doctypeAllowed)
    {
        if (startsWith("<!--"))
            return skipPast("-->") ? 1 : -1;
        if (startsWith("<?")) {
            if (m_p + 2 >= m_end)
                return endOfData() ? 1 : -1;
            if (!isNameStart(m_p[2]))
                return fail(m_p, "malformed processing instruction") ? 1 : -1;
            return skipPast("?>") ? 1 : -1;
        }
        if (doctypeAllowed && startsWith("<!DOCTYPE")) {
            // Up to the '>' outside quotes and outside the internal subset.
            if (const char *past = pastDoctype(m_p + 9, m_end)) {
                m_p += past - m_p;
                return 1;
            }
            m_p = m_end;
            return endOfData() ? 1 : -1;
        }
        if (startsWith("<!-"))
            return fail(m_p, "malformed comment") ? 1 : -1;
        return 0;
    }

    /// skipToTag() through the rest of a feed; false when no '<' is left or on an error.
    bool skipText()
    {
        while (!skipToTag()) {
            if (!m_more || !refill())
                return false;
        }
        return true;
    }

    /// Moves to the next '<', or to the end; false when none is left.
    bool skipToTag()
    {
        char *next = static_cast<char *>(std::memchr(m_p, '<', size_t(m_end - m_p)));
        m_p = next ? next : m_end;
        return next != nullptr;
    }

    /// Before the root element: declaration, processing instructions, comments, a document type;
    /// stray text is passed over, as XML readers commonly do. Stops at the root's '<' or at the
    /// end.
    bool prolog()
    {
        for (;;) {
            if (!skipText())
                return m_readError == 0 && !m_badUtf8;
            if (m_more && !ensureConstruct())
                return false;
            const int skipped = skipMarkup(true);
            if (skipped < 0)
                return false;
            if (skipped == 0)
                return true;
        }
    }

    /// After the root element: further elements are checked for well-formedness and ignored,
    /// like stray text.
    bool epilog()
    {
        for (;;) {
            if (!skipText())
                return m_readError == 0 && !m_badUtf8;
            if (m_more && !ensureConstruct())
                return false;
            const int skipped = skipMarkup(false);
            if (skipped < 0)
                return false;
            if (skipped > 0)
                continue;
            const char *at = m_p;
            std::string_view name;
            bool empty = false;
            if (!elementName(name) || !startTagRest(m_attributes, empty))
                return false;
            if (!empty) {
                m_stack.push_back({name, Kind::Skip, nullptr, at, 0});
                if (!content())
                    return false;
            }
        }
    }

    /// At '<': reads the element name.
    bool elementName(std::string_view &name)
    {
        const char *at = m_p++;
        if (m_p == m_end)
            return endOfData();
        if (!isNameStart(*m_p))
            return fail(at, "unrecognized tag");
        char *start = m_p;
        while (m_p < m_end && isNameChar(*m_p))
            ++m_p;
        if (m_p == m_end)
            return endOfData();
        name = std::string_view(start, size_t(m_p - start));
        return true;
    }

    /// After the element name: attributes up to '>' or "/>".
    bool startTagRest(Attributes &attributes, bool &empty)
    {
        attributes.list.clear();
        for (;;) {
            const bool spaced = m_p < m_end && isSpace(*m_p);
            skipSpace();
            if (m_p == m_end)
                return endOfData();
            if (*m_p == '>') {
                ++m_p;
                empty = false;
                return true;
            }
            if (*m_p == '/') {
                if (++m_p == m_end)
                    return endOfData();
                if (*m_p != '>')
                    return fail(m_p, "malformed start tag");
                ++m_p;
                empty = true;
                return true;
            }
            if (!spaced || !isNameStart(*m_p))
                return fail(m_p, "malformed start tag");
            char *nameStart = m_p;
            while (m_p < m_end && isNameChar(*m_p))
                ++m_p;
            const std::string_view name(nameStart, size_t(m_p - nameStart));
            skipSpace();
            if (m_p == m_end)
                return endOfData();
            if (*m_p != '=')
                return fail(m_p, "malformed attribute");
            ++m_p;
            skipSpace();
            if (m_p == m_end)
                return endOfData();
            const char quote = *m_p;
            if (quote != '"' && quote != '\'')
                return fail(m_p, "malformed attribute");
            char *valueStart = ++m_p;
            // Short values in one pass that finds the closing quote and anything to decode;
            // the rest through memchr and decode().
            const uint8_t stops = kAttrDecode | (quote == '"' ? kDoubleQuote : kSingleQuote);
            char *valueEnd = valueStart;
            char *const stop = m_end - valueEnd > kShortText ? valueEnd + kShortText : m_end;
            while (valueEnd < stop && !hasClass(*valueEnd, stops))
                ++valueEnd;
            const bool plain = valueEnd < m_end && *valueEnd == quote;
            if (!plain) {
                valueEnd
                    = static_cast<char *>(std::memchr(valueEnd, quote, size_t(m_end - valueEnd)));
                if (!valueEnd) {
                    m_p = m_end;
                    return endOfData();
                }
            }
            m_p = valueEnd + 1;
            std::string_view value;
            if (plain) {
                if (valueEnd > m_checked && !checkUpTo(valueEnd))
                    return false;
                value = std::string_view(valueStart, size_t(valueEnd - valueStart));
            } else if (!decodeChecked(valueStart, valueEnd, true, value)) {
                return false;
            }
            attributes.list.emplace_back(name, value);
        }
    }

    /// Decodes references and line ends in place; attribute values also turn blanks into spaces.
    /// A decoded NUL ends the text.
    static std::string_view decode(char *s, char *e, bool attribute)
    {
        // Most texts hold nothing to decode: nothing is written before the first byte that
        // changes.
        const uint8_t changes = attribute ? kAttrDecode : kTextDecode;
        char *first = s;
        while (first < e && !hasClass(*first, changes))
            ++first;
        if (first == e)
            return std::string_view(s, size_t(e - s));
        char *out = first;
        const char *in = first;
        while (in < e) {
            const char c = *in;
            if (c == '\r') {
                *out++ = attribute ? ' ' : '\n';
                in += (in + 1 < e && in[1] == '\n') ? 2 : 1;
            } else if (attribute && (c == '\n' || c == '\t')) {
                *out++ = ' ';
                ++in;
            } else if (c == '&') {
                uint32_t code = 0;
                const char *next = reference(in, e, code);
                if (!next) {
                    *out++ = *in++;
                    continue;
                }
                if (code == 0)
                    return std::string_view(s, size_t(out - s));
                out = appendUtf8(out, code);
                in = next;
            } else {
                *out++ = c;
                ++in;
            }
        }
        return std::string_view(s, size_t(out - s));
    }

    /// At '&': the character a reference stands for and the position after it, or null when
    /// the text is no reference (it is then kept as written).
    static const char *reference(const char *in, const char *e, uint32_t &code)
    {
        static const struct
        {
            const char *text;
            char c;
        } named[]
            = {{"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&apos;", '\''}, {"&quot;", '"'}};
        if (in + 1 < e && in[1] == '#') {
            const char *p = in + 2;
            const bool hex = p < e && *p == 'x';
            p += hex ? 1 : 0;
            const char *digits = p;
            uint64_t value = 0;
            for (; p < e; ++p) {
                const char c = *p;
                int d;
                if (c >= '0' && c <= '9')
                    d = c - '0';
                else if (hex && c >= 'a' && c <= 'f')
                    d = c - 'a' + 10;
                else if (hex && c >= 'A' && c <= 'F')
                    d = c - 'A' + 10;
                else
                    break;
                value = std::min<uint64_t>(value * (hex ? 16 : 10) + uint64_t(d), 0xFFFFFFFFu);
            }
            if (p == digits || p == e || *p != ';')
                return nullptr;
            code = uint32_t(value);
            return p + 1;
        }
        for (const auto &entity : named) {
            const size_t n = std::strlen(entity.text);
            if (size_t(e - in) >= n && std::memcmp(in, entity.text, n) == 0) {
                code = uint32_t(static_cast<unsigned char>(entity.c));
                return in + n;
            }
        }
        return nullptr;
    }

    static char *appendUtf8(char *out, uint32_t code)
    {
        if (code < 0x80) {
            *out++ = char(code);
        } else if (code < 0x800) {
            *out++ = char(0xC0 | (code >> 6));
            *out++ = char(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            *out++ = char(0xE0 | (code >> 12));
            *out++ = char(0x80 | ((code >> 6) & 0x3F));
            *out++ = char(0x80 | (code & 0x3F));
        } else {
            code = std::min<uint32_t>(code, 0x1FFFFF);
            *out++ = char(0xF0 | (code >> 18));
            *out++ = char(0x80 | ((code >> 12) & 0x3F));
            *out++ = char(0x80 | ((code >> 6) & 0x3F));
            *out++ = char(0x80 | (code & 0x3F));
        }
        return out;
    }

    Value *openValue()
    {
        switch (m_stack.back().kind) {
        case Kind::Param:
            return &m_paramValue;
        case Kind::Item:
            return &m_itemValue;
        default:
            return nullptr;
        }
    }

    /// Text up to the next '<'; `whole` when the window is known to hold all of it.
    bool text(bool whole = false)
    {
        Value *value = openValue();
        if (!value)
            return skipText() || (m_readError == 0 && !m_badUtf8);
        // A text that may reach the end of the window is read once the window holds it.
        if (m_more && !whole && m_end - m_p <= kShortText + kLookAhead) {
            if (!ensureConstruct())
                return false;
            whole = true;
        }
        char *start = m_p;
        // Values are mostly a few bytes: one pass finds their end and tells whether they are
        // blank or change when decoded. What is longer than that is left to memchr and decode().
        uint8_t all = 0xFF;
        uint8_t any = 0;
        char *p = m_p;
        char *const stop = m_end - p > kShortText ? p + kShortText : m_end;
        for (; p < stop && *p != '<'; ++p) {
            const uint8_t k = kCharTable.classes[static_cast<unsigned char>(*p)];
            all &= k;
            any |= k;
        }
        bool blank = (all & kSpace) != 0;
        bool plain = (any & kTextDecode) == 0;
        m_p = p;
        if (p == stop && stop != m_end) {
            if (m_more && !whole) {
                m_p = start;
                return ensureConstruct() && text(true);
            }
            skipToTag();
            blank = blank && std::all_of(p, m_p, isSpace);
            plain = false;
        }
        if (blank) {
            // Kept only as the whole content of its element.
            const bool closes = m_end - m_p >= 2 && m_p[0] == '<' && m_p[1] == '/';
            if (value->hasChild || !closes)
                return true;
        }
        if (!value->hasValue) {
            if (plain) {
                if (m_p > m_checked && !checkUpTo(m_p))
                    return false;
                value->text = std::string_view(start, size_t(m_p - start));
            } else if (!decodeChecked(start, m_p, false, value->text)) {
                return false;
            }
            value->hasValue = true;
        }
        value->hasChild = true;
        return true;
    }

    /// At "<![CDATA[".
    bool cdata()
    {
        char *start = m_p + 9;
        m_p = start;
        if (!skipPast("]]>"))
            return false;
        if (Value *value = openValue()) {
            if (!value->hasValue) {
                if (m_p > m_checked && !checkUpTo(m_p))
                    return false;
                // Only line ends change inside CDATA.
                char *out = start;
                for (const char *in = start; in < m_p - 3; ++in) {
                    if (*in == '\r') {
                        *out++ = '\n';
                        if (in + 1 < m_p - 3 && in[1] == '\n')
                            ++in;
                    } else {
                        *out++ = *in;
                    }
                }
                value->text = std::string_view(start, size_t(out - start));
                value->hasValue = true;
            }
            value->hasChild = true;
        }
        return true;
    }

    bool content()
    {
        while (!m_stack.empty()) {
            if (m_more && !ensureMargin())
                return false;
            if (m_p == m_end)
                return endOfData();
            if (*m_p != '<') {
                // Blanks between the elements of a block (its text is passed over): up to the
                // next tag here, as text() would.
                if (m_stack.back().kind == Kind::Node) {
                    if (char *next = pastIndent(m_p, m_end)) {
                        m_p = next;
                        continue;
                    }
                }
                if (!text())
                    return false;
                continue;
            }
            if (m_end - m_p >= 2 && m_p[1] == '/') {
                if (!endTag())
                    return false;
                continue;
            }
            // Nearly every tag is a start tag: no markup checks for those.
            if (m_end - m_p >= 2 && m_p[1] != '!' && m_p[1] != '?') {
                if (!startElement())
                    return false;
                continue;
            }
            if (m_more && !ensureConstruct())
                return false;
            if (startsWith("<![CDATA[")) {
                if (!cdata())
                    return false;
                continue;
            }
            const int skipped = skipMarkup(false);
            if (skipped < 0)
                return false;
            if (skipped > 0)
                continue;
            if (startsWith("<!"))
                return fail(m_p, "unrecognized tag");
            if (!startElement())
                return false;
        }
        return true;
    }

    /// After the name of a param's start tag: the form the writer gives it, ` name="…"
    /// type="…">` (or `/>`) with values that need no decoding, read without the general
    /// attribute list. 1 when it was that (m_p is past it), 0 when not (nothing moved), -1 on
    /// an error (a byte that is not UTF-8 up to there).
    int plainParamTag(std::string_view &name, std::string_view &type, bool &empty)
    {
        char *p = m_p;
        const auto value = [&](const char(&prefix)[8], std::string_view &out) {
            if (m_end - p < 8 || std::memcmp(p, prefix, 7) != 0)
                return false;
            char *const start = p + 7;
            char *const stop = m_end - start > kShortAttribute ? start + kShortAttribute : m_end;
            char *const q = const_cast<char *>(findPlainEnd(start, stop, '"'));
            if (q == stop || *q != '"')
                return false;
            out = std::string_view(start, size_t(q - start));
            p = q + 1;
            return true;
        };
        if (!value(" name=\"", name) || !value(" type=\"", type))
            return 0;
        if (p < m_end && *p == '>') {
            empty = false;
            ++p;
        } else if (m_end - p >= 2 && p[0] == '/' && p[1] == '>') {
            empty = true;
            p += 2;
        } else {
            return 0;
        }
        const char *const valuesEnd = type.data() + type.size();
        if (valuesEnd > m_checked && !checkUpTo(valuesEnd))
            return -1;
        m_p = p;
        return 1;
    }

    /// After the start tag of a param: a short text with nothing to decode and then
    /// "</param>", read as the text and the end tag would be. 1 when it was that (the text is
    /// the param's value, m_p is past the end tag), 0 when not (nothing moved), -1 on an error
    /// (a byte that is not UTF-8 up to there).
    int plainValueAndEndTag()
    {
        char *const stop = m_end - m_p > kShortText ? m_p + kShortText : m_end;
        char *const p = const_cast<char *>(findPlainEnd(m_p, stop, '<'));
        if (m_end - p < 8 || std::memcmp(p, "</param>", 8) != 0)
            return 0;
        if (p > m_checked && !checkUpTo(p))
            return -1;
        m_paramValue.text = std::string_view(m_p, size_t(p - m_p));
        m_paramValue.hasValue = p > m_p;
        m_paramValue.hasChild = m_paramValue.hasValue;
        m_p = p + 8;
        return 1;
    }

    /// At "<item>" in a param: a short text with nothing to decode and then "</item>", read as
    /// the general way would. 1 when it was that (m_p is past the end tag), 0 when not (nothing
    /// moved or noted), -1 on an error.
    int plainItem()
    {
        char *const at = m_p;
        char *const start = at + 6;
        char *const stop = m_end - start > kShortText ? start + kShortText : m_end;
        char *const p = const_cast<char *>(findPlainEnd(start, stop, '<'));
        if (m_end - p < 7 || std::memcmp(p, "</item>", 7) != 0)
            return 0;
        m_paramValue.hasChild = true;
        m_paramHasItem = true;
        m_itemBase64 = false;
        if (m_stack.size() + 1 > kMaxElementDepth) {
            fail(at, fmt::format("elements nested deeper than {} levels", kMaxElementDepth));
            return -1;
        }
        if (p > m_checked && !checkUpTo(p))
            return -1;
        m_p = p + 7;
        const size_t capacity = m_items.capacity();
        m_items.push_back({at, false, std::string_view(start, size_t(p - start))});
        return charge(grownBy(m_items, capacity), at) ? 1 : -1;
    }

    bool startElement()
    {
        char *at = m_p;
        if (m_stack.back().kind == Kind::Param && m_end - m_p >= 6
            && std::memcmp(m_p, "<item>", 6) == 0) {
            const int item = plainItem();
            if (item != 0)
                return item > 0;
        }
        std::string_view name;
        // Nearly every element is a param: its name is known without a scan.
        if (m_end - m_p > 6 && std::memcmp(m_p + 1, "param", 5) == 0 && !isNameChar(m_p[6])) {
            name = std::string_view(m_p + 1, 5);
            m_p += 6;
        }
        bool empty = false;
        if (!name.empty() && m_stack.back().kind == Kind::Node) {
            std::string_view paramName;
            std::string_view paramType;
            const int plain = plainParamTag(paramName, paramType, empty);
            if (plain < 0)
                return false;
            if (plain > 0) {
                Open &parent = m_stack.back();
                m_paramAttributes.clear();
                if (!beginParam(parent, paramName, paramType, false, at))
                    return false;
                if (m_stack.size() + 1 > kMaxElementDepth)
                    return fail(
                        at, fmt::format("elements nested deeper than {} levels", kMaxElementDepth));
                if (empty)
                    return endParam(at, parent);
                const int whole = plainValueAndEndTag();
                if (whole < 0)
                    return false;
                if (whole > 0)
                    return endParam(at, parent);
                m_stack.push_back({kParam, Kind::Param, nullptr, at, parent.blockDepth});
                return true;
            }
        }
        // The general way reads the tag to its end: from a feed, once the window holds it.
        if (m_more) {
            m_p = at;
            if (!ensureConstruct())
                return false;
            at = m_p;
            name = {};
            if (m_end - m_p > 6 && std::memcmp(m_p + 1, "param", 5) == 0 && !isNameChar(m_p[6])) {
                name = std::string_view(m_p + 1, 5);
                m_p += 6;
            }
        }
        if (name.empty() && !elementName(name))
            return false;
        Attributes &attributes = m_attributes;  // reused: no allocation per element
        if (!startTagRest(attributes, empty))
            return false;
        Open &parent = m_stack.back();
        if (Value *value = openValue())
            value->hasChild = true;
        Open open{name, Kind::Skip, nullptr, at, parent.blockDepth};
        if (parent.kind == Kind::Node && named(name, "block")) {
            open.name = kBlock;
            if (parent.blockDepth + 1 > kMaxNestingDepth)
                return fail(at,
                            fmt::format("blocks nested deeper than {} levels", kMaxNestingDepth));
            auto &blocks = Access::blocks(*parent.node);
            const std::string_view blockName = attributes.first("name");
            open.shape = shapeIndex(parent.blockDepth + 1, blockName);
            Shape &shape = shapeOf(parent);
            const size_t capacity = blocks.capacity();
            // Room as the largest sibling had, while the budget allows it.
            if (blocks.empty() && mayReserve(shape.mostBlocks * sizeof(blocks[0])))
                blocks.reserve(std::max<size_t>(shape.mostBlocks, 1));
            Access::addSharedBlock(*parent.node, *m_arena, blockName);
            shape.mostBlocks = std::max(shape.mostBlocks, blocks.size());
            if (!charge(grownBy(blocks, capacity) + sizeof(Properties)
                            + heapOf(blocks.back()->name()),
                        at))
                return false;
            open.kind = Kind::Node;
            open.node = blocks.back().get();
            open.blockDepth = parent.blockDepth + 1;
        } else if (parent.kind == Kind::Node && named(name, "param")) {
            open.name = kParam;
            open.kind = Kind::Param;
            if (!beginParam(parent, attributes, at))
                return false;
        } else if (parent.kind == Kind::Param && named(name, "item")) {
            open.name = kItem;
            open.kind = Kind::Item;
            m_paramHasItem = true;
            m_itemValue = Value{};
            m_itemBase64 = named(attributes.first("enc"), "base64");
        }
        // The root, the deepest blocks, a param and its items.
        if (m_stack.size() + 1 > kMaxElementDepth)
            return fail(at, fmt::format("elements nested deeper than {} levels", kMaxElementDepth));
        m_stack.push_back(open);
        return empty ? endElement() : true;
    }

    bool endTag()
    {
        const char *at = m_p;
        // Mostly the end tag of the open element, as it was written: compared as a whole.
        const std::string_view open = m_stack.back().name;
        if (size_t(m_end - m_p) > open.size() + 2 && m_p[open.size() + 2] == '>'
            && std::memcmp(m_p + 2, open.data(), open.size()) == 0) {
            m_p += open.size() + 3;
            return endElement();
        }
        if (m_more) {
            if (!ensureConstruct())
                return false;
            at = m_p;
        }
        m_p += 2;
        char *start = m_p;
        while (m_p < m_end && isNameChar(*m_p))
            ++m_p;
        const std::string_view name(start, size_t(m_p - start));
        skipSpace();
        if (m_p == m_end)
            return endOfData();
        if (*m_p != '>')
            return fail(at, "malformed end tag");
        ++m_p;
        if (name != m_stack.back().name)
            return fail(at, "start and end tags do not match");
        return endElement();
    }

    bool endElement()
    {
        const Open open = m_stack.back();
        m_stack.pop_back();
        if (open.kind == Kind::Item) {
            const size_t capacity = m_items.capacity();
            m_items.push_back({open.at, m_itemBase64, m_itemValue.text});
            return charge(grownBy(m_items, capacity), open.at);
        }
        if (open.kind == Kind::Param)
            return endParam(open.at, m_stack.back());
        if (open.kind == Kind::Node) {
            const auto &params = Access::params(*open.node);
            const auto &blocks = Access::blocks(*open.node);
            m_unused += (params.capacity() - params.size()) * sizeof(Param)
                        + (blocks.capacity() - blocks.size()) * sizeof(blocks[0]);
            releaseBehind();
        }
        return true;
    }

    /// Whether a new list may get room for as many entries as its largest sibling had (`bytes`)
    /// at once: while the room such guesses left unused so far is a small part of the budget
    /// and this one keeps clear of its end. Blocks of one name are mostly alike (records,
    /// layers), and their lists are then allocated once, at their size, to the end of the file;
    /// siblings that differ soon stop the guessing, and their lists grow as they fill.
    bool mayReserve(size_t bytes) const
    {
        return m_unused <= m_budget / 8 && m_charged + bytes <= m_budget - m_budget / 8;
    }

    /// The record of the depth of `parent` (an open Node), made before it opened.
    DepthRecord &depthRecord(const Open &parent) { return m_depths[size_t(parent.blockDepth)]; }

    /// The shape of blocks of that name at that depth, made on first sight.
    size_t shapeIndex(int blockDepth, std::string_view name)
    {
        if (m_depths.size() <= size_t(blockDepth))
            m_depths.resize(size_t(blockDepth) + 1);
        std::vector<Shape> &shapes = m_depths[size_t(blockDepth)].shapes;
        for (size_t i = 0; i < shapes.size(); ++i) {
            if (shapes[i].name == name)
                return i;
        }
        if (shapes.size() == kShapesPerDepth)
            return 0;
        shapes.push_back({std::string(name), 0, 0, {}});
        return shapes.size() - 1;
    }

    /// What was seen of the blocks like `node` (an open Node).
    Shape &shapeOf(const Open &node) { return depthRecord(node).shapes[node.shape]; }

    /// Heap bytes of a string made from `size` bytes (none where it fits in the string itself).
    static size_t heapOfSize(size_t size) { return size > 15 ? size + 1 : 0; }

    /// Notes what the start tag says; the param itself is made at its end tag, in one go from
    /// its texts (which stay in place until then).
    bool beginParam(const Open &parent, const Attributes &attributes, const char *at)
    {
        std::string_view name;
        std::string_view type;
        bool base64 = false;
        m_paramAttributes.clear();
        for (const auto &[n, v] : attributes.list) {
            if (named(n, "name"))
                name = v;
            else if (named(n, "type"))
                type = v;
            else if (named(n, "enc"))
                base64 = named(v, "base64");
            else if (n.size() >= 5 && n.compare(0, 5, "attr-") == 0)
                m_paramAttributes.emplace_back(n.substr(5), v);
        }
        return beginParam(parent, name, type, base64, at);
    }

    /// The same with the start tag read: its attr- attributes are in m_paramAttributes.
    __attribute__((always_inline)) bool beginParam(const Open &parent, std::string_view name,
                                                   std::string_view type, bool base64,
                                                   const char *at)
    {
        auto &params = Access::params(*parent.node);
        size_t bytes = 0;
        if (params.size() == params.capacity()) {
            // Room as the largest sibling had, while the budget allows it; else twice as much.
            const size_t capacity = params.capacity();
            const size_t most = shapeOf(parent).mostParams;
            if (params.empty() && mayReserve(most * sizeof(Param)))
                Access::reserveShared(params, *m_arena, std::max<size_t>(most, 1));
            else
                Access::reserveShared(params, *m_arena, std::max<size_t>(capacity * 2, 1));
            bytes += grownBy(params, capacity);
        }
        m_paramBase64 = base64;
        m_paramHasItem = false;
        m_paramValue = Value{};
        m_paramName = name;
        m_paramType = type;
        m_items.clear();
        if (!m_paramAttributes.empty()) {
            bytes += m_paramAttributes.size() * sizeof(std::pair<std::string, std::string>);
            for (const auto &[key, value] : m_paramAttributes)
                bytes += heapOfSize(key.size()) + heapOfSize(value.size());
        }
        return charge(bytes, at);
    }

    __attribute__((always_inline)) bool endParam(const char *at, Open &parent)
    {
        auto &params = Access::params(*parent.node);
        std::string_view type = m_paramType;
        if (type.empty() && m_paramHasItem)
            type = "list:string";
        const bool list = type.size() >= 5 && std::memcmp(type.data(), "list:", 5) == 0;
        const bool plainText = !list && !m_paramBase64;
        // Made from its texts right in its place: no blank one filled, no temporary moved.
        std::string_view text = plainText ? m_paramValue.text : std::string_view();
        std::string decoded;
        if (!list && m_paramBase64) {
            if (!decodeBase64(m_paramValue.text, decoded))
                return fail(at, fmt::format("invalid base64 text in param \"{}\"", m_paramName));
            text = decoded;
        }
        Param &p = Access::emplaceShared(params, *m_arena, m_paramName, type, text);
        if (!m_paramAttributes.empty()) {
            auto &attributes = Access::sharedExtra(p, *m_arena).attributes;
            attributes.reserve(m_paramAttributes.size());
            for (const auto &[key, value] : m_paramAttributes)
                attributes.emplace_back(std::string(key), std::string(value));
        }
        if (list) {
            auto &items = Access::sharedExtra(p, *m_arena).items;
            items.reserve(m_items.size());
            if (!charge(sizeof(Param::Items) * 2 + items.capacity() * sizeof(std::string), at))
                return false;
            for (const ItemView &item : m_items) {
                if (!item.base64) {
                    items.emplace_back(item.text);
                } else if (!decodeBase64(item.text, items.emplace_back())) {
                    return fail(item.at,
                                fmt::format("invalid base64 item in param \"{}\"", p.name()));
                }
                if (!charge(heapOf(items.back()), item.at))
                    return false;
            }
        }
        if (!charge(p.heapBytes(), at))
            return false;
        Shape &shape = shapeOf(parent);
        shape.mostParams = std::max(shape.mostParams, params.size());
        const size_t index = params.size() - 1;
        const std::string_view name = params[index].name();
        // The params before it are names of the shape taken in their order, and the shape's names
        // are unique: a name of the shape further on is new.
        if (parent.asShape) {
            const size_t end
                = std::min(shape.names.size(), size_t(parent.nextName) + kShapeNamesSkipped + 1);
            for (size_t i = parent.nextName; i < end; ++i) {
                const std::string &candidate = shape.names[i];
                if (candidate.size() == name.size()
                    && sameShortBytes(candidate.data(), name.data(), name.size())) {
                    parent.nextName = uint32_t(i + 1);
                    return true;
                }
            }
        }
        ParamIndex &lookup = depthRecord(parent).index;
        if (!parent.indexed) {
            lookup.resume(params, index, shape.mostParams);
            parent.indexed = true;
        }
        const long earlier = lookup.findOrInsert(params, index, shape.mostParams);
        // The shape's names grow with a block that has taken all of them so far, none left out.
        if (parent.asShape && earlier < 0 && index == shape.names.size() && parent.nextName == index
            && index < kShapeNames) {
            shape.names.emplace_back(name);
            parent.nextName = uint32_t(index + 1);
        } else {
            parent.asShape = false;
        }
        if (earlier >= 0)
            Access::replaceWithLast(params, size_t(earlier));
        return true;
    }
};

// Escapes for element text (`attribute` false) and attribute values. Controls that XML cannot
// carry literally in names and attribute values are written as character references.
void appendEscaped(std::string &out, std::string_view s, bool attribute)
{
    size_t start = 0;
    const size_t n = s.size();
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        const char *rep = nullptr;
        char buffer[8];
        switch (c) {
        case '&':
            rep = "&amp;";
            break;
        case '<':
            rep = "&lt;";
            break;
        case '>':
            rep = "&gt;";
            break;
        case '\r':
            rep = "&#13;";
            break;
        case '"':
            if (attribute)
                rep = "&quot;";
            break;
        case '\n':
            if (attribute)
                rep = "&#10;";
            break;
        case '\t':
            if (attribute)
                rep = "&#9;";
            break;
        default:
            if (c < 0x20) {
                std::snprintf(buffer, sizeof buffer, "&#%u;", unsigned(c));
                rep = buffer;
            }
            break;
        }
        if (rep) {
            out.append(s.data() + start, i - start);
            out += rep;
            start = i + 1;
        }
    }
    out.append(s.data() + start, n - start);
}

bool validAttributeName(std::string_view name)
{
    if (name.empty())
        return true;  // written as "attr-"
    for (unsigned char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                  || c == '_' || c == '-' || c == '.' || c == ':' || c >= 0x80;
        if (!ok)
            return false;
    }
    return true;
}

void appendIndent(std::string &out, int depth)
{
    out.append(size_t(depth) * 2, ' ');
}

// What the writer copies as it is: printable ASCII that is no markup and, in element text, tab
// and line feed. Anything else (references, base64, checks of UTF-8 and of attribute names)
// goes the general way.
enum WriteClass : uint8_t {
    kPlainText = 1,
    kPlainAttribute = 2,
};

constexpr CharTable makeWriteTable()
{
    CharTable t;
    for (int c = 0; c < 256; ++c) {
        const bool printable = c >= 0x20 && c < 0x80 && c != '&' && c != '<' && c != '>';
        uint8_t k = 0;
        if (printable || c == '\t' || c == '\n')
            k |= kPlainText;
        if (printable && c != '"')
            k |= kPlainAttribute;
        t.classes[c] = k;
    }
    return t;
}

constexpr CharTable kWriteTable = makeWriteTable();

/// Copies `s` to `p` and moves `p` past it; false when a byte of it is not of class `k` (what
/// was copied is then to be discarded).
inline bool copyPlain(char *&p, std::string_view s, uint8_t k)
{
    uint8_t all = k;
    const char *in = s.data();
    const char *const end = in + s.size();
    char *out = p;
    for (; in != end; ++in, ++out) {
        const char c = *in;
        all &= kWriteTable.classes[static_cast<unsigned char>(c)];
        *out = c;
    }
    p = out;
    return all != 0;
}

template <size_t N> inline void put(char *&p, const char (&literal)[N])
{
    std::memcpy(p, literal, N - 1);
    p += N - 1;
}

inline void putIndent(char *&p, int depth)
{
    std::memset(p, ' ', size_t(depth) * 2);
    p += size_t(depth) * 2;
}

/// The text being written: `out` up to `used`. Room is made ahead (zeroed once, then reused) and
/// written through a pointer, so that a piece costs a copy and no bookkeeping of its own.
class Sink
{
public:
    explicit Sink(std::string &out)
        : m_out(out)
        , m_used(out.size())
    {
    }

    /// At least `n` writable bytes at the end of the text; valid until the next call.
    char *room(size_t n)
    {
        if (m_out.size() - m_used < n)
            grow(n);
        return m_out.data() + m_used;
    }
    /// The text now ends at `p` (in the room last made).
    void advance(char *p) { m_used = size_t(p - m_out.data()); }
    size_t used() const { return m_used; }
    /// Back to an earlier length.
    void rewind(size_t used) { m_used = used; }
    void append(std::string_view s)
    {
        char *p = room(s.size());
        std::memcpy(p, s.data(), s.size());
        advance(p + s.size());
    }
    /// The text written so far.
    std::string_view view() const { return std::string_view(m_out.data(), m_used); }
    /// `out` as the text written so far.
    std::string &text()
    {
        m_out.resize(m_used);
        return m_out;
    }

private:
    void grow(size_t n)
    {
        const size_t want = m_used + n;
        const size_t capacity = m_out.capacity();
        m_out.resize(capacity >= want ? capacity : std::max({want, capacity * 2, size_t(4096)}));
    }

    std::string &m_out;
    size_t m_used;
};

/// Slack for the markup around the texts of one param or block start.
constexpr size_t kMarkup = 64;

struct Writer
{
    Sink sink;
    const std::function<bool(std::string_view)> &flush;
    size_t chunk;
    /// Params written the general way, one at a time.
    std::string scratch;

    /// Hands a full chunk on; false when that failed. The buffer keeps its room for the next.
    bool spill()
    {
        if (!flush || sink.used() < chunk)
            return true;
        const bool ok = flush(sink.view());
        sink.rewind(0);
        return ok;
    }

    static bool writeValue(std::string &out, std::string_view text)
    {
        if (needsBase64(text)) {
            out += " enc=\"base64\">";
            appendBase64(out, text);
        } else {
            out += '>';
            appendEscaped(out, text, false);
        }
        return true;
    }

    /// Any param: names and texts checked, escaped or encoded as they need.
    static bool writeParamGeneral(std::string &out, const Param &p, int depth)
    {
        if (findInvalidUtf8(p.name()) != std::string_view::npos
            || findInvalidUtf8(p.type()) != std::string_view::npos)
            return false;
        appendIndent(out, depth);
        out += "<param name=\"";
        appendEscaped(out, p.name(), true);
        out += "\" type=\"";
        appendEscaped(out, p.type(), true);
        out += '"';
        for (const auto &a : p.attributes()) {
            if (!validAttributeName(a.first) || findInvalidUtf8(a.second) != std::string_view::npos)
                return false;
            out += " attr-";
            out += a.first;
            out += "=\"";
            appendEscaped(out, a.second, true);
            out += '"';
        }
        if (p.isList()) {
            out += '>';
            for (const std::string &item : p.items()) {
                out += "<item";
                writeValue(out, item);
                out += "</item>";
            }
        } else {
            writeValue(out, p.text());
        }
        out += "</param>\n";
        return true;
    }

    /// A param whose names and texts are all plain, without attributes, copied as they are;
    /// false (with nothing written) for any other.
    bool writePlainParam(const Param &p, int depth)
    {
        if (!p.attributes().empty())
            return false;
        const size_t start = sink.used();
        const bool list = p.isList();
        const std::string_view text = list ? std::string_view() : p.text();
        char *o = sink.room(size_t(depth) * 2 + p.name().size() + p.type().size() + text.size()
                            + kMarkup);
        putIndent(o, depth);
        put(o, "<param name=\"");
        bool plain = copyPlain(o, p.name(), kPlainAttribute);
        put(o, "\" type=\"");
        plain &= copyPlain(o, p.type(), kPlainAttribute);
        put(o, "\">");
        if (!list) {
            plain &= copyPlain(o, text, kPlainText);
        } else {
            for (const std::string &item : p.items()) {
                sink.advance(o);
                o = sink.room(item.size() + kMarkup);
                put(o, "<item>");
                plain &= copyPlain(o, item, kPlainText);
                put(o, "</item>");
            }
        }
        put(o, "</param>\n");
        if (!plain) {
            sink.rewind(start);
            return false;
        }
        sink.advance(o);
        return true;
    }

    bool writeParam(const Param &p, int depth)
    {
        if (writePlainParam(p, depth))
            return true;
        scratch.clear();
        if (!writeParamGeneral(scratch, p, depth))
            return false;
        sink.append(scratch);
        return true;
    }

    /// The start of a block up to its name's closing quote.
    bool writeBlockStart(const std::string &name, int depth)
    {
        const size_t start = sink.used();
        char *o = sink.room(size_t(depth) * 2 + name.size() + kMarkup);
        putIndent(o, depth);
        put(o, "<block name=\"");
        if (copyPlain(o, name, kPlainAttribute)) {
            sink.advance(o);
            return true;
        }
        sink.rewind(start);
        if (findInvalidUtf8(name) != std::string_view::npos)
            return false;
        scratch.clear();
        appendIndent(scratch, depth);
        scratch += "<block name=\"";
        appendEscaped(scratch, name, true);
        sink.append(scratch);
        return true;
    }

    bool writeBlock(const Properties &node, int depth)
    {
        for (const Param &p : Access::params(node)) {
            if (!writeParam(p, depth) || !spill())
                return false;
        }
        for (const auto &b : Access::blocks(node)) {
            if (!writeBlockStart(b->name(), depth))
                return false;
            if (Access::params(*b).empty() && Access::blocks(*b).empty()) {
                sink.append("\"/>\n");
                continue;
            }
            sink.append("\">\n");
            if (!writeBlock(*b, depth + 1))
                return false;
            char *o = sink.room(size_t(depth) * 2 + kMarkup);
            putIndent(o, depth);
            put(o, "</block>\n");
            sink.advance(o);
            if (!spill())
                return false;
        }
        return true;
    }
};

}  // namespace

Utils::Expected<Properties, Error> readXml(char *buffer, size_t size, const Source &source,
                                           ParseBuffer *owner)
{
    size_t skip = 0;
    if (size >= 3 && std::memcmp(buffer, "\xEF\xBB\xBF", 3) == 0)
        skip = 3;
    Reader reader(buffer + skip, size - skip, source, skip, owner);
    std::optional<Properties> tree = reader.read();
    // A text that is not UTF-8 is refused for that, whatever else is wrong with it.
    if (!reader.checkRest() || !tree)
        return makeError(Error::Code::FileFormat, reader.error());
    return std::move(*tree);
}

Utils::Expected<Properties, Error> readXml(const TextFeed &feed, size_t size, const Source &source,
                                           size_t window)
{
    const size_t capacity = std::max<size_t>(window, 16);
    std::unique_ptr<char[]> buffer(new char[capacity]);
    size_t filled = 0;
    bool more = true;
    int readError = 0;
    while (more && filled < capacity) {
        const ptrdiff_t n = feed(buffer.get() + filled, capacity - filled);
        if (n < 0) {
            readError = errno ? errno : EIO;
            break;
        }
        more = n > 0;
        filled += size_t(n);
    }
    if (readError == 0) {
        const size_t skip
            = filled >= 3 && std::memcmp(buffer.get(), "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
        Reader reader(feed, std::move(buffer), capacity, filled, more, size, source, skip);
        std::optional<Properties> tree = reader.read();
        // A text that is not UTF-8 is refused for that, whatever else is wrong with it.
        const bool clean = reader.checkRest();
        readError = reader.readError();
        if (readError == 0) {
            if (!clean || !tree)
                return makeError(Error::Code::FileFormat, reader.error());
            return std::move(*tree);
        }
    }
    return makeError(Error::Code::Io, fmt::format("{}: cannot read file ({})", source.name,
                                                  std::strerror(readError)));
}

bool writeXml(const Properties &tree, const std::string &rootName, std::string &out,
              const std::function<bool(std::string_view)> &flush, size_t chunk)
{
    const std::string &name = rootName.empty() ? tree.name() : rootName;
    if (findInvalidUtf8(name) != std::string_view::npos)
        return false;
    Writer writer{Sink(out), flush, chunk, {}};
    Sink &sink = writer.sink;
    sink.append("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<properties name=\"");
    writer.scratch.clear();
    appendEscaped(writer.scratch, name, true);
    sink.append(writer.scratch);
    sink.append("\" format=\"1\"");
    if (Access::params(tree).empty() && Access::blocks(tree).empty()) {
        sink.append("/>\n");
    } else {
        sink.append(">\n");
        if (!writer.writeBlock(tree, 1))
            return false;
        sink.append("</properties>\n");
    }
    if (flush)
        return flush(sink.view());
    sink.text();
    return true;
}

}  // namespace Quarvex::PropertiesIO::detail
