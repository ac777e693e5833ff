/*
 * Compiles the demons template for two dimensions behind a plain function whose signature has no
 * ITK types.
 */
#include "DemonsRegistrationItk.h"

namespace Quarvex::RegDetail {

Utils::Expected<PlainField, Error>
itkRegisterDemons2D(const PlainImage &fixed, const PlainImage &moving, const PlainField &initial,
                    const DemonsOptions &options, Progress *progress)
{
    return runDemons<2>(fixed, moving, initial, options, progress);
}

}  // namespace Quarvex::RegDetail
