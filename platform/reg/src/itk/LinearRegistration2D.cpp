#include "LinearRegistrationItk.h"

namespace Quarvex::RegDetail {

std::optional<LinearResult> itkRegisterLinear2D(const PlainImage &fixed, const PlainImage &moving,
                                                const LinearOptions &options, Progress *progress,
                                                std::string &error)
{
    if (options.affine)
        return run<2, itk::AffineTransform<double, 2>>(fixed, moving, options, progress, error);
    return run<2, itk::Euler2DTransform<double>>(fixed, moving, options, progress, error);
}

}  // namespace Quarvex::RegDetail
