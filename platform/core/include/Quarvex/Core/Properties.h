#pragma once

#include <Eigen/Core>
#include <fmt/format.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace Quarvex {

namespace PropertiesIO::detail {
struct Access;
}  // namespace PropertiesIO::detail

/// Storage of a tree read from a text, shared by the nodes that hold its parts (see
/// Properties.cpp).
class PropertiesArena;

/// Text conversions behind the typed reads and writes of Properties.
namespace PropertiesConversion {

/// Whole-text decimal integer; failing that, a finite integral double within range ("3.0", "1e3").
bool parseInt64(std::string_view text, int64_t &out);
bool parseUInt64(std::string_view text, uint64_t &out);
/// Any numeric text plus "nan", "inf" and "-inf" (any case).
bool parseDouble(std::string_view text, double &out);
/// "1"/"0"/"true"/"false" in any case, or integer text (non-zero is true).
bool parseBool(std::string_view text, bool &out);
/// Splits at blanks, tabs and line breaks; empty tokens are dropped.
std::vector<std::string_view> splitWhitespace(std::string_view text);
/// The token of `text` starting at or after `pos`, split as splitWhitespace does; `pos` moves
/// past it. False when no token is left.
bool nextToken(std::string_view text, size_t &pos, std::string_view &token);
/// Shortest text that reads back to the same value; "nan", "inf", "-inf" for non-finite ones.
void appendDouble(std::string &out, double v);
void appendFloat(std::string &out, float v);

template <class T, class Enable = void> struct Codec;

template <class T>
struct Codec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>>
{
    static const char *tag()
    {
        constexpr bool s = std::is_signed_v<T>;
        switch (sizeof(T)) {
        case 1:
            return s ? "int8" : "uint8";
        case 2:
            return s ? "int16" : "uint16";
        case 4:
            return s ? "int" : "uint";
        default:
            return s ? "int64" : "uint64";
        }
    }
    static void write(std::string &out, T v) { out += fmt::format_int(v).c_str(); }
    static bool read(std::string_view text, T &out)
    {
        if constexpr (std::is_signed_v<T>) {
            int64_t v = 0;
            if (!parseInt64(text, v) || v < int64_t(std::numeric_limits<T>::min())
                || v > int64_t(std::numeric_limits<T>::max()))
                return false;
            out = T(v);
        } else {
            uint64_t v = 0;
            if (!parseUInt64(text, v) || v > uint64_t(std::numeric_limits<T>::max()))
                return false;
            out = T(v);
        }
        return true;
    }
};

template <> struct Codec<bool>
{
    static const char *tag() { return "bool"; }
    static void write(std::string &out, bool v) { out += v ? '1' : '0'; }
    static bool read(std::string_view text, bool &out) { return parseBool(text, out); }
};

template <> struct Codec<double>
{
    static const char *tag() { return "double"; }
    static void write(std::string &out, double v) { appendDouble(out, v); }
    static bool read(std::string_view text, double &out) { return parseDouble(text, out); }
};

template <> struct Codec<float>
{
    static const char *tag() { return "float"; }
    static void write(std::string &out, float v) { appendFloat(out, v); }
    static bool read(std::string_view text, float &out)
    {
        double v = 0;
        if (!parseDouble(text, v))
            return false;
        // A finite value beyond float's range has no float form (and its cast is undefined).
        if (v == v && v > -std::numeric_limits<double>::infinity()
            && v < std::numeric_limits<double>::infinity()
            && (v > double(std::numeric_limits<float>::max())
                || v < -double(std::numeric_limits<float>::max())))
            return false;
        out = float(v);
        return true;
    }
};

template <> struct Codec<std::string>
{
    static const char *tag() { return "string"; }
    static void write(std::string &out, const std::string &v) { out += v; }
    static bool read(std::string_view text, std::string &out)
    {
        out.assign(text.data(), text.size());
        return true;
    }
};

/// The param's own text, without a copy: valid while the tree holds the param unchanged.
template <> struct Codec<std::string_view>
{
    static const char *tag() { return "string"; }
    static void write(std::string &out, std::string_view v) { out += v; }
    static bool read(std::string_view text, std::string_view &out)
    {
        out = text;
        return true;
    }
};

template <class T> struct Codec<T, std::enable_if_t<std::is_enum_v<T>>>
{
    using U = std::underlying_type_t<T>;
    static const char *tag() { return Codec<U>::tag(); }
    static void write(std::string &out, T v) { Codec<U>::write(out, U(v)); }
    static bool read(std::string_view text, T &out)
    {
        U v{};
        if (!Codec<U>::read(text, v))
            return false;
        out = T(v);
        return true;
    }
};

template <class T> struct IsFixedEigen : std::false_type
{
};
template <class S, int R, int C, int O, int MR, int MC>
struct IsFixedEigen<Eigen::Matrix<S, R, C, O, MR, MC>> : std::bool_constant<(R > 0 && C > 0)>
{
};

/// Fixed vectors ("vec3d") and matrices ("mat4d"): blank-separated numbers, matrices row-major.
template <class T> struct Codec<T, std::enable_if_t<IsFixedEigen<T>::value>>
{
    using S = typename T::Scalar;
    static constexpr int kRows = T::RowsAtCompileTime;
    static constexpr int kCols = T::ColsAtCompileTime;
    static constexpr int kSize = kRows * kCols;

    static const std::string &tag()
    {
        static const std::string t = [] {
            const char *s = std::is_same_v<S, double> ? "d" : std::is_same_v<S, float> ? "f" : "i";
            if (kCols == 1)
                return fmt::format("vec{}{}", kRows, s);
            if (kRows == kCols)
                return fmt::format("mat{}{}", kRows, s);
            return fmt::format("mat{}x{}{}", kRows, kCols, s);
        }();
        return t;
    }
    static void write(std::string &out, const T &v)
    {
        for (int i = 0; i < kSize; ++i) {
            if (i > 0)
                out += ' ';
            Codec<S>::write(out, v(i / kCols, i % kCols));
        }
    }
    /// The elements of a "list:" param, one number each.
    template <class Tokens> static bool readTokens(const Tokens &tokens, T &out)
    {
        size_t i = 0;
        return readEach(
            [&](std::string_view &token) {
                if (i == tokens.size())
                    return false;
                token = std::string_view(tokens[i++]);
                return true;
            },
            out);
    }
    static bool read(std::string_view text, T &out)
    {
        if constexpr (std::is_integral_v<S> && std::is_signed_v<S> && sizeof(S) >= 4) {
            // What the writer stores: numbers of a few digits, one blank apart.
            if (readPlainIntegers(text, out))
                return true;
        }
        // Token by token: vectors are read for every record of a project, so no list is built.
        size_t pos = 0;
        return readEach([&](std::string_view &token) { return nextToken(text, pos, token); }, out);
    }

private:
    /// kSize numbers of at most nine digits (a '-' before any), one blank between two and
    /// nothing else; false (and `out` left as it was) for any other text, which the general
    /// way then reads.
    static bool readPlainIntegers(std::string_view text, T &out)
    {
        const char *p = text.data();
        const char *const end = p + text.size();
        T v;
        for (int i = 0; i < kSize; ++i) {
            if (i > 0) {
                if (p == end || *p != ' ')
                    return false;
                ++p;
            }
            const bool negative = p != end && *p == '-';
            p += negative ? 1 : 0;
            const char *const digits = p;
            int64_t n = 0;
            for (; p != end && *p >= '0' && *p <= '9' && p - digits < 10; ++p)
                n = n * 10 + (*p - '0');
            if (p == digits || p - digits > 9)
                return false;
            v(i / kCols, i % kCols) = S(negative ? -n : n);
        }
        if (p != end)
            return false;
        out = v;
        return true;
    }

    /// Reads the numbers that `next(token)` hands out until it returns false; exactly kSize of
    /// them, each a valid number, or `out` is left as it was.
    template <class Next> static bool readEach(Next next, T &out)
    {
        T v = T::Zero();
        std::string_view token;
        int count = 0;
        while (next(token)) {
            S s{};
            if (count == kSize || !Codec<S>::read(token, s))
                return false;
            v(count / kCols, count % kCols) = s;
            ++count;
        }
        if (count != kSize)
            return false;
        out = v;
        return true;
    }
};

/// A defined starting value; Eigen's default constructor leaves the coefficients uninitialised.
template <class T> T initialValue()
{
    if constexpr (IsFixedEigen<T>::value)
        return T::Zero();
    else
        return T{};
}

template <class T> struct IsVector : std::false_type
{
};
template <class T, class A> struct IsVector<std::vector<T, A>> : std::true_type
{
};

}  // namespace PropertiesConversion

