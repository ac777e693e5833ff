/*
 * Scans and rewrites 8-bit images in contiguous tasks spread over threads, with 256-entry tables
 * giving the new value of each old one. A scan collects what each task met in a slot of its own
 * and merges the slots after the tasks have run, so the threads share no marks while they work.
 * Renumbering needs the whole image's result before any voxel can change: first the numbers that
 * occur are found or taken from the caller, then the calling thread builds a dense table, then a
 * further pass applies it. For locked labels, planLockedLabels() builds the tables without
 * touching an image and reassignLockedLabels() runs the passes around it.
 */
#include "tools/labelmap/ComponentNumbering.h"

#include "tools/labelmap/ParallelBlocks.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Data/TypedImage.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace Quarvex::ComponentNumbering {

namespace {

constexpr std::size_t kVoxelsPerBlock = std::size_t(1) << 20;

// Callers that keep one slot per task size their vectors with this, and forBlocks() splits by it
// too. Both must pass the same element and thread counts, or a task index could fall outside the
// vector.
int taskCount(std::size_t elements, int threads)
{
    return ParallelBlocks::taskCount(elements, threads, kVoxelsPerBlock);
}

// Calls pass(begin, end, task) on the taskCount() contiguous tasks of the image's elements,
// which the threads take in turn.
template <class Pass> void forBlocks(std::size_t elements, int threads, Pass pass)
{
    const int tasks = taskCount(elements, threads);
    ParallelBlocks::runTasks(tasks, threads, [&](int task) {
        pass(ParallelBlocks::blockBegin(elements, tasks, task),
             ParallelBlocks::blockBegin(elements, tasks, task + 1), task);
    });
}

using Seen = std::array<bool, 256>;
using Table = std::array<uint8_t, 256>;

// Multiplying by 0x01 in each of the eight bytes repeats the value: 5 becomes 0x0505050505050505.
// A word equals the broadcast of its own low byte exactly when its eight bytes are equal, whatever
// the byte order.
constexpr uint64_t broadcast(uint8_t value)
{
    return 0x0101010101010101ull * value;
}

// Writes table[v] for every element v of from[0, n) into to (which may be from, or null to
// write nothing) and marks the values met in seen. Words of eight equal elements, the usual
// case in a label map, take one step. The table and the marks are the caller's locals, so that
// the byte stores cannot alias them.
void translate(const uint8_t *from, uint8_t *to, std::size_t n, const Table &table, Seen &seen)
{
    std::size_t i = 0;
    while (i + 8 <= n) {
        // memcpy reads the word at any alignment, which a task's start does not guarantee.
        uint64_t word;
        std::memcpy(&word, from + i, 8);
        const uint8_t value = uint8_t(word);
        if (word == broadcast(value)) {
            seen[value] = true;
            // In place, a word whose value maps to itself is already right and is not stored
            // again. With a separate destination it must be written even then, since the
            // destination does not hold it yet.
            if (to && (to != from || table[value] != value)) {
                const uint64_t out = broadcast(table[value]);
                std::memcpy(to + i, &out, 8);
            }
            i += 8;
            continue;
        }
        // A mixed word goes element by element and leaves i eight further on, so the next word is
        // tried for the fast step again.
        for (const std::size_t end = i + 8; i < end; ++i) {
            seen[from[i]] = true;
            if (to)
                to[i] = table[from[i]];
        }
    }
    for (; i < n; ++i) {
        seen[from[i]] = true;
        if (to)
            to[i] = table[from[i]];
    }
}

// A value counts as met when at least one task met it.
Seen merged(const std::vector<Seen> &perBlock)
{
    Seen all{};
    for (const Seen &seen : perBlock)
        for (std::size_t v = 0; v < 256; ++v)
            all[v] = all[v] || seen[v];
    return all;
}

// translate() on contiguous tasks of the elements; returns the values met.
Seen translateInBlocks(const uint8_t *from, uint8_t *to, std::size_t n, const Table &table,
                       int threads)
{
    // The elements are whole arrays of bool, not packed bits, so tasks writing neighbouring slots
    // touch separate memory and need no lock.
    std::vector<Seen> perBlock(std::size_t(taskCount(n, threads)));
    forBlocks(n, threads, [&](std::size_t begin, std::size_t end, int block) {
        const Table local = table;
        Seen seen{};
        translate(from + begin, to ? to + begin : nullptr, end - begin, local, seen);
        perBlock[std::size_t(block)] = seen;
    });
    return merged(perBlock);
}

}  // namespace

