// Writing imported label maps (for example DICOM segmentations) into the label-map layers of a
// dataset, with their labels matched to the project's labels by name.

#include "common/Utils.h"
#include "dataset/DataDescriptor.h"
#include "dataset/ProjectStorage.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Data/LabelDataComponent.h>
#include <Quarvex/Data/OwningDataList.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Imaging/ImageResamplingAlgorithm.h>
#include <Quarvex/Seg/LabelMapCompatibility.h>

#include <QScopeGuard>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace Quarvex {

namespace {

/// Normalised label name to (layer index, label value).
using NameTable = std::map<std::string, std::pair<uint64_t, uint8_t>>;
/// Layer index to the pairs (imported value, project value), in the order found.
using LayerMapping = std::map<uint64_t, std::vector<std::pair<uint8_t, uint8_t>>>;

// Must give the same form as normaliseProjectName, since mapToProjectLayers finds labels by exact
// comparison of the two results. For example, " Left Lung\n" becomes "left lung". The lambda takes
// unsigned char because std::tolower is undefined for negative values, which a plain char above
// 127 can be.
std::string normaliseImportedName(std::string name)
{
    static const char *const blanks = " \t\f\v\r\n";
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    const auto first = name.find_first_not_of(blanks);
    // For an empty or blank name, first is npos, and substr would throw std::out_of_range with it
    // as the start.
    if (first == std::string::npos)
        return {};
    const auto last = name.find_last_not_of(blanks);
    return name.substr(first, last - first + 1);
}

std::string normaliseProjectName(const QString &name)
{
    return name.toLower().trimmed().toUtf8().toStdString();
}

// Looks up each label of one imported map in the name table and groups the hits by layer. Labels
// without a counterpart are dropped, so an empty result means that nothing matched. Throws when
// the map carries no label component; the caller catches that and gives up the whole import.
LayerMapping mapToProjectLayers(const SharedImageSet &labelMap, const NameTable &table)
{
    const auto *labels = labelMap.components().get<LabelDataComponent>();
    if (!labels)
        throw std::runtime_error("Layer is missing a LabelDataComponent, cannot import");
    LayerMapping mapping;
    for (const auto &[value, config] : labels->labelConfigs()) {
        // Values must fit a uint8_t voxel, and 0 is the cleared state. Without the upper limit,
        // 300 would become 44 in the cast below and pick up another label's voxels.
        if (value <= 0 || value > 255)
            continue;
        const std::string name = normaliseImportedName(config.name);
        const auto found = table.find(name);
        if (found == table.end()) {
            // The name comes from the imported data and may contain braces, so the text goes in as
            // an argument and not as the format string.
            QVX_LOG_DEBUG("", "{}",
                          "Could not find a label for '" + name + "' in the project, ignoring.");
            continue;
        }
        // Pairs are appended, so two imported labels with the same normalised name both survive:
        // values 2 and 5 named "Liver" and "liver" both lead to the project's one liver value.
        mapping[found->second.first].emplace_back(uint8_t(value), found->second.second);
    }
    return mapping;
}

/// Runs work(firstSlice, endSlice) over contiguous blocks of slices, one block per thread for
/// large volumes; every call writes only its own slices.
void forSliceBlocks(int slices, std::size_t voxelsPerSlice,
                    const std::function<void(int, int)> &work)
{
    const std::size_t total = voxelsPerSlice * std::size_t(std::max(slices, 0));
    // Small volumes stay on the calling thread. With 512 x 512 slices, 3 slices give 786432 voxels
    // and one thread, while 4 give 1048576 and reach the limit. hardware_concurrency may return 0,
    // hence the inner max, and the min with slices keeps each block non-empty.
    const int threads
        = total < (1u << 20)
              ? 1
              : std::min(slices, int(std::max(1u, std::thread::hardware_concurrency())));
    if (threads <= 1) {
        work(0, slices);
        return;
    }
    std::vector<std::thread> pool;
    int begin = 0;
    for (int t = 0; t < threads; ++t) {
        // The first slices % threads blocks take one slice more, so the blocks cover all slices
        // without a gap: 10 slices on 4 threads give 0-3, 3-6, 6-8 and 8-10, with the end
        // excluded.
        const int count = slices / threads + (t < slices % threads ? 1 : 0);
        pool.emplace_back(work, begin, begin + count);
        begin += count;
    }
    for (std::thread &thread : pool)
        thread.join();
}

// Folds a missing image and a failed conversion to uint8_t pixels into one null, which
// clearMappedLabels and mapAndImportLabelmap take as nothing to do. The pointer is into the label
// map, so the map must outlive it.
TypedImage<uint8_t> *labelPixels(SharedImageSet &labelMap)
{
    MemImage *mem = labelMap.mem(-1);
    return mem ? mem->as<uint8_t>() : nullptr;
}

/// Sets to 0 every voxel (channel 0) whose value is one of `values`.
void clearMappedLabels(SharedImageSet &layer, const std::vector<uint8_t> &values)
{
    TypedImage<uint8_t> *pixels = labelPixels(layer);
    if (!pixels || values.empty())
        return;
    // One flag for each possible voxel value, so a single pass clears all the values at once and
    // the index is always in range.
    std::array<bool, 256> clear{};
    for (const uint8_t value : values)
        clear[value] = true;
    const ImageDescriptor &d = pixels->descriptor();
    forSliceBlocks(d.slices, std::size_t(d.width) * std::size_t(d.height), [&](int z0, int z1) {
        for (int z = z0; z < z1; ++z)
            for (int y = 0; y < d.height; ++y)
                for (int x = 0; x < d.width; ++x) {
                    uint8_t &value = pixels->at(x, y, z);
                    if (clear[value])
                        value = 0;
                }
    });
}

/// Sets the layer to `projectValue` wherever the imported label map holds `importedValue`.
void mapAndImportLabelmap(SharedImageSet &layer, const TypedImage<uint8_t> &imported,
                          uint8_t importedValue, uint8_t projectValue)
{
    TypedImage<uint8_t> *pixels = labelPixels(layer);
    if (!pixels)
        return;
    const ImageDescriptor &d = pixels->descriptor();
    // Comparisons read the imported map and writes go to the layer, so consecutive calls for
    // swapped values such as 1 to 2 and 2 to 1 do not feed into each other. The loop runs over the
    // layer's size, so the imported map must be at least as large.
    forSliceBlocks(d.slices, std::size_t(d.width) * std::size_t(d.height), [&](int z0, int z1) {
        for (int z = z0; z < z1; ++z)
            for (int y = 0; y < d.height; ++y)
                for (int x = 0; x < d.width; ++x)
                    if (imported.at(x, y, z) == importedValue)
                        pixels->at(x, y, z) = projectValue;
    });
}

// Supplies the hasData flag for a finished layer. Stops at the first labelled voxel; a map without
// readable uint8_t pixels counts as empty.
bool anyNonZero(const SharedImageSet &labelMap)
{
    const MemImage *mem = labelMap.mem(-1);
    const TypedImage<uint8_t> *pixels = mem ? mem->as<uint8_t>() : nullptr;
    if (!pixels)
        return false;
    const ImageDescriptor &d = pixels->descriptor();
    for (int z = 0; z < d.slices; ++z)
        for (int y = 0; y < d.height; ++y)
            for (int x = 0; x < d.width; ++x)
                if (pixels->at(x, y, z) != 0)
                    return true;
    return false;
}

/// A label map whose segments overlap holds them in several channels, each label in the
/// channel its configuration names. Splits such a map into one single-channel map per channel
/// with the labels of that channel; null for maps of one channel or of another voxel type.
std::vector<std::unique_ptr<SharedImageSet>> splitChannels(const SharedImageSet &labelMap)
{
    std::vector<std::unique_ptr<SharedImageSet>> parts;
    const SharedImage *frame = labelMap.get(-1);
    const MemImage *mem = frame ? frame->mem() : nullptr;
    const TypedImage<uint8_t> *pixels = mem ? mem->as<uint8_t>() : nullptr;
    // An empty list tells the caller to use the map as it is. Maps with several frames also leave
    // here, and the import turns them down later by their frame count.
    if (!pixels || labelMap.size() != 1 || pixels->descriptor().channels < 2)
        return parts;
    const auto *labels = labelMap.components().get<LabelDataComponent>();
    const ImageDescriptor &d = pixels->descriptor();
    for (int c = 0; c < d.channels; ++c) {
        ImageDescriptor single = d;
        single.channels = 1;
        auto channel = TypedImage<uint8_t>::zeros(single);
        for (int z = 0; z < d.slices; ++z)
            for (int y = 0; y < d.height; ++y)
                for (int x = 0; x < d.width; ++x)
                    channel->at(x, y, z) = pixels->at(x, y, z, c);
        std::shared_ptr<SharedImage> copy = frame->clone();
        copy->update(std::move(channel));
        std::unique_ptr<SharedImageSet> part = labelMap.clone(SharedImageSet::StructureOnly);
        // Index 0 is the one frame there is, as the size check above has made sure.
        part->add(copy, labelMap.matrix(0));
        if (labels) {
            std::map<int, LabelDataComponent::LabelConfig> configs;
            // Each part gets just the labels of its own channel. A label with value 2 and layer 1
            // goes into part 1 only, so part 0 will not map voxels by it.
            for (const auto &[value, config] : labels->labelConfigs())
                if (config.layer == c)
                    configs.emplace(value, config);
            part->components().getOrCreate<LabelDataComponent>()->setLabelConfigs(
                std::move(configs));
        }
        parts.push_back(std::move(part));
    }
    return parts;
}

}  // namespace

