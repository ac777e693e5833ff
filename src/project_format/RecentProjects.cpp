/*
 * Keeps the recently used projects as an array in a QSettings store, the most recent first.
 * Nothing is cached: each public function opens the store itself, and those that edit entries read
 * the whole list into a vector, change it there and write all of it back. The order of the vector
 * is therefore the order in the store. Edits by location touch the first match and write nothing
 * when there is none.
 */
#include "project_format/RecentProjects.h"

#include <QSettings>

#include <algorithm>

namespace Quarvex::ProjectHelpers {

namespace {

// These keys name the stored array and its fields; under another spelling, lists already saved
// would no longer be found.
const QString kArray = QStringLiteral("recentProjects");
const QString kName = QStringLiteral("name");
const QString kPath = QStringLiteral("path");

const QString kOrganisation = QStringLiteral("Quarvex");
const QString kApplication = QStringLiteral("Quarvex Vindra");

std::vector<RecentProject> readRecent(QSettings &settings)
{
    std::vector<RecentProject> list;
    const int size = settings.beginReadArray(kArray);
    for (int i = 0; i < size; ++i) {
        settings.setArrayIndex(i);
        list.emplace_back(settings.value(kName).toString(), settings.value(kPath).toString());
    }
    settings.endArray();
    return list;
}

void writeRecent(const std::vector<RecentProject> &list, QSettings &settings)
{
    // Elements beyond the new size would otherwise stay in the store.
    settings.remove(kArray);
    settings.beginWriteArray(kArray);
    for (size_t i = 0; i < list.size(); ++i) {
        settings.setArrayIndex(int(i));
        settings.setValue(kName, list[i].first);
        settings.setValue(kPath, list[i].second);
    }
    settings.endArray();
}

// Returns an iterator into the caller's own vector, so a change through it edits that list, or
// end() without a match. The comparison is exact, case included.
std::vector<RecentProject>::iterator findLocation(std::vector<RecentProject> &list,
                                                  const QString &location)
{
    return std::find_if(list.begin(), list.end(),
                        [&](const RecentProject &entry) { return entry.second == location; });
}

}  // namespace

std::vector<RecentProject> recentProjects()
{
    QSettings settings(kOrganisation, kApplication);
    return readRecent(settings);
}

void pushToRecentFront(const QString &name, const QString &location)
{
    QSettings settings(kOrganisation, kApplication);
    std::vector<RecentProject> list = readRecent(settings);
    const RecentProject entry(name, location);
    const auto found = std::find(list.begin(), list.end(), entry);
    // An entry already in front needs no write. In an empty list begin() equals end() as well, so
    // the second test lets the first entry through.
    if (found == list.begin() && found != list.end())
        return;
    if (found != list.end())
        list.erase(found);
    // With A, B, C stored, pushing C has erased it above and now gives C, A, B.
    list.insert(list.begin(), entry);
    writeRecent(list, settings);
}

void projectRenamed(const QString &location, const QString &newName)
{
    QSettings settings(kOrganisation, kApplication);
    std::vector<RecentProject> list = readRecent(settings);
    const auto found = findLocation(list, location);
    if (found == list.end())
        return;
    found->first = newName;
    writeRecent(list, settings);
}

void projectMoved(const QString &oldLocation, const QString &newLocation)
{
    QSettings settings(kOrganisation, kApplication);
    std::vector<RecentProject> list = readRecent(settings);
    const auto found = findLocation(list, oldLocation);
    if (found == list.end())
        return;
    found->second = newLocation;
    writeRecent(list, settings);
}

void removeFromRecent(const QString &location)
{
    QSettings settings(kOrganisation, kApplication);
    std::vector<RecentProject> list = readRecent(settings);
    const auto found = findLocation(list, location);
    if (found == list.end())
        return;
    list.erase(found);
    writeRecent(list, settings);
}

void clearRecent()
{
    QSettings settings(kOrganisation, kApplication);
    writeRecent({}, settings);
}

}  // namespace Quarvex::ProjectHelpers
