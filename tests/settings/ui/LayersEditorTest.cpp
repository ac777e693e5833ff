/*
 * Tests the editor for layers, where each layer has its own table model of labels or landmarks.
 * The tests act through the editor's methods and its views, then read the result as newly built
 * layer objects and as label mappings. A mapping has one entry per resulting label, in order,
 * holding the value that label had on input, or empty if it is new. There is no fixture, so tests
 * that depend on dialogs reset the shared ModalResponder themselves.
 */
#include "settings/ui/LayersEditor.h"

#include "common/Utils.h"
#include "common/ui/FramedWidgetWithButtons.h"
#include "common/ui/UiHelpers.h"
#include "support/Controls.h"

#include <Quarvex/Testing/ModalResponder.h>

#include <QListView>
#include <QStandardItemModel>
#include <QTableView>
#include <QToolButton>

#include <gtest/gtest.h>

namespace Quarvex {
namespace {

using Testing::control;
using Testing::ModalResponder;
using Mapping = LayerTypeMapping;

// Reduces a layer to name and value pairs in order, so one comparison checks order, names and
// values together and ignores colours.
std::vector<std::pair<QString, int>> labelsOf(const Project::PixelwiseLayer &layer)
{
    std::vector<std::pair<QString, int>> labels;
    for (const auto &label : layer.types())
        labels.emplace_back(label.name, label.value);
    return labels;
}

std::vector<std::unique_ptr<Project::PixelwiseLayer>> organsLayer()
{
    std::vector<ProjectLayers::PixelwiseLabelType> labels;
    // Only the first element spells out std::pair; the element type of the whole list is deduced
    // from it, so it must stay explicit.
    for (const auto &[name, value] : {std::pair{"A", 1}, {"B", 2}, {"C", 3}}) {
        ProjectLayers::PixelwiseLabelType label;
        label.name = name;
        label.value = uint8_t(value);
        label.color = Eigen::Vector4d(1, 0, 0, 1);
        labels.push_back(label);
    }
    std::vector<std::unique_ptr<Project::PixelwiseLayer>> layers;
    layers.push_back(std::make_unique<Project::PixelwiseLayer>("Organs", "organs", labels));
    return layers;
}

/// The title bar of the editor's panel named `panel`.
FramedWidgetButton *titleBar(const LayersEditor &editor, const char *panel)
{
    // Each panel has a child of the same name, "TitleBar", so the search has to start from the
    // panel and not from the editor.
    return control<FramedWidgetButton>(control<FramedWidgetWithButtons>(editor, panel), "TitleBar");
}

// Makes a row current, which is what the move and delete operations act on.
void selectType(LayersEditor &editor, int row)
{
    control<QTableView>(editor, "TypesView")
        ->setCurrentIndex(editor.currentTypeModel()->index(row, 2));
}

TEST(LayersEditorTest, NewLabelMapEditorHoldsOneLayerOfThreeLabels)
{
    LayersEditor editor(LayersEditor::Mode::Pixelwise, false);
    ASSERT_EQ(editor.layersModel()->rowCount(), 1);
    EXPECT_EQ(editor.layersModel()->item(0)->text(), "Layer 1");
    QStandardItemModel *types = editor.currentTypeModel();
    ASSERT_EQ(types->rowCount(), 3);
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(types->item(row, 2)->text(), QString("Label %1").arg(row + 1));
        // The colour is kept as item data in column 0. Row 0 takes colors()[1], row 1 takes
        // colors()[2] and so on.
        EXPECT_EQ(types->item(row, 0)->data(Qt::UserRole + 1).value<QColor>(),
                  UI::vec4ToQColor(Utils::colors()[std::size_t(row) + 1]));
    }
    const auto layers = editor.pixelwiseTypes();
    ASSERT_EQ(layers.size(), 1u);
    // The table lists three labels but the layer has four, since "Background" with value 0 is put
    // in front.
    EXPECT_EQ(labelsOf(*layers[0]),
              (std::vector<std::pair<QString, int>>{
                  {"Background", 0}, {"Label 1", 1}, {"Label 2", 2}, {"Label 3", 3}}));
    EXPECT_EQ(layers[0]->id().size(), 12);
    // A new layer gets a new identifier on every call, so two results for the same editor do not
    // share one.
    EXPECT_NE(editor.pixelwiseTypes()[0]->id(), layers[0]->id());
    // The background maps to the existing 0, while the three new labels have no earlier value.
    EXPECT_EQ(editor.labelMappings(), (std::vector<Mapping>{{0, {}, {}, {}}}));
    EXPECT_TRUE(editor.geometricAnnotationTypes().empty());

