/*
 * Checks how a project file is written, read, read ahead and refused, and how roots are sorted by
 * version and server addresses are split. The folder tests build real files below a temporary
 * directory, through writeProjectDB() or as raw bytes, and read them with readRootProperties();
 * readProjectDB() then splits a root into its project and UI blocks. Failures are compared by the
 * text of the runtime_error that is thrown, and parser details by the captured log. The version
 * and address tests work on values in memory and need no files.
 */
#include "project_format/ProjectFile.h"

#include "project_format/ProjectFilePrefetch.h"

#include <Quarvex/Core/PropertiesIO.h>
#include <Quarvex/Testing/LogCapture.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <stdexcept>

namespace Quarvex::ProjectHelpers {
namespace {

// Creates the missing parent folders first, because QFile::open() does not. An existing file is
// truncated, and the data is flushed when the local QFile is destroyed, so the next read sees the
// whole text. The assertion leaves only this helper, not the calling test.
void writeText(const QString &path, const QByteArray &text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

// With nullopt the version parameter is left out altogether, which is a different case from
// version 0. Without the project block the root still has a version but cannot be split by
// readProjectDB().
Properties root(std::optional<uint32_t> version, bool withProject = true)
{
    Properties tree;
    if (version)
        tree.setParam("version", *version);
    if (withProject)
        tree.addSubProperties("project")->setParam("name", std::string("P"));
    return tree;
}

// Returns an empty string when the call does not throw, so an expected error of "" means success.
// Exceptions that are not a runtime_error pass through and fail the test.
std::string errorOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const std::runtime_error &e) {
        return e.what();
    }
    return "";
}

class ProjectFileTest : public ::testing::Test
{
protected:
    Testing::TemporaryDirectory m_dir;
    // Declared after m_dir because members are initialised in that order and this one needs the
    // directory's path.
    QString m_folder = QString::fromStdString(m_dir.file("p"));
};

TEST_F(ProjectFileTest, WrittenFileReadsBackWithExactlyThreeKeys)
{
    ProjectDB db;
    db.project.setParam("name", std::string("Sample"));
    db.project.addSubProperties("descriptors");
    // This name is not kept: the block is stored and read back as "project".
    db.project.setName("whatever");
    db.uiSettings.setParam("lastImportTab", std::string("Files"));
    const QString nested = m_folder + "/new/folder";
    ASSERT_TRUE(writeProjectDB(nested, db));

    const Properties read = readRootProperties(nested);
    // The single parameter is the version and the two blocks are the project and the UI settings,
    // which makes the three keys.
    EXPECT_EQ(read.params().size(), 1u);
    EXPECT_EQ(read.subProperties().size(), 2u);
    EXPECT_EQ(projectVersion(read), ProjectVersionStatus::Current);
    const ProjectDB back = readProjectDB(read);
    EXPECT_EQ(back.version, 23u);
    // Renames the expected block to what the reader returns, so that the comparison below is about
    // its content.
    db.project.setName("project");
    EXPECT_EQ(back.project, db.project);
    EXPECT_EQ(back.uiSettings, db.uiSettings);
    EXPECT_TRUE(hasValidProject(nested));
    // No temporary file of the atomic write is left beside it.
    EXPECT_EQ(QDir(nested).entryList(QDir::Files | QDir::Hidden), QStringList{"project.xml"});
}

TEST_F(ProjectFileTest, WriteIntoAFolderThatCannotExistFails)
{
    // A regular file stands where a parent folder would be needed, so the path below it cannot be
    // created and the write has to report false.
    writeText(m_folder + "/file", "x");
    EXPECT_FALSE(writeProjectDB(m_folder + "/file/below", ProjectDB{}));
    EXPECT_FALSE(QFileInfo::exists(m_folder + "/file/below"));
}

TEST_F(ProjectFileTest, ReadingRootsOfFoldersAndFiles)
{
    const QString onlyDb = m_folder + "/only-db";
    // The two fallback cases carry different versions, 3 and 5, so the number read back shows that
    // project_db was the source. It is used both when project.xml is absent and when it does not
    // parse.
    writeText(onlyDb + "/project_db",
              QByteArray::fromStdString(PropertiesIO::saveToString(root(3))));
    const QString brokenXml = m_folder + "/broken-xml";
    writeText(brokenXml + "/project.xml", "<properties");
    writeText(brokenXml + "/project_db",
              QByteArray::fromStdString(PropertiesIO::saveToString(root(5))));
    // There is no project_db to fall back on here, so the parse failure of project.xml reaches the
    // caller.
    const QString unreadable = m_folder + "/unreadable";
    writeText(unreadable + "/project.xml", "not xml");
    const QString empty = m_folder + "/empty";
    QDir().mkpath(empty);

    EXPECT_TRUE(hasValidProject(onlyDb));
    EXPECT_EQ(readRootProperties(onlyDb).param<uint32_t>("version", 0), 3u);
    EXPECT_EQ(readRootProperties(brokenXml).param<uint32_t>("version", 0), 5u);
    EXPECT_FALSE(hasValidProject(empty));

    const QString missing = m_folder + "/missing";
    EXPECT_EQ(errorOf([&] { readRootProperties(missing); }),
              "The folder " + missing.toStdString() + " does not exist");
    EXPECT_EQ(errorOf([&] { readRootProperties(empty); }),
              "The folder " + empty.toStdString() + " does not contain a project");
    Testing::LogCapture log(Log::Warning);
    EXPECT_EQ(errorOf([&] { readRootProperties(unreadable); }),
              "Could not read the project file from " + unreadable.toStdString());
    // The user sees the folder; the log says where and why the parser stopped.
    EXPECT_TRUE(log.contains(Log::Warning, "",
                             "Could not read " + unreadable.toStdString()
                                 + "/project.xml:1:1: no root element"));
}

// A file read ahead is handed out only while it is the one on disk; anything else is left to
// readRootProperties(), which reads it again and says why it failed.
TEST_F(ProjectFileTest, AFileReadAheadIsTakenOnlyWhileItIsTheFileOnDisk)
{
    const auto text = [](uint32_t version) {
        return QByteArray::fromStdString(PropertiesIO::saveToString(root(version)));
    };
    struct Case
    {
        const char *name;
        QByteArray xml, db;                          // empty: no such file
        std::function<void(const QString &)> after;  // once read ahead, before it is taken
        std::optional<uint32_t> taken;               // the version read ahead, or nothing
    };
    // Versions 23 and 24 both have two digits, so both texts are equally long and the file size
    // cannot reveal the replacement.
    const auto replaceXml = [text](const QString &folder) {
        // As a save does: a new file renamed over the old one, of the same size.
        writeText(folder + "/next.xml", text(24));
        // The POSIX rename replaces an existing target; QFile::rename() would refuse because
        // project.xml is already there.
        ASSERT_TRUE(::rename(QFile::encodeName(folder + "/next.xml").constData(),
                             QFile::encodeName(folder + "/project.xml").constData())
                    == 0);
    };
    const auto removeXml
        = [](const QString &folder) { ASSERT_TRUE(QFile::remove(folder + "/project.xml")); };
    // The file read ahead is untouched here, but project.xml now takes precedence over it, so
    // handing out version 22 would return the wrong project.
    const auto addXml
        = [text](const QString &folder) { writeText(folder + "/project.xml", text(25)); };
    // In the last row readRootProperties() could still fall back to version 22. Nothing is handed
    // out all the same, so that the ordinary read runs and logs why the first file failed.
    const Case cases[] = {
        {"unchanged", text(23), {}, nullptr, 23u},
        {"only the second name", {}, text(22), nullptr, 22u},
        {"replaced after the read", text(23), {}, replaceXml, std::nullopt},
        {"removed after the read", text(23), text(22), removeXml, std::nullopt},
        {"first name written after the read", {}, text(22), addXml, std::nullopt},
        {"does not parse", "<properties", {}, nullptr, std::nullopt},
        {"first does not parse, second does", "<properties", text(22), nullptr, std::nullopt},
    };
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A folder of its own keeps the files of one case from being found by the next.
        const QString folder = m_folder + "/case" + QString::number(index++);
        QDir().mkpath(folder);
        if (!c.xml.isEmpty())
            writeText(folder + "/project.xml", c.xml);
        if (!c.db.isEmpty())
            writeText(folder + "/project_db", c.db);
        ProjectFilePrefetch prefetch(folder);
        // The read must be finished before the files are changed; otherwise it might see the new
        // state and the case would test nothing.
        prefetch.wait();
        if (c.after)
            c.after(folder);
        // Asking for another folder gives nothing and must not use up the result, which the next
        // call still expects to get.
        EXPECT_FALSE(prefetch.take(folder + "/other"));
        const std::optional<Properties> taken = prefetch.take(folder);
        // Stops the test on a mismatch, so that c.taken is dereferenced below only when it holds a
        // value.
        ASSERT_EQ(taken.has_value(), c.taken.has_value());
        if (taken) {
            EXPECT_EQ(taken->param<uint32_t>("version", 0), *c.taken);
            EXPECT_EQ(*taken, readRootProperties(folder));
            EXPECT_FALSE(prefetch.take(folder)) << "handed out once";
        }
    }
}

