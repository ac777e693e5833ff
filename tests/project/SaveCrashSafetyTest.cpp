#include "LoadedProjectFixture.h"
#include "SaveLoopPattern.h"
#include "io/ImageLoading.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <random>
#include <string>

namespace Quarvex {
namespace {

/// The save loop child, started with its stdout on a pipe.
struct Child
{
    pid_t pid = -1;
    int output = -1;
};

Child startChild(const QString &folder, const QString &id)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    const QByteArray folderArg = QFile::encodeName(folder);
    const QByteArray idArg = id.toUtf8();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        ::close(fds[0]);
        ::close(fds[1]);
        const char *argv[] = {SAVE_LOOP_CHILD, folderArg.constData(), idArg.constData(), nullptr};
        ::execv(SAVE_LOOP_CHILD, const_cast<char *const *>(argv));
        _exit(127);
    }
    ::close(fds[1]);
    return {pid, fds[0]};
}

/// Reads n progress bytes; false when the child ended before.
bool awaitTicks(int fd, int n)
{
    char buffer[64];
    while (n > 0) {
        const ssize_t got = ::read(fd, buffer, std::min<std::size_t>(sizeof buffer, n));
        if (got <= 0)
            return false;
        n -= int(got);
    }
    return true;
}

/// Every hidden file or folder below `folder`: what interrupted writes leave.
QStringList hiddenEntries(const QString &folder)
{
    QStringList found;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (it.fileName().startsWith('.'))
            found.push_back(path);
    }
    found.sort();
    return found;
}

/// Kills the save loop child after a number of its ticks drawn from `random`; false with a
/// failure recorded when the child ended on its own.
bool killAfterRandomTicks(const QString &folder, const QString &id, std::mt19937 &random)
{
    std::uniform_int_distribution<int> ticks(1, 12);
    const Child child = startChild(folder, id);
    EXPECT_GT(child.pid, 0);
    if (child.pid <= 0)
        return false;
    const bool alive = awaitTicks(child.output, ticks(random));
    ::kill(child.pid, SIGKILL);
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    ::close(child.output);
    EXPECT_TRUE(alive) << "the save loop ended on its own, exit status " << status;
    EXPECT_TRUE(WIFSIGNALED(status));
    return alive && WIFSIGNALED(status);
}

/// A project whose dataset has a saved label map of version 1 in its first layer; a child
/// saves new versions of the label map and of the project file in a loop and is killed at a
/// random point, again and again.
class SaveCrashSafetyTest : public Testing::LoadedProjectFixture
{
};

