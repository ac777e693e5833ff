/*
 * Loads a NIfTI file into an image set or writes one set to such a file, with compute() choosing
 * the direction. Loading tries the built-in reader first and turns to ITK only when that reader
 * returns no image, not when it reports an error. Left-handed frames are flipped before they
 * become the output set, and m_loadedLeftHanded records that this happened.
 */
#include "ItkImageBridge.h"
#include "LoadedImage.h"
#include "NiftiFile.h"

#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/IO/NiftiIoAlgorithm.h>

#include <algorithm>
#include <cctype>

namespace Quarvex {

NiftiIoAlgorithm::NiftiIoAlgorithm(const DataList &input)
    : IoAlgorithm(input)
{
}

NiftiIoAlgorithm::~NiftiIoAlgorithm() = default;

bool NiftiIoAlgorithm::createCompatible(const DataList &data, Algorithm **out)
{
    // An empty list passes; otherwise the list must hold exactly one item, and that item must be
    // an image set.
    if (!data.empty() && (data.size() != 1 || data.getImages().size() != 1))
        return false;
    if (out)
        *out = new NiftiIoAlgorithm(data);
    return true;
}

std::vector<std::string> NiftiIoAlgorithm::supportedFileExtensions() const
{
    return {"nii", "nii.gz"};
}

void NiftiIoAlgorithm::compute()
{
    setStatus(Running);
    setStatusText({});
    if (isLoader())
        load();
    else
        save();
}

void NiftiIoAlgorithm::load()
{
    // Cleared first so that a repeated or failed load does not keep the previous file's answer.
    m_loadedLeftHanded = false;
    IO::Nifti::ReadOutcome own = IO::Nifti::readFile(location());
    if (!own) {
        fail(Error, own.error().message);
        return;
    }
    IO::Detail::LoadedImage image;
    if (*own) {
        image = std::move(**own);
    } else {
        // Rare layouts (vectors in the fifth dimension, unusual data types) are ITK's.
        auto itk = IO::Itk::read(location(), IO::Itk::Format::Nifti);
        if (!itk) {
            fail(Error, itk.error().message);
            return;
        }
        image = std::move(itk).value();
    }
    // Only the first frame is tested but all are flipped, so the frames are taken to share one
    // handedness.
    if (!image.frames.empty() && IO::Detail::isLeftHanded(*image.frames.front())) {
        m_loadedLeftHanded = true;
        for (auto &frame : image.frames)
            IO::Detail::flipSlices(*frame);
    }
    Properties config;
    configuration(&config);
    const std::string id = factoryInfo().id.empty() ? kFactoryId : factoryInfo().id;
    m_output.add(IO::Detail::makeLoadedSet(std::move(image), location(), id, config, 0));
    setStatus(Success);
}

void NiftiIoAlgorithm::save()
{
    const auto images = input().getImages();
    if (images.size() != 1) {
        fail(IncompleteInput, "Exactly one image set can be written into a NIfTI file");
        return;
    }
    std::string lower = location();
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    IO::Nifti::WriteOptions options;
    // Case is ignored, so "scan.NII.GZ" is compressed; the length test keeps size() - 3 from
    // wrapping on short paths.
    options.compress = lower.size() > 3 && lower.compare(lower.size() - 3, 3, ".gz") == 0;
    options.leftHanded = m_exportLeftHanded;
    options.pixelType = m_exportPixelType;
    if (const auto written = IO::Nifti::writeFile(location(), *images.front(), options); !written) {
        fail(Error, written.error().message);
        return;
    }
    setStatus(Success);
}

}  // namespace Quarvex
