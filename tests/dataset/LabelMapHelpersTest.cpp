/*
 * Exercises three helpers that change an image set in place: one fills label definitions from the
 * project's label types, one hands window and level to the display options, one grows or shrinks a
 * label map. Each test builds a small zero-filled set with makeSet, calls the helper and reads the
 * result back from the set's components or pixels. The cases sit in tables, and each row starts
 * from a fresh set, so no row depends on another.
 */
#include "dataset/LabelMapHelpers.h"

#include "dataset/ViewerMetadata.h"

#include <Quarvex/Data/DisplayOptions2d.h>
#include <Quarvex/Data/DisplayOptions3d.h>
#include <Quarvex/Data/LabelDataComponent.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Quarvex;

namespace {

using LabelConfig = LabelDataComponent::LabelConfig;
using Mode = MorphologicalOperationsAlgorithm::OperationMode;

std::unique_ptr<SharedImageSet> makeSet(int width, int height, int slices)
{
    auto set = std::make_unique<SharedImageSet>();
    set->add(std::make_shared<SharedImage>(
        TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UInt8, width, height, slices))));
    return set;
}

// Red differs between the types, so a colour taken from the wrong type would show up in the
// comparison.
ProjectLayers::PixelwiseLabelType labelType(uint8_t value, const char *name, double red)
{
    ProjectLayers::PixelwiseLabelType type;
    type.name = name;
    type.value = value;
    type.color = Eigen::Vector4d(red, 0.5, 0.25, 1.0);
    return type;
}

