/*
 * Keeps one undo recorder per label-map layer of the open dataset and mirrors the levels in a
 * folder on disk, so that work can be offered again after a crash. setDataSet() drops the old
 * history, then either restores the stored levels or starts afresh with a "Load" level. A small
 * marker file beside each layer folder holds the time stamp of the level last saved; comparing it
 * with the newest stored level shows whether unsaved work exists. Recording and stepping move each
 * layer's currentLevel, and restoreCurrentLevel() brings the active layer in line with it.
 */
#include "tools/framework/UndoHistory.h"

#include "common/LocationKey.h"
#include "common/Utils.h"
#include "common/VindraSettings.h"
#include "dataset/DataDescriptor.h"
#include "dataset/DataSet.h"
#include "dataset/DataSetPixelwiseData.h"
#include "project/Project.h"
#include "project/ProjectFolder.h"

#include <Quarvex/Core/AtomicFile.h>
#include <Quarvex/Core/Log.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Seg/UndoRecorder.h>
#include <Quarvex/Seg/UndoSerializer.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QStringList>

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <system_error>

namespace Quarvex {

namespace fs = std::filesystem;

namespace {

// One clock for the whole process, shared by every history; an empty function means the system
// clock.
std::function<int64_t()> &clockOverride()
{
    static std::function<int64_t()> clock;
    return clock;
}

int64_t currentTime()
{
    const std::function<int64_t()> &clock = clockOverride();
    return clock ? clock() : QDateTime::currentMSecsSinceEpoch();
}

/// The time stamp of the newest level stored in a layer folder (files
/// "<timestamp>.<sequence>.undo", newest by sequence); nothing when it holds none.
std::optional<int64_t> newestStoredLevel(const std::string &layerFolder)
{
    std::optional<std::pair<uint64_t, int64_t>> newest;  // sequence, time stamp
    std::error_code error;
    // A missing or unreadable folder sets the error and ends the loop, which counts as holding no
    // levels.
    for (fs::directory_iterator it(layerFolder, error), end; !error && it != end;
         it.increment(error)) {
        const QStringList parts
            = QString::fromStdString(it->path().filename().string()).split(QLatin1Char('.'));
        // Exactly three parts are required, so a name with a further suffix is passed over.
        if (parts.size() != 3 || parts[2] != QLatin1String("undo"))
            continue;
        bool stampOk = false;
        bool sequenceOk = false;
        const int64_t stamp = parts[0].toLongLong(&stampOk);
        const uint64_t sequence = parts[1].toULongLong(&sequenceOk);
        // The sequence decides, not the time: of 1000.2.undo and 900.4.undo the second is newest,
        // and 900 is returned.
        if (stampOk && sequenceOk && (!newest || sequence > newest->first))
            newest = std::make_pair(sequence, stamp);
    }
    if (!newest)
        return std::nullopt;
    return newest->second;
}

// The name is the layer folder's own name plus ".saved", which holdsUnsavedLevels() relies on when
// it builds the path from the folder it found.
std::string savedMarker(const std::string &dataSetFolder, std::size_t index)
{
    return dataSetFolder + "/undos_layer_" + std::to_string(index) + ".saved";
}

std::optional<int64_t> readSavedMarker(const std::string &path)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    bool ok = false;
    const int64_t stamp = file.readAll().trimmed().toLongLong(&ok);
    // Unreadable content is treated like a missing marker, so stored levels then count as unsaved.
    return ok ? std::optional<int64_t>(stamp) : std::nullopt;
}

}  // namespace

UndoHistory::UndoHistory() = default;

