#pragma once

#include <cstdint>
#include <string>

namespace Quarvex {

/// A count of bytes; the KB, MB and GB helpers are 1024-based.
class ByteSize
{
public:
    constexpr ByteSize() = default;
    constexpr explicit ByteSize(uint64_t bytes)
        : m_bytes(bytes)
    {
    }

    /// Negative or NaN amounts give 0; amounts beyond 2^64 bytes saturate.
    static ByteSize fromKB(double kilobytes);
    static ByteSize fromMB(double megabytes);
    static ByteSize fromGB(double gigabytes);

    constexpr uint64_t bytes() const { return m_bytes; }
    /// Whole kilobytes, rounded down.
    constexpr uint64_t numKB() const { return m_bytes / 1024; }
    /// Whole megabytes, rounded down.
    constexpr uint64_t numMB() const { return m_bytes / (1024 * 1024); }

    /// Human-readable text with at most one decimal: "512 B", "1.5 MB", "2 GB".
    std::string toString() const;

    constexpr ByteSize operator+(ByteSize other) const
    {
        const uint64_t sum = m_bytes + other.m_bytes;
        return ByteSize(sum < m_bytes ? UINT64_MAX : sum);
    }
    /// Saturates at zero instead of wrapping around.
    constexpr ByteSize operator-(ByteSize other) const
    {
        return ByteSize(m_bytes > other.m_bytes ? m_bytes - other.m_bytes : 0);
    }
    constexpr ByteSize &operator+=(ByteSize other) { return *this = *this + other; }
    constexpr ByteSize &operator-=(ByteSize other) { return *this = *this - other; }

    constexpr bool operator==(ByteSize other) const { return m_bytes == other.m_bytes; }
    constexpr bool operator!=(ByteSize other) const { return m_bytes != other.m_bytes; }
    constexpr bool operator<(ByteSize other) const { return m_bytes < other.m_bytes; }
    constexpr bool operator<=(ByteSize other) const { return m_bytes <= other.m_bytes; }
    constexpr bool operator>(ByteSize other) const { return m_bytes > other.m_bytes; }
    constexpr bool operator>=(ByteSize other) const { return m_bytes >= other.m_bytes; }

private:
    uint64_t m_bytes = 0;
};

}  // namespace Quarvex
