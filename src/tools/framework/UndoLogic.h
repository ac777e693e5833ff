#pragma once

#include "dataset/DataDescriptor.h"
#include "network/LabelMapVersions.h"
#include "tools/framework/AnnotationAction.h"
#include "tools/framework/ToolIdentity.h"
#include "tools/framework/ToolLogic.h"
#include "tools/framework/UndoHistory.h"

#include <Quarvex/Core/Error.h>
#include <Quarvex/Core/Expected.h>
#include <Quarvex/Core/Signal.h>

#include <QObject>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Quarvex {

class SharedImageSet;

/// The "Undo/Redo" tool without its page: the undo histories of the open dataset (UndoHistory,
/// one per label-map layer, with their copies on disk for crash recovery) and the label-map
/// versions a server project keeps. The shared state's undo link points here, so every editing
/// tool records its levels, and the panel's undo and redo keys step, without passing a widget.
/// GUI thread only; its server requests run on workers (a version download through
/// versionRecord()).
class UndoLogic : public ToolLogic, public AnnotationUndoTarget, public SignalReceiver
{
public:
    using LabelMapVersionInfo = Network::LabelMapVersionInfo;

    static const ToolIdentity &identity();

    explicit UndoLogic(const ToolContext &context);
    ~UndoLogic() override;

    /// The histories; their "enabled" setting is the tool's stored setting.
    UndoHistory &history() { return m_history; }
    const UndoHistory &history() const { return m_history; }
    /// Asked when the first opening of a dataset finds its stored history; true restores it.
    void setRestorePrompt(UndoHistory::RestorePrompt prompt) { m_prompt = std::move(prompt); }

    // ToolLogic
    void configure(const Properties *p) override;
    void configuration(Properties *p) const override;
    void dataSetChanged() override;
    void activate() override;

    // AnnotationUndoTarget
    void recordUndoLevel(const std::string &name, std::vector<std::size_t> frames) override;
    void recordLayerUndoLevel(const std::string &name, std::vector<std::size_t> frames,
                              std::size_t layerIndex) override
    {
        recordUndoLevel(name, frames, layerIndex);
    }
    void previous() override;
    void next() override;
    void setDataComponentsID(std::vector<std::string> ids) override;

    /// Records on the layer with that index.
    void recordUndoLevel(const std::string &name, const std::vector<std::size_t> &frames,
                         std::size_t layerIndex);
    /// Puts the active layer's label map into the state of its current level and redraws.
    void restoreCurrentLevel();
    /// Makes `level` of the active layer the current one (a row of the level table).
    void jumpTo(uint64_t level);

    /// The request for the server's versions of the active layer of the open dataset, prepared
    /// on this thread to be sent on a worker (which holds a transfer handle): it answers the
    /// versions in the server's order, empty on failure. Empty for other projects.
    using VersionsRequest = std::function<std::vector<LabelMapVersionInfo>()>;
    VersionsRequest prepareVersionsRequest() const;
    /// The record whose loadLabelMapVersion() fetches version `version` of the active layer; null
    /// when there is nothing to restore. Fetching reads only the record and the project's
    /// storage, so it may run on a worker while this thread waits; applyLabelMapVersion() takes
    /// its result.
    const DataDescriptor::PixelwiseData *versionRecord(int version) const;
    /// Puts a fetched version into the active layer and, when the layer took it, records the
    /// level "Restore <rowId>" over every frame; a failed fetch is logged. False when nothing
    /// was changed.
    bool
    applyLabelMapVersion(const Utils::Expected<std::unique_ptr<SharedImageSet>, Error> &fetched,
                         int version, int rowId);
    /// Names version `version` of the active layer on the server; the request is sent from a
    /// worker, and a refusal is only logged. Without an active label-map layer nothing is sent,
    /// and that is logged as an error.
    void renameLabelMapVersion(int version, const QString &name);

    /// The active layer's levels or their current one changed (the level table follows).
    Signal<> signalLevelsChanged;
    /// The tool became active (the page shows the levels).
    Signal<> signalActivated;
    /// The server's versions were fetched (on activation, for server projects, on a worker; a
    /// list that arrives after the dataset or the active layer changed is dropped).
    Signal<const std::vector<LabelMapVersionInfo> &> signalVersionsFetched;

private:
    Filesystem::Url activeLayerUrl() const;

    UndoHistory m_history;
    UndoHistory::RestorePrompt m_prompt;
    /// Ends with the tool: answers of the server that arrive later are dropped.
    QObject m_requests;
};

}  // namespace Quarvex
