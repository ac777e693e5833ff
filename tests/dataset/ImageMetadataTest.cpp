/*
 * Checks the descriptive record of an image: how it is written and read, how its three grouping
 * texts are formed, and how it is gathered from an image set. Reading is tried with a full record
 * from an XML file and with one that has missing or mistyped keys. The grouping function is tested
 * alone first and then through imageMetadataFromImageSet, which takes its parts from the set's
 * info component if there is one.
 */
#include "dataset/ImageMetadata.h"

#include <Quarvex/Core/Properties.h>
#include <Quarvex/Core/PropertiesIO.h>
#include <Quarvex/Data/ImageInfoDataComponent.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <gtest/gtest.h>

#include <limits>

using namespace Quarvex;

TEST(ImageMetadata, RoundTripsThroughXmlFile)
{
    ImageMetadata metadata;
    metadata.width = 512;
    metadata.height = 384;
    metadata.slices = 120;
    metadata.images = 3;
    metadata.channels = 1;
    metadata.type = 5122;
    metadata.spacing = Eigen::Vector3d(0.1, 0.7, 1.25);
    metadata.modality = 2;
    metadata.shift = 1024.5;
    metadata.scale = 0.1;
    metadata.topDown = false;
    // This value, 2^64 - 2, fits neither a signed 64-bit integer nor a double without loss, so a
    // detour through either type on the way to XML or back would break the comparison.
    metadata.byteSize = std::numeric_limits<uint64_t>::max() - 1;
    metadata.patientName = "Müller^Jürgen";
    metadata.seriesInstanceUID = "1.2.840.1";
    // The entries mix the ||| separator with a non-ASCII letter and blanks, and one is the bare
    // separator, so both the number of entries and their text have to come back intact.
    metadata.grouping = {"P1|||Müller", "1.2|||CT - 2024-01-31", "|||"};

    Testing::TemporaryDirectory dir;
    Properties record("descriptor");
    metadata.configuration(record);
    ASSERT_TRUE(PropertiesIO::saveToXML(record, dir.file("record.xml")));
    const auto loaded = PropertiesIO::loadFromXML(dir.file("record.xml"));
    ASSERT_TRUE(loaded);

    ImageMetadata reread;
    reread.configure(*loaded);
    EXPECT_EQ(reread, metadata);
}

TEST(ImageMetadata, MissingOrMalformedKeysKeepTheirValues)
{
    Properties record;
    // width has the right type and is taken. slices and grouping hold text where a number and a
    // list are expected, so the values set below must survive; type, scale and topDown are missing
    // and keep their defaults.
    record.setParam("width", 64);
    record.setParam("slices", std::string("many"));
    record.setParam("grouping", std::string("not a list"));

    ImageMetadata metadata;
    metadata.slices = 5;
    metadata.grouping = {"a|||b"};
    metadata.configure(record);
    EXPECT_EQ(metadata.width, 64);
    EXPECT_EQ(metadata.slices, 5);
    EXPECT_EQ(metadata.grouping, std::vector<std::string>{"a|||b"});
    EXPECT_EQ(metadata.type, 5121);
    EXPECT_DOUBLE_EQ(metadata.scale, 1.0);
    EXPECT_TRUE(metadata.topDown);
}

