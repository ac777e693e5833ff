#pragma once

// Local projects of 2D disc images for the cross-dataset tools: one label-map layer "Organs"
// (label "Organ", value 1); each dataset a soft bright disc on a dark ground written as NIfTI
// and imported, optionally with a label file holding the disc.

#include "dataset/DataComponentRegistration.h"
#include "io/ImportEntry.h"
#include "project/Project.h"
#include "project/ProjectImport.h"
#include "support/SampleProject.h"

#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/IO/NiftiIoAlgorithm.h>

#include <QDir>

#include <Eigen/Core>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <vector>

namespace Quarvex::Testing {

/// One dataset: `frames` frames of size x size pixels of `spacing` mm; the disc of radius
/// `radius` mm sits at `centre` (mm from the image centre) on frame f shifted by f * step in x.
struct Disc
{
    QString name;
    int size = 64;
    double spacing = 1.0;
    int frames = 1;
    Eigen::Vector2d centre = Eigen::Vector2d::Zero();
    double step = 0.0;
    double radius = 8.0;
    bool labelled = false;

    /// The image's value (label: 1 inside the disc) at pixel (x, y) of frame f.
    double value(int x, int y, int f, bool label) const
    {
        const double half = (size - 1) / 2.0;
        const Eigen::Vector2d p((x - half) * spacing, (y - half) * spacing);
        const Eigen::Vector2d c = centre + Eigen::Vector2d(step * f, 0.0);
        const double r = (p - c).norm();
        if (label)
            return r <= radius ? 1.0 : 0.0;
        // A little texture keeps the image from looking flat.
        return 20.0 + 150.0 / (1.0 + std::exp((r - radius) / 1.5))
               + 6.0 * std::sin(p.x() * 0.35) * std::cos(p.y() * 0.25);
    }

    /// Writes the image (or the label map) into `folder`; throws when it cannot.
    QString write(const QDir &folder, bool label) const
    {
        const QString path
            = folder.filePath(name + (label ? QStringLiteral("_labels") : QString()) + ".nii");
        auto set = std::make_unique<SharedImageSet>();
        for (int f = 0; f < frames; ++f) {
            ImageDescriptor d(label ? PixelType::UInt8 : PixelType::Float, size, size, 1);
            d.setSpacing(Eigen::Vector3d(spacing, spacing, 1.0), true);
            auto mem = MemImage::create(d);
            for (int y = 0; y < size; ++y)
                for (int x = 0; x < size; ++x)
                    mem->setValueAt(x, y, 0, 0, value(x, y, f, label));
            set->add(std::make_shared<SharedImage>(std::move(mem)));
        }
        if (label)
            set->setModality(Data::Modality::Label);
        NiftiIoAlgorithm writer(DataList{set.get()});
        writer.setLocation(path.toStdString());
        writer.compute();
        if (writer.status() != 0)
            throw std::runtime_error("Could not write " + path.toStdString());
        return path;
    }
};

/// Creates the project in `folder` (its files beside it, in `files`) and imports the discs;
/// throws when a dataset could not be imported.
inline std::unique_ptr<Project> makeDiscProject(const QString &folder, const QDir &files,
                                                const std::vector<Disc> &discs)
{
    Vindra::registerDataComponents();
    auto project
        = SampleProjectBuilder(folder)
              .projectType(ProjectType::PixelwiseSegmentation)
              .labelLayer("Organs", "organs", "Organ", Eigen::Vector4d(0.95, 0.45, 0.2, 1.0))
              .build();
    std::vector<Import::Entry> entries;
    for (const Disc &disc : discs) {
        Import::Entry entry;
        entry.path = disc.write(files, false);
        if (disc.labelled)
            entry.labelMapPath = disc.write(files, true);
        entry.name = disc.name.toStdString();
        entries.push_back(entry);
    }
    const auto result = project->import(entries, true, LayersToModify::All, nullptr);
    if (result.importedDatasets != int(discs.size()))
        throw std::runtime_error("Could not import the disc images");
    return project;
}

/// The record named `name`, or null.
inline DataDescriptor *findRecord(const Project &project, const QString &name)
{
    for (const auto &d : project.descriptors())
        if (d->name() == name)
            return d.get();
    return nullptr;
}

}  // namespace Quarvex::Testing
