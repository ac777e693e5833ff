/*
 * Answers a tool's texts and icon from its identity row, converting the UTF-8 strings on demand,
 * and passes page events to its logic.
 */
#include "tools/framework/ui/ToolAction.h"

#include <Quarvex/Qt/QtHelpers.h>

namespace Quarvex {

ToolAction::ToolAction(const ToolIdentity &identity)
    : m_identity(identity)
{
}

QIcon ToolAction::icon() const
{
    return QtHelpers::generateMultiSizeIcon(m_identity.icon);
}

QString ToolAction::text() const
{
    return QString::fromUtf8(m_identity.text);
}

QString ToolAction::description() const
{
    return QString::fromUtf8(m_identity.description);
}

bool ToolAction::inputEvent(QEvent *event)
{
    // Dereferences the logic, so setLogic() must have run before.
    return deliverPageEvent(*m_logic, event);
}

QString ToolAction::docPath() const
{
    return QString::fromUtf8(m_identity.docPath);
}

}  // namespace Quarvex
