// The ITK side of the watershed: the module libQuarvexSegItk.so, loaded on first use.
#include "../WatershedBackend.h"

#include <itkCommand.h>
#include <itkGradientMagnitudeRecursiveGaussianImageFilter.h>
#include <itkImage.h>
#include <itkImportImageFilter.h>
#include <itkMorphologicalWatershedFromMarkersImageFilter.h>
#include <itkSmoothingRecursiveGaussianImageFilter.h>

#include <algorithm>
#include <exception>

namespace Quarvex::Seg::detail {

namespace {

// Raised through ITK's abort mechanism when the user aborts.
template <int D>
std::vector<uint8_t> watershed(const WatershedInput &job,
                               const std::function<void(double)> &progress)
{
    using FloatImage = itk::Image<float, D>;
    using LabelImage = itk::Image<uint8_t, D>;
    // Only the first D entries of extent and spacing are read, so a 2D job's third entry has no
    // effect. Origin and direction keep ITK's defaults. count must equal the product of the
    // extents read here, since the import and the final copy both rely on it.
    typename FloatImage::SizeType size;
    typename FloatImage::SpacingType spacing;
    for (int i = 0; i < D; ++i) {
        size[i] = itk::SizeValueType(job.extent[i]);
        spacing[i] = job.spacing[i];
    }
    const std::size_t count = job.count;

    auto importFloat = itk::ImportImageFilter<float, D>::New();
    typename itk::ImportImageFilter<float, D>::RegionType region;
    region.SetSize(size);
    importFloat->SetRegion(region);
    importFloat->SetSpacing(spacing);
    // The import wraps the caller's buffer without copying, and false leaves its ownership with
    // the caller. Both job buffers must therefore stay alive until Update() returns. The
    // const_cast is there because SetImportPointer() takes a non-const pointer.
    importFloat->SetImportPointer(const_cast<float *>(job.intensities), count, false);
    auto importMarkers = itk::ImportImageFilter<uint8_t, D>::New();
    importMarkers->SetRegion(region);
    importMarkers->SetSpacing(spacing);
    importMarkers->SetImportPointer(const_cast<uint8_t *>(job.markers), count, false);

    // ITK's sigmas are in physical units, so the finest axis sets the scale. With spacing 0.5,
    // 0.5, 2 the gradient's sigma is 0.5: one voxel in the plane, a quarter of a voxel across it.
    double minSpacing = job.spacing[0];
    for (int i = 1; i < D; ++i)
        minSpacing = std::min(minSpacing, job.spacing[i]);
    typename FloatImage::Pointer input = importFloat->GetOutput();
    // Declared outside the block because an ITK output holds only a weak reference to its filter;
    // a filter released at the end of the block would drop out of the pipeline. It stays null when
    // smoothing is off, which is tested below.
    typename itk::SmoothingRecursiveGaussianImageFilter<FloatImage, FloatImage>::Pointer smooth;
    if (job.smoothing > 0) {
        smooth = itk::SmoothingRecursiveGaussianImageFilter<FloatImage, FloatImage>::New();
        smooth->SetInput(input);
        // Smoothing counts in tenths of the smallest spacing: 10 at 0.5 mm gives a sigma of 0.5
        // mm.
        smooth->SetSigma(0.1 * job.smoothing * minSpacing);
        input = smooth->GetOutput();
    }
    auto gradient
        = itk::GradientMagnitudeRecursiveGaussianImageFilter<FloatImage, FloatImage>::New();
    gradient->SetInput(input);
    gradient->SetSigma(minSpacing);
    auto flood = itk::MorphologicalWatershedFromMarkersImageFilter<FloatImage, LabelImage>::New();
    flood->SetInput(gradient->GetOutput());
    flood->SetMarkerImage(importMarkers->GetOutput());
    // Without a watershed line no voxels are set to 0 to separate neighbouring basins. Not fully
    // connected means that the flooding spreads through faces only, 4 neighbours in 2D and 6 in
    // 3D.
    flood->SetMarkWatershedLine(false);
    flood->SetFullyConnected(false);

    // Progress and abort: the gradient counts for a third, the flooding for the rest.
    const auto observe = [&](itk::ProcessObject *filter, double start, double weight) {
        auto observer = itk::CStyleCommand::New();
        struct Context
        {
            itk::ProcessObject *filter;
            double start, weight;
            const WatershedInput *job;
            const std::function<void(double)> *progress;
        };
        auto *context = new Context{filter, start, weight, &job, &progress};
        observer->SetClientData(context);
        // The command owns the context and frees it when it is destroyed itself.
        observer->SetClientDataDeleteCallback([](void *p) { delete static_cast<Context *>(p); });
        observer->SetConstCallback([](const itk::Object *, const itk::EventObject &, void *p) {
            auto *c = static_cast<Context *>(p);
            if (c->job->abort->load())
                c->filter->AbortGenerateDataOn();
            (*c->progress)(c->start + c->weight * c->filter->GetProgress());
        });
        filter->AddObserver(itk::ProgressEvent(), observer);
    };
    if (smooth)
        observe(smooth, 0.0, 0.1);
    observe(gradient, smooth ? 0.1 : 0.0, smooth ? 0.25 : 0.35);
    observe(flood, 0.35, 0.65);
    flood->Update();
    const LabelImage *out = flood->GetOutput();
    // The output buffer belongs to the filter and goes with it on return, hence the copy.
    return std::vector<uint8_t>(out->GetBufferPointer(), out->GetBufferPointer() + count);
}

// Picks the dimension, with 3 giving the volume version and everything else the 2D one, and turns
// standard exceptions into outcomes. labels is assigned only after watershed() has returned, so it
// keeps its former contents on failure.
WatershedOutcome computeWatershed(const WatershedInput &input,
                                  const std::function<void(double)> &progress,
                                  std::vector<uint8_t> &labels)
{
    try {
        labels
            = input.dimensions == 3 ? watershed<3>(input, progress) : watershed<2>(input, progress);
    } catch (const itk::ProcessAborted &) {
        // ProcessAborted also derives from std::exception, so its handler has to come first or it
        // would be reported as Failed.
        return WatershedOutcome::Aborted;
    } catch (const std::exception &) {
        return WatershedOutcome::Failed;
    }
    return WatershedOutcome::Completed;
}

}  // namespace

}  // namespace Quarvex::Seg::detail

// C linkage and default visibility keep the symbol's name plain and exported, so that it can be
// looked up at run time. The table is a static built on the first call; the returned pointer is
// valid only while the module stays loaded.
extern "C" __attribute__((visibility("default")))
const Quarvex::Seg::detail::WatershedBackend::Api *
quarvexSegItkBackend()
{
    using namespace Quarvex::Seg::detail;
    static const WatershedBackend::Api api = [] {
        WatershedBackend::Api a;
        a.run = &computeWatershed;
        return a;
    }();
    return &api;
}
