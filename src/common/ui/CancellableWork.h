#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace Quarvex {

class Progress;

namespace UI {

/// Runs `work` on a worker thread while a modal progress dialog over `parent` shows `title` with
/// Cancel, and returns once the work has ended: false when the user cancelled. The window keeps
/// repainting meanwhile and takes no input. Cancel marks every task the work opens on the
/// progress it receives (also tasks opened after the click), so work that polls its tasks, such
/// as a transfer, ends within a moment; this waits for that end, never blocking the event loop.
/// An exception of the work is caught and logged. GUI thread only.
bool runCancellableWork(QWidget *parent, const QString &title,
                        const std::function<void(Progress &)> &work);

}  // namespace UI
}  // namespace Quarvex
