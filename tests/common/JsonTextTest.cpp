#include "common/JsonText.h"

#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace Quarvex::Utils {
namespace {

struct JsonCase
{
    const char *text;
    bool repeats;  // false: read exactly as Qt reads it, errors included
};

TEST(JsonTextTest, RepeatedMemberNamesAreRefusedElseQtReads)
{
    const JsonCase cases[] = {
        {R"({"a": 1, "b": [1, 2], "c": {"a": 1}})", false},
        // The same name in different objects, and as a value, is no repetition.
        {R"([{"a": 1}, {"a": {"a": "a"}}])", false},
        {R"({"a": {"b": 1}, "a": 2})", true},
        {R"([{"x": 0, "a": [1], "a": 1}])", true},
        {R"({"o": {"k": 1, "k": 1}})", true},
        // Syntax errors are Qt's to report, with its own codes.
        {R"({"a": 1,)", false},
        {R"([1, 2)", false},
        {"\xff", false},
        // Qt takes control characters in strings; a repeated name after one is still found.
        {"{\"a\\u0062\": [1], \"s\": \"\x01\", \"ab\": 1}", true},
        {"{\"a\": \"\\\"}\", \"b\": 1}", false},
        // Qt takes names of one length as the same up to a NUL character.
        {"{\"a\\u0000b\": [1], \"a\\u0000c\": 1}", true},
        // Text that ends inside an escape.
        {"{\"a\\u00", false},
        {"{\"a\\", false},
    };
    for (const JsonCase &c : cases) {
        SCOPED_TRACE(c.text);
        QJsonParseError error;
        const QJsonDocument document = jsonDocument(QByteArray(c.text), &error);
        if (c.repeats) {
            EXPECT_TRUE(document.isNull());
            EXPECT_EQ(error.error, QJsonParseError::IllegalValue);
            continue;
        }
        QJsonParseError qtError;
        const QJsonDocument qtDocument = QJsonDocument::fromJson(QByteArray(c.text), &qtError);
        EXPECT_EQ(error.error, qtError.error);
        EXPECT_EQ(error.offset, qtError.offset);
        EXPECT_EQ(document, qtDocument);
    }
    EXPECT_TRUE(jsonDocument(R"({"a": 1, "a": 2})").isNull());  // the error is optional
}

}  // namespace
}  // namespace Quarvex::Utils
