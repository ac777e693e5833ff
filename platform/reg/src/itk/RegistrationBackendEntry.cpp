// The entry point of libQuarvexRegItk.so, the only symbol the module exports.
#include "../LinearRegistration.h"

extern "C" __attribute__((visibility("default")))
const Quarvex::RegDetail::RegistrationBackend::Api *
quarvexRegItkBackend()
{
    using namespace Quarvex::RegDetail;
    static const RegistrationBackend::Api api = [] {
        RegistrationBackend::Api a;
        a.linear2D = &itkRegisterLinear2D;
        a.linear3D = &itkRegisterLinear3D;
        a.demons2D = &itkRegisterDemons2D;
        a.demons3D = &itkRegisterDemons3D;
        return a;
    }();
    return &api;
}
