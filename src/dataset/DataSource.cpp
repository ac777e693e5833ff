/*
 * Converts the description of where an image lies and how it is loaded between server JSON, an
 * image set's component and the stored Properties block. fromJson() and fromImage() build a new
 * source, while configure() overwrites one in place from the block that configuration() writes.
 * Empty optional fields are left out of the block, so their absence survives a round trip.
 * Ownership is read from externalId or path, which is why both builders clear the path of an image
 * the project or server keeps.
 */
#include "dataset/DataSource.h"

#include "dataset/JsonNumbers.h"

#include <Quarvex/Core/Error.h>
#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/PropertiesIO.h>
#include <Quarvex/Data/DataSourceComponent.h>
#include <Quarvex/Data/SharedImageSet.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <stdexcept>

namespace Quarvex {

namespace {

// The value std::stoull reads from the start of the text; none without digits or out of range.
std::optional<uint64_t> leadingUInt64(const std::string &text)
{
    try {
        // Trailing text is ignored: "42abc" gives 42. Empty text or "abc" throws
        // std::invalid_argument and a number above 64 bits std::out_of_range, both caught below.
        return static_cast<uint64_t>(std::stoull(text));
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

}  // namespace

DataSource DataSource::ownedFileSource()
{
    DataSource source;
    source.loader = "IO.QuarvexFileIo";
    return source;
}

std::optional<DataSource> DataSource::fromJson(const QJsonObject &json)
{
    DataSource source;
    const int32_t externalStorage
        = detail::wholeInt32(json.value(QStringLiteral("external_storage_id"))).value_or(-1);
    // Filled even with the fallback -1, so the check at the end can dereference it; a missing,
    // malformed or negative id ends there as no external storage, while 0 is kept as a valid one.
    source.externalId = externalStorage;
    source.path = json.value(QStringLiteral("path")).toString().toStdString();
    source.loader = json.value(QStringLiteral("loader")).toString().toStdString();
    const int32_t imageIndex
        = detail::wholeInt32(json.value(QStringLiteral("image_index"))).value_or(0);
    source.imageIndex = static_cast<uint64_t>(static_cast<int64_t>(imageIndex));
    // toString() gives an empty string for a value that is not a JSON string, so a hash sent as a
    // number is read as no hash.
    source.hash = leadingUInt64(json.value(QStringLiteral("hash")).toString().toStdString());

    const QJsonObject loaderOptions = json.value(QStringLiteral("loader_options")).toObject();
    const QByteArray optionsText = QJsonDocument(loaderOptions).toJson(QJsonDocument::Compact);
    // The options reach Properties by way of compact JSON text; a missing "loader_options" becomes
    // an empty object. When the conversion fails, the source is still returned, with default
    // options.
    if (auto options = PropertiesIO::loadFromString(
            std::string_view(optionsText.constData(), size_t(optionsText.size())),
            PropertiesIO::JSON)) {
        source.options = std::move(*options);
        source.options.setName({});
    } else {
        QVX_LOG_ERROR("Vindra.DataSet",
                      "Could not convert the data_source.loader_options to Properties");
    }

    // Without an external storage the server stores the image itself; a path sent along is stale.
    if (*source.externalId < 0) {
        source.externalId.reset();
        source.path.clear();
    }
    return source;
}

std::optional<DataSource> DataSource::fromImage(const SharedImageSet &imageSet, bool ownedByProject)
{
    std::optional<DataSource> result;
    if (ownedByProject)
        result = ownedFileSource();
    const auto *component = imageSet.components().get<DataSourceComponent>();
    if (!component || component->sources().size() != 1)
        return result;
    const DataSourceComponent::DataSourceInfo &entry = component->sources().front();
    DataSource source;
    source.path = ownedByProject ? std::string() : entry.filename;
    source.loader = entry.ioAlgorithmName;
    source.options = entry.config;
    // A negative index widens with its sign, as the platform stores it.
    source.imageIndex = uint64_t(int64_t(entry.imageIndex));
    // externalId and hash stay empty here, since neither is taken from the component entry.
    return source;
}

void DataSource::configure(const Properties &properties)
{
    int32_t storage = 0;
    if (properties.param("externalId", storage))
        externalId = storage;
    else
        externalId.reset();
    if (!properties.param("path", path))
        throw FileFormatError("Missing data source path");
    if (!properties.param("loader", loader))
        throw FileFormatError("Missing data source loader");
    static const std::string kLoaderOptions = "loaderOptions";  // made once, not per record
    if (const Properties *loaderOptions = properties.subProperties(kLoaderOptions)) {
        // Most sources have no options: nothing to copy then.
        if (loaderOptions->params().empty() && loaderOptions->subProperties().empty())
            options.clear();
        else
            options = *loaderOptions;
        options.setName({});
    }
    // Reset first, so a block without "imageIndex" gives 0 instead of the index this object held
    // before.
    imageIndex = 0;
    properties.param("imageIndex", imageIndex);
    uint64_t storedHash = 0;
    if (properties.param("hash", storedHash))
        hash = storedHash;
    else
        hash.reset();
}

void DataSource::configuration(Properties &properties) const
{
    if (externalId)
        properties.setParam("externalId", *externalId);
    properties.setParam("path", path);
    properties.setParam("loader", loader);
    Properties *loaderOptions = properties.getOrAddSubProperties("loaderOptions");
    *loaderOptions = options;
    // The assignment replaced the whole node with the unnamed options, so it is named again with
    // the key configure() looks it up by.
    loaderOptions->setName("loaderOptions");
    properties.setParam("imageIndex", imageIndex);
    if (hash)
        properties.setParam("hash", *hash);
}

bool DataSource::isOwnedByProject(bool serverProject) const
{
    // The two project kinds look at different fields: a source with externalId 3 and an empty path
    // is not owned in a server project, but is owned in any other.
    return serverProject ? !externalId.has_value() : path.empty();
}

bool DataSource::operator==(const DataSource &other) const
{
    // The hash counts as well, so two sources for the same file and loader differ when only one of
    // them carries a hash.
    return externalId == other.externalId && path == other.path && loader == other.loader
           && options == other.options && imageIndex == other.imageIndex && hash == other.hash;
}

bool isRemotePath(const QString &path)
{
    return path.startsWith(QLatin1String("http://")) || path.startsWith(QLatin1String("https://"))
           || path.startsWith(QLatin1String("pacs://"));
}

}  // namespace Quarvex
