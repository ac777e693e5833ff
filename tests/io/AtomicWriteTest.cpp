/*
 * Checks that writing property trees, raw bytes, PNG pictures and file copies either puts a
 * complete file in place or leaves the earlier state as it was. The failure tests follow one path:
 * write a good file, keep its bytes through readAll, provoke a failure, then compare the bytes
 * again. Where the disk is made to look full, the folder is also listed, since a leftover partial
 * file would show up there and not in the bytes.
 */
#include "io/AtomicWrite.h"

#include <Quarvex/Core/Properties.h>
#include <Quarvex/Core/PropertiesIO.h>
#include <Quarvex/Testing/FileSizeLimit.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <QDir>
#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

using namespace Quarvex;

namespace {

Properties sampleTree(const std::string &note)
{
    Properties tree("project");
    tree.setParam("version", 23);
    tree.setParam("note", note);
    tree.addSubProperties("datasets")->setParam("name", std::string("CT 1"));
    return tree;
}

// An unreadable file and an empty one both give an empty array, so a caller that compares two
// results must first know that the earlier one was not empty.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString qpath(const std::string &path)
{
    return QString::fromStdString(path);
}

}  // namespace

TEST(AtomicWrite, CreatesMissingFoldersAndWritesReadableXml)
{
    Testing::TemporaryDirectory folder;
    const QString path = qpath(folder.file("a/b/c/project.xml"));
    const Properties tree = sampleTree("first");

    ASSERT_TRUE(IO::atomicWrite(path, tree));

    const auto read = PropertiesIO::loadFromXML(path.toStdString());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->param<int>("version", 0), 23);
    EXPECT_EQ(read->param<std::string>("note", ""), "first");
    ASSERT_NE(read->subProperties("datasets"), nullptr);
    EXPECT_EQ(QDir(qpath(folder.file("a/b/c"))).entryList(QDir::Files), QStringList{"project.xml"});
}

TEST(AtomicWrite, FullDiskKeepsThePreviousFileOfAnySize)
{
    // A small file stays in the writer's buffer until the close: the failure must be seen there
    // as well as in a write that goes to the disk at once.
    for (const std::size_t size : {std::size_t(1500), std::size_t(64 * 1024)}) {
        SCOPED_TRACE(size);
        Testing::TemporaryDirectory folder;
        const QString path = qpath(folder.file("project.xml"));
        ASSERT_TRUE(IO::atomicWrite(path, sampleTree("old")));
        const QByteArray before = readAll(path);
        // Without this check a file that could not be read before or after would compare equal
        // below, and the limit taken from its size would be 0.
        ASSERT_FALSE(before.isEmpty());
        {
            // The disk is full once a file grows past the old one.
            Testing::FileSizeLimit limit(static_cast<rlim_t>(before.size()));
            // If the limit could not be set, the write below would simply succeed and say nothing
            // about a full disk, so the test stops here.
            ASSERT_TRUE(limit.active());
            EXPECT_FALSE(IO::atomicWrite(path, sampleTree(std::string(size, 'x'))));
        }
        EXPECT_EQ(readAll(path), before);
        // Hidden files are listed as well, so that a partial file with a leading dot is noticed.
        EXPECT_EQ(QDir(qpath(folder.path())).entryList(QDir::Files | QDir::Hidden),
                  QStringList{"project.xml"});
    }
}

