/*
 * Tests the logic behind the experiments page without a window, on a fixture project of five
 * datasets that all have ground truth. A test adds an experiment with accuracies it chose itself,
 * makes it the current one, and then reads the summary, the count text and the rows of the sort
 * model. No model is run, so the expected averages and orders follow from the numbers in the test.
 * Questions go to ScriptedPrompts, whose answers must be set before the call that asks.
 */
#include "experiments/ExperimentsPageLogic.h"

#include "dataset/DataDescriptor.h"
#include "experiments/ExperimentRun.h"
#include "experiments/ExperimentsFixture.h"
#include "project/Project.h"
#include "project/ProjectSortFilter.h"

#include <Quarvex/Core/Properties.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <QAbstractItemModelTester>

#include <gtest/gtest.h>

#include <deque>

using namespace Quarvex;

namespace {

/// Scripted answers; every question asked is recorded.
class ScriptedPrompts final : public ExperimentsPagePrompts
{
public:
    bool askYesNo(const QString &, const QString &text) override
    {
        asked.push_back(text);
        return yes;
    }
    RunScope askRunScope(const QString &, const QString &text) override
    {
        asked.push_back(text);
        return scope;
    }
    void showError(const QString &, const QString &text) override { errors.push_back(text); }
    /// The logic's work runs as the page would run it, only on the calling thread.
    void runInBackground(const QString &, std::function<void()> work,
                         std::function<void()> done) override
    {
        // Both calls finish before this returns, so a test can check the outcome of a rescoring
        // right after the call that started it, with no event loop.
        work();
        done();
    }

    // The defaults are the refusing answers, No and Cancel, so a test that wants work to go ahead
    // has to say so.
    bool yes = false;
    RunScope scope = RunScope::Cancel;
    QStringList asked;
    QStringList errors;
};

// Reads the rows in the order the model presents them, so on the sort model the list shows both
// sorting and filtering.
QStringList column(const QAbstractItemModel &model, int column)
{
    QStringList texts;
    for (int row = 0; row < model.rowCount(); ++row)
        texts << model.index(row, column).data().toString();
    return texts;
}

}  // namespace

class ExperimentsPageLogicTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_fixture
            = Testing::writeExperimentsFixture(QString::fromStdString(m_dir.file("project")), 5, 5);
        // The logic is built on the project, the filter and the prompts, so these have to exist
        // first.
        m_sortFilter = std::make_unique<ProjectSortFilter>(*m_fixture.project);
        m_logic = std::make_unique<ExperimentsPageLogic>(*m_fixture.project, *m_sortFilter, nullptr,
                                                         m_prompts);
        // Watches the sort model's signals through the whole test and checks that the model stays
        // consistent as rows are reset, sorted and filtered.
        m_tester = std::make_unique<QAbstractItemModelTester>(&m_logic->sortModel());
    }

    /// An experiment of the liver layer with one result per accuracy, on the first datasets;
    /// a result is scored against the label maps as they are (timestamp 1).
    Experiments::Experiment *experiment(const std::vector<double> &accuracies)
    {
        // Takes at most five accuracies, one for each fixture dataset, as the index is not
        // checked. An accuracy of -1.0 stands for a result without a score. The project owns the
        // experiment, and the returned pointer is non-const so that it can be made current.
        auto made = std::make_unique<Experiments::Experiment>();
        made->name = "run" + QString::number(++m_count);
        made->layerId = m_fixture.project->pixelwiseLayers()[0]->id();
        for (std::size_t i = 0; i < accuracies.size(); ++i)
            made->results.push_back({m_fixture.datasets[i], accuracies[i], 1});
        return const_cast<Experiments::Experiment *>(
            m_fixture.project->experiments().addExperiment(std::move(made)));
    }

    // Members are destroyed in reverse order: the model tester goes before the logic, the logic
    // before the prompts, filter and project it was given, and the folder last.
    Testing::TemporaryDirectory m_dir;
    Testing::ExperimentsFixture m_fixture;
    std::unique_ptr<ProjectSortFilter> m_sortFilter;
    ScriptedPrompts m_prompts;
    std::unique_ptr<ExperimentsPageLogic> m_logic;
    std::unique_ptr<QAbstractItemModelTester> m_tester;
    int m_count = 0;
};

