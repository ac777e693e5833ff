#pragma once

#include "dataset/GeometricAnnotation.h"

#include <Quarvex/Core/Properties.h>
#include <Quarvex/Data/DataList.h>
#include <Quarvex/Data/OwningDataList.h>

#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Quarvex {

class DataDescriptor;
class Progress;
class Project;
class SharedImageSet;

namespace Vindra {

class SaveFailureQuestions;

/// Access to one local project folder from inside a host application: opens it (upgrading older
/// versions), finds, loads and adds datasets as host data, moves landmarks between the host's
/// point sets and the project's annotation files, and writes the project file back. Failures
/// are logged (category "Vindra.ProjectWrapper") and returned as false, null or empty results.
/// The destructor closes the project. GUI thread.
class ProjectWrapper
{
public:
    /// Take the folder's "lock" file while the project is open and refuse a locked folder. The
    /// plug-in leaves it off: the host works on projects the application may have open.
    bool lockProject = false;
    /// addData() stores a copy of the image in the project instead of linking its file.
    bool copyData = false;
    /// addData() updates the dataset created from the same file instead of adding another.
    bool updateExisting = true;
    /// Progress of imports and loads; not owned, may be null.
    Progress *progress = nullptr;

    ProjectWrapper();
    ~ProjectWrapper();
    ProjectWrapper(const ProjectWrapper &) = delete;
    ProjectWrapper &operator=(const ProjectWrapper &) = delete;

    bool load(const std::string &path);
    bool save();

    Project *project() const { return m_project.get(); }
    /// What the last failure of load(), save() or addData() was, in words for the user ("" when
    /// none failed yet); the same text goes to the log.
    const std::string &lastError() const { return m_lastError; }

    /// The first dataset of that exact name, in project order; null when none.
    DataDescriptor *findData(const std::string &name) const;
    /// The dataset an image loaded by this wrapper came from (its "id" property); null for other
    /// images.
    DataDescriptor *descriptorOf(const SharedImageSet &image) const;
    /// Loads the dataset as the project's current dataset: its image and, when the active layer
    /// has one, its label map (both owned by the dataset).
    DataList loadAsCurrent(DataDescriptor *descriptor);
    /// Copies of the dataset's image (with its landmarks), optionally its active label map and
    /// its related images (each followed by its label map).
    OwningDataList loadData(const DataDescriptor *descriptor, bool withLabelMap, bool withRelated);
    OwningDataList loadData(const std::string &name, bool withLabelMap, bool withRelated);
    /// Adds the image as a new dataset, or updates the one created from the same file; the
    /// dataset when something was added or changed, else null.
    DataDescriptor *addData(const SharedImageSet &image, const SharedImageSet *labelMap,
                            const std::vector<bool> &tags, const std::string &comments);

    /// Puts the dataset's landmarks into the image's point set "SweepPointCorr".
    void loadLandmarks(SharedImageSet &image, const DataDescriptor &descriptor);
    /// Writes the image's point sets as the landmarks of its dataset, keeping the file's boxes
    /// and lines; the file is left untouched while the point sets hold exactly the landmarks
    /// loaded into them. True when the file holds the point sets' landmarks afterwards.
    bool saveLandmarks(SharedImageSet *image);

    /// Who answers a failed save of the current dataset (Discard, Export, Retry); installed as
    /// the open project's failure callback. Not owned; must outlive the wrapper's project.
    void setFailureQuestions(SaveFailureQuestions *questions);

private:
    void cleanUp();
    /// Logs the failure and keeps it as lastError().
    void fail(std::string message);

    std::unique_ptr<Project> m_project;
    std::unique_ptr<Properties> m_uiSettings;
    QString m_lockPath;
    SaveFailureQuestions *m_questions = nullptr;
    std::string m_lastError;
    /// Landmarks put into each image's point set by loadLandmarks(), by dataset identifier.
    std::vector<std::pair<QString, std::vector<std::pair<Eigen::Vector3d, int>>>> m_loadedLandmarks;
};

}  // namespace Vindra
}  // namespace Quarvex
