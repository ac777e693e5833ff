#pragma once

#include <QJsonValue>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace Quarvex::detail {

/// A JSON number that is whole and within the signed 32-bit range; none for anything else.
inline std::optional<int32_t> wholeInt32(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (!std::isfinite(number) || std::trunc(number) != number
        || number < double(std::numeric_limits<int32_t>::min())
        || number > double(std::numeric_limits<int32_t>::max()))
        return std::nullopt;
    return static_cast<int32_t>(number);
}

}  // namespace Quarvex::detail
