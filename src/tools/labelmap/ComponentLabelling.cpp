#include "tools/labelmap/ComponentLabelling.h"

#include "tools/labelmap/ParallelBlocks.h"

#include <Quarvex/Data/PixelAllocator.h>
#include <Quarvex/Data/TypedImage.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <optional>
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

// The rows of an image as runs of one value, and the number of runs in each row before each.
struct RowRuns
{
    ImageDescriptor descriptor;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t slices = 0;
    std::size_t rows = 0;
    WorkArray<uint32_t> rowFirst;  // rows + 1 entries: the first run of each row
    WorkArray<uint32_t> start;     // x of each run's first voxel
    WorkArray<uint8_t> value;

    uint32_t end(std::size_t row, uint32_t run) const
    {
        return run + 1 < rowFirst[row + 1] ? start[run + 1] : width;
    }
};

// A union-find over the runs of an image, which joins face-neighbouring runs of one class.
struct Joins
{
    const RowRuns &runs;
    const Classes &classes;
    // Union-find parent of each run; every entry points to a lower index or to itself, so the
    // root of a set is its first run.
    WorkArray<uint32_t> &parent;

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

    // Makes each run of the row a set of its own and joins neighbours of one class.
    void startRow(std::size_t row)
    {
        const uint32_t first = runs.rowFirst[row], end = runs.rowFirst[row + 1];
        for (uint32_t run = first; run < end; ++run) {
            parent[run] = run;
            if (run > first && classes[runs.value[run]] == classes[runs.value[run - 1]])
                unite(run - 1, run);
        }
    }

    // Joins the overlapping runs of equal class of two rows.
    void joinRows(std::size_t rowA, std::size_t rowB)
    {
        uint32_t a = runs.rowFirst[rowA], b = runs.rowFirst[rowB];
        const uint32_t aEnd = runs.rowFirst[rowA + 1], bEnd = runs.rowFirst[rowB + 1];
        const uint32_t width = runs.width;
        while (a < aEnd && b < bEnd) {
            if (classes[runs.value[a]] == classes[runs.value[b]])
                unite(a, b);
            const uint32_t endA = a + 1 < aEnd ? runs.start[a + 1] : width;
            const uint32_t endB = b + 1 < bEnd ? runs.start[b + 1] : width;
            a += endA <= endB;
            b += endB <= endA;
        }
    }

    // Joins row `row` with its neighbours at y + 1 and z + 1 that `accept` lets through.
    template <class Accept> void joinForward(std::size_t row, Accept accept)
    {
        const std::size_t y = row % runs.height, z = row / runs.height;
        if (y + 1 < runs.height && accept(row + 1))
            joinRows(row, row + 1);
        if (z + 1 < runs.slices && accept(row + runs.height))
            joinRows(row, row + runs.height);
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

// The number of runs of one value in a row of `width` > 0 elements.
uint32_t countRuns(const uint8_t *row, uint32_t width)
{
    uint32_t changes = 0;
    uint32_t x = 1;
#ifdef __SSE2__
    // Each byte of `equal` counts the equal neighbours in its lane, for at most 255 steps.
    const __m128i zero = _mm_setzero_si128();
    while (x + 16 <= width) {
        __m128i equal = zero;
        uint32_t steps = 0;
        for (; x + 16 <= width && steps < 255; x += 16, ++steps) {
            const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + x));
            const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + x - 1));
            equal = _mm_sub_epi8(equal, _mm_cmpeq_epi8(here, before));
        }
        const __m128i sums = _mm_sad_epu8(equal, zero);
        changes += 16 * steps
                   - uint32_t(_mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
    }
#endif
    for (; x < width; ++x)
        changes += row[x] != row[x - 1];
    return changes + 1;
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
    // Unites the set of root ri, which holds the visited voxel, with the set of j; returns the
    // root of the visited voxel's set afterwards.
    auto unite = [&](uint32_t ri, uint32_t j) {
        const uint32_t rj = find(j);
        if (ri == rj)
            return ri;
        if (size[rj] > size[ri]) {
            parent[ri] = rj;
            size[rj] += size[ri];
            return rj;
        }
        parent[rj] = ri;
        size[ri] += size[rj];
        return ri;
    };
    // The voxels in index order, each united with its members at x + 1, y + 1 and z + 1. The
    // pieces are maximal, so x + 1 is a member only within the piece; the members at y + 1 and
    // z + 1 are found by walking the pieces of those rows alongside.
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
            uint32_t root = find(i);
            if (x + 1 < piece.end)
                root = unite(root, i + 1);
            if (hasBelow) {
                advance(below, belowRow, x);
                if (below < count && pieces[below].row == belowRow && pieces[below].start <= x)
                    root = unite(root, pieces[below].first + (x - pieces[below].start));
            }
            advance(behind, behindRow, x);
            if (behind < count && pieces[behind].row == behindRow && pieces[behind].start <= x)
                unite(root, pieces[behind].first + (x - pieces[behind].start));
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