TEST_F(SaveCrashSafetyTest, KilledSaveLeavesOldOrNewFilesReadable)
{
    createProject();
    DataDescriptor *record = addDataset("Scan", Testing::makeCt(3, 96, 96, 24).get());
    const QString id = record->identifier();
    {
        auto loaded = m_project->loadDataSet(*record, nullptr);
        ASSERT_TRUE(loaded) << loaded.error();
        DataSet::PixelwiseData &layer = *(*loaded)->pixelwise(0);
        for (int frame = 0; frame < 3; ++frame)
            SaveLoop::fill(*layer.labelMap()->get(frame)->mem()->as<uint8_t>(), 1);
        layer.refreshFlagsByHistogram();
        layer.incrementDataTimestamp();
        ASSERT_TRUE((*loaded)->save(nullptr));
    }
    ASSERT_TRUE(writeProjectFile());
    const QString labelPath = record->pixelwise(0)->dataPath();
    m_project.reset();
    ASSERT_TRUE(QFileInfo::exists(labelPath)) << labelPath.toStdString();
    ASSERT_TRUE(IO::loadSharedImageSetFromPath(labelPath, {}, nullptr, nullptr));

    std::mt19937 random(20240517);
    // A round of the child ticks at each of the label map's frames, after the dataset save and
    // after the project file; kill points fall anywhere within the first rounds.
    std::set<int> versionsSeen;
    for (int run = 0; run < 30; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        ASSERT_TRUE(killAfterRandomTicks(m_folder, id, random));

        // The project file is whole: it reads, and names the dataset and one project name.
        // (Read-only: opening it to work would remove the leftovers checked below.)
        const auto db = ProjectHelpers::readProjectDB(ProjectHelpers::readRootProperties(m_folder));
        const auto project = Project::loadLocalProject(m_folder, db.project, true);
        ASSERT_NE(project->findDescriptorFromID(id), nullptr);
        const QString name = project->settings().name;
        EXPECT_TRUE(name == "Road" || name.startsWith("Road ")) << name.toStdString();

        // The label map is one version throughout, never a mixture.
        const auto labels = IO::loadSharedImageSetFromPath(labelPath, {}, nullptr, nullptr);
        ASSERT_TRUE(labels);
        ASSERT_EQ(labels->size(), 3);
        const auto version = SaveLoop::versionOf(*labels->get(0)->mem()->as<uint8_t>());
        ASSERT_TRUE(version);
        for (int frame = 1; frame < 3; ++frame)
            EXPECT_EQ(SaveLoop::versionOf(*labels->get(frame)->mem()->as<uint8_t>()), version);
        versionsSeen.insert(*version);
    }
    // The kills landed both before and after a new label map was in place.
    EXPECT_GT(versionsSeen.size(), 1u);

    // What the killed saves left behind is theirs alone; once it is old, the next successful
    // save of the same files removes all of it, however deep inside a write the kill came.
    // Each child opens the project to work and so removes what the one before it left: kill
    // more children until the last one died inside a write.
    QStringList leftOver = hiddenEntries(m_folder);
    for (int run = 0; run < 60 && leftOver.isEmpty(); ++run) {
        ASSERT_TRUE(killAfterRandomTicks(m_folder, id, random));
        leftOver = hiddenEntries(m_folder);
    }
    ASSERT_FALSE(leftOver.isEmpty()) << "no kill landed inside a write";
    const auto anHourAgo = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
    for (const QString &entry : leftOver)
        std::filesystem::last_write_time(QFile::encodeName(entry).toStdString(), anHourAgo);
    {
        const auto db = ProjectHelpers::readProjectDB(ProjectHelpers::readRootProperties(m_folder));
        auto project = Project::loadLocalProject(m_folder, db.project, false);
        DataDescriptor *reopened = project->findDescriptorFromID(id);
        ASSERT_NE(reopened, nullptr);
        auto loaded = project->loadDataSet(*reopened, nullptr);
        ASSERT_TRUE(loaded) << loaded.error();
        paint(**loaded, 0, 0, 5);
        ASSERT_TRUE((*loaded)->save(nullptr));
        ProjectHelpers::ProjectDB written;
        project->configuration(&written.project);
        ASSERT_TRUE(ProjectHelpers::writeProjectDB(m_folder, std::move(written)));
    }
    EXPECT_EQ(hiddenEntries(m_folder), QStringList());
}

TEST_F(SaveCrashSafetyTest, ReopeningTheProjectRemovesWhatKilledSavesLeft)
{
    createProject();
    DataDescriptor *record = addDataset("Scan", Testing::makeCt(3, 96, 96, 24).get());
    const QString id = record->identifier();
    ASSERT_TRUE(writeProjectFile());
    m_project.reset();

    // Kill saving children until one died inside a write and left its temporaries.
    std::mt19937 random(20261216);
    QStringList leftOver;
    for (int run = 0; run < 60 && leftOver.isEmpty(); ++run) {
        ASSERT_TRUE(killAfterRandomTicks(m_folder, id, random));
        leftOver = hiddenEntries(m_folder);
    }
    ASSERT_FALSE(leftOver.isEmpty()) << "no kill landed inside a write";

    // Opening the project read-only changes nothing; opening it to work removes them at once,
    // however young they are.
    const auto db = ProjectHelpers::readProjectDB(ProjectHelpers::readRootProperties(m_folder));
    Project::loadLocalProject(m_folder, db.project, true);
    EXPECT_EQ(hiddenEntries(m_folder), leftOver);
    const auto project = Project::loadLocalProject(m_folder, db.project, false);
    ASSERT_NE(project->findDescriptorFromID(id), nullptr);
    EXPECT_EQ(hiddenEntries(m_folder), QStringList());
}

}  // namespace
}  // namespace Quarvex