    LayersEditor remote(LayersEditor::Mode::GeometricAnnotations, true);
    const auto marks = remote.geometricAnnotationTypes();
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_EQ(marks[0]->id(), "-1");
    // Landmarks have no background entry, so here the counts of the layer, the table and the
    // mapping are all three.
    ASSERT_EQ(marks[0]->types().size(), 3u);
    EXPECT_EQ(marks[0]->types()[2].name, "Landmark 3");
    EXPECT_EQ(marks[0]->types()[2].kind, GeometricAnnotationKind::Landmark);
    EXPECT_EQ(remote.labelMappings(), (std::vector<Mapping>{{{}, {}, {}}}));
}

TEST(LayersEditorTest, ExistingLabelsKeepValuesAndMapToTheirPositions)
{
    LayersEditor editor(organsLayer(), 0, false, false);
    // Row 1 is "B" with value 2. Deleting it frees that value, and the next added label takes 2,
    // not 4, although its name "Label 3" comes from its position in the table.
    selectType(editor, 1);
    editor.deleteCurrentType();
    editor.addNewLabelType(0, GeometricAnnotationKind::Landmark);
    auto layers = editor.pixelwiseTypes();
    EXPECT_EQ(layers[0]->id(), "organs");
    EXPECT_EQ(labelsOf(*layers[0]), (std::vector<std::pair<QString, int>>{
                                        {"Background", 0}, {"A", 1}, {"C", 3}, {"Label 3", 2}}));
    // By position: Background was 0, A was 1, C was 3, and the added label has no earlier value.
    // Moving C above A below swaps the middle entries.
    EXPECT_EQ(editor.labelMappings(), (std::vector<Mapping>{{0, 1, 3, {}}}));

    selectType(editor, 1);
    editor.moveCurrentType(true);
    EXPECT_EQ(editor.labelMappings(), (std::vector<Mapping>{{0, 3, 1, {}}}));
    EXPECT_EQ(control<QTableView>(editor, "TypesView")->currentIndex().row(), 0);
    editor.moveCurrentType(true);  // already first
    EXPECT_EQ(editor.labelMappings(), (std::vector<Mapping>{{0, 3, 1, {}}}));
    layers = editor.pixelwiseTypes();
    // C is now the first label after the background but keeps its value 3; moving changes the
    // order, not the values.
    EXPECT_EQ(layers[0]->types()[1].value, 3);

    // Tries 297 additions to the three rows present. Label values are 8-bit and 0 belongs to the
    // background, so the table must stop at 255 rows, giving 256 labels in the layer.
    for (int i = 3; i < 300; ++i)
        editor.addNewLabelType(0, GeometricAnnotationKind::Landmark);
    EXPECT_EQ(editor.currentTypeModel()->rowCount(), 255);
    EXPECT_EQ(editor.pixelwiseTypes()[0]->types().size(), 256u);
}

// A layer moved in the list takes its labels along and stays the chosen layer, with the label
// the user had chosen in it.
TEST(LayersEditorTest, AMovedLayerTakesItsLabelsAlongAndStaysChosen)
{
    LayersEditor editor(LayersEditor::Mode::Pixelwise, false);
    editor.setAllowMultipleLayer(true);
    editor.addNewLayer();
    editor.addNewLayer();
    ASSERT_GE(editor.layersModel()->rowCount(), 2);
    editor.layersModel()->item(0)->setText("Organs");
    // Makes the first layer longer than "Layer 2", so the label counts at the end reveal whether
    // the labels moved with their layer.
    editor.addNewLabelType(0, GeometricAnnotationKind::Landmark);
    editor.selectLayer(0);
    // The pointer is kept to check afterwards that the view still shows this very model, not a
    // copy or that of the layer now in its old place.
    QStandardItemModel *organs = editor.currentTypeModel();
    ASSERT_GE(organs->rowCount(), 2);
    control<QTableView>(editor, "TypesView")->selectRow(1);

    editor.moveCurrentLayer(false);
    EXPECT_EQ(editor.layersModel()->item(0)->text(), "Layer 2");
    EXPECT_EQ(editor.layersModel()->item(1)->text(), "Organs");
    EXPECT_EQ(editor.selectedLayer(), 1);
    EXPECT_EQ(control<QTableView>(editor, "TypesView")->model(), organs);
    EXPECT_EQ(control<QTableView>(editor, "TypesView")->currentIndex().row(), 1);
    EXPECT_EQ(titleBar(editor, "TypesPanel")->text(), " Organs label names");
    const auto layers = editor.pixelwiseTypes();
    ASSERT_EQ(layers.size(), std::size_t(editor.layersModel()->rowCount()));
    EXPECT_EQ(layers[1]->name(), "Organs");
    // The extra one is the background, which the table does not list.
    EXPECT_EQ(layers[1]->types().size(), std::size_t(organs->rowCount()) + 1);
    EXPECT_LT(layers[0]->types().size(), layers[1]->types().size());
}

TEST(LayersEditorTest, SeveralLayersOnlyWhenAllowed)
{
    LayersEditor editor(LayersEditor::Mode::Pixelwise, false);
    // Has no effect until several layers are allowed; the layer list is hidden as well, and the
    // title names no layer.
    editor.addNewLayer();
    EXPECT_EQ(editor.layersModel()->rowCount(), 1);
    EXPECT_TRUE(control<FramedWidgetWithButtons>(editor, "LayersPanel")->isHidden());
    EXPECT_EQ(titleBar(editor, "TypesPanel")->text(), " Label names");

    editor.setAllowMultipleLayer(true);
    EXPECT_FALSE(control<FramedWidgetWithButtons>(editor, "LayersPanel")->isHidden());
    editor.addNewLayer();
    ASSERT_EQ(editor.layersModel()->rowCount(), 2);
    EXPECT_EQ(editor.layersModel()->item(1)->text(), "Layer 2");
    // Adding a layer does not select it, so the rename that follows concerns the layer on display
    // and must show in the title.
    EXPECT_EQ(editor.selectedLayer(), 0);
    editor.layersModel()->item(0)->setText("Organs");  // renamed in the list
    EXPECT_EQ(titleBar(editor, "TypesPanel")->text(), " Organs label names");
    EXPECT_EQ(editor.pixelwiseTypes().size(), 2u);
    EXPECT_EQ(editor.labelMappings().size(), 2u);

    editor.selectLayer(1);
    editor.moveCurrentLayer(true);
    EXPECT_EQ(editor.layersModel()->item(0)->text(), "Layer 2");
    EXPECT_EQ(editor.selectedLayer(), 0);

    // Now a single layer is returned, yet the other is kept: after allowing several again,
    // deleting "Layer 2" leaves "Organs".
    editor.setAllowMultipleLayer(false);
    const auto only = editor.pixelwiseTypes();
    ASSERT_EQ(only.size(), 1u);
    EXPECT_EQ(only[0]->name(), "Layer 2");

    editor.setAllowMultipleLayer(true);
    editor.deleteCurrentLayer();
    EXPECT_EQ(editor.layersModel()->rowCount(), 1);
    EXPECT_EQ(editor.layersModel()->item(0)->text(), "Organs");
    // The last remaining layer cannot be deleted.
    editor.deleteCurrentLayer();
    EXPECT_EQ(editor.layersModel()->rowCount(), 1);
}

TEST(LayersEditorTest, ReadOnlyEditorOnlyShows)
{
    ModalResponder::instance()->reset();
    LayersEditor editor(organsLayer(), 0, true, false);
    EXPECT_TRUE(titleBar(editor, "TypesPanel")->toolButtons().empty());
    EXPECT_TRUE(titleBar(editor, "LayersPanel")->toolButtons().empty());
    EXPECT_FALSE(editor.currentTypeModel()->item(0, 2)->isEditable());
    // In an editable editor a click in column 0 opens the colour dialog, as the next test shows.
    // Here seen() must stay empty.
    Q_EMIT control<QTableView>(editor, "TypesView")
        ->clicked(editor.currentTypeModel()->index(0, 0));
    EXPECT_TRUE(ModalResponder::instance()->seen().empty());
}

TEST(LayersEditorTest, ColourAndKindMenuGoThroughTheirDialogs)
{
    ModalResponder::instance()->reset();
    LayersEditor editor(LayersEditor::Mode::GeometricAnnotations, false);
    ModalResponder::instance()->triggerMenu("Bounding Box");
    // The last button of the title bar opens the kind menu. The picked kind also names the new
    // entry, numbered by its row: the fourth becomes "Bounding Box 4".
    titleBar(editor, "TypesPanel")->toolButtons().back()->click();
    ASSERT_EQ(editor.currentTypeModel()->rowCount(), 4);
    EXPECT_EQ(editor.geometricAnnotationTypes()[0]->types()[3].kind,
              GeometricAnnotationKind::BoundingBox);
    EXPECT_EQ(editor.currentTypeModel()->item(3, 2)->text(), "Bounding Box 4");

    // The dialog title contains the label's name. Rejecting it must keep the original colour, and
    // the final count of pending answers proves that the dialog really opened.
    ModalResponder::instance()->reject("Landmark 1 color");
    Q_EMIT control<QTableView>(editor, "TypesView")
        ->clicked(editor.currentTypeModel()->index(0, 0));
    EXPECT_EQ(editor.currentTypeModel()->item(0, 0)->data(Qt::UserRole + 1).value<QColor>(),
              UI::vec4ToQColor(Utils::colors()[1]));
    EXPECT_EQ(ModalResponder::instance()->pendingAnswers(), 0u);
}

}  // namespace
}  // namespace Quarvex
