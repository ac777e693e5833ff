// The description of a server project: settings, layers and tags as one JSON object. The
// writer leaves out the identifiers the server assigns; the reader requires them.
#include "dataset/JsonNumbers.h"
#include "project/Project.h"

#include <QColor>
#include <QJsonArray>

#include <stdexcept>

namespace Quarvex {

namespace {

/// A whole JSON number within 32 bits, or -1 (missing, fractional or of another type).
int32_t intOr(const QJsonValue &value, int32_t fallback = -1)
{
    // Callers take -1 for "missing", so a field that really holds -1 is treated like an absent
    // one; where 0 is the wanted default they pass it as the fallback.
    return detail::wholeInt32(value).value_or(fallback);
}

/// A decimal identifier text as the server's integer; 0 when the text is not a decimal number.
int decimalId(const QString &id)
{
    bool ok = false;
    const int value = id.toInt(&ok, 10);
    return ok ? value : 0;
}

/// "#rrggbb": the server keeps no alpha.
QString colorName(const Eigen::Vector4d &rgba)
{
    // fromRgbF takes components from 0 to 1, and name() drops the alpha: (1, 0, 0, 0.5) becomes
    // "#ff0000", which parseColor reads back with an alpha of 1.
    return QColor::fromRgbF(rgba[0], rgba[1], rgba[2], rgba[3]).name();
}

std::optional<Eigen::Vector4d> parseColor(const QString &name)
{
    // setNamedColor also takes short forms and SVG names, so "#f00" and "red" give the same result
    // as "#ff0000": (1, 0, 0, 1). Text it cannot parse leaves the colour invalid.
    QColor color;
    color.setNamedColor(name);
    if (!color.isValid())
        return std::nullopt;
    return Eigen::Vector4d(color.redF(), color.greenF(), color.blueF(), color.alphaF());
}

QJsonObject labelJson(int32_t id, int type, const QString &name, const Eigen::Vector4d &color)
{
    QJsonObject label;
    // Ids of 0 and below are left out. readLayers refuses a label without an id, so such a label
    // can be read back only once it has been given one.
    if (id > 0)
        label.insert("id", id);
    label.insert("type", type);
    label.insert("name", name);
    label.insert("color", colorName(color));
    return label;
}

template <class Layer> QJsonObject layerJson(const Layer &layer, int type)
{
    QJsonObject json;
    if (!layer.id().isEmpty())
        json.insert("id", decimalId(layer.id()));
    json.insert("name", layer.name());
    json.insert("type", type);
    return json;
}

QJsonObject tagJson(const TagType &tag)
{
    QJsonObject json;
    // The numbers are spelled out instead of cast from the enum, so reordering the kinds of
    // TagType does not change the JSON.
    switch (tag.kind) {
    case TagType::Bool:
        json.insert("type_", 0);
        break;
    case TagType::Float:
        json.insert("type_", 1);
        break;
    case TagType::Enum:
        json.insert("type_", 2);
        break;
    }
    if (!tag.id.isEmpty())
        json.insert("id", decimalId(tag.id));
    json.insert("name", tag.name);
    json.insert("color", tag.color.name());
    json.insert("readonly", tag.locked);
    if (tag.kind == TagType::Enum) {
        QJsonArray values;
        for (const TagType::EnumValue &value : tag.enumValues)
            values.append(value.name);
        json.insert("values", values);
    }
    return json;
}

// Reports bad entries by throwing, not by an error text, and fromJson lets the exception pass to
// its caller. A missing or non-array value counts as an empty list, because toArray() then returns
// an empty array.
std::vector<ExternalDataStorage> readStorages(const QJsonValue &json)
{
    std::vector<ExternalDataStorage> storages;
    for (const QJsonValue &entry : json.toArray()) {
        if (!entry.isObject())
            throw std::runtime_error(
                "external_data_storage is supposed to be an array of objects.");
        const QJsonObject object = entry.toObject();
        ExternalDataStorage storage;
        storage.id = intOr(object.value("id"));
        const auto type
            = externalDataSourceTypeFromString(object.value("type").toString().toStdString());
        storage.url = Filesystem::Url(object.value("url").toString().toStdString());
        // All three fields are checked before *type is read. An id of 0 is accepted; a missing one
        // arrives as -1 and is refused.
        if (storage.id < 0 || !type || !storage.url.isValid())
            throw std::runtime_error("external_data_storage contains invalid data.");
        storage.type = *type;
        storages.push_back(std::move(storage));
    }
    return storages;
}

/// Appends the layers of the "layers" array; the first error text stops the reading.
std::optional<std::string>
readLayers(const QJsonArray &layers, ProjectSettings &settings,
           std::vector<std::unique_ptr<Project::PixelwiseLayer>> &pixelwise,
           std::vector<std::unique_ptr<Project::AnnotationLayer>> &geometric)
{
    using PixelwiseLabelType = Project::PixelwiseLabelType;
    using GeometricAnnotationType = Project::GeometricAnnotationType;
    using PixelwiseLayer = Project::PixelwiseLayer;
    using AnnotationLayer = Project::AnnotationLayer;
    // A layer is appended only after all its labels have passed, so an error leaves the complete
    // layers before it in the vectors, but no half-read one.
    for (const QJsonValue &entry : layers) {
        if (!entry.isObject())
            return "Invalid layer";
        const QJsonObject layer = entry.toObject();
        if (!layer.value("name").isString())
            return "Missing layer name";
        const int32_t id = intOr(layer.value("id"));
        if (id == -1)
            return "Missing layer id";
        const int32_t type = intOr(layer.value("type"));
        if (type == -1)
            return "Missing layer type";
        // 0 is a pixelwise layer and 3 a geometric one, the numbers toJson writes. The branches
        // below treat whatever is not 0 as geometric, so no other type may get past this line.
        if (type != 0 && type != 3)
            return "Unsupported layer type";
        if (!layer.value("labels").isArray())
            return "Missing layer labels";
        std::vector<PixelwiseLabelType> labels;
        std::vector<GeometricAnnotationType> kinds;
        for (const QJsonValue &labelEntry : layer.value("labels").toArray()) {
            if (!labelEntry.isObject())
                return "Invalid layer label";
            const QJsonObject label = labelEntry.toObject();
            const int32_t labelId = intOr(label.value("id"));
            if (labelId == -1)
                return "Missing label id";
            if (!label.value("name").isString() || !label.value("color").isString()
                || (type == 0 && !label.value("value").isDouble()))
                return "Missing label value";
            const auto rgba = parseColor(label.value("color").toString());
            if (!rgba)
                return "Invalid color value for label";
            // The mask on the value turns 258 into 2, and a fraction such as 2.5 becomes 0 through
            // the fallback.
            if (type == 0) {
                PixelwiseLabelType t;
                t.id = labelId;
                t.name = label.value("name").toString();
                // The server keeps 8-bit values: the low byte of a whole number, 0 otherwise.
                t.value = uint8_t(uint32_t(intOr(label.value("value"), 0)) & 0xffu);
                t.color = *rgba;
                labels.push_back(std::move(t));
            } else {
                // A missing geometry arrives as -1 and is refused too. The range from 0 to 2 has
                // to hold before the number is cast to GeometricAnnotationKind.
                const int32_t geometry = intOr(label.value("geometry"));
                if (geometry < 0 || geometry > 2)
                    return "Invalid unsupported geometry " + std::to_string(geometry);
                GeometricAnnotationType t;
                t.id = labelId;
                t.name = label.value("name").toString();
                t.color = *rgba;
                t.kind = GeometricAnnotationKind(geometry);
                kinds.push_back(std::move(t));
            }
        }
        const QString name = layer.value("name").toString();
        if (type == 0) {
            // The numeric id is kept as decimal text, which decimalId turns back when the project
            // is written: 17 becomes "17" and then 17 again.
            pixelwise.push_back(
                std::make_unique<PixelwiseLayer>(name, QString::number(id), std::move(labels)));
            // The project type follows from the layers found, so flags are only added here;
            // fromJson empties them beforehand.
            settings.projectType.setFlag(ProjectType::PixelwiseSegmentation);
        } else {
            geometric.push_back(
                std::make_unique<AnnotationLayer>(name, QString::number(id), std::move(kinds)));
            settings.projectType.setFlag(ProjectType::GeometricAnnotations);
        }
    }
    return std::nullopt;
}

}  // namespace

// Throws std::runtime_error for an empty name. The "layers" array holds the pixelwise layers first
// and then the geometric ones, so a mixed order in JSON read earlier is not kept.
QJsonObject Project::toJson(Settings settings, const std::vector<TagType> &tags,
                            const std::vector<std::unique_ptr<PixelwiseLayer>> &pixelwise,
                            const std::vector<std::unique_ptr<AnnotationLayer>> &geometric)
{
    if (settings.name.isEmpty())
        throw std::runtime_error("Invalid project name");
    QJsonObject json;
    if (const int id = settings.projectId(); id >= 0)
        json.insert("id", id);
    json.insert("name", settings.name);
    json.insert("revision", settings.revision);
    json.insert("internal_data_storage", settings.internalDataStorage);

    QJsonArray storages;
    for (const ExternalDataStorage &storage : settings.externalDataStorages)
        storages.append(
            QJsonObject{{"id", storage.id},
                        {"type", QString::fromLatin1(externalDataSourceTypeToString(storage.type))},
                        {"url", QString::fromStdString(storage.url.string())}});
    json.insert("external_data_storage", storages);

    QJsonArray grouping;
    for (const std::string &level : settings.groupingHierarchy)
        grouping.append(QString::fromStdString(level));
    // fromJson looks this key up with exactly the same spelling, so the two must change together.
    json.insert("meta_data", QJsonObject{{"groupingHierachy", grouping}});

    QJsonArray layers;
    for (const auto &layer : pixelwise) {
        QJsonObject object = layerJson(*layer, 0);
        QJsonArray labels;
        for (const PixelwiseLabelType &type : layer->types()) {
            // The label for value 0 is not sent: a layer with the values 0, 1 and 2 goes out with
            // two labels.
            if (type.value == 0)
                continue;
            QJsonObject label = labelJson(type.id, 0, type.name, type.color);
            label.insert("value", int(type.value));
            labels.append(label);
        }
        object.insert("labels", labels);
        layers.append(object);
    }
    for (const auto &layer : geometric) {
        QJsonObject object = layerJson(*layer, 3);
        QJsonArray labels;
        for (const GeometricAnnotationType &type : layer->types()) {
            QJsonObject label = labelJson(type.id, 3, type.name, type.color);
            // The enum's own number goes into the JSON and readLayers accepts 0 to 2, so
            // renumbering GeometricAnnotationKind would change the meaning of descriptions already
            // stored.
            label.insert("geometry", int(type.kind));
            labels.append(label);
        }
        object.insert("labels", labels);
        layers.append(object);
    }
    json.insert("layers", layers);

    QJsonArray tagArray;
    for (const TagType &tag : tags)
        tagArray.append(tagJson(tag));
    json.insert("tags", tagArray);
    return json;
}

// Fills the project in place and in order: settings, storages, grouping, layers, tags. It stops at
// the first error, returned as text or thrown by readStorages, and the settings read until then
// stay in the project. The "id" that toJson writes is not read here.
std::optional<std::string> Project::fromJson(const QJsonObject &json, Project &project)
{
    Settings &settings = project.m_settings;
    if (!json.value("name").isString())
        return "Missing project name";
    settings.name = json.value("name").toString();
    settings.revision = intOr(json.value("revision"), 0);
    // Emptied because readLayers only adds flags; without this, a kind the project no longer has
    // would stay set. The four data types below are set whatever the JSON holds.
    settings.projectType = {};
    settings.dataType = {DataType::Data2DSingleChannel, DataType::Data2DMultiChannel,
                         DataType::Data3DSingleChannel, DataType::Data3DMultiChannel};
    const QJsonValue internal = json.value("internal_data_storage");
    // A missing or non-boolean value means true.
    settings.internalDataStorage = internal.isBool() ? internal.toBool() : true;
    settings.externalDataStorages.clear();
    settings.externalDataStorages = readStorages(json.value("external_data_storage"));

    settings.groupingHierarchy.clear();
    for (const QJsonValue &level :
         json.value("meta_data").toObject().value("groupingHierachy").toArray()) {
        if (!level.isString())
            return "The grouping meta-data must be an array of strings";
        settings.groupingHierarchy.push_back(level.toString().toStdString());
    }

    if (!json.value("layers").isArray())
        return "Missing segmentation layers";
    // Read before replace() empties the lists, since the failure paths below put these indices
    // back.
    const auto keptPixelwise = project.m_pixelwise.activeIndex();
    const auto keptGeometric = project.m_annotations.activeIndex();
    // replace({}) hands over the present layers, so readLayers appends behind them. Until a
    // restore call returns them they are held here alone, so every way out of this section has to
    // go through restore.
    auto pixelwise = project.m_pixelwise.replace({});
    auto geometric = project.m_annotations.replace({});
    std::optional<std::string> error;
    try {
        error = readLayers(json.value("layers").toArray(), settings, pixelwise, geometric);
    } catch (...) {
        // The project keeps the layers appended so far; callers discard it.
        project.m_pixelwise.restore(std::move(pixelwise), keptPixelwise);
        project.m_annotations.restore(std::move(geometric), keptGeometric);
        throw;
    }
    // Runs for success and for an error text alike. After a successful read the first layer
    // becomes the active one; after an error the earlier choice stays.
    project.m_pixelwise.restore(std::move(pixelwise), error ? keptPixelwise : 0);
    project.m_annotations.restore(std::move(geometric), error ? keptGeometric : 0);
    if (error)
        return error;

    if (!json.value("tags").isArray())
        return "Missing tag types";
    project.m_tagSystem.configureFromRemote(json.value("tags").toArray());
    return std::nullopt;
}

}  // namespace Quarvex
