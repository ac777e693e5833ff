#pragma once

// What the benchmarks of a local project's datasets share: a CT dataset whose volume is the
// project's own qvf file.

#include "dataset/DataDescriptor.h"
#include "dataset/DataSource.h"
#include "dataset/ImageMetadata.h"
#include "io/QvfStorage.h"
#include "project/Project.h"

#include <Quarvex/Data/Modality.h>
#include <Quarvex/Data/SharedImageSet.h>

#include <QString>

#include <memory>

namespace Quarvex::BenchFixtures {

/// Adds a one-frame CT dataset named `name` to the project in `folder`, with `volume` written as
/// its qvf file in the project's data folder: the record, or null when the file was not written
/// (the record is added all the same).
inline DataDescriptor *addQvfCtDataset(Project &project, const QString &folder, const QString &name,
                                       const SharedImageSet &volume)
{
    const ImageDescriptor &size = volume.get()->descriptor();
    ImageMetadata metadata;
    metadata.width = size.width;
    metadata.height = size.height;
    metadata.slices = size.slices;
    metadata.channels = 1;
    metadata.images = 1;
    metadata.modality = int32_t(Modality::CT);
    auto record = DataDescriptor::create(project, name, metadata, DataSource::ownedFileSource());
    const QString path = folder + "/data/" + record->identifier() + ".qvf";
    DataDescriptor *added = record.get();
    project.addDummyDescriptor(std::move(record));
    return IO::saveSharedImageSetToQvf(volume, path, true, nullptr) ? added : nullptr;
}

}  // namespace Quarvex::BenchFixtures
