/*
 * Checks how a project's experiments are scored against saved label maps, announced, removed, and
 * written to and read from Properties. The fixture saves label maps for three of four datasets,
 * and addExperiment() stores a result file for all four, so scoring an experiment stays incomplete
 * until the fourth result is taken out. A result keeps the timestamp of the label map it was
 * scored against, and comparing that with the record's file timestamp decides whether it is scored
 * again. The tests change results through the pointer that addExperiment() returns, while the
 * project owns the experiment.
 */
#include "project/Experiments.h"

#include "project/LoadedProjectFixture.h"

#include <Quarvex/Core/Properties.h>
#include <Quarvex/Seg/LabelMapCompatibility.h>
#include <Quarvex/Testing/LogCapture.h>

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace Quarvex;

namespace {

/// A label map of the image with label `value` in the first `count` voxels of every frame.
std::unique_ptr<SharedImageSet> labelMap(const SharedImageSet &image, uint8_t value, int count)
{
    auto labels = Seg::createCompatibleLabelMap(image);
    // The fill does not check its length, so count must not exceed the voxels of one frame, 8 * 8
    // * 2 = 128 for the images used here.
    for (int frame = 0; frame < labels->size(); ++frame)
        std::fill_n(labels->get(frame)->mem()->as<uint8_t>()->pointer(), count, value);
    return labels;
}

}  // namespace

/// Project "Road" with four datasets of 8 x 8 x 2; the first three have a liver label map of
/// 16 voxels of label 1 saved at timestamp 2, the fourth none.
class ExperimentsTest : public Testing::LoadedProjectFixture
{
protected:
    void SetUp() override
    {
        createProject();
        m_image = Testing::makeCt(1, 8, 8, 2);
        // The four datasets share one image, so a label map made from m_image fits each of them.
        for (const char *name : {"a", "b", "c", "d"})
            m_data.push_back(addDataset(name, m_image.get()));
        for (std::size_t i = 0; i < 3; ++i) {
            auto &record = *m_data[i]->pixelwise(0);
            ASSERT_TRUE(record.saveLabelMap(*labelMap(*m_image, 1, 16), true, {}, nullptr));
            // Set after the save, so that the tests can compare with a known 2 instead of the
            // value the save left behind.
            record.fileTimestamp() = 2;
        }
    }

    Experiments &experiments() { return m_project->experiments(); }

    /// An experiment of the liver layer whose result for every dataset is `resultLabels`.
    Experiments::Experiment *addExperiment(const QString &name, int resultLabels = 16)
    {
        auto experiment = std::make_unique<Experiments::Experiment>();
        experiment->name = name;
        experiment->layerId = m_project->pixelwiseLayers()[0]->id();
        experiment->scriptName = "threshold.yaml";
        // An accuracy of -1 stands for "not scored yet"; 0 is a real score.
        for (DataDescriptor *data : m_data)
            experiment->results.push_back({data, -1.0, 0});
        // The list hands out const pointers, but the tests have to edit results. The object was
        // created non-const above, so casting the const away is defined.
        auto *added = const_cast<Experiments::Experiment *>(
            experiments().addExperiment(std::move(experiment)));
        // The folder has to exist before the result files are saved into it.
        QDir().mkpath(experiments().experimentDir(*added));
        for (DataDescriptor *data : m_data)
            EXPECT_TRUE(IO::saveSharedImageSetToQvf(
                *labelMap(*m_image, 1, resultLabels),
                experiments().experimentResultPath(*added, *data), true, nullptr));
        return added;
    }

    std::unique_ptr<SharedImageSet> m_image;
    std::vector<DataDescriptor *> m_data;
};

TEST_F(ExperimentsTest, RefreshScoresOnlyOutdatedOrUnscoredResults)
{
    Experiments::Experiment *run = addExperiment("run", 8);
    // Each entry holds dataset, accuracy and label timestamp. The label maps were saved at
    // timestamp 2, so a 2 here means current and a 1 outdated.
    auto &results = run->results;
    results[0] = {m_data[0], 0.0, 2};   // current with a score of 0: kept
    results[1] = {m_data[1], 0.9, 1};   // label map saved since: scored again
    results[2] = {m_data[2], -1.0, 2};  // never scored: scored
    results[3] = {m_data[3], -1.0, 0};  // no label map: cannot be scored

    // False because the fourth dataset has no label map to score against; the other results are
    // updated all the same.
    EXPECT_FALSE(experiments().updateAccuracyScoresOfExperiment(run));
    // 8 of 16 labelled voxels found: Dice 2 * 8 / 24 for the layer's one label.
    const double half = 2.0 * 8 / 24;
    // The files would give 2/3 here, so a remaining 0 proves that this result was not computed
    // again.
    EXPECT_DOUBLE_EQ(results[0].accuracy, 0.0);
    EXPECT_DOUBLE_EQ(results[1].accuracy, half);
    // Scoring also moves the stored timestamp from 1 to 2, which makes the result current.
    EXPECT_EQ(results[1].labelTimestamp, 2u);
    EXPECT_DOUBLE_EQ(results[2].accuracy, half);
    EXPECT_DOUBLE_EQ(results[3].accuracy, -1.0);

    // Without the dataset that has no label map, every remaining result has a score and the update
    // reports success.
    run->results.pop_back();
    EXPECT_TRUE(experiments().updateAccuracyScoresOfExperiment(run));
    // An experiment that is not in the project's list is refused.
    Experiments::Experiment stranger;
    EXPECT_FALSE(experiments().updateAccuracyScoresOfExperiment(&stranger));
}

