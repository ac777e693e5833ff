/*
 * Checks how a flat list of annotations becomes a two-level Qt item model, with a row per
 * annotation type and the numbered annotations of that type below it. The tests fill the model
 * through reset() or a layer's add and remove signals, then read it back as text. Because indexes
 * and list positions are converted both ways, indexOf() and position() are given the list that the
 * model shows. The type number in an annotation is the row of its type.
 */
#include "tools/geometric/AnnotationListModel.h"

#include "GeometricFixture.h"

#include <QImage>

#include <gtest/gtest.h>

using namespace Quarvex;
using namespace Quarvex::Testing;

namespace {

using V = Eigen::Vector3d;
using Frame = AnnotationListModel::Frame;

GeometricAnnotation tip(double x)
{
    return annotation(0, V(x, 0, 0));
}
GeometricAnnotation lesionMark(double x)
{
    return annotation(1, Geometry::AlignedBox(V(x, 0, 0), V(x + 1, 1, 1)));
}

/// The model as text: "Type row: child, child | ...".
std::string listed(const AnnotationListModel &model)
{
    std::string out;
    for (int t = 0; t < model.rowCount(); ++t) {
        const QStandardItem *row = model.item(t);
        // The space comes before the first child rather than after the colon, so a type without
        // annotations ends in a bare colon.
        out += (t ? " | " : "") + row->text().toStdString() + ":";
        for (int r = 0; r < row->rowCount(); ++r)
            out += (r ? ", " : " ") + row->child(r)->text().toStdString();
    }
    return out;
}

}  // namespace

TEST(AnnotationListModel, TypeRowsCarryTheirKindColourAndDigitKey)
{
    AnnotationListModel model;
    model.setTypes(markTypes());
    ASSERT_EQ(model.rowCount(), 4);
    EXPECT_EQ(listed(model),
              "Tip (Landmark): | Lesion (Bounding Box): | Femur (Line Measurement): | "
              "Apex (Landmark):");
    const QStandardItem *lesionRow = model.item(1);
    EXPECT_EQ(lesionRow->flags(), AnnotationListModel::kTypeRowFlags);
    // 33 is Qt::ItemIsSelectable (1) plus Qt::ItemIsEnabled (32), so type rows can be selected but
    // not edited.
    EXPECT_EQ(int(lesionRow->flags()), 33);
    EXPECT_EQ(lesionRow->data(Qt::ToolTipRole).toString(), "Press 2");
    const QImage swatch = lesionRow->data(Qt::DecorationRole).value<QImage>();
    EXPECT_EQ(swatch.size(), QSize(48, 48));
    EXPECT_EQ(swatch.pixel(24, 24), QColor::fromRgbF(0.2, 0.8, 0.3).rgba());
}

