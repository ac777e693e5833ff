#pragma once

#include <Quarvex/Core/Signal.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Quarvex {

class Project;

/// The rows in which the automatic segmentation pairs every label of the project's label-map
/// layers (the background apart) with the model label that fills it, or none, and whether any
/// row chose something (the Run rule). Choices are positions in the model's label names, which
/// the table keeps from the last rebuild. GUI thread.
class LabelMappingTable final
{
public:
    /// One mapping row: a project label (never the background) and its choice.
    struct LabelMapping
    {
        /// Position of the layer among the project's label-map layers.
        int layerIndex = 0;
        uint8_t labelValue = 0;
        std::string labelName;
        /// 0 "Ignore", k + 1 model label k, -1 nothing chosen (a name the model lacks).
        int selection = 0;
    };

    /// Rows for every label of the project's label-map layers, all on "Ignore"; none without a
    /// project. `modelLabels` are the names the choices point into.
    void rebuild(const Project *project, std::vector<std::string> modelLabels);

    const std::vector<LabelMapping> &rows() const { return m_rows; }
    /// The project's label-map layer names at the last rebuild, one group of rows each.
    const std::vector<std::string> &layers() const { return m_layers; }
    /// Sets a row's choice (0 "Ignore", k + 1 model label k).
    void setSelection(std::size_t row, int selection);
    /// Chooses the model label of that name in the row; a name the model lacks leaves the row
    /// with no choice (-1).
    void setSelectedLabel(std::size_t row, const std::string &modelLabel);
    /// Every row back to "Ignore".
    void ignoreAll();
    /// "Ignore" everywhere, then the name matching's assignment of model labels to rows.
    void autoFill();
    /// The nearest model label for one row, when one is close enough; else the row keeps its
    /// choice.
    void autoFillRow(std::size_t row);
    /// Whether Run can start: at least one row chose something.
    bool runEnabled() const { return m_runEnabled; }

    /// The rows were rebuilt.
    Signal<> signalRowsChanged;
    /// The choice of this row changed.
    Signal<std::size_t> signalSelectionChanged;
    /// runEnabled() changed.
    Signal<> signalRunEnabledChanged;

private:
    void updateRunEnabled();

    std::vector<LabelMapping> m_rows;
    std::vector<std::string> m_layers;
    std::vector<std::string> m_modelLabels;
    bool m_runEnabled = false;
};

}  // namespace Quarvex
