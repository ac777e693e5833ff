/*
 * Derives the server project number from the path on each call, so it follows any change of path,
 * and matches image dimensions to the accepted data types.
 */
#include "project/ProjectSettings.h"

#include "project/ProjectPath.h"

namespace Quarvex {

int ProjectSettings::projectId() const
{
    return ProjectHelpers::splitProjectPathIntoServerAndId(path.toStdString()).projectId;
}

// Tests exactly one flag: one slice with three channels needs Data2DMultiChannel, whatever else is
// set.
bool isDatasetCompatible(const Flags<ProjectDataType> &dataType, const ImageMetadata &metadata)
{
    const bool is2D = metadata.slices == 1;
    const bool singleChannel = metadata.channels == 1;
    if (is2D)
        return dataType.testFlag(singleChannel ? ProjectDataType::Data2DSingleChannel
                                               : ProjectDataType::Data2DMultiChannel);
    return dataType.testFlag(singleChannel ? ProjectDataType::Data3DSingleChannel
                                           : ProjectDataType::Data3DMultiChannel);
}

}  // namespace Quarvex
