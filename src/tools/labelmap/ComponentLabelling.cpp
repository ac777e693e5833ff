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

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace Quarvex::ComponentLabelling {

namespace {

// Parent entries are read and written through relaxed atomic operations: a task's unions stay
// within its own runs, and the accessors keep that well-defined should a walk ever cross.
uint32_t loadRelaxed(const uint32_t &entry)
{
    return __atomic_load_n(&entry, __ATOMIC_RELAXED);
}

void storeRelaxed(uint32_t &entry, uint32_t value)
{
    __atomic_store_n(&entry, value, __ATOMIC_RELAXED);
}

// Working memory from the pixel allocator, uninitialised. Arrays from kCachedBytes on are
// rounded up to whole huge pages, which the allocator keeps for the next request of the same
// size: the next labelling of a similar image reuses them instead of faulting in fresh pages.
constexpr std::size_t kCachedBytes = std::size_t(256) << 10;

template <class T> class WorkArray
{
public:
    WorkArray() = default;
    explicit WorkArray(std::size_t size)
        : m_block(PixelAllocator::allocate(
            size * sizeof(T) < kCachedBytes
                ? size * sizeof(T)
                : std::max(size * sizeof(T), PixelAllocator::kHugeBlockThreshold)))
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
    WorkArray<uint8_t> value;  // the value of each run's first voxel
    WorkArray<uint8_t> flags;  // kMixed, kUnfixed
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

// Index of the first element at or after x and before `end` that differs from `value`, or
// `end`.
uint32_t skipEqual(const uint8_t *row, uint32_t x, uint32_t end, uint8_t value)
{
#ifdef __SSE2__
    const __m128i pattern = _mm_set1_epi8(char(value));
    while (x + 16 <= end) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + x));
        const unsigned equal = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, pattern)));
        if (equal != 0xffffu)
            return x + uint32_t(__builtin_ctz(~equal));
        x += 16;
    }
#endif
    const uint64_t pattern8 = 0x0101010101010101ull * value;
    while (x + 8 <= end) {
        uint64_t word;
        std::memcpy(&word, row + x, 8);
        if (const uint64_t differ = word ^ pattern8)
            return x + uint32_t(__builtin_ctzll(differ) >> 3);  // little-endian: first byte lowest
        x += 8;
    }
    while (x < end && row[x] == value)
        ++x;
    return x;
}

// Run flags: the run holds more than one value of its class; a voxel of a value not fixed.
constexpr uint8_t kMixed = 1;
constexpr uint8_t kUnfixed = 2;

// Calls found(index, start, end, class, first value, flags) for each run of one row; returns how
// many there are. `fixed` marks the values whose voxels do not count for kUnfixed.
template <class Found>
uint32_t forEachRun(const uint8_t *row, uint32_t width, const Classes &classes,
                    const std::array<bool, 256> &fixed, Found found)
{
    uint32_t count = 0;
    uint32_t x = 0;
    while (x < width) {
        const uint32_t start = x;
        const uint8_t first = row[x++];
        const uint8_t runClass = classes[first];
        uint8_t value = first;
        uint8_t flags = fixed[first] ? 0 : kUnfixed;
        for (;;) {
            x = skipEqual(row, x, width, value);
            if (x >= width || classes[row[x]] != runClass)
                break;
            value = row[x++];
            flags |= uint8_t(kMixed | (fixed[value] ? 0 : kUnfixed));
        }
        found(count++, start, x, runClass, first, flags);
    }
    return count;
}

struct Component
{
    uint64_t size = 0;
    uint32_t runs = 0;
    uint32_t root = 0;  // first voxel until the sequential root is worked out
    bool unfixed = false;
};

// A run of one component, as the replay of the sequential union-find sees it.
struct Piece
{
    uint32_t row;
    uint32_t start;
    uint32_t end;
    uint32_t first;  // the component's voxels before this run
};

