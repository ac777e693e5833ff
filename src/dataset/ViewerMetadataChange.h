#pragma once

#include "dataset/ViewerMetadata.h"

#include <QJsonObject>

namespace Quarvex {

/// The viewer settings as a record edit in the server's form ({"meta_data": {"viewer": ...}}),
/// the change that stores them where the records are kept.
QJsonObject viewerMetadataChange(const ViewerMetadata &view);

}  // namespace Quarvex
