/*
 * Turns calls about a project's datasets into blocking HTTP requests and turns the answers back
 * into plain values. The functions share no state here: each builds its address from the project
 * URL, sends with the caller's authorization provider and returns once the answer is in. Reads
 * parse the JSON leniently and drop unusable entries, while the upload gathers form parts first
 * and sends them in one POST. How failure reaches the caller differs: an empty list, an error
 * text, the refused ids or a bool.
 */
#include "network/DatasetEndpoints.h"

#include "network/Network.h"
#include "network/Upload.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Url.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>

#include <fmt/format.h>

namespace Quarvex::Network {

namespace {

Filesystem::Url datasetUrl(const Filesystem::Url &projectUrl, const std::string &datasetId)
{
    return projectResourceUrl(projectUrl, "/datasets/" + datasetId);
}

FormPart textPart(const char *name, const std::string &text, const char *contentType)
{
    return formPart(name, QByteArray::fromStdString(text), contentType);
}

}  // namespace

std::vector<std::string> getDatasetIds(const Filesystem::Url &projectUrl,
                                       const std::optional<std::string> &seriesInstanceUid,
                                       AuthorizationProvider &provider)
{
    // Kept as text because the query is appended before it becomes a Url.
    std::string address = projectResourceUrl(projectUrl, "/datasets").string();
    // The UID comes from outside (a DICOM file): it is a query value, never query syntax.
    if (seriesInstanceUid)
        address
            += "?seriesInstanceUID="
               + QUrl::toPercentEncoding(QString::fromStdString(*seriesInstanceUid)).toStdString();
    const JsonResponseLimit jsonLimit;
    const Response response = blockingRequest(Filesystem::Url(address), provider, RequestType::Get,
                                              ContentType::None, {}, true, nullptr);
    // A refused request and a project without datasets both give an empty list, so the caller
    // cannot tell them apart; the difference shows in the log alone.
    if (!isSuccessStatus(response.status)) {
        QVX_LOG_WARN("", "Could not get dataset ids");
        return {};
    }
    std::vector<std::string> ids;
    // A body that is not a JSON array yields an empty array here, so the loop does not run and no
    // warning is logged.
    for (const QJsonValue entry : response.document().array()) {
        // The fallback -1 covers a missing id as well as one of the wrong type: 7 becomes "7",
        // while the string "7" or 3.5 gives -1 and is skipped. Id 0 passes.
        const int id = entry.toObject().value(QLatin1String("id")).toInt(-1);
        if (id < 0) {
            QVX_LOG_WARN("", "Returned JSON is missing an id field");
            continue;
        }
        ids.push_back(std::to_string(id));
    }
    return ids;
}

std::vector<std::pair<std::string, std::string>>
getDatasetDicomInstanceUids(const Filesystem::Url &projectUrl, const std::string &datasetId,
                            AuthorizationProvider &provider)
{
    const JsonResponseLimit jsonLimit;
    const Response response
        = blockingRequest(projectResourceUrl(projectUrl, "/datasets/" + datasetId + "/uids"),
                          provider, RequestType::Get, ContentType::None, {}, true, nullptr);
    if (!isSuccessStatus(response.status)) {
        QVX_LOG_WARN("", "Could not get dataset ids");
        return {};
    }
    std::vector<std::pair<std::string, std::string>> uids;
    // Each step of this chain falls back to an empty value, so a body without the "instance_uids"
    // array ends as an empty list.
    const QJsonArray entries
        = response.document().object().value(QLatin1String("instance_uids")).toArray();
    for (const QJsonValue entry : entries) {
        const QJsonObject object = entry.toObject();
        // toString() gives an empty string for a missing field and for one that is not a string,
        // so the checks for emptiness below catch both.
        const std::string classUid
            = object.value(QLatin1String("sop_class_uid")).toString().toStdString();
        const std::string instanceUid
            = object.value(QLatin1String("sop_instance_uid")).toString().toStdString();
        // Checked first, so an entry lacking both UIDs logs this warning and not the next one.
        if (classUid.empty()) {
            QVX_LOG_WARN("", "Returned JSON is missing an sop_class_uid field");
            continue;
        }
        if (instanceUid.empty()) {
            QVX_LOG_WARN("", "Returned JSON is missing an sop_instance_uid field");
            continue;
        }
        uids.emplace_back(classUid, instanceUid);
    }
    return uids;
}

Utils::Expected<int, std::string> addDatasetToProject(const Filesystem::Url &projectUrl,
                                                      const NewDataset &dataset,
                                                      AuthorizationProvider &provider,
                                                      Progress *progress)
{
    std::vector<FormPart> parts;
    parts.push_back(
        formPart("metajson", QJsonDocument(dataset.description).toJson(), "application/json"));
    // Exactly one of the two parts is sent. The choice hangs on whether the optional is set, not
    // on its text: a set but empty path still keeps the file out.
    if (dataset.dataSourcePath) {
        parts.push_back(textPart("dataSourcePath", *dataset.dataSourcePath, "text/plain"));
    } else {
        parts.push_back(
            formPart("file", dataset.file, "application/octet-stream", dataset.fileName));
    }
    parts.push_back(textPart("data_source_loader", dataset.loader, "text/plain"));
    parts.push_back(textPart("data_source_loader_options", dataset.loaderOptions, "text/plain"));
    parts.push_back(
        textPart("data_source_image_index", std::to_string(dataset.imageIndex), "text/plain"));
    parts.push_back(
        formPart("thumbnail", dataset.thumbnailPng, "application/octet-stream", "file.png"));

    // Without a progress object the task stays null and task.get() passes a null pointer on. The
    // task lives until the function returns, so it spans the whole upload.
    std::unique_ptr<Progress::Task> task
        = progress ? progress->addTask(0, "Uploading dataset...") : nullptr;
    const Response response = sendForm(projectResourceUrl(projectUrl, "/datasets"), &provider,
                                       RequestType::Post, parts, true, task.get());
    // Read before the status is checked because both outcomes need it: the id on success, the
    // server's details on rejection. A body that is no JSON object becomes an empty one.
    const QJsonObject answer = response.document().object();
    // An answer without a usable id returns 0 as a value, not as an error, so callers have to test
    // for 0 themselves.
    if (isSuccessStatus(response.status))
        return answer.value(QLatin1String("id")).toInt(0);
    return Utils::makeUnexpected(withErrorDetails(
        fmt::format("The server rejected the dataset ({})", failureReason(response)), answer,
        "\n\t"));
}

std::vector<QString> deleteDatasets(const Filesystem::Url &projectUrl,
                                    const std::vector<QString> &datasetIds,
                                    AuthorizationProvider &provider)
{
    std::vector<QString> refused;
    // One request after the other, and a refusal does not stop the rest: for 3, 5 and 9 with 5
    // refused, 3 and 9 are gone and the result holds 5.
    for (const QString &id : datasetIds) {
        const Response response
            = blockingRequest(datasetUrl(projectUrl, id.toStdString()), provider,
                              RequestType::Delete, ContentType::None, {}, false, nullptr);
        if (isSuccessStatus(response.status))
            continue;
        QVX_LOG_WARN("", "Request to delete dataset with ID {} failed", id.toStdString());
        refused.push_back(id);
    }
    return refused;
}

bool updateDatasetMetaData(const Filesystem::Url &projectUrl, const QString &datasetId,
                           const QJsonObject &fields, AuthorizationProvider &provider,
                           Progress::Task *task)
{
    const QByteArray body = QJsonDocument(fields).toJson();
    const Response response
        = blockingRequest(datasetUrl(projectUrl, datasetId.toStdString()), provider,
                          RequestType::Put, ContentType::Json, bodyView(body), false, task);
    // Nothing is logged here on refusal, unlike in deleteDatasets(); the result is all the caller
    // learns.
    return isSuccessStatus(response.status);
}

}  // namespace Quarvex::Network