// Compares each layer folder's newest level with its marker. A newest level of 400 beside a marker
// of 300, or beside no marker, means unsaved work; a folder without levels does not.
bool UndoHistory::holdsUnsavedLevels(const std::string &dataSetFolder)
{
    std::error_code error;
    for (fs::directory_iterator it(dataSetFolder, error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        const std::string prefix = "undos_layer_";
        // The marker files share the prefix, hence the test for a directory.
        if (name.compare(0, prefix.size(), prefix) != 0 || !it->is_directory(error))
            continue;
        const std::optional<int64_t> newest = newestStoredLevel(it->path().string());
        if (newest && readSavedMarker(it->path().string() + ".saved") != newest)
            return true;
    }
    return false;
}
UndoHistory::~UndoHistory() = default;

std::string UndoHistory::projectKey(const QString &projectPath)
{
    return Utils::locationKey(projectPath.toUtf8().toStdString());
}

// An empty result means that nothing can be stored: startFresh() then sets up no serializer and
// markSaved() does nothing.
std::string UndoHistory::dataSetFolder(const QString &projectPath, const QString &dataSetId)
{
    if (projectPath.isEmpty() || dataSetId.isEmpty())
        return {};
    const std::string userData = Utils::vindraUserDataPath();
    std::error_code error;
    if (userData.empty() || !fs::is_directory(userData, error)
        || ::access(userData.c_str(), W_OK) != 0)
        return {};
    // The dataset's folder sits directly in "undos", which setDataSet() uses as the boundary when
    // it deletes.
    const QString relative = QCoreApplication::applicationName()
                             + QStringLiteral("/%1/undos/%2")
                                   .arg(QString::fromStdString(projectKey(projectPath)), dataSetId);
    return (fs::path(userData) / "Quarvex" / relative.toStdString()).string();
}

// Divisions truncate. 60999 ms still reads "60s ago" and 61000 reads "1m ago"; 3600999 reads "60m
// ago" and 3601000 "1h ago".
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
    // The setting is in MiB. It is widened before multiplying because 4096 * 1024 * 1024 does not
    // fit 32 bits.
    const uint64_t budget = uint64_t(VindraSettings().undoCacheSize.value()) * 1024 * 1024;
    return std::make_unique<Seg::UndoRecorder>(*labelMap, budget, m_componentIds);
}

// Closes the previous history, connects to the new dataset and fills m_layers again. True only
// when stored levels were restored; false covers a null project or dataset as well as a fresh
// start.
bool UndoHistory::setDataSet(Project *project, DataSet *dataSet, const RestorePrompt &prompt)
{
    // The levels of the dataset open until now are no longer needed once it is closed normally.
    for (LayerUndo &entry : m_layers) {
        if (!entry.recorder)
            continue;
        // The time stamps name the files to delete, so they are collected while the recorder still
        // has its levels.
        std::vector<std::string> stamps;
        for (std::size_t i = 0; i < entry.recorder->levelCount(); ++i)
            stamps.push_back(std::to_string(entry.recorder->levelTimestamp(i)));
        entry.recorder->deleteUndoFilesAsync(stamps, false);
    }
    // Needs the old folder and the old layer count, so it runs before both are cleared.
    for (std::size_t i = 0; !m_folder.empty() && i < m_layers.size(); ++i)
        QFile::remove(QString::fromStdString(savedMarker(m_folder, i)));
    m_layers.clear();
    m_savingStamps.clear();
    // Removes the connections to the previous project and dataset before new ones are made;
    // otherwise their saves would still reach this history.
    disconnectAll();
    m_project = project;
    m_dataSet = dataSet;
    m_folder.clear();
    if (!project || !dataSet)
        return false;

    const std::string folder
        = dataSetFolder(project->settings().path, dataSet->descriptor().identifier());
    // Set before startFresh(), whose markSaved() calls write into m_folder.
    m_folder = folder;
    const DataDescriptor *descriptor = &dataSet->descriptor();
    project->signalLabelMapChanged.connect(
        this, [this, descriptor](const DataDescriptor *saved, const QString &layerId) {
            // The project's signal carries the descriptor of the dataset that was saved; other
            // datasets must not move this one's markers.
            if (saved == descriptor)
                labelMapSaved(layerId);
        });
    // A save writes the label maps as they are when it begins; levels recorded while the files
    // are written are not in them.
    dataSet->signalBeforeSave.connect(this, [this] {
        // A layer without a valid current level keeps an empty entry. Example: if level 300 is
        // current when the save begins and 400 is recorded while files are written, the marker
        // gets 300 and the work of 400 still counts as unsaved.
        m_savingStamps.assign(m_layers.size(), std::nullopt);
        for (std::size_t i = 0; i < m_layers.size(); ++i) {
            const LayerUndo &entry = m_layers[i];
            if (entry.currentLevel < entry.recorder->levelCount())
                m_savingStamps[i] = entry.recorder->levelTimestamp(entry.currentLevel);
        }
    });
    // From here on labelMapSaved() falls back to the level current at the time of its call.
    dataSet->signalSaved.connect(this, [this] { m_savingStamps.clear(); });
    // Each folder is examined once per history object. When the dataset is opened again later, its
    // files come from this session and are no reason to ask.
    if (!folder.empty() && m_checkedFolders.insert(folder).second) {
        // Levels of a history closed just before (this dataset's, by another panel) may still be
        // on their way out: they were left by a normal close, not by a crash.
        Seg::internal::UndoSerializer::waitForBackgroundDeletes();
        // The disk is checked first, so the user is asked only when there is something to restore.
        // Without a prompt the answer counts as no.
        if (holdsUnsavedLevels(folder) && prompt && prompt()) {
            restoreFromDisk(folder);
            return true;
        }
        // Nothing unsaved, or the user declined: only this dataset's stored history goes, and
        // only from inside the project's "undos" folder.
        ProjectFolder::removeRecursivelyInside(
            QString::fromStdString(fs::path(folder).parent_path().string()),
            QString::fromStdString(folder));
    }
    startFresh(folder);
    return false;
}

