/*
 * Runs a table of texts through both forms of the identifier check, the one that returns a bool
 * and the one that throws, and expects them to agree.
 */
#include "project/IdentifierCheck.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace Quarvex {
namespace {

struct IdentifierCase
{
    const char *name;
    QString identifier;
    bool safe;
};

TEST(IdentifierCheckTest, RefusesTextThatIsNoSinglePathComponent)
{
    // Dots are refused only when they form exactly "." or ".."; "a..b" and "..." are ordinary
    // names. The explicit length of 3 keeps the embedded NUL in the last text, which would
    // otherwise end at "a".
    const IdentifierCase cases[] = {
        {"generated_id", QStringLiteral("aZ09bY18cX27"), true},
        {"server_number", QStringLiteral("17"), true},
        {"dots_inside_name", QStringLiteral("a..b"), true},
        {"three_dots", QStringLiteral("..."), true},
        {"current_folder", QStringLiteral("."), false},
        {"parent_folder", QStringLiteral(".."), false},
        {"parent_path", QStringLiteral("../.."), false},
        {"slash", QStringLiteral("a/b"), false},
        {"absolute_path", QStringLiteral("/etc"), false},
        {"backslash", QStringLiteral("..\\x"), false},
        {"nul_character", QString::fromUtf16(u"a\0b", 3), false},
    };
    for (const IdentifierCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Utils::isSafeIdentifier(c.identifier), c.safe);
        if (c.safe) {
            EXPECT_NO_THROW(Utils::requireSafeIdentifier(c.identifier));
        } else {
            // Caught by hand so that the message can be compared as well as the type.
            try {
                Utils::requireSafeIdentifier(c.identifier);
                ADD_FAILURE() << "accepted";
            } catch (const std::runtime_error &e) {
                EXPECT_STREQ(e.what(), "Invalid identifier");
            }
        }
    }
}

}  // namespace
}  // namespace Quarvex
