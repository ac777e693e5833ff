#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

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

/// Number → number.
using Table = std::array<uint8_t, 256>;
/// Every number to itself.
Table identity();

class Components;

/// The rows of a single-channel image as runs of one value: the copy of an image that the
/// labelling works on, for a label map a small part of the image's size. Safe to read from any
/// thread.
class RunImage
{
public:
    /// Throws as label() for more than one channel or too many voxels.
    explicit RunImage(const TypedImage<uint8_t> &image, int threads = 0);
    ~RunImage();
    RunImage(const RunImage &) = delete;
    RunImage &operator=(const RunImage &) = delete;

    const ImageDescriptor &descriptor() const;
    std::size_t runCount() const;
    /// Index of the first voxel that holds `value`.
    std::optional<std::size_t> find(uint8_t value) const;

private:
    friend class Components;
    struct Data;
    std::unique_ptr<Data> d;
};

/// The steps of label() one by one, for callers that change the numbers before they are
/// written: the components are found once, numbered by rank() and written by write() through
/// a table, so that a renumbering costs no pass over the voxels.
class Components
{
public:
    /// Finds the components of `image`, which must outlive this object. The voxels of the
    /// values that `fixed` marks belong to components as any other but are written with
    /// numbers of their own (see write()).
    Components(const RunImage &image, const Classes &classes, int threads = 0,
               const std::array<bool, 256> &fixed = {});
    ~Components();
    Components(const Components &) = delete;
    Components &operator=(const Components &) = delete;

    /// Numbers the components as label() does and returns how many were kept.
    int rank(int minimumSize, int maximumCount, uint8_t firstNumber = 0);

    /// The number rank() gave to the component of the voxel at `index` (0 before rank()).
    uint8_t numberAt(std::size_t index) const;

    struct Presence
    {
        /// The numbers given by rank() that a voxel of a value not fixed holds.
        std::array<bool, 256> numbers{};
        /// The values of the input.
        std::array<bool, 256> values{};
    };
    Presence presence() const;

    /// Writes into `output` (the input's size) renumber[n] for every voxel of a component
    /// numbered n, and fixedNumber[v] instead for every voxel of a fixed value v.
    void write(TypedImage<uint8_t> &output, const Table &renumber,
               const Table &fixedNumber = {}) const;

private:
    struct Data;
    std::unique_ptr<Data> d;
};

}  // namespace ComponentLabelling
}  // namespace Quarvex
