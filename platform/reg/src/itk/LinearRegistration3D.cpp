#include "LinearRegistrationItk.h"

namespace Quarvex::RegDetail {

std::optional<LinearResult> itkRegisterLinear3D(const PlainImage &fixed, const PlainImage &moving,
                                                const LinearOptions &options, Progress *progress,
                                                std::string &error)
{
    if (options.affine)
        return run<3, itk::AffineTransform<double, 3>>(fixed, moving, options, progress, error);
    return run<3, itk::Euler3DTransform<double>>(fixed, moving, options, progress, error);
}

}  // namespace Quarvex::RegDetail
