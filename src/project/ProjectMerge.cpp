/*
 * Takes datasets from one local project into another, matching them by identifier. The comparison
 * helpers first settle, once for the whole run, whether tags, label maps and annotation files can
 * be carried over as they are. Each record of the other project is then either added, with its
 * image stored or its link rebased, or used to update its counterpart, and both cases share the
 * steps that copy description, tags and label files. Signals are held back during the loop and
 * sent after it. A dry run moves on to the next record before anything is written.
 */
#include "project/ProjectMerge.h"

#include "common/Utils.h"
#include "dataset/DataDescriptor.h"
#include "dataset/DataDescriptorIntake.h"
#include "dataset/DataSet.h"
#include "io/AtomicWrite.h"
#include "project/Project.h"
#include "project/ProjectParts.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Progress.h>
#include <Quarvex/Core/Signal.h>
#include <Quarvex/Core/Url.h>
#include <Quarvex/Data/SharedImageSet.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <cstdio>
#include <optional>

namespace Quarvex {

namespace {

// Order counts, because tag values are matched to their types by index: types A, B against B, A do
// not match even though the same tags exist on both sides.
bool tagTypesMatch(const TagSystem &a, const TagSystem &b)
{
    const auto &x = a.tagTypes();
    const auto &y = b.tagTypes();
    if (x.size() != y.size())
        return false;
    for (std::size_t i = 0; i < x.size(); ++i)
        if (x[i].name != y[i].name || x[i].kind != y[i].kind || x[i].enumValues != y[i].enumValues)
            return false;
    return true;
}

/// Layer by layer, the same number of types, pairwise alike by `sameType`.
template <class Layers, class SameType>
bool layerTypesMatch(const Layers &x, const Layers &y, SameType sameType)
{
    if (x.size() != y.size())
        return false;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const auto &s = x[i]->types();
        const auto &t = y[i]->types();
        if (s.size() != t.size())
            return false;
        for (std::size_t j = 0; j < s.size(); ++j)
            if (!sameType(s[j], t[j]))
                return false;
    }
    return true;
}

// Label files are copied unchanged, so the stored numbers must mean the same in both projects;
// hence the value is compared as well as the name.
bool labelLayersMatch(const Project &a, const Project &b)
{
    return layerTypesMatch(
        a.pixelwiseLayers(), b.pixelwiseLayers(),
        [](const auto &s, const auto &t) { return s.name == t.name && s.value == t.value; });
}

bool annotationLayersMatch(const Project &a, const Project &b)
{
    return layerTypesMatch(a.geometricAnnotationLayers(), b.geometricAnnotationLayers(),
                           [](const auto &s, const auto &t) { return s.name == t.name; });
}

/// Tag by tag in this project's order; an empty list equals any list and NaN equals nothing.
bool tagValuesEqual(const TagSystem &tags, const std::vector<TagValue> &a,
                    const std::vector<TagValue> &b)
{
    if (a.empty() || b.empty())
        return true;
    const auto &types = tags.tagTypes();
    for (std::size_t i = 0; i < types.size(); ++i) {
        // A list shorter than the tag types counts as different: with three types and lists of two
        // and three values, the loop returns false at index 2.
        if (i >= a.size() || i >= b.size())
            return false;
        switch (types[i].kind) {
        case TagType::Bool:
            if (a[i].asBool() != b[i].asBool())
                return false;
            break;
        case TagType::Enum:
            if (a[i].asEnum() != b[i].asEnum())
                return false;
            break;
        case TagType::Float:
            if (!(a[i].asFloat() == b[i].asFloat()))
                return false;
            break;
        default:
            // Kinds without a comparison of their own count as different, so their values are
            // copied rather than taken as equal.
            return false;
        }
    }
    return true;
}

/// Copies source over target through a temporary file beside the target, so that a failed
/// copy leaves the target as it was. False (logged) when the copy did not happen.
bool replaceFile(const QString &source, const QString &target)
{
    if (!QFileInfo(source).isFile()) {
        QVX_LOG_ERROR("", "Could not copy {}: the file does not exist", source.toStdString());
        return false;
    }
    if (!IO::atomicCopy(source, target)) {
        QVX_LOG_ERROR("", "Could not copy {} to {}", source.toStdString(), target.toStdString());
        return false;
    }
    return true;
}

/// A linked dataset's relative path names a file next to the other project: the same file seen
/// from this project's folder.
DataSource rebaseRelativeSource(DataSource source, const Project &from, const Project &to)
{
    // An empty path or one with a URL scheme does not depend on the project folder and is kept.
    if (source.path.empty() || !Filesystem::Url(source.path).scheme().empty())
        return source;
    const QString path = QString::fromStdString(source.path);
    if (!QFileInfo(path).isRelative())
        return source;
    // With the other project in /a/p and this one in /a/q, img/x.png becomes /a/p/img/x.png and
    // then ../p/img/x.png.
    const QString absolute = QDir::cleanPath(QDir(from.settings().path).absoluteFilePath(path));
    source.path = QDir(to.settings().path).relativeFilePath(absolute).toStdString();
    return source;
}

}  // namespace

