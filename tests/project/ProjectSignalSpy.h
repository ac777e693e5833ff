/*
 * Turns the signals of a project into one ordered list of names, so that a test can compare what
 * fired, and in which order, with a literal list. The constructor connects a recorder to each
 * signal it names; every emission then appends to one shared vector, which take() hands out and
 * empties. A test calls take() after each step and so sees just what that step caused.
 */
#pragma once

#include "project/Project.h"

#include <string>
#include <vector>

namespace Quarvex::Testing {

/// Records the names of the project's signals in the order they fire; disconnects when destroyed.
class ProjectSignalSpy : public SignalReceiver
{
public:
    explicit ProjectSignalSpy(Project &p)
    {
        watch(p.signalDescriptorsAdded, "DescriptorsAdded");
        watch(p.signalDescriptorModified, "DescriptorModified");
        watch(p.signalDataOwned, "DataOwned");
        watch(p.signalBeforeDescriptorDeleted, "BeforeDescriptorDeleted");
        watch(p.signalDescriptorsDeleted, "DescriptorsDeleted");
        watch(p.signalThumbnailChanged, "ThumbnailChanged");
        watch(p.signalLabelMapChanged, "LabelMapChanged");
        watch(p.signalDataSetUnloading, "DataSetUnloading");
        watch(p.signalBeforeDataSetLoad, "BeforeDataSetLoad");
        watch(p.signalDataSetLoaded, "DataSetLoaded");
        watch(p.signalImageLoaded, "ImageLoaded");
        watch(p.signalRenamed, "Renamed");
        watch(p.signalMoved, "Moved");
        watch(p.signalBeforeTagsChange, "BeforeTagsChange");
        watch(p.signalTagsChanged, "TagsChanged");
        watch(p.signalBeforeLayersChange, "BeforeLayersChange");
        watch(p.signalLayersChanged, "LayersChanged");
        watch(p.signalBeforeActiveLayerChange, "BeforeActiveLayerChange");
        watch(p.signalActiveLayerChanged, "ActiveLayerChanged");
        watch(p.signalActivePixelwiseChanged, "ActivePixelwiseChanged");
        watch(p.signalActiveGeometricAnnotationsChanged, "ActiveGeometricAnnotationsChanged");
        watch(p.signalServerMessage, "ServerMessage");
    }

    std::vector<std::string> take()
    {
        // A moved-from vector is valid but its content is unspecified, so the clear is what
        // guarantees that the next step starts from an empty list.
        auto names = std::move(m_names);
        m_names.clear();
        return names;
    }

private:
    template <class... A> void watch(Signal<A...> &signal, const char *name)
    {
        // The arguments are accepted and dropped, which lets one template serve signals of any
        // signature. Only the pointer to the name is captured, so it must outlive the connection,
        // as the string literals above do.
        signal.connect(this, [this, name](A...) { m_names.emplace_back(name); });
    }

    std::vector<std::string> m_names;
};

}  // namespace Quarvex::Testing
