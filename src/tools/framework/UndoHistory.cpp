#include "tools/framework/UndoHistory.h"

#include "common/Utils.h"
#include "common/VindraSettings.h"
#include "dataset/DataDescriptor.h"
#include "dataset/DataSet.h"
#include "dataset/DataSetPixelwiseData.h"
#include "project/Project.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Seg/UndoRecorder.h>
#include <Quarvex/Seg/UndoSerializer.h>

#include <QCoreApplication>
#include <QDateTime>

#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace Quarvex {

namespace fs = std::filesystem;

namespace {

int64_t now()
{
    return QDateTime::currentMSecsSinceEpoch();
}

/// Whether any regular file lies somewhere below the folder.
bool holdsAnyFile(const std::string &folder)
{
    std::error_code error;
    if (!fs::is_directory(folder, error))
        return false;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        if (it->is_regular_file(error))
            return true;
    }
    return false;
}

}  // namespace

UndoHistory::UndoHistory() = default;
UndoHistory::~UndoHistory() = default;

std::string UndoHistory::projectKey(const QString &projectPath)
{
    return std::to_string(std::hash<std::string>{}(projectPath.toUtf8().toStdString()));
}

std::string UndoHistory::dataSetFolder(const QString &projectPath, const QString &dataSetId)
{
    if (projectPath.isEmpty() || dataSetId.isEmpty())
        return {};
    const std::string userData = Utils::vindraUserDataPath();
    std::error_code error;
    if (userData.empty() || !fs::is_directory(userData, error)
        || ::access(userData.c_str(), W_OK) != 0)
        return {};
    const QString relative = QCoreApplication::applicationName()
                             + QStringLiteral("/%1/undos/%2")
                                   .arg(QString::fromStdString(projectKey(projectPath)), dataSetId);
    return (fs::path(userData) / "Quarvex" / relative.toStdString()).string();
}

QString UndoHistory::ageText(int64_t ageMs)
{
    if (ageMs < 61000)
        return QStringLiteral("%1s ago").arg(ageMs / 1000);
    if (ageMs > 3600999)
        return QStringLiteral("%1h ago").arg(ageMs / 3600000);
    return QStringLiteral("%1m ago").arg(ageMs / 60000);
}

std::string UndoHistory::layerFolder(const std::string &dataSetFolder, std::size_t index)
{
    return dataSetFolder + "/undos_layer_" + std::to_string(index) + "/";
}

std::unique_ptr<Seg::UndoRecorder> UndoHistory::makeRecorder(std::size_t layerIndex) const
{
    SharedImageSet *labelMap = m_dataSet->pixelwise(layerIndex)->labelMap();
    const uint64_t budget = uint64_t(VindraSettings().undoCacheSize.value()) * 1024 * 1024;
    return std::make_unique<Seg::UndoRecorder>(*labelMap, budget, m_componentIds);
}

bool UndoHistory::setDataSet(Project *project, DataSet *dataSet, const RestorePrompt &prompt)
{
    // The levels of the dataset open until now are no longer needed once it is closed normally.
    for (LayerUndo &entry : m_layers) {
        if (!entry.recorder)
            continue;
        std::vector<std::string> stamps;
        for (const Seg::UndoLevel &level : entry.recorder->levels())
            stamps.push_back(std::to_string(level.timestamp));
        entry.recorder->deleteUndoFilesAsync(stamps, false);
    }
    m_layers.clear();
    m_project = project;
    m_dataSet = dataSet;
    if (!project || !dataSet)
        return false;

    const std::string folder
        = dataSetFolder(project->settings().path, dataSet->descriptor().identifier());
    if (!folder.empty() && m_checkedFolders.insert(folder).second) {
        if (holdsAnyFile(folder) && prompt && prompt()) {
            restoreFromDisk(folder);
            return true;
        }
        // Nothing stored, or the user declined: only this dataset's stored history goes.
        std::error_code error;
        fs::remove_all(folder, error);
        if (error)
            QVX_LOG_WARN("", "Could not remove the undo folder {}: {}", folder, error.message());
    }
    startFresh(folder);
    return false;
}

