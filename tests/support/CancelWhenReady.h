#pragma once

#include <QApplication>
#include <QDialog>
#include <QObject>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <utility>

namespace Quarvex::Testing {

/// Presses Cancel in the cancellable-work window ("CancellableWorkDialog") from the event loop
/// that runs while the work goes on: at the second check that finds the window shown and
/// `ready()` holding, so that the loop has provably turned during the work (however early the
/// work got ready). checks() counts those checks.
class CancelWhenReady : public QObject
{
public:
    explicit CancelWhenReady(std::function<bool()> ready)
        : m_ready(std::move(ready))
    {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                auto *dialog = qobject_cast<QDialog *>(widget);
                if (dialog && dialog->objectName() == "CancellableWorkDialog" && dialog->isVisible()
                    && m_ready() && ++m_checks > 1) {
                    dialog->reject();
                    m_canceled = true;
                    m_timer.stop();
                }
            }
        });
        m_timer.start();
    }
    bool canceled() const { return m_canceled; }
    int checks() const { return m_checks; }

private:
    std::function<bool()> m_ready;
    QTimer m_timer;
    bool m_canceled = false;
    int m_checks = 0;
};

}  // namespace Quarvex::Testing
