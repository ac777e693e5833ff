#pragma once

#include "dataset/DataSet.h"
#include "dataset/ProjectLayers.h"
#include "tools/framework/ToolIdentity.h"
#include "tools/labelmap/LabelMapToolLogic.h"

#include <Quarvex/Core/Signal.h>

#include <QString>

#include <Eigen/Core>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace Quarvex {

class Properties;
class SharedImageSet;

/// The value table of the value-replacement tool: for every label value 0 to 255, the position
/// (0-based) in the active layer's label list of the label whose value replaces it. It holds
/// positions, not values. Persisted as "mappings": 256 pairs (value, position). An entry that is
/// not a position of the layer's list counts as the value's identity entry. GUI thread only.
class ReplaceValuesTable
{
public:
    using Layer = ProjectLayers::TypeSpecificData<ProjectLayers::PixelwiseLabelType>;
    using Table = std::array<uint8_t, 256>;

    /// One row of the tool page.
    struct Row
    {
        uint8_t value = 0;
        QString name;               ///< the label's name, or "[Value v]"
        Eigen::Vector4d color;      ///< RGBA 0..1
        bool isLayerLabel = false;  ///< false for values that no label of the layer has
        int position = 0;           ///< the chosen label's position (the table entry)
    };

    ReplaceValuesTable();

    const Table &table() const { return m_table; }
    /// Every entry 0, then the value of each label of the layer maps to the label's position.
    void setIdentity(const Layer &layer);
    /// The position of the label whose value is `value`, or 0 when none has it.
    static int identityEntry(const Layer &layer, uint8_t value);
    /// The entry of `value`, or its identity entry when the entry is no position of the layer.
    int entry(uint8_t value, const Layer &layer) const;
    void setEntry(uint8_t value, int position);
    /// True when the entry of `value` points at the label that has this value (shown grey).
    bool isOwnLabel(uint8_t value, const Layer &layer) const;

    /// Reads "mappings" when present with an even number of integers: all entries 0, then each
    /// pair (value, position) sets an entry; pairs whose value is outside 0 to 255 are skipped
    /// and, with a layer, positions outside its list become the identity entry. Returns whether
    /// the table was read.
    bool configure(const Properties *properties, const Layer *layer);
    void configuration(Properties *properties) const;

    /// The rows: the layer's labels in order, then every other value found in any frame of the
    /// label map, ascending, named "[Value v]" and coloured from the default label colours.
    std::vector<Row> rows(const SharedImageSet *labelMap, const Layer &layer) const;

    /// Rewrites every frame of the layer's label map from each value to the value of its label.
    /// Nothing happens (false) when every value that occurs keeps its own; else the frames are
    /// marked as changed, the has-data flags follow the labels and the layer's timestamp is
    /// bumped, and the caller records the undo level "Replace values" over all frames.
    bool replace(DataSet::PixelwiseData &layer, const Layer &definition);

private:
    Table m_table{};
};

/// The "Replace Values" tool without its page: the value table (ReplaceValuesTable, stored as
/// "mappings") and the rows the page shows, rebuilt while active whenever the active layer or a
/// label map of the dataset changes; replace() rewrites every frame as one undo level "Replace
/// values". GUI thread only.
class ReplaceValuesLogic : public LabelMapToolLogic, public SignalReceiver
{
public:
    static const ToolIdentity &identity();

    explicit ReplaceValuesLogic(const ToolContext &context);
    ~ReplaceValuesLogic() override;

    void configure(const Properties *p) override;
    void configuration(Properties *p) const override;
    void init() override;
    void dataSetChanged() override;
    void activate() override;

    const ReplaceValuesTable &table() const { return m_table; }
    /// The rows as last built.
    const std::vector<ReplaceValuesTable::Row> &rows() const { return m_rows; }
    /// The user chose the label at `position` for `value`.
    void setEntry(uint8_t value, int position);
    /// Whether `value` keeps its own label (its row is shown grey).
    bool isOwnLabel(uint8_t value) const;
    /// Rebuilds the rows when needed, while active with a dataset.
    void refresh();
    /// Rewrites every frame with the table as one undo level; nothing when no value changes.
    void replace();

    /// The rows were rebuilt.
    Signal<> signalRowsChanged;

private:
    void watchLayers();

    ReplaceValuesTable m_table;
    std::vector<ReplaceValuesTable::Row> m_rows;
    bool m_refreshNeeded = true;
    std::vector<std::shared_ptr<SignalConnection>> m_layerConnections;
};

}  // namespace Quarvex
