#pragma once

#include <cstddef>
#include <memory>

namespace Quarvex {

class Algorithm;
class DataList;
class PointCloud;
class SharedImageSet;
class SignalReceiver;

/// The registration library (libQuarvexReg.so) as a program sees it that opens it when it first
/// registers or links images rather than linking it: its entry point hands out this table. The
/// objects it makes are used through their base classes (an Algorithm is configured, computed
/// and asked for its status; a link lives as long as the object).
namespace RegFront {

constexpr const char *kModuleFile = "libQuarvexReg.so";
constexpr const char *kEntryPoint = "quarvexRegFront";

struct Api
{
    /// sizeof(Api) in the library: a library built from other sources is refused.
    std::size_t size = sizeof(Api);

    /// An ImageRegistration (see its constructor; `model` ImageRegistration::Linear or
    /// ImageRegistration::Deformable).
    std::unique_ptr<Algorithm> (*imageRegistration)(SharedImageSet *fixed, SharedImageSet *moving,
                                                    int model, bool updateMoving);
    /// A RegistrationInitAlgorithm (see its constructor).
    std::unique_ptr<Algorithm> (*registrationInit)(const SharedImageSet *fixed,
                                                   SharedImageSet *moving);
    /// A LinkPose on `data` (see its constructor): the link holds while the object lives.
    std::unique_ptr<SignalReceiver> (*linkPose)(const DataList &data);
    /// Runs a DeformableIcpAlgorithm with its defaults but `rigidInitialisation`; its result.
    bool (*deformableIcp)(PointCloud &fixed, PointCloud &moving, bool rigidInitialisation);
};

}  // namespace RegFront
}  // namespace Quarvex
