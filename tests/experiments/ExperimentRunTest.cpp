/*
 * Drives experiment runs from the request to the stored experiment: a model, a workspace or a
 * script is applied to sample datasets, and the tests look at the project's list, the folders on
 * disk and the returned error. Tests either go through runExperiment or, where they read or change
 * state in between, call prepare, processDatasets and complete in this order. FakeAlgorithm takes
 * the model's place when something has to happen at a chosen dataset. A run that fails must leave
 * neither an experiment nor temporary files, while a cancelled one keeps what it has finished.
 */
#include "experiments/ExperimentRun.h"

#include "app/PythonStartup.h"
#include "common/Utils.h"
#include "dataset/DataDescriptor.h"
#include "dataset/DataDescriptorWriteBack.h"
#include "experiments/ExperimentsFixture.h"
#include "io/ImageLoading.h"
#include "project/Project.h"
#include "support/SampleImages.h"

#include <Quarvex/Core/Progress.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Framework/Workspace.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

using namespace Quarvex;

namespace {

/// Runs a function on each dataset and returns the dataset's own labels.
class FakeAlgorithm final : public ExperimentAlgorithm
{
public:
    // The callback gets the number of the call, counted from 1, and may throw or cancel to play an
    // event at a chosen dataset.
    explicit FakeAlgorithm(std::function<void(int call, DataDescriptor &)> onRun)
        : m_onRun(std::move(onRun))
    {
    }

    std::unique_ptr<SharedImageSet> run(SharedImageSet &, SharedImageSet &labels,
                                        DataDescriptor &descriptor) override
    {
        m_onRun(++m_calls, descriptor);
        // run hands ownership of its result to the caller while labels is merely borrowed, so a
        // copy is returned.
        return labels.clone();
    }

private:
    std::function<void(int, DataDescriptor &)> m_onRun;
    int m_calls = 0;
};

// Gives a factory that ignores the kind and the path it is called with. onRun is captured by
// value, so the factory can outlive this call. Each algorithm it makes starts its own count at 0;
// state shared between algorithms has to live in what the callback captures.
ExperimentRun::AlgorithmFactory fake(std::function<void(int call, DataDescriptor &)> onRun)
{
    return
        [onRun](ExperimentAlgorithmKind,
                const QString &) -> Utils::Expected<std::unique_ptr<ExperimentAlgorithm>, Error> {
            return std::unique_ptr<ExperimentAlgorithm>(new FakeAlgorithm(onRun));
        };
}

// Lists folders as well as files, sorted by name, so a folder left behind shows up too. A folder
// that does not exist gives an empty list.
QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
}

}  // namespace

class ExperimentRunTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        // The project goes into a subfolder of the temporary directory, so that tests can put
        // scripts beside it through root() + "/../" without adding to the project's own files.
        m_fixture = Testing::writeExperimentsFixture(QString::fromStdString(m_dir.file("project")));
    }

    Project &project() { return *m_fixture.project; }
    ExperimentRun::Request request(const QString &name) const
    {
        // The fields are name, script path, datasets and layer index; 0 picks the first pixelwise
        // layer.
        return {name, m_fixture.modelPath, m_fixture.datasets, 0};
    }
    QString root() const { return m_fixture.folder; }

    // Declared before m_fixture and therefore destroyed after it: the project is gone before the
    // directory object is.
    Testing::TemporaryDirectory m_dir;
    Testing::ExperimentsFixture m_fixture;
};