// A hostile project file costs no more memory than its size: nesting is refused while reading,
// and a file above the size bound is not read at all.
TEST_F(ProjectFileTest, HostileProjectFilesAreRefusedWithTheirReason)
{
    // The elements are never closed, so each one adds a level. "<properties>" takes 12 columns and
    // is level 1; 514 times "<a>" fills columns 13 to 1554 and reaches level 515. The next "<a>"
    // starts at column 1555, the position in the expected message.
    const QString deep = m_folder + "/deep";
    std::string nested = "<properties>";
    for (int i = 0; i < 200000; ++i)
        nested += "<a>";
    writeText(deep + "/project.xml", QByteArray::fromStdString(nested));
    const QString huge = m_folder + "/huge";
    writeText(huge + "/project.xml", "<properties/>");
    // One byte above the bound is the smallest size that is refused. The file still begins with a
    // complete root element, so the size is what the message must name.
    ASSERT_TRUE(QFile::resize(huge + "/project.xml", qint64(PropertiesIO::kMaxTextSize) + 1));

    struct Case
    {
        QString folder;
        std::string reason;
    } cases[] = {{deep, "/project.xml:1:1555: elements nested deeper than 515 levels"},
                 {huge, "/project.xml: the file is larger than 536870912 bytes"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reason);
        Testing::LogCapture log(Log::Warning);
        EXPECT_EQ(errorOf([&] { readRootProperties(c.folder); }),
                  "Could not read the project file from " + c.folder.toStdString());
        EXPECT_TRUE(
            log.contains(Log::Warning, "", "Could not read " + c.folder.toStdString() + c.reason));
    }
}

