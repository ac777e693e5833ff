#pragma once

#include <initializer_list>
#include <type_traits>

namespace Quarvex {

/// A set of bits of the enumeration E, whose enumerators are single bits (or masks).
template <class E> class Flags
{
    static_assert(std::is_enum_v<E>, "Flags needs an enumeration type");

public:
    using Enum = E;
    using Int = std::underlying_type_t<E>;

    constexpr Flags() = default;
    constexpr Flags(E flag)
        : m_bits(static_cast<Int>(flag))
    {
    }
    constexpr Flags(std::initializer_list<E> flags)
    {
        for (E flag : flags)
            m_bits |= static_cast<Int>(flag);
    }

    /// The bits as stored in files and settings.
    constexpr Int toInt() const { return m_bits; }
    /// Rebuilds flags from toInt(); unknown bits are kept so that newer files round-trip.
    static constexpr Flags fromInt(Int bits)
    {
        Flags flags;
        flags.m_bits = bits;
        return flags;
    }

    /// True when every bit of `other` is set; an empty `other` is contained only in empty flags.
    constexpr bool contains(Flags other) const
    {
        return other.m_bits == 0 ? m_bits == 0 : (m_bits & other.m_bits) == other.m_bits;
    }
    constexpr bool testFlag(E flag) const { return contains(Flags(flag)); }
    /// True when at least one bit of `other` is set.
    constexpr bool testAnyFlags(Flags other) const { return (m_bits & other.m_bits) != 0; }

    constexpr Flags &setFlag(E flag, bool on = true)
    {
        if (on)
            m_bits |= static_cast<Int>(flag);
        else
            m_bits &= static_cast<Int>(~static_cast<Int>(flag));
        return *this;
    }

    constexpr bool isEmpty() const { return m_bits == 0; }
    constexpr explicit operator bool() const { return m_bits != 0; }

    constexpr Flags operator|(Flags other) const { return fromInt(m_bits | other.m_bits); }
    constexpr Flags operator&(Flags other) const { return fromInt(m_bits & other.m_bits); }
    constexpr Flags operator^(Flags other) const { return fromInt(m_bits ^ other.m_bits); }
    constexpr Flags operator~() const { return fromInt(static_cast<Int>(~m_bits)); }
    constexpr Flags operator|(E flag) const { return *this | Flags(flag); }
    constexpr Flags operator&(E flag) const { return *this & Flags(flag); }
    constexpr Flags operator^(E flag) const { return *this ^ Flags(flag); }

    constexpr Flags &operator|=(Flags other)
    {
        m_bits |= other.m_bits;
        return *this;
    }
    constexpr Flags &operator&=(Flags other)
    {
        m_bits &= other.m_bits;
        return *this;
    }
    constexpr Flags &operator^=(Flags other)
    {
        m_bits ^= other.m_bits;
        return *this;
    }

    constexpr bool operator==(Flags other) const { return m_bits == other.m_bits; }
    constexpr bool operator!=(Flags other) const { return m_bits != other.m_bits; }
    constexpr bool operator==(E flag) const { return m_bits == static_cast<Int>(flag); }
    constexpr bool operator!=(E flag) const { return m_bits != static_cast<Int>(flag); }

private:
    Int m_bits = 0;
};

template <class E, std::enable_if_t<std::is_enum_v<E>, int> = 0>
constexpr Flags<E> operator|(E a, Flags<E> b)
{
    return b | a;
}

template <class E, std::enable_if_t<std::is_enum_v<E>, int> = 0>
constexpr Flags<E> operator&(E a, Flags<E> b)
{
    return b & a;
}

}  // namespace Quarvex

/// Lets `A | B` of two enumerators give Flags; place it at namespace scope after the enumeration.
#define QVX_DECLARE_FLAG_OPERATORS(Enum)                                                           \
    constexpr ::Quarvex::Flags<Enum> operator|(Enum a, Enum b)                                     \
    {                                                                                              \
        return ::Quarvex::Flags<Enum>(a) | b;                                                      \
    }
