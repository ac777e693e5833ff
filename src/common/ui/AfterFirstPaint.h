#pragma once

#include <QObject>

#include <functional>

namespace Quarvex::UI {

/// Work a window need not wait for: it runs once from the event loop after some window of the
/// application other than a progress window has painted (posted, so that the window is drawn and
/// shown first), or at runNow() if that comes sooner; the object then deletes itself (hold it in a
/// QPointer). Destroyed first (with its parent), it never runs. GUI thread only.
class AfterFirstPaint final : public QObject
{
public:
    /// Watches the application from now on.
    AfterFirstPaint(QObject *parent, std::function<void()> work);

    /// Runs the work now unless it ran already.
    void runNow();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    std::function<void()> m_work;
};

}  // namespace Quarvex::UI
