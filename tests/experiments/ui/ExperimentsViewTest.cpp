// The experiments page offscreen on the experiments fixture (see ExperimentsFixture.h): a user
// runs the threshold model over the datasets, browses the results, and promotes a result to the
// dataset's label map.
#include "experiments/ui/ExperimentsView.h"

#include "app/PythonStartup.h"
#include "common/Utils.h"
#include "common/VindraSettings.h"
#include "dataset/DataDescriptor.h"
#include "experiments/ExperimentsFixture.h"
#include "io/ImageLoading.h"
#include "project/Project.h"
#include "project/ProjectSortFilter.h"
#include "project/ThumbnailLoader.h"
#include "support/EventLoop.h"
#include "support/SampleImages.h"
#include "views/database/DatabaseLogic.h"

#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/GL/QtDisplayWidget.h>
#include <Quarvex/Qt/ProgressDialog.h>
#include <Quarvex/Testing/FileSizeLimit.h>
#include <Quarvex/Testing/ModalResponder.h>
#include <Quarvex/Testing/TestEnvironment.h>
#include <Quarvex/Views/View.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolTip>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>

using namespace Quarvex;
using Quarvex::Testing::ModalResponder;

namespace {

QByteArray bytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

class ExperimentsViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        qunsetenv("TEAMCITY_VERSION");
        m_fixture = Testing::writeExperimentsFixture(QString::fromStdString(m_dir.file("project")));
        m_sortFilter = std::make_unique<ProjectSortFilter>(*m_fixture.project);
        // As the database page lists them, so that runs process case1 .. case5 in this order.
        m_sortFilter->setSortFilter(datasetComparator({}, SortByName, false), {});
        m_thumbnails = std::make_unique<ThumbnailLoader>(10, false);
        m_page
            = std::make_unique<ExperimentsView>(*m_fixture.project, *m_sortFilter, *m_thumbnails);
        m_page->resize(1400, 900);
        m_page->show();
    }
    void TearDown() override
    {
        m_page.reset();
        ModalResponder::instance()->reset();
        qputenv("TEAMCITY_VERSION", "1");
    }

    template <class T> T *child(const char *name) const
    {
        T *found = m_page->findChild<T *>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    /// Runs the threshold model as a user does: name, file, "Run Experiment".
    void runThroughThePage(const QString &name)
    {
        QSignalSpy finished(m_page.get(), &ExperimentsView::runFinished);
        child<QLineEdit>("lineEditExpName")->setText(name);
        child<QLineEdit>("lineEditAlgoPath")->setText(m_fixture.modelPath);
        child<QPushButton>("RunExperiment")->click();
        Testing::processEventsUntil([&] { return !finished.isEmpty(); });
        ASSERT_TRUE(finished.front().front().toBool());
    }

    /// Selects the shown row of the dataset.
    void selectDataset(const DataDescriptor *descriptor)
    {
        auto *table = child<QTableView>("DescriptorsTable");
        const auto row = m_page->logic().sortModel().indexOf(descriptor);
        ASSERT_TRUE(row);
        table->selectionModel()->select(*row, QItemSelectionModel::ClearAndSelect
                                                  | QItemSelectionModel::Rows);
        // The page reads the dataset's images on a worker.
        Testing::processEventsUntil([&] { return !m_page->isLoading(); });
    }

    void trigger(const char *action)
    {
        for (QAction *candidate : child<QTableView>("DescriptorsTable")->actions())
            if (candidate->objectName() == QLatin1String(action))
                return candidate->trigger();
        FAIL() << action;
    }

    Testing::TemporaryDirectory m_dir;
    Testing::ExperimentsFixture m_fixture;
    std::unique_ptr<ProjectSortFilter> m_sortFilter;
    std::unique_ptr<ThumbnailLoader> m_thumbnails;
    std::unique_ptr<ExperimentsView> m_page;
};

