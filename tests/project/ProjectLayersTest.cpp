/*
 * Checks how label and annotation layers are built, compared, stored and restored, along with a
 * few name conversions and the filter that picks annotations by shape. A layer writes itself into
 * a Properties block with configuration(), and a constructor taking such a block restores it. The
 * round-trip tests send the block through a real XML file; the tests for bad blocks spoil one
 * entry of a valid block and compare the text of the exception. Both kinds of layer come from one
 * template, so many checks exist in pairs.
 */
#include "project/ProjectLayers.h"

#include "project/ExternalDataStorageType.h"
#include "project/GeometricAnnotationFilter.h"
#include "project/GeometricAnnotationKind.h"

#include <Quarvex/Core/Properties.h>
#include <Quarvex/Core/PropertiesIO.h>
#include <Quarvex/Testing/LogCapture.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <variant>

namespace Quarvex {
namespace {

using LabelType = ProjectLayers::PixelwiseLabelType;
using AnnotationType = ProjectLayers::GeometricAnnotationType;
using LabelLayer = ProjectLayers::TypeSpecificData<LabelType>;
using AnnotationLayer = ProjectLayers::TypeSpecificData<AnnotationType>;

// Turns an exception into a string that can be compared. Without one, the fixed text in the last
// line fails the comparison with a readable message. Exceptions that do not derive from
// std::runtime_error pass through, and the test framework reports them.
std::string thrownMessage(const std::function<void()> &action)
{
    try {
        action();
    } catch (const std::runtime_error &e) {
        return e.what();
    }
    return "(nothing thrown)";
}

// The id comes before the name and the value after it; the two are easily mixed up. label(12,
// "Liver", 3, ...) has server id 12 and voxel value 3.
LabelType label(int32_t id, const char *name, uint8_t value, Eigen::Vector4d color)
{
    return LabelType{id, QString::fromUtf8(name), value, color};
}

// The colour is the same for all, so types made here differ in id, name and kind at most.
AnnotationType annotationType(int32_t id, const char *name, GeometricAnnotationKind kind)
{
    return AnnotationType{id, QString::fromUtf8(name), Eigen::Vector4d(0.25, 0.5, 0.125, 1), kind};
}

/// Writes the layer's block to a real XML file and reads the file back.
template <class Layer> Properties throughXmlFile(const Layer &layer)
{
    // EXPECT is used because ASSERT needs a function that returns void. If reading fails, the
    // caller gets an empty block, which the layer constructors refuse for its missing name or ID.
    Properties block;
    layer.configuration(&block);
    Testing::TemporaryDirectory dir;
    const std::string path = dir.file("layer.xml");
    EXPECT_TRUE(PropertiesIO::saveToXML(block, path));
    std::optional<Properties> loaded = PropertiesIO::loadFromXML(path);
    EXPECT_TRUE(loaded.has_value());
    return loaded.value_or(Properties());
}

TEST(ProjectLayersTest, LabelLayerRoundTripsThroughXmlFile)
{
    // The values are out of order, one id is -1 and one name is not ASCII, so sorting, lost ids or
    // a wrong text encoding would show up.
    const LabelLayer layer(QStringLiteral("Organs"), QStringLiteral("layerA"),
                           {label(12, "Liver", 3, {0.1, 0.2, 0.3, 1}),
                            label(-1, "Kidney \u00e9", 1, {1, 0, 0.5, 0.75})});
    ASSERT_EQ(layer.types().size(), 3u);
    EXPECT_EQ(layer.types()[0], label(0, "Background", 0, Eigen::Vector4d::Zero()));

    const Properties block = throughXmlFile(layer);
    // The Background is implied: only the two user labels are stored, numbered from 0.
    EXPECT_NE(block.subProperties("1"), nullptr);
    EXPECT_EQ(block.subProperties("2"), nullptr);
    const LabelLayer restored(block);
    EXPECT_EQ(restored, layer);
    EXPECT_EQ(restored.types()[1].id, 12);
    // The folder comes from the layer's ID and not from its name, which is why unsuitable IDs are
    // refused below.
    EXPECT_EQ(restored.directoryName(), QStringLiteral("labels/layerA"));
    EXPECT_TRUE(restored.hasThumbnail());
}

TEST(ProjectLayersTest, EmptyLabelLayerKeepsOnlyTheBackground)
{
    const LabelLayer layer(QStringLiteral("Empty"), QStringLiteral("e1"), {});
    const Properties block = throughXmlFile(layer);
    // Nothing is stored for the Background; the constructor adds it again, so one type comes back
    // from an empty list.
    EXPECT_TRUE(block.subProperties().empty());
    const LabelLayer restored(block);
    ASSERT_EQ(restored.types().size(), 1u);
    EXPECT_EQ(restored, layer);
}

TEST(ProjectLayersTest, AnnotationLayerRoundTripsWithoutServerIds)
{
    // Kind 7 must come back as the same number. The ids 5 to 7 are not stored and return as -1,
    // yet the layers compare equal, because annotation types ignore the id.
    const AnnotationLayer layer(QStringLiteral("Marks"), QStringLiteral("17"),
                                {annotationType(5, "Tip", GeometricAnnotationKind::Landmark),
                                 annotationType(6, "Lesion", GeometricAnnotationKind::BoundingBox),
                                 annotationType(7, "Future kind", GeometricAnnotationKind(7))});
    const AnnotationLayer restored(throughXmlFile(layer));
    EXPECT_EQ(restored, layer);
    ASSERT_EQ(restored.types().size(), 3u);
    EXPECT_EQ(restored.types()[0].id, -1);
    EXPECT_EQ(restored.types()[2].kind, GeometricAnnotationKind(7));
    EXPECT_EQ(restored.directoryName(), QStringLiteral("geometricAnnotations/17"));
    EXPECT_FALSE(restored.hasThumbnail());
}

// One way to spoil a valid block: a name for the failure trace, the change to make, and the
// complete text of the expected exception.
struct BadBlockCase
{
    const char *name;
    std::function<void(Properties &)> spoil;
    const char *message;
};

// A valid block whose labels lie in sub-blocks "0" (value 1) and "1" (value 2); the cases address
// them by these names.
Properties labelLayerBlock()
{
    Properties block;
    LabelLayer(QStringLiteral("L"), QStringLiteral("id1"),
               {label(1, "a", 1, {1, 0, 0, 1}), label(2, "b", 2, {0, 1, 0, 1})})
        .configuration(&block);
    return block;
}

Properties annotationLayerBlock()
{
    Properties block;
    AnnotationLayer(QStringLiteral("A"), QStringLiteral("id2"),
                    {annotationType(1, "t", GeometricAnnotationKind::LineMeasurement)})
        .configuration(&block);
    return block;
}

TEST(ProjectLayersTest, BadLabelLayerBlocksAreRefusedWithTheirMessage)
{
    // An ID becomes part of a folder path, so parent references and backslashes are refused. The
    // value 256 does not fit in 8 bits and counts as missing; cut down to 8 bits it would become
    // 0, the Background's value. A colour with three components also counts as missing. In the
    // last case label "1" takes the value 1 that label "0" already has.
    const BadBlockCase cases[] = {
        {"missing_name", [](Properties &b) { b.removeParam("name"); }, "Missing layer name"},
        {"missing_id", [](Properties &b) { b.removeParam("id"); }, "Missing layer ID"},
        {"id_climbs_out_of_project", [](Properties &b) { b.setParam("id", "../.."); },
         "Invalid identifier"},
        {"id_with_backslash", [](Properties &b) { b.setParam("id", "a\\b"); },
         "Invalid identifier"},
        {"missing_label_value", [](Properties &b) { b.subProperties("0")->removeParam("index"); },
         "Missing label value"},
        {"label_value_above_255",
         [](Properties &b) { b.subProperties("0")->setParam("index", 256); },
         "Missing label value"},
        {"missing_label_name", [](Properties &b) { b.subProperties("1")->removeParam("name"); },
         "Missing label name"},
        {"missing_label_color", [](Properties &b) { b.subProperties("1")->removeParam("color"); },
         "Missing label color"},
        {"three_component_color",
         [](Properties &b) { b.subProperties("1")->setParam("color", Eigen::Vector3d(1, 0, 0)); },
         "Missing label color"},
        {"two_labels_share_a_value",
         [](Properties &b) { b.subProperties("1")->setParam("index", uint8_t(1)); },
         "Duplicate label value"},
    };
    for (const BadBlockCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, so that one change cannot hide the effect of the next.
        Properties block = labelLayerBlock();
        c.spoil(block);
        // The variable needs its name: LabelLayer(block); alone would declare a new variable
        // called block instead of reading the one outside.
        EXPECT_EQ(thrownMessage([&] { LabelLayer layer(block); }), c.message);
    }
}

TEST(ProjectLayersTest, BadAnnotationLayerBlocksAreRefusedWithTheirMessage)
{
    // There is no case for a missing id, because annotation layers do not store one.
    const BadBlockCase cases[] = {
        {"missing_name", [](Properties &b) { b.removeParam("name"); }, "Missing layer name"},
        {"missing_id", [](Properties &b) { b.removeParam("id"); }, "Missing layer ID"},
        {"id_is_parent_folder", [](Properties &b) { b.setParam("id", ".."); },
         "Invalid identifier"},
        {"missing_type_name", [](Properties &b) { b.subProperties("0")->removeParam("name"); },
         "Missing annotation name"},
        {"missing_type_color", [](Properties &b) { b.subProperties("0")->removeParam("color"); },
         "Missing annotation color"},
        {"missing_type_kind", [](Properties &b) { b.subProperties("0")->removeParam("kind"); },
         "Missing annotation kind"},
    };
    for (const BadBlockCase &c : cases) {
        SCOPED_TRACE(c.name);
        Properties block = annotationLayerBlock();
        c.spoil(block);
        EXPECT_EQ(thrownMessage([&] { AnnotationLayer layer(block); }), c.message);
    }
}

TEST(ProjectLayersTest, LenientLabelBlocksAreRestored)
{
    {
        SCOPED_TRACE("missing_label_id_becomes_minus_one_with_warning");
        Properties block = labelLayerBlock();
        block.subProperties("0")->removeParam("id");
        Testing::LogCapture log;
        const LabelLayer layer(block);
        EXPECT_EQ(layer.types()[1].id, -1);
        EXPECT_TRUE(log.contains(Log::Warning, "Project", "Failed to restore label id"));
    }
    {
        SCOPED_TRACE("numbering_gap_ends_the_list");
        // Reading counts up from "0" and stops at the first missing number. With "0", "1" and "3"
        // present, the result is the Background and two labels. The copy gets the value 9 so that
        // a duplicate value cannot be what keeps it out.
        Properties block = labelLayerBlock();
        Properties *third = block.addSubProperties("3");
        third->copyFrom(*block.subProperties("0"));
        third->setParam("index", uint8_t(9));
        EXPECT_EQ(LabelLayer(block).types().size(), 3u);
    }
    {
        SCOPED_TRACE("stored_value_zero_is_accepted_beside_background");
        Properties block = labelLayerBlock();
        // A stored 0 is let through although the Background has the same value; the constructor
        // that takes a list of labels refuses it, as BuildingFromValues shows.
        block.subProperties("0")->setParam("index", uint8_t(0));
        const LabelLayer layer(block);
        ASSERT_EQ(layer.types().size(), 3u);
        EXPECT_EQ(layer.types()[1].value, 0);
    }
}

TEST(ProjectLayersTest, BuildingFromValues)
{
    // An empty ID asks for a generated one of twelve letters and digits, different each time.
    const LabelLayer generated(QStringLiteral("n"), QString(), {});
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^[A-Za-z0-9]{12}$")).match(generated.id()).hasMatch());
    EXPECT_NE(LabelLayer(QStringLiteral("n"), QString(), {}).id(), generated.id());
    EXPECT_EQ(AnnotationLayer(QStringLiteral("n"), QStringLiteral("given"), {}).id(),
              QStringLiteral("given"));

    // The single label collides with the implied Background, which already has the value 0.
    EXPECT_EQ(thrownMessage([] {
                  LabelLayer(QStringLiteral("n"), {}, {label(1, "zero", 0, {1, 1, 1, 1})});
              }),
              "Duplicate label value");
    EXPECT_EQ(thrownMessage([] {
                  LabelLayer(QStringLiteral("n"), {},
                             {label(1, "a", 4, {1, 1, 1, 1}), label(2, "b", 4, {1, 1, 1, 1})});
              }),
              "Duplicate label value");

    // The block is valid, so the refusal concerns configure() itself: a layer takes its stored
    // data through the constructor.
    LabelLayer layer(QStringLiteral("n"), {}, {});
    Properties block = labelLayerBlock();
    EXPECT_EQ(thrownMessage([&] { layer.configure(&block); }), "Cannot configure layer data");
}

TEST(ProjectLayersTest, ColoursCompareRelatively)
{
    struct ColorCase
    {
        const char *name;
        Eigen::Vector4d a, b;
        bool equal;
    };
    // The difference counts in proportion to the colour: 0.0000001 on 0.5 is 0.00002 percent and
    // passes, 0.01 on 0.5 is 2 percent and does not. Zero leaves nothing to measure against, so
    // even 0.001 differs from it, while zero still equals zero.
    const ColorCase cases[] = {
        {"tiny_difference", {0.5, 0.5, 0.5, 1}, {0.5000001, 0.5, 0.5, 1}, true},
        {"visible_difference", {0.5, 0.5, 0.5, 1}, {0.51, 0.5, 0.5, 1}, false},
        {"both_zero", Eigen::Vector4d::Zero(), Eigen::Vector4d::Zero(), true},
        {"zero_against_almost_zero", Eigen::Vector4d::Zero(), {0, 0, 0, 0.001}, false},
    };
    for (const ColorCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(label(1, "x", 1, c.a) == label(1, "x", 1, c.b), c.equal);
        const AnnotationType typeA{1, QStringLiteral("x"), c.a, GeometricAnnotationKind::Landmark};
        const AnnotationType typeB{1, QStringLiteral("x"), c.b, GeometricAnnotationKind::Landmark};
        EXPECT_EQ(typeA == typeB, c.equal);
    }
    // Server ids tell labels apart but not annotation types.
    EXPECT_NE(label(1, "x", 1, {1, 0, 0, 1}), label(2, "x", 1, {1, 0, 0, 1}));
    EXPECT_EQ(annotationType(1, "x", GeometricAnnotationKind::Landmark),
              annotationType(2, "x", GeometricAnnotationKind::Landmark));
}

TEST(ProjectLayersTest, KindAndStorageNames)
{
    EXPECT_EQ(geometricAnnotationKindName(GeometricAnnotationKind::BoundingBox),
              QStringLiteral("Bounding Box"));
    // Numbers without a name give an empty string and unknown text gives no value, instead of an
    // error. The text must match in case.
    EXPECT_EQ(geometricAnnotationKindName(GeometricAnnotationKind(3)), QString());
    EXPECT_STREQ(externalDataSourceTypeToString(ExternalDataStorageType::DicomWeb), "DICOMWEB");
    EXPECT_STREQ(externalDataSourceTypeToString(ExternalDataStorageType(2)), "");
    EXPECT_EQ(externalDataSourceTypeFromString("DICOMWEB"), ExternalDataStorageType::DicomWeb);
    EXPECT_EQ(externalDataSourceTypeFromString("dicomweb"), std::nullopt);
}

// The filter accepts these local types, so it needs no more from an annotation than the members
// declared here.
struct Box
{
    Eigen::Vector3d min, max;
};
struct Line
{
    Eigen::Vector3d start, end;
};
struct Annotation
{
    uint64_t typeIndex = 0;
    std::variant<Eigen::Vector3d, Box, Line> geometry;
};

TEST(ProjectLayersTest, FilterKeepsOneListPerFrame)
{
    const Line line{Eigen::Vector3d(0, 0, 0), Eigen::Vector3d(1, 2, 3)};
    const std::vector<std::vector<Annotation>> frames{
        {Annotation{0, Eigen::Vector3d(1, 1, 1)}},
        {Annotation{0, Box{Eigen::Vector3d::Zero(), Eigen::Vector3d::Ones()}}, Annotation{1, line}},
        {},
    };
    // A frame without lines keeps an empty list, so the index in the result is still the frame
    // number. The choice goes by the shape held in the variant, not by typeIndex.
    const std::vector<std::vector<Line>> lines = filterByGeometricAnnotationType<Line>(frames);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[0].empty());
    ASSERT_EQ(lines[1].size(), 1u);
    EXPECT_EQ(lines[1][0].end, line.end);
    EXPECT_TRUE(lines[2].empty());
}

}  // namespace
}  // namespace Quarvex
