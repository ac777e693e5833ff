#include "common/ui/AfterFirstPaint.h"

#include <Quarvex/Qt/ProgressDialog.h>

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <utility>

namespace Quarvex::UI {

AfterFirstPaint::AfterFirstPaint(QObject *parent, std::function<void()> work)
    : QObject(parent)
    , m_work(std::move(work))
{
    QCoreApplication::instance()->installEventFilter(this);
}

void AfterFirstPaint::runNow()
{
    if (!m_work)
        return;
    QCoreApplication::instance()->removeEventFilter(this);
    std::exchange(m_work, {})();
    deleteLater();
}

namespace {

/// A progress window shown while start-up waits for a worker (reading the project, making
/// missing thumbnails) is no first window: work run from its local event loop would hold it still
/// and delay the window that follows.
bool isProgressWindow(QObject *watched)
{
    return watched->isWidgetType()
           && qobject_cast<ProgressDialog *>(static_cast<QWidget *>(watched)->window());
}

}  // namespace

bool AfterFirstPaint::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Paint && !isProgressWindow(watched)) {
        // Removed at once, so that later events skip it; posted, so that the rest of the window
        // is painted and shown first.
        QCoreApplication::instance()->removeEventFilter(this);
        QTimer::singleShot(0, this, [this] { runNow(); });
    }
    return false;
}

}  // namespace Quarvex::UI
