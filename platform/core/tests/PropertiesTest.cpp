/*
 * Writes params by name with setParam, reads them back as C++ types with param, and compares the
 * results. The read has two forms: given a variable, it returns whether the read succeeded and
 * fills the variable; given a fallback, it returns the stored value or that fallback. A table of
 * text rows covers conversion and rejection, with reads and fails building most of the checks. The
 * other tests cover exact round trips and type tags, the order of params and nested blocks, and
 * contents of many lengths that are overwritten, copied and moved.
 */
#include <Quarvex/Core/Properties.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace Quarvex {
namespace {

// The numbers matter: the text "8" has to read back as Label, and CT is written through the same
// integer form, under the tag "int".
enum class Modality : int { NA = 0, CT = 2, Label = 8 };

// One row: a param stored with a type tag and text, read back as some C++ type.
struct ReadCase
{
    // Shown by SCOPED_TRACE when the row fails, so it should tell the rows apart.
    const char *name;
    const char *text;
    std::function<bool(const Properties &)> check;  // true when the read behaves as expected
};

// Builds a check that passes when the read reports success and gives exactly the expected value.
// It looks up the key "v", so the loop that runs the table has to store the text under that name.
// The expected value is captured by copy because the check runs after this function has returned.
template <class T> std::function<bool(const Properties &)> reads(T expected)
{
    return [expected](const Properties &p) {
        T v = PropertiesConversion::initialValue<T>();
        return p.param("v", v) && v == expected;
    };
}

// Builds a check for text that must be refused. Returning false is not enough: the variable must
// also keep its earlier value, so a caller can put a default in it and ignore a failed read.
template <class T> std::function<bool(const Properties &)> fails()
{
    return [](const Properties &p) {
        T v = PropertiesConversion::initialValue<T>();
        T before = v;
        return !p.param("v", v) && v == before;
    };
}

TEST(Properties, TypedReadsConvertStoredText)
{
    // Each row's text is stored as a string param, so the target type alone decides how it is
    // parsed. Several rows sit right at a limit. 9.223372036854775808e18 is 2^63, one more than
    // int64_t can hold, so it fails, while the same number negated is exactly the minimum and is
    // accepted. 9007199254740993 is 2^53 + 1, which no double can represent, so it is expected to
    // round to the even neighbour 9007199254740992.
    const ReadCase cases[] = {
        {"int_from_decimal", "-42", reads<int>(-42)},
        {"int_from_integral_double", "3.0", reads<int>(3)},
        {"int_from_exponent", "1e3", reads<int>(1000)},
        {"int_rejects_fraction", "2.5", fails<int>()},
        {"int_rejects_trailing_garbage", "12abc", fails<int>()},
        {"int_rejects_empty", "", fails<int>()},
        {"int32_rejects_out_of_range", "2147483648", fails<int32_t>()},
        {"uint32_from_int_text", "4000000000", reads<uint32_t>(4000000000u)},
        {"unsigned_rejects_negative", "-1", fails<uint32_t>()},
        {"uint64_from_string_text", "1700000000000", reads<uint64_t>(1700000000000ull)},
        {"uint64_max", "18446744073709551615", reads<uint64_t>(18446744073709551615ull)},
        {"uint64_rejects_overflow", "18446744073709551616", fails<uint64_t>()},
        {"int64_rejects_huge_double", "1e300", fails<int64_t>()},
        // Whole numbers written as doubles are bounded by [min, 2^digits) of the target type.
        {"int64_lowest_as_double", "-9.223372036854775808e18",
         reads<int64_t>(std::numeric_limits<int64_t>::min())},
        {"int64_rejects_two_to_63_as_double", "9.223372036854775808e18", fails<int64_t>()},
        {"uint64_from_large_double", "1.8e19", reads<uint64_t>(18000000000000000000ull)},
        {"uint64_rejects_two_to_64_as_double", "1.8446744073709551616e19", fails<uint64_t>()},
        {"int8_range", "-128", reads<int8_t>(-128)},
        {"uint8_rejects_256", "256", fails<uint8_t>()},
        {"double_any_numeric", "-1.25e-3", reads<double>(-1.25e-3)},
        {"double_whole_number", " 512 ", reads<double>(512.0)},
        {"double_whole_with_plus", "+7", reads<double>(7.0)},
        {"double_fifteen_digits", "999999999999999", reads<double>(999999999999999.0)},
        {"double_sixteen_digits", "9007199254740993", reads<double>(9007199254740992.0)},
        {"double_negative_zero", "-0",
         [](const Properties &p) {
             // Starts at 1 so that a read which leaves the variable alone cannot pass. Negative
             // zero compares equal to 0.0, so the sign bit has to be tested separately.
             double v = 1;
             return p.param("v", v) && v == 0.0 && std::signbit(v);
         }},
        {"double_rejects_two_signs", "+-5", fails<double>()},
        {"double_rejects_trailing_garbage", "12abc", fails<double>()},
        {"double_inf", "inf", reads<double>(std::numeric_limits<double>::infinity())},
        {"double_minus_inf", "-inf", reads<double>(-std::numeric_limits<double>::infinity())},
        {"double_nan", "nan",
         [](const Properties &p) {
             // NaN is unequal even to itself, so reads<double> could never pass here and isnan is
             // needed.
             double v = 0;
             return p.param("v", v) && std::isnan(v);
         }},
        {"double_rejects_word", "abc", fails<double>()},
        {"double_rejects_hex", "0x10", fails<double>()},
        {"float_rejects_beyond_range", "1e39", fails<float>()},
        {"float_from_double_text", "0.5", reads<float>(0.5f)},
        {"bool_true_any_case", "TRUE", reads<bool>(true)},
        {"bool_false_word", "false", reads<bool>(false)},
        {"bool_nonzero_integer", "7", reads<bool>(true)},
        {"bool_zero", "0", reads<bool>(false)},
        {"bool_rejects_word", "yes", fails<bool>()},
        {"string_takes_text_verbatim", " a b ", reads<std::string>(" a b ")},
        {"string_view_of_the_text", " a b ", reads<std::string_view>(" a b ")},
        {"enum_through_integer", "8", reads<Modality>(Modality::Label)},
        {"vec3d", "0.5 0.5 1.25", reads<Eigen::Vector3d>(Eigen::Vector3d(0.5, 0.5, 1.25))},
        {"vec3d_rejects_wrong_count", "1 2", fails<Eigen::Vector3d>()},
        {"vec2i_rejects_fraction", "1 2.5", fails<Eigen::Vector2i>()},
        {"mat3d_row_major", "1 2 3 4 5 6 7 8 9",
         [](const Properties &p) {
             // The elements (0, 1) and (1, 0) settle the order: row by row they are 2 and 4,
             // column by column they would be 4 and 2. The matrix starts uninitialised, which is
             // harmless because && stops before looking at it when the read fails.
             Eigen::Matrix3d m;
             return p.param("v", m) && m(0, 1) == 2 && m(1, 0) == 4 && m(2, 2) == 9;
         }},
        {"list_read_of_scalar_fails", "1 2 3", fails<std::vector<int>>()},
        // Plain digits are read by a shortcut up to the lengths that cannot overflow; around
        // those lengths, with signs, blanks and leading zeros, the reads are the general way's.
        {"int64_eighteen_digits", "-999999999999999999", reads<int64_t>(-999999999999999999ll)},
        {"int64_max", "9223372036854775807", reads<int64_t>(std::numeric_limits<int64_t>::max())},
        {"int64_min", "-9223372036854775808", reads<int64_t>(std::numeric_limits<int64_t>::min())},
        {"int64_rejects_two_to_63", "9223372036854775808", fails<int64_t>()},
        {"int_leading_zeros", "007", reads<int>(7)},
        {"int_minus_zero", "-0", reads<int>(0)},
        {"int_with_plus", "+5", reads<int>(5)},
        {"int_with_blanks", " 5\t", reads<int>(5)},
        {"int_rejects_sign_alone", "-", fails<int>()},
        {"int_rejects_two_minus", "--5", fails<int>()},
        {"int_rejects_inner_blank", "1 2", fails<int>()},
        {"uint64_nineteen_digits", "9999999999999999999", reads<uint64_t>(9999999999999999999ull)},
        {"uint64_twenty_digits", "10000000000000000000", reads<uint64_t>(10000000000000000000ull)},
        {"uint64_minus_zero", "-0", reads<uint64_t>(0)},
        {"uint64_with_blanks", " 12 ", reads<uint64_t>(12)},
        {"uint64_rejects_minus_one", "-1", fails<uint64_t>()},
        {"uint64_rejects_sign_alone", "-", fails<uint64_t>()},
        {"double_leading_zeros", "007", reads<double>(7.0)},
        {"double_negative_whole", "-512", reads<double>(-512.0)},
        {"double_rejects_sign_alone", "-", fails<double>()},
        {"bool_one", "1", reads<bool>(true)},
        {"bool_one_with_blanks", " 1 ", reads<bool>(true)},
        {"bool_rejects_empty", "", fails<bool>()},
        {"vec3i", "0 -3 512", reads<Eigen::Vector3i>(Eigen::Vector3i(0, -3, 512))},
        {"vec3i_minus_zero", "-0 0 0", reads<Eigen::Vector3i>(Eigen::Vector3i(0, 0, 0))},
        {"vec3i_other_blanks", "1\t2  3 ", reads<Eigen::Vector3i>(Eigen::Vector3i(1, 2, 3))},
        {"vec3i_integral_doubles", "1.0 +2 3e1", reads<Eigen::Vector3i>(Eigen::Vector3i(1, 2, 30))},
        {"vec3i_ten_digits", "1234567890 0 0",
         reads<Eigen::Vector3i>(Eigen::Vector3i(1234567890, 0, 0))},
        {"vec3i_rejects_beyond_int", "3000000000 0 0", fails<Eigen::Vector3i>()},
        {"vec3i_rejects_twenty_digits", "99999999999999999999 0 0", fails<Eigen::Vector3i>()},
        {"vec3i_rejects_four", "1 2 3 4", fails<Eigen::Vector3i>()},
        {"vec3i_rejects_two", "1 2", fails<Eigen::Vector3i>()},
        {"vec3i_rejects_sign_alone", "1 - 3", fails<Eigen::Vector3i>()},
        {"vec3i_rejects_empty", "", fails<Eigen::Vector3i>()},
    };
    for (const ReadCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A new object for each row, so no value from an earlier row can satisfy a later read.
        Properties p;
        // The key must match the "v" used inside the checks, and the std::string makes the param a
        // string whatever the text looks like.
        p.setParam("v", std::string(c.text));
        // EXPECT rather than ASSERT lets the remaining rows run after a failure.
        EXPECT_TRUE(c.check(p));
    }
}

TEST(Properties, WrittenValuesReadBackExactly)
{
    Properties p;
    // One third has no finite binary form, and the comparison further down is exact, so losing
    // even the last bit on the way through would show.
    const double third = 1.0 / 3.0;
    p.setParam("double", third);
    p.setParam("float", 0.1f);
    p.setParam("int64", std::numeric_limits<int64_t>::min());
    p.setParam("flags", std::vector<bool>{true, false, true});
    // 1e-300 is far below the range of float, so a trip through single precision would turn it
    // into zero.
    p.setParam("points", std::vector<Eigen::Vector3d>{{1, 2, 3}, {-0.5, 0, 1e-300}});
    // Identity() * 2.5 is an Eigen expression, not a matrix; the explicit Matrix4d evaluates it
    // into the type that is to be stored.
    p.setParam("m", Eigen::Matrix4d(Eigen::Matrix4d::Identity() * 2.5));
    p.setParam("modality", Modality::CT);

    // The fallbacks here and below differ from the values written, so a failed read cannot look
    // like a success.
    EXPECT_EQ(p.param("double", 0.0), third);
    EXPECT_EQ(p.param("float", 0.0f), 0.1f);
    // The type is spelled out because a plain 0 would make the read an int, which cannot hold this
    // minimum.
    EXPECT_EQ(p.param<int64_t>("int64", 0), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(p.param("flags", std::vector<bool>()), (std::vector<bool>{true, false, true}));
    auto points = p.param("points", std::vector<Eigen::Vector3d>());
    // Stops the test here if the list is short, since the next check indexes element 1.
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[1], Eigen::Vector3d(-0.5, 0, 1e-300));
    // eval() turns the Zero() expression into a real Matrix4d, so the read is done for that type.
    EXPECT_EQ(p.param("m", Eigen::Matrix4d::Zero().eval()), Eigen::Matrix4d::Identity() * 2.5);
    EXPECT_EQ(p.param("modality", Modality::NA), Modality::CT);

    // Type tags and text forms other programs (and the XML files) rely on.
    auto tagOf = [&](const std::string &key) {
        for (const auto &param : p.params()) {
            if (param.name() == key)
                return std::string(param.type());
        }
        // An unknown key gives an empty string, which matches none of the tags expected below, so
        // a missing param fails the check too.
        return std::string();
    };
    EXPECT_EQ(tagOf("flags"), "list:bool");
    EXPECT_EQ(tagOf("points"), "list:vec3d");
    EXPECT_EQ(tagOf("m"), "mat4d");
    EXPECT_EQ(tagOf("modality"), "int");
    // The first twelve characters hold 2.5 and four zeros with single blanks between them; the
    // next 2.5 on the diagonal would be the sixth number.
    EXPECT_EQ(p.param<std::string>("m", "").substr(0, 12), "2.5 0 0 0 0 ");
    // Passed as a variable, so the call reports success or failure, and the text shows whether a
    // refused read wrote to it.
    std::string text = "untouched";
    EXPECT_FALSE(p.param("flags", text)) << "a list does not read as string";
    EXPECT_EQ(text, "untouched");
}

TEST(Properties, ParamsAreUniqueAndKeepTheirPlaceBlocksRepeat)
{
    Properties p("root");
    p.setParam("a", 1);
    p.setParam("b", 2);
    p.setParamAttribute("a", "type", "OpenDirectory");
    p.setParam("a", std::string("x"));  // replaces in place, keeps the attribute
    // The second write to "a" must not add an entry. ASSERT also protects the indexing that
    // follows.
    ASSERT_EQ(p.params().size(), 2u);
    EXPECT_EQ(p.params()[0].name(), "a");
    EXPECT_EQ(p.params()[0].type(), "string");
    EXPECT_EQ(p.paramAttribute("a", "type"), "OpenDirectory");

    // This pointer is used again after more blocks have been added, so adding blocks must not move
    // the existing ones.
    Properties *red = p.addSubProperties("enumValue");
    red->setParam("name", "red");
    // Placed between the two enumValue blocks, so the list by name has to skip it and still keep
    // their order.
    p.addSubProperties("other");
    p.addSubProperties("enumValue")->setParam("name", "green");
    auto values = p.subPropertiesList("enumValue");
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[1]->param<std::string>("name", ""), "green");
    // With a repeated name the lookup gives the first block, and getOrAddSubProperties returns
    // that same one instead of adding a third.
    EXPECT_EQ(p.subProperties("enumValue"), red);
    EXPECT_EQ(p.getOrAddSubProperties("enumValue"), red);

