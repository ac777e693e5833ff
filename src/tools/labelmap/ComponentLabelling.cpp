#include "tools/labelmap/ComponentLabelling.h"

#include "tools/labelmap/ParallelBlocks.h"

#include <Quarvex/Data/PixelAllocator.h>
#include <Quarvex/Data/TypedImage.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

namespace Quarvex::ComponentLabelling {

namespace {

// The image is labelled as runs: maximal stretches of one row whose voxels share a class. A
// union-find over the runs joins runs of neighbouring rows that overlap and share a class. The
// rows are cut into one contiguous block per thread; each thread finds the runs of its rows and
// joins the row pairs inside its block, the calling thread then joins the pairs that straddle
// two blocks. The partition into components does not depend on the order of the unions, and
// every component is then described by values that do not either (size, first voxel), so the
// numbering is the same for any number of blocks.

// Parent entries are read and written through relaxed atomic operations: a block's unions stay
// within its own runs, and the accessors keep that well-defined should a walk ever cross.
uint32_t loadRelaxed(const uint32_t &entry)
{
    return __atomic_load_n(&entry, __ATOMIC_RELAXED);
}

void storeRelaxed(uint32_t &entry, uint32_t value)
{
    __atomic_store_n(&entry, value, __ATOMIC_RELAXED);
}

// Working memory from the pixel allocator, uninitialised: large arrays come as huge pages and
// are reused by the next call of the same size.
template <class T> class WorkArray
{
public:
    WorkArray() = default;
    explicit WorkArray(std::size_t size)
        : m_block(PixelAllocator::allocate(size * sizeof(T)))
    {
    }
    ~WorkArray()
    {
        if (m_block.data)
            PixelAllocator::release(m_block);
    }
    WorkArray(const WorkArray &) = delete;
    WorkArray &operator=(const WorkArray &) = delete;
    WorkArray &operator=(WorkArray &&other) noexcept
    {
        std::swap(m_block, other.m_block);
        return *this;
    }

    T &operator[](std::size_t i) { return static_cast<T *>(m_block.data)[i]; }
    const T &operator[](std::size_t i) const { return static_cast<const T *>(m_block.data)[i]; }

private:
    PixelAllocator::Block m_block;
};

struct Runs
{
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t slices = 0;
    std::size_t rows = 0;
    WorkArray<uint32_t> rowFirst;  // rows + 1 entries: the first run of each row
    WorkArray<uint32_t> start;     // x of each run's first voxel
    WorkArray<uint8_t> cls;
    // Union-find parent of each run; every entry points to a lower index or to itself, so the
    // root of a set is its first run.
    WorkArray<uint32_t> parent;

    uint32_t end(std::size_t row, uint32_t run) const
    {
        return run + 1 < rowFirst[row + 1] ? start[run + 1] : width;
    }

    uint32_t find(uint32_t run)
    {
        uint32_t up = loadRelaxed(parent[run]);
        while (up != run) {
            const uint32_t above = loadRelaxed(parent[up]);
            storeRelaxed(parent[run], above);
            run = above;
            up = loadRelaxed(parent[run]);
        }
        return run;
    }

    void unite(uint32_t a, uint32_t b)
    {
        a = find(a);
        b = find(b);
        if (a < b)
            storeRelaxed(parent[b], a);
        else if (b < a)
            storeRelaxed(parent[a], b);
    }

    // Joins the overlapping runs of equal class of two rows.
    void joinRows(std::size_t rowA, std::size_t rowB)
    {
        uint32_t a = rowFirst[rowA], b = rowFirst[rowB];
        const uint32_t aEnd = rowFirst[rowA + 1], bEnd = rowFirst[rowB + 1];
        while (a < aEnd && b < bEnd) {
            if (cls[a] == cls[b])
                unite(a, b);
            const uint32_t endA = a + 1 < aEnd ? start[a + 1] : width;
            const uint32_t endB = b + 1 < bEnd ? start[b + 1] : width;
            a += endA <= endB;
            b += endB <= endA;
        }
    }

