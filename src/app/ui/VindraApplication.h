#pragma once

#include <QApplication>

#include <functional>
#include <string>

namespace Quarvex {

/// The Qt application of `start`. A standard exception that escapes an event handler is logged
/// and shown as "Unexpected error", and the event loop goes on: unsaved work and the project
/// lock survive a fault in one slot. GUI thread only.
class VindraApplication final : public QApplication
{
public:
    VindraApplication(int &argc, char **argv);

    bool notify(QObject *receiver, QEvent *event) override;

    static void reportUnexpectedError(const std::string &message);
};

/// The check that VindraApplication::notify applies, usable with any receiver: runs the
/// delivery and turns an escaping std::exception into a report; false when it did.
bool deliverReportingExceptions(const std::function<bool()> &delivery);

}  // namespace Quarvex
