#pragma once

#include <QProxyStyle>

namespace Quarvex {

/// The application's style: the default style with shortcut letters always underlined, tooltips
/// after 40 ms and submenus that close 200 ms after the pointer left them.
class ShortcutProxyStyle final : public QProxyStyle
{
public:
    using QProxyStyle::QProxyStyle;
    int styleHint(StyleHint hint, const QStyleOption *option = nullptr,
                  const QWidget *widget = nullptr,
                  QStyleHintReturn *returnData = nullptr) const override;
};

}  // namespace Quarvex
