#pragma once

#include <Quarvex/Core/Progress.h>
#include <Quarvex/Qt/ProgressDialog.h>

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class QWidget;

namespace Quarvex {

/// What the user sees while work the window does not wait for runs on a worker (a chosen
/// dataset or image being read): a frameless progress dialog over the parent with a busy bar,
/// the given title and Cancel. It appears only once the work has taken kShowAfterMs, so quick
/// work flashes nothing, and it is shown without taking the keyboard from the window. It is not
/// modal: the window stays usable. Destroying it closes the dialog. GUI thread only.
class BackgroundWorkDialog : public QObject
{
    Q_OBJECT
public:
    /// Work that takes longer than this shows its progress. The window's own work after a
    /// click (a page change, the gallery's selection) comes on top before the dialog can show:
    /// the delay leaves room for it within 300 ms of the click even on a busy machine.
    static constexpr int kShowAfterMs = 150;

    /// `canceled` runs (once) when the user presses Cancel or Escape in the dialog.
    BackgroundWorkDialog(QWidget *parent, std::function<void()> canceled);
    ~BackgroundWorkDialog() override;
    BackgroundWorkDialog(const BackgroundWorkDialog &) = delete;
    BackgroundWorkDialog &operator=(const BackgroundWorkDialog &) = delete;

    /// The text over the busy bar ("Loading ...").
    void setTitle(const QString &title);
    /// Null once its parent has gone.
    ProgressDialog *dialog() const { return m_dialog; }

private:
    QPointer<ProgressDialog> m_dialog;
    std::unique_ptr<Progress::Task> m_busy;
    std::function<void()> m_canceled;
};

}  // namespace Quarvex
