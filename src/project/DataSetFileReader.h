#pragma once

#include "dataset/DataSetFiles.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <thread>

namespace Quarvex {

class DataDescriptor;
class Project;

/// Reads the image and label-map files of the dataset about to be opened on a worker thread,
/// so that opening it on the GUI thread only builds the dataset from what was read
/// (Project::loadDataSet with the files). One read runs at a time; a request made meanwhile
/// waits, and a newer one replaces it: only the files of the dataset asked for last are
/// announced. Destroying the reader tells the read in flight to stop and waits for it. GUI thread
/// only.
class DataSetFileReader : public QObject
{
    Q_OBJECT
public:
    /// The project must outlive the reader.
    explicit DataSetFileReader(const Project &project, QObject *parent = nullptr);
    ~DataSetFileReader() override;
    DataSetFileReader(const DataSetFileReader &) = delete;
    DataSetFileReader &operator=(const DataSetFileReader &) = delete;

    /// Whether the record's files can be read ahead: files of a project folder can, data on an
    /// annotation server is loaded directly.
    bool canRead(const DataDescriptor &descriptor) const;
    /// Starts reading the record's files (after the read in flight, which is told to stop);
    /// false when canRead() is false. filesRead() follows unless another request or cancel()
    /// comes first.
    bool request(const DataDescriptor &descriptor);
    /// Forgets the requests: the read in flight is told to stop and ends unannounced.
    void cancel();
    /// The identifier of the dataset whose files are being read or waited for; empty when none.
    const QString &requested() const { return m_requested; }
    /// The files announced last for `datasetId`, handed out once; null otherwise.
    std::unique_ptr<DataSetFiles> take(const QString &datasetId);

Q_SIGNALS:
    /// The files of the dataset asked for last are read; take() hands them out.
    void filesRead(const QString &datasetId);

private:
    struct Job;
    void start(std::unique_ptr<Job> job);
    void finished(std::shared_ptr<DataSetFiles> files);

    const Project &m_project;
    std::thread m_worker;
    std::shared_ptr<Job> m_running;  ///< the read in flight
    std::unique_ptr<Job> m_waiting;
    QString m_requested;
    std::unique_ptr<DataSetFiles> m_read;
};

}  // namespace Quarvex
