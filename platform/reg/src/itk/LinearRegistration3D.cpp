/*
 * Compiles the linear registration template for three dimensions and picks the transform type, and
 * with it the degrees of freedom, from the options.
 */
#include "LinearRegistrationItk.h"

namespace Quarvex::RegDetail {

Utils::Expected<LinearResult, Error> itkRegisterLinear3D(const PlainImage &fixed,
                                                         const PlainImage &moving,
                                                         const LinearOptions &options,
                                                         Progress *progress)
{
    if (options.affine)
        return run<3, itk::AffineTransform<double, 3>>(fixed, moving, options, progress);
    // Rigid: three angles and three translations, against the affine transform's twelve
    // parameters.
    return run<3, itk::Euler3DTransform<double>>(fixed, moving, options, progress);
}

}  // namespace Quarvex::RegDetail
