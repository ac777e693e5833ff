#pragma once

#include "dataset/ImageMetadata.h"

#include <Quarvex/Core/Properties.h>

#include <QHash>
#include <QString>

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace Quarvex::IO {

/// One row of the table of formats the application can write.
struct OutputFormat
{
    QString name;
    QString extension;  // without the leading dot; "nii.gz" keeps its inner dot
    std::string algoName;
    bool supportsSingleFile = false;
    bool supportsMultipleImages = false;
    bool supportsShiftScale = false;
    bool supportsMultipleLayers = false;
    Properties writerOptions;
    std::function<bool(const ImageMetadata &)> canExport;
};

/// One (extension, loader) pair of the loadable formats.
struct InputFormat
{
    QString name;
    QString extension;
    std::string algoName;
};

/// The export formats whose writer the platform can create, in fixed order; built once.
const std::vector<OutputFormat> &outputFormats();

/// Every extension with each loader that claims it; built once.
const std::vector<InputFormat> &inputFormats();

/// Whether some loader claims the path's known extension; "dcm" only with `includeDicom`, "raw"
/// never.
bool maybeLoadable(const QString &path, bool includeDicom);

/// The path without its known extension when a loader claims that extension.
QString stripKnownExtension(QString path);

namespace Internal {

/// Extension as a loader reports it → loader ids in discovery order, without excluded loaders;
/// "dcm" maps to the DICOM file loader only, "svg" is absent. Built once.
const std::unordered_map<QString, std::vector<std::string>> &extensionToAlgoMap();

/// Last dot-separated section of the path, the last two when that is exactly "gz"; lower case.
QString knownExtension(const QString &path);

}  // namespace Internal
}  // namespace Quarvex::IO