TEST_F(ExperimentsViewTest, ARunShowsItsResultsAndTheDifferenceToTheGroundTruth)
{
    runThroughThePage("a/b:c");
    auto *experiments = child<QTableWidget>("ExperimentsTable");
    ASSERT_EQ(experiments->rowCount(), 1);
    EXPECT_EQ(experiments->item(0, 0)->text(), "a_b_c");
    EXPECT_TRUE(experiments->item(0, 0)->isSelected());
    auto *results = child<QTableView>("DescriptorsTable");
    EXPECT_EQ(results->model()->rowCount(), 5);
    EXPECT_EQ(child<QLabel>("LabelNumDatasets")->text(), "5 / 5 datasets");
    // case1 and case2 agree with the model (100%); the others have no labels to be scored
    // against and stay out of the summary.
    EXPECT_EQ(child<QLabel>("ScoreSummary")->text(),
              "Average: 100.00% / Median: 100.00% (2 of 5 results scored)");
    EXPECT_EQ(results->model()
                  ->index(4, ExperimentResultsModel::Accuracy)
                  .data()
                  .toString()
                  .toStdString(),
              "N/A");

    selectDataset(m_fixture.datasets[0]);
    ASSERT_NE(m_page->image(), nullptr);
    ASSERT_NE(m_page->result(), nullptr);
    ASSERT_NE(m_page->difference(), nullptr);
    auto *shown = child<QComboBox>("LabelSelector");
    EXPECT_EQ(shown->count(), 3);
    shown->setCurrentText("Difference");
    // The result equals the ground truth: 2 on the right half, 0 on the left.
    const auto difference = Testing::voxels(*m_page->difference(), 0);
    EXPECT_EQ(difference[15], 2);
    EXPECT_EQ(difference[0], 0);

    // Without ground truth only the result is offered.
    selectDataset(m_fixture.datasets[4]);
    EXPECT_EQ(shown->count(), 1);
    EXPECT_EQ(m_page->difference(), nullptr);

    // Deleting the experiment clears the page.
    qobject_cast<QAbstractButton *>(experiments->cellWidget(0, 3))->click();
    EXPECT_EQ(experiments->rowCount(), 0);
    EXPECT_EQ(results->model()->rowCount(), 0);
    EXPECT_EQ(m_page->image(), nullptr);
}

// The experiment a run adds becomes the current one, and its row is shown whole even when the
// list is longer than the table, also after an experiment was deleted from the list.
TEST_F(ExperimentsViewTest, TheRowOfANewExperimentIsScrolledIntoView)
{
    auto *experiments = child<QTableWidget>("ExperimentsTable");
    // The table shows about three rows, as on a window of ordinary size.
    experiments->setFixedHeight(experiments->horizontalHeader()->height()
                                + 3 * experiments->verticalHeader()->defaultSectionSize() + 10);
    const auto newRowIsShown = [&] {
        const int last = experiments->rowCount() - 1;
        ASSERT_GE(last, 0);
        EXPECT_TRUE(experiments->item(last, 0)->isSelected());
        const QRect row = experiments->visualItemRect(experiments->item(last, 0));
        EXPECT_TRUE(experiments->viewport()->rect().contains(row))
            << "row " << row.top() << ".." << row.bottom() << " in a viewport of "
            << experiments->viewport()->height();
    };
    for (int run = 1; run <= 5; ++run) {
        SCOPED_TRACE(run);
        runThroughThePage(QStringLiteral("run"));
        newRowIsShown();
    }
    // The user picks the last but one and deletes it, then runs again.
    experiments->selectRow(experiments->rowCount() - 2);
    qobject_cast<QAbstractButton *>(experiments->cellWidget(experiments->rowCount() - 2, 3))
        ->click();
    ASSERT_EQ(experiments->rowCount(), 4);
    runThroughThePage(QStringLiteral("after"));
    newRowIsShown();
}

