/*
 * Runs ITK's multi-resolution diffeomorphic demons directly on two cubic float volumes, as a
 * baseline for timing. The constructor copies both value vectors into ITK images, so that this
 * conversion stays outside run(). Each run() builds new filters and shares only those two images
 * with earlier calls.
 */
#include "DemonsReference.h"

#include <itkDiffeomorphicDemonsRegistrationFilter.h>
#include <itkImage.h>
#include <itkMultiResolutionPDEDeformableRegistration.h>
#include <itkVector.h>

#include <algorithm>

namespace DemonsReference {

using Image = itk::Image<float, 3>;
using Field = itk::Image<itk::Vector<float, 3>, 3>;

struct Pair::Images
{
    Image::Pointer fixed, moving;
    int size;
};

namespace {

// The values are copied in ITK's buffer order, x running fastest; they must number exactly size
// cubed, as the copy checks no bounds.
Image::Pointer image(const std::vector<float> &values, int size)
{
    auto out = Image::New();
    Image::RegionType region;
    Image::SizeType s;
    s.Fill(itk::SizeValueType(size));
    region.SetSize(s);
    out->SetRegions(region);
    out->Allocate();
    std::copy(values.begin(), values.end(), out->GetBufferPointer());
    return out;
}

}  // namespace

Pair::Pair(const std::vector<float> &fixed, const std::vector<float> &moving, int size)
    : m_images(std::make_unique<Images>())
{
    m_images->fixed = image(fixed, size);
    m_images->moving = image(moving, size);
    m_images->size = size;
}

// Defined here, where Images is complete: unique_ptr cannot delete an incomplete type.
Pair::~Pair() = default;

double Pair::run(int levels, int iterations, double sigma)
{
    using Demons = itk::DiffeomorphicDemonsRegistrationFilter<Image, Image, Field>;
    using MultiResolution = itk::MultiResolutionPDEDeformableRegistration<Image, Image, Field>;
    // New filters on each call: a second Update() on an unchanged pipeline would skip the work.
    auto demons = Demons::New();
    demons->SetStandardDeviations(sigma);
    demons->SetSmoothDisplacementField(true);
    demons->SetSmoothUpdateField(false);
    demons->SetMaximumUpdateStepLength(2.0);
    demons->SetUseGradientType(Demons::GradientType::Symmetric);
    demons->SetIntensityDifferenceThreshold(1e-3);
    auto registration = MultiResolution::New();
    registration->SetRegistrationFilter(demons);
    registration->SetFixedImage(m_images->fixed);
    registration->SetMovingImage(m_images->moving);
    registration->SetNumberOfLevels(unsigned(levels));
    // The pointer handed over carries no length, so there must be one count per level: 3 levels of
    // 10 iterations give {10, 10, 10}.
    std::vector<unsigned> counts(static_cast<std::size_t>(levels),
                                 static_cast<unsigned>(iterations));
    registration->SetNumberOfIterations(counts.data());
    registration->Update();
    Field::IndexType centre;
    centre.Fill(m_images->size / 2);
    return registration->GetOutput()->GetPixel(centre)[0];
}

}  // namespace DemonsReference
