#pragma once

#include <Quarvex/Core/Error.h>
#include <Quarvex/Core/Expected.h>

#include <memory>

namespace Quarvex {
class Algorithm;
class DataList;
class PointCloud;
class SharedImageSet;
class SignalReceiver;
}  // namespace Quarvex

/// The platform's registration library is opened by the first of these calls, from the tool step
/// that first registers or links images, so that `--version` and start-up never load it. When it
/// cannot be opened, every call gives the error that names why (logged once, in the category
/// "Registration").
namespace Quarvex::RegistrationModule {

/// Opens the library now (each function below does so itself): nothing, or why it cannot be.
Utils::Expected<void, Error> open();

/// An image registration (`model` ImageRegistration::Linear or ImageRegistration::Deformable;
/// with `updateMoving` compute() moves the moving set), to configure and compute.
Utils::Expected<std::unique_ptr<Algorithm>, Error>
imageRegistration(SharedImageSet *fixed, SharedImageSet *moving, int model, bool updateMoving);

/// The first alignment by intensity centroids (RegistrationInitAlgorithm), to compute.
Utils::Expected<std::unique_ptr<Algorithm>, Error> registrationInit(const SharedImageSet *fixed,
                                                                    SharedImageSet *moving);

/// The second image set of `data` follows every pose change of the first while the returned
/// object lives (LinkPose).
Utils::Expected<std::unique_ptr<SignalReceiver>, Error> linkPose(const DataList &data);

/// Moves `moving` onto `fixed` by a deformable ICP with its defaults but `rigidInitialisation`;
/// whether it converged.
Utils::Expected<bool, Error> deformableIcp(PointCloud &fixed, PointCloud &moving,
                                           bool rigidInitialisation);

}  // namespace Quarvex::RegistrationModule
