#pragma once

#include "project_format/ProjectLock.h"

namespace Quarvex::Vindra {

using ProjectHelpers::createProjectLock;
using ProjectHelpers::LockCreationHook;
using ProjectHelpers::LockResult;
using ProjectHelpers::projectLockExists;
using ProjectHelpers::projectLockPath;
using ProjectHelpers::removeProjectLock;
using ProjectHelpers::setLockCreationHook;

}  // namespace Quarvex::Vindra
