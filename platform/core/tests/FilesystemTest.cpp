/*
 * Exercises paths, files, folders and temporary files against a real disk. The path tests are
 * purely lexical, while the FilesystemDiskTest cases work below a temporary root and use
 * writeText, readText and names to set up and inspect trees. Much of the checking concerns what
 * must stay untouched: targets of failed writes, sources of copies, files outside a tree, and
 * temporaries that a writer still holds.
 */
#include <Quarvex/Core/AtomicFile.h>
#include <Quarvex/Core/Filesystem.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace Filesystem = Quarvex::Filesystem;
using Filesystem::Directory;
using Filesystem::File;
using Filesystem::Path;
using Quarvex::ByteBuffer;
using Quarvex::ByteBufferView;
using Quarvex::Testing::TemporaryDirectory;

namespace {

bool writeText(const Path &path, const std::string &text)
{
    return File(path).writeBinary(ByteBufferView(text));
}

// Returns a marker for a file that cannot be read, so a missing file is not mistaken for an empty
// one.
std::string readText(const Path &path)
{
    const auto bytes = File(path).readBinary();
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<unreadable>");
}

// Strips the root and the slash after it. The paths must lie below root, and root must not end in
// a slash, or the first letter of each name would be lost.
std::vector<std::string> names(const std::vector<Path> &paths, const Path &root)
{
    std::vector<std::string> result;
    for (const Path &path : paths)
        result.push_back(path.string().substr(root.string().size() + 1));
    return result;
}

TEST(FilesystemPathTest, LexicalParts)
{
    struct Case
    {
        const char *path;
        const char *filename;
        const char *extension;
        const char *fullExtension;
        const char *parent;
    };
    // The dot that starts a hidden name does not begin an extension: ".bashrc" has none and
    // ".hidden.tar.gz" has "tar.gz". A trailing dot gives an empty extension, and a trailing slash
    // is dropped before the name is taken. A bare name has the parent ".", while "/" is its own
    // parent.
    const Case cases[] = {
        {"/data/seg.nii.gz", "seg.nii.gz", "gz", "nii.gz", "/data"},
        {"/data/Scan.NII", "Scan.NII", "NII", "NII", "/data"},
        {"rel/dir/", "dir", "", "", "rel"},
        {"noext", "noext", "", "", "."},
        {"/.bashrc", ".bashrc", "", "", "/"},
        {"/x/.hidden.tar.gz", ".hidden.tar.gz", "gz", "tar.gz", "/x"},
        {"a/trailing.", "trailing.", "", "", "a"},
        {"/", "", "", "", "/"},
        {"a//b.txt", "b.txt", "txt", "txt", "a"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        const Path path(c.path);
        EXPECT_EQ(path.filename(), c.filename);
        EXPECT_EQ(path.extension(), c.extension);
        EXPECT_EQ(path.fullExtension(), c.fullExtension);
        EXPECT_EQ(path.parentDirectory().string(), c.parent);
    }
}

TEST(FilesystemPathTest, JoinAppendAndNormalize)
{
    EXPECT_EQ((Path("a") / "b").string(), "a/b");
    EXPECT_EQ((Path("a/") / "/b").string(), "a/b");
    // A leading slash on the right side does not replace the left side, unlike
    // std::filesystem::path, so joining a rooted name stays below the left folder.
    EXPECT_EQ((Path("a") / "/etc").string(), "a/etc");
    EXPECT_EQ((Path("") / "b").string(), "b");
    EXPECT_EQ((Path("m.onnx") + ".temp").string(), "m.onnx.temp");
    EXPECT_TRUE(Path("a/b").isRelative());
    EXPECT_FALSE(Path("/a").isRelative());

    struct Case
    {
        const char *in;
        const char *out;
    };
    // A ".." removes the part before it. At the root it is dropped, but at the start of a relative
    // path it has to stay: "../x/../../y" loses x and keeps both outer steps. A path that cancels
    // out becomes ".", not an empty text.
    const Case cases[] = {{"/a/./b//c/../d/", "/a/b/d"},
                          {"../x/../../y", "../../y"},
                          {"/../etc", "/etc"},
                          {"a/..", "."},
                          {"./", "."},
                          {"//", "/"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        Path path(c.in);
        EXPECT_EQ(path.makeNormalized().string(), c.out);
    }
}

class FilesystemDiskTest : public ::testing::Test
{
protected:
    // Must be declared before m_root, whose initializer reads its path. Members are destroyed in
    // reverse order, so it also outlives m_root.
    TemporaryDirectory m_temp;
    Directory m_root{m_temp.path()};
};

TEST_F(FilesystemDiskTest, CopyRecursiveOverwriteMergesIntoDestination)
{
    // src/{a.txt, sub/b.txt, sub/deep/c.txt}; dst/{a.txt (old), keep.txt, sub/other.txt}
    const Directory src = m_root / "src";
    const Directory dst = m_root / "dst";
    ASSERT_TRUE((src / "sub" / "deep").asDirectory().createRecursive());
    ASSERT_TRUE((dst / "sub").asDirectory().createRecursive());
    ASSERT_TRUE(writeText(src / "a.txt", "new a"));
    ASSERT_TRUE(writeText(src / "sub" / "b.txt", "b"));
    ASSERT_TRUE(writeText(src / "sub" / "deep" / "c.txt", "c"));
    ASSERT_TRUE(writeText(dst / "a.txt", "old a"));
    ASSERT_TRUE(writeText(dst / "keep.txt", "keep"));
    ASSERT_TRUE(writeText(dst / "sub" / "other.txt", "other"));

    // One name clash must fail the copy and leave the old content in place.
    EXPECT_FALSE(src.copyTo(dst, Directory::CopyRecursive)) << "existing a.txt without overwrite";
    EXPECT_EQ(readText(dst / "a.txt"), "old a");

    // This mode both descends into subfolders and replaces a.txt. Files found only in the
    // destination survive, because folders are merged and not swapped.
    ASSERT_TRUE(src.copyTo(dst, 10));
    EXPECT_EQ(readText(dst / "a.txt"), "new a");
    EXPECT_EQ(readText(dst / "keep.txt"), "keep");
    EXPECT_EQ(readText(dst / "sub" / "other.txt"), "other");
    EXPECT_EQ(readText(dst / "sub" / "deep" / "c.txt"), "c");
    EXPECT_TRUE(src.exists()) << "the source stays";

    // Without the recursive bit only top-level files go; a filter selects files.
    const Directory flat = m_root / "flat";
    // The destination does not exist yet, so copyTo has to create it.
    ASSERT_TRUE(src.copyTo(flat, Directory::CopyFilesOnly));
    EXPECT_EQ(names(flat.scan(), flat), std::vector<std::string>{"a.txt"});
    const Directory filtered = m_root / "filtered";
    // The filter rejects b.txt alone; the folder next to it must still be entered to reach c.txt.
    ASSERT_TRUE(src.copyTo(filtered, 10, [](const Path &p) { return p.filename() != "b.txt"; }));
    EXPECT_FALSE((filtered / "sub" / "b.txt").exists());
    EXPECT_TRUE((filtered / "sub" / "deep" / "c.txt").exists());

    // Such a copy could keep finding its own output, so it must be refused before the inner folder
    // is created.
    EXPECT_FALSE(src.copyTo(src / "sub" / "inner", 10)) << "copy into its own subtree";
    EXPECT_FALSE((src / "sub" / "inner").exists());
    EXPECT_FALSE((m_root / "missing").asDirectory().copyTo(dst, 10));
}

TEST_F(FilesystemDiskTest, ScanContainsAndRemove)
{
    const Directory dir = m_root / "d";
    ASSERT_TRUE(dir.create());
    EXPECT_TRUE(dir.create()) << "an existing folder counts as created";
    EXPECT_FALSE((m_root / "x" / "y").asDirectory().create()) << "missing parent";
    ASSERT_TRUE((dir / "z" / "inner").asDirectory().createRecursive());
    for (const char *name : {"b.qvf", "a.qvf", "c.txt"})
        ASSERT_TRUE(writeText(dir / name, name));
    ASSERT_TRUE(writeText(dir / "z" / "inner" / "deep.qvf", "d"));

    // In a plain scan the filter sees folders too: z has no extension and drops out.
    const auto qvf = [](const Path &p) { return p.extension() == "qvf"; };
    EXPECT_EQ(names(dir.scan(qvf, Directory::SortByName), dir),
              (std::vector<std::string>{"a.qvf", "b.qvf"}));
    EXPECT_EQ(names(dir.scan({}, Directory::SortByName), dir),
              (std::vector<std::string>{"a.qvf", "b.qvf", "c.txt", "z"}));
    // Here a folder that fails the filter is still searched, otherwise deep.qvf below z would not
    // be found.
    EXPECT_EQ(names(dir.scanRecursive(qvf), dir),
              (std::vector<std::string>{"a.qvf", "b.qvf", "z/inner/deep.qvf"}));
    EXPECT_TRUE(dir.scan().size() == 4 && (m_root / "nope").asDirectory().scan().empty());

    EXPECT_TRUE(dir.contains("a.qvf"));
    EXPECT_TRUE(dir.contains("z"));
    // The path leads back to an existing folder, yet contains must accept just names inside dir,
    // so stepping out through ".." gives false.
    EXPECT_FALSE(dir.contains("../d"));
    EXPECT_FALSE(dir.contains(""));
    EXPECT_TRUE(dir.isWritable());
    EXPECT_FALSE((dir / "a.qvf").asDirectory().exists()) << "a file is no folder";

    // Empties the folder, including the nested z/inner, but keeps the folder itself.
    ASSERT_TRUE(dir.removeContents());
    EXPECT_TRUE(dir.exists());
    EXPECT_TRUE(dir.scan().empty());
    // Puts an entry back so that removeRecursive has to delete a folder that is not empty.
    ASSERT_TRUE(writeText(dir / "again", "x"));
    EXPECT_TRUE(dir.removeRecursive());
    EXPECT_FALSE(dir.exists());
    EXPECT_TRUE(dir.removeRecursive()) << "nothing left to remove";
}

TEST_F(FilesystemDiskTest, FileReadWriteRenameRemove)
{
    File file = (m_root / "data.bin").asFile();
    // A missing file gives no bytes, and its size reads as zero instead of raising an error.
    EXPECT_FALSE(file.readBinary().has_value());
    EXPECT_EQ(file.size().bytes(), 0u);

    // Zero bytes, 255 and a newline show that nothing is cut at a NUL or translated on the way.
    const ByteBuffer bytes = {0, 1, 2, 255, '\n', 0};
    ASSERT_TRUE(file.writeBinary(bytes));
    EXPECT_EQ(file.readBinary(), bytes);
    EXPECT_EQ(file.size().bytes(), bytes.size());

    // An existing file keeps its permissions across the atomic replacement.
    ASSERT_EQ(::chmod(file.string().c_str(), 0600), 0);
    ASSERT_TRUE(file.writeBinary(ByteBufferView(std::string("line 1\r\nline 2\n\nlast"))));
    struct stat info = {};
    ASSERT_EQ(::stat(file.string().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Both "\r\n" and "\n" end a line, the blank line is kept, and the last line needs no newline.
    EXPECT_EQ(file.readText(), (std::vector<std::string>{"line 1", "line 2", "", "last"}));
    EXPECT_EQ(m_root.scan().size(), 1u) << "no temporary file is left";

    // rename takes a name within the same folder; anything that would lead out of it is refused.
    EXPECT_FALSE(file.rename("../escape"));
    EXPECT_FALSE(file.rename(".."));
    ASSERT_TRUE(file.rename("renamed.bin"));
    // The object follows the rename, so the checks and the removal below act on the new path.
    EXPECT_EQ(file.string(), (m_root / "renamed.bin").string());
    EXPECT_EQ(file.name(), "renamed.bin");
    EXPECT_TRUE(file.exists());
    EXPECT_EQ(file.parentPath().string(), m_root.string());

    EXPECT_TRUE(file.remove());
    // Unlike removeRecursive on a folder, removing a file that is already gone reports failure.
    EXPECT_FALSE(file.remove());
    EXPECT_FALSE(file.exists());
    EXPECT_FALSE(m_root.asFile().remove()) << "folders are not removed as files";
}

TEST_F(FilesystemDiskTest, FailedWriteLeavesTargetUntouched)
{
    // A folder standing where the file should go: the rename fails after the data was written.
    const Directory blocker = m_root / "target";
    ASSERT_TRUE((blocker / "child").asDirectory().createRecursive());
    EXPECT_FALSE(blocker.asFile().writeBinary(ByteBufferView(std::string("x"))));
    EXPECT_TRUE((blocker / "child").exists());
    // The temporary written before the failed rename must be cleaned up as well.
    EXPECT_EQ(names(m_root.scan(), m_root), std::vector<std::string>{"target"});

    // Writing does not create missing parent folders.
    EXPECT_FALSE((m_root / "missing" / "f").asFile().writeBinary(ByteBufferView(std::string("x"))));

    // An embedded NUL would cut the path short at the system call and hit another entry.
    const Path cutShort(m_root.string() + std::string("\0/target", 8));
    EXPECT_FALSE(cutShort.asFile().writeBinary(ByteBufferView(std::string("x"))));
    EXPECT_FALSE(cutShort.asDirectory().removeContents());
    EXPECT_FALSE(cutShort.asDirectory().removeRecursive());
    EXPECT_FALSE(Filesystem::TemporaryFile(cutShort + "%%").isCreated());
    EXPECT_TRUE((blocker / "child").exists());
    EXPECT_FALSE(File().writeBinary(ByteBufferView(std::string("x"))));
}

TEST_F(FilesystemDiskTest, TemporaryFileIsUniquePrivateAndRemoved)
{
    std::string kept;
    {
        Filesystem::TemporaryFile first(m_root / "dl-%%%%-%%%%.qvf");
        // The same pattern is used twice on purpose: the % places must be filled differently,
        // while the text around them, including the extension, stays.
        Filesystem::TemporaryFile second(m_root / "dl-%%%%-%%%%.qvf");
        ASSERT_TRUE(first.isCreated());
        ASSERT_TRUE(second.isCreated());
        EXPECT_NE(first.string(), second.string());
        EXPECT_EQ(first.filename().find('%'), std::string::npos);
        EXPECT_EQ(first.extension(), "qvf");
        struct stat info = {};
        ASSERT_EQ(::stat(first.string().c_str(), &info), 0);
        // Read and write for the owner and nothing for others, from creation on and before any
        // content is written.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        EXPECT_TRUE(first.writeBinary(ByteBufferView(std::string("body"))));
        EXPECT_EQ(readText(first), "body");

        Filesystem::TemporaryFile keep(m_root / "keep-%%%%",
                                       Filesystem::TemporaryFile::KeepOnDestruction);
        kept = keep.string();
    }
    // Leaving the block deleted first and second, so the kept file is the sole entry.
    EXPECT_EQ(names(m_root.scan(), m_root), std::vector<std::string>{Path(kept).filename()});

    Filesystem::TemporaryFile inMissing(m_root / "missing" / "x-%%");
    EXPECT_FALSE(inMissing.isCreated());
    // A pattern without a folder is placed in the system's temporary folder, not in the working
    // directory.
    Filesystem::TemporaryFile relative("qvx-%%%%%%%%");
    EXPECT_TRUE(relative.isCreated());
    EXPECT_EQ(relative.parentDirectory().string(), Filesystem::tempDirectory().string());
}

TEST_F(FilesystemDiskTest, TemporariesNoLiveWriterHoldsAreRemovedBelowAFolder)
{
    // A project-like tree: what killed writers left (a file and a staging folder, one level
    // down and at the top), what a writer of this process still holds, and look-alikes.
    const Directory project = m_root / "project";
    const Directory labels = project / "labels" / "layer";
    const Directory outside = m_root / "outside";
    ASSERT_TRUE(labels.createRecursive());
    ASSERT_TRUE(outside.createRecursive());
    ASSERT_TRUE(writeText(project / ".project.xml.0123456789ab.tmp", "killed"));
    ASSERT_TRUE(writeText(labels / ".scan.qvf.01234567.tmp", "killed, older name"));
    const Directory staging = labels / ".scan.mhd.0123456789ab.tmp";
    ASSERT_TRUE(staging.create());
    ASSERT_TRUE(writeText(staging / "scan.raw", "half"));
    ASSERT_TRUE(writeText(project / ".hidden", "not ours"));
    ASSERT_TRUE(writeText(project / "notes.0123456789ab.tmp", "no leading dot"));
    ASSERT_TRUE(writeText(outside / ".x.qvf.0123456789ab.tmp", "outside the project"));
    // Two links test that the cleanup does not follow them: one to a folder holding a matching
    // name, and one whose own name matches but which is not a file or folder.
    ASSERT_EQ(::symlink(outside.string().c_str(), (project / "linked").string().c_str()), 0);
    ASSERT_EQ(::symlink((outside / ".x.qvf.0123456789ab.tmp").string().c_str(),
                        (project / ".y.qvf.0123456789ab.tmp").string().c_str()),
              0);

    // Left open and uncommitted during the cleanup, so its temporary has a matching name but a
    // live holder.
    Quarvex::AtomicFile live((labels / "other.qvf").string());
    ASSERT_TRUE(live.open());
    ASSERT_TRUE(live.write("new", 3));
    const std::string liveTemporary = live.temporaryPath();
    ASSERT_TRUE(File(liveTemporary).exists());

    // Counts the two files and the staging folder; scan.raw goes with its folder and is not
    // counted separately.
    EXPECT_EQ(Filesystem::removeUnheldTemporaries(project), 3);

    std::vector<std::string> left;
    // By default this iterator does not enter linked folders, so "linked" appears as one entry
    // without its contents.
    for (const auto &entry : std::filesystem::recursive_directory_iterator(project.string()))
        left.push_back(entry.path().string().substr(project.string().size() + 1));
    // The order of directory iteration is unspecified. The list can hold a name that changes with
    // each run because it is the single entry inside labels/layer, so its sorted position is
    // fixed.
    std::sort(left.begin(), left.end());
    const std::string liveName = Path(liveTemporary).filename();
    const std::vector<std::string> expected = {
        ".hidden", ".y.qvf.0123456789ab.tmp", "labels", "labels/layer", "labels/layer/" + liveName,
        "linked",  "notes.0123456789ab.tmp"};
    EXPECT_EQ(left, expected);
    EXPECT_EQ(readText(outside / ".x.qvf.0123456789ab.tmp"), "outside the project");

    // The writer that held its temporary finishes as if nothing happened.
    ASSERT_TRUE(live.commit()) << live.error();
    EXPECT_EQ(readText(labels / "other.qvf"), "new");
}

}  // namespace
