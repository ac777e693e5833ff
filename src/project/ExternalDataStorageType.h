#pragma once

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

}  // namespace Quarvex