// The root that the sequential union-find of label() reaches for one component, replayed on the
// component's own voxels: `pieces` are its runs in index order. `parent` and `size` are working
// memory of the replaying thread.
uint32_t sequentialRoot(Piece *pieces, std::size_t count, uint32_t width, uint32_t height,
                        std::vector<uint32_t> &parent, std::vector<uint32_t> &size)
{
    uint32_t voxels = 0;
    for (std::size_t k = 0; k < count; ++k) {
        pieces[k].first = voxels;
        voxels += pieces[k].end - pieces[k].start;
    }
    parent.resize(voxels);
    size.resize(voxels);
    for (uint32_t i = 0; i < voxels; ++i) {
        parent[i] = i;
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
    // The voxels in index order, each united with its members at x + 1, y + 1 and z + 1. Runs
    // are maximal, so x + 1 is a member only within the run; the members at y + 1 and z + 1
    // are found by walking the runs of those rows alongside.
    std::size_t below = 0, behind = 0;  // first pieces that may hold y + 1 and z + 1
    for (std::size_t k = 0; k < count; ++k) {
        const Piece &piece = pieces[k];
        const bool hasBelow = (piece.row + 1) % height != 0;
        const uint32_t belowRow = piece.row + 1, behindRow = piece.row + height;
        auto advance = [&](std::size_t &p, uint32_t row, uint32_t x) {
            while (p < count
                   && (pieces[p].row < row || (pieces[p].row == row && pieces[p].end <= x)))
                ++p;
        };
        for (uint32_t x = piece.start; x < piece.end; ++x) {
            const uint32_t i = piece.first + (x - piece.start);
            if (x + 1 < piece.end)
                unite(i, i + 1);
            if (hasBelow) {
                advance(below, belowRow, x);
                if (below < count && pieces[below].row == belowRow && pieces[below].start <= x)
                    unite(i, pieces[below].first + (x - pieces[below].start));
            }
            advance(behind, behindRow, x);
            if (behind < count && pieces[behind].row == behindRow && pieces[behind].start <= x)
                unite(i, pieces[behind].first + (x - pieces[behind].start));
        }
    }
    const uint32_t root = find(0);
    std::size_t k = count - 1;
    while (pieces[k].first > root)
        --k;
    return uint32_t(std::size_t(pieces[k].row) * width + pieces[k].start
                    + (root - pieces[k].first));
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

// Rows in one task of a pass over the rows.
std::size_t minimumRows(uint32_t width)
{
    return std::max<std::size_t>(1, 65536 / std::max<uint32_t>(width, 1));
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

Table identity()
{
    Table table;
    for (std::size_t v = 0; v < 256; ++v)
        table[v] = uint8_t(v);
    return table;
}

struct Components::Data
{
    const uint8_t *input = nullptr;
    int threads = 0;
    std::array<bool, 256> fixed{};
    std::array<bool, 256> values{};  // of the input
    Runs runs;
    // The component of each run once the components are known; the parent array's memory.
    WorkArray<uint32_t> &componentOf = runs.parent;
    std::vector<Component> components;
    std::vector<uint8_t> number;  // of each component, by rank()
    int tasks = 1;

    std::size_t taskRow(int task) const
    {
        return ParallelBlocks::blockBegin(runs.rows, tasks, task);
    }

    void findComponents(const Classes &classes);
    void computeRoots(const std::vector<uint32_t> &replays);
};

// The image is labelled as runs: maximal stretches of one row whose voxels share a class. A
// union-find over the runs joins runs of neighbouring rows that overlap and share a class. The
// rows are cut into contiguous tasks, which the threads take in turn; each task finds the runs
// of its rows and joins the row pairs inside it, the calling thread then joins the pairs that
// straddle two tasks. The partition into components does not depend on the order of the
// unions, and every component is then described by values that do not either (size, first
// voxel), so the numbering is the same for any number of threads.
void Components::Data::findComponents(const Classes &classes)
{
    const uint8_t *in = input;
    const uint32_t width = runs.width;
    tasks = ParallelBlocks::taskCount(runs.rows, threads, minimumRows(width));

    // The runs are counted first, so that they go straight to their places in arrays of the
    // right size.
    runs.rowFirst = WorkArray<uint32_t>(runs.rows + 1);
    ParallelBlocks::runTasks(tasks, threads, [&](int task) {
        for (std::size_t row = taskRow(task); row < taskRow(task + 1); ++row)
            runs.rowFirst[row]
                = forEachRun(in + row * width, width, classes, fixed,
                             [](uint32_t, uint32_t, uint32_t, uint8_t, uint8_t, uint8_t) {});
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
    runs.value = WorkArray<uint8_t>(total);
    runs.flags = WorkArray<uint8_t>(total);
    runs.parent = WorkArray<uint32_t>(total);

    // Each task finds the runs of its rows and joins the row pairs inside it.
    std::vector<std::array<bool, 256>> taskValues(static_cast<std::size_t>(tasks));
    ParallelBlocks::runTasks(tasks, threads, [&](int task) {
        const std::size_t firstRow = taskRow(task), endRow = taskRow(task + 1);
        std::array<bool, 256> seen{};
        for (std::size_t row = firstRow; row < endRow; ++row) {
            const uint32_t first = runs.rowFirst[row];
            const uint8_t *line = in + row * width;
            forEachRun(line, width, classes, fixed,
                       [&](uint32_t index, uint32_t start, uint32_t end, uint8_t cls, uint8_t value,
                           uint8_t flags) {
                           runs.start[first + index] = start;
                           runs.cls[first + index] = cls;
                           runs.value[first + index] = value;
                           runs.flags[first + index] = flags;
                           runs.parent[first + index] = first + index;
                           seen[value] = true;
                           if (flags & kMixed) {
                               for (uint32_t x = start; x < end;
                                    x = skipEqual(line, x + 1, end, line[x]))
                                   seen[line[x]] = true;
                           }
                       });
        }
        for (std::size_t row = firstRow; row < endRow; ++row)
            runs.joinForward(row, [endRow](std::size_t other) { return other < endRow; });
        taskValues[std::size_t(task)] = seen;
    });
    for (const auto &seen : taskValues)
        for (std::size_t v = 0; v < 256; ++v)
            values[v] = values[v] || seen[v];
    // The pairs that straddle two tasks.
    for (int task = 0; task + 1 < tasks; ++task) {
        const std::size_t endRow = taskRow(task + 1);
        const std::size_t from
            = std::max(taskRow(task), endRow - std::min<std::size_t>(endRow, runs.height));
        for (std::size_t row = from; row < endRow; ++row)
            runs.joinForward(row, [endRow](std::size_t other) { return other >= endRow; });
    }

    // Components in the order of their first runs. A parent entry points to an earlier run of
    // the same set, which already holds its component, so no root needs to be looked up.
    for (std::size_t row = 0; row < runs.rows; ++row) {
        for (uint32_t run = runs.rowFirst[row]; run < runs.rowFirst[row + 1]; ++run) {
            const uint32_t up = componentOf[run];
            uint32_t id;
            if (up == run) {
                id = uint32_t(components.size());
                components.emplace_back();
                components.back().root = uint32_t(row * width + runs.start[run]);
            } else {
                id = componentOf[up];
            }
            componentOf[run] = id;
            Component &c = components[id];
            c.size += runs.end(row, run) - runs.start[run];
            ++c.runs;
            c.unfixed = c.unfixed || (runs.flags[run] & kUnfixed);
        }
    }
    number.assign(components.size(), 0);
}

// Replaces the first voxel of each of `replays` by its sequential root.
void Components::Data::computeRoots(const std::vector<uint32_t> &replays)
{
    // The runs of each replayed component, in index order.
    std::vector<uint32_t> slot(components.size(), std::numeric_limits<uint32_t>::max());
    std::vector<std::size_t> offset(replays.size() + 1, 0);
    for (std::size_t k = 0; k < replays.size(); ++k) {
        slot[replays[k]] = uint32_t(k);
        offset[k + 1] = offset[k] + components[replays[k]].runs;
    }
    std::vector<Piece> pieces(offset.back());
    std::vector<std::size_t> next(offset.begin(), offset.end() - 1);
    std::size_t firstRow = runs.rows;
    for (uint32_t id : replays)
        firstRow = std::min<std::size_t>(firstRow, components[id].root / runs.width);
    for (std::size_t row = firstRow; row < runs.rows; ++row) {
        for (uint32_t run = runs.rowFirst[row]; run < runs.rowFirst[row + 1]; ++run) {
            const uint32_t k = slot[componentOf[run]];
            if (k != std::numeric_limits<uint32_t>::max())
                pieces[next[k]++] = Piece{uint32_t(row), runs.start[run], runs.end(row, run), 0};
        }
    }

    std::atomic<std::size_t> taken{0};
    const int blocks = ParallelBlocks::blockCount(replays.size(), threads, 1);
    ParallelBlocks::run(blocks, [&](int) {
        std::vector<uint32_t> parent, size;
        for (std::size_t k = taken++; k < replays.size(); k = taken++)
            components[replays[k]].root
                = sequentialRoot(pieces.data() + offset[k], offset[k + 1] - offset[k], runs.width,
                                 runs.height, parent, size);
    });
}

Components::Components(const TypedImage<uint8_t> &input, const Classes &classes, int threads,
                       const std::array<bool, 256> &fixed)
    : d(std::make_unique<Data>())
{
    requireLabellable(input, input);
    const ImageDescriptor &descriptor = input.descriptor();
    d->input = input.pointer();
    d->threads = threads;
    d->fixed = fixed;
    d->runs.width = uint32_t(descriptor.width);
    d->runs.height = uint32_t(descriptor.height);
    d->runs.slices = uint32_t(descriptor.slices);
    d->runs.rows = descriptor.numElements() == 0 ? 0 : std::size_t(d->runs.height) * d->runs.slices;
    d->findComponents(classes);
}

Components::~Components() = default;

int Components::rank(int minimumSize, int maximumCount, uint8_t firstNumber)
{
    std::vector<Component> &components = d->components;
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
        d->computeRoots(replays);
        for (const auto &[first, last] : ties)
            std::sort(ranked.begin() + std::ptrdiff_t(first), ranked.begin() + std::ptrdiff_t(last),
                      bySizeThenRoot);
    }
    std::fill(d->number.begin(), d->number.end(), uint8_t(0));
    for (std::size_t i = 0; i < kept; ++i)
        d->number[ranked[i]] = uint8_t(firstNumber + i);
    return int(kept);
}

uint8_t Components::numberAt(std::size_t index) const
{
    const Runs &runs = d->runs;
    const std::size_t row = index / runs.width;
    const uint32_t x = uint32_t(index % runs.width);
    const uint32_t *starts = &runs.start[0];
    // The last run of the row that starts at or before x.
    const uint32_t *run
        = std::upper_bound(starts + runs.rowFirst[row], starts + runs.rowFirst[row + 1], x) - 1;
    return d->number[d->componentOf[std::size_t(run - starts)]];
}

Components::Presence Components::presence() const
{
    Presence presence;
    for (std::size_t id = 0; id < d->components.size(); ++id)
        if (d->components[id].unfixed)
            presence.numbers[d->number[id]] = true;
    presence.values = d->values;
    return presence;
}

void Components::write(TypedImage<uint8_t> &output, const Table &renumber,
                       const Table &fixedNumber) const
{
    const Runs &runs = d->runs;
    const ImageDescriptor &out = output.descriptor();
    if (out.channels != 1 || uint32_t(out.width) != runs.width
        || uint32_t(out.height) != runs.height || uint32_t(out.slices) != runs.slices)
        throw std::invalid_argument("connected components: output size differs from the input");
    std::vector<uint8_t> numberOf(d->components.size());
    for (std::size_t id = 0; id < numberOf.size(); ++id)
        numberOf[id] = renumber[d->number[id]];
    const std::array<bool, 256> &fixed = d->fixed;
    const bool anyFixed = std::find(fixed.begin(), fixed.end(), true) != fixed.end();
    uint8_t *pointer = output.pointer();
    ParallelBlocks::runTasks(d->tasks, d->threads, [&](int task) {
        for (std::size_t row = d->taskRow(task); row < d->taskRow(task + 1); ++row) {
            uint8_t *line = pointer + row * runs.width;
            for (uint32_t run = runs.rowFirst[row]; run < runs.rowFirst[row + 1]; ++run) {
                const uint8_t number = numberOf[d->componentOf[run]];
                const uint32_t start = runs.start[run], end = runs.end(row, run);
                if (!anyFixed) {
                    std::memset(line + start, number, end - start);
                } else if (!(runs.flags[run] & kMixed)) {
                    const uint8_t value = runs.value[run];
                    std::memset(line + start, fixed[value] ? fixedNumber[value] : number,
                                end - start);
                } else {
                    const uint8_t *in = d->input + row * runs.width;
                    for (uint32_t x = start; x < end;) {
                        const uint8_t value = in[x];
                        const uint32_t next = skipEqual(in, x + 1, end, value);
                        std::memset(line + x, fixed[value] ? fixedNumber[value] : number, next - x);
                        x = next;
                    }
                }
            }
        }
    });
}

int label(const TypedImage<uint8_t> &input, TypedImage<uint8_t> &output, const Classes &classes,
          int minimumSize, int maximumCount, int threads, uint8_t firstNumber)
{
    requireLabellable(input, output);
    if (input.elements() == 0)
        return 0;
    Components components(input, classes, threads);
    const int kept = components.rank(minimumSize, maximumCount, firstNumber);
    components.write(output, identity());
    return kept;
}

}  // namespace Quarvex::ComponentLabelling