    // Joins row `row` with its neighbours at y + 1 and z + 1 that `accept` lets through.
    template <class Accept> void joinForward(std::size_t row, Accept accept)
    {
        const std::size_t y = row % height, z = row / height;
        if (y + 1 < height && accept(row + 1))
            joinRows(row, row + 1);
        if (z + 1 < slices && accept(row + height))
            joinRows(row, row + height);
    }
};

// Index of the first voxel at or after x that differs from `value`, or `width`.
uint32_t skipEqual(const uint8_t *row, uint32_t x, uint32_t width, uint8_t value)
{
    const uint64_t pattern = 0x0101010101010101ull * value;
    while (x + 8 <= width) {
        uint64_t word;
        std::memcpy(&word, row + x, 8);
        if (const uint64_t differ = word ^ pattern)
            return x + uint32_t(__builtin_ctzll(differ) >> 3);  // little-endian: first byte lowest
        x += 8;
    }
    while (x < width && row[x] == value)
        ++x;
    return x;
}

// Calls found(index, start, class) for each run of one row; returns how many there are.
template <class Found>
uint32_t forEachRun(const uint8_t *row, uint32_t width, const Classes &classes, Found found)
{
    uint32_t count = 0;
    uint32_t x = 0;
    while (x < width) {
        const uint8_t runClass = classes[row[x]];
        found(count++, x, runClass);
        uint8_t value = row[x++];
        for (;;) {
            x = skipEqual(row, x, width, value);
            if (x >= width || classes[row[x]] != runClass)
                break;
            value = row[x++];
        }
    }
    return count;
}

struct Component
{
    uint64_t size = 0;
    uint32_t runs = 0;
    uint32_t root = 0;  // first voxel until the sequential root is worked out
    uint32_t lower[3] = {std::numeric_limits<uint32_t>::max(), std::numeric_limits<uint32_t>::max(),
                         std::numeric_limits<uint32_t>::max()};
    uint32_t upper[3] = {0, 0, 0};
};

// The root that the sequential union-find of label() reaches for one component, replayed on the
// component's bounding box. `componentOf` holds the component of every run.
uint32_t sequentialRoot(const Runs &runs, const WorkArray<uint32_t> &componentOf,
                        const Component &component, uint32_t id)
{
    const std::size_t w = component.upper[0] - component.lower[0] + 1;
    const std::size_t h = component.upper[1] - component.lower[1] + 1;
    const std::size_t d = component.upper[2] - component.lower[2] + 1;
    std::vector<uint8_t> member(w * h * d, 0);
    for (std::size_t z = 0; z < d; ++z) {
        for (std::size_t y = 0; y < h; ++y) {
            const std::size_t row
                = (component.lower[1] + y) + std::size_t(runs.height) * (component.lower[2] + z);
            for (uint32_t run = runs.rowFirst[row]; run < runs.rowFirst[row + 1]; ++run) {
                if (componentOf[run] != id)
                    continue;
                uint8_t *line = member.data() + w * (y + h * z) - component.lower[0];
                std::fill(line + runs.start[run], line + runs.end(row, run), uint8_t(1));
            }
        }
    }
    std::vector<uint32_t> parent(member.size()), size(member.size());
    for (std::size_t i = 0; i < member.size(); ++i) {
        parent[i] = uint32_t(i);
        size[i] = 1;
    }
    auto find = [&](uint32_t a) {
        while (parent[a] != a) {
            parent[a] = parent[parent[a]];
            a = parent[a];
        }
        return a;
    };
    auto unite = [&](uint32_t i, uint32_t j) {
        const uint32_t rj = find(j);
        const uint32_t ri = find(i);
        if (ri == rj)
            return;
        if (size[rj] > size[ri]) {
            parent[ri] = rj;
            size[rj] += size[ri];
        } else {
            parent[rj] = ri;
            size[ri] += size[rj];
        }
    };
    std::size_t first = member.size();
    for (std::size_t z = 0, i = 0; z < d; ++z) {
        for (std::size_t y = 0; y < h; ++y) {
            for (std::size_t x = 0; x < w; ++x, ++i) {
                if (!member[i])
                    continue;
                first = std::min(first, i);
                if (x + 1 < w && member[i + 1])
                    unite(uint32_t(i), uint32_t(i + 1));
                if (y + 1 < h && member[i + w])
                    unite(uint32_t(i), uint32_t(i + w));
                if (z + 1 < d && member[i + w * h])
                    unite(uint32_t(i), uint32_t(i + w * h));
            }
        }
    }
    const std::size_t root = find(uint32_t(first));
    const std::size_t x = component.lower[0] + root % w;
    const std::size_t y = component.lower[1] + root / w % h;
    const std::size_t z = component.lower[2] + root / (w * h);
    return uint32_t(x + std::size_t(runs.width) * (y + std::size_t(runs.height) * z));
}

void requireLabellable(const TypedImage<uint8_t> &input, const TypedImage<uint8_t> &output)
{
    const ImageDescriptor &in = input.descriptor();
    const ImageDescriptor &out = output.descriptor();
    if (in.channels != 1 || out.channels != 1)
        throw std::invalid_argument("connected components: images of one channel only");
    if (in.width != out.width || in.height != out.height || in.slices != out.slices)
        throw std::invalid_argument("connected components: output size differs from the input");
    if (!fits(in))
        throw std::invalid_argument("connected components: too many voxels");
}

}  // namespace

Classes distinctValues()
{
    Classes classes{};
    for (int v = 0; v < 256; ++v)
        classes[std::size_t(v)] = uint8_t(v);
    return classes;
}

Classes lockedAsBackground(const std::array<bool, 256> &locked)
{
    Classes classes = distinctValues();
    for (std::size_t v = 0; v < 256; ++v)
        if (locked[v])
            classes[v] = 0;
    return classes;
}

bool fits(const ImageDescriptor &descriptor)
{
    return descriptor.numElements() < kVoxelLimit;
}

int label(const TypedImage<uint8_t> &input, TypedImage<uint8_t> &output, const Classes &classes,
          int minimumSize, int maximumCount, int threads, uint8_t firstNumber)
{
    requireLabellable(input, output);
    const ImageDescriptor &descriptor = input.descriptor();
    if (descriptor.numElements() == 0)
        return 0;

    Runs runs;
    runs.width = uint32_t(descriptor.width);
    runs.height = uint32_t(descriptor.height);
    runs.slices = uint32_t(descriptor.slices);
    runs.rows = std::size_t(runs.height) * runs.slices;
    const uint8_t *in = input.pointer();
    const int blocks = ParallelBlocks::blockCount(runs.rows, threads,
                                                  std::max<std::size_t>(1, 32768 / runs.width));
    auto blockRow = [&](int block) { return ParallelBlocks::blockBegin(runs.rows, blocks, block); };

    // The runs are counted first, so that they go straight to their places in arrays of the
    // right size: growing arrays cost a page fault per page on every call.
    runs.rowFirst = WorkArray<uint32_t>(runs.rows + 1);
    ParallelBlocks::run(blocks, [&](int block) {
        for (std::size_t row = blockRow(block); row < blockRow(block + 1); ++row)
            runs.rowFirst[row] = forEachRun(in + row * runs.width, runs.width, classes,
                                            [](uint32_t, uint32_t, uint8_t) {});
    });
    uint64_t total = 0;
    for (std::size_t row = 0; row < runs.rows; ++row) {
        const uint32_t count = runs.rowFirst[row];
        runs.rowFirst[row] = uint32_t(total);
        total += count;
    }
    runs.rowFirst[runs.rows] = uint32_t(total);
    runs.start = WorkArray<uint32_t>(total);
    runs.cls = WorkArray<uint8_t>(total);
    runs.parent = WorkArray<uint32_t>(total);

    // Each block finds the runs of its rows and joins the row pairs inside it.
    ParallelBlocks::run(blocks, [&](int block) {
        const std::size_t firstRow = blockRow(block), endRow = blockRow(block + 1);
        for (std::size_t row = firstRow; row < endRow; ++row) {
            const uint32_t first = runs.rowFirst[row];
            forEachRun(in + row * runs.width, runs.width, classes,
                       [&](uint32_t index, uint32_t start, uint8_t cls) {
                           runs.start[first + index] = start;
                           runs.cls[first + index] = cls;
                           runs.parent[first + index] = first + index;
                       });
        }
        for (std::size_t row = firstRow; row < endRow; ++row)
            runs.joinForward(row, [endRow](std::size_t other) { return other < endRow; });
    });
    // The pairs that straddle two blocks.
    for (int block = 0; block + 1 < blocks; ++block) {
        const std::size_t endRow = blockRow(block + 1);
        const std::size_t from
            = std::max(blockRow(block), endRow - std::min<std::size_t>(endRow, runs.height));
        for (std::size_t row = from; row < endRow; ++row)
            runs.joinForward(row, [endRow](std::size_t other) { return other >= endRow; });
    }

    // Components in the order of their first runs. A parent entry points to an earlier run of
    // the same set, which already holds its component, so no root needs to be looked up.
    WorkArray<uint32_t> &componentOf = runs.parent;
    std::vector<Component> components;
    for (std::size_t row = 0; row < runs.rows; ++row) {
        const uint32_t y = uint32_t(row % runs.height), z = uint32_t(row / runs.height);
        for (uint32_t run = runs.rowFirst[row]; run < runs.rowFirst[row + 1]; ++run) {
            const uint32_t up = componentOf[run];
            uint32_t id;
            if (up == run) {
                id = uint32_t(components.size());
                components.emplace_back();
                components.back().root = uint32_t(row * runs.width + runs.start[run]);
            } else {
                id = componentOf[up];
            }
            componentOf[run] = id;
            Component &c = components[id];
            const uint32_t end = runs.end(row, run);
            c.size += end - runs.start[run];
            ++c.runs;
            c.lower[0] = std::min(c.lower[0], runs.start[run]);
            c.upper[0] = std::max(c.upper[0], end - 1);
            c.lower[1] = std::min(c.lower[1], y);
            c.upper[1] = std::max(c.upper[1], y);
            c.lower[2] = std::min(c.lower[2], z);
            c.upper[2] = std::max(c.upper[2], z);
        }
    }

    // Ranking: by size, then by root. The first voxel stands in for the root until two
    // components of equal size compete for a place among the kept ones; their roots are then
    // worked out. A component of one run has its first voxel as root.
    std::vector<uint32_t> ranked;
    for (uint32_t id = 0; id < components.size(); ++id)
        if (components[id].size >= uint64_t(std::max(minimumSize, 0)))
            ranked.push_back(id);
    auto bySizeThenRoot = [&](uint32_t a, uint32_t b) {
        const Component &ca = components[a], &cb = components[b];
        return ca.size != cb.size ? ca.size > cb.size : ca.root < cb.root;
    };
    std::sort(ranked.begin(), ranked.end(), bySizeThenRoot);
    std::size_t kept
        = maximumCount < 0 ? ranked.size() : std::min(ranked.size(), std::size_t(maximumCount));
    kept = std::min<std::size_t>(kept, 256 - std::size_t(firstNumber));

    std::vector<std::pair<std::size_t, std::size_t>> ties;
    std::vector<uint32_t> replays;
    for (std::size_t i = 0; i < kept;) {
        std::size_t j = i + 1;
        while (j < ranked.size() && components[ranked[j]].size == components[ranked[i]].size)
            ++j;
        if (j - i > 1) {
            ties.emplace_back(i, j);
            for (std::size_t k = i; k < j; ++k)
                if (components[ranked[k]].runs > 1)
                    replays.push_back(ranked[k]);
        }
        i = j;
    }
    if (!replays.empty()) {
        const int replayBlocks = ParallelBlocks::blockCount(replays.size(), threads, 1);
        std::atomic<std::size_t> next{0};
        std::vector<uint32_t> roots(replays.size());
        ParallelBlocks::run(replayBlocks, [&](int) {
            for (std::size_t i = next++; i < replays.size(); i = next++)
                roots[i] = sequentialRoot(runs, componentOf, components[replays[i]], replays[i]);
        });
        for (std::size_t i = 0; i < replays.size(); ++i)
            components[replays[i]].root = roots[i];
        for (const auto &[first, last] : ties)
            std::sort(ranked.begin() + std::ptrdiff_t(first), ranked.begin() + std::ptrdiff_t(last),
                      bySizeThenRoot);
    }
    std::vector<uint8_t> number(components.size(), 0);
    for (std::size_t i = 0; i < kept; ++i)
        number[ranked[i]] = uint8_t(firstNumber + i);

    uint8_t *out = output.pointer();
    ParallelBlocks::run(blocks, [&](int block) {
        for (std::size_t row = blockRow(block); row < blockRow(block + 1); ++row) {
            uint8_t *line = out + row * runs.width;
            for (uint32_t run = runs.rowFirst[row]; run < runs.rowFirst[row + 1]; ++run)
                std::memset(line + runs.start[run], number[componentOf[run]],
                            runs.end(row, run) - runs.start[run]);
        }
    });
    return int(kept);
}

}  // namespace Quarvex::ComponentLabelling