TEST(AnnotationListModel, NumbersFollowListOrderAndAreRenumberedAfterRemoval)
{
    GeometricProject p(20, 20, 1);
    auto &layer = p.layer();
    AnnotationListModel model;
    model.setTypes(markTypes());
    // The model follows the layer as the tool connects it.
    layer.signalAnnotationAdded.connect(
        [&](const GeometricAnnotation &a, uint64_t, uint64_t) { model.appended(a); });
    // The model gets the removed annotation, its index and the layer's list as it stands when the
    // signal fires.
    layer.signalAnnotationRemoved.connect([&](GeometricAnnotation a, uint64_t f, uint64_t i) {
        model.removed(a, std::size_t(i), layer.data()[f]);
    });
    for (const auto &a : {lesionMark(5), tip(1), tip(2)})
        layer.add(0, a);
    EXPECT_EQ(listed(model), "Tip (Landmark): Tip #1, Tip #2 | Lesion (Bounding Box): Lesion #1 | "
                             "Femur (Line Measurement): | Apex (Landmark):");
    // Position 2 counts through the whole list (Lesion, Tip, Tip), while the number in the label
    // counts within the type, hence Tip #2.
    const QModelIndex second = model.indexOf(layer.data()[0], 2);
    EXPECT_EQ(second.data().toString(), "Tip #2");
    // 161 adds Qt::ItemNeverHasChildren (128) to the 33 of a type row.
    EXPECT_EQ(int(model.itemFromIndex(second)->flags()), 161);
    EXPECT_EQ(model.position(layer.data()[0], second), 2u);
    EXPECT_EQ(model.position(layer.data()[0], model.index(0, 0)), std::nullopt) << "a type row";
    EXPECT_EQ(model.typeOf(second), 0u);
    EXPECT_EQ(model.typeOf(model.index(1, 0)), 1u);

    // The layer removes the first landmark: the other one becomes Tip #1.
    layer.remove(0, 1);
    EXPECT_EQ(listed(model).substr(0, 31), "Tip (Landmark): Tip #1 | Lesion");
    EXPECT_EQ(model.position(layer.data()[0], model.indexOf(layer.data()[0], 1)), 1u);

    // Rebuilding from a list of the frame numbers in list order; unknown types are not listed.
    const Frame frame = {tip(0), lesionMark(0), annotation(9, V(0, 0, 0)), tip(1), lesionMark(3)};
    model.reset(frame);
    EXPECT_EQ(listed(model), "Tip (Landmark): Tip #1, Tip #2 | Lesion (Bounding Box): Lesion #1, "
                             "Lesion #2 | Femur (Line Measurement): | Apex (Landmark):");
    // Type 9 has no row, so its entry gets an invalid index. It still occupies position 2, which
    // is why the last box maps back to 4 and not 3.
    EXPECT_FALSE(model.indexOf(frame, 2).isValid());
    EXPECT_EQ(model.position(frame, model.indexOf(frame, 4)), 4u);
}

TEST(AnnotationListModel, ChangeTypeMovesRetypedAnnotationsToTheEnd)
{
    const Frame frame = {tip(0), tip(1), tip(2), tip(3), tip(4)};
    // The result is tips 0, 4, 2 followed by the retyped 1 and 3. The retyped entries keep their
    // list order although the positions were given as 3, 1.
    const Frame retyped = AnnotationListModel::withType(frame, {3, 1}, 3);
    ASSERT_EQ(retyped.size(), 5u);
    EXPECT_EQ(retyped[1], tip(4)) << "the former last entry takes the first retyped place";
    EXPECT_EQ(retyped[3], annotation(3, V(1, 0, 0)));
    EXPECT_EQ(retyped[4], annotation(3, V(3, 0, 0)));
    EXPECT_EQ(retyped[0], tip(0));
    EXPECT_EQ(retyped[2], tip(2));
    // Already of the type: left where it is.
    EXPECT_EQ(AnnotationListModel::withType(frame, {2}, 0), frame);

    AnnotationListModel model;
    model.setTypes(markTypes());
    model.reset(retyped);
    EXPECT_EQ(listed(model).substr(0, 26), "Tip (Landmark): Tip #1, Ti");
    EXPECT_EQ(model.indexOf(retyped, 4).data().toString(), "Apex #2");
}

TEST(AnnotationListModel, DeleteAndTheChoicesOfChangeType)
{
    const Frame frame = {tip(0), lesionMark(0), tip(1), annotation(3, V(5, 5, 5))};
    // Both positions refer to the list as passed in. Erasing 0 first and then 2 from the shortened
    // list would drop the type 3 annotation instead of tip(1).
    EXPECT_EQ(AnnotationListModel::withoutPositions(frame, {0, 2}),
              (Frame{lesionMark(0), annotation(3, V(5, 5, 5))}));
    EXPECT_EQ(AnnotationListModel::withoutPositions(frame, {}), frame);

    AnnotationListModel model;
    model.setTypes(markTypes());
    // Types 0 and 3 differ but are both landmarks: the kind is compared, not the type.
    EXPECT_EQ(model.commonKind(frame, {0, 3}), GeometricAnnotationKind::Landmark);
    EXPECT_EQ(model.commonKind(frame, {0, 1}), std::nullopt) << "a landmark and a box";
    EXPECT_EQ(model.commonKind(frame, {}), std::nullopt);
    EXPECT_EQ(model.typesOfKind(GeometricAnnotationKind::Landmark),
              (std::vector<std::size_t>{0, 3}));
    EXPECT_EQ(model.typesOfKind(GeometricAnnotationKind::LineMeasurement),
              (std::vector<std::size_t>{2}));
}
