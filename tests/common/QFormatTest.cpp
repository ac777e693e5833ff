/*
 * Checks that fmt patterns held in QString accept QString arguments, with non-ASCII text surviving
 * in both pattern and arguments.
 */
#include "common/QFormat.h"

#include <gtest/gtest.h>

TEST(QFormat, FormatsQStringArgumentsAsUtf8WithWidthAndPrecision)
{
    const QString name = QString::fromUtf8("Größe");
    EXPECT_EQ(fmt::qformat(QStringLiteral("{}/{}.qvf"), QStringLiteral("labels"), name),
              QString::fromUtf8("labels/Größe.qvf"));
    // Width counts characters, not UTF-8 bytes.
    EXPECT_EQ(fmt::qformat(QString::fromUtf8("[{:>7}] {} é"), name, 3),
              QString::fromUtf8("[  Größe] 3 é"));
    // Precision cuts the name to two characters; the fill pads "a" with three stars to width 4.
    EXPECT_EQ(fmt::qformat(QStringLiteral("{:.2}|{:*<4}"), name, QStringLiteral("a")),
              QString::fromUtf8("Gr|a***"));
}
