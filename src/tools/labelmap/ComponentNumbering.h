#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>

namespace Quarvex {

template <class T> class TypedImage;

/// Rewrites of 8-bit component images: merging and dense renumbering, and the components of
/// locked labels. Component 0 is the background. Safe on any thread.
namespace ComponentNumbering {

/// Component number → component number.
using NumberMap = std::unordered_map<uint8_t, uint8_t>;

struct Renumbering
{
    /// The new numbers that the image holds after the rewrite.
    std::array<bool, 256> inUse{};
    /// Old number → new number, for every old number (0 for those that went away).
    std::array<uint8_t, 256> newNumber{};

    int countInUse() const;
};

/// Merges numbers through `merge` (a number → the number it joins) and renumbers the numbers
/// that remain densely from 0 in their old order. The numbers in `present`, when given, count
/// as occurring in the image whether or not a voxel holds them; otherwise the image is scanned.
/// A merge target is renumbered through its own entry.
Renumbering mapAndCompactComponents(TypedImage<uint8_t> &image, const NumberMap &merge,
                                    const std::optional<std::array<bool, 256>> &present,
                                    int threads = 0);

/// Gives every locked label of `analysed` (label values; `locked` indexed by value) a component
/// of its own at the top of the numbers of `components` (numbers 0 to count - 1), merging the
/// smallest components into 0 when fewer than 256 numbers would not hold them all, and
/// renumbers densely. Updates `count`; returns locked component → label position, from
/// `positions` (label value → position; 0 for a value it lacks). With `keepZero`, number 0
/// keeps its place even when no voxel holds it. Changes nothing without a locked label or when
/// the images differ in size.
std::unordered_map<uint8_t, uint8_t>
reassignLockedLabels(const TypedImage<uint8_t> &analysed, TypedImage<uint8_t> &components,
                     int &count, const std::array<bool, 256> &locked,
                     const std::unordered_map<uint8_t, unsigned long> &positions,
                     bool keepZero = false, int threads = 0);

/// The numbering of reassignLockedLabels() worked out from what the images hold, for a caller
/// that writes the numbers itself.
struct LockedNumbers
{
    /// Component number → its number afterwards.
    std::array<uint8_t, 256> componentTo{};
    /// Locked label value → the number of its component.
    std::array<uint8_t, 256> lockedTo{};
    int count = 0;
    /// Locked component → label position.
    NumberMap assignments;
};

/// What reassignLockedLabels() does to `count` components, given the component numbers that
/// voxels of unlocked labels hold and the label values that occur. Without a locked label
/// every number stays as it is.
LockedNumbers planLockedLabels(int count, const std::array<bool, 256> &locked,
                               const std::unordered_map<uint8_t, unsigned long> &positions,
                               bool keepZero, const std::array<bool, 256> &unlockedNumbers,
                               const std::array<bool, 256> &values);

/// The numbers that voxels of the image hold.
std::array<bool, 256> occurringValues(const TypedImage<uint8_t> &image, int threads = 0);

/// Index of the first element holding each number; the element count for numbers not held.
std::array<std::size_t, 256> firstElements(const TypedImage<uint8_t> &image, int threads = 0);

/// A copy of the image, made by `threads` threads side by side.
std::unique_ptr<TypedImage<uint8_t>> copy(const TypedImage<uint8_t> &image, int threads = 0);

/// Rewrites every element v of the image as `table[v]`.
void rewrite(TypedImage<uint8_t> &image, const std::array<uint8_t, 256> &table, int threads = 0);
/// Writes `table[v]` for every element v of `from` into the same element of `to`.
void translate(const TypedImage<uint8_t> &from, TypedImage<uint8_t> &to,
               const std::array<uint8_t, 256> &table, int threads = 0);

}  // namespace ComponentNumbering
}  // namespace Quarvex
