#pragma once

// Diffeomorphic demons on ITK for one dimension; included by DemonsRegistration2D.cpp and
// DemonsRegistration3D.cpp only.

// GCC 12 reports out-of-bounds reads inside ITK's 2D pyramid templates that are not reached;
// the warning is off for the ITK code of this module only.
#pragma GCC diagnostic ignored "-Warray-bounds"

#include "LinearRegistrationItk.h"

#include <itkDiffeomorphicDemonsRegistrationFilter.h>
#include <itkMultiResolutionPDEDeformableRegistration.h>
#include <itkVector.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Quarvex::RegDetail {

template <unsigned D> using ItkField = itk::Image<itk::Vector<float, D>, D>;

// The initial field on the fixed image's grid, in ITK's form.
template <unsigned D>
typename ItkField<D>::Pointer toItkField(const PlainField &plain,
                                         const typename FloatImage<D>::Pointer &grid)
{
    auto field = ItkField<D>::New();
    field->CopyInformation(grid);
    field->SetRegions(grid->GetLargestPossibleRegion());
    field->Allocate();
    auto *out = field->GetBufferPointer();
    const std::size_t voxels = grid->GetLargestPossibleRegion().GetNumberOfPixels();
    for (std::size_t i = 0; i < voxels; ++i)
        for (unsigned a = 0; a < D; ++a)
            out[i][a] = plain[3 * i + a];
    return field;
}

template <unsigned D>
Utils::Expected<PlainField, Error>
runDemons(const PlainImage &fixedFrame, const PlainImage &movingFrame, const PlainField &initial,
          const DemonsOptions &options, Progress *progress)
{
    using Image = FloatImage<D>;
    using Field = ItkField<D>;
    using Demons = itk::DiffeomorphicDemonsRegistrationFilter<Image, Image, Field>;
    using MultiResolution = itk::MultiResolutionPDEDeformableRegistration<Image, Image, Field>;

    const auto fixed = toItk<D>(fixedFrame);
    const auto moving = toItk<D>(movingFrame);
    const auto region = fixed->GetLargestPossibleRegion();
    const std::size_t voxels = region.GetNumberOfPixels();

    // Levels 1 (full resolution) to numLevels (shrunk by 2^(numLevels-1)); the registration runs
    // from the coarsest down to minLevel and the field is then expanded to full resolution. No
    // level shrinks an axis below 4 voxels.
    const int total = std::max(1, options.numLevels);
    const int finest = std::clamp(options.minLevel, 1, total);
    const int levels = total - finest + 1;
    typename MultiResolution::FixedImagePyramidType::ScheduleType schedule(unsigned(levels), D);
    for (int k = 0; k < levels; ++k) {
        const int level = total - k;  // coarsest first
        for (unsigned a = 0; a < D; ++a) {
            const int size = int(region.GetSize()[a]);
            int factor = 1 << std::min(level - 1, 20);
            while (factor > 1 && size / factor < 4)
                factor /= 2;
            schedule[unsigned(k)][a] = unsigned(factor);
        }
    }
    for (int k = 1; k < levels; ++k)  // a pyramid's factors must not grow towards the finest level
        for (unsigned a = 0; a < D; ++a)
            schedule[unsigned(k)][a]
                = std::min(schedule[unsigned(k)][a], schedule[unsigned(k - 1)][a]);

    // Small images register many times faster on one thread than with the cost of handing out
    // work for every step (and far more so on a busy machine): a thread per 64 Ki voxels. The
    // demons create helper filters while they run, which take ITK's default thread count, so
    // that default is lowered for the registration's duration.
    const unsigned units = unsigned(std::clamp<std::size_t>(
        voxels / 65536, 1,
        std::max(1u, itk::MultiThreaderBase::GetGlobalDefaultNumberOfThreads())));
    struct DefaultThreads
    {
        itk::ThreadIdType saved = itk::MultiThreaderBase::GetGlobalDefaultNumberOfThreads();
        explicit DefaultThreads(itk::ThreadIdType n)
        {
            if (n < saved)
                itk::MultiThreaderBase::SetGlobalDefaultNumberOfThreads(n);
        }
        ~DefaultThreads() { itk::MultiThreaderBase::SetGlobalDefaultNumberOfThreads(saved); }
    } threads(units);

    auto demons = Demons::New();
    demons->SetStandardDeviations(std::max(0.5, options.halfKernelSize / 2.0));
    demons->SetSmoothDisplacementField(true);
    demons->SetSmoothUpdateField(false);
    demons->SetMaximumUpdateStepLength(2.0);
    demons->SetUseGradientType(Demons::GradientType::Symmetric);
    demons->SetIntensityDifferenceThreshold(1e-3);

    demons->SetNumberOfWorkUnits(units);

    auto registration = MultiResolution::New();
    registration->SetNumberOfWorkUnits(units);
    registration->GetFixedImagePyramid()->SetNumberOfWorkUnits(units);
    registration->GetMovingImagePyramid()->SetNumberOfWorkUnits(units);
    registration->GetFieldExpander()->SetNumberOfWorkUnits(units);
    registration->SetRegistrationFilter(demons);
    registration->SetFixedImage(fixed);
    registration->SetMovingImage(moving);
    registration->SetNumberOfLevels(unsigned(levels));
    registration->GetFixedImagePyramid()->SetSchedule(schedule);
    registration->GetMovingImagePyramid()->SetSchedule(schedule);
    std::vector<unsigned> iterations(std::size_t(levels),
                                     unsigned(std::max(0, options.maxIterations)));
    registration->SetNumberOfIterations(iterations.data());
    if (!initial.empty()) {
        if (initial.size() != 3 * voxels)
            return makeError(Error::Code::InvalidInput,
                             "The initial displacement field does not fit the fixed image");
        registration->SetArbitraryInitialDisplacementField(toItkField<D>(initial, fixed));
    }

    Progress::Task task(progress, levels * std::max(1, options.maxIterations),
                        "Registering images...");
    auto observer = ProgressObserver::New();
    observer->task = &task;
    observer->stop = [r = registration.GetPointer()] { r->StopRegistration(); };
    demons->AddObserver(itk::IterationEvent(), observer);

    PlainField result(3 * voxels, 0.0f);
    try {
        registration->Update();
        if (observer->canceled)
            return makeError(Error::Code::Cancelled, "Registration cancelled");
        const Field *field = registration->GetOutput();
        if (field->GetLargestPossibleRegion().GetNumberOfPixels() != voxels)
            return makeError(Error::Code::InvalidInput,
                             "The registration returned a field of another size");
        const auto *values = field->GetBufferPointer();
        for (std::size_t i = 0; i < voxels; ++i)
            for (unsigned a = 0; a < D; ++a)
                result[3 * i + a] = values[i][a];
        if (options.verbose)
            std::fprintf(stderr, "Demons: %d levels, final RMS change %g, metric %g\n", levels,
                         demons->GetRMSChange(), demons->GetMetric());
    } catch (const itk::ExceptionObject &e) {
        return makeError(Error::Code::Failed, e.GetDescription());
    }
    return result;
}

}  // namespace Quarvex::RegDetail
