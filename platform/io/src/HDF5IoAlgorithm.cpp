/*
 * Loads and writes HDF5 files in two layouts: the one for several image sets, handled by Hdf5Sets,
 * and the single volume handled by the base class. createCompatible() also accepts a list of
 * several image sets, which the shared rule for the other formats refuses. compute() then picks
 * the path: several inputs go to Hdf5Sets::write(), a file that isImageSetFile() recognises goes
 * to Hdf5Sets::read(), and everything else falls through to ItkFileIoAlgorithm::compute().
 */
#include "HDF5ImageSets.h"
#include "ItkFormatSupport.h"
#include "ItkImageBridge.h"
#include "LoadedImage.h"

#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/IO/HDF5IoAlgorithm.h>

namespace Quarvex {

HDF5IoAlgorithm::HDF5IoAlgorithm(const DataList &input)
    : ItkFileIoAlgorithm(input, kFactoryId)
{
}

bool HDF5IoAlgorithm::createCompatible(const DataList &data, Algorithm **out)
{
    // The two sizes agree when every entry is an image set, so two images pass here. An image with
    // one other kind of data goes on to the shared rule, which refuses it because the list size is
    // not 1.
    if (data.size() > 1 && data.getImages().size() == size_t(data.size())) {
        if (out)
            *out = new HDF5IoAlgorithm(data);
        return true;
    }
    return IO::Detail::createLoaderOrSingleSetWriter<HDF5IoAlgorithm>(data, out);
}

void HDF5IoAlgorithm::compute()
{
    if (!isLoader() && input().size() > 1) {
        setStatus(Running);
        const auto images = input().getImages();
        if (auto written = IO::Hdf5Sets::write({images.begin(), images.end()}, location());
            !written) {
            fail(Error, written.error().message);
            return;
        }
        setStatus(Success);
        return;
    }
    // isImageSetFile() also answers false when the ITK module cannot be loaded. The base class
    // then tries its own read, which returns the error.
    if (isLoader() && IO::Hdf5Sets::isImageSetFile(location())) {
        setStatus(Running);
        auto read = IO::Hdf5Sets::read(location());
        if (!read) {
            fail(Error, read.error().message);
            return;
        }
        auto sets = std::move(read).value();
        Properties config;
        configuration(&config);
        for (size_t i = 0; i < sets.size(); ++i) {
            IO::Detail::LoadedImage loaded;
            loaded.frames = sets[i]->frames();
            loaded.modality = sets[i]->modality();
            // front() needs at least one frame in each set.
            loaded.originalPixelType = loaded.frames.front()->descriptor().pixelType;
            auto set = IO::Detail::makeLoadedSet(std::move(loaded), location(), kFactoryId, config,
                                                 int(i));
            set->setName(sets[i]->name());
            // The stored components, except those this load made afresh (its data source).
            for (DataComponentBase *component : sets[i]->components().all())
                if (!set->components().getById(component->id()))
                    if (auto copy = component->clone())
                        set->components().add(std::move(copy));
            m_output.add(std::move(set));
        }
        setStatus(Success);
        return;
    }
    ItkFileIoAlgorithm::compute();
}

std::vector<std::string> HDF5IoAlgorithm::supportedFileExtensions() const
{
    return {"h5"};
}

int HDF5IoAlgorithm::formatFor(const std::string &) const
{
    return int(IO::Itk::Format::HDF5);
}

}  // namespace Quarvex
