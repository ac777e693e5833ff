/*
 * Gathers what is sent to the server to create a dataset; the sending itself happens elsewhere. A
 * JSON description is built from the record, the image's metadata and the tag values. To it are
 * added the source of the pixels, the loader with its options and, when one can be made, a
 * thumbnail. The pixels are named by a path in an external storage or sent as file bytes, never
 * both. A problem found on the way ends the work with a message instead of a dataset.
 */
#include "io/ServerDatasets.h"

#include "dataset/DataDescriptor.h"
#include "dataset/ImageMetadata.h"
#include "dataset/ProjectContext.h"
#include "dataset/RemoteTagValue.h"
#include "io/ServerProjectStorage.h"
#include "io/Thumbnail.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/PropertiesIO.h>
#include <Quarvex/Data/Modality.h>
#include <Quarvex/Data/SharedImageSet.h>

#include <QJsonArray>

namespace Quarvex::IO {

namespace {

// Value i of the record is paired with `tagTypes[i]`, so both must follow the same order. The
// result has one entry per tag type, in that order, even where the record has no value.
QJsonArray tagValuesJson(const DataDescriptor &record, const std::vector<TagType> &tagTypes)
{
    QJsonArray tags;
    for (std::size_t i = 0; i < tagTypes.size(); ++i) {
        bool ok = false;
        const TagValue value = record.tags().getTag(i, &ok);
        QJsonObject tag = remoteTagValue(tagTypes[i], value);
        // Without a value getTag still returns something; removing the member keeps that from
        // being sent as if it had been set.
        if (!ok)
            tag.remove(QStringLiteral("value"));
        tags.append(tag);
    }
    return tags;
}

}  // namespace

QJsonObject serverDatasetDescription(const DataDescriptor &record, const SharedImageSet &image,
                                     const std::vector<TagType> &tagTypes)
{
    const ImageMetadata meta = imageMetadataForDescriptor(record, image);
    QJsonArray grouping;
    // The levels are appended in order, from the outermost entry of the list to the last, and no
    // levels give an empty array.
    for (const std::string &level : meta.grouping)
        grouping.append(QString::fromStdString(level));
    const QJsonObject metaData{
        {QStringLiteral("dimensions"), QJsonObject{{QStringLiteral("width"), meta.width},
                                                   {QStringLiteral("height"), meta.height},
                                                   {QStringLiteral("slices"), meta.slices},
                                                   {QStringLiteral("channels"), meta.channels}}},
        {QStringLiteral("spacing"), QJsonObject{{QStringLiteral("x"), meta.spacing.x()},
                                                {QStringLiteral("y"), meta.spacing.y()},
                                                {QStringLiteral("z"), meta.spacing.z()}}},
        {QStringLiteral("modality"),
         QString::fromStdString(modalityString(static_cast<Modality>(meta.modality)))},
        {QStringLiteral("image_number"), meta.images},
        {QStringLiteral("byte_size"), qint64(meta.byteSize)},
        {QStringLiteral("pixel_type"), meta.type},
        {QStringLiteral("shift"), meta.shift},
        {QStringLiteral("scale"), meta.scale},
        {QStringLiteral("grouping"), grouping},
    };
    return QJsonObject{{QStringLiteral("name"), record.name()},
                       {QStringLiteral("meta_data"), metaData},
                       {QStringLiteral("tags"), tagValuesJson(record, tagTypes)}};
}

Utils::Expected<Network::NewDataset, std::string>
newServerDataset(const ProjectContext &project, const DataDescriptor &record,
                 const DataSource &source, const SharedImageSet &image,
                 const std::vector<TagType> &tagTypes, QByteArray file, const std::string &fileName)
{
    Network::NewDataset dataset;
    dataset.description = serverDatasetDescription(record, image, tagTypes);
    // The external id alone decides which way the image goes. When it is set, `file` and
    // `fileName` are ignored.
    if (source.externalId) {
        const auto storage = project.findExternalDataStorage(*source.externalId);
        if (!storage)
            return Utils::makeUnexpected(std::string(
                "Internal error: the DataDescriptor references a non-existing externalStorage in "
                "the project"));
        // rfind with position 0 can match only at the start, so this is a prefix test:
        // "studies/1/series/2" passes, while "/studies/1" or a full address is refused. Other
        // kinds of storage take the path unchanged.
        if (storage->type == ExternalDataStorageType::DicomWeb
            && source.path.rfind("studies/", 0) != 0)
            return Utils::makeUnexpected(
                std::string("Paths to DICOMweb data must be relative and start with 'studies/'"));
        dataset.dataSourcePath = source.path;
    } else {
        dataset.file = std::move(file);
        dataset.fileName = fileName;
    }
    dataset.loader = source.loader;
    // The options travel as JSON text, and an empty text is taken as a failed conversion.
    dataset.loaderOptions = PropertiesIO::saveToString(source.options, PropertiesIO::JSON);
    if (dataset.loaderOptions.empty())
        return Utils::makeUnexpected(
            std::string("Internal error: Could not convert resource loader options to JSON"));
    dataset.imageIndex = source.imageIndex;
    // The thumbnail is optional: without one the dataset is still returned and the field keeps its
    // default.
    if (const auto thumbnail = generateThumbnail(image, kDatasetThumbnailSize))
        dataset.thumbnailPng = pngBytes(*thumbnail);
    return dataset;
}

}  // namespace Quarvex::IO
