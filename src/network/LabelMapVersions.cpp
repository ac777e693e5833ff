/*
 * Lists, downloads and renames the stored versions of a label map layer. The layer address comes
 * from labelMapLayerUrl(), and withQuery() adds the sub-path and the one query item that tells the
 * requests apart. The three request functions call initManager() before they send. Parsing the
 * list is separate from fetching it, so parseLabelMapVersions() works on bytes from elsewhere too.
 */
#include "network/LabelMapVersions.h"

#include "common/JsonText.h"
#include "network/Network.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Url.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <QUrlQuery>

namespace Quarvex::Network {

namespace {

// The suffix is joined to the address as text and the query is set afterwards, replacing one
// already there. The given URL should therefore carry no query of its own, or the suffix would
// land inside it. A layer address ending in "/layers/3" with "/download", "version" and "7" ends
// in "/layers/3/download?version=7".
Filesystem::Url withQuery(const Filesystem::Url &url, const QString &suffix, const QString &key,
                          const QString &value)
{
    QUrl address(QString::fromStdString(url.string()) + suffix);
    QUrlQuery query;
    query.addQueryItem(key, value);
    address.setQuery(query);
    return Filesystem::Url(address.toEncoded(QUrl::FullyEncoded).toStdString());
}

}  // namespace

Filesystem::Url labelMapLayerUrl(const QString &projectUrl, const QString &dataSetId,
                                 const QString &layerId)
{
    // The path below starts with a slash, so trailing ones are removed first; otherwise a project
    // URL ending in "/" would give a double slash.
    QString base = projectUrl;
    while (base.endsWith('/'))
        base.chop(1);
    // Encoding turns a "/" in an id into "%2F", so it cannot add a path segment. Both ids must go
    // into one arg() call: with chained calls, the "%2" of such a "%2F" would be taken for the
    // second placeholder.
    const QString path = QStringLiteral("/datasets/%1/layers/%2")
                             .arg(QString::fromUtf8(QUrl::toPercentEncoding(dataSetId)),
                                  QString::fromUtf8(QUrl::toPercentEncoding(layerId)));
    return Filesystem::Url(QUrl(base + path).toEncoded(QUrl::FullyEncoded).toStdString());
}

std::vector<LabelMapVersionInfo> parseLabelMapVersions(const QByteArray &body)
{
    std::vector<LabelMapVersionInfo> versions;
    const QJsonDocument document = Utils::jsonDocument(body);
    if (!document.isArray())
        return versions;
    for (const QJsonValue &value : document.array()) {
        // An element that is not an object becomes an empty one and is still listed, with id 0,
        // version 0 and empty texts.
        const QJsonObject entry = value.toObject();
        LabelMapVersionInfo info;
        info.id = entry.value("id").toInt(0);
        const QJsonValue name = entry.value("name");
        // The placeholder text is dropped, so callers need to test only for an empty name.
        if (name.isString() && name.toString() != QLatin1String("<unnamed>"))
            info.name = name.toString();
        const QJsonValue version = entry.value("version");
        // A missing field is undefined rather than null in Qt, so it takes the second branch and
        // gives 0; an explicit null gives -1.
        info.version = version.isNull() ? -1 : version.toInt(0);
        const QJsonValue modified = entry.value("last_modified");
        if (modified.isString())
            info.lastModified = modified.toString();
        const QJsonValue creator = entry.value("creator");
        if (creator.isObject() && creator.toObject().value("display_name").isString())
            info.creator = creator.toObject().value("display_name").toString();
        versions.push_back(info);
    }
    return versions;
}

std::vector<LabelMapVersionInfo> getLabelMapVersions(const Filesystem::Url &layerUrl,
                                                     AuthorizationProvider &provider)
{
    initManager();
    const JsonResponseLimit jsonLimit;
    const Response response
        = blockingRequest(withQuery(layerUrl, {}, "all_versions", "true"), provider,
                          RequestType::Get, ContentType::None, {}, true, nullptr);
    if (!isSuccessStatus(response.status))
        return {};
    return parseLabelMapVersions(response.bytes());
}

std::optional<std::vector<uint8_t>> downloadLabelMapVersion(const Filesystem::Url &layerUrl,
                                                            int version,
                                                            AuthorizationProvider &provider,
                                                            Progress::Task *task)
{
    initManager();
    // The body is the stored file and not JSON, so no JsonResponseLimit is set up here as it is
    // for the version list.
    const Response response = blockingRequest(
        withQuery(layerUrl, QStringLiteral("/download"), "version", QString::number(version)),
        provider, RequestType::Get, ContentType::None, {}, true, task);
    if (!isSuccessStatus(response.status)) {
        QVX_LOG_WARN("", "Could not retrieve specific version of labelmap from server");
        return std::nullopt;
    }
    return response.body;
}

bool updateLabelMapName(const Filesystem::Url &layerUrl, int version, const QString &name,
                        AuthorizationProvider &provider)
{
    initManager();
    QJsonObject object;
    object.insert("name", name);
    // Going through QJsonDocument escapes quotes and line breaks in the name. An empty name is
    // sent as an empty string, not left out.
    const QByteArray body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    const Response response
        = blockingRequest(withQuery(layerUrl, {}, "version", QString::number(version)), provider,
                          RequestType::Put, ContentType::Json, bodyView(body), false, nullptr);
    if (!isSuccessStatus(response.status)) {
        QVX_LOG_WARN("", "Could not update labelmap comment");
        return false;
    }
    return true;
}

}  // namespace Quarvex::Network
