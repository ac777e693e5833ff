#include "ItkReference.h"

#include <itkImage.h>
#include <itkImageFileReader.h>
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
