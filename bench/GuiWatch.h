#pragma once

// The GUI thread watched from inside the benchmark: how long it went without delivering an
// event, the measure of a frozen window.

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QObject>
#include <QTimer>

#include <algorithm>

/// The longest gap between two events the GUI thread delivered while armed, and the longest
/// one that did not follow a paint (the page's own work). A zero-interval timer keeps events
/// coming whenever the thread returns to its event loop.
class GuiWatch : public QObject
{
public:
    GuiWatch()
    {
        m_tick.setInterval(0);
        m_tick.start();
        qApp->installEventFilter(this);
        m_clock.start();
    }
    void arm()
    {
        m_longest = m_longestBesidesPaint = 0;
        m_last = m_clock.nsecsElapsed();
        m_lastWasPaint = false;
    }
    double longestMs() const { return double(m_longest) / 1e6; }
    double longestBesidesPaintMs() const { return double(m_longestBesidesPaint) / 1e6; }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        const qint64 now = m_clock.nsecsElapsed();
        m_longest = std::max(m_longest, now - m_last);
        if (!m_lastWasPaint)
            m_longestBesidesPaint = std::max(m_longestBesidesPaint, now - m_last);
        m_last = now;
        m_lastWasPaint = event->type() == QEvent::Paint;
        return false;
    }

private:
    QTimer m_tick;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
    qint64 m_longestBesidesPaint = 0;
    bool m_lastWasPaint = false;
};
