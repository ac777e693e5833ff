/*
 * Answers all four registration calls with an error of code Failed and does no other work. The
 * functions have the signatures declared in LinearRegistration.h, so a caller links as usual and
 * learns that registration is absent from the returned Expected, which it has to check before it
 * reads a result.
 */
#include "../LinearRegistration.h"

namespace Quarvex::RegDetail {

// The parameters are unnamed because nothing reads them: the images are not looked at and Progress
// gets no call.
Utils::Expected<LinearResult, Error> registerLinear2D(const PlainImage &, const PlainImage &,
                                                      const LinearOptions &, Progress *)
{
    return makeError(Error::Code::Failed, "Image registration is not available in this build");
}

Utils::Expected<LinearResult, Error> registerLinear3D(const PlainImage &, const PlainImage &,
                                                      const LinearOptions &, Progress *)
{
    return makeError(Error::Code::Failed, "Image registration is not available in this build");
}

Utils::Expected<PlainField, Error> registerDemons2D(const PlainImage &, const PlainImage &,
                                                    const PlainField &, const DemonsOptions &,
                                                    Progress *)
{
    return makeError(Error::Code::Failed, "Image registration is not available in this build");
}

Utils::Expected<PlainField, Error> registerDemons3D(const PlainImage &, const PlainImage &,
                                                    const PlainField &, const DemonsOptions &,
                                                    Progress *)
{
    return makeError(Error::Code::Failed, "Image registration is not available in this build");
}

}  // namespace Quarvex::RegDetail