/// A tree of named params and ordered, repeatable sub-blocks; every value is kept as text.
///
/// A tree read from a text keeps its blocks, its param lists and the params' longer bytes in one
/// storage of its own, shared by every node that holds a part of it and given back with the last:
/// dropping such a tree frees neither param by param nor block by block, and reads no param.
class Properties
{
public:
    class ParamList;

    /// One named value. Name, type tag and text share one buffer, held in the param itself when
    /// short (most numbers and flags) and else in one allocation; list items and attributes, which
    /// few params have, live behind one more allocation made only for those. A project's tree
    /// holds hundreds of thousands of params: this keeps each small and its bytes together.
    class Param
    {
    public:
        using Items = std::vector<std::string>;
        using Attributes = std::vector<std::pair<std::string, std::string>>;

        Param() noexcept
            : m_inline{}
        {
        }
        Param(std::string_view name, std::string_view type, std::string_view text);
        Param(const Param &other);
        Param(Param &&other) noexcept;
        Param &operator=(const Param &other);
        Param &operator=(Param &&other) noexcept;
        ~Param();

        std::string_view name() const { return {bytes(), m_nameSize}; }
        /// Type tag: "int", "vec3d", "list:string", ...
        std::string_view type() const { return {bytes() + m_nameSize, m_typeSize}; }
        /// Value of scalars, vectors and matrices.
        std::string_view text() const { return {bytes() + m_nameSize + m_typeSize, m_textSize}; }
        /// Elements of "list:" params.
        const Items &items() const { return extra() ? extra()->items : noItems(); }
        const Attributes &attributes() const
        {
            return extra() ? extra()->attributes : noAttributes();
        }
        /// Bytes of the allocation that holds name, type and text; 0 while they are held in the
        /// param itself.
        size_t heapBytes() const { return m_capacity; }

