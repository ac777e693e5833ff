// What the scripted users of the end-to-end drivers share: finding a shown widget by its object
// name, printing one "driver: ..." line per step, and running the steps in order as the event
// loop turns.
#pragma once

#include <QApplication>
#include <QObject>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

namespace e2e {

inline QWidget *findWidget(const char *name)
{
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (!top->isVisible())
            continue;
        if (top->objectName() == QLatin1String(name))
            return top;
        if (auto *found = top->findChild<QWidget *>(QLatin1String(name)))
            return found;
    }
    return nullptr;
}

inline void say(const QString &line)
{
    std::printf("driver: %s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

/// Steps run in order; each returns true when its condition held and it acted. The next step
/// is tried every 20 ms, also inside the event loops of modal boxes.
class ScriptedUser final : public QObject
{
public:
    explicit ScriptedUser(std::vector<std::function<bool()>> steps)
        : m_steps(std::move(steps))
    {
        connect(&m_timer, &QTimer::timeout, this, &ScriptedUser::advance);
        m_timer.start(20);
    }

private:
    void advance()
    {
        if (m_next < m_steps.size() && m_steps[m_next]())
            ++m_next;
    }

    QTimer m_timer;
    std::vector<std::function<bool()>> m_steps;
    std::size_t m_next = 0;
};

}  // namespace e2e
