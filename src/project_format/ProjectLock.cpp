/*
 * Marks a project folder as in use through the mere presence of a file named "lock"; a replaceable
 * process-wide hook runs right before the file is created.
 */
#include "project_format/ProjectLock.h"

#include <Quarvex/Core/Log.h>

#include <QFile>

#include <fmt/format.h>

#include <utility>

namespace Quarvex::ProjectHelpers {

namespace {

LockCreationHook &creationHook()
{
    static LockCreationHook hook;
    return hook;
}

}  // namespace

QString projectLockPath(const QString &projectFolder)
{
    return projectFolder + QStringLiteral("/lock");
}

bool projectLockExists(const QString &projectFolder)
{
    return QFile::exists(projectLockPath(projectFolder));
}

LockResult createProjectLock(const QString &projectFolder)
{
    const QString path = projectLockPath(projectFolder);
    if (const auto &hook = creationHook())
        hook(path);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return LockResult::Created;
    // NewOnly makes open() fail for an existing file, but other causes fail it too, so this check
    // tells them apart. A lock that disappears between the two calls is reported as Failed.
    if (QFile::exists(path))
        return LockResult::AlreadyLocked;
    QVX_LOG_ERROR("Vindra.QuarvexVindra", "Could not create lock file! ({}: {})",
                  path.toStdString(), file.errorString().toStdString());
    return LockResult::Failed;
}

bool removeProjectLock(const QString &projectFolder)
{
    return QFile::remove(projectLockPath(projectFolder));
}

LockCreationHook setLockCreationHook(LockCreationHook hook)
{
    return std::exchange(creationHook(), std::move(hook));
}

}  // namespace Quarvex::ProjectHelpers
