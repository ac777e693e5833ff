#pragma once

#include <Quarvex/Core/Expected.h>

#include <QString>

#include <string>

namespace Quarvex {

class DataDescriptor;
class Progress;
class Project;
class SharedImageSet;

/// Per-dataset files that a project writes outside the editing of a loaded dataset: label maps
/// brought in from files and the thumbnails missing from a local project folder. Runs on the
/// calling thread.
class ProjectLabelMaps
{
public:
    /// Normalises the file's label map to unsigned 8 bit, checks it against the image and
    /// stores it in the dataset's layer 0 with its thumbnail.
    static Utils::Expected<void, std::string>
    addLabelMapToProject(Project &project, const SharedImageSet &image, DataDescriptor *descriptor,
                         const QString &path, Progress *progress);
    /// Local projects only: renders every dataset thumbnail and every thumbnail of a label-map
    /// layer holding data that is not on disk. Failures leave that thumbnail missing.
    static void generateMissingThumbnails(const Project &project, Progress *progress);
};

}  // namespace Quarvex