TEST(AtomicWrite, FullDiskKeepsThePreviousPicture)
{
    Testing::TemporaryDirectory folder;
    const QString path = qpath(folder.file("thumbnail.png"));
    QImage small(4, 4, QImage::Format_RGB32);
    small.fill(Qt::red);
    ASSERT_TRUE(IO::atomicWritePng(path, small));
    const QByteArray before = readAll(path);

    // A varied pattern compresses badly, while the 4x4 picture in one colour compresses well. The
    // encoded 64x64 picture therefore outgrows the limit, which is the size of the small file.
    QImage noisy(64, 64, QImage::Format_RGB32);
    for (int y = 0; y < noisy.height(); ++y)
        for (int x = 0; x < noisy.width(); ++x)
            noisy.setPixel(x, y, qRgb((x * 37 + y * 11) % 256, (x * y) % 256, (x ^ y) * 3 % 256));
    {
        Testing::FileSizeLimit limit(static_cast<rlim_t>(before.size()));
        ASSERT_TRUE(limit.active());
        EXPECT_FALSE(IO::atomicWritePng(path, noisy));
    }
    EXPECT_EQ(readAll(path), before);
    EXPECT_EQ(QDir(qpath(folder.path())).entryList(QDir::Files | QDir::Hidden),
              QStringList{"thumbnail.png"});
}

TEST(AtomicWrite, CopyReplacesTheTargetOnlyWhenComplete)
{
    Testing::TemporaryDirectory folder;
    const QString source = qpath(folder.file("source.bin"));
    const QString target = qpath(folder.file("copies/target.bin"));
    // At 300 KiB the content is far above the 1024 bytes allowed later, so the limited copy has to
    // break off part way.
    const QByteArray content(300 * 1024, 'c');
    ASSERT_TRUE(IO::atomicWrite(source, content));
    ASSERT_TRUE(IO::atomicCopy(source, target));
    EXPECT_EQ(readAll(target), content);

    // The old target is 8 bytes long and differs from the source, so a partial or a finished copy
    // would both be seen in the comparison below.
    ASSERT_TRUE(IO::atomicWrite(target, QByteArray("old copy")));
    {
        Testing::FileSizeLimit limit(1024);
        ASSERT_TRUE(limit.active());
        EXPECT_FALSE(IO::atomicCopy(source, target));
    }
    EXPECT_EQ(readAll(target), QByteArray("old copy"));
    // A source that does not exist is the second way to fail. The listing that follows covers both
    // failed copies.
    EXPECT_FALSE(IO::atomicCopy(qpath(folder.file("missing.bin")), target));
    EXPECT_EQ(QDir(qpath(folder.file("copies"))).entryList(QDir::Files | QDir::Hidden),
              QStringList{"target.bin"});
}

TEST(AtomicWrite, UnwritablePathsFailWithoutTouchingAnything)
{
    Testing::TemporaryDirectory folder;
    const QString blocker = qpath(folder.file("plain"));
    ASSERT_TRUE(IO::atomicWrite(blocker, sampleTree("blocker")));
    const QByteArray blockerBefore = readAll(blocker);
    const QString directory = qpath(folder.file("existing"));
    // The inner folder makes the target non-empty, so its survival shows that the contents were
    // kept too.
    ASSERT_TRUE(QDir().mkpath(directory + "/inside"));

    // Parent is a regular file: no folder can be made and nothing can be opened.
    EXPECT_FALSE(IO::atomicWrite(blocker + "/project.xml", sampleTree("new")));
    EXPECT_EQ(readAll(blocker), blockerBefore);
    // Target is an existing folder: it must stay a folder with its contents.
    EXPECT_FALSE(IO::atomicWrite(directory, sampleTree("new")));
    EXPECT_TRUE(QDir(directory + "/inside").exists());
}

TEST(AtomicWrite, TreeThatCannotBeSerialisedTouchesNothing)
{
    Testing::TemporaryDirectory folder;
    const QString path = qpath(folder.file("sub/project.xml"));
    Properties tree("project");
    // The byte 0xff cannot occur in valid UTF-8, which makes this name impossible to store as XML
    // text.
    tree.setParam(std::string("bad\xff name"), 1);

    EXPECT_FALSE(IO::atomicWrite(path, tree));
    // The parent folder must not appear either, so the tree has to be turned into XML before any
    // folder is made.
    EXPECT_FALSE(QDir(qpath(folder.file("sub"))).exists());
}
