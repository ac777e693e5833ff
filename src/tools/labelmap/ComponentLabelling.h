#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace Quarvex {

struct ImageDescriptor;
template <class T> class TypedImage;

/// Splits an 8-bit image into face-connected components (6 neighbours in a volume, 4 in a
/// slice) and numbers them by size. Safe on any thread; each call owns its working memory.
namespace ComponentLabelling {

/// Two face neighbours connect when their values have the same class.
using Classes = std::array<uint8_t, 256>;

/// Every value a class of its own.
Classes distinctValues();
/// The background (0) and the locked values form one class; every other value one of its own.
Classes lockedAsBackground(const std::array<bool, 256> &locked);

/// Voxel indices are 32-bit: an image of this many voxels or more is refused.
constexpr std::size_t kVoxelLimit = 2147483647;

/// Whether an image of this size can be labelled: fewer than kVoxelLimit voxels.
bool fits(const ImageDescriptor &descriptor);

/// Labels the single-channel `input` into `output` (same width, height and slices). The
/// components of at least `minimumSize` voxels, largest first, get the numbers 0, 1, ..., at
/// most `maximumCount` of them (negative: all; never more than 256); every other voxel gets 0.
/// Returns the number of components kept.
///
/// Of two components of equal size the first is the one whose root voxel has the lower index
/// x + W·(y + H·z), the root being where a union-find ends that visits the voxels in index
/// order, unites each with its connected neighbours at x + 1, y + 1, z + 1 (the neighbour's
/// root found first) and keeps the root of the larger set, the visited voxel's on equal sizes.
/// The numbering is the same for every `threads` (0: one per core). With `firstNumber` 1 the
/// kept components are numbered from 1 and 0 is left to the voxels of the others.
///
/// Throws std::invalid_argument for an image of more than one channel, a different output size
/// or too many voxels (see fits), and std::bad_alloc when working memory runs out.
int label(const TypedImage<uint8_t> &input, TypedImage<uint8_t> &output, const Classes &classes,
          int minimumSize, int maximumCount, int threads = 0, uint8_t firstNumber = 0);

}  // namespace ComponentLabelling
}  // namespace Quarvex
