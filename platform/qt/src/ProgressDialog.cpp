/*
 * Shows the progress of the newest running task and lets the user ask for cancellation. Task
 * callbacks may come from other threads: post() copies the task's state and brings it to the
 * dialog's thread, where apply() stores it and refresh() displays the entry with the highest
 * serial. m_serials is shared between threads under m_serialMutex, while m_states is touched on
 * the dialog's thread alone and needs no lock. After showWhileGuiThreadWorks(), updates made on
 * that thread also run pending events.
 */
#include <Quarvex/Qt/ProgressDialog.h>
#include <Quarvex/Qt/QtHelpers.h>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>
#include <QVariant>

#include <algorithm>

namespace Quarvex {

namespace {

// Updates on the GUI thread let the window repaint at most this often.
constexpr qint64 kEventIntervalMs = 50;

}  // namespace

ProgressDialog::ProgressDialog(QWidget *parent, Qt::WindowFlags flags)
    : QDialog(parent, flags)
    , m_title(new QLabel(this))
    , m_description(new QLabel(this))
    , m_bar(new QProgressBar(this))
    , m_cancel(new QPushButton(tr("Cancel"), this))
{
    setObjectName(QStringLiteral("ProgressDialog"));
    setProperty("progressWindow", true);
    m_title->setObjectName(QStringLiteral("ProgressTitle"));
    m_description->setObjectName(QStringLiteral("ProgressDescription"));
    m_title->setWordWrap(true);
    m_description->setWordWrap(true);
    QFont titleFont = m_title->font();
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    m_bar->setTextVisible(false);
    m_bar->setRange(0, 0);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_cancel);
    auto *layout = new QVBoxLayout(this);
    const int margin = qRound(16 * QtHelpers::dpiScale());
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->addWidget(m_title);
    layout->addWidget(m_bar);
    layout->addWidget(m_description);
    layout->addLayout(buttons);
    setMinimumWidth(qRound(380 * QtHelpers::dpiScale()));
    m_description->hide();

    connect(m_cancel, &QPushButton::clicked, this, [this] { setWasCanceled(true); });
    m_sinceEvents.start();
}

ProgressDialog::~ProgressDialog()
{
    detachAllTasks();
}

void ProgressDialog::hideCancelButton()
{
    m_cancel->hide();
}

void ProgressDialog::showWhileGuiThreadWorks(int showAfterMs)
{
    m_runsEventsForGuiThreadWork = true;
    setWindowModality(Qt::ApplicationModal);
    m_showAfterMs = std::max(0, showAfterMs);
    m_sinceWorkStarted.start();
    // No timer shows the window; an update has to arrive after the delay. With 300 ms, one at 120
    // ms leaves it hidden and one at 310 ms shows it.
    m_showPending = true;
    if (m_showAfterMs == 0)
        showForGuiThreadWork();
}

void ProgressDialog::showForGuiThreadWork()
{
    m_showPending = false;
    show();
    m_sinceEvents.restart();
    QCoreApplication::processEvents();
}

// Escape arrives here as well; it asks for cancellation and leaves closing to the owner.
void ProgressDialog::reject()
{
    setWasCanceled(true);
}

void ProgressDialog::closeEvent(QCloseEvent *event)
{
    // QDialog would turn every close into reject(), which only cancels here: the owner's close()
    // would then leave the window on screen over whatever the owner shows next.
    if (event->spontaneous()) {
        reject();
        event->ignore();
        return;
    }
    event->accept();
}

void ProgressDialog::onTaskAdded(Task *task)
{
    {
        // Released before post(), which locks the same mutex; one thread must not lock a
        // std::mutex twice.
        std::lock_guard<std::mutex> lock(m_serialMutex);
        // The serial identifies the task in place of its address: a new task may get the address
        // of a deleted one while updates for the old one are still queued.
        m_serials[task] = m_nextSerial++;
    }
    post(task, false);
}

void ProgressDialog::onTaskUpdated(Task *task)
{
    post(task, false);
}

bool ProgressDialog::onTaskRequestsThreadSafety(Task *)
{
    return true;
}

void ProgressDialog::onTaskRemoved(Task *task)
{
    // post() has to come before the erase: it looks up the serial and drops tasks it does not
    // find.
    post(task, true);
    std::lock_guard<std::mutex> lock(m_serialMutex);
    m_serials.erase(task);
}

// Runs on the thread that changed the task: the copy is taken here, where the task's fields
// are safe to read, and applied on the GUI thread.
void ProgressDialog::post(Task *task, bool removed)
{
    quint64 serial = 0;
    {
        std::lock_guard<std::mutex> lock(m_serialMutex);
        auto found = m_serials.find(task);
        if (found == m_serials.end())
            return;
        serial = found->second;
    }
    TaskState state{QString::fromStdString(task->title()),
                    QString::fromStdString(task->description()), task->currentStep(),
                    task->totalSteps()};
    if (QThread::currentThread() == thread()) {
        apply(serial, state, removed);
        if (!m_runsEventsForGuiThreadWork || removed)
            return;
        if (m_showPending) {
            // Until the window is up the work runs uninterrupted: no input may reach the
            // windows behind it.
            if (m_sinceWorkStarted.elapsed() >= m_showAfterMs)
                showForGuiThreadWork();
            return;
        }
        if (m_sinceEvents.elapsed() >= kEventIntervalMs) {
            // Restarted before the events run, so an update made from inside them does not at once
            // run events again.
            m_sinceEvents.restart();
            QCoreApplication::processEvents();
        }
        return;
    }
    // Queued calls from one thread keep their order, so a removal lands after the updates that
    // thread sent before it. Qt drops calls still waiting when the dialog is destroyed.
    QMetaObject::invokeMethod(
        this, [this, serial, state, removed] { apply(serial, state, removed); },
        Qt::QueuedConnection);
}

void ProgressDialog::apply(quint64 serial, const TaskState &state, bool removed)
{
    if (removed)
        m_states.erase(serial);
    else
        m_states[serial] = state;
    refresh();
    // Sent for the task that changed, even when a newer one is on display.
    if (!removed)
        Q_EMIT taskStateChanged(state.title, state.description, state.current, state.total);
}

void ProgressDialog::refresh()
{
    // With serials 5 and 6 running, 6 is shown; once it is removed, 5 comes back.
    m_shown = m_states.empty() ? TaskState{} : m_states.rbegin()->second;
    m_title->setText(m_shown.title);
    m_description->setText(m_shown.description);
    m_description->setVisible(!m_shown.description.isEmpty());
    if (m_shown.total > 0) {
        m_bar->setRange(0, m_shown.total);
        m_bar->setValue(m_shown.current);
    } else {
        m_bar->setRange(0, 0);
    }
}

}  // namespace Quarvex