// The name column keeps the width of the first name listed: a longer name added later, and a
// comment longer than its column, are cut short in the table and read whole in a tool tip.
TEST_F(ExperimentsViewTest, NamesAndCommentsCutShortAreShownWholeOnHover)
{
    auto *experiments = child<QTableWidget>("ExperimentsTable");
    runThroughThePage(QStringLiteral("short"));
    const QString name = QStringLiteral("threshold model on all datasets, second attempt");
    runThroughThePage(name);
    const QString comment
        = QString("A comment that says at length what this run was for. ").repeated(3).trimmed();
    experiments->item(1, 1)->setText(comment);
    ASSERT_EQ(m_fixture.project->experiments().experiments()[1]->comment, comment);

    const auto toolTipAt = [&](int row, int column) -> QString {
        QToolTip::hideText();
        const QRect cell = experiments->visualItemRect(experiments->item(row, column));
        // The cell is too narrow for its text: what the table paints is cut short.
        EXPECT_LT(cell.width(), experiments->fontMetrics().horizontalAdvance(
                                    experiments->item(row, column)->text()));
        QHelpEvent hover(QEvent::ToolTip, cell.center(),
                         experiments->viewport()->mapToGlobal(cell.center()));
        QApplication::sendEvent(experiments->viewport(), &hover);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    EXPECT_EQ(toolTipAt(1, 0).toStdString(), name.toStdString());
    EXPECT_EQ(toolTipAt(1, 1).toStdString(), comment.toStdString());
    QToolTip::hideText();
}

// What the views show stays the user's choice while the next result offers it; a result without
// ground truth offers only itself, and its entry is then the choice.
TEST_F(ExperimentsViewTest, TheChosenOverlayStaysWhileOfferedAndFallsBackToTheResult)
{
    runThroughThePage("overlay");
    auto *shown = child<QComboBox>("LabelSelector");
    selectDataset(m_fixture.datasets[0]);
    shown->setCurrentText("Difference");

    const struct
    {
        std::size_t dataset;
        const char *shows;
        bool differenceShown;
    } steps[] = {
        {1, "Difference", true}, {4, "Experiment result", false}, {0, "Experiment result", false}};
    for (const auto &step : steps) {
        SCOPED_TRACE(step.dataset);
        selectDataset(m_fixture.datasets[step.dataset]);
        EXPECT_EQ(shown->currentText(), QString::fromLatin1(step.shows));
        const auto &views = m_page->display()->display()->views();
        ASSERT_FALSE(views.empty());
        const auto data = views.front()->visibleData();
        const bool differenceShown
            = m_page->difference()
              && std::find(data.begin(), data.end(), m_page->difference()) != data.end();
        EXPECT_EQ(differenceShown, step.differenceShown);
    }
}

// A model that cannot run on the images: its own box comes first, then the experiment's error
// naming the dataset; no experiment is added.
TEST_F(ExperimentsViewTest, AModelThatCannotRunIsToldBeforeTheExperimentsError)
{
    const QString model = QString::fromStdString(m_dir.file("rgb.yaml"));
    {
        QFile file(model);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("engine: builtin\ninput_channels: 3\nthresholds: [8]\n");
    }
    auto *responder = ModalResponder::instance();
    responder->accept("Impossible to run this machine learning model.");
    responder->accept("Error during execution of experiment");
    QSignalSpy finished(m_page.get(), &ExperimentsView::runFinished);
    child<QLineEdit>("lineEditExpName")->setText("rgb");
    child<QLineEdit>("lineEditAlgoPath")->setText(model);
    child<QPushButton>("RunExperiment")->click();
    Testing::processEventsUntil([&] { return !finished.isEmpty(); });
    EXPECT_FALSE(finished.front().front().toBool());
    const auto &seen = responder->seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].title, "Error in Quarvex Machine Learning Model");
    EXPECT_EQ(seen[0].text, "Impossible to run this machine learning model.");
    EXPECT_EQ(seen[1].title, "Error in Experiments");
    EXPECT_TRUE(seen[1].text.startsWith("Error during experiment on data case1 ("))
        << seen[1].text.toStdString();
    EXPECT_TRUE(seen[1].text.endsWith(") : Error during execution of experiment"))
        << seen[1].text.toStdString();
    EXPECT_TRUE(m_fixture.project->experiments().experiments().empty());
}

