/*
 * Saves small image sets as .qvf files, then checks the bytes on disk, the folder's listing and
 * the set that loads back. Each test works in the fixture's temporary folder, and the listing
 * shows what a save leaves beside its target: nothing after a failure, and no stale temporary of
 * its own after a success. The write hook is state held outside the fixture, so the fixture clears
 * it after each test.
 */
#include "io/QvfStorage.h"

#include "ImageFiles.h"

#include <Quarvex/Core/AtomicFile.h>
#include <Quarvex/Data/LabelDataComponent.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <QDir>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

using namespace Quarvex;

namespace {

class SaveSharedImageSetToQvf : public Testing::TempFolderTest
{
protected:
    // The hook is set through a static function and outlives the test that set it. Clearing it
    // here also covers a test that an ASSERT ended early.
    void TearDown() override { AtomicFile::setWriteHookForTesting({}); }
    QStringList folderEntries() const
    {
        // Names of temporaries start with a dot, so without QDir::Hidden a leftover would go
        // unnoticed.
        return QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    }
};

TEST_F(SaveSharedImageSetToQvf, FailedWriteKeepsOldFileAndLeavesNothing)
{
    std::ofstream(path("labels.qvf"), std::ios::binary) << "old labels";
    // Answers false once the count it is given reaches 64: 63 still passes, 64 breaks the save
    // off.
    AtomicFile::setWriteHookForTesting(
        [](const std::string &, size_t written, size_t) { return written < 64; });
    const auto set = Testing::makeSet<uint8_t>(1, 2, 2, 1, [](size_t, int) { return 1; });
    EXPECT_FALSE(IO::saveSharedImageSetToQvf(*set, qpath("labels.qvf"), true, nullptr));
    EXPECT_EQ(Testing::readFileBytes(path("labels.qvf")), "old labels");
    EXPECT_EQ(folderEntries(), QStringList{"labels.qvf"});
}

TEST_F(SaveSharedImageSetToQvf, CompressionFollowsFlag)
{
    // 128 × 128 × 4 one-byte pixels make 65536 bytes, all of them 1. Packed they must fit in under
    // 4096, while the raw file must exceed the pixels alone.
    const auto set = Testing::makeSet<uint8_t>(1, 128, 128, 4, [](size_t, int) { return 1; });
    ASSERT_TRUE(IO::saveSharedImageSetToQvf(*set, qpath("packed.qvf"), true, nullptr));
    ASSERT_TRUE(IO::saveSharedImageSetToQvf(*set, qpath("raw.qvf"), false, nullptr));
    EXPECT_LT(Testing::readFileBytes(path("packed.qvf")).size(), 4096u);
    EXPECT_GT(Testing::readFileBytes(path("raw.qvf")).size(), 128u * 128u * 4u);
    EXPECT_EQ(folderEntries(), (QStringList{"packed.qvf", "raw.qvf"}));
}

TEST_F(SaveSharedImageSetToQvf, RealWriterReplacesFileAndBufferRoundTrips)
{
    std::ofstream(path("image.qvf"), std::ios::binary) << "old";
    // Arguments are frames, width, height and slices; the callback gets a pixel's index and its
    // frame.
    auto set = Testing::makeSet<int16_t>(2, 3, 2, 2, [](size_t i, int f) { return int(i) - f; });
    set->setModality(Data::Modality::Label);
    set->components().add(std::make_unique<LabelDataComponent>(set.get()));
    ASSERT_TRUE(IO::saveSharedImageSetToQvf(*set, qpath("image.qvf"), false, nullptr));
    EXPECT_EQ(folderEntries(), QStringList{"image.qvf"});

    const std::string bytes = Testing::readFileBytes(path("image.qvf"));
    const auto fromFile
        = IO::loadSharedImageSetFromBuffer(ByteBufferView(bytes.data(), bytes.size()), nullptr);
    const auto buffer = IO::sharedImageSetToBuffer(*set, nullptr);
    ASSERT_NE(buffer, nullptr);
    EXPECT_LT(buffer->size(), bytes.size());  // buffers are always compressed
    const auto fromBuffer = IO::loadSharedImageSetFromBuffer(ByteBufferView(*buffer), nullptr);
    for (const auto *loaded : {fromFile.get(), fromBuffer.get()}) {
        ASSERT_NE(loaded, nullptr);
        ASSERT_EQ(loaded->size(), 2);
        EXPECT_EQ(loaded->modality(), Data::Modality::Label);
        EXPECT_NE(loaded->components().get<LabelDataComponent>(), nullptr);
        // Pixel (2, 1, 1) of a 3 × 2 × 2 volume has index 2 + 3 × 3 = 11, and frame 1 takes off 1,
        // which leaves 10.
        EXPECT_EQ(loaded->get(1)->mem()->valueAt(2, 1, 1), double(2 + 3 * (1 + 2 * 1)) - 1);
    }
}

// A temporary is a dot, the target's name, another dot, 8 or 12 lower-case hex digits and .tmp.
// The foreign names miss that form, for example by capitals, by 7 digits or by having no leading
// dot.
TEST_F(SaveSharedImageSetToQvf, SuccessfulSaveRemovesOnlyItsOwnStaleTemporaries)
{
    // Left by killed saves of labels.qvf: the storage's and the atomic writer's names.
    const QStringList stale{".labels.qvf.0123abcd.tmp", ".labels.qvf.0123456789ab.tmp"};
    // Close to those names, but someone else's.
    const QStringList foreign{".labels.qvf.0123ABCD.tmp",
                              ".labels.qvf.0123abcd.tmp.keep",
                              ".labels.qvf.notours12.tmp",
                              ".labels.qvf.0123abc.tmp",
                              ".other.qvf.0123abcd.tmp",
                              "labels.qvf.0123abcd.tmp",
                              "note.txt"};
    // A save of labels.qvf still running elsewhere: ours by name, but too recent to be stale.
    const QString running = ".labels.qvf.00000000feed.tmp";
    const auto anHourAgo = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
    for (const QString &name : stale + foreign + QStringList{running}) {
        std::ofstream(path(name.toStdString()), std::ios::binary) << "left over";
        // Foreign files are aged too, so they survive by name alone, while the running save's file
        // survives by its age. The stream above is closed by now, so no later write renews the
        // time.
        if (name != running)
            std::filesystem::last_write_time(path(name.toStdString()), anHourAgo);
    }
    // A link with one of our names is neither removed nor followed.
    ASSERT_EQ(::symlink(path("note.txt").c_str(), path(".labels.qvf.feedbeef.tmp").c_str()), 0);

    const auto set = Testing::makeSet<uint8_t>(1, 2, 2, 1, [](size_t, int) { return 1; });
    ASSERT_TRUE(IO::saveSharedImageSetToQvf(*set, qpath("labels.qvf"), true, nullptr));

    QStringList expected = foreign + QStringList{"labels.qvf", ".labels.qvf.feedbeef.tmp", running};
    // Sorted on both sides, as QDir's order and QStringList's may differ.
    expected.sort();
    QStringList entries = folderEntries();
    entries.sort();
    EXPECT_EQ(entries, expected);
    EXPECT_EQ(Testing::readFileBytes(path("note.txt")), "left over");
}

TEST_F(SaveSharedImageSetToQvf, BufferWithMetadataOrGarbage)
{
    auto set = Testing::makeSet<uint8_t>(1, 2, 2, 1, [](size_t, int) { return 1; });
    Properties metadata;
    metadata.setParam("layer", std::string("liver"));
    // saveSharedImageSetToQvf takes no metadata, so this file comes from the test writer. The
    // loader puts the metadata into the set's "MetaData" sub-properties.
    Testing::writeQvf({set.get()}, path("meta.qvf"), metadata);
    const std::string bytes = Testing::readFileBytes(path("meta.qvf"));
    const auto loaded
        = IO::loadSharedImageSetFromBuffer(ByteBufferView(bytes.data(), bytes.size()), nullptr);
    ASSERT_NE(loaded, nullptr);
    ASSERT_NE(loaded->properties().subProperties("MetaData"), nullptr);
    EXPECT_EQ(loaded->properties().subProperties("MetaData")->param<std::string>("layer", ""),
              "liver");

    // Half a file must give null, not a set with part of its pixels.
    const std::string cut = bytes.substr(0, bytes.size() / 2);
    EXPECT_EQ(IO::loadSharedImageSetFromBuffer(ByteBufferView(cut.data(), cut.size()), nullptr),
              nullptr);
}

}  // namespace
