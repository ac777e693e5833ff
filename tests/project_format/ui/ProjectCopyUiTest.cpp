#include "project_format/ui/ProjectCopyUi.h"

#include "LoadedProjectFixture.h"

#include <Quarvex/Testing/ModalResponder.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace Quarvex {
namespace {

using Testing::ModalResponder;

class MakeDataOwnedWithMessage : public Testing::LoadedProjectFixture
{
protected:
    void TearDown() override { ::setenv("TEAMCITY_VERSION", "1", 1); }
};

TEST_F(MakeDataOwnedWithMessage, TellsTheUserOnSuccess)
{
    createProject();
    ::setenv("TEAMCITY_VERSION", "", 1);
    ModalResponder::instance()->accept(QStringLiteral("Copy project"));
    ProjectHelpers::makeDataOwnedWithMessage(*m_project, nullptr);
    const auto &seen = ModalResponder::instance()->seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].title, QStringLiteral("Copy project"));
    EXPECT_EQ(seen[0].text, QStringLiteral("Project was successfully copied."));
    EXPECT_EQ(seen[0].className, QStringLiteral("QMessageBox"));
}

}  // namespace
}  // namespace Quarvex
