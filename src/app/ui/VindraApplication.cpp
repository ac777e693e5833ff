/*
 * Routes each Qt event delivery through a try block, so a std::exception leaving a handler ends in
 * the log and in an error box while the event counts as not handled. Thrown values of other types
 * pass through.
 */
#include "app/ui/VindraApplication.h"

#include "app/StartupSteps.h"
#include "common/ui/UiHelpers.h"

#include <Quarvex/Core/Log.h>

#include <exception>

namespace Quarvex {

VindraApplication::VindraApplication(int &argc, char **argv)
    : QApplication(argc, argv)
{
}

bool VindraApplication::notify(QObject *receiver, QEvent *event)
{
    return deliverReportingExceptions([&] { return QApplication::notify(receiver, event); });
}

void VindraApplication::reportUnexpectedError(const std::string &message)
{
    // Logged before the box opens, so the record does not depend on the box.
    QVX_LOG_ERROR(Vindra::kLogCategory, "Unexpected error: {}", message);
    UI::showError(QStringLiteral("Unexpected error"), QString::fromStdString(message));
}

bool deliverReportingExceptions(const std::function<bool()> &delivery)
{
    try {
        return delivery();
    } catch (const std::exception &e) {
        VindraApplication::reportUnexpectedError(e.what());
        return false;
    }
}

}  // namespace Quarvex
