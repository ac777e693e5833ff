/*
 * Writes annotations as the server's JSON and reads them back, then feeds the reader malformed
 * answers. In memory a layer is one list per frame, and an annotation's type is an index into the
 * list from types(). In JSON it is one flat array, where an entry carries its frame number and the
 * type's id. The writer returns the bare array, while the reader takes an object holding it under
 * "annotations". A single bad entry makes the reader give up the whole layer.
 */
#include "io/ServerAnnotations.h"

#include <Quarvex/Testing/LogCapture.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace Quarvex::IO {
namespace {

// Indices 0, 1 and 2 have the ids 7, 9 and 11, so a mix-up of index and id can't pass unseen.
ServerAnnotationTypes types()
{
    ServerAnnotationTypes list(3);
    list[0].id = 7;
    list[0].kind = GeometricAnnotationKind::Landmark;
    list[1].id = 9;
    list[1].kind = GeometricAnnotationKind::LineMeasurement;
    list[2].id = 11;
    list[2].kind = GeometricAnnotationKind::BoundingBox;
    return list;
}

TEST(ServerAnnotationsTest, WhatIsSentReadsBackTheSame)
{
    ServerAnnotationFrames frames(2);
    GeometricAnnotation tip;
    tip.type = 0;
    tip.geometry = Eigen::Vector3d(1.0, 2.0, 3.0);
    GeometricAnnotation ruler;
    ruler.type = 1;
    ruler.geometry = Geometry::LineSegment(Eigen::Vector3d(0, 0, 0), Eigen::Vector3d(1, 2, 3));
    GeometricAnnotation box;
    box.type = 2;
    box.geometry = Geometry::AlignedBox(Eigen::Vector3d(0, 0, 0), Eigen::Vector3d(4, 5, 6));
    frames[0] = {tip};
    frames[1] = {ruler, box};
    const QByteArray json = annotationsToServerJson(frames, types());
    const QJsonArray sent = QJsonDocument::fromJson(json).array();
    ASSERT_EQ(sent.size(), 3);
    // The ruler comes second because frame 0 goes first; its type 1 becomes the id 9.
    EXPECT_EQ(sent[1].toObject().value("label_id").toInt(), 9);
    EXPECT_EQ(sent[1].toObject().value("frame").toInt(), 1);
    EXPECT_EQ(sent[1].toObject().value("points").toArray()[1].toArray()[2].toDouble(), 3.0);
    // A landmark is a list of one point, as the reader takes it (with clang, braces around the
    // one point once sent it flat, and the layer then never read back).
    EXPECT_EQ(
        QJsonDocument(sent[0].toObject().value("points").toArray()).toJson(QJsonDocument::Compact),
        QByteArray("[[1,2,3]]"));
    const auto back = annotationsFromServerJson("{\"annotations\": " + json + "}", 2, types());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, frames);
    // No "annotations" at all is an empty layer.
    EXPECT_EQ(annotationsFromServerJson("{}", 2, types()), ServerAnnotationFrames(2));
}

TEST(ServerAnnotationsTest, OneMalformedEntryFailsTheWholeLayer)
{
    // The layer is read with two frames, so frame 2 is one past the end and -1 is before the
    // start. A landmark takes one point of three numbers; a box and a line take two points.
    const struct
    {
        const char *entry;
        const char *message;
    } cases[] = {
        {R"({"label_id": 8, "frame": 0, "points": [[0,0,0]]})",
         "label_id does not match a type defined in the project"},
        {R"({"label_id": 7, "frame": 2, "points": [[0,0,0]]})",
         "The frame parameter of the geometricAnnotation does not match a frame in the dataset"},
        {R"({"label_id": 7, "frame": -1, "points": [[0,0,0]]})",
         "The frame parameter of the geometricAnnotation does not match a frame in the dataset"},
        {R"({"label_id": 7, "frame": 0, "points": [[0,0]]})",
         "point has the wrong number of components"},
        {R"({"label_id": 7, "frame": 0, "points": [[0,0,0],[1,1,1]]})",
         "points must exactly contain one point for a landmark."},
        {R"({"label_id": 11, "frame": 0, "points": [[0,0,0]]})",
         "points must exactly contain two points for a bounding box."},
        {R"({"label_id": 9, "frame": 1, "points": [[0,0,0],[1,1,1],[2,2,2]]})",
         "points must exactly contain two points for a line measurement."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.entry);
        // Made anew for each entry, so a message logged for an earlier one can't satisfy the
        // check.
        Testing::LogCapture log;
        // A good landmark stands before the bad entry: a reader that merely skipped the bad one
        // would return a layer here.
        const QByteArray body = QByteArray(R"({"annotations": [{"label_id": 7, "frame": 0, )"
                                           R"("points": [[1,1,1]]}, )")
                                + c.entry + "]}";
        EXPECT_FALSE(annotationsFromServerJson(body, 2, types()));
        EXPECT_TRUE(log.contains(Log::Error, "", c.message));
    }
}

// Keeping either list would look like success, with one landmark or with an empty layer.
TEST(ServerAnnotationsTest, AnswerNamingAMemberTwiceIsRefused)
{
    // Which of the two lists holds the layer is anyone's guess: nothing is read.
    EXPECT_FALSE(annotationsFromServerJson(
        R"({"annotations": [{"label_id": 7, "frame": 0, "points": [[1,1,1]]}], "annotations": []})",
        2, types()));
}

}  // namespace
}  // namespace Quarvex::IO
