#pragma once

// A local project of disc images (DiscProject.h) of which one dataset is loaded as the current
// one, with the tools' shared state, a radiology display and the undo logic linked as the panel
// links them.

#include "../framework/LinkedUndo.h"
#include "DiscProject.h"
#include "dataset/DataDescriptor.h"
#include "dataset/DataSet.h"
#include "dataset/DataSetPixelwiseData.h"
#include "project/Project.h"
#include "project_format/ProjectFile.h"
#include "tools/framework/AnnotationActionSharedState.h"

#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Views/Display.h>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace Quarvex::Testing {

struct CrossDatasetScene : LinkedUndo
{
    using Disc = Testing::Disc;

    QTemporaryDir root;
    std::unique_ptr<Project> project;
    GUI::RadiologyDisplay display;
    AnnotationActionSharedState shared;

    QString projectFolder() const { return root.filePath("project"); }

    explicit CrossDatasetScene(const std::vector<Disc> &discs)
    {
        project = makeDiscProject(projectFolder(), QDir(root.path()), discs);
        for (const auto &l : project->pixelwiseLayers())
            shared.labelMap.layers.push_back(l.get());
        shared.synchronizeLayer(*project);
        linkUndo(project.get(), nullptr, shared, DisplayWidgetMultiAdapter(&display));
    }
    ~CrossDatasetScene()
    {
        undo.reset();
        if (project)
            project->unloadCurrentDataSet();
    }

    DataDescriptor &record(const QString &name) const
    {
        DataDescriptor *found = findRecord(*project, name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found ? *found : *project->descriptors().front();
    }

    /// Loads the dataset as the current one and hands it to the tools.
    DataSet &load(const QString &name)
    {
        auto loaded = project->loadDataSet(record(name), nullptr);
        EXPECT_TRUE(loaded) << (loaded ? std::string() : loaded.error());
        DataSet *dataSet = project->currentDataSet();
        context.dataSet = dataSet;
        undoContext.dataSet = dataSet;
        undo->dataSetChanged();
        return *dataSet;
    }
    DataSet &current() const { return *project->currentDataSet(); }
    SharedImageSet &labelMap() const { return *current().pixelwise()->labelMap(); }
    uint8_t label(int x, int y, int f = 0) const
    {
        return uint8_t(labelMap().mem(f)->valueAt(x, y, 0));
    }
    std::vector<uint8_t> labels(int f) const
    {
        const MemImage &mem = *labelMap().mem(f);
        std::vector<uint8_t> v(mem.elements());
        for (std::size_t i = 0; i < v.size(); ++i)
            v[i] = uint8_t(mem.valueAtIndex(i));
        return v;
    }
    /// Dice of label 1 on frame f against the disc of `truth` on that frame.
    double dice(const Disc &truth, int f = 0) const
    {
        int both = 0, labelled = 0, inside = 0;
        for (int y = 0; y < truth.size; ++y)
            for (int x = 0; x < truth.size; ++x) {
                const bool l = label(x, y, f) == 1;
                const bool t = truth.value(x, y, f, true) > 0.5;
                both += l && t;
                labelled += l;
                inside += t;
            }
        return labelled + inside == 0 ? 1.0 : 2.0 * both / double(labelled + inside);
    }
    /// Writes project.xml as the application does when it saves.
    bool saveProjectFile() const
    {
        ProjectHelpers::ProjectDB content;
        project->configuration(&content.project);
        return ProjectHelpers::writeProjectDB(projectFolder(), std::move(content));
    }
    std::unique_ptr<Project> reopen() const
    {
        ProjectHelpers::ProjectDB db
            = ProjectHelpers::readProjectDB(ProjectHelpers::readRootProperties(projectFolder()));
        return Project::loadLocalProject(projectFolder(), db.project, false);
    }
};

}  // namespace Quarvex::Testing