TEST_F(ExperimentRunTest, ThresholdModelOverFiveDatasetsBecomesAnExperiment)
{
    auto added = runExperiment(project(), request("a/b:c"), nullptr);
    ASSERT_TRUE(added) << added.error().message;
    const Experiments::Experiment &experiment = **added;
    EXPECT_EQ(experiment.name, "a_b_c");
    EXPECT_EQ(experiment.scriptName, "threshold.yaml");
    EXPECT_EQ(experiment.layerId, project().pixelwiseLayers()[0]->id());
    ASSERT_EQ(experiment.results.size(), 5u);
    EXPECT_EQ(project().experiments().experiments().back().get(), &experiment);

    QStringList expectedData{"threshold.yaml"};
    QStringList expectedThumbnails;
    for (DataDescriptor *data : m_fixture.datasets) {
        expectedData << data->identifier() + ".qvf";
        expectedThumbnails << data->identifier() + ".png";
    }
    expectedData.sort();
    expectedThumbnails.sort();
    EXPECT_EQ(filesIn(root() + "/experiments/a_b_c"), expectedData);
    EXPECT_EQ(filesIn(root() + "/thumbnails/experiments/a_b_c"), expectedThumbnails);
    EXPECT_FALSE(QFileInfo::exists(root() + "/temp"));

    // The two datasets with ground truth agree with the model; the others have nothing to be
    // compared with and are not scored.
    EXPECT_DOUBLE_EQ(experiment.results[0].accuracy, 1.0);
    EXPECT_DOUBLE_EQ(experiment.results[1].accuracy, 1.0);
    EXPECT_EQ(experiment.results[0].labelTimestamp, 1u);
    // A negative accuracy marks a dataset without a score, which keeps it apart from a real score
    // of 0.
    for (std::size_t i = 2; i < 5; ++i)
        EXPECT_LT(experiment.results[i].accuracy, 0.0) << i;
    auto stored = IO::loadSharedImageSetFromPath(
        project().experiments().experimentResultPath(experiment, *m_fixture.datasets[3]), {},
        nullptr, nullptr);
    ASSERT_TRUE(stored);
    const auto image = m_fixture.datasets[3]->loadImage(nullptr);
    EXPECT_EQ(Testing::voxels(*stored, 0),
              Testing::voxels(*Testing::thresholdLabels(*image, 16), 0));
}

TEST_F(ExperimentRunTest, AModelSeesOnlyTheRegionOfInterest)
{
    // case3 has no label map; its region leaves out the first 12 columns, where the model
    // would label x = 8 .. 11.
    DataDescriptor &data = *m_fixture.datasets[2];
    DataDescriptor::WriteBack(data).setRoi({12, 0, 0}, {0, 0, 0});
    auto added = runExperiment(project(), request("roi"), nullptr);
    ASSERT_TRUE(added) << added.error().message;
    auto stored = IO::loadSharedImageSetFromPath(
        project().experiments().experimentResultPath(**added, data), {}, nullptr, nullptr);
    ASSERT_TRUE(stored);
    // The first 16 values are the columns of one row. The result keeps the full image width: 0 for
    // x = 0 to 11, outside the region, and 1 for 12 to 15.
    const std::vector<uint8_t> labels = Testing::voxels(*stored, 0);
    for (int x = 0; x < 16; ++x)
        EXPECT_EQ(labels[std::size_t(x)], x >= 12 ? 1 : 0) << x;
}

TEST_F(ExperimentRunTest, NamesAreMadeSafeAndUnique)
{
    EXPECT_EQ(ExperimentRun::safeName("a/b:c"), "a_b_c");
    // Each of the nine characters turns into one underscore, so the length stays the same. The
    // dots of ".." are replaced too, since as a path they would mean the parent folder.
    EXPECT_EQ(ExperimentRun::safeName("<>:\"/\\|?*"), "_________");
    EXPECT_EQ(ExperimentRun::safeName(".."), "__");
    Experiments &list = project().experiments();
    for (const char *name : {"x", "x_2", "x_9"}) {
        auto experiment = std::make_unique<Experiments::Experiment>();
        experiment->name = name;
        list.addExperiment(std::move(experiment));
    }
    // x and x_2 are taken, so counting goes on to x_3, the first gap, although x_9 exists too. A
    // name that already ends in a number counts on from it: x_9 gives x_10, not x_9_2.
    EXPECT_EQ(ExperimentRun::uniqueName("x", list), "x_3");
    EXPECT_EQ(ExperimentRun::uniqueName("x_9", list), "x_10");
    EXPECT_EQ(ExperimentRun::uniqueName("y", list), "y");
}

