#pragma once

#include "io/ImageFormats.h"

#include <QString>

#include <optional>
#include <utility>

class QWidget;

namespace Quarvex {

class DataDescriptor;

namespace IO {

/// Asks for a target file and output format for one dataset among the formats that can hold
/// its image; nothing when the user cancels. The dialog remembers its last folder under
/// `dialogKey`. A typed known extension picks its format, a missing one is added.
std::optional<std::pair<OutputFormat, QString>>
getSaveFilename(const DataDescriptor &descriptor, const QString &dialogKey, const QString &caption,
                const QString &startDir, QWidget *parent);

}  // namespace IO
}  // namespace Quarvex
