/*
 * Exports one C-linkage function that hands out a table for creating the registration algorithms
 * and the pose link, and for running deformable ICP. The creators return owning base-class
 * pointers, whereas ICP runs to its end inside the call.
 */
#include <Quarvex/Reg/DeformableIcpAlgorithm.h>
#include <Quarvex/Reg/ImageRegistration.h>
#include <Quarvex/Reg/LinkPose.h>
#include <Quarvex/Reg/RegFront.h>
#include <Quarvex/Reg/RegistrationInitAlgorithm.h>

extern "C" __attribute__((visibility("default"))) const Quarvex::RegFront::Api *quarvexRegFront()
{
    using namespace Quarvex;
    // The initialisers are positional, so their order must follow the members of RegFront::Api.
    // Being static, the table outlives the call that returns its address.
    static const RegFront::Api api{
        sizeof(RegFront::Api),
        [](SharedImageSet *fixed, SharedImageSet *moving, int model,
           bool updateMoving) -> std::unique_ptr<Algorithm> {
            return std::make_unique<ImageRegistration>(fixed, moving, model, updateMoving);
        },
        [](const SharedImageSet *fixed, SharedImageSet *moving) -> std::unique_ptr<Algorithm> {
            return std::make_unique<RegistrationInitAlgorithm>(fixed, moving);
        },
        [](const DataList &data) -> std::unique_ptr<SignalReceiver> {
            return std::make_unique<LinkPose>(data);
        },
        [](PointCloud &fixed, PointCloud &moving, bool rigidInitialisation) {
            DeformableIcpAlgorithm icp(fixed, moving);
            icp.rigidInitialisation = rigidInitialisation;
            return icp.compute();
        }};
    return &api;
}
