/*
 * Tests the file dialog helpers with scripted answers in place of a user. A test queues its
 * answers first, the helpers take them in that order, and the recorded requests show what the
 * dialog would have been given. The cases cover the returned values, the start folder remembered
 * per id, and a dialog no answer was queued for.
 */
#include <Quarvex/Qt/QtHelpers.h>
#include <Quarvex/Testing/FileDialogAnswers.h>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

using namespace Quarvex;
using Kind = QtHelpers::FileDialogKind;

namespace {

TEST(FileDialogs, HookAnswersAndSeesTheRequest)
{
    Testing::FileDialogAnswers answers;
    answers.choose(QStringLiteral("/data/ct.nii"), QStringLiteral("NIfTI (*.nii)"));
    answers.cancel();

    QString filter;
    EXPECT_EQ(QtHelpers::getOpenFilename(nullptr, QStringLiteral("import"), QStringLiteral("Open"),
                                         QStringLiteral("NIfTI (*.nii);;All (*)"), &filter,
                                         QStringLiteral("/data")),
              QStringLiteral("/data/ct.nii"));
    EXPECT_EQ(filter, QStringLiteral("NIfTI (*.nii)"));
    // This call takes the queued cancel, which comes back as an empty name.
    EXPECT_TRUE(QtHelpers::getSaveFilename(nullptr, QStringLiteral("export"),
                                           QStringLiteral("Save"),
                                           QStringLiteral("MetaImage (*.mhd)"))
                    .isEmpty());

    // Must be fatal, because the lines below index into the list.
    ASSERT_EQ(answers.requests().size(), 2u);
    const QtHelpers::FileDialogRequest &open = answers.requests()[0];
    EXPECT_EQ(open.kind, Kind::OpenFile);
    EXPECT_EQ(open.id, QStringLiteral("import"));
    EXPECT_EQ(open.caption, QStringLiteral("Open"));
    EXPECT_EQ(open.filter, QStringLiteral("NIfTI (*.nii);;All (*)"));
    EXPECT_EQ(open.startDir, QStringLiteral("/data"));
    EXPECT_EQ(answers.requests()[1].kind, Kind::SaveFile);
}

TEST(FileDialogs, RememberTheLastFolderPerId)
{
    Testing::FileDialogAnswers answers;
    answers.choose(QStringLiteral("/images/study/a.png"));
    answers.choose(QStringLiteral("/projects/p1"));
    answers.cancel();
    answers.cancel();

    QtHelpers::getOpenFilename(nullptr, QStringLiteral("images"), {}, {});
    QtHelpers::getExistingDirectory(nullptr, QStringLiteral("projects"), {});
    QtHelpers::getOpenFilename(nullptr, QStringLiteral("images"), {}, {});
    QtHelpers::getExistingDirectory(nullptr, QStringLiteral("projects"), {});

    // For a file its folder is remembered, for a directory the directory itself. The calls with
    // the two ids alternate, so a shared memory would show up here.
    EXPECT_EQ(answers.requests()[2].startDir, QStringLiteral("/images/study"));
    EXPECT_EQ(answers.requests()[3].startDir, QStringLiteral("/projects/p1"));
    EXPECT_EQ(answers.requests()[3].kind, Kind::ExistingDirectory);
}

TEST(FileDialogs, UnscriptedDialogFailsTheTestWithItsCaption)
{
    // Passes on exactly one failure with this text, so the inner check must hold: the unscripted
    // dialog also returns an empty name.
    EXPECT_NONFATAL_FAILURE(
        EXPECT_TRUE(
            QtHelpers::getOpenFilename(nullptr, {}, QStringLiteral("Pick a model"), {}).isEmpty()),
        "Unexpected file dialog \"Pick a model\"");
}

}  // namespace
