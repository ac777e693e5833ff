/*
 * Shows a parentless frameless progress dialog and keeps it alive while the server check runs
 * against it.
 */
#include "network/ui/ServerCheckDialog.h"

#include <Quarvex/Qt/ProgressDialog.h>

namespace Quarvex::Network {

std::optional<ServerStatus> runCheckServerInBackground(const std::string &serverUrl)
{
    ProgressDialog dialog(nullptr, Qt::FramelessWindowHint);
    dialog.show();
    return runCheckServerInBackground(serverUrl, dialog);
}

}  // namespace Quarvex::Network
