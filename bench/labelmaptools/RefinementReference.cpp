/*
 * Runs ITK filters on a caller's binary mask and returns how many voxels are set in the result.
 * Each operation wraps the mask as an ITK image without copying it, calls Update on the last
 * filter, which pulls the filters before it, and counts the output. The mask must stay alive and
 * unchanged until the call returns.
 */
#include "RefinementReference.h"

#include <itkBinaryBallStructuringElement.h>
#include <itkBinaryDilateImageFilter.h>
#include <itkBinaryErodeImageFilter.h>
#include <itkBinaryFillholeImageFilter.h>
#include <itkBinaryMedianImageFilter.h>
#include <itkBinaryThresholdImageFilter.h>
#include <itkCastImageFilter.h>
#include <itkConnectedComponentImageFilter.h>
#include <itkImportImageFilter.h>
#include <itkRelabelComponentImageFilter.h>
#include <itkSmoothingRecursiveGaussianImageFilter.h>

#include <algorithm>

namespace ItkReference {

namespace {

using Mask = itk::Image<uint8_t, 3>;

Mask::Pointer wrap(const Frame &frame)
{
    auto import = itk::ImportImageFilter<uint8_t, 3>::New();
    itk::ImportImageFilter<uint8_t, 3>::RegionType region;
    region.SetSize({{itk::SizeValueType(frame.extent[0]), itk::SizeValueType(frame.extent[1]),
                     itk::SizeValueType(frame.extent[2])}});
    import->SetRegion(region);
    // The first extent is widened before multiplying, so the product is not computed in int: 2048
    // cubed is 8,589,934,592. The false passed below leaves the memory with the caller.
    const std::size_t count = std::size_t(frame.extent[0]) * frame.extent[1] * frame.extent[2];
    import->SetImportPointer(const_cast<uint8_t *>(frame.mask), count, false);
    import->Update();
    Mask::Pointer image = import->GetOutput();
    // Detaches the image from the import filter, which goes away on return.
    image->DisconnectPipeline();
    return image;
}

template <class Image> std::size_t countSet(const Image *image, double at = 1)
{
    const auto *p = image->GetBufferPointer();
    const std::size_t n = image->GetBufferedRegion().GetNumberOfPixels();
    // The test is "at least", so a mask marked with 255 counts like one marked with 1.
    return std::size_t(std::count_if(p, p + n, [at](auto v) { return double(v) >= at; }));
}

}  // namespace

std::size_t keepLargestComponent(const Frame &frame)
{
    using Labels = itk::Image<uint32_t, 3>;
    auto components = itk::ConnectedComponentImageFilter<Mask, Labels>::New();
    components->SetInput(wrap(frame));
    // Renumbers the components by falling size: sizes 7, 900 and 20 get labels 3, 1 and 2. Keeping
    // label 1 alone therefore keeps the largest.
    auto ranked = itk::RelabelComponentImageFilter<Labels, Labels>::New();
    ranked->SetInput(components->GetOutput());
    auto largest = itk::BinaryThresholdImageFilter<Labels, Mask>::New();
    largest->SetInput(ranked->GetOutput());
    largest->SetLowerThreshold(1);
    largest->SetUpperThreshold(1);
    largest->Update();
    return countSet(largest->GetOutput());
}

std::size_t fillHoles(const Frame &frame)
{
    auto fill = itk::BinaryFillholeImageFilter<Mask>::New();
    fill->SetInput(wrap(frame));
    // ITK's default foreground is the pixel type's maximum, 255, which a 0/1 mask never contains.
    fill->SetForegroundValue(1);
    fill->Update();
    return countSet(fill->GetOutput());
}

std::size_t dilate(const Frame &frame, int radius)
{
    using Ball = itk::BinaryBallStructuringElement<uint8_t, 3>;
    Ball ball;
    ball.SetRadius(itk::SizeValueType(radius));
    // Needs the radius set first; radius 3 gives a kernel 7 voxels wide.
    ball.CreateStructuringElement();
    auto filter = itk::BinaryDilateImageFilter<Mask, Mask, Ball>::New();
    filter->SetInput(wrap(frame));
    filter->SetKernel(ball);
    filter->SetForegroundValue(1);
    filter->Update();
    return countSet(filter->GetOutput());
}

std::size_t erode(const Frame &frame, int radius)
{
    using Ball = itk::BinaryBallStructuringElement<uint8_t, 3>;
    Ball ball;
    ball.SetRadius(itk::SizeValueType(radius));
    ball.CreateStructuringElement();
    auto filter = itk::BinaryErodeImageFilter<Mask, Mask, Ball>::New();
    filter->SetInput(wrap(frame));
    filter->SetKernel(ball);
    filter->SetForegroundValue(1);
    filter->Update();
    return countSet(filter->GetOutput());
}

std::size_t gaussian(const Frame &frame, double sigma)
{
    using Real = itk::Image<float, 3>;
    // Smoothing yields fractions between 0 and 1, which an integer image would lose.
    auto cast = itk::CastImageFilter<Mask, Real>::New();
    cast->SetInput(wrap(frame));
    auto smooth = itk::SmoothingRecursiveGaussianImageFilter<Real, Real>::New();
    smooth->SetInput(cast->GetOutput());
    smooth->SetSigma(sigma);
    smooth->Update();
    // Half height keeps a flat boundary where it was before the blur.
    return countSet(smooth->GetOutput(), 0.5);
}

std::size_t median(const Frame &frame, int radius)
{
    auto filter = itk::BinaryMedianImageFilter<Mask, Mask>::New();
    filter->SetInput(wrap(frame));
    Mask::SizeType r;
    // Radius 1 means a 3 x 3 x 3 neighbourhood.
    r.Fill(itk::SizeValueType(radius));
    filter->SetRadius(r);
    filter->SetForegroundValue(1);
    filter->Update();
    return countSet(filter->GetOutput());
}

}  // namespace ItkReference
