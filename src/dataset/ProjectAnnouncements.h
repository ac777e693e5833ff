#pragma once

#include <Quarvex/Core/Signal.h>

#include <QString>

#include <memory>
#include <string>

namespace Quarvex {

class DataDescriptor;
class Progress;
class SharedImageSet;

/// What the code behind a project's larger operations (import, merge, deletion, layer changes,
/// server events) and its dataset records ask the project to announce. The project answers by
/// emitting its own signals, so that no other code emits them; it hands this to that code with its
/// other parts.
class ProjectAnnouncements
{
public:
    virtual void descriptorsAdded() = 0;
    virtual void descriptorModified(DataDescriptor *descriptor) = 0;
    virtual void beforeDescriptorDeleted(const DataDescriptor *descriptor) = 0;
    virtual void descriptorsDeleted() = 0;
    virtual void beforeLayersChange() = 0;
    virtual void layersChanged() = 0;
    virtual void thumbnailChanged(const DataDescriptor *descriptor) = 0;
    virtual void labelMapChanged(const DataDescriptor *descriptor, const QString &layerId) = 0;
    /// A record's image was loaded (before it is handed out).
    virtual void imageLoaded(SharedImageSet &image, Progress *progress) = 0;
    /// A record's image now belongs to the project folder.
    virtual void dataOwned() = 0;
    /// A change on the server that the open project does not follow, in words for the user.
    virtual void serverMessage(const std::string &message) = 0;
    /// Record modifications are not announced while the returned blocker lives; the operation
    /// announces the records it changed once it is done.
    virtual std::unique_ptr<SignalBlocker> holdDescriptorModified() = 0;

protected:
    ~ProjectAnnouncements() = default;
};

}  // namespace Quarvex