// The images are read on a worker: choosing another dataset before the first one's arrive
// shows the later choice only.
TEST_F(ExperimentsViewTest, ALaterChoiceWinsOverAnEarlierOneStillBeingRead)
{
    runThroughThePage("quick");
    auto *table = child<QTableView>("DescriptorsTable");
    const auto first = m_page->logic().sortModel().indexOf(m_fixture.datasets[0]);
    ASSERT_TRUE(first);
    table->selectionModel()->select(*first, QItemSelectionModel::ClearAndSelect
                                                | QItemSelectionModel::Rows);
    EXPECT_TRUE(m_page->isLoading());
    selectDataset(m_fixture.datasets[4]);
    ASSERT_NE(m_page->image(), nullptr);
    ASSERT_NE(m_page->result(), nullptr);
    // Dataset 4 has no ground truth, dataset 0 has: nothing of dataset 0 arrived late.
    EXPECT_EQ(m_page->groundTruth(), nullptr);
    EXPECT_EQ(m_page->difference(), nullptr);
    EXPECT_EQ(child<QComboBox>("LabelSelector")->count(), 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(m_page->groundTruth(), nullptr);
}

// Scores made outdated by a newer ground truth are computed again on a worker after Yes; the
// summary says N/A until they are in.
TEST_F(ExperimentsViewTest, OutdatedScoresAreComputedAgainInTheBackground)
{
    runThroughThePage("again");
    auto *run = m_fixture.project->experiments().experiments().front().get();
    m_fixture.datasets[0]->pixelwise(0)->fileTimestamp() = 5;
    auto *summary = child<QLabel>("ScoreSummary");
    m_page->logic().changeCurrentExperiment(nullptr);
    ModalResponder::instance()->pressButton("recompute", "&Yes");
    m_page->logic().changeCurrentExperiment(run);
    EXPECT_EQ(summary->text(), "Average: N/A / Median: N/A");
    Testing::processEventsUntil([&] { return run->results[0].labelTimestamp == 5; });
    EXPECT_DOUBLE_EQ(run->results[0].accuracy, 1.0);
    EXPECT_EQ(summary->text(), "Average: 100.00% / Median: 100.00% (2 of 5 results scored)");
}

TEST_F(ExperimentsViewTest, UseResultAsLabelReplacesTheLabelMapOnlyWhenTheCopySucceeds)
{
    runThroughThePage("run");
    auto &run = *m_fixture.project->experiments().experiments().front();
    DataDescriptor *withTruth = m_fixture.datasets[0];
    auto &truthRecord = *withTruth->pixelwise(0);
    const QByteArray truthBefore = bytes(truthRecord.dataPath());
    const QByteArray thumbnailBefore = bytes(truthRecord.thumbnailPath());
    ASSERT_FALSE(truthBefore.isEmpty());
    // A score a successful copy would replace (by 1.0).
    run.results[0].accuracy = 0.25;

    auto *responder = ModalResponder::instance();
    selectDataset(withTruth);
    // The result agrees with the ground truth; other bytes make a replaced label file show.
    {
        QFile result(m_fixture.project->experiments().experimentResultPath(run, *withTruth));
        ASSERT_TRUE(result.open(QIODevice::Append));
        result.write("not the ground truth");
    }
    {
        // No file can grow now: the copy fails after its target was opened.
        Testing::FileSizeLimit full(1);
        responder->pressButton("overwritten", "&Yes");
        responder->accept("Could not copy labels from");
        trigger("actionUseResultAsLabel");
    }
    EXPECT_EQ(responder->pendingAnswers(), 0u);
    EXPECT_EQ(bytes(truthRecord.dataPath()), truthBefore);
    EXPECT_EQ(bytes(truthRecord.thumbnailPath()), thumbnailBefore);
    EXPECT_EQ(truthRecord.fileTimestamp(), 1u);
    EXPECT_DOUBLE_EQ(run.results[0].accuracy, 0.25);
    EXPECT_EQ(child<QTableView>("DescriptorsTable")->model()->rowCount(), 5);

    // The label map could be copied but the thumbnail cannot: neither file changes.
    const QString resultThumbnail
        = m_fixture.project->experiments().experimentResultThumbnailPath(run, *withTruth);
    ASSERT_TRUE(QFile::remove(resultThumbnail));
    selectDataset(withTruth);
    responder->pressButton("overwritten", "&Yes");
    responder->accept(resultThumbnail);
    trigger("actionUseResultAsLabel");
    EXPECT_EQ(responder->pendingAnswers(), 0u);
    EXPECT_EQ(bytes(truthRecord.dataPath()), truthBefore);
    EXPECT_EQ(bytes(truthRecord.thumbnailPath()), thumbnailBefore);
    EXPECT_EQ(truthRecord.fileTimestamp(), 1u);
    EXPECT_DOUBLE_EQ(run.results[0].accuracy, 0.25);
    EXPECT_TRUE(QDir(QFileInfo(truthRecord.dataPath()).absolutePath())
                    .entryList({"*.tmp"}, QDir::Files | QDir::Hidden)
                    .isEmpty())
        << "no temporary file is left";

    // case3 has no label map yet: it gets the result, and its thumbnail that of the result.
    DataDescriptor *withoutTruth = m_fixture.datasets[2];
    auto &record = *withoutTruth->pixelwise(0);
    selectDataset(withoutTruth);
    responder->pressButton("overwritten", "&Yes");
    trigger("actionUseResultAsLabel");
    EXPECT_EQ(bytes(record.dataPath()),
              bytes(m_fixture.project->experiments().experimentResultPath(run, *withoutTruth)));
    EXPECT_EQ(
        bytes(record.thumbnailPath()),
        bytes(m_fixture.project->experiments().experimentResultThumbnailPath(run, *withoutTruth)));
    EXPECT_TRUE(record.hasData());
    auto labels = record.loadLabelMap(nullptr);
    ASSERT_TRUE(labels && *labels);
    const auto image = withoutTruth->loadImage(nullptr);
    EXPECT_EQ(Testing::voxels(**labels, 0),
              Testing::voxels(*Testing::thresholdLabels(*image, 16), 0));
    // Its score waits for a recomputation.
    const auto row = m_page->logic().sortModel().indexOf(withoutTruth);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->siblingAtColumn(ExperimentResultsModel::Accuracy).data().toString(), "N/A");
}