        bool isList() const
        {
            // Asked on every typed read: a fixed-size compare the compiler inlines.
            return m_typeSize >= 5 && std::memcmp(bytes() + m_nameSize, "list:", 5) == 0;
        }
        bool operator==(const Param &o) const
        {
            return name() == o.name() && type() == o.type() && text() == o.text()
                   && items() == o.items() && attributes() == o.attributes();
        }
        bool operator!=(const Param &o) const { return !(*this == o); }

        void setType(std::string_view type) { assign(name(), type, text()); }
        void setText(std::string_view text) { assign(name(), type(), text); }
        /// Type and text at once; the name stays.
        void setValue(std::string_view type, std::string_view text) { assign(name(), type, text); }
        /// The lists themselves, made on first use.
        Items &mutableItems();
        Attributes &mutableAttributes();
        /// Drops the list items; the attributes stay.
        void clearItems();

    private:
        friend class Properties;
        friend class ParamList;
        friend class PropertiesArena;
        friend struct PropertiesIO::detail::Access;

        struct Extra
        {
            Items items;
            Attributes attributes;
        };
        /// Tags in the low bits of m_extra: the lists, or the bytes, belong to the tree's storage
        /// and are given back with it, never by the param.
        static constexpr uintptr_t kSharedExtra = 1;
        static constexpr uintptr_t kSharedBytes = 2;
        static constexpr uintptr_t kTags = 3;
        /// Bytes kept in the param itself; longer contents get an allocation of their own.
        static constexpr uint32_t kInlineBytes = 40;

        static const Items &noItems();
        static const Attributes &noAttributes();
        Extra *extra() const { return reinterpret_cast<Extra *>(m_extra & ~kTags); }
        /// Whether the param holds memory that it gives back itself.
        bool ownsMemory() const
        {
            return (m_capacity && !(m_extra & kSharedBytes))
                   || (extra() && !(m_extra & kSharedExtra));
        }
        void releaseExtra() noexcept;
        const char *bytes() const { return m_capacity ? m_heap : m_inline; }
        char *bytes() { return m_capacity ? m_heap : m_inline; }
        void assign(std::string_view name, std::string_view type, std::string_view text);
        void release();
        /// Takes over the contents of `other`, which is left empty; this param holds nothing.
        void take(Param &other) noexcept;

