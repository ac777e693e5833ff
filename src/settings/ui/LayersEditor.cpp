/*
 * Edits the layers of a project and the label or annotation types in each, then builds new layer
 * objects from the result. Row i of m_layersModel belongs to m_typeModels[i]; adding, removing and
 * moving a layer must keep the two in step. The constructors fill these models and connect the
 * controls afterwards, and selectLayer puts one layer's types on show. Data that is not visible,
 * such as ids, pixel values and original positions, travels with the items as roles.
 * pixelwiseTypes, geometricAnnotationTypes and labelMappings read the models back over the same
 * range of layers, so their results match index by index.
 */
#include "settings/ui/LayersEditor.h"

#include "common/Utils.h"
#include "common/ui/FramedWidgetWithButtons.h"
#include "common/ui/UiHelpers.h"
#include "project/ui/ProjectUi.h"

#include <QColorDialog>
#include <QCursor>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QListView>
#include <QMenu>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>

#include <array>

namespace Quarvex {
namespace {

// Set on the layer's item; empty for a layer added in the editor until layerId supplies an id on
// export.
constexpr int kLayerIdRole = Qt::UserRole;
// Set on the swatch item in column 0, as is the stored colour; the roles for position, value, id
// and kind sit on the name item in column 2.
constexpr int kColorRole = Qt::UserRole + 1;
// The type's index in the layer it was read from. It is missing on rows added in the editor, which
// is how labelMappings recognises them.
constexpr int kPreviousPositionRole = Qt::UserRole + 2;
// The pixel value of a label that was read from a layer; new labels have none until pixelwiseTypes
// picks one.
constexpr int kLabelValueRole = Qt::UserRole + 3;
constexpr int kTypeIdRole = Qt::UserRole + 4;
constexpr int kKindRole = Qt::UserRole + 5;
// The colour a row was read with, exactly as the project stores it. The swatch holds it on the
// 8-bit grid; until the user picks another colour the row gives the stored one back, so that a
// project whose colours lie between grid steps does not count as changed by merely being shown.
constexpr int kStoredColorRole = Qt::UserRole + 6;
// Pixel values are 8 bits wide and 0 is reserved, which leaves 1 to 255 for labels.
constexpr int kMaxTypes = 255;

QIcon swatch(const QColor &color)
{
    return QIcon(UI::generateColorIcon(QSize(48, 48), color));
}

QColor colorOf(const Eigen::Vector4d &rgba)
{
    return UI::vec4ToQColor(rgba);
}

// Works on the last row, so it has to follow the appendTypeRow call that added the row.
void keepStoredColor(QStandardItemModel *model, const Eigen::Vector4d &rgba)
{
    model->item(model->rowCount() - 1, 0)
        ->setData(QVariantList{rgba[0], rgba[1], rgba[2], rgba[3]}, kStoredColorRole);
}

/// The row's colour: the stored one while the swatch still shows it, else the swatch's.
Eigen::Vector4d rowColor(const QStandardItem *colorItem)
{
    const QColor shown = colorItem->data(kColorRole).value<QColor>();
    const QVariantList stored = colorItem->data(kStoredColorRole).toList();
    // Rows added in the editor carry no stored colour; their list is empty and the swatch's colour
    // is used.
    if (stored.size() == 4) {
        const Eigen::Vector4d rgba(stored[0].toDouble(), stored[1].toDouble(), stored[2].toDouble(),
                                   stored[3].toDouble());
        // Compared on the 8-bit grid. A stored component of 0.5 lies between 127/255 and 128/255,
        // so converting the swatch back could not return it exactly. Picking a colour that falls
        // on the same grid step also keeps the stored one.
        if (colorOf(rgba).rgba() == shown.rgba())
            return rgba;
    }
    return UI::qcolorToVec4(shown);
}

}  // namespace

// Shared by the public constructors, which fill in the rows and then call connectGui themselves,
// so that filling does not run the selection and rename handlers.
LayersEditor::LayersEditor(Mode mode, bool readOnly, bool remote, QWidget *parent)
    : QWidget(parent)
    , m_mode(mode)
    , m_readOnly(readOnly)
    , m_remote(remote)
    , m_layersModel(new QStandardItemModel(this))
    , m_layersView(new QListView(this))
    , m_typesView(new QTableView(this))
    , m_layersPanel(new FramedWidgetWithButtons(this))
    , m_typesPanel(new FramedWidgetWithButtons(this))
{
    initGui();
}

LayersEditor::LayersEditor(Mode mode, bool remote, QWidget *parent)
    : LayersEditor(mode, false, remote, parent)
{
    addNewLayer();
    connectGui();
}

LayersEditor::LayersEditor(const std::vector<std::unique_ptr<Project::PixelwiseLayer>> &layers,
                           unsigned long selected, bool readOnly, bool remote, QWidget *parent)
    : LayersEditor(Mode::Pixelwise, readOnly, remote, parent)
{
    for (const auto &layer : layers) {
        QStandardItemModel *model = appendLayerRow(layer->name(), layer->id());
        const auto &labels = layer->types();
        // Entry 0 is not shown and cannot be edited; labelMappings puts it back as position 0. The
        // first row therefore has previous position 1.
        for (std::size_t i = 1; i < labels.size(); ++i) {
            appendTypeRow(model, labels[i].name, colorOf(labels[i].color), std::nullopt);
            keepStoredColor(model, labels[i].color);
            QStandardItem *name = model->item(model->rowCount() - 1, 2);
            name->setData(qulonglong(i), kPreviousPositionRole);
            name->setData(int(labels[i].value), kLabelValueRole);
            name->setData(labels[i].id, kTypeIdRole);
            name->setToolTip(QStringLiteral("Pixel value: %1").arg(labels[i].value));
        }
    }
    connectGui();
    // An index outside the rows selects nothing, as happens when `layers` is empty.
    selectLayer(int(selected));
}

LayersEditor::LayersEditor(const std::vector<std::unique_ptr<Project::AnnotationLayer>> &layers,
                           unsigned long selected, bool readOnly, bool remote, QWidget *parent)
    : LayersEditor(Mode::GeometricAnnotations, readOnly, remote, parent)
{
    for (const auto &layer : layers) {
        QStandardItemModel *model = appendLayerRow(layer->name(), layer->id());
        const auto &types = layer->types();
        // Annotation layers have no reserved first entry, so rows and previous positions both
        // start at 0, and there is no pixel value to keep.
        for (std::size_t i = 0; i < types.size(); ++i) {
            appendTypeRow(model, types[i].name, colorOf(types[i].color), types[i].kind);
            keepStoredColor(model, types[i].color);
            QStandardItem *name = model->item(model->rowCount() - 1, 2);
            name->setData(qulonglong(i), kPreviousPositionRole);
            name->setData(types[i].id, kTypeIdRole);
        }
    }
    connectGui();
    selectLayer(int(selected));
}

LayersEditor::~LayersEditor() = default;

void LayersEditor::initGui()
{
    m_layersPanel->setObjectName(QStringLiteral("LayersPanel"));
    m_typesPanel->setObjectName(QStringLiteral("TypesPanel"));
    m_layersView->setObjectName(QStringLiteral("LayersView"));
    m_typesView->setObjectName(QStringLiteral("TypesView"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_layersPanel, 3);
    layout->addWidget(m_typesPanel, 5);
    layout->addStretch(0);

    m_layersView->setModel(m_layersModel);
    m_layersView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_layersView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_layersView->setUniformItemSizes(true);
    m_layersView->setSpacing(2);
    m_layersView->setStyleSheet(
        QStringLiteral("QListView::item { border-bottom: 0px solid black; }"));
    m_layersPanel->setWidget(m_layersView);

    m_typesView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_typesView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_typesView->horizontalHeader()->hide();
    m_typesView->verticalHeader()->hide();
    m_typesView->horizontalHeader()->setMinimumSectionSize(0);
    m_typesView->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_typesView->setShowGrid(false);
    m_typesView->setIconSize(QSize(20, 20));
    if (m_readOnly)
        m_typesView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_typesPanel->setWidget(m_typesView);

    m_layersPanel->setTitle((m_mode == Mode::Pixelwise ? QStringLiteral("Pixelwise Segmentation")
                                                       : QStringLiteral("Geometric Annotations"))
                            + QStringLiteral(" layers"));
    m_layersPanel->setVisible(m_allowMultipleLayer);
}

void LayersEditor::connectGui()
{
    connect(m_layersView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection &selected, const QItemSelection &deselected) {
                // If the selection only loses a row, that row's types stay on show, so the lower
                // panel does not end up without a layer.
                if (!selected.indexes().isEmpty())
                    selectLayer(selected.indexes().first().row());
                else if (deselected.indexes().isEmpty())
                    selectLayer(0);
                else
                    selectLayer(deselected.indexes().first().row());
            });
    // The labels panel is titled after its layer, also right after the layer was renamed.
    connect(m_layersModel, &QStandardItemModel::itemChanged, this, [this](QStandardItem *item) {
        if (item->row() == selectedLayer())
            selectLayer(item->row());
    });
    // A read-only editor still switches between layers but gets no buttons and no colour picking.
    if (m_readOnly)
        return;
    m_layersPanel->addAction(QStringLiteral("Remove selected layer"), QStringLiteral("IconBin.png"),
                             [this] { deleteCurrentLayer(); });
    m_layersPanel->addAction(QStringLiteral("Move selected layer down"),
                             QStringLiteral("IconArrowDown.png"),
                             [this] { moveCurrentLayer(false); });
    m_layersPanel->addAction(QStringLiteral("Move selected layer up"),
                             QStringLiteral("IconArrowUp.png"), [this] { moveCurrentLayer(true); });
    m_layersPanel->addAction(QStringLiteral("Add new layer"), QStringLiteral("IconAdd.png"),
                             [this] { addNewLayer(); });
    m_typesPanel->addAction(QStringLiteral("Remove selected label"), QStringLiteral("IconBin.png"),
                            [this] { deleteCurrentType(); });
    m_typesPanel->addAction(QStringLiteral("Move selected label down"),
                            QStringLiteral("IconArrowDown.png"),
                            [this] { moveCurrentType(false); });
    m_typesPanel->addAction(QStringLiteral("Move selected label up"),
                            QStringLiteral("IconArrowUp.png"), [this] { moveCurrentType(true); });
    m_typesPanel->addAction(QStringLiteral("Add new label"), QStringLiteral("IconAdd.png"), [this] {
        if (m_mode == Mode::Pixelwise) {
            // The kind has no effect on the name or icon of a pixelwise label; it only fills the
            // parameter.
            addNewLabelType(static_cast<unsigned long>(selectedLayer()),
                            GeometricAnnotationKind::Landmark);
            return;
        }
        QMenu menu(this);
        for (auto kind : {GeometricAnnotationKind::Landmark, GeometricAnnotationKind::BoundingBox,
                          GeometricAnnotationKind::LineMeasurement}) {
            connect(menu.addAction(geometricAnnotationKindName(kind)), &QAction::triggered, this,
                    [this, kind] {
                        addNewLabelType(static_cast<unsigned long>(selectedLayer()), kind);
                    });
        }
        // exec blocks until the menu closes, so the menu can live on the stack and the chosen
        // action runs before it is destroyed.
        menu.exec(QCursor::pos());
    });
    // The signal comes from the view and not from its model, so the connection outlasts the
    // setModel calls in selectLayer.
    connect(m_typesView, &QAbstractItemView::clicked, this, [this](const QModelIndex &index) {
        if (index.column() == 0)
            pickColor(index.row());
    });
}

// Appends the layer's item and its empty type list together, which keeps both at the same index.
// The returned model has three columns: swatch, kind icon and name.
QStandardItemModel *LayersEditor::appendLayerRow(const QString &name, const QString &id)
{
    auto *item = new QStandardItem(name);
    item->setData(id, kLayerIdRole);
    item->setEditable(!m_readOnly);
    m_layersModel->appendRow(item);
    auto *model = new QStandardItemModel(0, 3, this);
    m_typeModels.push_back(model);
    return model;
}

void LayersEditor::appendTypeRow(QStandardItemModel *model, const QString &name,
                                 const QColor &color, std::optional<GeometricAnnotationKind> kind)
{
    auto *colorItem = new QStandardItem;
    colorItem->setIcon(swatch(color));
    colorItem->setData(color, kColorRole);
    colorItem->setEditable(false);
    auto *kindItem = new QStandardItem;
    kindItem->setEditable(false);
    if (kind && m_mode == Mode::GeometricAnnotations) {
        kindItem->setIcon(geometricAnnotationKindIcon(*kind));
        kindItem->setToolTip(geometricAnnotationKindName(*kind));
    }
    auto *nameItem = new QStandardItem(name);
    nameItem->setEditable(!m_readOnly);
    // Kept on the name item for geometricAnnotationTypes to read; pixelwise labels read from a
    // layer come without a kind.
    if (kind)
        nameItem->setData(int(*kind), kKindRole);
    model->appendRow({colorItem, kindItem, nameItem});
}

void LayersEditor::pickColor(int row)
{
    if (!m_currentTypeModel || m_readOnly)
        return;
    QStandardItem *colorItem = m_currentTypeModel->item(row, 0);
    const QString name = m_currentTypeModel->item(row, 2)->text();
    const QColor color = QColorDialog::getColor(colorItem->data(kColorRole).value<QColor>(), this,
                                                QStringLiteral("%1 color").arg(name));
    // Cancelling the dialog returns an invalid colour, and the row keeps the one it has.
    if (!color.isValid())
        return;
    // The stored colour is left in place; rowColor sees that the swatch no longer matches it and
    // returns the new one.
    colorItem->setData(color, kColorRole);
    colorItem->setIcon(swatch(color));
}

void LayersEditor::setAllowMultipleLayer(bool allow)
{
    m_allowMultipleLayer = allow;
    m_layersPanel->setVisible(allow);
    // Selecting the same layer again refreshes the title of the types panel, which names the layer
    // only when several are allowed.
    selectLayer(selectedLayer());
}

// Shows the types of layer `row` and makes that row current. Rows out of range are ignored,
// including the -1 that selectedLayer gives when there is no current layer.
void LayersEditor::selectLayer(int row)
{
    if (row < 0 || row >= m_layersModel->rowCount())
        return;
    QStandardItemModel *model = m_typeModels[std::size_t(row)];
    // Setting a model on the view drops its selection, so this is skipped when the layer is
    // already on show, for example after a rename.
    if (model != m_currentTypeModel) {
        m_currentTypeModel = model;
        m_typesView->setModel(model);
    }
    // Once connectGui has run, this change comes back here through selectionChanged. It names the
    // same row, so the model is not set again and the calls come to an end.
    if (m_layersView->selectionModel()->currentIndex().row() != row)
        m_layersView->selectionModel()->setCurrentIndex(m_layersModel->index(row, 0),
                                                        QItemSelectionModel::ClearAndSelect);
    // Column settings need the columns of a model, so they follow setModel and are given again on
    // each call. Column 1 holds the kind icon, which pixelwise labels do not have.
    QHeaderView *header = m_typesView->horizontalHeader();
    header->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    m_typesView->setColumnHidden(1, m_mode == Mode::Pixelwise);
    header->setSectionResizeMode(2, QHeaderView::Stretch);
    header->setDefaultSectionSize(0);
    m_typesView->resizeColumnsToContents();
    const QString title = m_mode == Mode::Pixelwise ? QStringLiteral("Label names")
                                                    : QStringLiteral("Geometric Annotation names");
    // With several layers allowed the title reads "Layer 1 label names"; otherwise it is just
    // "Label names".
    m_typesPanel->setTitle(m_allowMultipleLayer ? m_layersModel->item(row)->text()
                                                      + QLatin1Char(' ') + title.toLower()
                                                : title);
}

int LayersEditor::selectedLayer() const
{
    const QModelIndex current = m_layersView->selectionModel()->currentIndex();
    return current.isValid() ? current.row() : -1;
}

void LayersEditor::addNewLayer()
{
    // The first layer is always made, even when only one is allowed.
    if (m_layersModel->rowCount() > 0 && !m_allowMultipleLayer)
        return;
    appendLayerRow(QStringLiteral("Layer %1").arg(m_layersModel->rowCount() + 1), QString());
    const int row = m_layersModel->rowCount() - 1;
    // Only the first layer is selected here; a later one is added without leaving the layer being
    // edited.
    if (row == 0)
        selectLayer(0);
    for (int i = 0; i < 3; ++i)
        addNewLabelType(static_cast<unsigned long>(row), GeometricAnnotationKind::Landmark);
}

void LayersEditor::addNewLabelType(unsigned long layer, GeometricAnnotationKind kind)
{
    // Also catches a missing selection: -1 cast to unsigned long is larger than any layer index.
    if (layer >= m_typeModels.size())
        return;
    QStandardItemModel *model = m_typeModels[layer];
    const int n = model->rowCount();
    if (n >= kMaxTypes)
        return;
    // Entry 0 of the colours is passed over. In a layer with three types the new one gets entry 4
    // and the number 4, as in "Label 4"; the row limit keeps the index at 255 or below.
    const QColor color = colorOf(Utils::colors()[std::size_t(n) + 1]);
    const QString base
        = m_mode == Mode::Pixelwise ? QStringLiteral("Label") : geometricAnnotationKindName(kind);
    appendTypeRow(model, QStringLiteral("%1 %2").arg(base).arg(n + 1), color,
                  m_mode == Mode::Pixelwise ? GeometricAnnotationKind::Landmark : kind);
}

void LayersEditor::deleteCurrentLayer()
{
    const int count = m_layersModel->rowCount();
    const int current = selectedLayer();
    if (count <= 1 || current < 0)
        return;
    // A neighbour is selected first so that the view and m_currentTypeModel let go of the type
    // list before it is deleted. With three layers, deleting row 1 selects row 2, which then
    // becomes row 1; deleting row 2 selects row 1.
    selectLayer(current + 1 < count ? current + 1 : current - 1);
    delete m_typeModels[std::size_t(current)];
    // The type list leaves the vector at the same index as the layer's row, so the layers behind
    // it keep their own lists.
    m_typeModels.erase(m_typeModels.begin() + current);
    m_layersModel->removeRow(current);
}

void LayersEditor::deleteCurrentType()
{
    // The last type of a layer cannot be removed.
    if (!m_currentTypeModel || m_currentTypeModel->rowCount() < 2)
        return;
    const QModelIndex current = m_typesView->currentIndex();
    if (current.isValid())
        m_currentTypeModel->removeRow(current.row());
}

void LayersEditor::moveCurrentLayer(bool up)
{
    const int current = selectedLayer();
    const int target = up ? current - 1 : current + 1;
    if (current < 0 || target < 0 || target >= m_layersModel->rowCount())
        return;
    // The two rows trade their items in place: no row leaves the list, so the selection stays
    // where it is until the moved layer is selected. The type lists follow the items after.
    QStandardItem *moving = m_layersModel->takeItem(current);
    QStandardItem *other = m_layersModel->takeItem(target);
    m_layersModel->setItem(current, other);
    m_layersModel->setItem(target, moving);
    std::swap(m_typeModels[std::size_t(current)], m_typeModels[std::size_t(target)]);
    selectLayer(target);
}

void LayersEditor::moveCurrentType(bool up)
{
    if (!m_currentTypeModel)
        return;
    const QModelIndex current = m_typesView->currentIndex();
    if (!current.isValid())
        return;
    const int r = current.row();
    const int target = up ? r - 1 : r + 1;
    if (target < 0 || target >= m_currentTypeModel->rowCount())
        return;
    // The items move with their roles, so a label keeps its id, pixel value and previous position.
    // With rows A, B, C, moving A down takes it out and inserts it at 1, giving B, A, C.
    const QList<QStandardItem *> row = m_currentTypeModel->takeRow(r);
    m_currentTypeModel->insertRow(target, row);
    m_typesView->selectRow(target);
}

// Returns the rows to export as a half-open range: all layers when several are allowed, otherwise
// only the selected one, or row 0 if none is selected. Without any layers both ends are 0 and the
// range is empty.
std::pair<int, int> LayersEditor::layersToExport() const
{
    if (m_allowMultipleLayer)
        return {0, m_layersModel->rowCount()};
    const int current = std::max(selectedLayer(), 0);
    return {current, std::min(current + 1, m_layersModel->rowCount())};
}

QString LayersEditor::layerId(const QStandardItem *item) const
{
    const QString id = item->data(kLayerIdRole).toString();
    if (!id.isEmpty())
        return id;
    // The id is not stored on the item, so for a new local layer each export generates another
    // one. Keep the layers of one export instead of exporting twice and comparing ids.
    return m_remote ? QStringLiteral("-1") : Utils::generateUniqueID();
}

// Builds new layers from the rows; the list is empty when the editor is in the other mode. Labels
// added in the editor get type id 0 and a free pixel value.
std::vector<std::unique_ptr<Project::PixelwiseLayer>> LayersEditor::pixelwiseTypes() const
{
    std::vector<std::unique_ptr<Project::PixelwiseLayer>> layers;
    if (m_mode != Mode::Pixelwise)
        return layers;
    const auto [first, last] = layersToExport();
    for (int row = first; row < last; ++row) {
        const QStandardItem *layerItem = m_layersModel->item(row);
        const QStandardItemModel *model = m_typeModels[std::size_t(row)];
        std::vector<ProjectLayers::PixelwiseLabelType> labels;
        std::array<bool, 256> taken{};
        // Value 0 is never handed out, so in the labels it can stand for "not assigned yet".
        taken[0] = true;
        for (int t = 0; t < model->rowCount(); ++t) {
            const QStandardItem *name = model->item(t, 2);
            ProjectLayers::PixelwiseLabelType label;
            label.id = name->data(kTypeIdRole).isValid() ? name->data(kTypeIdRole).toInt() : 0;
            label.name = name->text();
            label.color = rowColor(model->item(t, 0));
            const QVariant value = name->data(kLabelValueRole);
            label.value = value.isValid() ? uint8_t(value.toInt()) : 0;
            if (label.value != 0)
                taken[label.value] = true;
            labels.push_back(label);
        }
        // A second pass, because the values in use are known only after all rows were read. Each
        // new label gets the lowest free value: beside labels with 1 and 3, two new ones get 2 and
        // 4. The value of a removed label is free again, so only labelMappings tells a new label
        // from the old one.
        for (auto &label : labels) {
            if (label.value != 0)
                continue;
            for (int v = 1; v < 256; ++v) {
                if (!taken[std::size_t(v)]) {
                    taken[std::size_t(v)] = true;
                    label.value = uint8_t(v);
                    break;
                }
            }
        }
        layers.push_back(std::make_unique<Project::PixelwiseLayer>(
            layerItem->text(), layerId(layerItem), std::move(labels)));
    }
    return layers;
}

std::vector<std::unique_ptr<Project::AnnotationLayer>>
LayersEditor::geometricAnnotationTypes() const
{
    std::vector<std::unique_ptr<Project::AnnotationLayer>> layers;
    if (m_mode != Mode::GeometricAnnotations)
        return layers;
    const auto [first, last] = layersToExport();
    for (int row = first; row < last; ++row) {
        const QStandardItem *layerItem = m_layersModel->item(row);
        const QStandardItemModel *model = m_typeModels[std::size_t(row)];
        std::vector<ProjectLayers::GeometricAnnotationType> types;
        for (int t = 0; t < model->rowCount(); ++t) {
            const QStandardItem *name = model->item(t, 2);
            ProjectLayers::GeometricAnnotationType type;
            type.id = name->data(kTypeIdRole).isValid() ? name->data(kTypeIdRole).toInt() : 0;
            type.name = name->text();
            type.color = rowColor(model->item(t, 0));
            // The kind is stored as an int on the name item, so it stays with the type when rows
            // are moved.
            type.kind = GeometricAnnotationKind(name->data(kKindRole).toInt());
            types.push_back(type);
        }
        layers.push_back(std::make_unique<Project::AnnotationLayer>(
            layerItem->text(), layerId(layerItem), std::move(types)));
    }
    return layers;
}

// Gives, for each exported layer, the original position of each type at its new position, or
// nullopt for a type added here. If a pixelwise layer had labels at 1, 2 and 3, then removing the
// first, moving the third before the second and adding one gives {0, 3, 2, nullopt}.
std::vector<LayerTypeMapping> LayersEditor::labelMappings() const
{
    std::vector<LayerTypeMapping> mappings;
    const auto [first, last] = layersToExport();
    for (int row = first; row < last; ++row) {
        const QStandardItemModel *model = m_typeModels[std::size_t(row)];
        LayerTypeMapping mapping;
        if (m_mode == Mode::Pixelwise)
            mapping.push_back(0);
        for (int t = 0; t < model->rowCount(); ++t) {
            const QVariant previous = model->item(t, 2)->data(kPreviousPositionRole);
            mapping.push_back(previous.isValid()
                                  ? std::optional<std::size_t>(previous.toULongLong())
                                  : std::nullopt);
        }
        mappings.push_back(std::move(mapping));
    }
    return mappings;
}

}  // namespace Quarvex
