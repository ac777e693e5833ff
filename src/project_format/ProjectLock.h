#pragma once

#include <QString>

#include <functional>

namespace Quarvex::ProjectHelpers {

/// The empty file "lock" in a local project folder while an instance has the project open for
/// writing, or while another project's datasets are read from it. It is taken by exclusive
/// creation, so two instances can never both hold it.
enum class LockResult {
    Created,        ///< this caller holds the lock and removes it when done
    AlreadyLocked,  ///< another instance (or a crashed one) holds it
    Failed          ///< could not be created for another reason; the caller must not remove it
};

QString projectLockPath(const QString &projectFolder);
bool projectLockExists(const QString &projectFolder);
/// Creates the lock file exclusively (O_CREAT | O_EXCL) in one step.
LockResult createProjectLock(const QString &projectFolder);
/// Removes the lock file; false when it was not there or could not be removed.
bool removeProjectLock(const QString &projectFolder);

/// Called with the lock path just before the exclusive creation; tests use it to create the lock
/// from "another instance" between an earlier check and the creation. Returns the hook replaced.
using LockCreationHook = std::function<void(const QString &lockPath)>;
LockCreationHook setLockCreationHook(LockCreationHook hook);

}  // namespace Quarvex::ProjectHelpers
