// The ITK side of the label-map refinement: part of the module libQuarvexSegItk.so.
#include "../RefinementBackend.h"

#include <itkConnectedComponentImageFilter.h>
#include <itkImage.h>
#include <itkImportImageFilter.h>
#include <itkRelabelComponentImageFilter.h>
#include <itkSignedMaurerDistanceMapImageFilter.h>
#include <itkSmoothingRecursiveGaussianImageFilter.h>

#include <algorithm>
#include <exception>
#include <limits>
#include <vector>

namespace Quarvex::Seg::detail {

namespace {

// Below this many voxels the filters run on the calling thread: waking ITK's pool costs more.
constexpr std::size_t kThreadedVoxels = std::size_t(1) << 18;

// Called before each filter's update, since the number of work units takes effect when the filter
// runs. A box of exactly 262144 voxels, such as 64 x 64 x 64, keeps ITK's default.
template <class Filter> void limitThreads(Filter *filter, const MaskBox &box)
{
    if (box.count < kThreadedVoxels)
        filter->SetNumberOfWorkUnits(1);
}

// Presents the caller's pixels as an ITK image without copying them. The `false` passed with the
// pointer leaves ownership with the caller, so the buffer must outlive every filter that reads the
// image. With D = 2 only the first two extents are used.
template <class T, int D> typename itk::Image<T, D>::Pointer wrap(const MaskBox &box, T *pixels)
{
    auto import = itk::ImportImageFilter<T, D>::New();
    typename itk::ImportImageFilter<T, D>::RegionType region;
    typename itk::ImportImageFilter<T, D>::SizeType size;
    for (int i = 0; i < D; ++i)
        size[i] = itk::SizeValueType(box.extent[i]);
    region.SetSize(size);
    import->SetRegion(region);
    import->SetImportPointer(pixels, box.count, false);
    import->Update();
    typename itk::Image<T, D>::Pointer image = import->GetOutput();
    // Cuts the image loose from the import filter, which goes away on return; a later update
    // downstream then does not reach back to it.
    image->DisconnectPipeline();
    return image;
}

// The relabelling numbers components by falling size, so that label 1 is the largest, and gives
// those below minSize the label 0. With sizes 50, 20 and 3, minSize 5 and maxCount 1, the labels
// are 1, 2 and 0, and just the 50 voxels stay. A maxCount of 0 or less sets no limit on the
// number.
template <int D> void keepComponentsD(MaskBox &box, int maxCount, std::size_t minSize)
{
    using Mask = itk::Image<uint8_t, D>;
    using Labels = itk::Image<uint32_t, D>;
    auto components = itk::ConnectedComponentImageFilter<Mask, Labels>::New();
    components->SetInput(wrap<uint8_t, D>(box, box.mask));
    // Voxels must share a face (an edge in 2D) to be connected; those touching at a corner count
    // as separate components.
    components->SetFullyConnected(false);
    limitThreads(components.GetPointer(), box);
    auto ranked = itk::RelabelComponentImageFilter<Labels, Labels>::New();
    ranked->SetInput(components->GetOutput());
    ranked->SetMinimumObjectSize(itk::SizeValueType(minSize));
    limitThreads(ranked.GetPointer(), box);
    ranked->Update();
    const uint32_t *labels = ranked->GetOutput()->GetBufferPointer();
    const uint32_t last = maxCount > 0 ? uint32_t(maxCount) : std::numeric_limits<uint32_t>::max();
    for (std::size_t i = 0; i < box.count; ++i)
        box.mask[i] = labels[i] != 0 && labels[i] <= last ? 1 : 0;
}

// The sizes come out largest first, without the background; an empty mask gives an empty list.
template <int D> void componentSizesD(const MaskBox &box, std::vector<std::size_t> &sizes)
{
    using Mask = itk::Image<uint8_t, D>;
    using Labels = itk::Image<uint32_t, D>;
    auto components = itk::ConnectedComponentImageFilter<Mask, Labels>::New();
    components->SetInput(wrap<uint8_t, D>(box, box.mask));
    components->SetFullyConnected(false);
    limitThreads(components.GetPointer(), box);
    auto ranked = itk::RelabelComponentImageFilter<Labels, Labels>::New();
    ranked->SetInput(components->GetOutput());
    limitThreads(ranked.GetPointer(), box);
    ranked->Update();
    sizes.clear();
    for (const auto size : ranked->GetSizeOfObjectsInPixels())
        sizes.push_back(std::size_t(size));
}

// In a 5 x 5 box with a closed 3 x 3 ring in the middle, the background has two components: the 16
// border pixels and the centre, which gets filled.
template <int D> void fillHolesD(MaskBox &box)
{
    // Holes are the background's components that do not reach the box's border.
    using Mask = itk::Image<uint8_t, D>;
    using Labels = itk::Image<uint32_t, D>;
    std::vector<uint8_t> outside(box.count);
    for (std::size_t i = 0; i < box.count; ++i)
        outside[i] = box.mask[i] ? 0 : 1;
    auto components = itk::ConnectedComponentImageFilter<Mask, Labels>::New();
    components->SetInput(wrap<uint8_t, D>(box, outside.data()));
    components->SetFullyConnected(false);
    limitThreads(components.GetPointer(), box);
    components->Update();
    const uint32_t *labels = components->GetOutput()->GetBufferPointer();
    // One more than the number of components, because label 0, the mask's own voxels, is used as
    // an index too.
    std::vector<uint8_t> reachesBorder(std::size_t(components->GetObjectCount()) + 1, 0);
    const std::size_t nx = std::size_t(box.extent[0]), ny = std::size_t(box.extent[1]);
    const std::size_t nz = std::size_t(box.extent[2]);
    for (std::size_t z = 0; z < nz; ++z)
        for (std::size_t y = 0; y < ny; ++y) {
            const std::size_t start = nx * (y + ny * z);
            // The z test is for 3D only: in 2D the single slice has z = 0, so every row would
            // count as border and no hole would be found.
            const bool borderRow = y == 0 || y + 1 == ny || (D == 3 && (z == 0 || z + 1 == nz));
            if (borderRow) {
                for (std::size_t x = 0; x < nx; ++x)
                    reachesBorder[labels[start + x]] = 1;
            } else {
                // Any other row meets the border at its two ends only.
                reachesBorder[labels[start]] = 1;
                reachesBorder[labels[start + nx - 1]] = 1;
            }
        }
    for (std::size_t i = 0; i < box.count; ++i)
        if (labels[i] != 0 && !reachesBorder[labels[i]])
            box.mask[i] = 1;
}

// Distances are squared and in voxels: a voxel 3 steps in x and 4 in y from the nearest mask voxel
// gets 25.
template <int D> void squaredDistanceD(const MaskBox &box, float *distances)
{
    using Mask = itk::Image<uint8_t, D>;
    using Distance = itk::Image<float, D>;
    // Without a mask voxel there is nothing to measure to, so every voxel gets the largest float,
    // farther than any real distance.
    if (std::none_of(box.mask, box.mask + box.count, [](uint8_t v) { return v != 0; })) {
        std::fill_n(distances, box.count, std::numeric_limits<float>::max());
        return;
    }
    auto map = itk::SignedMaurerDistanceMapImageFilter<Mask, Distance>::New();
    map->SetInput(wrap<uint8_t, D>(box, box.mask));
    map->SetBackgroundValue(0);
    map->SetSquaredDistance(true);
    map->SetUseImageSpacing(false);
    // Outside is positive, inside negative; the loop below turns the inside into 0.
    map->SetInsideIsPositive(false);
    limitThreads(map.GetPointer(), box);
    map->Update();
    const float *values = map->GetOutput()->GetBufferPointer();
    for (std::size_t i = 0; i < box.count; ++i)
        distances[i] = box.mask[i] ? 0.0f : std::max(values[i], 0.0f);
}

// Blurs a float copy of the mask and cuts it at one half, which leaves flat faces in place, rounds
// corners and drops specks: at sigma 1 a lone voxel in 3D falls to about 0.06. The mask must hold
// 0 and 1 for the cut to fit. Sigma is in voxels, as the wrapped image has unit spacing.
template <int D> void gaussianD(MaskBox &box, double sigma)
{
    using Real = itk::Image<float, D>;
    std::vector<float> values(box.mask, box.mask + box.count);
    auto smooth = itk::SmoothingRecursiveGaussianImageFilter<Real, Real>::New();
    smooth->SetInput(wrap<float, D>(box, values.data()));
    smooth->SetSigma(sigma);
    limitThreads(smooth.GetPointer(), box);
    // ITK's recursive Gaussian throws when an axis has fewer than four voxels; guarded() turns
    // that into false.
    smooth->Update();
    const float *out = smooth->GetOutput()->GetBufferPointer();
    for (std::size_t i = 0; i < box.count; ++i)
        box.mask[i] = out[i] >= 0.5f ? 1 : 0;
}

// Keeps exceptions, ITK's included, from leaving the module. The functions that change the mask
// write to it only after their filters have finished, so on false it is as it was.
template <class F> bool guarded(F &&f)
{
    try {
        f();
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

// As in the wrappers below, any dimension count other than 3 takes the 2D path.
bool keepComponents(MaskBox &box, int maxCount, std::size_t minSize)
{
    return guarded([&] {
        box.dimensions == 3 ? keepComponentsD<3>(box, maxCount, minSize)
                            : keepComponentsD<2>(box, maxCount, minSize);
    });
}

bool componentSizes(const MaskBox &box, std::vector<std::size_t> &sizes)
{
    return guarded([&] {
        box.dimensions == 3 ? componentSizesD<3>(box, sizes) : componentSizesD<2>(box, sizes);
    });
}

bool fillHoles(MaskBox &box)
{
    return guarded([&] { box.dimensions == 3 ? fillHolesD<3>(box) : fillHolesD<2>(box); });
}

bool squaredDistanceToMask(const MaskBox &box, float *distances)
{
    return guarded([&] {
        box.dimensions == 3 ? squaredDistanceD<3>(box, distances)
                            : squaredDistanceD<2>(box, distances);
    });
}

bool gaussianThreshold(MaskBox &box, double sigma)
{
    return guarded(
        [&] { box.dimensions == 3 ? gaussianD<3>(box, sigma) : gaussianD<2>(box, sigma); });
}

}  // namespace

}  // namespace Quarvex::Seg::detail

// C linkage keeps the symbol's name unmangled and default visibility exports it, so it can be
// looked up by name in the loaded library.
extern "C" __attribute__((visibility("default")))
const Quarvex::Seg::detail::RefinementBackend::Api *
quarvexSegItkRefinement()
{
    using namespace Quarvex::Seg::detail;
    // Built once, at the first call; being static, the table stays valid for callers as long as
    // the module is loaded.
    static const RefinementBackend::Api api = [] {
        RefinementBackend::Api a;
        a.keepComponents = &keepComponents;
        a.componentSizes = &componentSizes;
        a.fillHoles = &fillHoles;
        a.squaredDistanceToMask = &squaredDistanceToMask;
        a.gaussianThreshold = &gaussianThreshold;
        return a;
    }();
    return &api;
}
