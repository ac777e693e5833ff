#include "dataset/ImageMetadata.h"

#include <Quarvex/Core/Properties.h>
#include <Quarvex/Core/PropertiesIO.h>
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
    metadata.byteSize = std::numeric_limits<uint64_t>::max() - 1;
    metadata.patientName = "Müller^Jürgen";
    metadata.seriesInstanceUID = "1.2.840.1";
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

    const auto anonymous = defaultDatasetGrouping("", "", "", "", "", "", "", "");
    EXPECT_EQ(anonymous, (std::vector<std::string>{"|||", "|||", "|||"}));
}
