#pragma once

#include <Quarvex/Core/Properties.h>

#include <cstdint>
#include <optional>
#include <string>

class QJsonObject;
class QString;

namespace Quarvex {

class SharedImageSet;

/// Where a dataset's image lies and which platform loader reads it with which options.
struct DataSource
{
    /// External data storage of a server project that holds `path`.
    std::optional<int32_t> externalId;
    /// File path, web address or loader address (UTF-8); relative to the project folder when
    /// relative; empty when the project owns the image.
    std::string path;
    /// Identifier of the platform IO algorithm, e.g. "IO.QuarvexFileIo".
    std::string loader;
    /// The loader's parameters; unnamed.
    Properties options;
    /// Which of the image sets the loader returns (0 = first).
    uint64_t imageIndex = 0;
    /// Opaque number the server gives with the source; kept and written back.
    std::optional<uint64_t> hash;

    /// Source of an image the project holds as its own native file.
    static DataSource ownedFileSource();

    /// Source from the "data_source" object of the server's dataset JSON. Malformed values fall
    /// back to defaults; a source without a valid external storage loses its path.
    static std::optional<DataSource> fromJson(const QJsonObject &json);

    /// Source from the single entry of the image set's data-source component; `ownedByProject`
    /// drops the path (the project or server keeps the file) and gives the owned-file source when
    /// there is no single entry. Nothing otherwise.
    static std::optional<DataSource> fromImage(const SharedImageSet &imageSet, bool ownedByProject);

    /// Fills this source from a "dataSource" block; throws std::runtime_error when "path" or
    /// "loader" is missing (fields read before that keep their new values).
    void configure(const Properties &properties);
    /// Writes the "dataSource" block content into the given node.
    void configuration(Properties &properties) const;

    /// Whether the image belongs to the project: in a server project when it lies in no
    /// external storage, otherwise when it has no path.
    bool isOwnedByProject(bool serverProject) const;

    bool operator==(const DataSource &other) const;
    bool operator!=(const DataSource &other) const { return !(*this == other); }
};

/// True when the text starts with "http://", "https://" or "pacs://" (case-sensitive).
bool isRemotePath(const QString &path);

}  // namespace Quarvex