    Properties copy = p;  // deep
    EXPECT_EQ(copy, p);
    // Changes the first enumValue block of the copy. If the copy shared its blocks with the
    // source, red would read "blue" below.
    copy.subProperties("enumValue")->setParam("name", "blue");
    EXPECT_NE(copy, p);
    EXPECT_EQ(red->param<std::string>("name", ""), "red");

    // Removal goes by the block's address. The second call finds that address no longer in the
    // list and returns false, and "other" has moved up to the front.
    EXPECT_TRUE(p.removeSubProperties(red));
    EXPECT_FALSE(p.removeSubProperties(red));
    EXPECT_EQ(p.subProperties()[0].first, "other");
}

TEST(Properties, ValuesOfAnyLengthSurviveRewritesCopiesAndMoves)
{
    // Short contents live in the param itself and longer ones apart: every change of length
    // across that line, either way, with the attribute and a list beside it.
    const size_t lengths[] = {0, 1, 15, 16, 29, 30, 31, 32, 33, 39, 40, 41, 100, 5000};
    // Name lengths vary as well as contents, giving 4 * 14 * 14 = 784 combinations. The key is
    // padded to the exact length: 9 gives eight k's and a "!".
    for (size_t nameLength : {size_t(1), size_t(9), size_t(25), size_t(60)}) {
        const std::string key = std::string(nameLength - 1, 'k') + "!";
        for (size_t before : lengths) {
            for (size_t after : lengths) {
                SCOPED_TRACE(testing::Message() << nameLength << " " << before << " " << after);
                const std::string first(before, 'a');
                // The final dot keeps the two texts different even when both lengths are 0: first
                // is then empty and second is ".". It also makes second one character longer than
                // the listed length.
                const std::string second = std::string(after, 'b') + ".";
                Properties p("root");
                // Written first so that the key under test lands at index 1, between two
                // neighbours that its rewrites must not disturb.
                p.setParam("list", std::vector<std::string>{first, second});
                p.setParam(key, first);
                p.setParamAttribute(key, "unit", second);
                p.setParam("last", 7);
                // Neither text can equal "?", so getting it back means the read failed.
                EXPECT_EQ(p.param<std::string>(key, "?"), first);
                p.setParam(key, second);
                EXPECT_EQ(p.param<std::string>(key, "?"), second);
                EXPECT_EQ(p.paramAttribute(key, "unit"), second);
                ASSERT_EQ(p.params().size(), 3u);
                EXPECT_EQ(p.params()[1].name(), key);
                EXPECT_EQ(p.params()[1].type(), "string");

                // Numbers written over the text, then a list, then text again.
                p.setParam(key, int64_t(-42));
                EXPECT_EQ(p.param<int64_t>(key, 0), -42);
                p.setParam(key, std::vector<int>{1, 2, 3});
                EXPECT_EQ(p.param(key, std::vector<int>()), (std::vector<int>{1, 2, 3}));
                // A list does not read as a string, so the fallback is the right answer here.
                EXPECT_EQ(p.param<std::string>(key, "?"), "?");
                p.setParam(key, first);
                EXPECT_EQ(p.param<std::string>(key, "?"), first);
                // Writing text over the list must also drop its items, or the param would hold
                // both kinds of content.
                EXPECT_TRUE(p.params()[1].items().empty());
                EXPECT_EQ(p.paramAttribute(key, "unit"), second);
                EXPECT_EQ(p.param(std::string("list"), std::vector<std::string>()),
                          (std::vector<std::string>{first, second}));

                Properties copy = p;
                EXPECT_EQ(copy, p);
                // Changing the copy must leave the source as it was. Putting the old text back
                // makes the two equal again, although the copy has been through one more rewrite,
                // so equality depends on content and not on history.
                copy.setParam(key, second);
                EXPECT_EQ(p.param<std::string>(key, "?"), first);
                EXPECT_NE(copy, p);
                copy.setParam(key, first);
                EXPECT_EQ(copy, p);

                Properties moved = std::move(copy);
                EXPECT_EQ(moved, p);
                // Given content of its own under the same key, so the move assignment has
                // something to replace.
                Properties assigned("other");
                assigned.setParam(key, second);
                assigned = std::move(moved);
                EXPECT_EQ(assigned, p);
                EXPECT_EQ(assigned.param<int>("last", 0), 7);
            }
        }
    }
}

}  // namespace
}  // namespace Quarvex
