#include "views/database/DatasetActions.h"

#include "dataset/DataDescriptor.h"
#include "network/Network.h"
#include "project/Project.h"
#include "project/ProjectSortFilter.h"
#include "support/EventLoop.h"
#include "support/FixtureProject.h"

#include <Quarvex/Net/StaticAuthorizationProvider.h>
#include <Quarvex/Testing/FakeAnnotationServer.h>
#include <Quarvex/Testing/RecordingProgress.h>

#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace Quarvex;

namespace {

/// Answers the actions' questions from a script and records what they showed.
class ScriptedPrompts final : public DatasetActionPrompts
{
public:
    // Title and flag are ignored; `yes` alone decides the answer, and the text is kept for the
    // test.
    bool askYesNo(const QString &, const QString &text, bool) override
    {
        asked.push_back(text);
        return yes;
    }
    // The four message kinds share one list, so a test sees their number and order but not their
    // kind.
    void showInfo(const QString &, const QString &text) override { shown.push_back(text); }
    void showError(const QString &, const QString &text) override { shown.push_back(text); }
    void showRefusal(const QString &, const QString &text) override { shown.push_back(text); }
    void showSummary(const QString &, const QString &text) override { shown.push_back(text); }
    // Picks the format by its algorithm name, not by its position in the table. An empty `file`
    // plays the cancelled dialog: no row qualifies and nullopt comes back, yet the question is
    // counted.
    std::optional<std::pair<IO::OutputFormat, QString>>
    chooseImageFile(const DataDescriptor &, const QString &, const QString &) override
    {
        ++fileQuestions;
        for (const IO::OutputFormat &row : IO::outputFormats())
            if (row.algoName == "IO.QuarvexFileIo" && !file.isEmpty())
                return std::pair{row, file};
        return std::nullopt;
    }
    std::optional<QString> chooseSaveFile(const QString &, const QString &,
                                          const QString &) override
    {
        ++fileQuestions;
        if (file.isEmpty())
            return std::nullopt;
        return file;
    }
    void runWithProgress(const std::function<void(Progress &)> &work) override
    {
        // As the page does: on another thread, waited for.
        std::unique_ptr<QThread> thread(QThread::create([&] { work(progress); }));
        // The wait blocks this thread until the work is done, which is why the lambda may capture
        // by reference and the counter needs no lock.
        thread->start();
        thread->wait();
        ++workerRuns;
    }
    // Leaves workerRuns untouched, so the counter tells worker runs from runs on the calling
    // thread.
    void runHereWithProgress(const std::function<void(Progress &)> &work) override
    {
        work(progress);
    }

    bool yes = true;
    QString file;
    std::vector<QString> asked;
    std::vector<QString> shown;
    int fileQuestions = 0;
    int workerRuns = 0;
    Testing::RecordingProgress progress;
};

// An eight-dataset fixture: row 0 is a 2D image with a label map, row 1 a volume, row 6
// read-only.
class DatasetActionsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Testing::FixtureOptions options;
        options.datasets = 8;
        Testing::writeFixtureProject(folder.path() + "/p", options);
        project = Testing::openFixtureProject(folder.path() + "/p");
        sortFilter = std::make_unique<ProjectSortFilter>(*project);
        actions = std::make_unique<DatasetActions>(*project, *sortFilter, prompts);
    }
    // Borrowed pointer by position; after a deletion the same index can mean another dataset.
    DataDescriptor *row(int index) { return project->descriptors()[std::size_t(index)].get(); }

    // Members are destroyed in reverse order, so the actions go before the prompts, sort filter
    // and project they were built on, and the folder goes last.
    QTemporaryDir folder;
    std::unique_ptr<Project> project;
    std::unique_ptr<ProjectSortFilter> sortFilter;
    ScriptedPrompts prompts;
    std::unique_ptr<DatasetActions> actions;
};

TEST_F(DatasetActionsTest, ExportedImageIsWrittenOffTheGuiThreadAndReported)
{
    sortFilter->setSelection({row(1)});
    prompts.file = folder.path() + "/volume.qvf";
    actions->exportData();
    EXPECT_EQ(prompts.workerRuns, 1);
    EXPECT_GT(QFileInfo(prompts.file).size(), 0);
    EXPECT_EQ(prompts.shown, std::vector<QString>{"The dataset has been exported."});

    // Cancelling the file choice ends the flow before any work.
    prompts.file.clear();
    prompts.shown.clear();
    actions->exportData();
    // Still the one run of the first export.
    EXPECT_EQ(prompts.workerRuns, 1);
    EXPECT_TRUE(prompts.shown.empty());
}

TEST_F(DatasetActionsTest, DeletionAsksAboutTheWritableDatasetsOnlyAndNoKeepsThem)
{
    // Row 6 is read-only, so the question counts 1 of the 2 selected datasets.
    sortFilter->setSelection({row(6), row(1)});
    prompts.yes = false;
    actions->deleteSelection();
    ASSERT_EQ(prompts.asked.size(), 1u);
    EXPECT_TRUE(prompts.asked[0].contains("<b>1</b> dataset from"));
    EXPECT_EQ(project->descriptors().size(), 8u);

    prompts.yes = true;
    // Copied now, because the descriptor is gone after the deletion.
    const QString doomed = row(1)->identifier();
    actions->deleteSelection();
    EXPECT_EQ(project->descriptors().size(), 7u);
    EXPECT_EQ(project->findDescriptorFromID(doomed), nullptr);
    // Row 6 survives, but the selection is emptied all the same.
    EXPECT_TRUE(sortFilter->selection().empty());
}

TEST(DatasetActionsServerTest, DeletionsTheServerRefusesAreNamed)
{
    static std::once_flag curl;
    // libcurl's global set-up belongs once per process, even if the test is repeated.
    std::call_once(curl, [] { curl_global_init(CURL_GLOBAL_ALL); });
    const Network::TransferHandleScope transfers;
    Testing::FakeAnnotationServer server;
    const int projectId
        = server.addProject({{"name", "Server"}, {"layers", nlohmann::json::array()}});
    std::vector<int> ids;
    for (const char *name : {"a", "b", "c"})
        ids.push_back(server.addDataset(projectId, {{"name", name}}, {}, false));
    server.refuseDeletion(ids[1]);
    auto project = Project::loadRemoteProject(
        server.projectUrl(projectId), std::make_shared<Network::StaticAuthorizationProvider>());
    ProjectSortFilter sortFilter(*project);
    ScriptedPrompts prompts;
    DatasetActions actions(*project, sortFilter, prompts);
    std::vector<DataDescriptor *> all;
    for (const auto &record : project->descriptors())
        all.push_back(record.get());
    sortFilter.setSelection(all);
    actions.deleteSelection();
    // The server is asked from a worker; its answer comes through the event loop.
    Testing::processEventsUntil([&] { return !actions.deleting() && !prompts.shown.empty(); });
    EXPECT_EQ(prompts.shown,
              std::vector<QString>{"1 dataset(s) could not be deleted on the server."});
    // Three datasets less the two the server let go leave "b".
    EXPECT_EQ(server.datasets(projectId).size(), 1u);
}

}  // namespace