TEST_F(ExperimentsPageLogicTest, SummaryGivesAverageAndUpperMedian)
{
    m_logic->changeCurrentExperiment(experiment({0.5, 0.7}));
    // With an even number of scores the median is the higher of the two middle ones: 0.5 and 0.7
    // give 70%, while their average is 60%.
    EXPECT_EQ(m_logic->summaryText(), "Average: 60.00% / Median: 70.00%");
    EXPECT_EQ(column(m_logic->sortModel(), ExperimentResultsModel::Accuracy),
              (QStringList{"50%", "70%"}));
    // No scored result (a run cancelled before its first dataset): no average either.
    m_logic->changeCurrentExperiment(experiment({}));
    EXPECT_EQ(m_logic->summaryText(), "Average: N/A / Median: N/A");
    EXPECT_EQ(m_logic->sortModel().rowCount(), 0);
    EXPECT_TRUE(m_prompts.asked.empty());
}

// A dataset without ground truth has a result but no score: it shows "N/A", stays out of
// average and median, which say over how many results they were taken, and asks for nothing.
TEST_F(ExperimentsPageLogicTest, ResultsWithoutGroundTruthStayOutOfTheSummaryWithoutAQuestion)
{
    m_fixture.datasets[1]->pixelwise(0)->setHasData(false);
    m_logic->changeCurrentExperiment(experiment({0.5, -1.0, 0.7}));
    EXPECT_TRUE(m_prompts.asked.empty());
    // Only 0.5 and 0.7 count. Taking in the -1.0 would pull the average down to 0.2 / 3, about
    // 6.67%.
    EXPECT_EQ(m_logic->summaryText(), "Average: 60.00% / Median: 70.00% (2 of 3 results scored)");
    EXPECT_EQ(column(m_logic->sortModel(), ExperimentResultsModel::Accuracy),
              (QStringList{"50%", "N/A", "70%"}));
}

TEST_F(ExperimentsPageLogicTest, OutdatedResultsShowNotAvailableSortLastAndCanBeScoredAgain)
{
    Experiments::Experiment *run = experiment({0.5, 0.9, 0.7});
    // The ground truth of case2 was saved after its score.
    m_fixture.datasets[1]->pixelwise(0)->fileTimestamp() = 2;
    // The order is chosen before there are rows, so this also checks that it is applied to an
    // experiment shown later.
    m_logic->sortModel().sort(ExperimentResultsModel::Accuracy, Qt::AscendingOrder);
    m_logic->changeCurrentExperiment(run);
    ASSERT_EQ(m_prompts.asked.size(), 1);
    // The answer was No, and a single outdated score is enough to withhold the whole summary.
    EXPECT_EQ(m_logic->summaryText(), "Average: N/A / Median: N/A");
    // In this column ascending order puts the higher score first. The outdated 0.9 would lead the
    // list if it were sorted by its stored value.
    EXPECT_EQ(column(m_logic->sortModel(), ExperimentResultsModel::Accuracy),
              (QStringList{"70%", "50%", "N/A"}));
    EXPECT_EQ(column(m_logic->sortModel(), ExperimentResultsModel::DataName),
              (QStringList{"case3", "case1", "case2"}));

    // Yes: case2 has no result file, so it stays outdated; the others keep their scores.
    m_logic->changeCurrentExperiment(nullptr);
    m_prompts.yes = true;
    // Coming back after the switch to no experiment makes the logic ask a second time.
    m_logic->changeCurrentExperiment(run);
    EXPECT_EQ(m_prompts.asked.size(), 2);
    // The old 0.9 of case2 counts again: (0.5 + 0.9 + 0.7) / 3 is 0.7, which is also the middle
    // score. Without it the average would be 60%.
    EXPECT_EQ(m_logic->summaryText(), "Average: 70.00% / Median: 70.00%");
}