struct RunImage::Data
{
    RowRuns runs;
};

RunImage::RunImage(const TypedImage<uint8_t> &image, int threads)
    : d(std::make_unique<Data>())
{
    requireLabellable(image, image);
    RowRuns &runs = d->runs;
    runs.descriptor = image.descriptor();
    runs.width = uint32_t(runs.descriptor.width);
    runs.height = uint32_t(runs.descriptor.height);
    runs.slices = uint32_t(runs.descriptor.slices);
    runs.rows = image.elements() == 0 ? 0 : std::size_t(runs.height) * runs.slices;
    const uint8_t *in = image.pointer();
    const uint32_t width = runs.width;
    const int tasks = ParallelBlocks::taskCount(runs.rows, threads, minimumRows(width));
    auto taskRow = [&](int task) { return ParallelBlocks::blockBegin(runs.rows, tasks, task); };

    // The runs are counted first, so that they go straight to their places in arrays of the
    // right size.
    runs.rowFirst = WorkArray<uint32_t>(runs.rows + 1);
    ParallelBlocks::runTasks(tasks, threads, [&](int task) {
        for (std::size_t row = taskRow(task); row < taskRow(task + 1); ++row)
            runs.rowFirst[row] = countRuns(in + row * width, width);
    });
    uint64_t total = 0;
    for (std::size_t row = 0; row < runs.rows; ++row) {
        const uint32_t count = runs.rowFirst[row];
        runs.rowFirst[row] = uint32_t(total);
        total += count;
    }
    runs.rowFirst[runs.rows] = uint32_t(total);
    runs.start = WorkArray<uint32_t>(total);
    runs.value = WorkArray<uint8_t>(total);
    ParallelBlocks::runTasks(tasks, threads, [&](int task) {
        for (std::size_t row = taskRow(task); row < taskRow(task + 1); ++row) {
            const uint8_t *line = in + row * width;
            uint32_t run = runs.rowFirst[row];
            for (uint32_t x = 0; x < width; x = skipEqual(line, x + 1, width, line[x]), ++run) {
                runs.start[run] = x;
                runs.value[run] = line[x];
            }
        }
    });
}

RunImage::~RunImage() = default;

const ImageDescriptor &RunImage::descriptor() const
{
    return d->runs.descriptor;
}

std::size_t RunImage::runCount() const
{
    return d->runs.rowFirst[d->runs.rows];
}

std::optional<std::size_t> RunImage::find(uint8_t value) const
{
    const RowRuns &runs = d->runs;
    for (std::size_t row = 0; row < runs.rows; ++row)
        for (uint32_t run = runs.rowFirst[row]; run < runs.rowFirst[row + 1]; ++run)
            if (runs.value[run] == value)
                return row * runs.width + runs.start[run];
    return std::nullopt;
}

struct Components::Data
{
    const RowRuns &runs;
    Classes classes;
    int threads = 0;
    std::array<bool, 256> fixed{};
    std::array<bool, 256> values{};  // of the image
    // The union-find parent of each run, then the component of each run.
    WorkArray<uint32_t> componentOf;
    std::vector<Component> components;
    std::vector<uint8_t> number;  // of each component, by rank()
    int tasks = 1;

    explicit Data(const RowRuns &rowRuns)
        : runs(rowRuns)
    {
    }

    std::size_t taskRow(int task) const
    {
        return ParallelBlocks::blockBegin(runs.rows, tasks, task);
    }

    void findComponents();
    void computeRoots(const std::vector<uint32_t> &replays);
};

