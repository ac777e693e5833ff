/*
 * Reports failure for each request and leaves the distance buffer untouched.
 */
#include "../DistanceMapBackend.h"

namespace Quarvex::ImagingDetail {

bool signedDistance2D(const uint8_t *, int, int, const double *, float *)
{
    return false;
}

}  // namespace Quarvex::ImagingDetail
