#pragma once

#include "dataset/LayerList.h"
#include "dataset/ProjectAnnouncements.h"
#include "dataset/ProjectContext.h"
#include "project/CurrentDataSetSlot.h"
#include "project/ProjectSettings.h"

#include <memory>
#include <vector>

namespace Quarvex {

class DataDescriptor;

/// The collaborators that hold a project's mutable state. The project hands them to the code
/// that implements its larger operations (reading the project block, import, merge, layer
/// changes, deletion, dataset loading); nothing else gets them.
struct ProjectParts
{
    ProjectSettings &settings;
    std::vector<std::unique_ptr<DataDescriptor>> &descriptors;
    LayerList<ProjectContext::PixelwiseLayer> &pixelwise;
    LayerList<ProjectContext::AnnotationLayer> &annotations;
    CurrentDataSetSlot &currentDataSet;
    /// The project's own signals, emitted on request.
    ProjectAnnouncements &announce;
};

}  // namespace Quarvex
