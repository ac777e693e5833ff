/*
 * Checks that contours survive being written to a file and read back, and how unsupported
 * extensions and unreadable files are treated. The tests take their contours from filled(), which
 * builds equal contours on each call, so it serves both as input and as the expected result. The
 * temporary folder belongs to the fixture, which keeps the files of one test away from the next.
 */
#include "tools/contour/ContourFiles.h"

#include "ContourScene.h"

#include <Quarvex/Testing/LogCapture.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace Quarvex {
namespace {

struct ContourFilesTest : ::testing::Test
{
    Testing::ContourScene scene;
    Testing::TemporaryDirectory folder;

    // The contours differ in type, frame, label and creation mode, so that an attribute lost on
    // the way shows up in the comparison.
    Seg::ContoursStorageComponent filled() const
    {
        Seg::ContoursStorageComponent storage;
        Seg::Contour open
            = scene.polygon(0, {{5, 5}, {20, 9}, {30, 30}}, 2, Seg::Contour::Type::OpenSpline);
        open.name = "B 1";
        open.radius = 4;
        open.adaptiveness = 70;
        open.creationMode = Seg::Contour::Manual;
        storage.add(open);
        Seg::Contour closed = scene.rectangle(3, 10.25, 10, 20, 20.5, 1);
        // Mixes non-ASCII letters with characters that XML has to escape.
        closed.name = "Ünïcode & <A> 1";
        closed.radius = 10;
        closed.creationMode = Seg::Contour::Propagated | Seg::Contour::Interpolated;
        closed.properties.setParam("views", std::string("state"));
        storage.add(closed);
        // A second contour on frame 3 brings the order within a frame into the comparison.
        storage.add(scene.rectangle(3, 40, 40, 50, 50, 1));
        return storage;
    }
    std::string path(const char *name) const { return folder.path() + "/" + name; }
};

TEST_F(ContourFilesTest, XmlAndJsonRestoreEveryContourWithItsAttributes)
{
    const Seg::ContoursStorageComponent written = filled();
    for (const char *name : {"contours.xml", "contours.json"}) {
        SCOPED_TRACE(name);
        auto result = ContourFiles::exportTo(written, path(name));
        ASSERT_TRUE(result) << result.error().message;
        EXPECT_EQ(*result, ContourFiles::Export::Written);
        Seg::ContoursStorageComponent read;
        auto imported = ContourFiles::importInto(read, path(name));
        ASSERT_TRUE(imported) << imported.error().message;
        EXPECT_TRUE(read == written);
        ASSERT_EQ(read.size(3), 2);
        // Comparing with literals also catches a field that the equality operator might leave out.
        EXPECT_EQ(read.contours(3)[0].name, "Ünïcode & <A> 1");
        EXPECT_EQ(read.contours(0)[0].adaptiveness, 70);
    }
}

TEST_F(ContourFilesTest, OtherExtensionsWriteNothingAndReadAsJson)
{
    Testing::LogCapture log;
    // The upper-case name shows that the extension is matched with regard to case.
    for (const char *name : {"contours.XML", "contours.txt"}) {
        SCOPED_TRACE(name);
        auto result = ContourFiles::exportTo(filled(), path(name));
        ASSERT_TRUE(result);
        // An unsupported extension is a regular result, not an error, so callers have to look at
        // the value too.
        EXPECT_EQ(*result, ContourFiles::Export::UnsupportedExtension);
        EXPECT_FALSE(std::filesystem::exists(path(name)));
        EXPECT_TRUE(
            log.contains(Log::Warning, "DrawCountourAction", "File extension not supported"));
    }
    ASSERT_TRUE(ContourFiles::exportTo(filled(), path("c.json")));
    // The copy holds JSON under an XML-like name, so the import succeeds only if it goes by the
    // exact extension and falls back to JSON.
    std::filesystem::copy_file(path("c.json"), path("c.XML"));
    Seg::ContoursStorageComponent read;
    ASSERT_TRUE(ContourFiles::importInto(read, path("c.XML")));
    EXPECT_TRUE(read == filled());
}

TEST_F(ContourFilesTest, UnreadableFileIsAnErrorAndLeavesTheStorage)
{
    Seg::ContoursStorageComponent storage = filled();
    std::ofstream(path("broken.json")) << "{ \"frames\": ";
    EXPECT_FALSE(ContourFiles::importInto(storage, path("broken.json")));
    EXPECT_FALSE(ContourFiles::importInto(storage, path("missing.xml")));
    // Neither the cut-off JSON nor the missing file may change what the storage held before.
    EXPECT_TRUE(storage == filled());
}

}  // namespace
}  // namespace Quarvex
