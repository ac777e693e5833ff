/*
 * Replaces label values throughout a label map by way of a table that maps each value to a
 * position in the active layer's label list. ReplaceValuesTable holds and applies the mapping;
 * ReplaceValuesLogic connects it to project, dataset and undo. Layer and data changes set a
 * refresh flag, and refresh() rebuilds the rows once the tool is active. Because entries are
 * positions, the table is reset to identity when the active layer changes, and entries outside the
 * list are resolved on reading.
 */
#include "tools/labelmap/ReplaceValuesLogic.h"

#include "common/Utils.h"
#include "dataset/DataSetPixelwiseData.h"
#include "project/Project.h"
#include "tools/framework/AnnotationActionSharedState.h"

#include <Quarvex/Core/Properties.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Imaging/ReplaceValuesAlgorithm.h>

#include <algorithm>
#include <bitset>

namespace Quarvex {

namespace {

// Frames with fewer voxels are scanned by one thread; a slice of 1024 x 1024 just reaches the
// limit.
constexpr long long kThreadedVoxels = 1LL << 20;

/// The values that occur in each frame.
std::vector<std::bitset<256>> valuesPerFrame(const SharedImageSet &labelMap)
{
    std::vector<std::bitset<256>> perFrame(std::size_t(std::max(labelMap.size(), 0)));
    for (int f = 0; f < labelMap.size(); ++f) {
        std::bitset<256> &found = perFrame[std::size_t(f)];
        const SharedImage *frame = labelMap.get(f);
        // A missing frame or one of another pixel type keeps an empty set, so it adds no rows and
        // replace() does not count it as edited.
        if (!frame || frame->descriptor().pixelType != PixelType::UInt8)
            continue;
        const auto *values = static_cast<const uint8_t *>(frame->mem()->rawPointer());
        const long long count = (long long)frame->mem()->elements();
#pragma omp parallel if (count >= kThreadedVoxels)
        {
            // Each thread notes values in its own array, so the loop needs no locking. It may go
            // on to the merge without waiting for the others, because it merges only what it found
            // itself.
            std::array<bool, 256> seen{};
#pragma omp for schedule(static) nowait
            for (long long i = 0; i < count; ++i)
                seen[values[i]] = true;
#pragma omp critical
            // Merging is done by one thread at a time, since bits of a bitset share memory words
            // and parallel set() calls could lose some.
            for (std::size_t v = 0; v < 256; ++v)
                if (seen[v])
                    found.set(v);
        }
    }
    return perFrame;
}

/// The values that occur in any frame.
std::bitset<256> valuesIn(const SharedImageSet &labelMap)
{
    std::bitset<256> all;
    for (const std::bitset<256> &frame : valuesPerFrame(labelMap))
        all |= frame;
    return all;
}

}  // namespace

ReplaceValuesTable::ReplaceValuesTable() = default;

void ReplaceValuesTable::setIdentity(const Layer &layer)
{
    // With label values 0, 5 and 9, entry 5 becomes 1, entry 9 becomes 2 and the rest stay 0. A
    // value without a label therefore points at the first label.
    m_table.fill(0);
    const auto &types = layer.types();
    for (std::size_t i = 0; i < types.size() && i < 256; ++i)
        m_table[types[i].value] = uint8_t(i);
}

int ReplaceValuesTable::identityEntry(const Layer &layer, uint8_t value)
{
    const auto &types = layer.types();
    for (std::size_t i = 0; i < types.size(); ++i)
        if (types[i].value == value)
            return int(i);
    return 0;
}

int ReplaceValuesTable::entry(uint8_t value, const Layer &layer) const
{
    // The stored entry is left as it is: position 4 in a list of three labels is only answered
    // with the identity entry. For an empty list the result is 0, which is no valid index, so
    // callers must check before indexing.
    const int position = m_table[value];
    return position < int(layer.types().size()) ? position : identityEntry(layer, value);
}

void ReplaceValuesTable::setEntry(uint8_t value, int position)
{
    // Limited to what a byte can hold; whether the position exists in the layer is decided later
    // by entry().
    m_table[value] = uint8_t(std::clamp(position, 0, 255));
}

bool ReplaceValuesTable::isOwnLabel(uint8_t value, const Layer &layer) const
{
    const auto &types = layer.types();
    const int position = entry(value, layer);
    // The bounds test covers an empty list. A value without a label gives false, as no label found
    // at its position can have that value.
    return position < int(types.size()) && types[std::size_t(position)].value == value;
}

bool ReplaceValuesTable::configure(const Properties *properties, const Layer *layer)
{
    std::vector<int> mappings;
    // Tested before the table is cleared, so a missing or odd-length list leaves the current
    // mapping untouched.
    if (!properties || !properties->param("mappings", mappings) || mappings.size() % 2 != 0)
        return false;
    m_table.fill(0);
    for (std::size_t i = 0; i < mappings.size(); i += 2) {
        const int value = mappings[i];
        if (value < 0 || value > 255)
            continue;
        m_table[std::size_t(value)] = uint8_t(mappings[i + 1]);
        // The check uses the number as read, not the stored byte: 258 would be stored as 2 and
        // pass for a valid position in a list of three labels.
        if (layer && (mappings[i + 1] < 0 || mappings[i + 1] >= int(layer->types().size())))
            m_table[std::size_t(value)] = uint8_t(identityEntry(*layer, uint8_t(value)));
    }
    return true;
}

void ReplaceValuesTable::configuration(Properties *properties) const
{
    std::vector<int> mappings;
    mappings.reserve(512);
    // Writes the raw entries in the order value, position, value, position, including those that
    // the current layer has no label for.
    for (int v = 0; v < 256; ++v) {
        mappings.push_back(v);
        mappings.push_back(m_table[std::size_t(v)]);
    }
    properties->setParam("mappings", mappings);
}

std::vector<ReplaceValuesTable::Row> ReplaceValuesTable::rows(const SharedImageSet *labelMap,
                                                              const Layer &layer) const
{
    std::vector<Row> rows;
    // Marks the values already listed as labels, so the scan below does not add them a second
    // time.
    std::bitset<256> isLabel;
    for (const auto &type : layer.types()) {
        rows.push_back({type.value, type.name, type.color, true, entry(type.value, layer)});
        isLabel.set(type.value);
    }
    if (!labelMap)
        return rows;
    // This reads every voxel of the label map, which is why ReplaceValuesLogic keeps the rows and
    // rebuilds them only on demand.
    const std::bitset<256> present = valuesIn(*labelMap);
    const auto &palette = Utils::colors();
    for (int v = 0; v < 256; ++v) {
        if (!present.test(std::size_t(v)) || isLabel.test(std::size_t(v)))
            continue;
        // Values beyond the end of the palette are shown in opaque white.
        const Eigen::Vector4d color
            = std::size_t(v) < palette.size() ? palette[std::size_t(v)] : Eigen::Vector4d::Ones();
        rows.push_back({uint8_t(v), QStringLiteral("[Value %1]").arg(v), color, false,
                        entry(uint8_t(v), layer)});
    }
    return rows;
}

bool ReplaceValuesTable::replace(DataSet::PixelwiseData &layer, const Layer &definition)
{
    SharedImageSet *labelMap = layer.labelMap();
    // With an empty label list, entry() returns 0 and the lookup of the target value would read
    // past the end.
    if (!labelMap || definition.types().empty())
        return false;
    // One pair for each possible value. With label values 0, 5 and 9 and entry 5 set to position
    // 2, the target of 5 is 9.
    std::vector<uint16_t> sources(256), targets(256);
    for (int v = 0; v < 256; ++v) {
        sources[std::size_t(v)] = uint16_t(v);
        targets[std::size_t(v)]
            = definition.types()[std::size_t(entry(uint8_t(v), definition))].value;
    }
    // Nothing to do unless a value that occurs would change; the frames where one does are
    // the ones edited, and their has-data flags follow from the values they will hold.
    const std::vector<std::bitset<256>> present = valuesPerFrame(*labelMap);
    std::vector<std::pair<std::size_t, bool>> edited;  // frame, labels remain
    for (std::size_t f = 0; f < present.size(); ++f) {
        bool changes = false, remain = false;
        for (std::size_t v = 0; v < 256; ++v)
            if (present[f].test(v)) {
                // A frame holding only 0 and 5, with 5 mapped to a label of value 0, counts as
                // changed with no labels remaining. Values that do not occur are ignored, even if
                // their entry differs.
                changes = changes || targets[v] != sources[v];
                remain = remain || targets[v] != 0;
            }
        if (changes)
            edited.emplace_back(f, remain);
    }
    if (edited.empty())
        return false;
    ReplaceValuesAlgorithm algorithm(labelMap);
    algorithm.setUpdateLabelsDataComponent(false);
    // The two lists are moved away here and must not be read afterwards; the flags set below rely
    // on `edited`, worked out beforehand.
    algorithm.setReplaceValues(std::move(sources), std::move(targets));
    algorithm.compute();
    for (int f = 0; f < labelMap->size(); ++f)
        labelMap->get(f)->setDirtyMem();
    for (const auto &[frame, remain] : edited)
        layer.setHasData(frame, remain, false);
    // Bumped after voxels and flags are final, so that whoever reacts to the new timestamp reads
    // the finished state.
    layer.incrementDataTimestamp();
    return algorithm.status() == Algorithm::Success;
}

const ToolIdentity &ReplaceValuesLogic::identity()
{
    static const ToolIdentity row{"Replace Values",
                                  "Re-assign the values of some labels",
                                  "annotation.html#replace-values",
                                  "ReplaceLabelsAction.png",
                                  70,
                                  14,
                                  true,
                                  nullptr,
                                  kEditsLabelMaps};
    return row;
}

ReplaceValuesLogic::ReplaceValuesLogic(const ToolContext &context)
    : LabelMapToolLogic(context, identity())
{
}

ReplaceValuesLogic::~ReplaceValuesLogic()
{
    // The connected functions capture this object, so they must be cut off before it goes away.
    for (const auto &connection : m_layerConnections)
        connection->disconnect();
}

void ReplaceValuesLogic::configure(const Properties *p)
{
    const auto *layer = project() ? project()->pixelwise() : nullptr;
    // Without a project or layer the positions are taken unchecked; entry() still tests them
    // against the list when they are used.
    if (m_table.configure(p, layer)) {
        m_refreshNeeded = true;
        refresh();
    }
}

void ReplaceValuesLogic::configuration(Properties *p) const
{
    if (p)
        m_table.configuration(p);
}

void ReplaceValuesLogic::init()
{
    if (!project())
        return;
    // A position means a different label in another layer's list, so choices made for the previous
    // layer are discarded.
    project()->signalActiveLayerChanged.connect(this, [this] {
        if (const auto *layer = project()->pixelwise())
            m_table.setIdentity(*layer);
        m_refreshNeeded = true;
        refresh();
    });
    // Overwrites the table whenever there is an active layer, so stored mappings have to be
    // applied by configure() after this call.
    if (const auto *layer = project()->pixelwise())
        m_table.setIdentity(*layer);
}

void ReplaceValuesLogic::watchLayers()
{
    // Old connections go first; otherwise each dataset change would add another set and one edit
    // would trigger several refreshes.
    for (const auto &connection : m_layerConnections)
        connection->disconnect();
    m_layerConnections.clear();
    if (!dataSet() || !project())
        return;
    // Watches each layer that has data, not just the active one, and skips those for which the
    // dataset has none.
    for (std::size_t i = 0; i < project()->pixelwiseLayers().size(); ++i)
        if (DataSet::PixelwiseData *layer = dataSet()->pixelwise(i))
            m_layerConnections.push_back(
                layer->signalDataTimestampChanged.connect(this, [this](uint64_t) {
                    m_refreshNeeded = true;
                    refresh();
                }));
}

void ReplaceValuesLogic::dataSetChanged()
{
    watchLayers();
    // Only marks the rows as outdated; they are rebuilt by the next refresh(), for instance from
    // activate().
    if (dataSet())
        m_refreshNeeded = true;
}

void ReplaceValuesLogic::activate()
{
    refresh();
}

void ReplaceValuesLogic::setEntry(uint8_t value, int position)
{
    // Changes the table alone: the built rows keep their old position until the next rebuild, and
    // no signal is sent.
    m_table.setEntry(value, position);
}

bool ReplaceValuesLogic::isOwnLabel(uint8_t value) const
{
    const auto *layer = project() ? project()->pixelwise() : nullptr;
    return layer && m_table.isOwnLabel(value, *layer);
}

void ReplaceValuesLogic::refresh()
{
    // The flag stays set on this early return, so a change that arrives while the tool is inactive
    // is caught up on when it is activated.
    if (!m_refreshNeeded || !active() || !dataSet() || !project() || !project()->pixelwise())
        return;
    // Cleared before the signal is sent, so a receiver that calls refresh() again returns at once
    // instead of recursing.
    m_refreshNeeded = false;
    const DataSet::PixelwiseData *data = dataSet()->pixelwise();
    // Without pixel data the rows consist of the layer's labels only.
    m_rows = m_table.rows(data ? data->labelMap() : nullptr, *project()->pixelwise());
    signalRowsChanged.emitSignal();
}

void ReplaceValuesLogic::replace()
{
    DataSet::PixelwiseData *data = dataSet() ? dataSet()->pixelwise() : nullptr;
    if (!data || !project() || !project()->pixelwise())
        return;
    // On success the layer's timestamp has been bumped, which leads to refresh() through the
    // connections made in watchLayers().
    if (!m_table.replace(*data, *project()->pixelwise()))
        return;
    std::vector<std::size_t> frames;
    // The undo level names every frame of the image, not only the edited ones, because the table
    // is applied to the whole label map.
    const int count = dataSet()->image() ? dataSet()->image()->size() : 0;
    for (int f = 0; f < count; ++f)
        frames.push_back(std::size_t(f));
    shared().undo.recordUndoLevel("Replace values", frames);
    display().update();
}

}  // namespace Quarvex
