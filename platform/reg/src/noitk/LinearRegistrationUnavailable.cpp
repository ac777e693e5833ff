#include "../LinearRegistration.h"

namespace Quarvex::RegDetail {

std::optional<LinearResult> registerLinear2D(const PlainImage &, const PlainImage &,
                                             const LinearOptions &, Progress *, std::string &error)
{
    error = "Image registration is not available in this build";
    return std::nullopt;
}

std::optional<LinearResult> registerLinear3D(const PlainImage &, const PlainImage &,
                                             const LinearOptions &, Progress *, std::string &error)
{
    error = "Image registration is not available in this build";
    return std::nullopt;
}

std::optional<PlainField> registerDemons2D(const PlainImage &, const PlainImage &,
                                           const PlainField &, const DemonsOptions &, Progress *,
                                           std::string &error)
{
    error = "Image registration is not available in this build";
    return std::nullopt;
}

std::optional<PlainField> registerDemons3D(const PlainImage &, const PlainImage &,
                                           const PlainField &, const DemonsOptions &, Progress *,
                                           std::string &error)
{
    error = "Image registration is not available in this build";
    return std::nullopt;
}

}  // namespace Quarvex::RegDetail