void UndoHistory::startFresh(const std::string &folder)
{
    const std::size_t count
        = std::min(m_project->pixelwiseLayers().size(), m_dataSet->pixelwiseLayerCount());
    for (std::size_t i = 0; i < count; ++i) {
        LayerUndo entry;
        entry.recorder = makeRecorder(i);
        if (!folder.empty())
            entry.recorder->setupSerializer(layerFolder(folder, i));
        entry.recorder->recordUndoLevel("Load", now());
        entry.currentLevel = 0;
        entry.layerId = m_project->pixelwise(i)->id();
        m_layers.push_back(std::move(entry));
    }
}

void UndoHistory::restoreFromDisk(const std::string &folder)
{
    const std::size_t count
        = std::min(m_project->pixelwiseLayers().size(), m_dataSet->pixelwiseLayerCount());
    for (std::size_t i = 0; i < count; ++i) {
        LayerUndo entry;
        entry.recorder = makeRecorder(i);
        entry.layerId = m_project->pixelwise(i)->id();
        auto serializer = std::make_unique<Seg::internal::UndoSerializer>(layerFolder(folder, i));
        std::vector<Seg::UndoLevel> levels = serializer->restoreUndoStack(true);
        const std::size_t restored = levels.size();
        if (restored > 0 && entry.recorder->setLevels(std::move(levels))) {
            entry.recorder->setupSerializer(std::move(serializer));
            entry.currentLevel = restored - 1;
        } else {
            // A layer without a usable stored history starts fresh from what is loaded.
            entry.recorder->setupSerializer(std::move(serializer));
            entry.recorder->recordUndoLevel("Load", now());
            entry.currentLevel = 0;
        }
        m_layers.push_back(std::move(entry));
    }
    restoreCurrentLevel();
}

UndoHistory::LayerUndo *UndoHistory::activeEntry()
{
    if (!m_project || m_layers.empty())
        return nullptr;
    const auto index = m_project->activePixelwiseIndex();
    if (!index || *index >= m_layers.size())
        return nullptr;
    return &m_layers[*index];
}

const UndoHistory::LayerUndo *UndoHistory::activeLayer() const
{
    return const_cast<UndoHistory *>(this)->activeEntry();
}

bool UndoHistory::recordUndoLevel(const std::string &name, const std::vector<std::size_t> &frames)
{
    if (!m_project)
        return false;
    const auto index = m_project->activePixelwiseIndex();
    if (!index)
        return false;
    return recordUndoLevel(name, frames, *index);
}

bool UndoHistory::recordUndoLevel(const std::string &name, const std::vector<std::size_t> &frames,
                                  std::size_t layerIndex)
{
    if (m_layers.empty() || !m_recording || layerIndex >= m_layers.size())
        return false;
    LayerUndo &entry = m_layers[layerIndex];
    entry.recorder->deleteLevelsAfter(entry.currentLevel);
    const std::vector<uint64_t> list(frames.begin(), frames.end());
    if (!entry.recorder->recordUndoLevel(name, now(), list))
        return false;
    entry.currentLevel = entry.recorder->levels().size() - 1;
    return true;
}

bool UndoHistory::previous()
{
    LayerUndo *entry = activeEntry();
    if (!entry || entry->currentLevel == 0)
        return false;
    --entry->currentLevel;
    restoreCurrentLevel();
    return true;
}

bool UndoHistory::next()
{
    LayerUndo *entry = activeEntry();
    if (!entry || entry->currentLevel + 1 >= entry->recorder->levels().size())
        return false;
    ++entry->currentLevel;
    restoreCurrentLevel();
    return true;
}

bool UndoHistory::jumpTo(uint64_t level)
{
    LayerUndo *entry = activeEntry();
    if (!entry || level >= entry->recorder->levels().size() || level == entry->currentLevel)
        return false;
    entry->currentLevel = level;
    restoreCurrentLevel();
    return true;
}

bool UndoHistory::restoreCurrentLevel()
{
    LayerUndo *entry = activeEntry();
    if (!entry || !m_dataSet)
        return false;
    const int frame = entry->recorder->restoreUndoLevel(entry->currentLevel);
    if (frame < 0)
        return false;
    if (SharedImageSet *image = m_dataSet->image(); image && frame < image->size())
        image->selection().setFocus(frame);
    DataSet::PixelwiseData *layer = m_dataSet->pixelwise();
    if (layer) {
        layer->refreshFlagsByHistogram();
        layer->incrementDataTimestamp();
    }
    return true;
}

}  // namespace Quarvex
