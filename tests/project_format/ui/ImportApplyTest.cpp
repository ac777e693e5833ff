/*
 * Applies import choices to an open project and checks the boxes shown, the datasets gained and
 * the state of the other project's folder. ModalResponder answers the boxes and records them; an
 * answer has to be registered before the import is called, because the boxes are modal and would
 * otherwise wait for a user. The fixture's second project is met by the tests as files on disk, as
 * a real one would be. The last test calls the text functions alone, without a project or a box.
 */
#include "project_format/ui/ImportApply.h"

#include "ImportTestProject.h"
#include "project/ProjectImport.h"
#include "project_format/ProjectFile.h"
#include "project_format/ProjectLock.h"
#include "support/SampleProject.h"
#include "support/TestFiles.h"

#include <Quarvex/Testing/ModalResponder.h>

#include <QApplication>
#include <QDialog>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cstdlib>

namespace Quarvex {
namespace {

using Testing::ModalResponder;

/// The open project and another one ("<temp>/other") with two copied datasets, written to its
/// project file; error boxes are shown (not only logged) while a test runs.
class ImportOtherProjectTest : public Testing::ImportTestProject
{
protected:
    void SetUp() override
    {
        Testing::ImportTestProject::SetUp();
        ::setenv("TEAMCITY_VERSION", "", 1);
        // Drops recorded boxes and pending answers, so that the counts in each test start at zero.
        ModalResponder::instance()->reset();
        m_otherFolder = QString::fromStdString(m_dir.file("other"));
        auto other = makeProject(m_otherFolder);
        // The datasets are copied into the other project's folder. The count is asserted here
        // because the expected texts below speak of two datasets.
        ASSERT_EQ(other
                      ->import({entry(writeImage("a.nii")), entry(writeImage("b.nii"))}, true,
                               LayersToModify::All, nullptr)
                      .importedDatasets,
                  2);
        ProjectHelpers::ProjectDB db;
        // The project object is local to this function, so its state has to be written out for the
        // import to find it.
        other->configuration(&db.project);
        ASSERT_TRUE(ProjectHelpers::writeProjectDB(m_otherFolder, std::move(db)));
    }
    // Sets the variable back, so that tests which run later only log their error boxes.
    void TearDown() override { ::setenv("TEAMCITY_VERSION", "1", 1); }

    Import::ImportProject choice(Flags<ImportProjectOption> options = ImportProjectOption::AddNew)
    {
        return {m_otherFolder.toStdString(), options};
    }

    // The boxes shown since the last reset, oldest first. Tests assert the size before they index
    // into it.
    const std::vector<ModalResponder::Seen> &seen() const
    {
        return ModalResponder::instance()->seen();
    }

