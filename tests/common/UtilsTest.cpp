/*
 * Pins down the small helpers of Utils: random identifiers, the colour table, flag lists as text,
 * download file names, measured sizes, shortened names and validity messages. Most tests walk a
 * table of cases, and SCOPED_TRACE names the failing row. Flag text is tested in both directions,
 * so the writer and the parser must agree on one format. The parser's error messages are compared
 * word for word, so rewording one breaks a test.
 */
#include "common/Utils.h"

#include <Quarvex/Core/Filesystem.h>
#include <Quarvex/Data/ImageDescriptor.h>

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace Quarvex;

namespace {

// Character i gives flag i, and anything but '1' counts as clear: "0010" sets only flag 2.
std::vector<bool> flagsFrom(const std::string &bits)
{
    std::vector<bool> flags;
    for (char c : bits)
        flags.push_back(c == '1');
    return flags;
}

}  // namespace

TEST(Utils, GeneratedIdentifiersAreTwelveAlphanumericsAndDiffer)
{
    const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9]{12}$"));
    const QString first = Utils::generateUniqueID();
    const QString second = Utils::generateUniqueID();
    EXPECT_TRUE(pattern.match(first).hasMatch()) << first.toStdString();
    EXPECT_TRUE(pattern.match(second).hasMatch()) << second.toStdString();
    EXPECT_NE(first, second);
    EXPECT_EQ(Utils::randomString(14).size(), 14);
    EXPECT_TRUE(Utils::randomString(0).isEmpty());
    // A negative length yields an empty string, just as zero does.
    EXPECT_TRUE(Utils::randomString(-3).isEmpty());
}

TEST(Utils, ColourTableStartsTransparentAndIsOpaqueAfterwards)
{
    const auto &table = Utils::colors();
    // ASSERT ends the test on a wrong size, before the entries below are read.
    ASSERT_EQ(table.size(), 256u);
    EXPECT_EQ(table[0], Eigen::Vector4d(0, 0, 0, 0));
    for (size_t i = 1; i < table.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(table[i][3], 1.0);
        EXPECT_TRUE((table[i].head<3>().array() >= 0.0).all()
                    && (table[i].head<3>().array() <= 1.0).all());
    }
    EXPECT_NE(table[1], table[2]);
    // Comparing addresses shows that a second call returns the same table object, not a fresh
    // copy.
    EXPECT_EQ(&Utils::colors(), &table);
}

