/*
 * Registers two plain images with ITK and returns the result as a plain 4x4 matrix with the
 * similarity before and after. The frames are copied into ITK images, and a gradient descent then
 * improves the transform over three levels from coarse to fine. An observer on the optimizer
 * counts its iterations and stops it when the task is cancelled. One metric object serves the
 * starting value, the optimisation and the final value, so the order of those steps matters.
 */
#pragma once

// Linear registration on ITK for one dimension; included by LinearRegistration2D.cpp and
// LinearRegistration3D.cpp only.

// ITK first: its headers bring their own Eigen.
#include "../LinearRegistration.h"

#include <Quarvex/Core/Progress.h>

#include <itkAffineTransform.h>
#include <itkCommand.h>
#include <itkCorrelationImageToImageMetricv4.h>
#include <itkEuler2DTransform.h>
#include <itkEuler3DTransform.h>
#include <itkImage.h>
#include <itkImageRegistrationMethodv4.h>
#include <itkMattesMutualInformationImageToImageMetricv4.h>
#include <itkMeanSquaresImageToImageMetricv4.h>
#include <itkRegistrationParameterScalesFromPhysicalShift.h>
#include <itkRegularStepGradientDescentOptimizerv4.h>

#include <algorithm>
#include <functional>

namespace Quarvex::RegDetail {

template <unsigned D> using FloatImage = itk::Image<float, D>;

template <unsigned D> typename FloatImage<D>::Pointer toItk(const PlainImage &plain)
{
    using Image = FloatImage<D>;
    auto image = Image::New();
    typename Image::RegionType region;
    typename Image::SizeType size;
    typename Image::PointType origin;
    typename Image::SpacingType spacing;
    typename Image::DirectionType direction;
    for (unsigned a = 0; a < D; ++a) {
        size[a] = itk::SizeValueType(plain.size[a]);
        origin[a] = plain.origin[a];
        spacing[a] = plain.spacing[a];
        // The plain direction is 3x3 even for a 2D image, hence the stride of 3: in 2D the entries
        // 0, 1, 3 and 4 are taken.
        for (unsigned b = 0; b < D; ++b)
            direction[a][b] = plain.direction[a * 3 + b];
    }
    region.SetSize(size);
    image->SetRegions(region);
    image->SetOrigin(origin);
    image->SetSpacing(spacing);
    image->SetDirection(direction);
    image->Allocate();
    // `values` must hold at least as many floats as the region has pixels. The buffer exists only
    // after Allocate().
    std::copy(plain.values.begin(), plain.values.begin() + long(region.GetNumberOfPixels()),
              image->GetBufferPointer());
    return image;
}

// Reports the iterations of an ITK process to the task and, while the task is cancelled, calls
// `stop`, which halts the process.
class ProgressObserver : public itk::Command
{
public:
    using Self = ProgressObserver;
    using Pointer = itk::SmartPointer<Self>;
    itkNewMacro(Self);

    // Borrowed: the task must outlive the process being observed.
    Progress::Task *task = nullptr;
    std::function<void()> stop;
    // A stopped process returns as a finished one does, so this flag is what tells the two apart.
    bool canceled = false;

