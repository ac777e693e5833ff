#pragma once

#include <Quarvex/Core/Signal.h>
#include <Quarvex/Data/LabelDataComponent.h>

#include <QWidget>

#include <utility>
#include <vector>

class QComboBox;
class QLabel;
class QVBoxLayout;

namespace Quarvex {

class LabelMappingsWidget;
class Project;

/// One mapping: a source label of the foreign label map to a destination label of the layer.
class LabelMappingRowWidget : public QWidget
{
public:
    struct LayerIndex
    {
        unsigned long value;
    };
    struct SourceLabelValue
    {
        int value;
    };
    struct DestinationLabelValue
    {
        int value;
    };

    LabelMappingRowWidget(LayerIndex layer, SourceLabelValue source,
                          DestinationLabelValue destination, LabelMappingsWidget *owner);

    /// The current item's value; 0 without a current item or value.
    int selectedSourceLabel() const;
    int selectedDestinationLabel() const;
    /// Marks the row as overridden by a row below with the same source label.
    void setInvalid(bool invalid);

    /// Either selection changed.
    SignalImpl<> changed;

private:
    LabelMappingsWidget *m_owner;
    QComboBox *m_sourceCombo = nullptr;
    QComboBox *m_destinationCombo = nullptr;
    QLabel *m_statusLabel = nullptr;
};

/// Decides how the label values of a foreign label map (the source) are written into a
/// label-map layer of the project (the destination): a list of rows, each mapping one source
/// label to one destination label; a later row for the same source overrides an earlier one.
/// GUI thread only.
class LabelMappingsWidget : public QWidget
{
    Q_OBJECT

public:
    LabelMappingsWidget(const Project &project, const LabelDataComponent &source,
                        unsigned long layerIndex, QWidget *parent);

    /// Appends a row from source 0 to destination 0.
    void addMapping();
    /// Removes the row (deleted later); called by its remove button.
    void removeMapping(LabelMappingRowWidget *row);
    /// One row per source value that the destination layer also defines, mapping it to itself.
    void resetToLabelValueMapping();
    /// A base pair (v, 0) for every value 0 to 255, then the rows top to bottom.
    std::vector<std::pair<int, int>> currentMappings() const;

    const Project &project() const { return m_project; }
    const LabelDataComponent &sourceComponent() const { return m_sourceComponent; }
    const std::vector<LabelMappingRowWidget *> &rows() const { return m_rows; }

Q_SIGNALS:
    void mappingsChanged();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void appendRow(int source, int destination);
    void updateValidity();

    const Project &m_project;
    unsigned long m_layerIndex;
    LabelDataComponent m_sourceComponent;
    QVBoxLayout *m_rowsLayout = nullptr;
    std::vector<LabelMappingRowWidget *> m_rows;
};

}  // namespace Quarvex