// A union-find over the runs joins neighbouring runs of one class: those that follow each
// other in a row, and those of neighbouring rows that overlap. The rows are cut into
// contiguous tasks, which the threads take in turn; each task joins the runs of its rows and
// the row pairs inside it, the calling thread then joins the pairs that straddle two tasks.
// The partition into components does not depend on the order of the unions, and every
// component is then described by values that do not either (size, first voxel), so the
// numbering is the same for any number of threads.
void Components::Data::findComponents()
{
    tasks = ParallelBlocks::taskCount(runs.rows, threads, minimumRows(runs.width));
    componentOf = WorkArray<uint32_t>(runs.rowFirst[runs.rows]);
    Joins joins{runs, classes, componentOf};

    std::vector<std::array<bool, 256>> taskValues(static_cast<std::size_t>(tasks));
    ParallelBlocks::runTasks(tasks, threads, [&](int task) {
        const std::size_t firstRow = taskRow(task), endRow = taskRow(task + 1);
        std::array<bool, 256> seen{};
        for (std::size_t row = firstRow; row < endRow; ++row) {
            joins.startRow(row);
            for (uint32_t run = runs.rowFirst[row]; run < runs.rowFirst[row + 1]; ++run)
                seen[runs.value[run]] = true;
        }
        for (std::size_t row = firstRow; row < endRow; ++row)
            joins.joinForward(row, [endRow](std::size_t other) { return other < endRow; });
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
            joins.joinForward(row, [endRow](std::size_t other) { return other >= endRow; });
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
                components.back().root = uint32_t(row * runs.width + runs.start[run]);
            } else {
                id = componentOf[up];
            }
            componentOf[run] = id;
            Component &c = components[id];
            c.size += runs.end(row, run) - runs.start[run];
            ++c.runs;
            c.unfixed = c.unfixed || !fixed[runs.value[run]];
        }
    }
    number.assign(components.size(), 0);
}

// Replaces the first voxel of each of `replays` by its sequential root.
void Components::Data::computeRoots(const std::vector<uint32_t> &replays)
{
    // The runs of each replayed component in index order, neighbours in a row as one.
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
            if (k == std::numeric_limits<uint32_t>::max())
                continue;
            const uint32_t start = runs.start[run], end = runs.end(row, run);
            if (next[k] > offset[k] && pieces[next[k] - 1].row == row
                && pieces[next[k] - 1].end == start)
                pieces[next[k] - 1].end = end;
            else
                pieces[next[k]++] = Piece{uint32_t(row), start, end, 0};
        }
    }

    std::atomic<std::size_t> taken{0};
    const int blocks = ParallelBlocks::blockCount(replays.size(), threads, 1);
    ParallelBlocks::run(blocks, [&](int) {
        std::vector<uint32_t> parent, size;
        for (std::size_t k = taken++; k < replays.size(); k = taken++)
            components[replays[k]].root
                = sequentialRoot(pieces.data() + offset[k], next[k] - offset[k], runs.width,
                                 runs.height, parent, size);
    });
}

Components::Components(const RunImage &image, const Classes &classes, int threads,
                       const std::array<bool, 256> &fixed)
    : d(std::make_unique<Data>(image.d->runs))
{
    d->classes = classes;
    d->threads = threads;
    d->fixed = fixed;
    d->findComponents();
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
    const RowRuns &runs = d->runs;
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
    const RowRuns &runs = d->runs;
    const ImageDescriptor &out = output.descriptor();
    if (out.channels != 1 || uint32_t(out.width) != runs.width
        || uint32_t(out.height) != runs.height || uint32_t(out.slices) != runs.slices)
        throw std::invalid_argument("connected components: output size differs from the input");
    std::vector<uint8_t> numberOf(d->components.size());
    for (std::size_t id = 0; id < numberOf.size(); ++id)
        numberOf[id] = renumber[d->number[id]];
    uint8_t *pointer = output.pointer();
    ParallelBlocks::runTasks(d->tasks, d->threads, [&](int task) {
        const std::array<bool, 256> fixed = d->fixed;
        for (std::size_t row = d->taskRow(task); row < d->taskRow(task + 1); ++row) {
            uint8_t *line = pointer + row * runs.width;
            for (uint32_t run = runs.rowFirst[row]; run < runs.rowFirst[row + 1]; ++run) {
                const uint8_t value = runs.value[run];
                const uint32_t start = runs.start[run];
                std::memset(line + start,
                            fixed[value] ? fixedNumber[value] : numberOf[d->componentOf[run]],
                            runs.end(row, run) - start);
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
    const RunImage runs(input, threads);
    Components components(runs, classes, threads);
    const int kept = components.rank(minimumSize, maximumCount, firstNumber);
    components.write(output, identity());
    return kept;
}

}  // namespace Quarvex::ComponentLabelling
