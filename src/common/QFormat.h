#pragma once

#include <QByteArray>
#include <QString>

#include <fmt/format.h>

#include <string>
#include <string_view>

/// Formats a QString as its UTF-8 text, honouring width, fill, alignment and precision.
template <> struct fmt::formatter<QString> : fmt::formatter<std::string_view>
{
    template <class FormatContext> auto format(const QString &text, FormatContext &ctx) const
    {
        const QByteArray utf8 = text.toUtf8();
        return fmt::formatter<std::string_view>::format(
            std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())), ctx);
    }
};

namespace fmt {

/// fmt::format for Qt text: the pattern and the result are UTF-8 converted at the boundary.
template <class... Args> QString qformat(const QString &pattern, const Args &...args)
{
    const QByteArray utf8 = pattern.toUtf8();
    const std::string text
        = fmt::vformat(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())),
                       fmt::make_format_args(args...));
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

}  // namespace fmt
