#pragma once

// Linear and deformable registration as plain values. The ITK side is the module
// libQuarvexRegItk.so (src/itk/), opened when the first registration runs
// (LinearRegistrationLoader.cpp), so that ITK is not loaded with this library.

#include <Quarvex/Core/Error.h>

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace Quarvex {

class Progress;

namespace RegDetail {

enum class Similarity { MeanSquares, Correlation, MutualInformation };

struct LinearOptions
{
    bool affine = false;
    Similarity similarity = Similarity::Correlation;
};

// A frame as plain values, so that ITK's translation units include none of our headers that
// bring their own Eigen (ITK carries another one).
struct PlainImage
{
    std::vector<float> values;  // original values of the first channel, x fastest
    std::array<int, 3> size{};
    std::array<double, 3> origin{};     // world position of voxel (0, 0, 0)
    std::array<double, 3> spacing{};    // mm per voxel
    std::array<double, 9> direction{};  // row-major; column a is the world direction of axis a
};

struct LinearResult
{
    std::array<double, 16> transformation{};  // row-major, fixed world → moving world
    double initialMetric = 0.0;
    double finalMetric = 0.0;
};

/// Registers two images of the same dimension; Cancelled when the task is cancelled, Failed when
/// ITK fails or the module cannot be loaded.
Utils::Expected<LinearResult, Error> registerLinear2D(const PlainImage &fixed,
                                                      const PlainImage &moving,
                                                      const LinearOptions &options,
                                                      Progress *progress);
Utils::Expected<LinearResult, Error> registerLinear3D(const PlainImage &fixed,
                                                      const PlainImage &moving,
                                                      const LinearOptions &options,
                                                      Progress *progress);

using LinearFunction
    = Utils::Expected<LinearResult, Error> (*)(const PlainImage &, const PlainImage &,
                                               const LinearOptions &, Progress *);

struct DemonsOptions
{
    int numLevels = 3;       // pyramid levels; level 1 is full resolution
    int minLevel = 1;        // the finest level registered (coarser levels only above it)
    int halfKernelSize = 3;  // half width of the field's Gaussian smoothing, in voxels
    int maxIterations = 50;  // per level
    bool verbose = false;
};

/// A displacement field on the fixed image's grid: three floats per voxel (x fastest), the world
/// displacement in mm (z is 0 in 2D). The fixed image at x matches the moving image at x + d(x).
using PlainField = std::vector<float>;

/// Diffeomorphic demons from `initial` (a field as above, or empty for zero) to the field that
/// matches the moving image onto the fixed one; fails as registerLinear2D().
Utils::Expected<PlainField, Error>
registerDemons2D(const PlainImage &fixed, const PlainImage &moving, const PlainField &initial,
                 const DemonsOptions &options, Progress *progress);
Utils::Expected<PlainField, Error>
registerDemons3D(const PlainImage &fixed, const PlainImage &moving, const PlainField &initial,
                 const DemonsOptions &options, Progress *progress);

using DemonsFunction
    = Utils::Expected<PlainField, Error> (*)(const PlainImage &, const PlainImage &,
                                             const PlainField &, const DemonsOptions &, Progress *);

// The module's side, with the same contract as registerLinear2D and registerLinear3D.
Utils::Expected<LinearResult, Error> itkRegisterLinear2D(const PlainImage &fixed,
                                                         const PlainImage &moving,
                                                         const LinearOptions &options,
                                                         Progress *progress);
Utils::Expected<LinearResult, Error> itkRegisterLinear3D(const PlainImage &fixed,
                                                         const PlainImage &moving,
                                                         const LinearOptions &options,
                                                         Progress *progress);

Utils::Expected<PlainField, Error>
itkRegisterDemons2D(const PlainImage &fixed, const PlainImage &moving, const PlainField &initial,
                    const DemonsOptions &options, Progress *progress);
Utils::Expected<PlainField, Error>
itkRegisterDemons3D(const PlainImage &fixed, const PlainImage &moving, const PlainField &initial,
                    const DemonsOptions &options, Progress *progress);

namespace RegistrationBackend {

constexpr const char *kModuleFile = "libQuarvexRegItk.so";
constexpr const char *kEntryPoint = "quarvexRegItkBackend";

struct Api
{
    /// sizeof(Api) in the module: a module built from other sources is refused.
    std::size_t size = sizeof(Api);
    LinearFunction linear2D = nullptr;
    LinearFunction linear3D = nullptr;
    DemonsFunction demons2D = nullptr;
    DemonsFunction demons3D = nullptr;
};

using EntryPoint = const Api *(*)();

}  // namespace RegistrationBackend

}  // namespace RegDetail
}  // namespace Quarvex