TEST_F(ExperimentRunTest, RefusedRunsSayWhyAndCreateNothing)
{
    struct Case
    {
        const char *name;
        std::function<ExperimentRun::Request(ExperimentRunTest &)> request;
        std::string message;
    };
    // Just the folder exists, with no experiment of that name in the list, so a check against the
    // list lets "left" through and a check on disk has to refuse it.
    QDir().mkpath(root() + "/experiments/left");
    const Case cases[] = {
        {"a folder of that name is left", [](ExperimentRunTest &t) { return t.request("left"); },
         "The desination folder already exists."},
        {"missing file",
         [](ExperimentRunTest &t) {
             auto r = t.request("run");
             r.scriptPath = t.root() + "/none.py";
             return r;
         },
         "This file does not exist."},
        {"no name", [](ExperimentRunTest &t) { return t.request(""); }, ""},
        {"no such layer",
         [](ExperimentRunTest &t) {
             auto r = t.request("run");
             r.layerIndex = 2;
             return r;
         },
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto run = runExperiment(project(), c.request(*this), nullptr);
        ASSERT_FALSE(run);
        // Compares the whole text, so the two rows with an empty message demand a refusal that
        // carries no text.
        EXPECT_EQ(run.error().message, c.message);
        EXPECT_TRUE(project().experiments().experiments().empty());
        EXPECT_FALSE(QFileInfo::exists(root() + "/temp"));
    }
}

// The experiment's folders carry its name: a name no folder can have is refused before the
// first dataset runs, not after the last one.
TEST_F(ExperimentRunTest, ANameTooLongForAFolderIsRefusedBeforeAnyDatasetRuns)
{
    int runs = 0;
    // 26 characters repeated 12 times make 312, above the 255 that common file systems allow for
    // one name; the 200 characters further down stay below it.
    const QString name = QString("Very long experiment name ").repeated(12);
    auto run = runExperiment(project(), request(name), nullptr,
                             fake([&](int, DataDescriptor &) { ++runs; }));
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().message,
              "The experiment name is too long or cannot be used as a folder name.");
    EXPECT_EQ(runs, 0);
    EXPECT_TRUE(project().experiments().experiments().empty());
    EXPECT_FALSE(QFileInfo::exists(root() + "/temp"));
    EXPECT_TRUE(filesIn(root() + "/experiments").isEmpty());

    // A long name that still fits is kept as it stands.
    auto fits = runExperiment(project(), request(QString(200, QLatin1Char('n'))), nullptr);
    ASSERT_TRUE(fits) << fits.error().message;
    EXPECT_TRUE(QFileInfo(root() + "/experiments/" + QString(200, QLatin1Char('n'))).isDir());
}

TEST_F(ExperimentRunTest, ServerProjectsHaveNoExperiments)
{
    Project remote(false, Project::Type::Remote);
    auto run = runExperiment(remote, request("run"), nullptr);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().message, "Experiments are only available for local projects.");
    EXPECT_TRUE(remote.experiments().experiments().empty());
}

TEST_F(ExperimentRunTest, AFailureOnADatasetLeavesNoExperimentAndNoTemporaryFiles)
{
    auto run
        = runExperiment(project(), request("run"), nullptr, fake([](int call, DataDescriptor &) {
                            // By the second call the first dataset has already been processed, so
                            // the checks below also show that its result does not survive the
                            // failure.
                            if (call == 2)
                                throw std::runtime_error("boom");
                        }));
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().message,
              "Error during experiment on data case2 ("
                  + QString(root() + "/data/" + m_fixture.datasets[1]->identifier() + ".qvf")
                        .toStdString()
                  + ") : boom");
    EXPECT_TRUE(project().experiments().experiments().empty());
    EXPECT_FALSE(QFileInfo::exists(root() + "/temp"));
    EXPECT_FALSE(QFileInfo::exists(root() + "/experiments/run"));
}