// "Open in Quarvex Halvard" on a result starts the configured host on a workspace that shows the
// dataset with the experiment's result. The host here is a script that keeps the workspace.
TEST_F(ExperimentsViewTest, OpenInTheHostApplicationStartsTheHostOnTheResultsWorkspace)
{
    runThroughThePage("run");
    const auto &run = *m_fixture.project->experiments().experiments().front();
    DataDescriptor *dataset = m_fixture.datasets[0];
    const QString kept = QString::fromStdString(m_dir.file("workspace.kept"));
    const QString host = QString::fromStdString(m_dir.file("host.sh"));
    {
        QFile script(host);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(QStringLiteral("#!/bin/sh\ncp \"$1\" \"%1.part\" && mv \"%1.part\" \"%1\"\n")
                         .arg(kept)
                         .toUtf8());
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    std::string previous;
    {
        VindraSettings settings;
        previous = settings.quarvexHalvardPath;
        settings.quarvexHalvardPath.setValue(host.toStdString());
    }
    selectDataset(dataset);
    trigger("actionOpenInHost");
    Testing::processEventsUntil([&] { return QFile::exists(kept); });
    const QByteArray workspace = bytes(kept);
    EXPECT_TRUE(workspace.contains(
        m_fixture.project->experiments().experimentResultPath(run, *dataset).toUtf8()));
    VindraSettings().quarvexHalvardPath.setValue(previous);
}

TEST_F(ExperimentsViewTest, ClickingAnImageColumnKeepsTheRowsInTheShownOrder)
{
    runThroughThePage("run");
    auto *table = child<QTableView>("DescriptorsTable");
    QHeaderView *header = table->horizontalHeader();
    const auto click = [&](int column) {
        QTest::mouseClick(
            header->viewport(), Qt::LeftButton, {},
            QPoint(header->sectionViewportPosition(column) + 5, header->height() / 2));
    };
    const auto names = [&] {
        QStringList shown;
        for (int row = 0; row < table->model()->rowCount(); ++row)
            shown << table->model()->index(row, ExperimentResultsModel::DataName).data().toString();
        return shown;
    };
    const QStringList descending{"case5", "case4", "case3", "case2", "case1"};
    click(ExperimentResultsModel::DataName);
    ASSERT_EQ(names(), descending);
    for (int column : {ExperimentResultsModel::GroundTruth, ExperimentResultsModel::Preview}) {
        click(column);
        EXPECT_EQ(header->sortIndicatorSection(), ExperimentResultsModel::DataName);
        EXPECT_EQ(names(), descending) << column;
    }
}

#ifdef QVX_PYTHON_EMBED

// A script that never returns on one dataset runs while the page answers; Cancel in the run's
// progress window stops it, and the run keeps the datasets done before it, shows no error and
// leaves no temporary folder in the project. A run cancelled on its first dataset keeps its
// record with no result, and its summary has no average to give.
TEST_F(ExperimentsViewTest, CancelStopsAnEndlessScriptWhileThePageAnswers)
{
    ::setenv("QUARVEX_DISABLE_PYTHON", "0", 1);
    Vindra::setUpPython();
    ASSERT_NE(Utils::g_pythonBridge, nullptr);
    const struct
    {
        const char *endlessOn;
        std::size_t results;
        const char *summary;
    } cases[] = {
        {"case3", 2, "Average: 100.00% / Median: 100.00%"},
        {"case1", 0, "Average: N/A / Median: N/A"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.endlessOn);
        const QString started
            = QString::fromStdString(m_dir.file(std::string("started-") + c.endlessOn));
        const QString script
            = QString::fromStdString(m_dir.file(std::string("endless-") + c.endlessOn + ".py"));
        {
            QFile file(script);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(("import pathlib\n"
                        "def run(image, labels, info):\n"
                        "    if info['name'] == '"
                        + QByteArray(c.endlessOn)
                        + "':\n"
                          "        pathlib.Path(r'"
                        + started.toUtf8()
                        + "').touch()\n"
                          "        while True:\n"
                          "            pass\n"
                          "    return labels\n"));
        }
        QSignalSpy finished(m_page.get(), &ExperimentsView::runFinished);
        int ticks = 0;
        QTimer answering;
        QObject::connect(&answering, &QTimer::timeout, [&] { ++ticks; });
        answering.start(5);
        child<QLineEdit>("lineEditExpName")->setText(c.endlessOn);
        child<QLineEdit>("lineEditAlgoPath")->setText(script);
        child<QPushButton>("RunExperiment")->click();

        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        const auto within = [&](const std::function<bool()> &done) {
            Testing::processEventsUntil(
                [&] { return done() || std::chrono::steady_clock::now() > giveUp; });
            return done();
        };
        ASSERT_TRUE(within([&] { return QFile::exists(started); }));
        const int ticksBefore = ticks;
        ProgressDialog *progress = nullptr;
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (widget->objectName() == "ExperimentProgress" && widget->isVisible())
                progress = qobject_cast<ProgressDialog *>(widget);
        ASSERT_NE(progress, nullptr);
        progress->reject();
        ASSERT_TRUE(within([&] { return !finished.isEmpty(); })) << "the script still runs";
        EXPECT_GT(ticks, ticksBefore) << "the page answered while the script ran";
        EXPECT_TRUE(finished.front().front().toBool());
        const auto &experiments = m_fixture.project->experiments().experiments();
        const auto run = std::find_if(experiments.begin(), experiments.end(), [&](const auto &e) {
            return e->name == QLatin1String(c.endlessOn);
        });
        ASSERT_NE(run, experiments.end()) << "the cancelled run keeps its record";
        EXPECT_EQ((*run)->results.size(), c.results);
        EXPECT_EQ(m_page->logic().currentExperiment(), run->get());
        EXPECT_EQ(child<QLabel>("ScoreSummary")->text().toStdString(), c.summary);
        EXPECT_TRUE(ModalResponder::instance()->seen().empty());
        EXPECT_FALSE(QFileInfo::exists(m_fixture.folder + "/temp"));
    }
}

#endif
