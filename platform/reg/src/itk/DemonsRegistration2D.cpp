#include "DemonsRegistrationItk.h"

namespace Quarvex::RegDetail {

std::optional<PlainField> itkRegisterDemons2D(const PlainImage &fixed, const PlainImage &moving,
                                              const PlainField &initial,
                                              const DemonsOptions &options, Progress *progress,
                                              std::string &error)
{
    return runDemons<2>(fixed, moving, initial, options, progress, error);
}

}  // namespace Quarvex::RegDetail
