#pragma once

#include <Quarvex/Core/Signal.h>

#include <QObject>

#include <utility>

namespace Quarvex::UI {

/// Receives a platform signal for a widget: a child of the widget, so the connection ends when
/// the widget goes, whichever of widget and signal goes first. GUI thread.
class SignalLink final : public QObject, public SignalReceiver
{
public:
    explicit SignalLink(QObject *context)
        : QObject(context)
    {
    }
};

/// Calls `slot` for every emission of `signal` as long as `context` exists: how a page follows
/// its tool's logic.
template <class... Args, class Slot>
void follow(QObject *context, Signal<Args...> &signal, Slot slot)
{
    signal.connect(new SignalLink(context), std::move(slot));
}

}  // namespace Quarvex::UI