void UndoHistory::setClockForTesting(std::function<int64_t()> clock)
{
    clockOverride() = std::move(clock);
}

int64_t UndoHistory::nextStamp()
{
    // Stamps rise strictly even when the clock stands still or goes back: after 5000, a clock
    // reading of 5000 or 4000 gives 5001. Levels and markers are matched by stamp, so two levels
    // of a history must not share one.
    m_lastStamp = std::max<int64_t>(currentTime(), m_lastStamp + 1);
    return m_lastStamp;
}

void UndoHistory::markSaved(std::size_t index, int64_t stamp) const
{
    if (m_folder.empty() || index >= m_layers.size())
        return;
    // Only the time stamp: this does not wait for the first level's bricks.
    const QByteArray marker = QByteArray::number(qint64(stamp));
    if (!AtomicFile::writeFile(savedMarker(m_folder, index), marker.constData(),
                               size_t(marker.size())))
        QVX_LOG_WARN("", "Could not note the saved undo level in {}", m_folder);
}

void UndoHistory::labelMapSaved(const QString &layerId)
{
    for (std::size_t i = 0; i < m_layers.size(); ++i) {
        const LayerUndo &entry = m_layers[i];
        if (entry.layerId != layerId)
            continue;
        // Prefers the level noted when the save began.
        if (i < m_savingStamps.size() && m_savingStamps[i])
            markSaved(i, *m_savingStamps[i]);
        else if (entry.currentLevel < entry.recorder->levelCount())
            markSaved(i, entry.recorder->levelTimestamp(entry.currentLevel));
    }
}

void UndoHistory::startFresh(const std::string &folder)
{
    // An index is used on both the project and the dataset, so the shorter list sets the limit: 3
    // project layers and 2 in the dataset give 2 entries.
    const std::size_t count
        = std::min(m_project->pixelwiseLayers().size(), m_dataSet->pixelwiseLayerCount());
    for (std::size_t i = 0; i < count; ++i) {
        LayerUndo entry;
        entry.recorder = makeRecorder(i);
        // The serializer is attached before the first level is recorded, so that level is covered
        // as well.
        if (!folder.empty())
            entry.recorder->setupSerializer(layerFolder(folder, i));
        const int64_t stamp = nextStamp();
        entry.recorder->recordUndoLevel("Load", stamp);
        entry.currentLevel = 0;
        entry.layerId = m_project->pixelwise(i)->id();
        // The entry must be in the list before markSaved(), which ignores an index beyond
        // m_layers.
        m_layers.push_back(std::move(entry));
        // What was loaded is what the layer's file holds.
        markSaved(i, stamp);
    }
}

