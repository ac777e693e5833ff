/*
 * Converts amounts in binary units (1 KB is 1024 bytes) to whole bytes, and byte counts to short
 * text with at most one decimal.
 */
#include <Quarvex/Core/ByteSize.h>

#include <fmt/format.h>

#include <cmath>
#include <iterator>

namespace Quarvex {

namespace {

ByteSize fromUnits(double amount, double unit)
{
    const double bytes = std::round(amount * unit);
    // Written as a negation so that NaN, like zero and negative amounts, gives 0.
    if (!(bytes > 0))
        return ByteSize(0);
    // The literal becomes 2^64 as a double, one past the largest uint64_t, so the cast below stays
    // in range.
    if (bytes >= 18446744073709551615.0)
        return ByteSize(UINT64_MAX);
    return ByteSize(static_cast<uint64_t>(bytes));
}

}  // namespace

ByteSize ByteSize::fromKB(double kilobytes)
{
    return fromUnits(kilobytes, 1024.0);
}

ByteSize ByteSize::fromMB(double megabytes)
{
    return fromUnits(megabytes, 1024.0 * 1024.0);
}

ByteSize ByteSize::fromGB(double gigabytes)
{
    return fromUnits(gigabytes, 1024.0 * 1024.0 * 1024.0);
}

std::string ByteSize::toString() const
{
    static constexpr const char *kUnits[] = {"B", "KB", "MB", "GB", "TB", "PB", "EB"};
    if (m_bytes < 1024)
        return fmt::format("{} B", m_bytes);
    double value = static_cast<double>(m_bytes);
    size_t unit = 0;
    // Move up while the value would print as 1024 or more in the current unit.
    while (unit + 1 < std::size(kUnits) && std::round(value * 10.0) / 10.0 >= 1024.0) {
        // 1048575 bytes are 1023.999 KB, which would print as 1024, so they move up and give "1
        // MB".
        value /= 1024.0;
        ++unit;
    }
    const double rounded = std::round(value * 10.0) / 10.0;
    if (rounded == std::floor(rounded))
        return fmt::format("{:.0f} {}", rounded, kUnits[unit]);
    return fmt::format("{:.1f} {}", rounded, kUnits[unit]);
}

}  // namespace Quarvex