        uintptr_t m_extra = 0;  ///< Extra *, with the tags above
        uint32_t m_nameSize = 0;
        uint32_t m_typeSize = 0;
        uint32_t m_textSize = 0;
        uint32_t m_capacity = 0;  ///< 0: the bytes are inline
        union {
            char *m_heap;
            char m_inline[kInlineBytes];
        };
    };

    /// The params of a node in order, as a vector offers them. The node knows whether any of them
    /// holds memory of its own: when none does (a tree read from a text), dropping the node reads
    /// none of them.
    class ParamList
    {
    public:
        using value_type = Param;
        using size_type = size_t;
        using iterator = Param *;
        using const_iterator = const Param *;
        using reference = Param &;
        using const_reference = const Param &;

        ParamList() noexcept = default;
        ParamList(const ParamList &other);
        ParamList(ParamList &&other) noexcept;
        ParamList &operator=(const ParamList &other);
        ParamList &operator=(ParamList &&other) noexcept;
        ~ParamList() { destroy(); }

        size_t size() const { return m_size; }
        bool empty() const { return m_size == 0; }
        size_t capacity() const { return m_capacity; }
        const Param *begin() const { return m_data; }
        const Param *end() const { return m_data + m_size; }
        const Param &operator[](size_t i) const { return m_data[i]; }
        const Param &front() const { return m_data[0]; }
        const Param &back() const { return m_data[m_size - 1]; }
        // Changeable params may be made to hold memory of their own.
        Param *begin()
        {
            m_owning = true;
            return m_data;
        }
        Param *end()
        {
            m_owning = true;
            return m_data + m_size;
        }
        Param &operator[](size_t i)
        {
            m_owning = true;
            return m_data[i];
        }
        Param &front() { return (*this)[0]; }
        Param &back() { return (*this)[m_size - 1]; }

        void reserve(size_t count);
        template <class... Args> Param &emplace_back(Args &&...args)
        {
            m_owning = true;
            if (m_size == m_capacity) {
                // The arguments may refer to a param of this list: made before it moves.
                Param made(std::forward<Args>(args)...);
                grow(m_size + 1);
                return *new (m_data + m_size++) Param(std::move(made));
            }
            return *new (m_data + m_size++) Param(std::forward<Args>(args)...);
        }
        void push_back(Param &&p) { emplace_back(std::move(p)); }
        void push_back(const Param &p) { emplace_back(p); }
        void pop_back();
        Param *erase(const Param *at);
        void clear();

        bool operator==(const ParamList &o) const;
        bool operator!=(const ParamList &o) const { return !(*this == o); }

    private:
        friend class Properties;
        friend struct PropertiesIO::detail::Access;

        void grow(size_t atLeast);
        /// Room for `capacity` params, on the heap or, with `arena`, in the tree's storage.
        void reallocate(size_t capacity, PropertiesArena *arena = nullptr);
        /// Destroys the params (only where one may hold memory) and gives back the list's room.
        void destroy() noexcept;

        Param *m_data = nullptr;
        uint32_t m_size = 0;
        uint32_t m_capacity = 0;
        bool m_sharedRoom = false;  ///< the room belongs to the tree's storage
        bool m_owning = false;      ///< some param may hold memory of its own
    };

    /// Drops a block: given back to the tree's storage or to the heap, as it was made.
    struct BlockDeleter
    {
        void operator()(Properties *block) const noexcept;
    };
    using BlockPtr = std::unique_ptr<Properties, BlockDeleter>;

    explicit Properties(std::string name = {});
    Properties(const Properties &other);
    Properties(Properties &&other) noexcept;
    Properties &operator=(const Properties &other);
    Properties &operator=(Properties &&other) noexcept;
    ~Properties();

    /// Structural equality: names, params (with types and attributes) and blocks, all in order.
    bool operator==(const Properties &other) const;
    bool operator!=(const Properties &other) const { return !(*this == other); }

    const std::string &name() const { return m_name; }
    void setName(std::string name) { m_name = std::move(name); }

