/*
 * Shows the tools' questions and messages as modal boxes over the parent widget. Each method
 * creates its QuestionMidOperation before the box opens and keeps it until the box has closed, so
 * the object's scope must span the whole call.
 */
#include "tools/propagation/ui/ToolMessageBoxes.h"

#include "common/WorkerWait.h"
#include "common/ui/UiHelpers.h"

#include <QMessageBox>

namespace Quarvex {

bool ToolMessageBoxes::askYesNo(const QString &title, const QString &text,
                                const QString &informative)
{
    const QuestionMidOperation asking;
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No,
                    m_parent);
    box.setInformativeText(informative);
    // Enter answers No by default, and closing the box with Escape counts as No too, so true is
    // returned only for an explicit Yes.
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

void ToolMessageBoxes::showInformation(const QString &title, const QString &text)
{
    const QuestionMidOperation asking;
    QMessageBox::information(m_parent, title, text, QMessageBox::Ok);
}

void ToolMessageBoxes::showWarning(const QString &title, const QString &text)
{
    const QuestionMidOperation asking;
    QMessageBox::warning(m_parent, title, text, QMessageBox::Ok);
}

void ToolMessageBoxes::showError(const QString &context, const QString &text)
{
    const QuestionMidOperation asking;
    UI::showError(context, text, m_parent);
}

}  // namespace Quarvex
