#pragma once

#include "common/DatasetLock.h"
#include "dataset/DataSet.h"
#include "dataset/ProjectContext.h"

#include <Quarvex/Core/Expected.h>

#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QImage;

namespace Quarvex {

class Progress;
class SharedImageSet;

/// The writes of one save of the loaded dataset, begun (begin()) and finished (finish()) on the
/// dataset's thread, the GUI thread; write() may run on any thread in between.
/// The job holds the layers as they were when the save began: label-map frames shared
/// copy-on-write with the loaded ones (an edit meanwhile gives the loaded frame pixels of its
/// own), annotation lists copied. So the files written are never a mix of two states, and an
/// edit made while they are written is written by the next save. write() touches neither the
/// dataset nor its records: it goes through the project's storage and, when a layer cannot be
/// written, asks the failure callback (the project's, unless replaced) on the thread it runs on.
class DataSet::SaveJob
{
public:
    /// The part of DataSet::save() before any layer is written: the refusals of save() (the
    /// error), signalBeforeSave, the dataset thumbnail, and the job that writes what the layers
    /// hold now. The layers stay editable while the job writes.
    static Utils::Expected<std::unique_ptr<SaveJob>> begin(DataSet &dataSet);
    ~SaveJob();
    SaveJob(const SaveJob &) = delete;
    SaveJob &operator=(const SaveJob &) = delete;

    /// Sends the dataset thumbnail when one was drawn and the viewer settings, then writes each
    /// changed layer, label maps first, each through the failure protocol. Once.
    void write(Progress *progress);

    const ProjectContext::FailureCallback &failureCallback() const { return m_failureCallback; }
    /// The callback write() asks, e.g. one that puts the question on the GUI thread.
    void setFailureCallback(ProjectContext::FailureCallback callback)
    {
        m_failureCallback = std::move(callback);
    }
    /// False once the dataset that began the save is gone; finish() needs it.
    bool dataSetAlive() const { return !m_dataSet.expired(); }
    /// The part after the writes, on the thread of begin(), with the dataset that began the
    /// save: the records take what was written, a lock taken anew by a retry is kept,
    /// signalSaved; the error is the text for the user.
    Utils::Expected<void> finish(DataSet &dataSet);

private:
    /// How the failure protocol ended the writes early; the remaining layers are not written.
    enum class Discard { Discarded, Exported, NoCallback };

    /// One layer as it was when the save began.
    struct Layer
    {
        QString layerId;  ///< the project layer's id: the file and the export name
        bool isLabelMap = false;
        std::unique_ptr<SharedImageSet> labelMap;  ///< null for an annotation layer
        AnnotationFrames annotations;
        bool hasData = false;
        uint64_t timestamp = 0;       ///< the layer's change counter
        bool changed = false;         ///< the counter differs from the record's file timestamp
        bool keepStoredFile = false;  ///< the stored label map did not fit: keep it aside first
        bool written = false;
    };

    SaveJob(const ProjectContext &project, QString datasetId);
    std::optional<Discard> writeThroughFailureProtocol(Layer &layer, Progress *progress);
    bool writeLayer(Layer &layer, Progress *progress);
    bool exportLayers(const std::string &path);
    void retakeLock();
    static std::string discardText(Discard discard);

    const ProjectContext &m_project;
    const QString m_datasetId;
    std::weak_ptr<const bool> m_dataSet;
    std::vector<Layer> m_pixelwise;
    std::vector<Layer> m_geometric;
    ProjectContext::FailureCallback m_failureCallback;
    std::string m_failureMessage;
    /// The dataset thumbnail, drawn on the GUI thread when the windowing changed since the last
    /// one was stored; null otherwise.
    std::unique_ptr<QImage> m_thumbnail;
    bool m_thumbnailSaved = false;
    /// The viewer settings sent with every save where records are kept on a server.
    QJsonObject m_viewerMetadata;
    std::optional<Network::DatasetLock> m_lock;
    /// Taken on the GUI thread for a lock that must be taken anew (random strings are drawn
    /// there only).
    std::string m_spareLockToken;
    bool m_lockChanged = false;
    std::string m_error;
    bool m_written = false;
};

}  // namespace Quarvex