// Works out and checks everything before the first write: a failed lock, image load, name mapping
// or compatibility check returns false with the stored layers untouched. Once writing has begun,
// false means that at least one layer was not saved, while others may have been. Imported labels
// replace the project labels they map to; voxels of other labels stay unless an imported label
// covers them.
bool DataDescriptor::importPixelwiseLayers(std::vector<SharedImageSet *> labelMaps,
                                           LayersToModify layers, Progress *progress)
{
    // The storage's requests (a server's from a worker, behind the caller's progress) go out in
    // the import's order: the lock, the image, the layers' label maps, their uploads, the
    // release.
    ProjectStorage &storage = m_project.storage();
    const QString datasetId = m_identifier;
    // The same token goes to the lock, to every label map save and to the release, which ties them
    // to this one import.
    const std::string lockToken = Utils::randomString(14).toStdString();
    bool locked = false;
    // The callback returns nothing, so its outcome comes back through the captured flag, which is
    // read as soon as runRequests returns.
    storage.runRequests(progress, [&](Progress *) {
        locked = storage.locks().lockDataset(m_project, datasetId, lockToken).has_value();
    });
    // Leaves before the scope guard below exists, so no release is sent for a lock that was not
    // granted.
    if (!locked) {
        QVX_LOG_ERROR("", "Could not import labelmap because dataset could not be locked.");
        return false;
    }
    // The lock is the import's only: it goes however the import ends.
    const auto release = qScopeGuard([&] {
        bool released = false;
        storage.runRequests(nullptr, [&](Progress *) {
            released
                = storage.locks().releaseDatasetLock(m_project, datasetId, lockToken).has_value();
        });
        if (!released)
            QVX_LOG_WARN("", "Could not unlock dataset.");
    });

    // The image is the reference for the size and compatibility checks, for resampling and for
    // creating label maps for layers that have none.
    const std::unique_ptr<SharedImageSet> image = loadImageThroughStorageRequests(*this, progress);
    if (!image) {
        QVX_LOG_ERROR("", "Could not import labelmap because the dataset could not be loaded.");
        return false;
    }

    // Overlapping segments come in several channels: each channel is imported as its own map.
    std::vector<std::unique_ptr<SharedImageSet>> channelParts;
    {
        std::vector<SharedImageSet *> inputs;
        for (SharedImageSet *labelMap : labelMaps) {
            // A null entry is kept in the list rather than dropped; it gets an empty mapping and
            // ends the import in the compatibility loop.
            auto parts = labelMap ? splitChannels(*labelMap)
                                  : std::vector<std::unique_ptr<SharedImageSet>>{};
            if (parts.empty()) {
                inputs.push_back(labelMap);
                continue;
            }
            for (auto &part : parts) {
                // The raw pointer is taken before ownership moves to channelParts. That vector is
                // declared outside this block because the pointers are used until the pixels have
                // been copied.
                inputs.push_back(part.get());
                channelParts.push_back(std::move(part));
            }
        }
        labelMaps = std::move(inputs);
    }

    // Filled from the active layer alone or from all layers, which is how the choice of layers
    // limits what can be matched.
    NameTable table;
    const auto fillFrom = [&table](uint64_t layerIndex,
                                   const ProjectContext::PixelwiseLayer &layer) {
        for (const auto &label : layer.types()) {
            // A label with value 0 is left out, as writing it would be the same as clearing
            // voxels.
            if (label.value == 0)
                continue;
            // emplace keeps an existing entry, so the first layer with a name wins. If "Liver" is
            // value 3 in layer 0 and value 1 in layer 2, the table holds layer 0 with value 3, and
            // entry points to that one for the message.
            const auto [entry, inserted] = table.emplace(normaliseProjectName(label.name),
                                                         std::pair{layerIndex, label.value});
            if (!inserted)
                QVX_LOG_DEBUG("", "{}",
                              "Project contains duplicate label names. Label "
                                  + label.name.toStdString() + " will only be imported to layer "
                                  + std::to_string(entry->second.first));
        }
    };
    // Set only when importing into the active layer; it then also limits the layers that are read
    // and changed further down.
    std::optional<std::size_t> activeIndex;
    if (layers == LayersToModify::Active) {
        const ProjectContext::PixelwiseLayer *active
            = m_project.pixelwiseLayerList().layer(std::nullopt);
        const auto &all = m_project.pixelwiseLayerList().layers();
        // The table works with layer indices, so the active layer is found by its address. Without
        // an active layer the loop does not run and the index stays unset.
        for (std::size_t i = 0; active && i < all.size(); ++i)
            if (all[i].get() == active)
                activeIndex = i;
        if (!activeIndex) {
            QVX_LOG_ERROR("", "There is no current pixelwise layer. Labelmap cannot be imported.");
            return false;
        }
        fillFrom(*activeIndex, *all[*activeIndex]);
    } else {
        const auto &all = m_project.pixelwiseLayerList().layers();
        for (std::size_t i = 0; i < all.size(); ++i)
            fillFrom(i, *all[i]);
    }

    // Kept in step with labelMaps: mappings[i] belongs to input i. The loop that fills accepted
    // either adds an entry for every input or returns, so the same index serves there too.
    std::vector<LayerMapping> mappings(labelMaps.size());
    try {
        for (std::size_t i = 0; i < labelMaps.size(); ++i)
            if (labelMaps[i])
                mappings[i] = mapToProjectLayers(*labelMaps[i], table);
    } catch (const std::exception &error) {
        QVX_LOG_ERROR("", "{}", std::string("Layers cannot be imported: ") + error.what());
        return false;
    }
    // One matching input is enough to go on. An empty list of inputs also ends here, because
    // all_of is true for an empty range.
    if (std::all_of(mappings.begin(), mappings.end(),
                    [](const LayerMapping &mapping) { return mapping.empty(); })) {
        QVX_LOG_ERROR("", "Could not map any labelmap to the project.");
        return false;
    }

    // Inputs as they will be read: the given label map or its resampled copy.
    std::vector<const SharedImageSet *> accepted;
    std::vector<std::unique_ptr<SharedImageSet>> resampled;
    for (SharedImageSet *labelMap : labelMaps) {
        if (!labelMap)
            return false;
        const SharedImageSet *input = labelMap;
        // Only a difference in size is mended by resampling; other verdicts fall through to the
        // check below, which the resampled copy has to pass as well.
        if (Seg::isCompatibleLabelMap(*image, *input, false) == Seg::SizeMismatch) {
            QVX_LOG_DEBUG("", "Resampling layer to image size");
            ImageResamplingAlgorithm resampling(labelMap, image.get());
            resampling.setProgress(progress);
            resampling.compute();
            OwningDataList output = resampling.takeOutput();
            std::unique_ptr<SharedImageSet> result = output.extractFirstImage();
            if (resampling.status() != Algorithm::Success || !result) {
                QVX_LOG_WARN("", "{}",
                             "Resampling failed with " + std::to_string(resampling.status())
                                 + " or didn't produce any output.");
                return false;
            }
            // Keeps the copy alive, since accepted holds plain pointers. Growing the vector moves
            // the unique_ptrs but not the maps they own.
            resampled.push_back(std::move(result));
            input = resampled.back().get();
        }
        if (Seg::isCompatibleLabelMap(*image, *input, false) != Seg::Valid) {
            QVX_LOG_ERROR("",
                          "The labelmap is not compatible with the image (e.g. different size).");
            return false;
        }
        if (input->size() > 1) {
            QVX_LOG_ERROR("",
                          "Importing labelmaps with multiple frames is currently not supported.");
            return false;
        }
        accepted.push_back(input);
    }

    // The layers whose label maps change, each read once; the reads go out together (a server's
    // over one transfer handle).
    std::vector<uint64_t> changing;
    for (const LayerMapping &mapping : mappings)
        for (const auto &entry : mapping) {
            const uint64_t index = entry.first;
            // Skips layers other than the active one, indices without a record and layers already
            // listed. Mappings that touch layers 0 and 2 and then 2 again give the list 0, 2.
            if ((activeIndex && index != *activeIndex) || index >= m_pixelwiseRecords.size()
                || std::find(changing.begin(), changing.end(), index) != changing.end())
                continue;
            changing.push_back(index);
        }
    // The ids are gathered beforehand so that the request callback does not have to go through the
    // records.
    std::vector<QString> layerIds;
    for (const uint64_t index : changing)
        layerIds.push_back(m_pixelwiseRecords[index]->projectId());
    // One slot per entry of changing, empty until its request has run. The dereference further
    // down relies on runRequests having finished the callback.
    std::vector<std::optional<Utils::Expected<std::unique_ptr<SharedImageSet>, Error>>> loaded(
        changing.size());
    storage.runRequests(progress, [&](Progress *requestProgress) {
        for (std::size_t i = 0; i < changing.size(); ++i)
            loaded[i] = storage.loadLabelMap(m_project, layerIds[i], datasetId, requestProgress);
    });

    // The layer label maps that will be changed, by layer index.
    std::map<uint64_t, std::unique_ptr<SharedImageSet>> layerMaps;
    for (std::size_t i = 0; i < changing.size(); ++i) {
        auto &labelMap = *loaded[i];
        // A layer that could not be read stays out of layerMaps, so the later loops pass it by.
        // Starting from a blank map instead would wipe its stored labels on saving.
        if (!labelMap) {
            QVX_LOG_ERROR("", "Could not import into layer {}: {}", changing[i],
                          labelMap.error().message);
            continue;
        }
        // A load can succeed and still give null; the layer then starts from a new map made to fit
        // the image.
        layerMaps[changing[i]]
            = *labelMap ? std::move(*labelMap) : Seg::createCompatibleLabelMap(*image);
    }

    // All clearing comes before any copying. If two inputs both map to value 3 of layer 0,
    // clearing while copying the second would erase what the first had just written.
    for (std::size_t i = 0; i < accepted.size(); ++i) {
        for (const auto &[index, pairs] : mappings[i]) {
            const auto layer = layerMaps.find(index);
            if (layer == layerMaps.end())
                continue;
            std::vector<uint8_t> values;
            for (const auto &pair : pairs)
                values.push_back(pair.second);
            clearMappedLabels(*layer->second, values);
        }
    }
    // Inputs are copied in list order, so where two of them label the same voxel of a layer, the
    // later one wins.
    for (std::size_t i = 0; i < accepted.size(); ++i) {
        const MemImage *mem = accepted[i]->mem(-1);
        const TypedImage<uint8_t> *imported = mem ? mem->as<uint8_t>() : nullptr;
        if (!imported)
            continue;
        for (const auto &[index, pairs] : mappings[i]) {
            const auto layer = layerMaps.find(index);
            if (layer == layerMaps.end())
                continue;
            for (const auto &[from, to] : pairs)
                mapAndImportLabelmap(*layer->second, *imported, from, to);
        }
    }

    // The changed label maps are written together (a server's over one transfer handle). A layer
    // that could not be written is reported as a failed import, after every other layer has been
    // tried, so that the caller does not count it as imported.
    struct Write
    {
        uint64_t index;
        QString layerId;
        // Borrowed from layerMaps, which lives until the function ends.
        const SharedImageSet *labelMap;
        bool hasData;
        // Starts as false, so a write whose request did not run counts as failed.
        bool saved = false;
    };
    std::vector<Write> writes;
    // The flag is taken from the finished map, not from the import: a layer can end up empty when
    // its only labels were cleared and the new map has no voxels for them.
    for (const auto &[index, labelMap] : layerMaps)
        writes.push_back(
            {index, m_pixelwiseRecords[index]->projectId(), labelMap.get(), anyNonZero(*labelMap)});
    storage.runRequests(progress, [&](Progress *requestProgress) {
        for (Write &write : writes)
            write.saved = storage
                              .saveLabelMap(m_project, write.layerId, datasetId, *write.labelMap,
                                            write.hasData, lockToken, requestProgress)
                              .has_value();
    });
    bool allSaved = true;
    for (const Write &write : writes) {
        PixelwiseData &record = *m_pixelwiseRecords[write.index];
        if (!write.saved) {
            QVX_LOG_ERROR("", "Could not save the imported label map of layer {} ({}) to {}",
                          write.index, write.layerId.toStdString(),
                          record.dataPath().toStdString());
            allSaved = false;
            continue;
        }
        // The save went straight to the storage, so the record's flag and the change announcement
        // are made up for here, after all requests are done. A failed layer skips this and keeps
        // its old flag.
        record.takeSavedLabelMap(write.hasData);
    }
    return allSaved;
}

}  // namespace Quarvex
