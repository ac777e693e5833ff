#pragma once

#include <QString>
#include <QStringList>

/// The server addresses the user has opened projects from, kept in the Qt settings under
/// "latestServerUrls", most recent first.
namespace Quarvex::ServerAddresses {

/// The remembered addresses. An address of the older single-value key "latestServerUrl" is
/// appended to the list, which is stored at once, and the old key removed.
QStringList load();
/// Puts the address at the front of the stored list, once.
void remember(const QString &address);
/// Whether the text names a server: "http://" or "https://" (lower case), a valid URL with a
/// host. Blanks around it are ignored.
bool isServerAddress(const QString &text);

}  // namespace Quarvex::ServerAddresses
