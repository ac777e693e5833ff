/*
 * Puts the questions that follow a failed save to the user: first what to do, then, for an export,
 * which file to write. Each call blocks until the user answers and returns the answer as a plain
 * value, leaving the action to the caller.
 */
#include "app/ui/SaveFailureBoxes.h"

#include <Quarvex/Qt/QtHelpers.h>

#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>

namespace Quarvex::Vindra {

SaveFailureBoxes::SaveFailureBoxes(QWidget *window)
    : m_window(window)
{
}

SaveFailureQuestions::Choice SaveFailureBoxes::askAfterSaveFailure(const std::string &message)
{
    QMessageBox box(QMessageBox::Warning, QCoreApplication::translate("MainView", "Could not save"),
                    QString::fromStdString(message), QMessageBox::NoButton, nullptr,
                    Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    QPushButton *discard = box.addButton(QMessageBox::Discard);
    QPushButton *exportButton
        = box.addButton(QCoreApplication::translate("MainView", "Export"), QMessageBox::ActionRole);
    QPushButton *retry = box.addButton(QMessageBox::Retry);
    box.setDefaultButton(retry);
    // Escape or closing the box counts as Retry, so Discard is returned only when its button was
    // pressed.
    box.setEscapeButton(retry);
    box.exec();
    if (box.clickedButton() == discard)
        return Choice::Discard;
    return box.clickedButton() == exportButton ? Choice::Export : Choice::Retry;
}

std::optional<std::string> SaveFailureBoxes::chooseExportFile()
{
    const QString file = QtHelpers::getSaveFilename(
        m_window, QStringLiteral("FailedSaveExport"),
        QCoreApplication::translate("MainView", "Select export file"), QStringLiteral("*.qvf"));
    // An empty name becomes nullopt, so a returned path is never empty.
    if (file.isEmpty())
        return std::nullopt;
    return file.toStdString();
}

}  // namespace Quarvex::Vindra
