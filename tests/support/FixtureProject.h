#pragma once

#include <QString>

#include <memory>

namespace Quarvex {
class Project;
}

namespace Quarvex::Testing {

/// What the fixture project holds besides its datasets.
struct FixtureOptions
{
    /// Number of datasets; the kinds cycle through 2D, 3D, multi-frame 2D and 2D again.
    int datasets = 30;
    /// Real images (stored through the project's import) and thumbnails; without them only the
    /// records are made (fast, for very large projects whose images nobody opens).
    bool images = true;
    /// Without images: still write a small synthetic thumbnail file per dataset.
    bool thumbnails = false;
    /// Number of distinct patients the datasets spread over.
    int patients = 7;
};

/// Writes a local project for the GUI tests and demonstrations into `folder`: label-map layers
/// "Liver" and "Lesion", the annotation layer "Marks", the tags "Reviewed" (yes/no), "Quality"
/// (unrated, good, poor) and "Score" (number), the licences "Open Data" and "Restricted", and
/// the datasets. Datasets spread over patients, studies and series ("id|||display" values, some
/// with an empty display text, some without a study), carry varied tags and licences, some
/// comments, a few are read-only, every fifth has a label map in "Liver" and every seventh is
/// marked annotated. Writes "project.xml" and returns the open project; throws
/// std::runtime_error when the folder cannot be written.
std::unique_ptr<Project> writeFixtureProject(const QString &folder, const FixtureOptions &options);

/// Opens a project that writeFixtureProject() wrote.
std::unique_ptr<Project> openFixtureProject(const QString &folder, bool readOnly = false);

}  // namespace Quarvex::Testing
