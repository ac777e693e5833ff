// Renders the experiments page on the experiments fixture into PNGs, for looking at the page
// under a virtual display: experiments_page_screenshot <folder>
// Writes experiments-page.png (an experiment of three results, a dataset with its difference
// to the ground truth) and experiments-result.png (the same dataset with the result).
#include "common/ui/UiHelpers.h"
#include "dataset/DataDescriptor.h"
#include "experiments/ExperimentRun.h"
#include "experiments/ExperimentsFixture.h"
#include "experiments/ui/ExperimentsView.h"
#include "project/Project.h"
#include "project/ProjectSortFilter.h"
#include "project/ThumbnailLoader.h"
#include "support/EventLoop.h"

#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Testing/Screenshot.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QThread>

#include <iostream>

using namespace Quarvex;

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    Testing::ScreenshotFolder out(argc, argv, "experiments_page_screenshot");
    if (!out.isOpen())
        return 2;
    UI::applyApplicationStyle(app);
    QTemporaryDir folder;
    auto fixture = Testing::writeExperimentsFixture(folder.path() + "/project", 3, 2, 64);
    fixture.datasets[0]->requestNameChange("liver_ct_01");
    fixture.datasets[1]->requestNameChange("liver_ct_02");
    fixture.datasets[2]->requestNameChange("liver_ct_10");
    // The ground truth of the first dataset misses a corner the model finds.
    {
        auto &record = *fixture.datasets[0]->pixelwise(0);
        auto labels = record.loadLabelMap(nullptr);
        auto *pixels = (*labels)->get(0)->mem()->as<uint8_t>();
        for (int z = 0; z < 4; ++z)
            for (int y = 0; y < 20; ++y)
                for (int x = 32; x < 48; ++x)
                    pixels->at(x, y, z) = 0;
        record.saveLabelMap(**labels, true, {}, nullptr);
    }
    auto added = runExperiment(*fixture.project,
                               {"threshold 32", fixture.modelPath, fixture.datasets, 0}, nullptr);
    if (!added) {
        std::cerr << added.error().message << "\n";
        return 1;
    }
    ProjectSortFilter sortFilter(*fixture.project);
    ThumbnailLoader thumbnails(10, false);
    ExperimentsView page(*fixture.project, sortFilter, thumbnails);
    page.resize(1600, 900);
    page.show();
    page.findChild<QTableWidget *>("ExperimentsTable")->selectRow(0);
    auto *results = page.findChild<QTableView *>("DescriptorsTable");
    results->selectRow(0);
    // The page reads the result's images on a worker.
    while (page.isLoading())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    page.findChild<QComboBox *>("LabelSelector")->setCurrentText("Difference");
    // Let the thumbnails arrive.
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 1500) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(20);
    }
    out.save(&page, "experiments-page.png", 20);
    page.findChild<QComboBox *>("LabelSelector")->setCurrentText("Experiment result");
    out.save(&page, "experiments-result.png", 20);
    return out.exitCode();
}
