#pragma once

#include "dataset/ProjectStorage.h"
#include "project/Project.h"

#include <vector>

namespace Quarvex {

class DataDescriptor;

/// Project::deleteDescriptors() of a server project split for a worker: the deletion is prepared
/// on the project's thread and sent from a worker that holds a transfer handle, while the page
/// that asked stays usable. The records leave with the server's announcements.
class Project::DeferredDeletion
{
public:
    /// The deletion to send: the call answers the server's refusals and touches nothing of the
    /// project. Empty where the datasets leave at once (Project::deleteDescriptors() is for
    /// them) or none is the project's.
    static ProjectStorage::RecordDeletion prepare(Project &project,
                                                  const std::vector<DataDescriptor *> &descriptors);
};

using ProjectDeferredDeletion = Project::DeferredDeletion;

}  // namespace Quarvex
