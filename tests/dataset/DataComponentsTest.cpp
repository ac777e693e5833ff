/*
 * Checks three components that can be attached to image data: a map from frame index to annotation
 * type, a marker that stays out of copies and storage, and a pair of import parameters that
 * survive both. The tests fill a component, send it through a Properties block, a
 * DataComponentList or the DataComponentFactory, and compare what comes out with what went in. The
 * tests that use the list or the factory call registerDataComponents() before they copy or
 * restore.
 */
#include "dataset/DataComponentRegistration.h"
#include "dataset/FrameInfoDataComponent.h"
#include "dataset/LabelBgDataComponent.h"
#include "dataset/NiftiIODataComponent.h"

#include <Quarvex/Core/Properties.h>
#include <Quarvex/Core/PropertiesIO.h>
#include <Quarvex/Data/DataComponentFactory.h>
#include <Quarvex/Data/DataComponentList.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace Quarvex;

namespace {

using Type = FrameInfoDataComponent::Type;

// The key is const because that is the map's own value_type, which lets a braced list go straight
// to the map's constructor.
std::unordered_map<uint64_t, Type> entries(std::initializer_list<std::pair<const uint64_t, Type>> l)
{
    return std::unordered_map<uint64_t, Type>(l);
}

}  // namespace

TEST(FrameInfoDataComponent, RecordsOneTypePerFrame)
{
    FrameInfoDataComponent info;
    // An absent frame reads as None, yet it does not match None in hasTypeAtFrame(): that query
    // needs a stored entry.
    EXPECT_EQ(info.frameType(4), Type::None);
    EXPECT_FALSE(info.hasTypeAtFrame(4, Type::None));

    info.addFrame(3, Type::Propagated);
    // A second type for the same frame replaces the first, so one frame cannot be both Propagated
    // and Annotated.
    info.addFrame(3, Type::Annotated);
    EXPECT_EQ(info.frameTypes(), entries({{3, Type::Annotated}}));
    EXPECT_TRUE(info.hasTypeAtFrame(3, Type::Annotated));
    EXPECT_FALSE(info.hasTypeAtFrame(3, Type::Propagated));

    info.removeFrame(3);
    // Frame 8 was not added; removing it has no effect.
    info.removeFrame(8);
    EXPECT_TRUE(info.frameTypes().empty());
}

TEST(FrameInfoDataComponent, RoundTripsThroughXml)
{
    FrameInfoDataComponent info;
    info.addFrame(0, Type::Annotated);
    info.addFrame(5, Type::Propagated);
    Properties block;
    info.configuration(&block);
    // Going through XML text shows that the numbers survive being written as strings, which
    // handing over the block would not.
    const auto reread = PropertiesIO::loadFromString(PropertiesIO::saveToString(block));
    ASSERT_TRUE(reread);

    FrameInfoDataComponent restored;
    restored.configure(&*reread);
    EXPECT_EQ(restored.frameTypes(), entries({{0, Type::Annotated}, {5, Type::Propagated}}));
    EXPECT_TRUE(restored.equals(info));
}

