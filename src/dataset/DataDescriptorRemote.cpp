/*
 * Turns a server's JSON record of a dataset into the fields of the in-memory record, and sends
 * changed viewer settings back. Reading checks the required fields first, then takes over the data
 * source and image metadata, and finally sets the name, tags and the data flags of the layers.
 * Optional values of the wrong type mostly fall back or leave the old value, while malformed
 * required ones throw FileFormatError. The viewer settings are written under the same keys that
 * reading expects, so the two sides have to change together.
 */
#include "dataset/DataDescriptor.h"
#include "dataset/JsonNumbers.h"
#include "dataset/ProjectStorage.h"
#include "dataset/ViewerMetadataChange.h"

#include <Quarvex/Core/Error.h>
#include <Quarvex/Core/Log.h>
#include <Quarvex/Data/Modality.h>

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>

#include <set>
#include <stdexcept>

namespace Quarvex {

namespace {

// Gives the fallback for whatever wholeInt32 does not accept, so a missing key needs no check of
// its own.
int32_t wholeInt32Or(const QJsonValue &value, int32_t fallback)
{
    return detail::wholeInt32(value).value_or(fallback);
}

// A missing key reads as an undefined value, which is not a number and so gives the fallback too.
double numberOr(const QJsonValue &value, double fallback)
{
    return value.isDouble() ? value.toDouble() : fallback;
}

// An ISO 8601 time as milliseconds since the epoch; an unreadable text leaves the time as it was.
void applyTime(const QJsonValue &value, uint64_t &msecsSinceEpoch)
{
    if (!value.isString())
        return;
    // The result must be checked before use, since fromString reports unreadable text through an
    // invalid time and not by an error.
    const QDateTime time = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
    if (time.isValid())
        msecsSinceEpoch = static_cast<uint64_t>(time.toMSecsSinceEpoch());
}

WindowLevelPreset presetFromJson(const QJsonValue &value)
{
    const QJsonObject object = value.toObject();  // not an object: all defaults
    WindowLevelPreset preset;
    preset.name = object.value(QStringLiteral("name")).toString().toStdString();
    preset.window = numberOr(object.value(QStringLiteral("window")), 0.0);
    preset.level = numberOr(object.value(QStringLiteral("level")), 0.0);
    return preset;
}

}  // namespace

// Can be called again on a filled record: most optional fields that are absent keep their value.
// An exception may come after the data source and some metadata have been replaced, so after a
// throw the record must not be taken as unchanged.
void DataDescriptor::configureFromRemote(const QJsonObject &json)
{
    const QJsonValue id = json.value(QStringLiteral("id"));
    const QJsonValue name = json.value(QStringLiteral("name"));
    const QJsonValue comments = json.value(QStringLiteral("comments"));
    const QJsonValue readonly = json.value(QStringLiteral("readonly"));
    const QJsonValue dataSource = json.value(QStringLiteral("data_source"));
    const QJsonObject metaData = json.value(QStringLiteral("meta_data")).toObject();
    const QJsonValue annotatedLayers = json.value(QStringLiteral("annotated_layers"));
    const QJsonValue tags = json.value(QStringLiteral("tags"));

    // These five fields must be present, since a missing key has none of the expected types. The
    // id is only checked for being a number; its value is not stored here.
    if (!id.isDouble() || !name.isString() || !comments.isString() || !tags.isArray()
        || !annotatedLayers.isArray())
        throw FileFormatError("Unexpected descriptor fields");
    // An absent field is allowed and counts as false below. If the key is there it must hold a
    // boolean, so an explicit null is refused.
    if (json.contains(QStringLiteral("readonly")) && !readonly.isBool())
        throw FileFormatError("Invalid readOnly descriptor field");

    // A missing, non-object or empty source stands for a file the project owns; only a source with
    // content is parsed and can be refused.
    if (!dataSource.isObject() || dataSource.toObject().isEmpty()) {
        m_dataSource = DataSource::ownedFileSource();
    } else {
        std::optional<DataSource> source = DataSource::fromJson(dataSource.toObject());
        if (!source)
            throw FileFormatError("Invalid dataSource field");
        m_dataSource = std::move(*source);
    }
    // The server's storage location is not ours to keep: the loader gets it from the source.
    m_dataSource.options.removeParam("location");
    m_dataSource.options.removeParam("filename");

    ImageMetadata &meta = m_imageMetadata;
    // Without a dimensions object the old size stays. Within one, each missing extent becomes 1
    // and does not keep its old value: a width and height of 512 alone give 512 x 512 x 1 with 1
    // channel.
    if (const QJsonValue dims = metaData.value(QStringLiteral("dimensions")); dims.isObject()) {
        const QJsonObject d = dims.toObject();
        meta.width = wholeInt32Or(d.value(QStringLiteral("width")), 1);
        meta.height = wholeInt32Or(d.value(QStringLiteral("height")), 1);
        meta.slices = wholeInt32Or(d.value(QStringLiteral("slices")), 1);
        meta.channels = wholeInt32Or(d.value(QStringLiteral("channels")), 1);
    }
    // Follows the same rule as the dimensions: a missing axis gets a spacing of 1.0.
    if (const QJsonValue spacing = metaData.value(QStringLiteral("spacing")); spacing.isObject()) {
        const QJsonObject s = spacing.toObject();
        meta.spacing = Eigen::Vector3d(numberOr(s.value(QStringLiteral("x")), 1.0),
                                       numberOr(s.value(QStringLiteral("y")), 1.0),
                                       numberOr(s.value(QStringLiteral("z")), 1.0));
    }
    if (const QJsonValue modality = metaData.value(QStringLiteral("modality")); modality.isString())
        meta.modality = static_cast<int32_t>(stringToModality(modality.toString().toStdString()));
    applyTime(json.value(QStringLiteral("import_time")), m_importTime);
    applyTime(json.value(QStringLiteral("last_modified")), m_latestEditTime);
    if (const QJsonValue v = metaData.value(QStringLiteral("image_number")); v.isDouble()) {
        // The limit is checked after the assignment, so the exception leaves the refused count in
        // the metadata.
        meta.images = wholeInt32Or(v, 0);
        // Frames size per-frame state before the image is read: a claim beyond any image set
        // is not taken.
        if (meta.images > ImageMetadata::kMaxImages)
            throw FileFormatError(fmt::format("The server's record claims {} images, more than "
                                              "any image set holds",
                                              meta.images));
    }
    if (const QJsonValue v = metaData.value(QStringLiteral("byte_size")); v.isDouble())
        meta.byteSize = static_cast<uint64_t>(static_cast<int64_t>(wholeInt32Or(v, 0)));
    if (const QJsonValue v = metaData.value(QStringLiteral("pixel_type")); v.isDouble())
        meta.type = wholeInt32Or(v, 0);
    if (const QJsonValue v = metaData.value(QStringLiteral("shift")); v.isDouble())
        meta.shift = v.toDouble();
    if (const QJsonValue v = metaData.value(QStringLiteral("scale")); v.isDouble())
        meta.scale = v.toDouble();
    if (const QJsonValue v = metaData.value(QStringLiteral("patient_name")); v.isString())
        meta.patientName = v.toString().toStdString();
    if (const QJsonValue v = metaData.value(QStringLiteral("series_instance_uid")); v.isString())
        meta.seriesInstanceUID = v.toString().toStdString();

    if (const QJsonValue grouping = metaData.value(QStringLiteral("grouping"));
        grouping.isArray()) {
        // The list is replaced, not extended; without clearing, reading the record twice would
        // double the entries.
        meta.grouping.clear();
        for (const QJsonValue entry : grouping.toArray()) {
            if (!entry.isString())
                throw FileFormatError("The grouping meta-data must be an array of strings");
            meta.grouping.push_back(entry.toString().toStdString());
        }
    }

    if (const QJsonValue viewer = metaData.value(QStringLiteral("viewer")); viewer.isObject()) {
        const QJsonObject v = viewer.toObject();
        ViewerMetadata &view = m_viewerMetadata;
        // The current value is the fallback here, so a record that carries only some of the
        // settings leaves the others alone.
        view.window2d = numberOr(v.value(QStringLiteral("window_2d")), view.window2d);
        view.level2d = numberOr(v.value(QStringLiteral("level_2d")), view.level2d);
        view.window3d = numberOr(v.value(QStringLiteral("window_3d")), view.window3d);
        view.level3d = numberOr(v.value(QStringLiteral("level_3d")), view.level3d);
        // Presets are replaced as a whole, unlike the four numbers above. A viewer object that
        // holds only window_2d changes that value and empties the presets, because toArray gives
        // an empty array for a missing key.
        view.windowingPresets.clear();
        for (const QJsonValue preset : v.value(QStringLiteral("windowing_presets")).toArray())
            view.windowingPresets.push_back(presetFromJson(preset));
    }

    // Ids are kept as text because the layer records return theirs as a QString: the number 7 is
    // stored as "7" and compared with projectId().
    std::set<QString> annotatedLayerIds;
    for (const QJsonValue layer : annotatedLayers.toArray()) {
        const std::optional<int32_t> layerId = detail::wholeInt32(layer);
        // -1 is refused even though it is a whole number.
        if (!layerId || *layerId == -1)
            throw FileFormatError("Invalid annotated layer id");
        annotatedLayerIds.insert(QString::number(*layerId));
    }

    m_name = name.toString();
    m_comments = comments.toString();
    m_readonly = readonly.toBool(false);
    m_tags.configureFromRemote(tags.toArray());

    // The server's list is complete for this purpose: a layer it does not name is marked as having
    // no data, even if it was marked before.
    for (auto &record : m_pixelwiseRecords)
        record->m_hasData = annotatedLayerIds.count(record->projectId()) > 0;
    for (auto &record : m_geometricAnnotationRecords)
        record->m_hasData = annotatedLayerIds.count(record->projectId()) > 0;
}

// Returns true only when the storage accepted the update. False covers both a failed request and a
// project with nothing to send, so a caller cannot tell the two apart from the result.
bool DataDescriptor::saveViewerMetadataRemote() const
{
    // A project folder keeps the settings in the project file: there is nothing to send.
    if (m_project.storage().storesDatasetImages())
        return false;
    // prepareRecordUpdate returns a callable, and the trailing (nullptr) runs it at once, without
    // progress.
    return m_project.storage()
        .prepareRecordUpdate(m_project, m_identifier, ProjectStorage::RecordField::ViewerMetadata,
                             viewerMetadataChange(m_viewerMetadata))(nullptr)
        .has_value();
}

// Builds a change that holds only the viewer part, nested as meta_data and then viewer, which is
// where configureFromRemote looks for it. The presets are included even when there are none, so
// that removing the last one is sent as an empty array.
QJsonObject viewerMetadataChange(const ViewerMetadata &view)
{
    QJsonArray presets;
    for (const WindowLevelPreset &preset : view.windowingPresets)
        presets.append(QJsonObject{{QStringLiteral("name"), QString::fromStdString(preset.name)},
                                   {QStringLiteral("window"), preset.window},
                                   {QStringLiteral("level"), preset.level}});
    const QJsonObject viewer{{QStringLiteral("window_2d"), view.window2d},
                             {QStringLiteral("level_2d"), view.level2d},
                             {QStringLiteral("window_3d"), view.window3d},
                             {QStringLiteral("level_3d"), view.level3d},
                             {QStringLiteral("windowing_presets"), presets}};
    return QJsonObject{
        {QStringLiteral("meta_data"), QJsonObject{{QStringLiteral("viewer"), viewer}}}};
}

}  // namespace Quarvex
