#pragma once

#include "dataset/ExternalDataStorageType.h"
#include "dataset/ImageMetadata.h"

#include <Quarvex/Core/Flags.h>
#include <Quarvex/Core/Url.h>

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

namespace Quarvex {

/// Kinds of annotation a project uses; stored as the "projectType" number. Bits 4 and 8 only
/// occur in files of older formats and are kept as read.
enum class ProjectType : int32_t {
    PixelwiseSegmentation = 1,
    ImagewiseClassification = 2,
    GeometricAnnotations = 16,
};
QVX_DECLARE_FLAG_OPERATORS(ProjectType)

/// Kinds of image a project accepts; stored as the "dataType" number.
enum class ProjectDataType : int32_t {
    Data2DSingleChannel = 1,
    Data2DMultiChannel = 2,
    Data3DSingleChannel = 4,
    Data3DMultiChannel = 8,
};
QVX_DECLARE_FLAG_OPERATORS(ProjectDataType)

/// Name, location, accepted data and server-side settings of a project.
struct ProjectSettings
{
    QString name;
    /// Local project: absolute folder; server project: its address; in-memory project: empty.
    QString path;
    Flags<ProjectType> projectType;
    Flags<ProjectDataType> dataType;
    bool internalDataStorage = true;
    std::vector<ExternalDataStorage> externalDataStorages;
    /// Grouping keys of the database view, outermost first.
    std::vector<std::string> groupingHierarchy{"Patient", "Study", "Series"};
    /// Opaque to the project: the tool framework's list of switched-off tools.
    QString disabledActions;
    int32_t revision = 0;

    /// The number of a server project taken from path; -1 for any other path.
    int projectId() const;
};

/// What the settings dialog asks applySettingsChange to change.
struct ProjectSettingsUpdate
{
    QString name;
    QString path;  ///< the wanted project folder
    QString disabledActions;
    Flags<ProjectDataType> dataType;
};

/// Whether the data-type flags accept an image of that kind (2D: one slice; single-channel:
/// one channel).
bool isDatasetCompatible(const Flags<ProjectDataType> &dataType, const ImageMetadata &metadata);

}  // namespace Quarvex