TEST(FrameInfoDataComponent, ConfigurePairsTheStoredLists)
{
    // The two flags tell a stored empty list, which clears the map, from an absent parameter,
    // which leaves it alone.
    struct Case
    {
        const char *name;
        std::vector<uint64_t> indices;
        std::vector<int32_t> types;
        bool hasIndices, hasTypes;
        std::unordered_map<uint64_t, Type> expected;
    };
    const auto kept = entries({{9, Type::Propagated}});
    // The lists are paired by position up to the shorter one: indices {1, 2} with types {2} give
    // only frame 1 as Annotated, and frame 2 is dropped.
    const Case cases[] = {
        {"extra_indices_ignored", {1, 2}, {2}, true, true, entries({{1, Type::Annotated}})},
        {"extra_types_ignored_without_error",
         {0, 1},
         {1, 2, 1},
         true,
         true,
         entries({{0, Type::Propagated}, {1, Type::Annotated}})},
        {"later_duplicate_wins", {4, 4}, {1, 2}, true, true, entries({{4, Type::Annotated}})},
        {"empty_lists_clear", {}, {}, true, true, {}},
        {"only_indices_keeps_map", {1}, {}, true, false, kept},
        {"only_types_keeps_map", {}, {2}, false, true, kept},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Properties block;
        if (c.hasIndices)
            block.setParam("FrameIndices", c.indices);
        if (c.hasTypes)
            block.setParam("FrameTypes", c.types);
        FrameInfoDataComponent info;
        // The entry for frame 9 makes it visible whether configure() replaced the old map or kept
        // it.
        info.addFrame(9, Type::Propagated);
        EXPECT_NO_THROW(info.configure(&block));
        EXPECT_EQ(info.frameTypes(), c.expected);
    }

    FrameInfoDataComponent info;
    info.addFrame(9, Type::Propagated);
    // Both directions accept a null block and leave the map as it was.
    info.configure(nullptr);
    info.configuration(nullptr);
    EXPECT_EQ(info.frameTypes(), kept);
}

TEST(LabelBgDataComponent, IsNeitherCopiedNorStored)
{
    Vindra::registerDataComponents();

    DataComponentList labelMap;
    labelMap.add(std::make_unique<LabelBgDataComponent>());
    labelMap.getOrCreate<FrameInfoDataComponent>()->addFrame(2, Type::Annotated);

    // Copying the list drops the marker but takes the frame component with its entries.
    const DataComponentList copy(labelMap);
    EXPECT_EQ(copy.get<LabelBgDataComponent>(), nullptr);
    ASSERT_NE(copy.get<FrameInfoDataComponent>(), nullptr);
    EXPECT_TRUE(copy.get<FrameInfoDataComponent>()->hasTypeAtFrame(2, Type::Annotated));

    Properties stored;
    labelMap.configuration(stored);
    EXPECT_EQ(stored.subProperties("LabelBgDataComponent"), nullptr);
    DataComponentList reread;
    reread.configure(stored);
    EXPECT_EQ(reread.size(), 1u);
    EXPECT_NE(reread.get<FrameInfoDataComponent>(), nullptr);

    const LabelBgDataComponent marker;
    LabelBgDataComponent other;
    EXPECT_EQ(marker.id(), "LabelBgDataComponent");
    // Assignment is refused even from the marker's own type, and equals() holds even for another
    // component type, so a marker does not count as a difference.
    EXPECT_FALSE(other.assign(marker));
    EXPECT_TRUE(other.equals(FrameInfoDataComponent()));
}

TEST(NiftiIODataComponent, ParametersSurviveCopyAndStorage)
{
    Vindra::registerDataComponents();

    NiftiIODataComponent nifti;
    EXPECT_FALSE(nifti.loadedLeftHanded.value());
    EXPECT_EQ(nifti.originalDataType.value(), PixelType::UInt8);
    // Both values move away from their defaults, so a parameter lost on the way shows up in the
    // comparison.
    nifti.loadedLeftHanded = true;
    nifti.originalDataType = PixelType::Int16;

    const auto copy = nifti.clone();
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(copy->equals(nifti));

    Properties block;
    copy->configuration(&block);
    EXPECT_EQ(block.param<bool>("loadedLeftHanded", false), true);
    EXPECT_EQ(block.param<int>("originalDataType", 0), static_cast<int>(PixelType::Int16));

    const auto restored = DataComponentFactory::get().restore("NiftiIODataComponent", block);
    // restore() finds the class by its name and returns a base pointer; the cast proves that the
    // right class was built.
    ASSERT_NE(dynamic_cast<NiftiIODataComponent *>(restored.get()), nullptr);
    EXPECT_TRUE(restored->equals(nifti));
    // Going back to the defaults must break the equality, which also shows that equals() looks at
    // the values.
    restored->configureDefaults();
    EXPECT_FALSE(restored->equals(nifti));
}
