#include "io/AtomicWrite.h"

#include <Quarvex/Core/Properties.h>
#include <Quarvex/Core/PropertiesIO.h>
#include <Quarvex/Testing/FileSizeLimit.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <QDir>
#include <QFile>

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

TEST(AtomicWrite, FailedWriteLeavesThePreviousFileUnchanged)
{
    Testing::TemporaryDirectory folder;
    const QString path = qpath(folder.file("project.xml"));
    ASSERT_TRUE(IO::atomicWrite(path, sampleTree("old")));
    const QByteArray before = readAll(path);
    ASSERT_FALSE(before.isEmpty());

    {
        // The new content is far larger than the cap, so writing fails after the open.
        Testing::FileSizeLimit limit(static_cast<rlim_t>(before.size()));
        ASSERT_TRUE(limit.active());
        EXPECT_FALSE(IO::atomicWrite(path, sampleTree(std::string(64 * 1024, 'x'))));
    }
    EXPECT_EQ(readAll(path), before);
    EXPECT_EQ(QDir(qpath(folder.path())).entryList(QDir::Files | QDir::Hidden),
              QStringList{"project.xml"});
}

TEST(AtomicWrite, UnwritablePathsFailWithoutTouchingAnything)
{
    Testing::TemporaryDirectory folder;
    const QString blocker = qpath(folder.file("plain"));
    ASSERT_TRUE(IO::atomicWrite(blocker, sampleTree("blocker")));
    const QByteArray blockerBefore = readAll(blocker);
    const QString directory = qpath(folder.file("existing"));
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
    tree.setParam(std::string("bad\xff name"), 1);

    EXPECT_FALSE(IO::atomicWrite(path, tree));
    EXPECT_FALSE(QDir(qpath(folder.file("sub"))).exists());
}
