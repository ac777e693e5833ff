/*
 * Checks header detection, date parsing and person-name formatting of the DICOM helpers. The
 * header test writes small files into a temporary folder and also asks the file loader what it
 * offers for two of them. The date and name tests touch no files and walk tables of input and
 * expected result.
 */
#include <Quarvex/Dicom/DicomIoAlgorithm.h>
#include <Quarvex/Dicom/DicomUtils.h>
#include <Quarvex/IO/FileLoader.h>
#include <Quarvex/Testing/DicomFixtures.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <gtest/gtest.h>

#include <fstream>

namespace Quarvex {
namespace {

TEST(DicomUtilsTest, HasDicomHeaderSniffsContentNotName)
{
    Testing::TemporaryDirectory dir("qvx-dicom");
    Testing::DicomFixtures::SeriesLayout layout;
    const std::string dicom = dir.file("IM000001");
    Testing::DicomFixtures::writeWithoutExtension(dicom, layout);
    const std::string text = dir.file("README");
    // The marker stands at offset 200, but a DICOM file has it at offset 128, behind the preamble.
    // A search for the four letters at any position would accept this file.
    std::ofstream(text) << std::string(200, 'x') << "DICM";
    const std::string shortFile = dir.file("short.dcm");
    // Four bytes end long before offset 128, and the .dcm extension must not make up for that.
    std::ofstream(shortFile) << "DICM";

    EXPECT_TRUE(Dicom::Utils::hasDicomHeader(dicom));
    EXPECT_FALSE(Dicom::Utils::hasDicomHeader(text));
    EXPECT_FALSE(Dicom::Utils::hasDicomHeader(shortFile));
    EXPECT_FALSE(Dicom::Utils::hasDicomHeader(dir.file("missing")));

    // The file loader offers the DICOM file loader for extension-less DICOM files only.
    EXPECT_EQ(IO::FileLoader::findIoAlgorithms(dicom),
              std::vector<std::string>{DicomIoAlgorithm::kFileId});
    EXPECT_TRUE(IO::FileLoader::findIoAlgorithms(text).empty());
}

TEST(DicomUtilsTest, ParseDicomDate)
{
    struct Case
    {
        const char *text;
        bool valid;
        int year, month, day;
    };
    // February 29 exists in 2024 but not in 2023, and 20241301 fails on month 13. Dots are
    // accepted as separators, dashes are not.
    const Case cases[] = {
        {"20240131", true, 2024, 1, 31}, {"2024.01.31", true, 2024, 1, 31},
        {"20240229", true, 2024, 2, 29}, {"20230229", false, 0, 0, 0},
        {"20241301", false, 0, 0, 0},    {"2024-01-31", false, 0, 0, 0},
        {"2024013", false, 0, 0, 0},     {"", false, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const auto date = Dicom::Utils::parseDICOMDate(c.text);
        ASSERT_EQ(date.has_value(), c.valid);
        if (date) {
            EXPECT_EQ(date->year, c.year);
            EXPECT_EQ(date->month, c.month);
            EXPECT_EQ(date->day, c.day);
        }
    }
}

TEST(DicomUtilsTest, PersonNamesReadAsPeopleWriteThem)
{
    // The comma follows the first component only if another one comes after it, and an empty
    // component adds no second space. Text from "=" on, here the same name in another script, is
    // left out.
    const std::pair<const char *, const char *> cases[] = {
        {"Doe^Jane", "Doe, Jane"},
        {"Doe^Jane^Mary^Dr^PhD", "Doe, Jane Mary Dr PhD"},
        {"Doe^Jane^^Dr", "Doe, Jane Dr"},
        {"Doe", "Doe"},
        {"Doe^", "Doe"},
        {"^Jane", "Jane"},
        {"ANON01", "ANON01"},
        {" Doe ^ Jane ", "Doe, Jane"},
        {"Yamada^Tarou=\xe5\xb1\xb1\xe7\x94\xb0^\xe5\xa4\xaa\xe9\x83\x8e", "Yamada, Tarou"},
        {"", ""},
    };
    for (const auto &[name, shown] : cases)
        EXPECT_EQ(Dicom::Utils::displayPersonName(name), shown) << name;
}

}  // namespace
}  // namespace Quarvex
