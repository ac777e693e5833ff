#include "common/ui/BackgroundWorkDialog.h"

#include "common/ui/UiHelpers.h"

#include <QTimer>

#include <utility>

namespace Quarvex {

BackgroundWorkDialog::BackgroundWorkDialog(QWidget *parent, std::function<void()> canceled)
    : m_dialog(new ProgressDialog(UI::getProgressParent(parent), Qt::FramelessWindowHint))
    , m_canceled(std::move(canceled))
{
    m_dialog->setObjectName(QStringLiteral("BackgroundWorkDialog"));
    // The keys stay with the window: a repeated Return must not reach Cancel.
    m_dialog->setAttribute(Qt::WA_ShowWithoutActivating);
    // Cancel (or Escape) marks the busy task. Queued: the task is still being cancelled when
    // the dialog announces it, and the handler may destroy this object.
    connect(
        m_dialog.data(), &ProgressDialog::taskStateChanged, this,
        [this] {
            if (m_busy && m_busy->wasCanceled() && m_canceled)
                std::exchange(m_canceled, {})();
        },
        Qt::QueuedConnection);
    QTimer::singleShot(kShowAfterMs, this, [this] {
        if (m_dialog)
            m_dialog->show();
    });
}

BackgroundWorkDialog::~BackgroundWorkDialog()
{
    m_busy.reset();
    if (ProgressDialog *dialog = m_dialog.data()) {
        dialog->hide();
        // It may be the sender of the signal that got here.
        dialog->deleteLater();
    }
}

void BackgroundWorkDialog::setTitle(const QString &title)
{
    m_busy.reset();
    if (m_dialog)
        m_busy = m_dialog->addBusyIndicator(title.toStdString());
}

}  // namespace Quarvex