// Can be lower than the count of distinct new numbers when the caller's `present` marked a number
// that no voxel holds.
int Renumbering::countInUse() const
{
    int count = 0;
    for (bool used : inUse)
        count += used;
    return count;
}

std::array<bool, 256> occurringValues(const TypedImage<uint8_t> &image, int threads)
{
    // With a null destination the table is never read, so an empty one will do.
    return translateInBlocks(image.pointer(), nullptr, image.elements(), Table{}, threads);
}

std::array<std::size_t, 256> firstElements(const TypedImage<uint8_t> &image, int threads)
{
    using Firsts = std::array<std::size_t, 256>;
    const std::size_t n = image.elements();
    const uint8_t *p = image.pointer();
    std::vector<Firsts> perBlock(std::size_t(taskCount(n, threads)));
    forBlocks(n, threads, [&](std::size_t begin, std::size_t end, int block) {
        Firsts first;
        // The element count n stands for "not met": no index reaches it, it loses every std::min
        // in the merge below, and it is the documented result for an absent number.
        first.fill(n);
        std::size_t i = begin;
        while (i < end) {
            uint64_t word;
            // The word is loaded only when eight elements remain in the task. It may be skipped
            // only if its number already has an index; otherwise the single step below records i
            // first. A run of 7s from index 0 thus stores 0, and the word at index 1 is the first
            // one skipped.
            if (i + 8 <= end && (std::memcpy(&word, p + i, 8), word == broadcast(uint8_t(word)))
                && first[uint8_t(word)] != n) {
                i += 8;  // eight elements of a number met before
                continue;
            }
            if (first[p[i]] == n)
                first[p[i]] = i;
            ++i;
        }
        perBlock[std::size_t(block)] = first;
    });
    Firsts first;
    first.fill(n);
    // The tasks store indices into the whole image, not into their block, so the smallest one is
    // the first occurrence.
    for (const Firsts &own : perBlock)
        for (std::size_t v = 0; v < 256; ++v)
            first[v] = std::min(first[v], own[v]);
    return first;
}

std::unique_ptr<TypedImage<uint8_t>> copy(const TypedImage<uint8_t> &image, int threads)
{
    // The pixels start out undefined; the tasks together cover every element before the result is
    // returned.
    auto result = TypedImage<uint8_t>::uninitialized(image.descriptor());
    const uint8_t *from = image.pointer();
    uint8_t *to = result->pointer();
    forBlocks(image.elements(), threads, [&](std::size_t begin, std::size_t end, int) {
        std::memcpy(to + begin, from + begin, end - begin);
    });
    return result;
}

void rewrite(TypedImage<uint8_t> &image, const std::array<uint8_t, 256> &table, int threads)
{
    translateInBlocks(image.pointer(), image.pointer(), image.elements(), table, threads);
}

void translate(const TypedImage<uint8_t> &from, TypedImage<uint8_t> &to,
               const std::array<uint8_t, 256> &table, int threads)
{
    // Elements beyond the shorter image are neither read nor written, so a longer `to` keeps its
    // tail.
    translateInBlocks(from.pointer(), to.pointer(), std::min(from.elements(), to.elements()), table,
                      threads);
}

Renumbering mapAndCompactComponents(TypedImage<uint8_t> &image, const NumberMap &merge,
                                    const std::optional<std::array<bool, 256>> &present,
                                    int threads)
{
    const std::array<bool, 256> occurs = present ? *present : occurringValues(image, threads);
    Renumbering result;
    // A number survives if it occurs and is not merged away, and moves down by the count of
    // numbers dropped before it. With 0 to 3 occurring and 2 merged into 1, 0 and 1 stay and 3
    // becomes 2.
    int removed = 0;
    for (int c = 0; c < 256; ++c) {
        if (occurs[std::size_t(c)] && merge.count(uint8_t(c)) == 0) {
            result.newNumber[std::size_t(c)] = uint8_t(c - removed);
        } else {
            ++removed;
            result.newNumber[std::size_t(c)] = 0;
        }
    }
    std::array<uint8_t, 256> rewrite{};
    for (std::size_t v = 0; v < 256; ++v) {
        // The merge is looked up once, not followed along a chain: the voxel takes the new number
        // of its direct target, which is 0 if that target did not survive.
        const auto target = merge.find(uint8_t(v));
        rewrite[v] = result.newNumber[target == merge.end() ? v : target->second];
    }

    // The marks come back as old numbers, so they are passed through the table to become new ones.
    // Several old numbers may land on the same new one.
    const Seen seen
        = translateInBlocks(image.pointer(), image.pointer(), image.elements(), rewrite, threads);
    for (std::size_t v = 0; v < 256; ++v)
        if (seen[v])
            result.inUse[rewrite[v]] = true;
    return result;
}