TEST(ProjectFileVersionTest, VersionsClassifyAndOnlyCurrentRootsSplit)
{
    struct Row
    {
        const char *name;
        Properties tree;
        ProjectVersionStatus status;
        std::string error;
    };
    // Versions 22, 23 and 24 sit on both sides of the boundary. The last row shows that
    // classification looks at the version alone: a root without a project block counts as current
    // and fails only when it is split.
    const std::vector<Row> rows{
        {"no version", root(std::nullopt), ProjectVersionStatus::NoVersion,
         "The project is at an older version, and must be migrated first."},
        {"version 0", root(0), ProjectVersionStatus::Older,
         "The project is at an older version, and must be migrated first."},
        {"version 22", root(22), ProjectVersionStatus::Older,
         "The project is at an older version, and must be migrated first."},
        {"version 23", root(23), ProjectVersionStatus::Current, ""},
        {"version 24", root(24), ProjectVersionStatus::Newer,
         "The project is at a newer version, and cannot be opened."},
        {"no project block", root(23, false), ProjectVersionStatus::Current,
         "The project has an invalid structure"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(projectVersion(row.tree), row.status);
        EXPECT_EQ(errorOf([&] { readProjectDB(row.tree); }), row.error);
    }
    // This root has no UI settings block; the reader supplies an empty one with the right name
    // instead of failing.
    const ProjectDB db = readProjectDB(root(23));
    EXPECT_EQ(db.uiSettings, Properties("uiSettings"));
}

TEST(ProjectFileAddressTest, ServerAddressesSplitIntoServerAndProjectNumber)
{
    struct Row
    {
        const char *address;
        std::string server;
        int32_t id;
    };
    // User, password, query and fragment are dropped while the port stays. The server is returned
    // even when the path does not match, with -1 as the number. 2147483647 is the largest int32_t
    // and is accepted, 99999999999 does not fit and gives -1, and fourteen digits with leading
    // zeros still give 12, so the value counts and not the number of digits.
    const std::vector<Row> rows{
        {"https://user:pw@host.example:8443/api/v1/projects/42/datasets?x=1#top",
         "https://host.example:8443", 42},
        {"http://127.0.0.1/api/v1/projects/7", "http://127.0.0.1", 7},
        {"http://host/api/v2/projects/7", "http://host", -1},
        {"http://host/prefix/api/v1/projects/7", "http://host", -1},
        {"http://host/api/v1/projects/99999999999", "http://host", -1},
        {"http://host/api/v1/projects/2147483647", "http://host", 2147483647},
        {"http://host/api/v1/projects/00000000000012", "http://host", 12},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.address);
        const auto split = splitProjectPathIntoServerAndId(row.address);
        EXPECT_EQ(split.serverAddress, row.server);
        EXPECT_EQ(split.projectId, row.id);
    }
    // For a local path only the number is checked; -1 marks it as no server project.
    EXPECT_EQ(splitProjectPathIntoServerAndId("/home/user/project").projectId, -1);
}

}  // namespace
}  // namespace Quarvex::ProjectHelpers
