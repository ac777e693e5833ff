/*
 * Checks the derived sizes, value mapping and selective comparison of image descriptors, and the
 * translation between modalities and text. Descriptors are plain values here: tests copy one,
 * change a field and compare the copy with its source.
 */
#include <Quarvex/Data/ImageDescriptor.h>
#include <Quarvex/Data/Modality.h>

#include <gtest/gtest.h>

using namespace Quarvex;

TEST(ImageDescriptor, SizesAndValueMapping)
{
    ImageDescriptor d(PixelType::UInt16, 4, 3, 2, 3);
    d.setSpacing(Eigen::Vector3d(0.5, 1.0, 2.0), true);
    EXPECT_EQ(d.dimension(), 3);
    // 4 x 3 x 2 voxels with 3 channels make 72 elements, at two bytes each 144 bytes. The extent
    // ignores channels and multiplies size by spacing per axis, such as 4 x 0.5 = 2.
    EXPECT_EQ(d.numElements(), 72u);
    EXPECT_EQ(d.byteSize(), 144u);
    EXPECT_EQ(d.extent(), Eigen::Vector3d(2.0, 3.0, 4.0));
    EXPECT_EQ(ImageDescriptor(PixelType::Double, 2, 2).dimension(), 2);
    EXPECT_EQ(static_cast<int>(PixelType::UInt8), 5121);

    d.shift = 1024;
    d.scale = 0.5;
    // Stored 100 becomes 200 - 1024 = -824, and the way back gives (-824 + 1024) x 0.5 = 100.
    EXPECT_DOUBLE_EQ(d.toOriginal(100), 100 / 0.5 - 1024);
    EXPECT_DOUBLE_EQ(d.toStored(d.toOriginal(100)), 100);
}

TEST(ImageDescriptor, IsApproxComparesOnlyTheSelectedParts)
{
    const ImageDescriptor base(PixelType::Float, 8, 8, 4);
    struct Case
    {
        const char *name;
        void (*change)(ImageDescriptor &);
        int flagThatSees;
    };
    const Case cases[] = {
        {"size", [](ImageDescriptor &d) { d.slices = 5; }, 0x01},
        {"channels", [](ImageDescriptor &d) { d.channels = 2; }, 0x02},
        {"type", [](ImageDescriptor &d) { d.pixelType = PixelType::Double; }, 0x04},
        {"shift_scale", [](ImageDescriptor &d) { d.scale = 2; }, 0x08},
        {"spacing", [](ImageDescriptor &d) { d.spacing.x() = 1.001; }, 0x40},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ImageDescriptor changed = base;
        c.change(changed);
        EXPECT_FALSE(base.isApprox(changed, c.flagThatSees));
        // 0x4F joins the five flags of the table. With the changed part's bit cleared, the other
        // four must still match; for the size case that leaves 0x4E.
        EXPECT_TRUE(base.isApprox(changed, 0x4F & ~c.flagThatSees));
        EXPECT_FALSE(base == changed);
    }
    ImageDescriptor nearlySame = base;
    // Spacing is compared with a tolerance: a difference of 1e-9 passes here, while the 0.001 in
    // the table above is seen.
    nearlySame.spacing.x() = 1.0 + 1e-9;
    EXPECT_TRUE(base.isApprox(nearlySame, 0x41));
}

TEST(Modality, NamesAndDicomCodes)
{
    EXPECT_EQ(modalityString(Modality::NA), "");
    EXPECT_EQ(modalityString(Modality::XRay), "X-Ray");
    EXPECT_EQ(modalityString(Modality::Label), "Labels");
    for (int v = 0; v <= 8; ++v) {
        SCOPED_TRACE(v);
        const auto modality = static_cast<Modality>(v);
        EXPECT_EQ(stringToModality(modalityString(modality)), modality);
    }
    // Codes are matched regardless of case, and several may share a modality with its display
    // name. A code with no image modality here, such as SR, gives NA.
    const std::pair<const char *, Modality> codes[]
        = {{"mr", Modality::MRI},  {"DX", Modality::XRay},   {"Pt", Modality::NM},
           {"OPT", Modality::OCT}, {"seg", Modality::Label}, {"SR", Modality::NA},
           {"", Modality::NA}};
    for (const auto &[text, modality] : codes) {
        SCOPED_TRACE(text);
        EXPECT_EQ(stringToModality(text), modality);
    }
}
