/*
 * Exercises copying and reopening a project that the fixture builds on disk. The copy test queues
 * a reply for a modal box, runs the copy, then inspects the box that was recorded. The opening
 * test writes the project file, reads its root properties back and hands them to the background
 * opener, first intact and then with one block removed.
 */
#include "project_format/ui/ProjectCopyUi.h"

#include "LoadedProjectFixture.h"
#include "project_format/ProjectFile.h"
#include "project_format/ui/ProjectOpening.h"

#include <Quarvex/Testing/ModalResponder.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace Quarvex {
namespace {

using Testing::ModalResponder;

class MakeDataOwnedWithMessage : public Testing::LoadedProjectFixture
{
protected:
    // The test body changes this process-wide variable, so a fixed value is set here even when an
    // ASSERT ends the body early.
    void TearDown() override { ::setenv("TEAMCITY_VERSION", "1", 1); }
};

TEST_F(MakeDataOwnedWithMessage, TellsTheUserOnSuccess)
{
    createProject();
    ::setenv("TEAMCITY_VERSION", "", 1);
    // Queued before the call, because a modal box blocks until something answers it.
    ModalResponder::instance()->accept(QStringLiteral("Copy project"));
    ProjectHelpers::makeDataOwnedWithMessage(*m_project, nullptr);
    const auto &seen = ModalResponder::instance()->seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].title, QStringLiteral("Copy project"));
    EXPECT_EQ(seen[0].text, QStringLiteral("Project was successfully copied."));
    EXPECT_EQ(seen[0].className, QStringLiteral("QMessageBox"));
}

using OpenLocalProjectInBackground = Testing::LoadedProjectFixture;

TEST_F(OpenLocalProjectInBackground, BuildsTheProjectAndHandsBackErrorsAsExceptions)
{
    createProject();
    addDataset(QStringLiteral("Knee"), nullptr);
    ASSERT_TRUE(writeProjectFile());
    const Properties root = ProjectHelpers::readRootProperties(m_folder);

    ProjectHelpers::OpenedLocalProject opened
        = ProjectHelpers::openLocalProjectInBackground(m_folder, root, true);
    ASSERT_NE(opened.project, nullptr);
    EXPECT_EQ(opened.project->settings().name, QStringLiteral("Road"));
    EXPECT_EQ(opened.project->descriptors().size(), 1u);

    // Edits a copy; the ASSERT below proves the licence block existed, so the exception really
    // comes from its absence.
    Properties broken = root;
    Properties *block = broken.subProperties("project");
    ASSERT_TRUE(block->removeSubProperties(block->subProperties("datasetLicenses")));
    try {
        ProjectHelpers::openLocalProjectInBackground(m_folder, broken, true);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error &error) {
        EXPECT_STREQ(error.what(), "Could not restore project: Missing licenses");
    }
}

}  // namespace
}  // namespace Quarvex
