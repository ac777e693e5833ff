/*
 * Reports label surfaces as unavailable and answers any extraction request with an empty surface.
 */
#include "../LabelSurface.h"

namespace Quarvex::ImagingDetail {

bool labelSurfaceAvailable()
{
    return false;
}

LabelSurface extractLabelSurface(const TypedImage<uint8_t> &, uint8_t, const Eigen::Vector3i &,
                                 const Eigen::Vector3i &)
{
    return {};
}

}  // namespace Quarvex::ImagingDetail