TEST_F(ExperimentsTest, IdenticalResultsScoreOne)
{
    Experiments::Experiment *run = addExperiment("same");
    // Drops the dataset without a label map. For the others 16 of 16 voxels agree: 2 * 16 / (16 +
    // 16) = 1.
    run->results.pop_back();
    EXPECT_TRUE(experiments().updateAccuracyScoresOfExperiment(run));
    for (const auto &result : run->results)
        EXPECT_DOUBLE_EQ(result.accuracy, 1.0);
}

TEST_F(ExperimentsTest, CommentsAndRemovalAnnounceOnlyExperimentsOfTheList)
{
    Experiments::Experiment *run = addExperiment("run");
    std::vector<std::string> heard;
    experiments().experimentChanged.connect([&](const Experiments::Experiment *e) {
        heard.push_back("changed " + e->comment.toStdString());
    });
    experiments().experimentAboutToBeRemoved.connect([&](const Experiments::Experiment *e) {
        heard.push_back("removing " + e->name.toStdString());
    });
    experiments().experimentsChanged.connect([&] { heard.push_back("list"); });

    Experiments::Experiment stranger;
    // It has the same name as the listed experiment, so a lookup by name instead of by object
    // would hit the wrong one.
    stranger.name = "run";
    experiments().setComment(&stranger, "ignored");
    experiments().removeExperiment(&stranger);
    experiments().removeExperiment(nullptr);
    EXPECT_TRUE(QFileInfo::exists(experiments().experimentDir(*run)));

    experiments().setComment(run, "baseline");
    // The path is taken while the experiment still exists; run must not be used after the removal
    // below.
    const QString folder = experiments().experimentDir(*run);
    experiments().removeExperiment(run);
    // The calls with the stranger and with null left no entry. The removal is announced before the
    // list change, while the handler can still read the experiment's name.
    EXPECT_EQ(heard, (std::vector<std::string>{"changed baseline", "removing run", "list"}));
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(experiments().experiments().empty());
}

TEST_F(ExperimentsTest, DeletingADatasetDropsItsResultFromEveryExperiment)
{
    Experiments::Experiment *first = addExperiment("first");
    Experiments::Experiment *second = addExperiment("second");
    // A dataset listed twice loses one result per experiment.
    first->results.push_back({m_data[1], 0.5, 2});
    const QString file = experiments().experimentResultPath(*second, *m_data[1]);
    experiments().removeDataFromDescriptor(m_data[1]);
    // Five results less one. The entry appended last is still at the back, so it was the earlier
    // of the two that went.
    EXPECT_EQ(first->results.size(), 4u);
    EXPECT_EQ(first->results.back().descriptor, m_data[1]);
    EXPECT_EQ(second->results.size(), 3u);
    EXPECT_FALSE(QFileInfo::exists(file));
}

TEST_F(ExperimentsTest, ResultsOfUnknownDatasetsAreDroppedWhenRead)
{
    Experiments::Experiment *run = addExperiment("run");
    Properties block;
    experiments().configuration(&block);
    // The four real results are stored under "0" to "3", so "4" adds one more at the end, for an
    // identifier that the project does not have.
    Properties *stale = block.subProperties("0")->subProperties("results")->addSubProperties("4");
    stale->setParam("identifier", std::string("gone"));
    stale->setParam("accuracy", 0.5);
    stale->setParam("labelTimestamp", uint64_t(1));

    Testing::LogCapture log;
    experiments().configure(&block);
    EXPECT_TRUE(
        log.contains(Log::Warning, "", "Dropping experiment result of unknown dataset gone"));
    // Fetched from the list again, because configure() has read the experiments anew from the
    // block.
    run = const_cast<Experiments::Experiment *>(experiments().experiments()[0].get());
    ASSERT_EQ(run->results.size(), 4u);
    run->results.pop_back();
    EXPECT_TRUE(experiments().updateAccuracyScoresOfExperiment(run));
    Properties written;
    experiments().configuration(&written);
    // Three results remain and take the keys "0" to "2". A dropped result that still occupied a
    // place would show up here as "3".
    EXPECT_EQ(written.subProperties("0")->subProperties("results")->subProperties("3"), nullptr);
}
