/*
 * Takes one server event at a time, checks its place in the sequence and hands its data to the
 * handler for its type. A handler reads the ids from the JSON, finds the record they name, changes
 * it or the record list, and in most cases announces the result through the project's parts. The
 * result is false when the event was refused, not recognised or could not be applied. The caller
 * owns the counter of the latest timestamp, which moves on before the handler runs, so a failed
 * event is not taken a second time.
 */
#include "project/ProjectRemoteEvents.h"

#include "dataset/DataDescriptor.h"
#include "dataset/DataDescriptorWriteBack.h"
#include "io/LocalDataCache.h"
#include "project/Project.h"
#include "project/ProjectDeletion.h"
#include "project/ProjectParts.h"

#include <Quarvex/Core/Log.h>

#include <QJsonArray>
#include <QJsonDocument>

namespace Quarvex {

namespace {

const char *const kProjectChanged = "The project configuration has been changed on the server.";
const char *const kProjectDeleted = "The project has been deleted on the server.";
const char *const kPermissionsChanged = "Your permissions have changed on the server.";
// Used for an unknown event type and for a gap in the timestamps, as both can leave the project
// behind the server.
const char *const kUnhandled
    = "An unhandled event has occured, and the data shown is no longer synchronized to the "
      "server.";

/// Ids are integers on the wire and decimal texts in the project.
QString idText(int id)
{
    return QString::number(id);
}

// The fallback stands for a missing key, a value that is not a number and a number that is not
// whole: 7 gives 7, while the text "7" and 7.5 give the fallback.
int intOf(const QJsonValue &value, int fallback = -1)
{
    return value.toInt(fallback);
}

// Null when no record has that id, so callers test the result before using it.
DataDescriptor *findRecord(const Project &project, int id)
{
    return project.findDescriptorFromID(idText(id));
}

// Changes nothing in the project. However many of the lists have entries, the message goes out
// once; if they are all empty or missing, the event still counts as handled.
bool configurationChanged(const ProjectParts &parts, const QJsonObject &data)
{
    QVX_LOG_INFO("", "Project changed event");
    for (const char *key : {"added_tags", "deleted_tags", "changed_tags", "added_layers",
                            "deleted_layers", "changed_layers"})
        if (!data.value(QLatin1String(key)).toArray().isEmpty()) {
            parts.announce.serverMessage(kProjectChanged);
            break;
        }
    return true;
}

bool datasetAdded(Project &project, const ProjectParts &parts, const QJsonObject &data)
{
    const int id = intOf(data.value(QLatin1String("id")), 0);
    QVX_LOG_INFO("", "Dataset added event");
    // A repeated add must not put a second record with the same id into the list; the existing one
    // stays unchanged.
    if (findRecord(project, id)) {
        QVX_LOG_ERROR("", "A dataset with that ID already exists");
        return false;
    }
    // Configured before it joins the list: a malformed dataset object leaves no half-built
    // record behind.
    auto record = DataDescriptor::fromRemoteDesc(project, idText(id));
    record->configureFromRemote(data);
    // The record joins the list before the announcement, so listeners already find it there.
    parts.descriptors.push_back(std::move(record));
    parts.announce.descriptorsAdded();
    return true;
}

bool datasetChanged(Project &project, const ProjectParts &parts, const QJsonObject &data)
{
    const int id = intOf(data.value(QLatin1String("id")), 0);
    QVX_LOG_INFO("", "Dataset changed event");
    DataDescriptor *record = findRecord(project, id);
    if (!record) {
        QVX_LOG_ERROR("", "No known datasets with that ID");
        return false;
    }
    // Updates the existing record in place, so pointers held to it stay valid.
    record->configureFromRemote(data);
    parts.announce.descriptorModified(record);
    return true;
}

bool datasetDeleted(Project &project, const ProjectParts &parts, const QJsonValue &data)
{
    QVX_LOG_INFO("", "Dataset deleted event");
    const DataDescriptor *found = findRecord(project, intOf(data, 0));
    if (!found)
        return false;
    // The identifier is needed for the cache, so this comes before the record is taken out; found
    // is not used after takeOut.
    IO::removeFromLocalCache(found->identifier().toStdString(), project.settings().path);
    ProjectDeletion::takeOut(project, parts, found);
    parts.announce.descriptorsDeleted();
    return true;
}

// The data is the bare record id, not an object. The record itself is not altered here; listeners
// only learn which one is affected.
bool thumbnailChanged(const Project &project, const ProjectParts &parts, const QJsonValue &data)
{
    QVX_LOG_INFO("", "Dataset Thumbnail changed event");
    DataDescriptor *record = findRecord(project, intOf(data));
    if (!record) {
        QVX_LOG_ERROR("", "Invalid dataset id");
        return false;
    }
    parts.announce.thumbnailChanged(record);
    return true;
}

bool labelMapChanged(const Project &project, const ProjectParts &parts, const QJsonObject &data)
{
    QVX_LOG_INFO("", "Segmentation labelmap changed event");
    const int datasetId = intOf(data.value(QLatin1String("dataset_id")));
    const int layerId = intOf(data.value(QLatin1String("layer_id")));
    const QJsonValue isEmpty = data.value(QLatin1String("is_empty"));
    // A missing is_empty is not a boolean either, so it is rejected rather than read as false,
    // which would mark the layer as having data.
    if (!isEmpty.isBool() || datasetId == -1 || layerId == -1) {
        QVX_LOG_ERROR("", "Invalid event data");
        return false;
    }
    DataDescriptor *record = findRecord(project, datasetId);
    if (!record) {
        QVX_LOG_ERROR("", "Unknown dataset");
        return false;
    }
    const QString layer = idText(layerId);
    for (const auto &layerRecord : record->pixelwiseRecords()) {
        // Records without a layer are passed over before the id is read, which would otherwise go
        // through a null pointer.
        if (!layerRecord->layer() || layerRecord->layer()->id() != layer)
            continue;
        layerRecord->setHasData(!isEmpty.toBool());
        parts.announce.labelMapChanged(record, layer);
        return true;
    }
    QVX_LOG_ERROR("", "Unknown layer");
    return false;
}

bool annotationsChanged(const Project &project, const QJsonObject &data)
{
    DataDescriptor *record = findRecord(project, intOf(data.value(QLatin1String("dataset_id"))));
    if (!record) {
        QVX_LOG_ERROR("", "Unknown dataset");
        return false;
    }
    const QString layer = idText(intOf(data.value(QLatin1String("layer_id"))));
    for (const auto &layerRecord : record->geometricAnnotationRecords()) {
        if (layerRecord->projectId() != layer)
            continue;
        // A missing annotations list reads as an empty array and so clears the flag, just like an
        // empty one.
        layerRecord->setHasData(!data.value(QLatin1String("annotations")).toArray().isEmpty());
        return true;
    }
    QVX_LOG_ERROR("", "Unknown layer");
    return false;
}

bool lockChanged(Project &project, const ProjectParts &parts, const QJsonValue &data, bool locked)
{
    const int id = intOf(data);
    if (id == -1) {
        QVX_LOG_ERROR("", "Invalid event data");
        return false;
    }
    DataDescriptor *record = findRecord(project, id);
    if (!record) {
        QVX_LOG_ERROR("", "Unknown dataset");
        return false;
    }
    DataDescriptor::WriteBack(*record).setLockedByOtherUser(locked);
    parts.announce.descriptorModified(record);
    return true;
}

bool permissionsChanged(const Project &project, const ProjectParts &parts, const QJsonObject &data)
{
    const int userId = intOf(data.value(QLatin1String("user_id")));
    const int projectId = intOf(data.value(QLatin1String("project_id")));
    // Without the test for -1, an event lacking user_id would match a project whose own user id is
    // -1. Events about other users or projects need no message but still count as handled.
    if (userId != -1 && userId == project.permissions().userId
        && projectId == project.settings().projectId())
        parts.announce.serverMessage(kPermissionsChanged);
    return true;
}

bool unknownEvent(const ProjectParts &parts, const QString &type, const QJsonObject &event)
{
    QVX_LOG_WARN("", "Received unknown event with ID {}", type.toStdString());
    QVX_LOG_WARN("", "{}", QJsonDocument(event).toJson(QJsonDocument::Indented).toStdString());
    parts.announce.serverMessage(kUnhandled);
    return false;
}

}  // namespace

// With latest at 4, timestamp 4 is refused, 5 is applied quietly, and 8 is applied after a warning
// that 5 to 7 were missed, leaving latest at 8.
bool ProjectRemoteEvents::apply(Project &project, const ProjectParts &parts, int &latest,
                                int timestamp, const QJsonObject &event)
{
    if (project.type() != Project::Type::Remote)
        return false;
    if (timestamp <= latest) {
        QVX_LOG_ERROR("", "Tried to apply event out-of-order, skipping. Expected {} but got {}",
                      latest + 1, timestamp);
        return false;
    }
    if (timestamp > latest + 1) {
        // Events between were lost: say once that the data may be stale, and go on following
        // the server instead of refusing every later event.
        QVX_LOG_WARN("", "Events {} to {} of the server were missed", latest + 1, timestamp - 1);
        parts.announce.serverMessage(kUnhandled);
    }
    QVX_LOG_DEBUG("", "Applying remote event with timestamp {}", timestamp);
    // Advanced before the type is looked at, so an event whose handler fails is refused as out of
    // order if it arrives again.
    latest = timestamp;

    // A type given as a number is not recognised: it must be the decimal text.
    const QString type = event.value(QLatin1String("type")).toString();
    const QJsonValue data = event.value(QLatin1String("data"));
    // Data that is not an object becomes an empty one in toObject, so the handlers see missing
    // keys and use their fallbacks.
    if (type == QLatin1String("1"))
        return configurationChanged(parts, data.toObject());
    if (type == QLatin1String("10")) {
        parts.announce.serverMessage(kProjectDeleted);
        return true;
    }
    if (type == QLatin1String("3"))
        return datasetChanged(project, parts, data.toObject());
    if (type == QLatin1String("2"))
        return datasetAdded(project, parts, data.toObject());
    // Asks the public test instead of comparing here, so that apply and other callers agree on
    // what a deletion is.
    if (deletesDataset(event))
        return datasetDeleted(project, parts, data);
    if (type == QLatin1String("5"))
        return thumbnailChanged(project, parts, data);
    if (type == QLatin1String("6"))
        return labelMapChanged(project, parts, data.toObject());
    if (type == QLatin1String("9"))
        return annotationsChanged(project, data.toObject());
    // The two types share one handler: "7" sets the lock and "8" releases it.
    if (type == QLatin1String("7") || type == QLatin1String("8"))
        return lockChanged(project, parts, data, type == QLatin1String("7"));
    if (type == QLatin1String("12"))
        return permissionsChanged(project, parts, data.toObject());
    return unknownEvent(parts, type, event);
}

// Looks at the type alone, so it is also true for a deletion that apply would refuse for its
// timestamp or an unknown id.
bool ProjectRemoteEvents::deletesDataset(const QJsonObject &event)
{
    return event.value(QLatin1String("type")).toString() == QLatin1String("4");
}

}  // namespace Quarvex