ProjectMergeResult ProjectMerge::importDescriptorsFromProject(Project &project,
                                                              const ProjectParts &parts,
                                                              const Project &other,
                                                              Flags<ImportProjectOption> options,
                                                              bool dryRun, Progress *progress)
{
    ProjectMergeResult result;
    // A refusal leaves ok false. The folder test also rules out merging a project into itself,
    // where adding records would grow the very list the loop walks over. Cleaning the paths makes
    // /a/p/ and /a/p equal.
    if (project.type() == Project::Type::Remote || other.type() == Project::Type::Remote
        || project.type() != Project::Type::Local
        || QDir::cleanPath(project.settings().path) == QDir::cleanPath(other.settings().path))
        return result;

    // The open dataset is saved and unloaded before the loop, which may replace the label files
    // beneath it. A dry run leaves it open.
    if (!dryRun && project.currentDataSet()) {
        static_cast<void>(project.currentDataSet()->save(nullptr));
        project.unloadCurrentDataSet(progress);
    }

    bool copyTags = false;
    bool copyLabels = false;
    bool copyAnnotations = false;
    // The differ flags are set only for what was asked for, so false can also mean that the option
    // was off. A mismatch skips that kind of data but does not stop the merge.
    if (options.testFlag(ImportProjectOption::PreserveTags)) {
        copyTags = tagTypesMatch(project.tagSystem(), other.tagSystem());
        result.tagTypesDiffer = !copyTags;
    }
    if (options.testFlag(ImportProjectOption::CopyLabelData)) {
        copyLabels = labelLayersMatch(project, other);
        copyAnnotations = annotationLayersMatch(project, other);
        result.labelTypesDiffer = !copyLabels;
        result.annotationTypesDiffer = !copyAnnotations;
    }

    Progress::Task task(progress, int(other.descriptors().size()), "Importing from project...");
    std::vector<DataDescriptor *> modified;
    // Records are announced once each at the end, not per field.
    std::unique_ptr<SignalBlocker> blocker = parts.announce.holdDescriptorModified();
    for (const auto &sourceRecord : other.descriptors()) {
        task.incrementStep();
        const DataDescriptor &s = *sourceRecord;
        DataDescriptor *target = project.findDescriptorFromID(s.identifier());
        const bool existing = target != nullptr;

        if (!existing) {
            if (!options.testFlag(ImportProjectOption::AddNew))
                continue;
            if (!project.isDatasetCompatible(s.imageMetadata())) {
                ++result.incompatibleDatasets;
                continue;
            }
            if (dryRun) {
                ++result.newDatasets;
                continue;
            }
            auto record
                = DataDescriptor::create(project, s.name(), s.imageMetadata(), s.dataSource());
            // The record takes over the identifier of its source, so a later merge finds it as
            // existing instead of adding it again.
            DataDescriptorIntake::setIdentifier(*record, s.identifier());
            const bool owned = s.dataSource().isOwnedByProject(false);
            if (owned || options.testFlag(ImportProjectOption::ForceCopy)) {
                if (!owned) {
                    // A linked dataset that is to be copied gets the path, loader, options and
                    // image index of an owned file, and its hash is cleared. The other fields of
                    // its source stay. This must come before the image is saved through the
                    // record.
                    const DataSource ownedSource = DataSource::ownedFileSource();
                    DataSource source = record->dataSource();
                    source.path = ownedSource.path;
                    source.loader = ownedSource.loader;
                    source.options = ownedSource.options;
                    source.imageIndex = ownedSource.imageIndex;
                    source.hash = std::nullopt;
                    DataDescriptorIntake::setDataSource(*record, std::move(source));
                }
                // On a failed load or save the new record goes out of scope without entering the
                // project's list, so such a dataset is counted as a failure and not as new.
                const std::unique_ptr<SharedImageSet> image = s.loadImage(nullptr);
                if (!image) {
                    ++result.loadFailures;
                    continue;
                }
                if (!record->saveImage(*image, nullptr)) {
                    ++result.saveFailures;
                    continue;
                }
            } else {
                DataDescriptorIntake::setDataSource(
                    *record, rebaseRelativeSource(record->dataSource(), other, project));
            }
            if (QFileInfo(s.thumbnailPath()).isFile())
                IO::atomicCopy(s.thumbnailPath(), record->thumbnailPath());
            ++result.newDatasets;
            // The pointer is taken before the record is moved into the list. It stays valid when
            // the list grows, since the list holds owning pointers and the descriptor itself does
            // not move.
            target = record.get();
            parts.descriptors.push_back(std::move(record));
        } else {
            if (!options.testFlag(ImportProjectOption::UpdateExisting))
                continue;
            ++result.updatedDatasets;
            // Applies the same tests as the steps below without writing. A dataset counts once for
            // label data, however many of its layers hold some.
            if (dryRun) {
                if (copyTags
                    && !tagValuesEqual(project.tagSystem(), s.tags().values(),
                                       target->tags().values()))
                    ++result.tagsUpdated;
                bool labelData = false;
                if (copyLabels)
                    for (const auto &record : s.pixelwiseRecords())
                        labelData = labelData || record->hasData();
                if (copyAnnotations)
                    for (const auto &record : s.geometricAnnotationRecords())
                        labelData = labelData || record->hasData();
                if (labelData)
                    ++result.labelDataUpdated;
                continue;
            }
            // Only updated records are collected here; added ones are covered by the single signal
            // for additions.
            modified.push_back(target);
        }

        // Common steps for the added or updated record.
        DataDescriptor &t = *target;
        DataDescriptorIntake::copyDescription(t, s);
        if (copyTags
            && !tagValuesEqual(project.tagSystem(), s.tags().values(), t.tags().values())) {
            // The values must be set before the test for an existing record: with the operands
            // swapped, added datasets would get no tags. They are left out of the count.
            if (DataDescriptorIntake::setTagValues(t, s.tags().values()) && existing)
                ++result.tagsUpdated;
        }
        bool copied = false;
        if (copyLabels) {
            for (std::size_t i = 0; i < project.pixelwiseLayers().size(); ++i) {
                // Layers are paired by index. A source layer without data is skipped, so it never
                // clears label data the target already has.
                if (i >= s.pixelwiseRecords().size() || i >= t.pixelwiseRecords().size()
                    || !s.pixelwiseRecords()[i]->hasData())
                    continue;
                const auto &from = *s.pixelwiseRecords()[i];
                auto &to = *t.pixelwise(i);
                if (!replaceFile(from.dataPath(), to.dataPath()))
                    continue;
                // Reached only after the file was copied, so a failed copy leaves the data flag
                // and timestamp as they were. A thumbnail that cannot be copied is logged and does
                // not undo this.
                to.setHasData(true);
                ++to.fileTimestamp();
                replaceFile(from.thumbnailPath(), to.thumbnailPath());
                copied = true;
            }
        }
        if (copyAnnotations) {
            for (std::size_t i = 0; i < project.geometricAnnotationLayers().size(); ++i) {
                if (i >= s.geometricAnnotationRecords().size()
                    || i >= t.geometricAnnotationRecords().size()
                    || !s.geometricAnnotationRecords()[i]->hasData())
                    continue;
                const auto &from = *s.geometricAnnotationRecords()[i];
                auto &to = *t.geometricAnnotations(i);
                if (!replaceFile(from.dataPath(), to.dataPath()))
                    continue;
                to.setHasData(true);
                ++to.fileTimestamp();
                copied = true;
            }
        }
        if (existing && copied)
            ++result.labelDataUpdated;
    }

    // The hold has to end before the announcements below, which are meant to get through.
    blocker.reset();
    if (!dryRun) {
        for (DataDescriptor *descriptor : modified)
            parts.announce.descriptorModified(descriptor);
        if (result.newDatasets > 0)
            parts.announce.descriptorsAdded();
    }
    // True once the loop has run, even if single datasets failed; those show in the counts.
    result.ok = true;
    return result;
}

}  // namespace Quarvex
