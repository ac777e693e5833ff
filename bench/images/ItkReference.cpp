/*
 * Reads volumes through ITK and reports their voxel counts, turning an ITK exception during the
 * read into a count of 0. The DICOM path also folds the voxels into a checksum in buffer order, so
 * equal values in another order give another result.
 */
#include "ItkReference.h"

#include <itkGDCMImageIO.h>
#include <itkGDCMSeriesFileNames.h>
#include <itkImage.h>
#include <itkImageFileReader.h>
#include <itkImageSeriesReader.h>
#include <itkNiftiImageIO.h>

size_t itkReadInt16Volume(const std::string &path)
{
    using ImageType = itk::Image<short, 3>;
    auto reader = itk::ImageFileReader<ImageType>::New();
    reader->SetImageIO(itk::NiftiImageIO::New());
    reader->SetFileName(path);
    try {
        reader->Update();
    } catch (const itk::ExceptionObject &) {
        return 0;
    }
    return reader->GetOutput()->GetLargestPossibleRegion().GetNumberOfPixels();
}

size_t itkReadDicomSeries(const std::string &folder, unsigned long long &checksum)
{
    using ImageType = itk::Image<int, 3>;
    auto names = itk::GDCMSeriesFileNames::New();
    // Series are then told apart by further header details besides their UID, so one UID can split
    // into several entries.
    names->SetUseSeriesDetails(true);
    names->SetDirectory(folder);
    const auto series = names->GetSeriesUIDs();
    // Zero or several series end here, before checksum is written.
    if (series.size() != 1)
        return 0;
    auto reader = itk::ImageSeriesReader<ImageType>::New();
    reader->SetImageIO(itk::GDCMImageIO::New());
    reader->SetFileNames(names->GetFileNames(series.front()));
    try {
        reader->Update();
    } catch (const itk::ExceptionObject &) {
        return 0;
    }
    const ImageType *image = reader->GetOutput();
    const size_t count = image->GetLargestPossibleRegion().GetNumberOfPixels();
    const int *values = image->GetBufferPointer();
    checksum = kDicomChecksumSeed;
    for (size_t i = 0; i < count; ++i)
        checksum = dicomChecksumStep(checksum, values[i]);
    return count;
}
