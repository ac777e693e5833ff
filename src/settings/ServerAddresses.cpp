/*
 * Keeps the list of server addresses in QSettings; load and remember each open the store anew, so
 * no list is held in memory between calls.
 */
#include "settings/ServerAddresses.h"

#include "project/Project.h"

#include <QSettings>
#include <QUrl>

namespace Quarvex::ServerAddresses {

namespace {

const QString kList = QStringLiteral("latestServerUrls");
const QString kLegacy = QStringLiteral("latestServerUrl");

}  // namespace

QStringList load()
{
    QSettings stored(QStringLiteral("Quarvex"), QStringLiteral("Quarvex Vindra"));
    QStringList addresses = stored.value(kList).toStringList();
    const QString legacy = stored.value(kLegacy).toString();
    if (!legacy.isEmpty()) {
        // Stored with the list at once: a dialog cancelled after the upgrade must not lose it.
        addresses.append(legacy);
        // The list is written before the old key goes, so the address is not without a key in
        // between.
        stored.setValue(kList, addresses);
        stored.remove(kLegacy);
    }
    return addresses;
}

void remember(const QString &address)
{
    QSettings stored(QStringLiteral("Quarvex"), QStringLiteral("Quarvex Vindra"));
    QStringList addresses = stored.value(kList).toStringList();
    // Removing first keeps the address from appearing twice: A, B, C with C remembered becomes C,
    // A, B.
    addresses.removeAll(address);
    addresses.prepend(address);
    stored.setValue(kList, addresses);
}

bool isServerAddress(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (!Project::isRemoteProjectPath(trimmed))
        return false;
    const QUrl url(trimmed, QUrl::TolerantMode);
    return url.isValid() && !url.host().isEmpty();
}

}  // namespace Quarvex::ServerAddresses
