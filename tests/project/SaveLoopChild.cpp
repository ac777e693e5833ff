// Saves one dataset of a project again and again until it is killed: each round fills every
// label-map frame with the pattern of the next version, saves the dataset, renames the project
// and writes the project file. Writes one byte to stdout at every progress step and after each
// write, so that the parent can kill it at a chosen point.
#include "SaveLoopPattern.h"
#include "dataset/DataSet.h"
#include "dataset/DataSetPixelwiseData.h"
#include "project/Project.h"
#include "project_format/ProjectFile.h"

#include <Quarvex/Core/Progress.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>

#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

using namespace Quarvex;

void tick()
{
    const char byte = '.';
    if (::write(STDOUT_FILENO, &byte, 1) != 1)
        _exit(3);
}

/// Ticks at every change of a task.
class TickingProgress final : public Progress
{
protected:
    void onTaskUpdated(Task *) override { tick(); }
};

int run(const QString &folder, const QString &id)
{
    const auto db = ProjectHelpers::readProjectDB(ProjectHelpers::readRootProperties(folder));
    auto project = Project::loadLocalProject(folder, db.project, false);
    DataDescriptor *record = project->findDescriptorFromID(id);
    if (!record)
        return 2;
    auto loaded = project->loadDataSet(*record, nullptr);
    if (!loaded) {
        std::fprintf(stderr, "%s\n", loaded.error().c_str());
        return 2;
    }
    DataSet &dataSet = **loaded;
    TickingProgress progress;
    for (int round = 0;; ++round) {
        const uint8_t version = uint8_t(round % 250 + 1);
        DataSet::PixelwiseData &layer = *dataSet.pixelwise(0);
        for (int frame = 0; frame < layer.labelMap()->size(); ++frame)
            SaveLoop::fill(*layer.labelMap()->get(frame)->mem()->as<uint8_t>(), version);
        layer.refreshFlagsByHistogram();
        layer.incrementDataTimestamp();
        if (!dataSet.save(&progress))
            return 2;
        tick();
        Project::SettingsUpdate update;
        update.name = QString("Road %1").arg(version);
        update.path = project->settings().path;
        update.dataType = project->settings().dataType;
        project->applySettingsChange(update);
        ProjectHelpers::ProjectDB written;
        project->configuration(&written.project);
        if (!ProjectHelpers::writeProjectDB(folder, std::move(written)))
            return 2;
        tick();
    }
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 3)
        return 1;
    try {
        return run(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
}
