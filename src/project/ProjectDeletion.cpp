/*
 * Removes datasets in three stages: the list is narrowed to the project's own records, the storage
 * is asked to delete them, and where it does not announce the edit itself the records are taken
 * out here. Each record's ownership passes through takeOut to the deleting loop, which needs the
 * descriptor alive to work out its file paths. One closing announcement covers the whole batch.
 */
#include "project/ProjectDeletion.h"

#include "dataset/DataDescriptor.h"
#include "dataset/DataSet.h"
#include "dataset/ProjectStorage.h"
#include "project/Experiments.h"
#include "project/Project.h"
#include "project/ProjectFolder.h"
#include "project/ProjectParts.h"

#include <Quarvex/Core/Log.h>

#include <algorithm>
#include <memory>

namespace Quarvex {

namespace {

/// The files a local project holds for one dataset.
std::vector<QString> ownedFiles(const Project &project, const DataDescriptor &descriptor)
{
    // Collects candidate paths without checking that they exist. With root /p, id a1 and a
    // pixelwise record of layer L, the thumbnails are /p/thumbnails/data/a1.png and
    // /p/thumbnails/labels/L/a1.png.
    const QString root = project.settings().path;
    const QString id = descriptor.identifier();
    std::vector<QString> files;
    if (descriptor.dataSource().isOwnedByProject(false))
        files.push_back(root + "/data/" + id + ".qvf");
    files.push_back(root + "/thumbnails/data/" + id + ".png");
    for (const auto &record : descriptor.pixelwiseRecords()) {
        // This path comes from the record and is not built from the root, so the caller relies on
        // removeFileInside to leave it alone when it lies elsewhere.
        files.push_back(record->dataPath());
        files.push_back(root + "/thumbnails/labels/" + record->projectId() + "/" + id + ".png");
    }
    for (const auto &record : descriptor.geometricAnnotationRecords())
        files.push_back(record->dataPath());
    return files;
}

/// The listed records that belong to the project, each once, in list order.
std::vector<const DataDescriptor *> ownRecords(const ProjectParts &parts,
                                               const std::vector<DataDescriptor *> &list)
{
    // Compares addresses only. With A and B in the project, the list A, B, A, X gives A, B.
    std::vector<const DataDescriptor *> own;
    for (const DataDescriptor *candidate : list)
        if (std::any_of(parts.descriptors.begin(), parts.descriptors.end(),
                        [&](const auto &entry) { return entry.get() == candidate; })
            && std::find(own.begin(), own.end(), candidate) == own.end())
            own.push_back(candidate);
    return own;
}

}  // namespace

ProjectStorage::RecordDeletion ProjectDeletion::prepare(const ProjectParts &parts,
                                                        const ProjectContext &context,
                                                        const std::vector<DataDescriptor *> &list)
{
    const std::vector<const DataDescriptor *> own = ownRecords(parts, list);
    if (own.empty())
        return {};
    return context.storage().prepareRecordDeletion(context, own);
}

bool ProjectDeletion::deleteDescriptors(Project &project, const ProjectParts &parts,
                                        const std::vector<DataDescriptor *> &list,
                                        std::size_t *refused)
{
    const std::vector<const DataDescriptor *> own = ownRecords(parts, list);
    // Set before the early return, so the caller can read the count whatever the outcome.
    if (refused)
        *refused = 0;
    if (own.empty())
        return false;
    const ProjectContext &context = project;
    const ProjectStorage::Deletion deletion = context.storage().deleteRecords(context, own);
    if (refused)
        *refused = deletion.refused.size();
    // The records stay in the list for now. With three asked for, one refusal gives true and three
    // give false.
    if (deletion.shows == ProjectStorage::RecordEdit::Announced)
        return deletion.refused.size() < own.size();
    bool deleted = false;
    // Walks the caller's list, repeats included. A repeat may point to a descriptor already
    // destroyed, so it must only be compared, as takeOut does, and not dereferenced.
    for (DataDescriptor *candidate : list) {
        std::unique_ptr<DataDescriptor> descriptor = takeOut(project, parts, candidate);
        if (!descriptor)
            continue;
        if (project.type() == Project::Type::Local) {
            const QString root = project.settings().path;
            for (const QString &file : ownedFiles(project, *descriptor))
                ProjectFolder::removeFileInside(root, file);
        }
        // The descriptor goes only after its files, since their paths were read from it.
        descriptor.reset();
        deleted = true;
    }
    if (deleted)
        parts.announce.descriptorsDeleted();
    return deleted;
}

std::unique_ptr<DataDescriptor>
ProjectDeletion::takeOut(Project &project, const ProjectParts &parts, const DataDescriptor *record)
{
    auto &descriptors = parts.descriptors;
    const auto it = std::find_if(descriptors.begin(), descriptors.end(),
                                 [&](const auto &entry) { return entry.get() == record; });
    if (it == descriptors.end())
        return nullptr;
    // Moved out before the erase, which would otherwise destroy the descriptor that the steps
    // below still use.
    std::unique_ptr<DataDescriptor> descriptor = std::move(*it);
    descriptors.erase(it);
    // The loaded dataset refers to its record: it leaves, unsaved, before the record does.
    if (project.currentDataSet() && &project.currentDataSet()->descriptor() == descriptor.get())
        project.unloadCurrentDataSet(nullptr);
    // Receivers get a descriptor that has left the list but is still alive.
    parts.announce.beforeDescriptorDeleted(descriptor.get());
    project.experiments().removeDataFromDescriptor(descriptor.get());
    return descriptor;
}

}  // namespace Quarvex