LockedNumbers planLockedLabels(int count, const std::array<bool, 256> &locked,
                               const std::unordered_map<uint8_t, unsigned long> &positions,
                               bool keepZero, const std::array<bool, 256> &unlockedNumbers,
                               const std::array<bool, 256> &values)
{
    LockedNumbers plan;
    plan.count = count;
    // Starts as the identity, which is the whole plan when no label is locked.
    for (std::size_t v = 0; v < 256; ++v)
        plan.componentTo[v] = uint8_t(v);
    int lockedCount = 0;
    for (bool l : locked)
        lockedCount += l;
    if (lockedCount == 0)
        return plan;

    // Locked labels and components share 256 numbers. With 250 components and 10 locked labels the
    // excess is 4: components 246 to 249 join 0, and the locked labels take 246 to 255.
    const int excess = lockedCount + count - 256;
    int mergedFrom = 256;  // numbers from here on join the background
    if (excess > 0) {
        QVX_LOG_DEBUG("", "Removing {} because we exceeded 256 components", excess);
        mergedFrom = count - excess;
        count -= excess;
    }
    std::array<int, 256> lockedNumber{};
    std::unordered_map<uint8_t, uint8_t> lockedAssignments;
    // The locked labels follow the remaining components in order of value. After the reduction
    // above, count plus the locked labels is at most 256, so each number fits in 8 bits.
    int next = count;
    for (std::size_t v = 0; v < 256; ++v) {
        if (!locked[v])
            continue;
        lockedNumber[v] = next;
        lockedAssignments[uint8_t(next)] = uint8_t(v);
        ++next;
    }
    std::string reassigned;
    for (const auto &[component, value] : lockedAssignments)
        reassigned += "'" + std::to_string(component) + "': '" + std::to_string(value) + "', ";
    QVX_LOG_DEBUG("", "Re-assigned the following locked components: {}", reassigned);

    // The numbers held once every voxel of a locked label has its label's number and every
    // other voxel keeps its component, unless that is merged into the background.
    Seen held{};
    for (std::size_t n = 0; n < 256; ++n)
        if (unlockedNumbers[n])
            held[int(n) >= mergedFrom ? 0 : n] = true;
    // A locked label without voxels holds no number, so it leaves no gap in the dense numbering
    // and gets no assignment.
    for (std::size_t v = 0; v < 256; ++v)
        if (locked[v] && values[v])
            held[std::size_t(lockedNumber[v])] = true;
    // `present` decides who gets a number, `held` what voxels really have. If only 1 and 2 are
    // held they become 0 and 1, but with keepZero they stay 1 and 2.
    Seen present = held;
    if (keepZero)
        present[0] = true;
    // The numbers that remain, densely in their order.
    Table newNumber{};
    int removed = 0;
    for (int c = 0; c < 256; ++c) {
        if (present[std::size_t(c)])
            newNumber[std::size_t(c)] = uint8_t(c - removed);
        else
            ++removed;
    }
    Seen inUse{};
    for (std::size_t n = 0; n < 256; ++n)
        if (held[n])
            inUse[newNumber[n]] = true;
    // Numbers in `present` get distinct new ones, so the marks count the held numbers; a 0 kept
    // without voxels is added to cover the full range 0 to count - 1.
    plan.count
        = int(std::count(inUse.begin(), inUse.end(), true)) + (present[0] && !held[0] ? 1 : 0);

    for (std::size_t n = 0; n < 256; ++n) {
        plan.componentTo[n] = newNumber[int(n) >= mergedFrom ? 0 : n];
        plan.lockedTo[n] = locked[n] ? newNumber[std::size_t(lockedNumber[n])] : 0;
    }
    for (const auto &[component, value] : lockedAssignments) {
        if (!held[component])
            continue;
        // Keys must be the numbers after compaction, as the image will hold them. With 3
        // components of which 0 and 2 are held, and one occurring locked label at 3, that label
        // ends up as 2.
        const auto position = positions.find(value);
        plan.assignments[newNumber[component]]
            = uint8_t(position == positions.end() ? 0 : position->second);
    }
    return plan;
}

