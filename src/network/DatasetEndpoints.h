#pragma once

#include <Quarvex/Core/Error.h>
#include <Quarvex/Core/Expected.h>
#include <Quarvex/Core/Progress.h>

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Quarvex::Filesystem {
class Url;
}

namespace Quarvex::Network {

class AuthorizationProvider;

/// The ids of a project's datasets (GET <project>/datasets), optionally only those of one DICOM
/// series; the UID is percent-encoded into the query. Empty on failure (logged).
std::vector<std::string> getDatasetIds(const Filesystem::Url &projectUrl,
                                       const std::optional<std::string> &seriesInstanceUid,
                                       AuthorizationProvider &provider);

/// The (SOP class UID, SOP instance UID) pairs of a dataset (GET <dataset>/uids); empty on
/// failure, incomplete entries skipped (logged).
std::vector<std::pair<std::string, std::string>>
getDatasetDicomInstanceUids(const Filesystem::Url &projectUrl, const std::string &datasetId,
                            AuthorizationProvider &provider);

/// What the upload of a new dataset sends: its description, either the native file or the path
/// inside the project's external storage, how to load it and a PNG preview.
struct NewDataset
{
    /// "name", "meta_data" and "tags" of the record.
    QJsonObject description;
    /// Set for a dataset kept in an external storage; then no file is sent.
    std::optional<std::string> dataSourcePath;
    QByteArray file;
    std::string fileName;
    std::string loader;
    /// The loader options as JSON text.
    std::string loaderOptions;
    uint64_t imageIndex = 0;
    QByteArray thumbnailPng;
};

/// Uploads a new dataset (POST <project>/datasets as a multipart form). The new dataset's id
/// (0 when the answer names none), or an error text with the status and the server's details.
Utils::Expected<int, std::string> addDatasetToProject(const Filesystem::Url &projectUrl,
                                                      const NewDataset &dataset,
                                                      AuthorizationProvider &provider,
                                                      Progress *progress);

/// Deletes the datasets one request each (DELETE <dataset>); the ids the server did not delete
/// (each logged), in the given order.
std::vector<QString> deleteDatasets(const Filesystem::Url &projectUrl,
                                    const std::vector<QString> &datasetIds,
                                    AuthorizationProvider &provider);

/// Sends changed fields of a dataset (PUT <dataset> with the object); true when accepted.
/// Cancelling `task` (may be null) aborts the transfer, which then counts as refused.
bool updateDatasetMetaData(const Filesystem::Url &projectUrl, const QString &datasetId,
                           const QJsonObject &fields, AuthorizationProvider &provider,
                           Progress::Task *task = nullptr);

}  // namespace Quarvex::Network
