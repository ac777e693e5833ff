#pragma once

namespace Quarvex::BaseAlgorithms {

/// The general-purpose algorithms of the factory "Base", for workspaces and hosts. Each takes
/// one image set (LoadFile and Fail take no data) and puts its result in its output:
///
///   "Base.Threshold"     "lower", "upper" (original values, inclusive), "value" (1):
///                        an unsigned 8-bit label map, `value` inside the range, 0 elsewhere
///   "Base.Copy"          a full copy
///   "Base.Crop"          "cropLower", "cropUpper": voxels cut off at each end of each axis
///   "Base.Morphology"    "opMode" (0 dilation, 1 erosion, 2 opening, 3 closing), "opSize"
///   "Base.ReplaceValues" "sources", "targets": a copy with each source value replaced
///   "Base.LoadFile"      "location": the data of a file (a relative path resolves against the
///                        working folder)
///   "Base.Fail"          fails (status 1); for tests of failing runs
///
/// Registered when the framework library loads; calling this again does nothing.
void registerBaseAlgorithms();

}  // namespace Quarvex::BaseAlgorithms
