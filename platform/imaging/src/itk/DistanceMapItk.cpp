// The ITK side of distance maps: part of the module libQuarvexImagingItk.so.
#include "../DistanceMapBackend.h"

#include <itkImage.h>
#include <itkImportImageFilter.h>
#include <itkSignedMaurerDistanceMapImageFilter.h>

#include <algorithm>
#include <exception>
#include <vector>

namespace Quarvex::ImagingDetail {

namespace {

using Mask = itk::Image<uint8_t, 2>;
using Distance = itk::Image<float, 2>;

/// Distance of every pixel to the nearest set pixel of `mask` (0 on set pixels).
std::vector<float> distanceToSet(const uint8_t *mask, int width, int height,
                                 const double spacing[2])
{
    const std::size_t count = std::size_t(width) * height;
    // The import filter wraps the caller's buffer without copying it. The final `false` leaves
    // ownership with the caller, so `mask` has to stay alive until Update() has run.
    auto import = itk::ImportImageFilter<uint8_t, 2>::New();
    itk::ImportImageFilter<uint8_t, 2>::RegionType region;
    region.SetSize({{itk::SizeValueType(width), itk::SizeValueType(height)}});
    import->SetRegion(region);
    const double itkSpacing[2] = {spacing[0], spacing[1]};
    import->SetSpacing(itkSpacing);
    import->SetImportPointer(const_cast<uint8_t *>(mask), count, false);
    auto map = itk::SignedMaurerDistanceMapImageFilter<Mask, Distance>::New();
    map->SetInput(import->GetOutput());
    map->SetBackgroundValue(0);
    map->SetSquaredDistance(false);
    map->SetUseImageSpacing(true);
    // Pixels outside the set get positive distances and those inside get negative ones, which the
    // copy below turns into 0.
    map->SetInsideIsPositive(false);
    // Small slices run on the calling thread: waking ITK's pool costs more.
    if (count < (std::size_t(1) << 16))
        map->SetNumberOfWorkUnits(1);
    map->Update();
    // The buffer belongs to the filter's output and goes away with it, hence the copy into a
    // vector.
    const float *values = map->GetOutput()->GetBufferPointer();
    std::vector<float> out(count);
    for (std::size_t i = 0; i < count; ++i)
        out[i] = mask[i] ? 0.0f : std::max(values[i], 0.0f);
    return out;
}

// Signed distance to the mask's outline: negative on set pixels, positive elsewhere. `distances`
// is written in the last loop, after both maps have succeeded, so a caught exception returns false
// with the buffer untouched.
bool computeSignedDistance2D(const uint8_t *mask, int width, int height, const double *spacing,
                             float *distances)
{
    try {
        const std::size_t count = std::size_t(width) * height;
        std::vector<uint8_t> inside(count), outside(count);
        bool anyInside = false, anyOutside = false;
        for (std::size_t i = 0; i < count; ++i) {
            inside[i] = mask[i] ? 1 : 0;
            outside[i] = mask[i] ? 0 : 1;
            anyInside = anyInside || inside[i];
            anyOutside = anyOutside || outside[i];
        }
        // Without a set pixel, or without an unset one, there is no nearest pixel to measure to,
        // so a constant of the image's longer side times the larger spacing takes its place. An
        // empty 4 x 8 mask with spacing 1 gives 8, and each distance becomes 7.5.
        const float far = float(std::max(width, height) * std::max(spacing[0], spacing[1]));
        const std::vector<float> toInside
            = anyInside ? distanceToSet(inside.data(), width, height, spacing)
                        : std::vector<float>(count, far);
        const std::vector<float> toOutside
            = anyOutside ? distanceToSet(outside.data(), width, height, spacing)
                         : std::vector<float>(count, far);
        // Pixel centres on either side of the outline are half a pixel from it.
        const float half = 0.5f * float(std::min(spacing[0], spacing[1]));
        // With spacing 1, two neighbours across the outline are 1 apart: the set one gets 0.5 - 1
        // = -0.5, the other 1 - 0.5 = 0.5, and zero falls midway between them.
        for (std::size_t i = 0; i < count; ++i)
            distances[i] = inside[i] ? half - toOutside[i] : toInside[i] - half;
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

}  // namespace

}  // namespace Quarvex::ImagingDetail

// C linkage keeps the name unmangled, so the function can be looked up by name in the loaded
// module. The table it returns is a function-local static, built on the first call; the caller
// must not free it.
extern "C" __attribute__((visibility("default")))
const Quarvex::ImagingDetail::DistanceBackend::Api *
quarvexImagingItkDistance()
{
    using namespace Quarvex::ImagingDetail;
    static const DistanceBackend::Api api = [] {
        DistanceBackend::Api a;
        a.signedDistance2D = &computeSignedDistance2D;
        return a;
    }();
    return &api;
}