// What a failed algorithm says, each time naming the first dataset it failed on.
TEST_F(ExperimentRunTest, FailedAlgorithmsNameTheDatasetAndWhatWentWrong)
{
    // The file object is local, so its destructor closes the file and the text is written out when
    // the path is returned. EXPECT is used because ASSERT returns without a value, which a
    // function returning a path cannot do.
    const auto write = [&](const char *name, const QByteArray &text) {
        const QString path = root() + "/../" + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        return path;
    };
    const auto producingNothing
        = [](ExperimentAlgorithmKind,
             const QString &) -> Utils::Expected<std::unique_ptr<ExperimentAlgorithm>, Error> {
        struct Nothing final : ExperimentAlgorithm
        {
            std::unique_ptr<SharedImageSet> run(SharedImageSet &, SharedImageSet &,
                                                DataDescriptor &) override
            {
                return nullptr;
            }
        };
        return std::unique_ptr<ExperimentAlgorithm>(new Nothing);
    };
    struct Case
    {
        const char *name;
        QString script;
        ExperimentRun::AlgorithmFactory factory;
        std::string message;  // after "Error during experiment on data case1 (<image>) : "
        std::vector<std::pair<QString, QString>> boxesBefore;
    };
    // The last two rows use the same factory and differ in the script alone, so the wording must
    // come from the kind of script: a .qws file is reported as a workspace.
    const Case cases[] = {
        {"a model that cannot be created",
         write("unknown.yaml", "engine: none-such\n"),
         &createExperimentAlgorithm,
         "Impossible to create the model: ",
         {}},
        {"a model that cannot run on the image",
         write("rgb.yaml", "engine: builtin\ninput_channels: 3\nthresholds: [8]\n"),
         &createExperimentAlgorithm,
         "Error during execution of experiment",
         {{"Quarvex Machine Learning Model", "Impossible to run this machine learning model."}}},
        {"a model that gives no label map",
         m_fixture.modelPath,
         producingNothing,
         "Error during execution of experiment",
         {}},
        {"a workspace that gives no label map",
         write("nothing.qws", "<workspace/>"),
         producingNothing,
         "Error during execution of workspace",
         {}},
    };
    const std::string firstDataset
        = "Error during experiment on data case1 ("
          + QString(root() + "/data/" + m_fixture.datasets[0]->identifier() + ".qvf").toStdString()
          + ") : ";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The steps are called one by one because the notices are read between processing and
        // completion. prepare succeeds even for the model that cannot be created; that error
        // appears in complete, tied to the first dataset.
        auto run = ExperimentRun::prepare(project(), {"run", c.script, m_fixture.datasets, 0},
                                          c.factory);
        ASSERT_TRUE(run) << run.error().message;
        (*run)->processDatasets(nullptr);
        std::vector<std::pair<QString, QString>> boxes;
        for (const ExperimentRun::Notice &notice : (*run)->notices())
            boxes.emplace_back(notice.title, notice.text);
        EXPECT_EQ(boxes, c.boxesBefore);
        const auto added = (*run)->complete();
        ASSERT_FALSE(added);
        // rfind with position 0 can match at the start of the text only, so this is a prefix test;
        // what follows the expected words is left open.
        EXPECT_EQ(added.error().message.rfind(firstDataset + c.message, 0), 0u)
            << added.error().message;
        EXPECT_TRUE(project().experiments().experiments().empty());
        EXPECT_FALSE(QFileInfo::exists(root() + "/temp"));
    }
}

TEST_F(ExperimentRunTest, AResultThatCannotBeSavedFailsTheRun)
{
    // Moves the pointer out of the temporary Expected, which lives until the end of this
    // statement. The run is held here so that the test can reach its temporary folder before the
    // datasets are processed.
    std::unique_ptr<ExperimentRun> run = std::move(
        *ExperimentRun::prepare(project(), request("run"), fake([](int, DataDescriptor &) {})));
    // A folder where the second result goes makes its save fail.
    const QString blocked
        = run->temporaryFolder() + "/data/" + m_fixture.datasets[1]->identifier() + ".qvf";
    // The inner folder keeps the blocked path from being an empty directory, which could simply be
    // removed to make room for a file.
    ASSERT_TRUE(QDir().mkpath(blocked + "/inside"));
    run->processDatasets(nullptr);
    auto added = run->complete();
    ASSERT_FALSE(added);
    EXPECT_NE(added.error().message.find("Could not save result of case2"), std::string::npos)
        << added.error().message;
    EXPECT_TRUE(project().experiments().experiments().empty());
    EXPECT_FALSE(QFileInfo::exists(root() + "/temp"));
}

