/*
 * Compiles the linear registration template for two dimensions and picks the transform type, and
 * with it the degrees of freedom, from the options.
 */
#include "LinearRegistrationItk.h"

namespace Quarvex::RegDetail {

Utils::Expected<LinearResult, Error> itkRegisterLinear2D(const PlainImage &fixed,
                                                         const PlainImage &moving,
                                                         const LinearOptions &options,
                                                         Progress *progress)
{
    if (options.affine)
        return run<2, itk::AffineTransform<double, 2>>(fixed, moving, options, progress);
    // Rigid: one angle and two translations, against the affine transform's six parameters.
    return run<2, itk::Euler2DTransform<double>>(fixed, moving, options, progress);
}

}  // namespace Quarvex::RegDetail
