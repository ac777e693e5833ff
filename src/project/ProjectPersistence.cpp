/*
 * Writes a project's settings, records, tag types, layers, experiments and dataset licences into a
 * Properties tree and builds them again from one. Both directions share the key names, and the
 * project type flags decide in both which layer lists exist, so a change on one side needs its
 * match on the other. Reading goes from settings through layers and tag types to records, then
 * experiments and licences, and ends by dropping related entries that name no loaded record. The
 * folder path is not in the tree and has to be in the settings before reading starts.
 */
#include "project/ProjectPersistence.h"

#include "dataset/DataDescriptor.h"
#include "project/Experiments.h"
#include "project/ProjectParts.h"

#include <Quarvex/Core/Error.h>
#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Properties.h>

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QSet>

#include <set>
#include <stdexcept>
#include <string>

namespace Quarvex {

namespace {

const Properties &requireBlock(const Properties &block, const char *key, const char *error)
{
    const Properties *sub = block.subProperties(key);
    if (!sub)
        throw FileFormatError(error);
    return *sub;
}

/// Every file below the folder, as the directory walk reports it.
void collectFiles(const QString &folder, std::set<QString> &files)
{
    // Adds to the set, so calls for several folders gather in one; a folder that does not exist
    // adds nothing.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files.insert(it.next());
}

/// The stored index when it names an existing layer.
std::optional<std::size_t> storedIndex(const Properties &block, const char *key,
                                       std::size_t layerCount)
{
    int64_t value = -1;
    // The sign is tested before the cast, which would turn -1 into a huge number. With two layers,
    // 0 and 1 are returned; 2, -1 and a missing key mean no active layer.
    if (!block.param(key, value) || value < 0 || uint64_t(value) >= layerCount)
        return std::nullopt;
    return std::size_t(value);
}

// Stores each layer under its position as text ("0", "1" and so on). Without an active layer it
// writes -1, which storedIndex turns back into no value.
template <class Layer>
void writeLayers(Properties &block, const char *listKey, const char *activeKey,
                 const std::vector<std::unique_ptr<Layer>> &layers,
                 std::optional<std::size_t> active)
{
    Properties *list = block.addSubProperties(listKey);
    for (std::size_t i = 0; i < layers.size(); ++i)
        layers[i]->configuration(list->addSubProperties(std::to_string(i)));
    if (active)
        block.setParam(activeKey, uint64_t(*active));
    else
        block.setParam(activeKey, int32_t(-1));
}

}  // namespace

template <class Layer>
std::vector<std::unique_ptr<Layer>> ProjectPersistence::readLayers(const Properties &block,
                                                                   const char *key)
{
    std::vector<std::unique_ptr<Layer>> layers;
    const Properties *list = block.subProperties(key);
    if (!list)
        return layers;
    // The stored active index counts positions in the vector built here, so the order of these
    // entries decides which layer it means.
    for (const auto &[name, sub] : list->subProperties())
        layers.push_back(std::make_unique<Layer>(*sub));
    return layers;
}

// The template's body is in this source file, so other sources can link only against the layer
// types instantiated here.
template std::vector<std::unique_ptr<Project::PixelwiseLayer>>
ProjectPersistence::readLayers<Project::PixelwiseLayer>(const Properties &, const char *);
template std::vector<std::unique_ptr<Project::AnnotationLayer>>
ProjectPersistence::readLayers<Project::AnnotationLayer>(const Properties &, const char *);

void ProjectPersistence::configuration(const Project &project, Properties &block)
{
    const Project::Settings &settings = project.settings();
    block.setParam("name", settings.name.toStdString());
    block.setParam("projectType", settings.projectType.toInt());
    block.setParam("dataType", settings.dataType.toInt());
    // configure looks this key up with the same spelling; if the two differ, the grouping reads
    // back as an empty list.
    block.setParam("groupingHierachy", settings.groupingHierarchy);
    if (!settings.disabledActions.isEmpty())
        block.setParam("disabledActions", settings.disabledActions.toStdString());

    Properties *descriptors = block.addSubProperties("descriptors");
    const auto &records = project.descriptors();
    for (std::size_t i = 0; i < records.size(); ++i)
        records[i]->configuration(descriptors->addSubProperties(std::to_string(i)));

    project.tagSystem().configuration(block.addSubProperties("tagTypes"));
    if (settings.projectType.testFlag(ProjectType::PixelwiseSegmentation))
        writeLayers(block, "pixelwiseLayers", "activePixelwise", project.pixelwiseLayers(),
                    project.activePixelwiseIndex());
    if (settings.projectType.testFlag(ProjectType::GeometricAnnotations))
        writeLayers(block, "geometricAnnotationLayers", "activeGeometricAnnotations",
                    project.geometricAnnotationLayers(), project.activeGeometricAnnotationsIndex());
    project.experiments().configuration(block.addSubProperties("experiments"));
    project.datasetLicenseSystem().configuration(block.addSubProperties("datasetLicenses"));
}

void ProjectPersistence::configure(Project &project, const ProjectParts &parts,
                                   const Properties &block)
{
    configure(project, parts, block, nullptr);
}

void ProjectPersistence::configure(Project &project, const ProjectParts &parts, Properties &&block)
{
    // The same object goes in twice: as the const view for reading, and as the pointer through
    // which the record entries are cleared.
    configure(project, parts, block, &block);
}

void ProjectPersistence::configure(Project &project, const ProjectParts &parts,
                                   const Properties &block, Properties *consumable)
{
    Project::Settings &settings = parts.settings;
    std::string name;
    if (block.param("name", name))
        settings.name = QString::fromStdString(name);
    int32_t projectType = 0;
    if (!block.param("projectType", projectType))
        throw FileFormatError("Missing project type");
    int32_t dataType = 0;
    if (!block.param("dataType", dataType))
        throw FileFormatError("Missing data type");
    // Set before the layers are read, since these flags decide which layer lists are looked for.
    settings.projectType = Flags<ProjectType>::fromInt(projectType);
    settings.dataType = Flags<ProjectDataType>::fromInt(dataType);
    settings.groupingHierarchy = block.param<std::vector<std::string>>("groupingHierachy", {});
    // Storage places are not read from the block; what the settings held before gives way to
    // internal storage alone.
    settings.internalDataStorage = true;
    settings.externalDataStorages.clear();

    // All four required blocks are looked up before the first layer, tag or record is built, so a
    // tree that lacks one fails before that work.
    const Properties &descriptors = requireBlock(block, "descriptors", "Missing descriptors");
    const Properties &tagTypes = requireBlock(block, "tagTypes", "Missing tags");
    const Properties &experiments = requireBlock(block, "experiments", "Missing experiments");
    const Properties &licenses = requireBlock(block, "datasetLicenses", "Missing licenses");

    std::string disabledActions;
    if (block.param("disabledActions", disabledActions))
        settings.disabledActions = QString::fromStdString(disabledActions);

    if (settings.projectType.testFlag(ProjectType::PixelwiseSegmentation)) {
        auto layers = readLayers<Project::PixelwiseLayer>(block, "pixelwiseLayers");
        // Checked while layers still holds its elements; after the move below its size says
        // nothing about the stored list.
        const auto active = storedIndex(block, "activePixelwise", layers.size());
        parts.pixelwise.restore(std::move(layers), active);
    }
    if (settings.projectType.testFlag(ProjectType::GeometricAnnotations)) {
        auto layers = readLayers<Project::AnnotationLayer>(block, "geometricAnnotationLayers");
        const auto active = storedIndex(block, "activeGeometricAnnotations", layers.size());
        parts.annotations.restore(std::move(layers), active);
    }

    // Records receive the project when they load, so its layers and tag types are put in place
    // first.
    project.tagSystem().configure(&tagTypes);

    // The folders are walked once and each record gets the same set of paths. With an empty
    // settings.path the set stays empty.
    std::set<QString> existingFiles;
    if (!settings.path.isEmpty()) {
        collectFiles(settings.path + "/labels", existingFiles);
        collectFiles(settings.path + "/geometricAnnotations", existingFiles);
    }
    // When consuming, this is the block that descriptors refers to, reached through the pointer
    // that allows changes. Its entries are cleared one by one, so descriptors must not be read for
    // record data afterwards.
    if (Properties *owned = consumable ? consumable->subProperties("descriptors") : nullptr) {
        const auto records = owned->subProperties();
        parts.descriptors.reserve(records.size());
        for (const auto &[key, sub] : records) {
            parts.descriptors.push_back(DataDescriptor::load(project, *sub, existingFiles));
            // Freed while still in the cache; its memory serves the next records.
            sub->clear();
        }
    } else {
        const auto records = descriptors.subProperties();
        parts.descriptors.reserve(records.size());
        for (const auto &[key, sub] : records)
            parts.descriptors.push_back(DataDescriptor::load(project, *sub, existingFiles));
    }

    project.experiments().configure(&experiments);
    project.datasetLicenseSystem().configure(&licenses);

    // Related entries name records by identifier: one set of them instead of a search through
    // every record per entry, made only when some record has related data.
    QSet<QString> identifiers;
    // Runs after the last record is loaded, because an entry may name a record that comes later in
    // the list. Once filled, the set holds at least the current record, so the isEmpty test lets
    // it be built only once. If records "1" and "2" exist and "1" names "7", that entry is removed
    // and loading goes on.
    for (const auto &descriptor : parts.descriptors) {
        const auto related = descriptor->relatedData();
        if (!related.empty() && identifiers.isEmpty()) {
            identifiers.reserve(int(parts.descriptors.size()));
            for (const auto &record : parts.descriptors)
                identifiers.insert(record->identifier());
        }
        for (const auto &entry : related) {
            if (identifiers.contains(entry.ID))
                continue;
            QVX_LOG_WARN("", "Unknown related dataset with ID {}, discarding entry",
                         entry.ID.toStdString());
            descriptor->removeRelatedData(entry.ID);
        }
    }
}

void ProjectPersistence::checkNewLocalProject(const Project::Settings &settings, bool noPixelwise,
                                              bool noGeometric)
{
    if (settings.name.isEmpty())
        throw std::runtime_error("Invalid project name");
    if (settings.path.isEmpty())
        throw std::runtime_error("Invalid project directory");
    // A folder that does not exist yet passes, as does an existing one whose listing is empty.
    const QString folder = QDir::cleanPath(settings.path);
    const QDir dir(folder);
    if (dir.exists()
        && !dir.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).isEmpty())
        throw std::runtime_error("Directory " + folder.toStdString() + " is not empty");
    const bool wantsPixelwise = settings.projectType.testFlag(ProjectType::PixelwiseSegmentation);
    const bool wantsGeometric = settings.projectType.testFlag(ProjectType::GeometricAnnotations);
    // Each pair must differ: a wanted kind needs its layers, an unwanted kind must come without.
    // Pixelwise wanted with noPixelwise true compares true with true and throws; geometric not
    // wanted with noGeometric false compares false with false and throws too.
    if (wantsPixelwise == noPixelwise || wantsGeometric == noGeometric)
        throw std::runtime_error("Invalid layers configuration");
}

}  // namespace Quarvex