    QString m_otherFolder;
};

TEST_F(ImportOtherProjectTest, ConfirmedImportReportsAndLeavesTheOtherProjectAsItWas)
{
    // A folder the other project lacks must not be created by reading it.
    ASSERT_TRUE(QDir(m_otherFolder + "/thumbnails/labels/bones").removeRecursively());
    // The question is recognised by its text and the summary by its title. The button names
    // include the ampersand of their shortcut.
    ModalResponder::instance()->pressButton(QStringLiteral("Are you sure"), QStringLiteral("&Yes"));
    ModalResponder::instance()->accept(QStringLiteral("Project Import"));
    Import::applyToProject(*m_project, choice(), nullptr);

    ASSERT_EQ(seen().size(), 2u);
    EXPECT_EQ(seen()[0].title, "Import");
    EXPECT_EQ(seen()[0].text,
              "2 new datasets will be imported.\nAre you sure you want to proceed?");
    EXPECT_EQ(seen()[1].title, "Project Import");
    EXPECT_EQ(seen()[1].text, "2 new datasets have been imported.");
    EXPECT_EQ(m_project->descriptors().size(), 2u);
    // The other project is locked while it is being read; the lock must be gone once the import is
    // over.
    EXPECT_FALSE(QFileInfo::exists(m_otherFolder + "/lock"));
    EXPECT_FALSE(QFileInfo::exists(m_otherFolder + "/thumbnails/labels/bones"));
}

TEST_F(ImportOtherProjectTest, AnsweringNoChangesNothing)
{
    ModalResponder::instance()->pressButton(QStringLiteral("Are you sure"), QStringLiteral("&No"));
    Import::importOtherProjectDatasets(*m_project, choice(), nullptr);
    ASSERT_EQ(seen().size(), 1u);
    EXPECT_TRUE(m_project->descriptors().empty());
    // Declining must release the lock just as a completed import does.
    EXPECT_FALSE(QFileInfo::exists(m_otherFolder + "/lock"));
}

// The open project is empty, so no dataset exists in both and updating alone has nothing to do.
// The summary comes up directly, without the question whether to proceed.
TEST_F(ImportOtherProjectTest, NothingToDoAsksNothingAndSaysSo)
{
    ModalResponder::instance()->accept(QStringLiteral("No updates took place."));
    Import::importOtherProjectDatasets(*m_project, choice(ImportProjectOption::UpdateExisting),
                                       nullptr);
    ASSERT_EQ(seen().size(), 1u);
    EXPECT_EQ(seen()[0].title, "Project Import");
}

TEST_F(ImportOtherProjectTest, LockedOrUnreadableProjectsEndInAnErrorBox)
{
    // The message is compared only when it is not empty. lockAfterwards tells whose lock it is:
    // one that another instance holds must survive the failed import, while one taken by the
    // import itself must be gone.
    struct Case
    {
        const char *name;
        std::function<void()> prepare;
        QString message;
        bool lockAfterwards;
    };
    // The order of the rows matters. They share one folder, so each later row first undoes what
    // the row before it left: the lock file and, in the last one, the hook.
    const Case cases[] = {
        {"locked", [this] { Testing::writeFile(m_otherFolder + "/lock", ""); },
         "This project is currently locked.", true},
        {"locked by another instance between the look and the creation",
         [this] {
             QFile::remove(m_otherFolder + "/lock");
             // The hook runs with the lock's path just before the lock is created. Writing the
             // file there makes the creation fail although the earlier look found no lock.
             ProjectHelpers::setLockCreationHook(
                 [](const QString &lockPath) { Testing::writeFile(lockPath, ""); });
         },
         "This project is currently locked.", true},
        {"no project file",
         [this] {
             // Without this the hook would write a lock again and the row would end in the locked
             // message instead of reaching the missing project file.
             ProjectHelpers::setLockCreationHook({});
             QFile::remove(m_otherFolder + "/lock");
             QFile::remove(m_otherFolder + "/project.xml");
         },
         {},
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ModalResponder::instance()->reset();
        c.prepare();
        // Part of the title is enough for a match: the box is called "Error in Import Project".
        ModalResponder::instance()->accept(QStringLiteral("Import Project"));
        Import::importOtherProjectDatasets(*m_project, choice(), nullptr);
        ASSERT_EQ(seen().size(), 1u);
        EXPECT_EQ(seen()[0].title, "Error in Import Project");
        if (!c.message.isEmpty()) {
            EXPECT_EQ(seen()[0].text, c.message);
        }
        EXPECT_EQ(QFileInfo::exists(m_otherFolder + "/lock"), c.lockAfterwards);
        EXPECT_TRUE(m_project->descriptors().empty());
    }
}

TEST_F(ImportOtherProjectTest, FileChoicesGoThroughTheProjectImport)
{
    // No entries: nothing at all, not even a progress window.
    Import::applyToProject(*m_project, Import::ImportFiles{}, nullptr);
    Import::applyToProject(*m_project, Import::ImportCancelled{}, nullptr);
    EXPECT_TRUE(seen().empty());

    // From here on there is an entry to import, so a summary appears and needs its answer.
    ModalResponder::instance()->accept(QStringLiteral("Data Import"));
    Import::ImportFiles files;
    files.entries = {entry(m_data + "/a.nii")};
    files.copy = true;
    Import::applyToProject(*m_project, files, nullptr);
    EXPECT_EQ(m_project->descriptors().size(), 1u);
    ASSERT_EQ(seen().size(), 1u);
    EXPECT_EQ(seen()[0].title, "Data Import");
}

TEST_F(ImportOtherProjectTest, TheSummaryShowsWithoutTheProgressWindowBehindIt)
{
    QStringList progressShown;
    // The callback runs while the summary is open, the one moment at which a progress window could
    // be seen behind it. It takes the place of a plain answer and must therefore close the box
    // itself, or the import would never return.
    ModalResponder::instance()->run(QStringLiteral("Data Import"), [&](QWidget *box) {
        for (QWidget *window : QApplication::topLevelWidgets())
            if (window->isVisible() && window->property("progressWindow").toBool())
                progressShown << window->windowTitle();
        qobject_cast<QDialog *>(box)->accept();
    });
    Import::ImportFiles files;
    files.entries = {entry(m_data + "/a.nii")};
    Import::applyToProject(*m_project, files, nullptr);
    ASSERT_EQ(seen().size(), 1u);
    EXPECT_TRUE(progressShown.isEmpty()) << progressShown.join(", ").toStdString();
}

// The preview speaks only of new datasets and overwritten label data; the report adds tags,
// incompatible datasets and the reasons why types did not match. Counts of 1 and 2 cover the
// singular and plural forms.
TEST(ImportTexts, PreviewAndReportLines)
{
    ProjectMergeResult one;
    one.newDatasets = 1;
    one.labelDataUpdated = 1;
    one.tagsUpdated = 1;
    one.incompatibleDatasets = 1;
    EXPECT_EQ(Import::importPreviewText(one).toStdString(),
              "1 new dataset will be imported.\nThe label data of 1 dataset will be overwritten.");
    EXPECT_EQ(Import::importReportText(one).toStdString(),
              "1 new dataset has been imported.\n"
              "The label data of 1 existing dataset has been updated.\n"
              "The tags of 1 existing dataset have been updated.\n"
              "1 dataset has not been imported for compatibility reasons.");
    // Starts from the singular case and raises all four counts, so the same lines must reappear in
    // the plural. The flags add one reason each, after the counted lines.
    ProjectMergeResult two = one;
    two.newDatasets = two.labelDataUpdated = two.tagsUpdated = two.incompatibleDatasets = 2;
    two.tagTypesDiffer = two.labelTypesDiffer = two.annotationTypesDiffer = true;
    EXPECT_EQ(Import::importReportText(two).toStdString(),
              "2 new datasets have been imported.\n"
              "The label data of 2 existing datasets have been updated.\n"
              "The tags of 2 existing datasets have been updated.\n"
              "2 datasets have not been imported for compatibility reasons.\n"
              "Tags were not copied because the tag types of the two projects did not match.\n"
              "Label data was not imported because the label types of the two projects did not "
              "match.\n"
              "Geometric annotation data was not imported because the geometric annotation types "
              "of the two projects did not match.");
    // With nothing to do the preview is empty, while the report still has a sentence to show.
    EXPECT_EQ(Import::importPreviewText({}).toStdString(), "");
    EXPECT_EQ(Import::importReportText({}).toStdString(), "No updates took place.");
}

}  // namespace
}  // namespace Quarvex
