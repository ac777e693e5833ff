/*
 * Tests Expected, which holds either a value or an error, and Flags, a set of enum bits. The
 * Expected test goes through move-only, same-typed and void values and requires that reading the
 * side that is not held throws. The Flags test checks set membership, the operators and the
 * conversion to and from integers.
 */
#include <Quarvex/Core/Expected.h>
#include <Quarvex/Core/Flags.h>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

using namespace Quarvex;

namespace {

struct Base
{
    virtual ~Base() = default;
};
struct Derived : Base
{
};

Utils::Expected<std::unique_ptr<Base>> make(bool ok)
{
    if (!ok)
        return Utils::makeUnexpected("no data");
    // Converts unique_ptr<Derived> to unique_ptr<Base> and wraps it in one return, without a copy.
    return std::make_unique<Derived>();
}

enum class Option : unsigned {
    None = 0,
    A = 1,
    B = 2,
    C = 4,
};
QVX_DECLARE_FLAG_OPERATORS(Option)

}  // namespace

TEST(Expected, ValueOnErrorThrowsAndMoveOnlyValuesConvert)
{
    auto good = make(true);
    ASSERT_TRUE(good);
    EXPECT_NE(dynamic_cast<Derived *>(good->get()), nullptr);
    // Calling value() on an rvalue moves the pointer out; the object still counts as holding a
    // value, so error() goes on throwing.
    std::unique_ptr<Base> taken = std::move(good).value();
    EXPECT_NE(taken, nullptr);
    EXPECT_THROW(good.error(), std::logic_error);

    auto bad = make(false);
    EXPECT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error(), "no data");
    EXPECT_THROW(bad.value(), std::logic_error);
    EXPECT_THROW(*bad, std::logic_error);

    // Value and error of the same type stay apart.
    Utils::Expected<std::string> text = std::string("value");
    Utils::Expected<std::string> failure = Utils::makeUnexpected(std::string("value"));
    EXPECT_TRUE(text.has_value());
    EXPECT_FALSE(failure.has_value());

    Utils::Expected<void> done;
    Utils::Expected<void> failed = Utils::makeUnexpected("failed");
    EXPECT_NO_THROW(done.value());
    EXPECT_THROW(failed.value(), std::logic_error);
    EXPECT_EQ(failed.error(), "failed");
}

TEST(Flags, ContainsAndPersistence)
{
    const Flags<Option> ab = Option::A | Option::B;
    EXPECT_TRUE(ab.contains(Option::A));
    EXPECT_TRUE(ab.contains(ab));
    // A | C is 5 and ab is 3: sharing bit A is not enough, as C is missing.
    EXPECT_FALSE(ab.contains(Option::A | Option::C));
    EXPECT_FALSE(ab.testFlag(Option::None)) << "the empty flag is only in empty flags";
    EXPECT_TRUE(Flags<Option>().testFlag(Option::None));
    EXPECT_EQ(ab & Option::B, Option::B);
    // ~3 & 5 leaves 4, which is C.
    EXPECT_EQ((~ab & Flags<Option>{Option::A, Option::C}), Option::C);
    EXPECT_EQ(Flags<Option>::fromInt(ab.toInt()), ab);
    EXPECT_EQ(Flags<Option>::fromInt(0x80u).toInt(), 0x80u) << "unknown bits survive a round trip";
}