std::unordered_map<uint8_t, uint8_t>
reassignLockedLabels(const TypedImage<uint8_t> &analysed, TypedImage<uint8_t> &components,
                     int &count, const std::array<bool, 256> &locked,
                     const std::unordered_map<uint8_t, unsigned long> &positions, bool keepZero,
                     int threads)
{
    // Returns before touching `count` or the voxels.
    if (std::find(locked.begin(), locked.end(), true) == locked.end()
        || analysed.elements() != components.elements())
        return {};

    const std::size_t n = components.elements();
    const uint8_t *labelValues = analysed.pointer();
    uint8_t *p = components.pointer();
    // What the images hold: the numbers of the unlocked voxels and the label values.
    std::vector<Seen> numbersPerBlock(std::size_t(taskCount(n, threads)));
    std::vector<Seen> valuesPerBlock(numbersPerBlock.size());
    forBlocks(n, threads, [&](std::size_t begin, std::size_t end, int block) {
        const Seen isLocked = locked;
        Seen numbers{}, values{};
        for (std::size_t i = begin; i < end;) {
            uint64_t labelWord, componentWord;
            if (i + 8 <= end) {
                std::memcpy(&labelWord, labelValues + i, 8);
                std::memcpy(&componentWord, p + i, 8);
                const uint8_t label = uint8_t(labelWord), component = uint8_t(componentWord);
                if (labelWord == broadcast(label) && componentWord == broadcast(component)) {
                    values[label] = true;
                    // A number seen only under locked voxels must not count as held, because those
                    // voxels are about to leave it. A number stays marked once an unlocked voxel
                    // has shown it.
                    numbers[component] = numbers[component] || !isLocked[label];
                    i += 8;
                    continue;
                }
            }
            values[labelValues[i]] = true;
            numbers[p[i]] = numbers[p[i]] || !isLocked[labelValues[i]];
            ++i;
        }
        numbersPerBlock[std::size_t(block)] = numbers;
        valuesPerBlock[std::size_t(block)] = values;
    });
    // Needs the marks of all tasks, and must run before the first voxel is rewritten, since the
    // tables are indexed by the old numbers.
    const LockedNumbers plan = planLockedLabels(count, locked, positions, keepZero,
                                                merged(numbersPerBlock), merged(valuesPerBlock));

    // Every voxel of a locked label takes its label's number, every other voxel its
    // component's new number.
    forBlocks(n, threads, [&](std::size_t begin, std::size_t end, int) {
        const Seen isLocked = locked;
        const Table toLocked = plan.lockedTo, toComponent = plan.componentTo;
        std::size_t i = begin;
        for (; i + 8 <= end; i += 8) {
            uint64_t labelWord, componentWord;
            std::memcpy(&labelWord, labelValues + i, 8);
            std::memcpy(&componentWord, p + i, 8);
            const uint8_t label = uint8_t(labelWord), component = uint8_t(componentWord);
            // Both words must be uniform, as the result depends on label and component together.
            // Words with a locked label take the loop below, where the label alone decides the
            // number.
            if (labelWord == broadcast(label) && !isLocked[label]
                && componentWord == broadcast(component)) {
                // Eight voxels of one unlocked label in one component, the usual case.
                if (toComponent[component] != component) {
                    const uint64_t out = broadcast(toComponent[component]);
                    std::memcpy(p + i, &out, 8);
                }
                continue;
            }
            for (std::size_t j = i; j < i + 8; ++j)
                p[j] = isLocked[labelValues[j]] ? toLocked[labelValues[j]] : toComponent[p[j]];
        }
        for (; i < end; ++i)
            p[i] = isLocked[labelValues[i]] ? toLocked[labelValues[i]] : toComponent[p[i]];
    });
    count = plan.count;
    return plan.assignments;
}

}  // namespace Quarvex::ComponentNumbering