    void Execute(itk::Object *caller, const itk::EventObject &event) override
    {
        // ITK may notify through either overload; both end in the const one.
        Execute(static_cast<const itk::Object *>(caller), event);
    }
    void Execute(const itk::Object *, const itk::EventObject &event) override
    {
        if (!itk::IterationEvent().CheckEvent(&event) || !task)
            return;
        task->incrementStep();
        if (task->wasCanceled()) {
            canceled = true;
            stop();
        }
    }
};

template <unsigned D, class Transform>
Utils::Expected<LinearResult, Error> run(const PlainImage &fixedFrame,
                                         const PlainImage &movingFrame,
                                         const LinearOptions &options, Progress *progress)
{
    using Image = FloatImage<D>;
    using Optimizer = itk::RegularStepGradientDescentOptimizerv4<double>;
    using Registration = itk::ImageRegistrationMethodv4<Image, Image, Transform>;
    using Metric = itk::ImageToImageMetricv4<Image, Image>;

    const auto fixed = toItk<D>(fixedFrame);
    const auto moving = toItk<D>(movingFrame);

    typename Metric::Pointer metric;
    switch (options.similarity) {
    case Similarity::MeanSquares:
        metric = itk::MeanSquaresImageToImageMetricv4<Image, Image>::New().GetPointer();
        break;
    case Similarity::MutualInformation: {
        auto mi = itk::MattesMutualInformationImageToImageMetricv4<Image, Image>::New();
        mi->SetNumberOfHistogramBins(32);
        metric = mi.GetPointer();
        break;
    }
    case Similarity::Correlation:
        metric = itk::CorrelationImageToImageMetricv4<Image, Image>::New().GetPointer();
        break;
    }

    // Start from identity about the fixed image's centre, so rotations turn about it.
    auto initial = Transform::New();
    initial->SetIdentity();
    typename Transform::InputPointType centre;
    const auto region = fixed->GetLargestPossibleRegion();
    itk::ContinuousIndex<double, D> middle;
    // The centre may fall between voxels, hence a continuous index: 5 voxels give 2.0 and 4 give
    // 1.5.
    for (unsigned a = 0; a < D; ++a)
        middle[a] = (double(region.GetSize()[a]) - 1.0) / 2.0;
    fixed->TransformContinuousIndexToPhysicalPoint(middle, centre);
    initial->SetCenter(centre);

    auto optimizer = Optimizer::New();
    optimizer->SetLearningRate(2.0);
    optimizer->SetMinimumStepLength(1e-4);
    // When the gradient turns back on itself the step is multiplied by 0.6, so 1 becomes 0.6 and
    // then 0.36, until it falls below the minimum length.
    optimizer->SetRelaxationFactor(0.6);
    optimizer->SetNumberOfIterations(150);
    optimizer->SetGradientMagnitudeTolerance(1e-8);
    // Angles are in radians and translations in mm, so equal steps would move the image by very
    // different amounts. The estimator scales each parameter by the physical shift it causes.
    auto scales = itk::RegistrationParameterScalesFromPhysicalShift<Metric>::New();
    scales->SetMetric(metric);
    optimizer->SetScalesEstimator(scales);
    optimizer->SetDoEstimateLearningRateOnce(true);

    auto registration = Registration::New();
    registration->SetFixedImage(fixed);
    registration->SetMovingImage(moving);
    registration->SetMetric(metric);
    registration->SetOptimizer(optimizer);
    registration->SetInitialTransform(initial);
    // The optimisation may work on `initial` itself, so after Update() it can no longer be taken
    // for the identity.
    registration->InPlaceOn();
    typename Registration::ShrinkFactorsArrayType shrink(3);
    typename Registration::SmoothingSigmasArrayType sigmas(3);
    // An axis of 256 voxels is registered at 64, then 128, then 256.
    shrink[0] = 4;
    shrink[1] = 2;
    shrink[2] = 1;
    sigmas[0] = 2;
    sigmas[1] = 1;
    sigmas[2] = 0;
    registration->SetNumberOfLevels(3);
    registration->SetShrinkFactorsPerLevel(shrink);
    registration->SetSmoothingSigmasPerLevel(sigmas);
    // The sigmas are thus in voxels, and the smoothing does not depend on the spacing being in mm.
    registration->SetSmoothingSigmasAreSpecifiedInPhysicalUnits(false);

    // An upper bound of 450 steps: three levels of at most 150 iterations, the optimizer's limit
    // above. A level that converges early reports fewer.
    Progress::Task task(progress, 3 * 150, "Registering images...");
    auto observer = ProgressObserver::New();
    observer->task = &task;
    // Captures a raw pointer because the optimizer owns the observer; a smart pointer here would
    // close a cycle and neither would be freed.
    observer->stop = [o = optimizer.GetPointer()] { o->StopOptimization(); };
    optimizer->AddObserver(itk::IterationEvent(), observer);

    LinearResult result;
    try {
        // The similarity at the start, at full resolution, to judge the outcome by.
        auto start = Transform::New();
        start->SetIdentity();
        start->SetCenter(centre);
        metric->SetFixedImage(fixed);
        metric->SetMovingImage(moving);
        metric->SetMovingTransform(start);
        // The metric must be initialized after its images and transform are set and before its
        // value is read.
        metric->Initialize();
        result.initialMetric = metric->GetValue();

        registration->Update();
        if (observer->canceled)
            return makeError(Error::Code::Cancelled, "Registration cancelled");
        const auto *found = registration->GetTransform();
        // The metric's setter wants a non-const transform. The last level has shrink factor 1 and
        // no smoothing, so this value is at full resolution like the initial one. ITK minimises
        // these metrics: lower is better.
        metric->SetMovingTransform(const_cast<Transform *>(found));
        metric->Initialize();
        result.finalMetric = metric->GetValue();

        const auto matrix = found->GetMatrix();
        // The offset already contains the centre, which therefore need not be returned. A half
        // turn about (10, 0) without translation has the offset (20, 0).
        const auto offset = found->GetOffset();
        // The ones on the diagonal come first and the loop below overwrites the D x D part; in 2D
        // the z row therefore stays that of the identity.
        for (unsigned r = 0; r < 4; ++r)
            result.transformation[r * 4 + r] = 1.0;
        for (unsigned r = 0; r < D; ++r) {
            for (unsigned c = 0; c < D; ++c)
                result.transformation[r * 4 + c] = matrix[r][c];
            result.transformation[r * 4 + 3] = offset[r];
        }
    } catch (const itk::ExceptionObject &e) {
        return makeError(Error::Code::Failed, e.GetDescription());
    }
    return result;
}

}  // namespace Quarvex::RegDetail