TEST(Utils, FlagTextRoundTrips)
{
    struct Case
    {
        const char *name;
        const char *flags;
        const char *text;
    };
    // Neighbouring set flags collapse into a range and single ones stand alone, joined by bars:
    // "01110001" has 1, 2, 3 and 7 set, hence "1-3|7".
    const Case cases[] = {
        {"runs_and_single", "01110001", "1-3|7"},
        {"none_set", "0000", ""},
        {"empty_vector", "", ""},
        {"only_first", "1", "0"},
        {"all_set", "11111", "0-4"},
        {"two_singles", "1010", "0|2"},
        {"run_at_end", "0011", "2-3"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<bool> flags = flagsFrom(c.flags);
        EXPECT_EQ(Utils::vecBoolToString(flags), c.text);
        // The text doesn't record how many flags there were: "0000" and an empty list both give an
        // empty text. The count must therefore be passed in to restore the list.
        EXPECT_EQ(Utils::stringToVecBool(c.text, flags.size()), flags);
    }
}

TEST(Utils, FlagTextAcceptsTrailingBarAndOverlaps)
{
    EXPECT_EQ(Utils::stringToVecBool("2|", 4), flagsFrom("0010"));
    // Ranges may come in any order and share positions. Here 3, then 0 to 1, then 1 to 2 set the
    // first four flags and leave flag 4 clear.
    EXPECT_EQ(Utils::stringToVecBool("3|0-1|1-2", 5), flagsFrom("11110"));
    EXPECT_EQ(Utils::stringToVecBool("", 4), flagsFrom("0000"));
}

TEST(Utils, FlagTextErrorsCarryTheirMessages)
{
    struct Case
    {
        const char *name;
        const char *text;
        size_t count;
        const char *message;
    };
    // A count of 4 allows indices 0 to 3, so "4" is already too high. A descending range such as
    // "3-1" gets the same message although both ends are below the count. Blanks are not skipped
    // on either side of a number.
    const Case cases[] = {
        {"index_equal_to_count", "4", 4, "Range number higher than expected"},
        {"descending_range", "3-1", 5, "Range number higher than expected"},
        {"range_end_beyond_count", "1-5", 5, "Range number higher than expected"},
        {"dash_without_end", "1-", 4, "Expected number"},
        {"leading_bar", "|1", 4, "Expected number"},
        {"leading_blank", " 1", 4, "Expected number"},
        {"double_bar", "1||2", 4, "Expected number"},
        {"sign", "-1", 4, "Expected number"},
        {"comma", "1,2", 4, "Unexpected character"},
        {"second_dash", "0-1-2", 4, "Unexpected character"},
        {"trailing_blank", "1 ", 4, "Unexpected character"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            Utils::stringToVecBool(c.text, c.count);
            // ADD_FAILURE records the problem without leaving the test, so the remaining cases
            // still run.
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error &e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    // A number too long to convert raises std::out_of_range. That type derives from logic_error,
    // so a caller catching only runtime_error, as the loop above does, would miss it.
    EXPECT_THROW(Utils::stringToVecBool("99999999999", 4), std::out_of_range);
}

TEST(Utils, ContentDispositionFileName)
{
    struct Case
    {
        const char *name;
        const char *header;
        const char *file;
    };
    // Only the last path component survives, so a header cannot choose the target folder; "." and
    // ".." give an empty name. Quotes are stripped as a pair, which is why a lone one stays. The
    // extended "filename*" key is not read, so callers must handle an empty result.
    const Case cases[] = {
        {"quoted", "attachment; filename=\"scan.nii.gz\"", "scan.nii.gz"},
        {"key_in_capitals_unquoted", "attachment; FILENAME=a.qvf", "a.qvf"},
        {"blanks_around_key", "attachment;  filename =b.txt ", "b.txt"},
        {"folders_dropped", "attachment; filename=\"../../x.txt\"", "x.txt"},
        {"absolute_path_dropped", "attachment; filename=/etc/passwd", "passwd"},
        {"dot_dot", "attachment; filename=\"..\"", ""},
        {"dot", "attachment; filename=.", ""},
        {"trailing_slash", "attachment; filename=\"dir/\"", ""},
        {"bare_type", "inline", ""},
        {"extended_only", "attachment; filename*=UTF-8''a.txt", ""},
        {"empty_value", "attachment; filename=", ""},
        {"lone_quote", "attachment; filename=\"", "\""},
        {"first_match_wins", "filename=one.txt; filename=two.txt", "one.txt"},
        {"empty_header", "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Utils::filenameFromContentDisposition(c.header).string(), c.file);
    }
}

TEST(Utils, VolumeDisplayPicksUnitByStrictThresholds)
{
    struct Case
    {
        const char *name;
        size_t count;
        int slices;
        Eigen::Vector3d spacing;
        bool metric;
        double scale;  // the matrix scales every axis by this
        const char *number;
        const char *unit;
    };
    const Eigen::Vector3d one(1, 1, 1);
    // One slice is measured as an area, several as a volume. The larger unit starts only above the
    // threshold: 1000 mm² stays, while 1001 mm² becomes 10.01 cm². For volumes, 12346 mm³ is
    // 12.346 cm³, rounded to 12.35. Without metric spacing the plain count is shown, with "unit"
    // for exactly one.
    const Case cases[] = {
        {"area_at_threshold", 1000, 1, one, true, 1, "1000.00", "mm²"},
        {"area_above_threshold", 1001, 1, one, true, 1, "10.01", "cm²"},
        {"area_in_dm", 100001, 1, one, true, 1, "10.00", "dm²"},
        {"area_ignores_z_spacing", 10, 1, {0.5, 2, 7}, true, 1, "10.00", "mm²"},
        {"volume_at_threshold", 10000, 4, one, true, 1, "10000.00", "mm³"},
        {"volume_in_cm", 12346, 4, one, true, 1, "12.35", "cm³"},
        {"volume_in_dm", 20000000, 4, one, true, 1, "20.00", "dm³"},
        {"divided_by_determinant", 1000, 4, {2, 2, 2}, true, 2, "1000.00", "mm³"},
        {"single_non_metric", 1, 1, one, false, 1, "1.00", "unit"},
        {"many_non_metric", 5000, 4, one, false, 1, "5000.00", "units"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ImageDescriptor descriptor(PixelType::UInt8, 10, 10, c.slices);
        descriptor.spacing = c.spacing;
        descriptor.isMetric = c.metric;
        Eigen::Matrix4d matrix = Eigen::Matrix4d::Identity();
        // Scaling all three axes multiplies the determinant by the cube of the scale. With scale 2
        // and spacing 2, 1000 voxels give 1000 * 8 / 8 = 1000 mm³.
        matrix.topLeftCorner<3, 3>() *= c.scale;
        const auto [number, unit] = Utils::volumeDisplay(c.count, descriptor, matrix);
        EXPECT_EQ(number.toStdString(), c.number);
        EXPECT_EQ(unit.toStdString(), c.unit);
    }
}

TEST(Utils, ElideNameKeepsHeadAndTail)
{
    EXPECT_EQ(Utils::elideName("abcdefghij", 6, ".."), "ab..ij");
    // Limit 7 leaves five characters beside the marker; both sides get two, so the result is one
    // shorter than allowed.
    EXPECT_EQ(Utils::elideName("abcdefghij", 7, ".."), "ab..ij");
    EXPECT_EQ(Utils::elideName("abcdefghij", 10, ".."), "abcdefghij");
    EXPECT_EQ(Utils::elideName(QString::fromUtf8("äbcdefghiö"), 7, "…"),
              QString::fromUtf8("äb…iö"));
    // If the marker doesn't fit, it is returned alone and whole, so the result can exceed the
    // limit: five characters for a limit of 2.
    EXPECT_EQ(Utils::elideName("abcdefghij", 2, "[...]"), "[...]");
}

TEST(Utils, ValidityMessages)
{
    struct Case
    {
        int verdict;
        const char *message;
    };
    // Values outside 1 to 6 give an empty text, including the unlisted 7 and -1, so an empty
    // message alone doesn't prove that the labels are valid.
    const Case cases[] = {
        {0, ""},
        {1, "invalid modality"},
        {2, "labels must be of type unsigned char"},
        {3, "labels must be single channel"},
        {4, "mismatch between image size of data and labels"},
        {5, "mismatch between data and labels frame number"},
        {6, "wrong spacing in labels"},
        {7, ""},
        {-1, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.verdict);
        EXPECT_EQ(Utils::validityToError(static_cast<Seg::LabelValidity>(c.verdict)).toStdString(),
                  c.message);
    }
}
