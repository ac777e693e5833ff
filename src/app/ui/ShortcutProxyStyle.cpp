/*
 * Answers three style hints with fixed values and leaves all others to QProxyStyle, so the rest of
 * the base style's behaviour stays unchanged.
 */
#include "app/ui/ShortcutProxyStyle.h"

namespace Quarvex {

int ShortcutProxyStyle::styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                                  QStyleHintReturn *returnData) const
{
    switch (hint) {
    case SH_UnderlineShortcut:
        return 1;
    case SH_ToolTip_WakeUpDelay:
        return 40;
    case SH_Menu_SubMenuSloppyCloseTimeout:
        return 200;
    default:
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
}

}  // namespace Quarvex