// Rebuilds each layer's recorder from its stored levels, with the newest one current. The markers
// are left alone, so restored levels still count as unsaved until a save notes them.
void UndoHistory::restoreFromDisk(const std::string &folder)
{
    const std::size_t count
        = std::min(m_project->pixelwiseLayers().size(), m_dataSet->pixelwiseLayerCount());
    for (std::size_t i = 0; i < count; ++i) {
        LayerUndo entry;
        entry.recorder = makeRecorder(i);
        entry.layerId = m_project->pixelwise(i)->id();
        // Kept apart from the recorder at first, because the levels are read through it before the
        // recorder takes ownership.
        auto serializer = std::make_unique<Seg::internal::UndoSerializer>(layerFolder(folder, i));
        std::vector<Seg::UndoLevel> levels = serializer->restoreUndoStack(true);
        // The count and the time stamps are taken before the levels are moved into the recorder.
        const std::size_t restored = levels.size();
        // Raises the last stamp to the highest restored one, so new levels get later stamps even
        // if the clock is behind.
        for (const Seg::UndoLevel &level : levels)
            m_lastStamp = std::max(m_lastStamp, level.timestamp);
        if (restored > 0 && entry.recorder->setLevels(std::move(levels))) {
            entry.recorder->setupSerializer(std::move(serializer));
            entry.currentLevel = restored - 1;
        } else {
            // A layer without a usable stored history starts fresh from what is loaded.
            entry.recorder->setupSerializer(std::move(serializer));
            entry.recorder->recordUndoLevel("Load", nextStamp());
            entry.currentLevel = 0;
        }
        m_layers.push_back(std::move(entry));
    }
    // Must follow the loop, since the active entry is looked up in m_layers.
    restoreCurrentLevel();
}

UndoHistory::LayerUndo *UndoHistory::activeEntry()
{
    if (!m_project || m_layers.empty())
        return nullptr;
    const auto index = m_project->activePixelwiseIndex();
    // The project can have more layers than the dataset, so an active index may have no entry
    // here.
    if (!index || *index >= m_layers.size())
        return nullptr;
    return &m_layers[*index];
}

const UndoHistory::LayerUndo *UndoHistory::activeLayer() const
{
    // The cast only shares the lookup; activeEntry() changes nothing.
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
    if (m_layers.empty() || !enabled || layerIndex >= m_layers.size())
        return false;
    LayerUndo &entry = m_layers[layerIndex];
    // Recording after an undo discards the levels that could have been redone: with levels 0 to 4
    // and 2 current, 3 and 4 go and the new level becomes 3.
    entry.recorder->deleteLevelsAfter(entry.currentLevel);
    const std::vector<uint64_t> list(frames.begin(), frames.end());
    if (!entry.recorder->recordUndoLevel(name, nextStamp(), list))
        return false;
    entry.currentLevel = entry.recorder->levelCount() - 1;
    return true;
}

bool UndoHistory::previous()
{
    LayerUndo *entry = activeEntry();
    // Level 0 has nothing before it, and the unsigned index must not drop below zero.
    if (!entry || entry->currentLevel == 0)
        return false;
    --entry->currentLevel;
    restoreCurrentLevel();
    return true;
}

bool UndoHistory::next()
{
    LayerUndo *entry = activeEntry();
    // Adding on the left avoids subtracting from an unsigned count that may be 0.
    if (!entry || entry->currentLevel + 1 >= entry->recorder->levelCount())
        return false;
    ++entry->currentLevel;
    restoreCurrentLevel();
    return true;
}

bool UndoHistory::jumpTo(uint64_t level)
{
    LayerUndo *entry = activeEntry();
    // A jump to the level already shown is refused, so it triggers no restore.
    if (!entry || level >= entry->recorder->levelCount() || level == entry->currentLevel)
        return false;
    entry->currentLevel = level;
    restoreCurrentLevel();
    return true;
}

// Has the active layer's recorder restore currentLevel, then updates what depends on the label
// map. Callers set currentLevel first, since this method only reads it.
bool UndoHistory::restoreCurrentLevel()
{
    LayerUndo *entry = activeEntry();
    if (!entry || !m_dataSet)
        return false;
    const int frame = entry->recorder->restoreUndoLevel(entry->currentLevel);
    // A negative frame is the recorder's sign that nothing was restored, so neither the focus nor
    // the layer is touched.
    if (frame < 0)
        return false;
    // Moves the view to the frame the recorder reported; one beyond the image set leaves the focus
    // where it is.
    if (SharedImageSet *image = m_dataSet->image(); image && frame < image->size())
        image->selection().setFocus(frame);
    DataSet::PixelwiseData *layer = m_dataSet->pixelwise();
    if (layer) {
        // Done after the restore, so that the flags reflect the restored label map and the time
        // stamp marks its new content.
        layer->refreshFlagsByHistogram();
        layer->incrementDataTimestamp();
    }
    return true;
}

}  // namespace Quarvex
