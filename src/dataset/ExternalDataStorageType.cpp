/*
 * Translates the external storage kind to and from text; both directions must share one spelling
 * for a kind to survive a round trip.
 */
#include "dataset/ExternalDataStorageType.h"

namespace Quarvex {

const char *externalDataSourceTypeToString(ExternalDataStorageType type)
{
    return type == ExternalDataStorageType::DicomWeb ? "DICOMWEB" : "";
}

std::optional<ExternalDataStorageType> externalDataSourceTypeFromString(const std::string &text)
{
    if (text == "DICOMWEB")
        return ExternalDataStorageType::DicomWeb;
    return std::nullopt;
}

}  // namespace Quarvex
