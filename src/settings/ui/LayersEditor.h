#pragma once

#include "dataset/GeometricAnnotationKind.h"
#include "project/Project.h"
#include "settings/SettingsDialogResult.h"

#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QListView;
class QStandardItem;
class QStandardItemModel;
class QTableView;

namespace Quarvex {

class FramedWidgetWithButtons;

/// Edits working copies of a project's label-map or annotation layers and their types; hands
/// back new layer definitions and, per type, the type it continues. Never touches the project.
/// GUI thread only.
class LayersEditor : public QWidget
{
    Q_OBJECT

public:
    enum class Mode { Pixelwise = 0, GeometricAnnotations = 1 };

    /// A new project's editor: one layer with three types.
    LayersEditor(Mode mode, bool remote, QWidget *parent = nullptr);
    /// One row per layer; `selected` must name a row.
    LayersEditor(const std::vector<std::unique_ptr<Project::PixelwiseLayer>> &layers,
                 unsigned long selected, bool readOnly, bool remote, QWidget *parent = nullptr);
    LayersEditor(const std::vector<std::unique_ptr<Project::AnnotationLayer>> &layers,
                 unsigned long selected, bool readOnly, bool remote, QWidget *parent = nullptr);
    ~LayersEditor() override;

    /// Shows the layers panel and exports every layer, or only the current one.
    void setAllowMultipleLayer(bool allow);

    /// Label-map layers as now shown (empty in geometric mode); new labels get the lowest free
    /// values. Throws std::runtime_error "Duplicate label value" from the layer definition.
    std::vector<std::unique_ptr<Project::PixelwiseLayer>> pixelwiseTypes() const;
    std::vector<std::unique_ptr<Project::AnnotationLayer>> geometricAnnotationTypes() const;
    /// Per exported layer: Background's 0 (label maps) then each type's earlier position.
    std::vector<LayerTypeMapping> labelMappings() const;

    // The editing operations behind the panels' buttons; refused ones do nothing.
    void selectLayer(int row);
    int selectedLayer() const;
    void addNewLayer();
    void addNewLabelType(unsigned long layer, GeometricAnnotationKind kind);
    void deleteCurrentLayer();
    void deleteCurrentType();
    void moveCurrentLayer(bool up);
    void moveCurrentType(bool up);

    QStandardItemModel *layersModel() const { return m_layersModel; }
    QStandardItemModel *currentTypeModel() const { return m_currentTypeModel; }

private:
    LayersEditor(Mode mode, bool readOnly, bool remote, QWidget *parent);
    void initGui();
    void connectGui();
    QStandardItemModel *appendLayerRow(const QString &name, const QString &id);
    void appendTypeRow(QStandardItemModel *model, const QString &name, const QColor &color,
                       std::optional<GeometricAnnotationKind> kind);
    void pickColor(int row);
    std::pair<int, int> layersToExport() const;
    QString layerId(const QStandardItem *item) const;

    Mode m_mode;
    bool m_readOnly = false;
    bool m_remote = false;
    bool m_allowMultipleLayer = false;
    QStandardItemModel *m_layersModel;
    std::vector<QStandardItemModel *> m_typeModels;
    QStandardItemModel *m_currentTypeModel = nullptr;
    QListView *m_layersView;
    QTableView *m_typesView;
    FramedWidgetWithButtons *m_layersPanel;
    FramedWidgetWithButtons *m_typesPanel;
};

}  // namespace Quarvex