TEST(LabelMapHelpersTest, LabelDefinitionsTakeNamesColoursAndVisibility)
{
    const std::vector<ProjectLayers::PixelwiseLabelType> types
        = {labelType(0, "Background", 0.0), labelType(1, "Liver", 0.1), labelType(2, "Kidney", 0.2),
           labelType(3, "Spleen", 0.3)};

    struct Visibility
    {
        bool in2d;
        bool in3d;
    };
    struct Case
    {
        const char *what;
        bool visible2d;
        bool visible3d;
        // Flag i belongs to types[i]. Since the types are listed with values 0 to 3, index and
        // value agree here. The list may be shorter than the types.
        std::vector<bool> flags;
        // Expected switches of values 1, 2, 3 and of the stray value 9.
        std::vector<Visibility> expected;
    };
    // In the third row the 2D switch is off, so 2D visibility stays as it was: on for the new
    // values 1 and 3, off for 2 and 9. The 3D switch is on, so value 1 takes its false flag, value
    // 2 its true flag, and 3 and 9, which have no flag, are shown.
    const Case cases[] = {
        {"no flags", true, true, {}, {{true, true}, {true, true}, {true, true}, {true, true}}},
        // Values 1 and 3 are new: they start shown, and only the switches that are on take
        // their flag.
        {"hidden everywhere",
         false,
         false,
         {true, false, false, false},
         {{true, true}, {false, false}, {true, true}, {false, false}}},
        {"flags apply to the switches that are on",
         false,
         true,
         {true, false, true},
         {{true, false}, {false, true}, {true, true}, {false, true}}},
        {"fewer flags than types",
         true,
         true,
         {false, true, false},
         {{true, true}, {false, false}, {true, true}, {true, true}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto labelMap = makeSet(4, 4, 1);
        // An earlier configuration: value 2 is renamed, value 9 is not a type and is kept.
        auto *component = labelMap->components().add(std::make_unique<LabelDataComponent>());
        component->setLabelConfig(2, LabelConfig{"Old", Eigen::Vector4d::Ones(), false, false, 3});
        component->setLabelConfig(9,
                                  LabelConfig{"Stray", Eigen::Vector4d::Ones(), false, false, 0});

        Utils::setLabelDataComponent(*labelMap, types, c.visible2d, c.visible3d, c.flags);

        // The same component must still be in the set: the helper updates it and does not put a
        // new one in its place.
        ASSERT_EQ(labelMap->components().get<LabelDataComponent>(), component);
        const auto &configs = component->labelConfigs();
        // Values 0 to 3 from the types plus the kept 9. Value 0 ends up hidden in both views in
        // every row, even where its flag is true.
        ASSERT_EQ(configs.size(), 5u);
        EXPECT_FALSE(configs.at(0).visible2d);
        EXPECT_FALSE(configs.at(0).visible3d);
        EXPECT_EQ(configs.at(0).name, "Background");
        EXPECT_EQ(configs.at(2).name, "Kidney");
        EXPECT_EQ(configs.at(2).color, types[2].color);
        // Renaming replaces the name and the colour but leaves the layer of the earlier
        // configuration.
        EXPECT_EQ(configs.at(2).layer, 3);
        EXPECT_EQ(configs.at(9).name, "Stray");
        const int values[] = {1, 2, 3, 9};
        for (size_t i = 0; i < 4; ++i) {
            SCOPED_TRACE(values[i]);
            EXPECT_EQ(configs.at(values[i]).visible2d, c.expected[i].in2d);
            EXPECT_EQ(configs.at(values[i]).visible3d, c.expected[i].in3d);
        }
    }

    // A label map without label definitions gets a new component.
    auto bare = makeSet(4, 4, 1);
    Utils::setLabelDataComponent(*bare, {labelType(1, "Liver", 0.1)}, true, true, {});
    const auto *created = bare->components().get<LabelDataComponent>();
    ASSERT_NE(created, nullptr);
    ASSERT_EQ(created->labelConfigs().size(), 1u);
    EXPECT_EQ(created->labelConfigs().at(1).name, "Liver");
}

TEST(LabelMapHelpersTest, WindowLevelReachesThe3dOptionsOfVolumesOnly)
{
    // The first pair is the 2D window and level, the second the 3D pair, as the checks below show.
    const ViewerMetadata viewer{400.0, 40.0, 1500.0, 300.0, {}};
    struct Case
    {
        const char *what;
        int slices;
        bool existing3d;
        bool expect3d;
    };
    const Case cases[] = {
        {"2D image", 1, false, false},
        {"2D image keeps its 3D options untouched", 1, true, true},
        {"volume of 3 slices", 3, false, true},
        {"volume with options", 2, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto image = makeSet(4, 4, c.slices);
        if (c.existing3d)
            image->components().add(std::make_unique<DisplayOptions3d>());
        Utils::setWindowLevel(*image, viewer);

        const auto *options2d = image->components().get<DisplayOptions2d>();
        ASSERT_NE(options2d, nullptr);
        EXPECT_EQ(options2d->window(), 400.0);
        EXPECT_EQ(options2d->level(), 40.0);
        const auto *options3d = image->components().get<DisplayOptions3d>();
        ASSERT_EQ(options3d != nullptr, c.expect3d);
        if (options3d) {
            // More than one slice makes a volume. For a single slice, existing 3D options must
            // still hold 0, the value they were created with.
            const bool volume = c.slices > 1;
            EXPECT_EQ(options3d->window(), volume ? 1500.0 : 0.0);
            EXPECT_EQ(options3d->level(), volume ? 300.0 : 0.0);
        }
    }
}

/// The columns of row 0 that hold a non-zero value.
std::vector<int> setColumns(const SharedImageSet &image)
{
    const auto *pixels = image.get(0)->mem()->as<uint8_t>();
    std::vector<int> columns;
    for (int x = 0; x < pixels->descriptor().width; ++x)
        if (pixels->at(x, 0, 0) != 0)
            columns.push_back(x);
    return columns;
}

// Both ends are included, so range(16, 24) gives nine columns.
std::vector<int> range(int first, int last)
{
    std::vector<int> values;
    for (int x = first; x <= last; ++x)
        values.push_back(x);
    return values;
}

TEST(LabelMapHelpersTest, MorphologyRunsInPassesUpToTheWholeSize)
{
    // One row, so the disc of each pass reaches exactly its radius along x.
    struct Case
    {
        const char *what;
        Mode mode;
        int size;
        int firstSet;
        int lastSet;
        std::vector<int> expected;
    };
    // A dilation of 12 takes column 20 to 20 - 12 = 8 and 20 + 12 = 32. An erosion of 7 takes 7
    // columns off each end of 5 to 34, leaving 12 to 27. The row has 40 columns, so background
    // remains on both sides and the image border plays no part.
    const Case cases[] = {
        {"size 0 changes nothing", Mode::Dilation, 0, 20, 20, {20}},
        {"negative size changes nothing", Mode::Dilation, -3, 20, 20, {20}},
        {"a single pass", Mode::Dilation, 4, 20, 20, range(16, 24)},
        {"passes of 5, 5 and 2", Mode::Dilation, 12, 20, 20, range(8, 32)},
        {"erosion beyond one pass", Mode::Erosion, 7, 5, 34, range(12, 27)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto image = makeSet(40, 1, 1);
        auto *pixels = image->get(0)->mem()->as<uint8_t>();
        for (int x = c.firstSet; x <= c.lastSet; ++x)
            pixels->at(x, 0, 0) = 1;
        Utils::applyMorphoOperation(*image, c.mode, c.size);
        EXPECT_EQ(setColumns(*image), c.expected);
    }
}

}  // namespace