TEST_F(ExperimentRunTest, CancelKeepsTheResultsSoFarAndLeftoversStayOut)
{
    // What an interrupted run of an older version left in the shared temporary folder.
    QDir().mkpath(root() + "/temp/data");
    QFile stale(root() + "/temp/data/stale.qvf");
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();

    // The user cancels while the third of five datasets is processed.
    Progress progress;
    auto run
        = runExperiment(project(), request("run"), &progress, fake([&](int call, DataDescriptor &) {
                            // The third call still returns its labels after setting the flag, so
                            // its result counts and three are expected; the fourth and fifth
                            // datasets add nothing.
                            if (call == 3)
                                progress.setWasCanceled(true);
                        }));
    ASSERT_TRUE(run) << run.error().message;
    ASSERT_EQ((*run)->results.size(), 3u);
    EXPECT_EQ((*run)->results[2].descriptor, m_fixture.datasets[2]);
    QStringList files = filesIn(root() + "/experiments/run");
    // Three results and the copied model file make 4 entries.
    EXPECT_EQ(files.size(), 4) << files.join(", ").toStdString();
    EXPECT_FALSE(files.contains("stale.qvf"));
    // The leftover is neither taken into the experiment nor deleted: a run clears away what it
    // wrote itself, not what else lies in the shared folder.
    EXPECT_TRUE(stale.exists());
}

// A workspace that thresholds the dataset's image ("image") labels what the threshold model
// labels, inside each dataset's region of interest only.
TEST_F(ExperimentRunTest, AWorkspaceRunsOnEveryDatasetWithinItsRegion)
{
    Properties tree("Workspace");
    tree.setParam("workspaceVersion", int32_t(10));
    Properties *threshold = tree.addSubProperties("Algorithms")->addSubProperties("Threshold");
    threshold->setParam("lower", 8.0);
    threshold->setParam("upper", 1000.0);
    threshold->setParam("inputUids", std::string("image"));
    threshold->setParam("outputUids", std::string("mask"));
    Workspace workspace;
    ASSERT_TRUE(workspace.loadFromProperties(tree));
    const QString path = root() + "/../threshold.qws";
    ASSERT_TRUE(workspace.saveToFile(path.toStdString(), Workspace::Replay));
    DataDescriptor::WriteBack(*m_fixture.datasets[2]).setRoi({12, 0, 0}, {0, 0, 0});

    // No field of the request names the kind of script, so the run has to recognise a workspace
    // from the file it is given.
    auto added = runExperiment(project(), {"qws", path, m_fixture.datasets, 0}, nullptr);
    ASSERT_TRUE(added) << added.error().message;
    ASSERT_EQ((*added)->results.size(), 5u);
    EXPECT_DOUBLE_EQ((*added)->results[0].accuracy, 1.0);
    EXPECT_DOUBLE_EQ((*added)->results[1].accuracy, 1.0);
    const auto image = m_fixture.datasets[3]->loadImage(nullptr);
    auto stored = IO::loadSharedImageSetFromPath(
        project().experiments().experimentResultPath(**added, *m_fixture.datasets[3]), {}, nullptr,
        nullptr);
    ASSERT_TRUE(stored);
    EXPECT_EQ(Testing::voxels(*stored, 0),
              Testing::voxels(*Testing::thresholdLabels(*image, 16), 0));
    auto cropped = IO::loadSharedImageSetFromPath(
        project().experiments().experimentResultPath(**added, *m_fixture.datasets[2]), {}, nullptr,
        nullptr);
    ASSERT_TRUE(cropped);
    const std::vector<uint8_t> labels = Testing::voxels(*cropped, 0);
    for (int x = 0; x < 16; ++x)
        EXPECT_EQ(labels[std::size_t(x)], x >= 12 ? 1 : 0) << x;
    EXPECT_TRUE(filesIn(root() + "/experiments/qws").contains("threshold.qws"));
}

#ifdef QVX_PYTHON_EMBED