TEST(ImageMetadata, DefaultDatasetGrouping)
{
    struct Case
    {
        const char *name;
        const char *description;
        const char *date;
        const char *expectedStudy;
    };
    // A date of eight digits, or with dots between year, month and day, is rewritten with dashes
    // if the day exists: 20240229 becomes 2024-02-29, while 2023 has no 29 February and its text
    // is kept.
    const Case cases[] = {
        {"description_and_parsed_date", "Thorax", "20240131", "S1|||Thorax - 2024-01-31"},
        {"dotted_date", "Thorax", "2024.01.31", "S1|||Thorax - 2024-01-31"},
        {"rejected_date_kept", "Thorax", "31.01.2024", "S1|||Thorax - 31.01.2024"},
        {"impossible_day_kept", "", "20230229", "S1|||20230229"},
        {"leap_day", "", "20240229", "S1|||2024-02-29"},
        {"description_only", "Thorax", "", "S1|||Thorax"},
        {"date_only", "", "20240131", "S1|||2024-01-31"},
        {"neither", "", "", "S1|||"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto grouping = defaultDatasetGrouping("P7", "Doe^Jane", "S1", c.description, c.date,
                                                     "R1", "Axial", "19991231");
        ASSERT_EQ(grouping.size(), 3u);
        EXPECT_EQ(grouping[0], "P7|||Doe^Jane");
        EXPECT_EQ(grouping[1], c.expectedStudy);
        EXPECT_EQ(grouping[2], "R1|||Axial - 1999-12-31");
    }

    // Three entries come back even without any input; a missing part leaves its side of the
    // separator empty.
    const auto anonymous = defaultDatasetGrouping("", "", "", "", "", "", "", "");
    EXPECT_EQ(anonymous, (std::vector<std::string>{"|||", "|||", "|||"}));
}

namespace {

std::unique_ptr<Quarvex::SharedImageSet> twoFrameImage()
{
    using namespace Quarvex;
    auto set = std::make_unique<SharedImageSet>();
    ImageDescriptor small(PixelType::Int16, 4, 3, 2, 1);
    small.setSpacing({0.5, 0.5, 2.0}, true);
    small.shift = 1024.0;
    set->add(std::make_shared<SharedImage>(MemImage::create(small)));
    set->add(std::make_shared<SharedImage>(
        MemImage::create(ImageDescriptor(PixelType::UInt8, 8, 8, 1, 3))));
    set->selection().setFocus(0);
    set->setModality(Data::Modality::CT);
    set->properties().setParam("topDown", false);
    return set;
}

}  // namespace

TEST(ImageMetadataFromImageSet, FocusFrameAndAllFramesBytes)
{
    using namespace Quarvex;
    auto set = twoFrameImage();
    const ImageMetadata m = imageMetadataFromImageSet(*set);
    EXPECT_EQ((std::vector<int>{m.width, m.height, m.slices, m.images, m.channels, m.type}),
              (std::vector<int>{4, 3, 2, 2, 1, int(PixelType::Int16)}));
    EXPECT_EQ(m.spacing, Eigen::Vector3d(0.5, 0.5, 2.0));
    EXPECT_EQ(m.shift, 1024.0);
    EXPECT_EQ(m.modality, int(Data::Modality::CT));
    EXPECT_FALSE(m.topDown);
    // Counts both frames, although the other values come from the focused frame 0: 4 * 3 * 2
    // voxels of 2 bytes are 48, 8 * 8 pixels of 3 one-byte channels are 192, together 240.
    EXPECT_EQ(m.byteSize, 4u * 3 * 2 * 2 + 8u * 8 * 3);
    EXPECT_TRUE(m.patientName.empty());
    EXPECT_TRUE(m.grouping.empty());

    // The set owns the component; the returned pointer serves to fill in its fields. The study
    // gets no description and the series no date, so their entries below show one part without the
    // joining dash.
    auto *info = set->components().add(std::make_unique<ImageInfoDataComponent>());
    info->patientId = std::string("P7");
    info->patientName = std::string("Doe^Jane");
    info->studyInstanceUid = std::string("S1");
    info->studyDate = std::string("20240131");
    info->seriesInstanceUid = std::string("R1");
    info->seriesDescription = std::string("Axial");
    const ImageMetadata withInfo = imageMetadataFromImageSet(*set);
    EXPECT_EQ(withInfo.patientName, "Doe^Jane");
    EXPECT_EQ(withInfo.seriesInstanceUID, "R1");
    EXPECT_EQ(withInfo.grouping,
              (std::vector<std::string>{"P7|||Doe^Jane", "S1|||2024-01-31", "R1|||Axial"}));
}
