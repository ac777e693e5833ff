#pragma once

#include <Quarvex/Core/Url.h>

#include <cstdint>
#include <optional>
#include <string>

namespace Quarvex {

/// Kind of the external data storage of a server project.
enum class ExternalDataStorageType : int32_t {
    DicomWeb = 1,
};

/// "DICOMWEB" for DicomWeb, "" for any other number.
const char *externalDataSourceTypeToString(ExternalDataStorageType type);

/// The storage kind named exactly (case-sensitively) by the text, or nothing.
std::optional<ExternalDataStorageType> externalDataSourceTypeFromString(const std::string &text);

/// An image storage outside a server project that its datasets may refer to.
struct ExternalDataStorage
{
    int32_t id = 0;  ///< the storage's number on the server
    ExternalDataStorageType type = ExternalDataStorageType::DicomWeb;
    Filesystem::Url url;

    bool operator==(const ExternalDataStorage &other) const
    {
        return id == other.id && type == other.type && url.string() == other.url.string();
    }
};

}  // namespace Quarvex