TEST_F(ExperimentRunTest, PythonScriptIsLoadedOnceAndRunOnEveryDataset)
{
    ::setenv("QUARVEX_DISABLE_PYTHON", "0", 1);
    // The last argument 1 of setenv overwrites a value from outside, so the variable is 0 whatever
    // the caller's environment holds, and it is in place before the setup starts.
    Vindra::setUpPython();
    ASSERT_NE(Utils::g_pythonBridge, nullptr);
    const QString script = root() + "/../threshold.py";
    QFile file(script);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The module counts its loads; a second load would start again at 1.
    file.write("import quarvex_sdk_vindra\n"
               "calls = 0\n"
               "def run(image, labels, info):\n"
               "    global calls\n"
               "    calls += 1\n"
               "    assert calls == int(info['name'][4:]), 'loaded again'\n"
               "    return quarvex_sdk_vindra.label_map(image.frames[0] >= 8)\n");
    file.close();
    // The script compares its counter with the number in the dataset's name: for case3,
    // info['name'][4:] gives 3, so calls must be 3 by then. A module loaded afresh would have
    // calls at 1, and the failed assert would end the run with an error. This relies on the
    // datasets being passed in the order case1 to case5.
    auto added = runExperiment(project(), {"a/b:c", script, m_fixture.datasets, 0}, nullptr);
    ASSERT_TRUE(added) << added.error().message;
    ASSERT_EQ((*added)->results.size(), 5u);
    EXPECT_EQ((*added)->name, "a_b_c");
    EXPECT_DOUBLE_EQ((*added)->results[0].accuracy, 1.0);
    EXPECT_DOUBLE_EQ((*added)->results[1].accuracy, 1.0);
    EXPECT_TRUE(filesIn(root() + "/experiments/a_b_c").contains("threshold.py"));
    EXPECT_FALSE(QFileInfo::exists(root() + "/temp"));
}

// Cancel stops a script that never returns within its dataset: the run keeps the datasets
// done before it and leaves no temporary folder; the interpreter runs scripts as before.
TEST_F(ExperimentRunTest, CancelStopsAnEndlessScriptAndKeepsTheDatasetsDoneBefore)
{
    ::setenv("QUARVEX_DISABLE_PYTHON", "0", 1);
    Vindra::setUpPython();
    ASSERT_NE(Utils::g_pythonBridge, nullptr);
    // An empty file that the script creates on reaching case3; its existence is the sign that the
    // endless loop is about to start.
    const QString started = root() + "/../started";
    const QString script = root() + "/../endless.py";
    QFile file(script);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(("import pathlib\n"
                "def run(image, labels, info):\n"
                "    if info['name'] == 'case3':\n"
                "        pathlib.Path(r'"
                + started.toUtf8()
                + "').touch()\n"
                  "        while True:\n"
                  "            pass\n"
                  "    return labels\n"));
    file.close();

    Progress progress;
    // Set after added has been assigned, so a thread that sees true knows the run has returned. It
    // is atomic because two threads use it.
    std::atomic<bool> finished{false};
    Utils::Expected<const Experiments::Experiment *, Error> added = nullptr;
    std::thread worker([&] {
        added = runExperiment(project(), {"endless", script, m_fixture.datasets, 0}, &progress);
        finished = true;
    });
    // One deadline serves both waits below, so together they last about 30 seconds at the longest.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!QFileInfo::exists(started) && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(QFileInfo::exists(started));
    // The marker exists, so case1 and case2 are done and the script is inside case3; cancelling
    // earlier could end the run with fewer results.
    progress.setWasCanceled(true);
    while (!finished && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!finished) {
        ADD_FAILURE() << "the script still runs after Cancel";
        worker.detach();
        return;
    }
    worker.join();
    ASSERT_TRUE(added) << added.error().message;
    // case3 gives no result, since its script was stopped midway. With the fake algorithm above,
    // the dataset at hand still finished after the cancel and was counted.
    ASSERT_EQ((*added)->results.size(), 2u);
    EXPECT_EQ((*added)->results[1].descriptor, m_fixture.datasets[1]);
    EXPECT_FALSE(QFileInfo::exists(root() + "/temp"));

    // A later run is not interrupted by what the cancel left.
    auto again = runExperiment(project(), {"again", script, {m_fixture.datasets[0]}, 0}, nullptr);
    ASSERT_TRUE(again) << again.error().message;
    // The request holds case1 alone, for which the same script returns the labels at once and does
    // not enter the loop.
    EXPECT_EQ((*again)->results.size(), 1u);
}

#endif