    /// False when the key is missing or its text does not convert; `out` is then untouched.
    template <class T> bool param(std::string_view key, T &out) const;
    template <class T> T param(std::string_view key, const T &fallback) const
    {
        T v = fallback;
        param(key, v);
        return v;
    }
    /// Replaces the value of an existing key in place (keeping its attributes), else appends.
    template <class T> void setParam(const std::string &key, const T &value);
    void setParam(const std::string &key, const char *value) { setParam(key, std::string(value)); }

    bool hasParam(std::string_view key) const { return findParam(key) != nullptr; }
    bool removeParam(const std::string &key);
    const ParamList &params() const { return m_params; }

    /// Does nothing when the param does not exist.
    void setParamAttribute(const std::string &key, const std::string &attribute,
                           const std::string &value);
    /// "" when the param or the attribute does not exist.
    std::string paramAttribute(const std::string &key, const std::string &attribute) const;

    /// First block of that name, or null.
    Properties *subProperties(const std::string &name);
    const Properties *subProperties(const std::string &name) const;
    std::vector<Properties *> subPropertiesList(const std::string &name);
    std::vector<const Properties *> subPropertiesList(const std::string &name) const;
    /// Always appends a new, empty block; the pointer stays valid until the block is removed.
    Properties *addSubProperties(const std::string &name);
    Properties *getOrAddSubProperties(const std::string &name);
    std::vector<std::pair<std::string, Properties *>> subProperties();
    std::vector<std::pair<std::string, const Properties *>> subProperties() const;
    bool removeSubProperties(Properties *block);
    void clearSubProperties();
    /// Removes params and blocks; the name stays.
    void clear();
    /// Replaces params and blocks by deep copies of those of `other`; the name stays.
    void copyFrom(const Properties &other);

private:
    friend struct PropertiesIO::detail::Access;

    const Param *findParam(std::string_view key) const;
    Param &paramSlot(const std::string &key);

    /// Gives back params and blocks; the name stays.
    void dropContents() noexcept;

    std::string m_name;
    ParamList m_params;
    std::vector<BlockPtr> m_blocks;
    /// The storage that the params, the lists and the blocks of this node are (partly) kept in;
    /// null when they are all on the heap. Each node that holds such parts holds the storage.
    PropertiesArena *m_arena = nullptr;
    /// This block's own bytes are in the storage of its parent's tree.
    bool m_placed = false;
    /// Where the next lookup starts: one past the param found last. Readers mostly ask for the
    /// params in the order they were written, so a lookup usually compares one name. Only a
    /// hint, so concurrent readers may overwrite each other's.
    mutable std::atomic<uint32_t> m_lookupStart{0};
};

template <class T> bool Properties::param(std::string_view key, T &out) const
{
    using namespace PropertiesConversion;
    const Param *p = findParam(key);
    if (!p)
        return false;
    if constexpr (IsVector<T>::value) {
        using E = typename T::value_type;
        if (!p->isList())
            return false;
        T result;
        const auto &items = p->items();
        result.reserve(items.size());
        for (const std::string &item : items) {
            E e = initialValue<E>();
            if (!Codec<E>::read(item, e))
                return false;
            result.push_back(e);
        }
        out = std::move(result);
        return true;
    } else if constexpr (IsFixedEigen<T>::value) {
        // A list of numbers (as JSON arrays read back) converts as well.
        if (p->isList())
            return Codec<T>::readTokens(p->items(), out);
        return Codec<T>::read(p->text(), out);
    } else {
        if (p->isList())
            return false;
        T v{};
        if (!Codec<T>::read(p->text(), v))
            return false;
        out = std::move(v);
        return true;
    }
}

template <class T> void Properties::setParam(const std::string &key, const T &value)
{
    using namespace PropertiesConversion;
    Param &p = paramSlot(key);
    if constexpr (IsVector<T>::value) {
        using E = typename T::value_type;
        p.setValue(std::string("list:") + Codec<E>::tag(), {});
        Param::Items &items = p.mutableItems();
        items.clear();
        items.reserve(value.size());
        for (const auto &e : value) {
            std::string item;
            Codec<E>::write(item, E(e));
            items.push_back(std::move(item));
        }
    } else if constexpr (std::is_same_v<T, std::string>) {
        p.setValue(Codec<T>::tag(), value);
        p.clearItems();
    } else {
        std::string text;
        Codec<T>::write(text, value);
        p.setValue(Codec<T>::tag(), text);
        p.clearItems();
    }
}

}  // namespace Quarvex
