/*
 * Connects the editing tools and the undo page to the undo histories and to the label-map versions
 * on a server. Steps and records go to the history first; only when it reports a change is the
 * display redrawn or signalLevelsChanged sent. Server calls are put together on the calling thread
 * from copied values, run on a worker, and their answers come back through m_requests. A
 * downloaded version enters through applyLabelMapVersion(), which changes the active layer and
 * then records that as an ordinary level, so it can be undone like an edit.
 */
#include "tools/framework/UndoLogic.h"

#include "common/BackgroundRun.h"
#include "dataset/DataDescriptor.h"
#include "dataset/DataSet.h"
#include "dataset/DataSetPixelwiseData.h"
#include "network/Network.h"
#include "project/Project.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Url.h>
#include <Quarvex/Data/SharedImageSet.h>

namespace Quarvex {

const ToolIdentity &UndoLogic::identity()
{
    static const ToolIdentity row{"Undo/Redo",
                                  "Access the history of actions",
                                  "annotation.html#undo-redo",
                                  "UndoRedoAction.png",
                                  90,
                                  20,
                                  true,
                                  nullptr,
                                  kEditsLabelMaps};
    return row;
}

UndoLogic::UndoLogic(const ToolContext &context)
    : ToolLogic(context, identity())
{
}

// m_requests is the last member and so the first destroyed: late answers are cut off before the
// signals and the history go.
UndoLogic::~UndoLogic() = default;

void UndoLogic::configure(const Properties *p)
{
    m_history.configure(p);
}

void UndoLogic::configuration(Properties *p) const
{
    m_history.configuration(p);
}

void UndoLogic::dataSetChanged()
{
    // True means a stored history came back and changed the label maps, hence the redraw. The
    // signal below goes out in either case, because the previous dataset's levels are gone even
    // when nothing was restored.
    if (m_history.setDataSet(project(), dataSet(), m_prompt))
        display().update();
    signalLevelsChanged.emitSignal();
}

void UndoLogic::activate()
{
    signalActivated.emitSignal();
    if (!project() || project()->type() != Project::Type::Remote)
        return;
    VersionsRequest request = prepareVersionsRequest();
    if (!request) {
        // An empty list is sent rather than nothing, so that listeners do not go on showing the
        // versions of another layer.
        signalVersionsFetched.emitSignal(std::vector<LabelMapVersionInfo>());
        return;
    }
    // The list comes from a worker and is shown when it arrives, unless the dataset or the
    // active layer changed meanwhile.
    const Filesystem::Url url = activeLayerUrl();
    runOnWorker<std::vector<LabelMapVersionInfo>>(
        &m_requests,
        [request = std::move(request)] {
            const Network::TransferHandleScope transfers;
            return request();
        },
        [this, url](std::vector<LabelMapVersionInfo> versions) {
            // The null checks must come first, since activeLayerUrl() dereferences all three
            // objects. If layer 0 was active at the request and layer 1 is now, the URLs differ
            // and the list is dropped.
            if (!dataSet() || !project() || !project()->pixelwise() || !(activeLayerUrl() == url))
                return;
            signalVersionsFetched.emitSignal(versions);
        });
}

void UndoLogic::recordUndoLevel(const std::string &name, std::vector<std::size_t> frames)
{
    if (!project() || !project()->activePixelwiseIndex())
        return;
    recordUndoLevel(name, frames, *project()->activePixelwiseIndex());
}

void UndoLogic::recordUndoLevel(const std::string &name, const std::vector<std::size_t> &frames,
                                std::size_t layerIndex)
{
    // While recording is switched off this returns false, and no signal is sent.
    if (m_history.recordUndoLevel(name, frames, layerIndex))
        signalLevelsChanged.emitSignal();
}

void UndoLogic::previous()
{
    if (!m_history.previous())
        return;
    display().update();
    signalLevelsChanged.emitSignal();
}

void UndoLogic::next()
{
    if (!m_history.next())
        return;
    display().update();
    signalLevelsChanged.emitSignal();
}

void UndoLogic::restoreCurrentLevel()
{
    // The list of levels and the current index stay as they are, so only the display is refreshed
    // and no signal is sent.
    if (m_history.restoreCurrentLevel())
        display().update();
}

void UndoLogic::jumpTo(uint64_t level)
{
    if (!m_history.jumpTo(level))
        return;
    display().update();
    signalLevelsChanged.emitSignal();
}

void UndoLogic::setDataComponentsID(std::vector<std::string> ids)
{
    m_history.setDataComponentsID(std::move(ids));
}

// Callers must have checked that the project, the dataset and the active layer exist.
Filesystem::Url UndoLogic::activeLayerUrl() const
{
    return Network::labelMapLayerUrl(project()->settings().path,
                                     dataSet()->descriptor().identifier(),
                                     project()->pixelwise()->id());
}

UndoLogic::VersionsRequest UndoLogic::prepareVersionsRequest() const
{
    if (!dataSet() || !project() || project()->type() != Project::Type::Remote
        || !project()->pixelwise())
        return {};
    const std::shared_ptr<Network::AuthorizationProvider> provider
        = project()->authProviderShared();
    if (!provider)
        return {};
    // The closure owns a copy of the URL and a share of the provider, so the worker never reads
    // the project or the dataset, which may change meanwhile.
    return
        [url = activeLayerUrl(), provider] { return Network::getLabelMapVersions(url, *provider); };
}

void UndoLogic::renameLabelMapVersion(int version, const QString &name)
{
    if (version < 1 || !dataSet() || !project())
        return;
    if (!project()->pixelwise()) {
        QVX_LOG_ERROR("", "ipdateLabelMapName only works for pixelwise projects");
        return;
    }
    if (!project()->authProvider())
        return;
    // The table keeps the edited text whatever the server answers: nothing waits for it.
    const Filesystem::Url url = activeLayerUrl();
    const std::shared_ptr<Network::AuthorizationProvider> provider
        = project()->authProviderShared();
    runOnWorker<bool>(
        &m_requests,
        [url, version, name, provider] {
            const Network::TransferHandleScope transfers;
            return Network::updateLabelMapName(url, version, name, *provider);
        },
        [](bool) {});
}

const DataDescriptor::PixelwiseData *UndoLogic::versionRecord(int version) const
{
    // Version numbers start at 1. The number is only checked here; the caller passes it on when
    // loading from the returned record, which belongs to the dataset and must not be kept beyond
    // it.
    if (version < 1 || !dataSet() || !project() || !dataSet()->pixelwise())
        return nullptr;
    // The project's storage fetches the version (the server's, for a server project).
    return dataSet()->descriptor().pixelwise();
}

bool UndoLogic::applyLabelMapVersion(
    const Utils::Expected<std::unique_ptr<SharedImageSet>, Error> &labelMap, int version, int rowId)
{
    if (!dataSet() || !dataSet()->pixelwise())
        return false;
    // Two failures are told apart: an error, and a success that carries a null pointer. The order
    // matters, as the value may only be read once the first test has passed.
    if (!labelMap || !*labelMap) {
        QVX_LOG_WARN("", "Could not retrieve specific version of labelmap from server: {}",
                     labelMap ? "the server sent none" : labelMap.error().message);
        return false;
    }
    if (!dataSet()->pixelwise()->setLabels(**labelMap)) {
        QVX_LOG_WARN("", "The downloaded label map version {} does not fit the image", version);
        return false;
    }
    display().update();
    // The download replaced every frame, so the level holds every frame.
    recordUndoLevel("Restore " + std::to_string(rowId), {});
    return true;
}

}  // namespace Quarvex
