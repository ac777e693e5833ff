/*
 * Keeps one row per non-background project label and the model label chosen for it, stored as an
 * index shifted by one so that 0 can mean ignored. rebuild sets up the rows and the name list that
 * later choices point into, so it comes first. Manual and automatic choices all end in
 * setSelection, which signals the changed row and then re-evaluates whether a run may start.
 */
#include "ml/LabelMappingTable.h"

#include "ml/LabelNameMatching.h"
#include "project/Project.h"

#include <algorithm>

namespace Quarvex {

void LabelMappingTable::rebuild(const Project *project, std::vector<std::string> modelLabels)
{
    m_rows.clear();
    m_layers.clear();
    m_modelLabels = std::move(modelLabels);
    if (project) {
        const auto &layers = project->pixelwiseLayers();
        for (std::size_t l = 0; l < layers.size(); ++l) {
            m_layers.push_back(layers[l]->name().toStdString());
            for (const auto &label : layers[l]->types()) {
                if (label.value == 0)
                    continue;
                m_rows.push_back({int(l), label.value, label.name.toUtf8().toStdString(), 0});
            }
        }
    }
    // No signalRunEnabledChanged goes out here, so listeners of signalRowsChanged need to read
    // runEnabled() again too.
    m_runEnabled = false;
    signalRowsChanged.emitSignal();
}

void LabelMappingTable::setSelection(std::size_t row, int selection)
{
    // Setting the choice a row already has emits nothing.
    if (row >= m_rows.size() || m_rows[row].selection == selection)
        return;
    m_rows[row].selection = selection;
    signalSelectionChanged.emitSignal(row);
    updateRunEnabled();
}

void LabelMappingTable::setSelectedLabel(std::size_t row, const std::string &modelLabel)
{
    const auto it = std::find(m_modelLabels.begin(), m_modelLabels.end(), modelLabel);
    // With the names "liver" and "spleen", "spleen" is found at position 1 and stored as 2.
    setSelection(row, it == m_modelLabels.end() ? -1 : int(it - m_modelLabels.begin()) + 1);
}

void LabelMappingTable::ignoreAll()
{
    for (std::size_t row = 0; row < m_rows.size(); ++row)
        setSelection(row, 0);
}

void LabelMappingTable::autoFill()
{
    ignoreAll();
    // Rows are matched by position: the assignment holds copies.
    struct Row
    {
        std::string labelName;
        std::size_t index;
    };
    std::vector<Row> rows;
    for (std::size_t i = 0; i < m_rows.size(); ++i)
        rows.push_back({m_rows[i].labelName, i});
    // Only matched rows come back, which is why every row was set to ignored first.
    for (const auto &[modelLabel, row] : LabelNameMatching::match(m_modelLabels, rows))
        setSelectedLabel(row.index, modelLabel);
}

void LabelMappingTable::autoFillRow(std::size_t row)
{
    if (row >= m_rows.size())
        return;
    const std::string proposal = LabelNameMatching::match(m_modelLabels, m_rows[row]);
    if (!proposal.empty())
        setSelectedLabel(row, proposal);
}

void LabelMappingTable::updateRunEnabled()
{
    const bool enabled = std::any_of(m_rows.begin(), m_rows.end(),
                                     [](const LabelMapping &m) { return m.selection != 0; });
    if (enabled == m_runEnabled)
        return;
    m_runEnabled = enabled;
    signalRunEnabledChanged.emitSignal();
}

}  // namespace Quarvex
