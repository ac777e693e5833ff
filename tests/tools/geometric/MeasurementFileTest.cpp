/*
 * Checks the JSON form of measured lines in both directions, text() and write() for output and
 * fromJson() and read() for input. Output is compared with a stored file and sent through a
 * temporary directory and back, while a table of JSON fragments fixes what the reader takes and
 * what it drops. Input without measurements gives an empty result, whereas a file that cannot be
 * opened or parsed gives an error with a code.
 */
#include "tools/geometric/MeasurementFile.h"

#include <Quarvex/Testing/LogCapture.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Quarvex;
using Points = MeasurementFile::Points;

namespace {

using V = Eigen::Vector3d;

// Uses EXPECT because ASSERT cannot return from a function with a result. If the file does not
// open, the text comes back empty and the caller's comparison fails too.
std::string readText(const QString &path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll().toStdString();
}

// A failed ASSERT leaves only this helper, not the test that called it. The QFile closes on
// return, so the caller can read the text at once.
void writeText(const QString &path, const std::string &text)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text.data(), qint64(text.size()));
}

}  // namespace

TEST(MeasurementFile, ExportMatchesTheGoldenFileAndReadsBack)
{
    // Eleven points give the keys p0 to p10. Sorted as text, p10 comes between p1 and p2, so fewer
    // points would not show whether the reader orders by number.
    Points eleven;
    for (int i = 0; i < 11; ++i)
        eleven.push_back(V(i, 0.5 * i, -1.25));
    // The empty measurement in the middle must survive the round trip, so that the later ones keep
    // their positions.
    const std::vector<Points> lines = {{V(1, 2, 3), V(4.5, -0.1, 1e-3)}, {}, eleven};
    EXPECT_EQ(MeasurementFile::text(lines),
              readText(QStringLiteral(GEOMETRIC_TEST_DATA "/measurements.json")));
    // No lines at all are written as null, which fromJson() reads back as empty without logging an
    // error.
    EXPECT_EQ(MeasurementFile::text({}), "{\n    \"measurements\": null\n}");

    QTemporaryDir dir;
    const QString path = dir.path() + "/lines.json";
    ASSERT_TRUE(MeasurementFile::write(path, lines));
    const auto read = MeasurementFile::read(path);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(*read, lines) << "points in index order although p10 is written before p2";
    // A target that cannot be written is an error; nothing is left behind.
    const QString unwritable = dir.path() + "/missing/lines.json";
    EXPECT_FALSE(MeasurementFile::write(unwritable, lines));
    EXPECT_FALSE(QFile::exists(unwritable));
    EXPECT_FALSE(MeasurementFile::write(QString(), lines));
}

TEST(MeasurementFile, ReaderAcceptsOnlyMeasurementsMadeWhollyOfPoints)
{
    struct Case
    {
        std::string what;
        std::string measurements;
        // The expected result: {} means that nothing is read, {{}} means one measurement without
        // points. A bad member drops its whole measurement, not just that point: p0, p1 and p3
        // without p2 read as {}.
        std::vector<Points> read;
    };
    const Points two = {V(1, 2, 3), V(4, 5, 6)};
    const std::vector<Case> cases = {
        {"two points", R"([{"p0": [1, 2, 3], "p1": [4, 5, 6]}])", {two}},
        {"integers read as doubles", R"([{"p0": [1, 2, 3]}])", {{V(1.0, 2.0, 3.0)}}},
        {"a gap in the keys", R"([{"p0": [1, 2, 3], "p1": [4, 5, 6], "p3": [7, 8, 9]}])", {}},
        {"an extra member", R"([{"p0": [1, 2, 3], "name": "a"}])", {}},
        {"2 numbers", R"([{"p0": [1, 2]}])", {}},
        {"4 numbers", R"([{"p0": [1, 2, 3, 4]}])", {}},
        {"a text among the numbers", R"([{"p0": [1, "2", 3]}])", {}},
        {"an array of points for an object", R"([[[1, 2, 3], [4, 5, 6]]])", {}},
        {"an empty array: no points", R"([[]])", {{}}},
        {"null: a measurement without points", R"([null])", {{}}},
        {"the others still read", R"([{"p0": [1, 2]}, {"p0": [1, 2, 3], "p1": [4, 5, 6]}])", {two}},
        {"an object of measurements, in key order",
         R"({"b": {"p0": [4, 5, 6]}, "a": {"p0": [1, 2, 3]}})",
         {{V(1, 2, 3)}, {V(4, 5, 6)}}},
        {"a single measurement", R"({"p0": [1, 2, 3], "p1": [4, 5, 6]})", {}},
        {"null measurements", "null", {}},
        {"no measurements", "[]", {}},
    };
    for (const Case &c : cases) {
        // Each case gives only the value of the "measurements" key; the document around it is
        // added here.
        const auto json = nlohmann::json::parse(R"({"measurements": )" + c.measurements + "}");
        EXPECT_EQ(MeasurementFile::fromJson(json), c.read) << c.what;
    }
    // An object of measurements holds them as its members.
    EXPECT_EQ(MeasurementFile::fromJson(nlohmann::json::parse(
                  R"({"measurements": {"m": {"p0": [1, 2, 3], "p1": [4, 5, 6]}}})")),
              std::vector<Points>{two});
}

TEST(MeasurementFile, FilesWithoutMeasurementsAddNothingAndSaySo)
{
    Testing::LogCapture log;
    const std::string noSection = "No \"measurements\" section in Json input.";
    for (const char *text : {"[]", "{}", R"({"lines": []})", "3"}) {
        // Cleared in each round, because a message left from the previous text would satisfy the
        // check below.
        log.clear();
        EXPECT_TRUE(MeasurementFile::fromJson(nlohmann::json::parse(text)).empty()) << text;
        EXPECT_TRUE(log.contains(Log::Error, "", noSection)) << text;
    }
    log.clear();
    EXPECT_TRUE(
        MeasurementFile::fromJson(nlohmann::json::parse(R"({"measurements": null})")).empty());
    EXPECT_TRUE(log.entries().empty()) << "no measurements is no error";

    QTemporaryDir dir;
    const QString broken = dir.path() + "/broken.json";
    // The JSON value is complete and holds a good measurement. The word after it makes the parse
    // fail, and then the file as a whole is refused.
    writeText(broken, R"({"measurements": [{"p0": [1, 2, 3]}]} trailing)");
    const auto unparsable = MeasurementFile::read(broken);
    ASSERT_FALSE(unparsable);
    EXPECT_EQ(unparsable.error().code, Error::Code::FileFormat);
    EXPECT_NE(unparsable.error().message.find("broken.json"), std::string::npos);
    const auto missing = MeasurementFile::read(dir.path() + "/none.json");
    ASSERT_FALSE(missing);
    // A file that is not there is told apart from one with bad content by its code, Io instead of
    // FileFormat.
    EXPECT_EQ(missing.error().code, Error::Code::Io);
}