TEST_F(ExperimentsPageLogicTest, NamesSortNaturallyAndFilterInAnyLetterCase)
{
    const char *names[] = {"Case10", "case2", "CASE1", "liver", "case20"};
    for (std::size_t i = 0; i < 5; ++i)
        m_fixture.datasets[i]->requestNameChange(names[i]);
    m_logic->changeCurrentExperiment(experiment({1, 1, 1, 1, 1}));
    m_logic->sortModel().sort(ExperimentResultsModel::DataName, Qt::AscendingOrder);
    // Digits compare as numbers, so case2 comes before Case10, although a plain text comparison
    // would put the 1 first.
    EXPECT_EQ(column(m_logic->sortModel(), ExperimentResultsModel::DataName),
              (QStringList{"CASE1", "case2", "Case10", "case20", "liver"}));
    m_logic->sortModel().setNameFilter("CASE");
    EXPECT_EQ(m_logic->sortModel().rowCount(), 4);
    // The filter matches anywhere in the name: case2 and case20 contain "se2". The total in the
    // count text remains that of the unfiltered experiment.
    m_logic->sortModel().setNameFilter("SE2");
    EXPECT_EQ(m_logic->countText(), "2 / 5 datasets");
}

TEST_F(ExperimentsPageLogicTest, AFilteredDatabaseAsksWhichDatasetsRun)
{
    auto all = m_logic->datasetsToRun();
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), 5u);
    EXPECT_TRUE(m_prompts.asked.empty());

    // The predicate returns true for datasets to keep, so case3 is hidden and four remain.
    m_sortFilter->setSortFilter({}, [](const DataDescriptor *d) { return d->name() != "case3"; });
    m_prompts.scope = ExperimentsPagePrompts::RunScope::Selection;
    EXPECT_EQ(m_logic->datasetsToRun()->size(), 4u);
    m_prompts.scope = ExperimentsPagePrompts::RunScope::All;
    EXPECT_EQ(m_logic->datasetsToRun()->size(), 5u);
    m_prompts.scope = ExperimentsPagePrompts::RunScope::Cancel;
    // Cancel gives an empty optional rather than an empty list, so a caller can tell it from a
    // selection without datasets.
    EXPECT_FALSE(m_logic->datasetsToRun());
    // One question for each of the three filtered calls; the unfiltered call at the start added
    // none.
    EXPECT_EQ(m_prompts.asked.size(), 3);
}

TEST_F(ExperimentsPageLogicTest, ScriptFiltersFollowPythonAndThePreference)
{
    // The argument says whether Python can be used. Without it the script entry is left out,
    // whatever the preference.
    EXPECT_EQ(m_logic->scriptFilters(false),
              (QStringList{"Quarvex Workspace (*.qws)", "Quarvex ML Model (*.configtxt *.yaml)"}));
    EXPECT_EQ(m_logic->scriptFilters(true).first(), "Python script (*.py)");
    Properties block;
    block.setParam("preferPythonOverWorkspaces", false);
    m_logic->configure(&block);
    // With the preference off, Python moves behind the workspace entry but stays ahead of the
    // model entry.
    EXPECT_EQ(m_logic->scriptFilters(true),
              (QStringList{"Quarvex Workspace (*.qws)", "Python script (*.py)",
                           "Quarvex ML Model (*.configtxt *.yaml)"}));
}

TEST_F(ExperimentsPageLogicTest, DifferenceMarksAgreementAndDisagreement)
{
    const auto image = m_fixture.datasets[0]->loadImage(nullptr);
    auto truth = Testing::thresholdLabels(*image, 16);
    // A copy with its own pixels, so that the two edits below make it differ from the truth, which
    // labels x 8 to 15.
    auto result = truth->clone();
    auto *r = result->get(0)->mem()->as<uint8_t>();
    r->at(0, 0, 0) = 1;   // labelled only in the result
    r->at(15, 0, 0) = 0;  // labelled only in the ground truth
    const auto difference = ExperimentsPageLogic::makeDifferenceMap(*image, *result, *truth);
    ASSERT_TRUE(difference);
    const auto *d = difference->get(0)->mem()->as<uint8_t>();
    // The map holds 1 where just one side has the label, whichever side that is, 2 where both have
    // it (x = 14), and 0 where neither does (x = 1).
    EXPECT_EQ(d->at(0, 0, 0), 1);
    EXPECT_EQ(d->at(15, 0, 0), 1);
    EXPECT_EQ(d->at(14, 0, 0), 2);
    EXPECT_EQ(d->at(1, 0, 0), 0);
}
