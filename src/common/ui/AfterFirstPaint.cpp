#include "common/ui/AfterFirstPaint.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>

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

bool AfterFirstPaint::eventFilter(QObject *, QEvent *event)
{
    if (event->type() == QEvent::Paint) {
        // Removed at once, so that later events skip it; posted, so that the rest of the window
        // is painted and shown first.
        QCoreApplication::instance()->removeEventFilter(this);
        QTimer::singleShot(0, this, [this] { runNow(); });
    }
    return false;
}

}  // namespace Quarvex::UI
