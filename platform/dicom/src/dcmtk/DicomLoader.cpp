#include "DatasetAccess.h"
#include "DcmtkSetup.h"
#include "Jpeg2000.h"
#include "SegmentationReader.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Progress.h>
#include <Quarvex/Core/Url.h>
#include <Quarvex/Data/DataSourceComponent.h>
#include <Quarvex/Data/ImageInfoDataComponent.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Dicom/DatasetCache.h>
#include <Quarvex/Dicom/DicomIoAlgorithm.h>
#include <Quarvex/Dicom/DicomLoader.h>
#include <Quarvex/Dicom/DicomUtils.h>
#include <Quarvex/Dicom/SourceInfoComponent.h>

#include <Eigen/Geometry>
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dccodec.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfcache.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <filesystem>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>

namespace Quarvex {

namespace fs = std::filesystem;
using Dicom::detail::text;

namespace {

constexpr const char *kLogCategory = "Dicom.Loader";
// Positions closer than this along the slice normal are the same slice (mm).
constexpr double kSamePositionMm = 1e-3;
// Compressed pixel data is trusted to expand at most this much; more is a corrupt header.
constexpr uint64_t kMaxCompressionRatio = 1024;

/// Header fields of one file that holds an image.
struct FileInfo
{
    std::string path;
    std::string seriesUid;
    std::string sopClassUid;
    std::string sopInstanceUid;
    std::string modality;
    int rows = 0;
    int columns = 0;
    int samples = 1;
    int bitsAllocated = 0;
    int bitsStored = 0;
    int pixelRepresentation = 0;
    int planarConfiguration = 0;
    std::string photometric;
    int frames = 1;
    long instanceNumber = 0;
    long acquisitionNumber = 0;
    uint64_t fileSize = 0;
};

/// A file found in the location; `check` when only its content can tell whether it is DICOM.
struct Candidate
{
    std::string path;
    bool check = false;
};

/// One 2D image: a single-frame file or one frame of a multi-frame object.
struct SliceItem
{
    size_t file = 0;
    int frame = 0;
    Eigen::Vector3d position = Eigen::Vector3d::Zero();
    Eigen::Vector3d rowDirection = Eigen::Vector3d::UnitX();
    Eigen::Vector3d columnDirection = Eigen::Vector3d::UnitY();
    Eigen::Vector2d spacing{1.0, 1.0};  // x (between columns), y (between rows), mm
    bool metric = false;
    double sliceThickness = 0.0;
    double spacingBetweenSlices = 0.0;
    double slope = 1.0;
    double intercept = 0.0;
    // The image's own window (Window Center and Width, in rescaled units); width 0 when unset.
    double windowCenter = 0.0;
    double windowWidth = 0.0;
    long temporalPosition = 0;
    double distance = 0.0;  // position along the slice normal
};

double rounded(double value)
{
    return std::round(value * 1e4) / 1e4 + 0.0;
}

std::string lower(std::string text)
{
    for (char &c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool startsWithNoCase(const std::string &text, const std::string &prefix)
{
    return lower(text.substr(0, prefix.size())) == prefix;
}

/// The element type of decoded samples; false for layouts we do not read.
bool pixelTypeOf(const FileInfo &info, PixelType &type)
{
    const bool isSigned = info.pixelRepresentation == 1;
    if (info.samples == 3 && info.bitsAllocated == 8) {
        type = PixelType::UInt8;
        return true;
    }
    if (info.samples != 1)
        return false;
    switch (info.bitsAllocated) {
    case 8:
        type = isSigned ? PixelType::Int8 : PixelType::UInt8;
        return true;
    case 16:
        type = isSigned ? PixelType::Int16 : PixelType::UInt16;
        return true;
    case 32:
        type = isSigned ? PixelType::Int32 : PixelType::UInt32;
        return true;
    default:
        return false;
    }
}

/// Clears the bits above BitsStored, sign-extending signed samples.
template <class T> void maskStoredBits(T *values, size_t count, int bitsStored, bool isSigned)
{
    using U = std::make_unsigned_t<T>;
    constexpr int bits = int(sizeof(T) * 8);
    if (bitsStored <= 0 || bitsStored >= bits)
        return;
    const U mask = U((U(1) << bitsStored) - 1);
    const U signBit = U(U(1) << (bitsStored - 1));
    for (size_t i = 0; i < count; ++i) {
        U v = U(values[i]) & mask;
        if (isSigned && (v & signBit))
            v = U(v | U(~mask));
        values[i] = T(v);
    }
}

void maskStoredBits(void *data, PixelType type, size_t count, int bitsStored, bool isSigned)
{
    switch (type) {
    case PixelType::Int8:
    case PixelType::UInt8:
        maskStoredBits(static_cast<uint8_t *>(data), count, bitsStored, isSigned);
        break;
    case PixelType::Int16:
    case PixelType::UInt16:
        maskStoredBits(static_cast<uint16_t *>(data), count, bitsStored, isSigned);
        break;
    case PixelType::Int32:
    case PixelType::UInt32:
        maskStoredBits(static_cast<uint32_t *>(data), count, bitsStored, isSigned);
        break;
    default:
        break;
    }
}

double sampleAt(const void *data, PixelType type, size_t i)
{
    switch (type) {
    case PixelType::Int8:
        return static_cast<const int8_t *>(data)[i];
    case PixelType::UInt8:
        return static_cast<const uint8_t *>(data)[i];
    case PixelType::Int16:
        return static_cast<const int16_t *>(data)[i];
    case PixelType::UInt16:
        return static_cast<const uint16_t *>(data)[i];
    case PixelType::Int32:
        return static_cast<const int32_t *>(data)[i];
    case PixelType::UInt32:
        return static_cast<const uint32_t *>(data)[i];
    default:
        return 0.0;
    }
}

/// Uncompressed colour stored as YCbCr with the two chroma samples shared by pixel pairs.
bool isYbr422(const FileInfo &info)
{
    return info.samples == 3 && info.bitsAllocated == 8
           && (info.photometric == "YBR_FULL_422" || info.photometric == "YBR_PARTIAL_422");
}

uint8_t clampToByte(double value)
{
    return uint8_t(std::clamp(std::lround(value), 0L, 255L));
}

/// One full-range YCbCr pixel as RGB.
void ybrToRgb(double y, double cb, double cr, uint8_t *rgb)
{
    rgb[0] = clampToByte(y + 1.402 * (cr - 128.0));
    rgb[1] = clampToByte(y - 0.344136 * (cb - 128.0) - 0.714136 * (cr - 128.0));
    rgb[2] = clampToByte(y + 1.772 * (cb - 128.0));
}

/// Pairs of pixels stored as Y1 Y2 Cb Cr (a lone last pixel of an odd row count as a pair).
void ybr422ToRgb(const uint8_t *packed, uint8_t *rgb, size_t pixels)
{
    for (size_t p = 0; p < pixels; p += 2) {
        const uint8_t *pair = packed + p * 2;
        ybrToRgb(pair[0], pair[2], pair[3], rgb + p * 3);
        if (p + 1 < pixels)
            ybrToRgb(pair[1], pair[2], pair[3], rgb + (p + 1) * 3);
    }
}

/// Interleaved full-range YCbCr to RGB, in place.
void ybrFullToRgb(uint8_t *pixels, size_t count)
{
    for (size_t p = 0; p < count; ++p) {
        uint8_t *pixel = pixels + p * 3;
        ybrToRgb(pixel[0], pixel[1], pixel[2], pixel);
    }
}

/// An even grid of slice positions from the first to the last slice of an uneven stack.
struct EvenGrid
{
    double spacing = 1.0;
    int count = 0;
};

/// The coarsest even grid on which every slice lies (every gap a whole number of steps, within
/// 2 % of a step), trying steps of the smallest gap divided by 1 to 8; without one, a grid of
/// the smallest gap. Never more than four times the slices read, so that one stray position
/// cannot make a huge volume.
EvenGrid evenGrid(const std::vector<double> &distances)
{
    const double extent = distances.back() - distances.front();
    double smallest = extent;
    for (size_t i = 1; i < distances.size(); ++i)
        smallest = std::min(smallest, distances[i] - distances[i - 1]);
    const int limit = 4 * int(distances.size());
    for (int divisor = 1; divisor <= 8; ++divisor) {
        const double step = smallest / divisor;
        bool fits = true;
        for (size_t i = 1; i < distances.size() && fits; ++i) {
            const double steps = (distances[i] - distances[i - 1]) / step;
            fits = std::abs(steps - std::round(steps)) < 0.02;
        }
        const int count = int(std::lround(extent / step)) + 1;
        if (fits && count <= limit)
            return {extent / double(count - 1), count};
    }
    const int count = std::min(limit, int(std::ceil(extent / smallest - 1e-6)) + 1);
    return {extent / double(count - 1), count};
}

template <class T> void blendSlices(const T *a, const T *b, T *out, size_t count, double weight)
{
    for (size_t i = 0; i < count; ++i) {
        const double value = double(a[i]) * (1.0 - weight) + double(b[i]) * weight;
        if constexpr (std::is_integral_v<T>)
            out[i] = T(std::lround(value));
        else
            out[i] = T(value);
    }
}

/// Where grid position i lies in the stack (slices at `distances` along the normal): the slice
/// below it and the weight of the slice above. A weight within a thousandth of 0 or 1 means the
/// position is on a slice read.
std::pair<size_t, double> gridSource(const std::vector<double> &distances, const EvenGrid &grid,
                                     int i)
{
    const double at = distances.front() + grid.spacing * i;
    size_t below = size_t(std::upper_bound(distances.begin(), distances.end(), at + 1e-6)
                          - distances.begin());
    below = std::clamp<size_t>(below, 1, distances.size() - 1) - 1;
    const double weight
        = std::clamp((at - distances[below]) / (distances[below + 1] - distances[below]), 0.0, 1.0);
    return {below, weight};
}

bool onSliceRead(double weight)
{
    return weight < 1e-3 || weight > 1.0 - 1e-3;
}

/// The grid's slices that are blends of two slices read rather than slices read.
int interpolatedSlices(const std::vector<double> &distances, const EvenGrid &grid)
{
    int count = 0;
    for (int i = 0; i < grid.count; ++i)
        count += onSliceRead(gridSource(distances, grid, i).second) ? 0 : 1;
    return count;
}

/// The stack `in` (slices at `distances` along the normal) on `grid`: a grid position on a
/// slice takes it unchanged, one between two slices their linear blend.
std::unique_ptr<MemImage> resampleOntoGrid(const MemImage &in, const std::vector<double> &distances,
                                           const EvenGrid &grid, ImageDescriptor descriptor)
{
    descriptor.slices = grid.count;
    descriptor.spacing.z() = grid.spacing;
    auto out = MemImage::createUninitialized(descriptor);
    const size_t sliceSamples
        = size_t(descriptor.width) * size_t(descriptor.height) * size_t(descriptor.channels);
    const size_t sliceBytes = sliceSamples * size_t(descriptor.typeSize());
    const auto *source = static_cast<const uint8_t *>(in.rawPointer());
    auto *target = static_cast<uint8_t *>(out->rawPointer());
    for (int i = 0; i < grid.count; ++i) {
        const auto [below, weight] = gridSource(distances, grid, i);
        uint8_t *slice = target + size_t(i) * sliceBytes;
        const uint8_t *a = source + below * sliceBytes;
        const uint8_t *b = a + sliceBytes;
        if (onSliceRead(weight)) {
            std::memcpy(slice, weight < 0.5 ? a : b, sliceBytes);
            continue;
        }
        switch (descriptor.pixelType) {
        case PixelType::Int8:
            blendSlices(reinterpret_cast<const int8_t *>(a), reinterpret_cast<const int8_t *>(b),
                        reinterpret_cast<int8_t *>(slice), sliceSamples, weight);
            break;
        case PixelType::UInt8:
            blendSlices(a, b, slice, sliceSamples, weight);
            break;
        case PixelType::Int16:
            blendSlices(reinterpret_cast<const int16_t *>(a), reinterpret_cast<const int16_t *>(b),
                        reinterpret_cast<int16_t *>(slice), sliceSamples, weight);
            break;
        case PixelType::UInt16:
            blendSlices(reinterpret_cast<const uint16_t *>(a),
                        reinterpret_cast<const uint16_t *>(b), reinterpret_cast<uint16_t *>(slice),
                        sliceSamples, weight);
            break;
        case PixelType::Int32:
            blendSlices(reinterpret_cast<const int32_t *>(a), reinterpret_cast<const int32_t *>(b),
                        reinterpret_cast<int32_t *>(slice), sliceSamples, weight);
            break;
        case PixelType::UInt32:
            blendSlices(reinterpret_cast<const uint32_t *>(a),
                        reinterpret_cast<const uint32_t *>(b), reinterpret_cast<uint32_t *>(slice),
                        sliceSamples, weight);
            break;
        case PixelType::Float:
            blendSlices(reinterpret_cast<const float *>(a), reinterpret_cast<const float *>(b),
                        reinterpret_cast<float *>(slice), sliceSamples, weight);
            break;
        default:
            std::memcpy(slice, weight < 0.5 ? a : b, sliceBytes);
            break;
        }
    }
    return out;
}

/// Calls fn(i) for i in [0, count) on up to eight worker threads. The calling thread meanwhile
/// calls report(done) with the number of finished calls whenever it grew; once report returns
/// false, no further call starts. Returns false when stopped that way; an exception of fn is
/// rethrown here after every worker ended.
template <class F, class R> bool forEachInParallel(size_t count, F &&fn, R &&report)
{
    const size_t threads
        = std::min<size_t>(count, std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8));
    std::atomic<size_t> next{0};
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::condition_variable changed;
    size_t done = 0;
    size_t running = threads;
    std::exception_ptr failure;
    const auto work = [&] {
        for (size_t i = next++; i < count && !stop; i = next++) {
            try {
                fn(i);
            } catch (...) {
                std::lock_guard<std::mutex> lock(mutex);
                if (!failure)
                    failure = std::current_exception();
                stop = true;
            }
            std::lock_guard<std::mutex> lock(mutex);
            ++done;
            changed.notify_one();
        }
        std::lock_guard<std::mutex> lock(mutex);
        --running;
        changed.notify_one();
    };
    std::vector<std::thread> pool;
    for (size_t t = 0; t < threads; ++t)
        pool.emplace_back(work);
    size_t reported = 0;
    bool completed = true;
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        changed.wait(lock, [&] { return done > reported || running == 0; });
        const size_t now = done;
        const bool over = running == 0;
        lock.unlock();
        if (now > reported) {
            reported = now;
            if (completed && !report(now)) {
                completed = false;
                stop = true;
            }
        }
        lock.lock();
        if (over)
            break;
    }
    lock.unlock();
    for (auto &thread : pool)
        thread.join();
    if (failure)
        std::rethrow_exception(failure);
    return completed && reported == count;
}

/// A parsed file whose pixel data stays on disk until a frame is asked for.
struct PixelSource
{
    DcmFileFormat *file = nullptr;
    DcmPixelData *pixelData = nullptr;
    /// Bytes of one frame as stored (4:2:2 colour holds two bytes per pixel, not three).
    size_t storedFrameBytes = 0;
    /// Stored as 4:2:2 YCbCr: read raw and converted here, since the codec path does not
    /// know that layout.
    bool ybr422 = false;
    /// 32-bit samples of a big-endian file: the 16-bit words were swapped one by one while
    /// reading, so the two halves of each value still stand in the wrong order.
    bool swapHalves = false;
    /// JPEG 2000 frames are decoded here, from the fragments of this sequence.
    bool jpeg2000 = false;
    /// RLE frames: their segment tables are checked here before the codec reads them.
    bool rle = false;
    DcmPixelSequence *sequence = nullptr;
};

/// The compressed bytes of one frame: its own fragment when every frame has one, all fragments
/// of a single-frame object otherwise.
Utils::Expected<void, Error> readEncapsulatedFrame(DcmPixelSequence &sequence, int frames,
                                                   int frame, std::vector<uint8_t> &out)
{
    out.clear();
    const unsigned long fragments = sequence.card() > 0 ? sequence.card() - 1 : 0;
    unsigned long first = 0, last = 0;
    if (fragments == static_cast<unsigned long>(frames)) {
        first = last = static_cast<unsigned long>(frame) + 1;
    } else if (frames == 1 && fragments > 0) {
        first = 1;
        last = fragments;
    } else
        return makeError(Error::Code::FileFormat, "the frames are split over several fragments");
    for (unsigned long i = first; i <= last; ++i) {
        DcmPixelItem *item = nullptr;
        Uint8 *bytes = nullptr;
        if (sequence.getItem(item, i).bad() || !item || item->getUint8Array(bytes).bad()
            || (!bytes && item->getLength() > 0))
            return makeError(Error::Code::FileFormat, fmt::format("fragment {} cannot be read", i));
        out.insert(out.end(), bytes, bytes + item->getLength());
    }
    return {};
}

/// Whether the segment table of an RLE frame stays inside the frame: 1 to 15 segments, the first
/// right after the 64-byte table, each starting after the one before. DCMTK's decoder follows
/// the table without checking it.
bool rleTableFits(const std::vector<uint8_t> &frame)
{
    if (frame.size() < 64)
        return false;
    const auto entry = [&](size_t i) {
        return uint32_t(frame[4 * i]) | uint32_t(frame[4 * i + 1]) << 8
               | uint32_t(frame[4 * i + 2]) << 16 | uint32_t(frame[4 * i + 3]) << 24;
    };
    const uint32_t segments = entry(0);
    if (segments < 1 || segments > 15 || entry(1) != 64)
        return false;
    for (uint32_t i = 1; i <= segments; ++i)
        if (entry(i) >= frame.size() || (i > 1 && entry(i) <= entry(i - 1)))
            return false;
    return true;
}

void swapWordHalves(void *data, size_t count)
{
    auto *values = static_cast<uint32_t *>(data);
    for (size_t i = 0; i < count; ++i)
        values[i] = (values[i] << 16) | (values[i] >> 16);
}

/// What one file turned out to hold.
struct ScannedFile
{
    enum class Kind { Skipped, Failed, Segmentation, Image };
    Kind kind = Kind::Skipped;
    std::string path;
    /// Failed: the error; Skipped: why, for the debug log.
    std::string message;
    FileInfo info;
    std::vector<SliceItem> items;
    std::unique_ptr<ImageInfoDataComponent> imageInfo;
    std::unique_ptr<DcmFileFormat> file;
};

/// The items of one image as slices along the normal; the instances sharing a position are the
/// frames of the set, in acquisition order. `slices` points into `items`.
struct SliceStack
{
    SliceStack() = default;
    SliceStack(SliceStack &&) = default;
    SliceStack(const SliceStack &) = delete;
    SliceStack &operator=(const SliceStack &) = delete;

    std::vector<SliceItem> items;
    std::vector<std::vector<const SliceItem *>> slices;
    size_t frameCount = 0;
    int sliceCount() const { return int(slices.size()); }
};

/// The spacing of the slices; for an uneven stack also their positions and the even grid they
/// are resampled onto.
struct SliceSpacing
{
    double spacing = 1.0;
    std::vector<double> distances;
    std::optional<EvenGrid> grid;
};

/// Where one frame of a file goes: its slice and the frame of the set.
struct FrameTarget
{
    int z = 0;
    size_t frame = 0;
    const SliceItem *item = nullptr;
};

/// How the decoded samples are stored in the image being built.
struct DecodeLayout
{
    PixelType fileType = PixelType::UInt8;
    /// Every image shares one mapping of stored values: the samples are kept as stored.
    /// Otherwise they are converted to float with their own mapping.
    bool sharedRescale = true;
    size_t samplesPerFrame = 0;
    size_t frameBytes = 0;
    size_t typeSize = 1;
};

}  // namespace

struct DicomLoader::Impl
{
    DicomLoader &owner;
    std::vector<FileInfo> files;
    std::vector<std::vector<SliceItem>> itemsOfFile;
    std::vector<std::string> segmentationFiles;
    std::map<std::string, std::unique_ptr<ImageInfoDataComponent>> infoOfFile;
    /// The one parse of each file in `files`: its header, with the pixel data left on disk
    /// until its frames are decoded straight into the image.
    std::vector<std::unique_ptr<DcmFileFormat>> parsed;
    std::string dataSourceId;
    Properties dataSourceConfig;

    void error(std::string message)
    {
        QVX_LOG_WARN(kLogCategory, "{}", message);
        owner.m_errors.push_back(std::move(message));
    }

    std::vector<Candidate> listFiles(const fs::path &folder, bool recursive);
    /// Parses one file (any thread); what it holds is taken over by addScanned().
    ScannedFile scanFile(const Candidate &candidate, const std::string &seriesFilter) const;
    void addScanned(ScannedFile scanned);
    std::vector<std::unique_ptr<SharedImageSet>> buildSeries(std::vector<SliceItem> items);
    /// On failure `failedFile` names a file whose pixels could not be read (then the series is
    /// tried again without it), or stays npos for a failure of the whole group.
    Utils::Expected<std::unique_ptr<SharedImageSet>, Error>
    buildImage(const std::vector<SliceItem> &items, size_t &failedFile);

    // The steps of buildImage.
    /// FileFormat when the positions hold different numbers of images.
    Utils::Expected<SliceStack, Error> arrangeSlices(const std::vector<SliceItem> &input,
                                                     const Eigen::Vector3d &normal) const;
    SliceSpacing spacingOf(const SliceStack &stack, const SliceItem &front,
                           const FileInfo &first) const;
    /// Checks that the file holds the pixels its header promises, before any image memory is
    /// taken.
    Utils::Expected<void, Error> openPixelSource(size_t fileIndex, size_t frameBytes,
                                                 PixelSource &source) const;
    /// Decodes the frames of one file into their slices of `images`; one thread per file.
    Utils::Expected<void, Error> decodeFile(size_t fileIndex, PixelSource &source,
                                            const std::vector<FrameTarget> &targets,
                                            const DecodeLayout &layout,
                                            std::vector<std::unique_ptr<MemImage>> &images) const;
    /// Every file on all cores, with progress and cancel; the first failing file in `order`
    /// is reported.
    Utils::Expected<void, Error> decodeFiles(
        const std::vector<size_t> &order, std::map<size_t, std::unique_ptr<PixelSource>> &sources,
        const std::map<size_t, std::vector<FrameTarget>> &targetsOfFile, const DecodeLayout &layout,
        size_t imageCount, std::vector<std::unique_ptr<MemImage>> &images, size_t &failedFile);
    /// The set of the decoded frames, resampled onto the even grid when there is one.
    Utils::Expected<std::unique_ptr<SharedImageSet>, Error>
    assembleSet(std::vector<std::unique_ptr<MemImage>> images, const SliceStack &stack,
                const SliceSpacing &spacing, const ImageDescriptor &descriptor,
                const Eigen::Vector3d &row, const Eigen::Vector3d &column,
                const Eigen::Vector3d &normal) const;
};

std::vector<Candidate> DicomLoader::Impl::listFiles(const fs::path &folder, bool recursive)
{
    std::vector<Candidate> result;
    std::error_code ec;
    auto options = fs::directory_options::skip_permission_denied;
    std::vector<fs::path> entries;
    if (recursive) {
        for (fs::recursive_directory_iterator it(folder, options, ec), end; !ec && it != end;
             it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (!name.empty() && name[0] == '.') {
                if (it->is_directory(ec))
                    it.disable_recursion_pending();
                continue;
            }
            if (it->is_regular_file(ec))
                entries.push_back(it->path());
        }
    } else {
        for (fs::directory_iterator it(folder, options, ec), end; !ec && it != end;
             it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (!name.empty() && name[0] != '.' && it->is_regular_file(ec))
                entries.push_back(it->path());
        }
    }
    if (ec)
        error(fmt::format("Could not list the folder '{}': {}", folder.string(), ec.message()));
    std::sort(entries.begin(), entries.end());
    // Files named .dcm are reported when broken; others only count when they look DICOM, which
    // is checked while the files are scanned.
    for (const auto &entry : entries)
        result.push_back({entry.string(), lower(entry.extension().string()) != ".dcm"});
    return result;
}

ScannedFile DicomLoader::Impl::scanFile(const Candidate &candidate,
                                        const std::string &seriesFilter) const
{
    ScannedFile result;
    const std::string &path = candidate.path;
    result.path = path;
    const auto fail = [&result](std::string message) {
        result.kind = ScannedFile::Kind::Failed;
        result.message = std::move(message);
        return std::move(result);
    };
    if (candidate.check && !Dicom::Utils::hasDicomHeader(path)) {
        result.message = "not a DICOM file";
        return result;
    }
    std::error_code ec;
    const uint64_t fileSize = fs::file_size(path, ec);
    if (ec)
        return fail(
            fmt::format("Could not read the DICOM file '{}': the file does not exist", path));
    // The whole header in one parse; elements longer than a few kilobytes (the pixel data)
    // stay on disk and are read later, straight into the image.
    auto header = std::make_unique<DcmFileFormat>();
    const OFCondition status = header->loadFile(path.c_str(), EXS_Unknown, EGL_noChange,
                                                DCM_MaxReadLength, ERM_autoDetect);
    if (status.bad())
        return fail(fmt::format("Could not read the DICOM file '{}': not a readable DICOM file "
                                "({})",
                                path, status.text()));
    if (owner.m_cache)
        owner.m_cache->store(path, *header);
    DcmDataset *dataset = header->getDataset();
    FileInfo &info = result.info;
    info.path = path;
    info.fileSize = fileSize;
    info.seriesUid = text(dataset, DCM_SeriesInstanceUID);
    info.sopClassUid = text(dataset, DCM_SOPClassUID);
    info.sopInstanceUid = text(dataset, DCM_SOPInstanceUID);
    info.modality = text(dataset, DCM_Modality);
    if (!seriesFilter.empty() && info.seriesUid != seriesFilter) {
        result.message = "another series";
        return result;
    }
    if (info.sopClassUid == UID_SegmentationStorage) {
        result.kind = ScannedFile::Kind::Segmentation;
        return result;
    }
    info.rows = int(Dicom::detail::integer(dataset, DCM_Rows, 0));
    info.columns = int(Dicom::detail::integer(dataset, DCM_Columns, 0));
    if (info.rows <= 0 || info.columns <= 0) {
        result.message = fmt::format("no image (SOP class {})", info.sopClassUid);
        return result;
    }
    info.samples = int(Dicom::detail::integer(dataset, DCM_SamplesPerPixel, 1));
    info.bitsAllocated = int(Dicom::detail::integer(dataset, DCM_BitsAllocated, 0));
    info.bitsStored = int(Dicom::detail::integer(dataset, DCM_BitsStored, info.bitsAllocated));
    info.pixelRepresentation = int(Dicom::detail::integer(dataset, DCM_PixelRepresentation, 0));
    info.planarConfiguration = int(Dicom::detail::integer(dataset, DCM_PlanarConfiguration, 0));
    info.photometric = text(dataset, DCM_PhotometricInterpretation);
    info.frames = int(Dicom::detail::integer(dataset, DCM_NumberOfFrames, 1));
    info.instanceNumber = Dicom::detail::integer(dataset, DCM_InstanceNumber, 0);
    info.acquisitionNumber = Dicom::detail::integer(dataset, DCM_AcquisitionNumber, 0);
    PixelType type;
    if (!pixelTypeOf(info, type))
        return fail(fmt::format("Could not read the DICOM file '{}': {} samples of {} bits are "
                                "not supported",
                                path, info.samples, info.bitsAllocated));
    if (info.frames < 1 || info.frames > 65535)
        return fail(fmt::format("Could not read the DICOM file '{}': invalid number of frames {}",
                                path, info.frames));

    // Geometry per frame: functional groups of enhanced objects first, then the plain tags.
    std::vector<SliceItem> &items = result.items;
    std::vector<double> gridOffsets(info.frames > 1 ? size_t(info.frames) : 0);
    if (!gridOffsets.empty()
        && !Dicom::detail::numbers(dataset, DCM_GridFrameOffsetVector, info.frames,
                                   gridOffsets.data()))
        gridOffsets.clear();
    const long temporal = Dicom::detail::integer(dataset, DCM_TemporalPositionIdentifier, 0);
    for (int frame = 0; frame < info.frames; ++frame) {
        SliceItem item;
        item.frame = frame;
        item.temporalPosition = temporal;
        double values[6];
        DcmItem *orientation
            = Dicom::detail::functionalGroup(dataset, frame, DCM_PlaneOrientationSequence);
        if (Dicom::detail::numbers(orientation, DCM_ImageOrientationPatient, 6, values)
            || Dicom::detail::numbers(dataset, DCM_ImageOrientationPatient, 6, values)) {
            const Eigen::Vector3d row(values[0], values[1], values[2]);
            const Eigen::Vector3d column(values[3], values[4], values[5]);
            if (row.norm() > 1e-6 && column.norm() > 1e-6
                && row.normalized().cross(column.normalized()).norm() > 1e-3) {
                item.rowDirection = row.normalized();
                item.columnDirection = column.normalized();
            }
        }
        DcmItem *position
            = Dicom::detail::functionalGroup(dataset, frame, DCM_PlanePositionSequence);
        if (Dicom::detail::numbers(position, DCM_ImagePositionPatient, 3, values)) {
            item.position = Eigen::Vector3d(values[0], values[1], values[2]);
        } else if (Dicom::detail::numbers(dataset, DCM_ImagePositionPatient, 3, values)) {
            item.position = Eigen::Vector3d(values[0], values[1], values[2]);
            // Dose grids give one position and the planes' offsets along the normal, relative
            // to it (first offset 0) or as absolute coordinates (first offset = its own).
            if (gridOffsets.size() == size_t(info.frames))
                item.position += item.rowDirection.cross(item.columnDirection).normalized()
                                 * (gridOffsets[size_t(frame)] - gridOffsets.front());
        }
        DcmItem *measures
            = Dicom::detail::functionalGroup(dataset, frame, DCM_PixelMeasuresSequence);
        DcmItem *spacingSource = measures ? measures : static_cast<DcmItem *>(dataset);
        // PixelSpacing is (between rows, between columns), i.e. (y, x).
        if (Dicom::detail::numbers(spacingSource, DCM_PixelSpacing, 2, values)
            || Dicom::detail::numbers(dataset, DCM_PixelSpacing, 2, values)) {
            if (values[0] > 0 && values[1] > 0) {
                item.spacing = Eigen::Vector2d(values[1], values[0]);
                item.metric = true;
            }
        } else if (Dicom::detail::numbers(dataset, DCM_ImagerPixelSpacing, 2, values)
                   && values[0] > 0 && values[1] > 0) {
            item.spacing = Eigen::Vector2d(values[1], values[0]);
            item.metric = true;
        }
        if (Dicom::detail::numbers(spacingSource, DCM_SliceThickness, 1, values)
            || Dicom::detail::numbers(dataset, DCM_SliceThickness, 1, values))
            item.sliceThickness = values[0];
        if (Dicom::detail::numbers(spacingSource, DCM_SpacingBetweenSlices, 1, values)
            || Dicom::detail::numbers(dataset, DCM_SpacingBetweenSlices, 1, values))
            item.spacingBetweenSlices = values[0];
        DcmItem *transform
            = Dicom::detail::functionalGroup(dataset, frame, DCM_PixelValueTransformationSequence);
        DcmItem *rescaleSource = transform ? transform : static_cast<DcmItem *>(dataset);
        if (Dicom::detail::numbers(rescaleSource, DCM_RescaleSlope, 1, values) && values[0] != 0)
            item.slope = values[0];
        if (Dicom::detail::numbers(rescaleSource, DCM_RescaleIntercept, 1, values))
            item.intercept = values[0];
        DcmItem *voi = Dicom::detail::functionalGroup(dataset, frame, DCM_FrameVOILUTSequence);
        DcmItem *voiSource = voi ? voi : static_cast<DcmItem *>(dataset);
        double window[2];
        if (Dicom::detail::numbers(voiSource, DCM_WindowCenter, 1, &window[0])
            && Dicom::detail::numbers(voiSource, DCM_WindowWidth, 1, &window[1]) && window[1] > 0) {
            item.windowCenter = window[0];
            item.windowWidth = window[1];
        }
        DcmItem *content = Dicom::detail::functionalGroup(dataset, frame, DCM_FrameContentSequence);
        item.temporalPosition
            = Dicom::detail::integer(content, DCM_TemporalPositionIndex, item.temporalPosition);
        items.push_back(item);
    }

    result.imageInfo = std::make_unique<ImageInfoDataComponent>();
    Dicom::detail::fillImageInfo(dataset, *result.imageInfo);
    result.file = std::move(header);
    result.kind = ScannedFile::Kind::Image;
    return result;
}

void DicomLoader::Impl::addScanned(ScannedFile scanned)
{
    switch (scanned.kind) {
    case ScannedFile::Kind::Skipped:
        QVX_LOG_DEBUG(kLogCategory, "Skipping '{}': {}", scanned.path, scanned.message);
        return;
    case ScannedFile::Kind::Failed:
        error(std::move(scanned.message));
        return;
    case ScannedFile::Kind::Segmentation:
        segmentationFiles.push_back(scanned.path);
        return;
    case ScannedFile::Kind::Image:
        break;
    }
    for (SliceItem &item : scanned.items)
        item.file = files.size();
    infoOfFile[scanned.path] = std::move(scanned.imageInfo);
    files.push_back(std::move(scanned.info));
    itemsOfFile.push_back(std::move(scanned.items));
    parsed.push_back(std::move(scanned.file));
}

std::vector<std::unique_ptr<SharedImageSet>>
DicomLoader::Impl::buildSeries(std::vector<SliceItem> items)
{
    std::vector<std::unique_ptr<SharedImageSet>> result;
    while (!items.empty()) {
        size_t failedFile = std::string::npos;
        auto set = buildImage(items, failedFile);
        if (set) {
            result.push_back(std::move(set).value());
            break;
        }
        const std::string &reason = set.error().message;
        if (failedFile == std::string::npos) {
            error(fmt::format("Could not load the DICOM series {} from '{}': {}",
                              files[items.front().file].seriesUid, files[items.front().file].path,
                              reason));
            break;
        }
        error(
            fmt::format("Could not read the DICOM file '{}': {}", files[failedFile].path, reason));
        items.erase(std::remove_if(items.begin(), items.end(),
                                   [&](const SliceItem &item) { return item.file == failedFile; }),
                    items.end());
    }
    return result;
}

Utils::Expected<SliceStack, Error>
DicomLoader::Impl::arrangeSlices(const std::vector<SliceItem> &input,
                                 const Eigen::Vector3d &normal) const
{
    SliceStack stack;
    stack.items = input;
    std::vector<SliceItem> &items = stack.items;
    for (auto &item : items)
        item.distance = normal.dot(item.position);
    std::sort(items.begin(), items.end(), [&](const SliceItem &a, const SliceItem &b) {
        if (std::abs(a.distance - b.distance) >= kSamePositionMm)
            return a.distance < b.distance;
        const FileInfo &fa = files[a.file];
        const FileInfo &fb = files[b.file];
        return std::tie(a.temporalPosition, fa.acquisitionNumber, fa.instanceNumber, fa.path,
                        a.frame)
               < std::tie(b.temporalPosition, fb.acquisitionNumber, fb.instanceNumber, fb.path,
                          b.frame);
    });
    for (const auto &item : items) {
        if (stack.slices.empty()
            || item.distance - stack.slices.back().front()->distance >= kSamePositionMm)
            stack.slices.push_back({});
        stack.slices.back().push_back(&item);
    }
    stack.frameCount = stack.slices.front().size();
    for (const auto &slice : stack.slices)
        if (slice.size() != stack.frameCount)
            return makeError(Error::Code::FileFormat,
                             fmt::format("the slice positions hold different numbers of images "
                                         "({} and {})",
                                         stack.frameCount, slice.size()));
    // Moved, never copied: the slices point into the items.
    return Utils::Expected<SliceStack, Error>(std::in_place, std::move(stack));
}

SliceSpacing DicomLoader::Impl::spacingOf(const SliceStack &stack, const SliceItem &front,
                                          const FileInfo &first) const
{
    SliceSpacing result;
    const int sliceCount = stack.sliceCount();
    if (sliceCount > 1) {
        for (const auto &slice : stack.slices)
            result.distances.push_back(slice.front()->distance);
        const std::vector<double> &distances = result.distances;
        result.spacing = (distances.back() - distances.front()) / double(sliceCount - 1);
        double largestGap = 0.0;
        bool uneven = false;
        for (int z = 1; z < sliceCount; ++z) {
            const double gap = distances[size_t(z)] - distances[size_t(z) - 1];
            largestGap = std::max(largestGap, gap);
            uneven = uneven || std::abs(gap - result.spacing) > 0.01 * result.spacing;
        }
        if (uneven) {
            // An even volume with every slice at its true position: the gaps are filled with
            // slices blended from their neighbours.
            result.grid = evenGrid(distances);
            QVX_LOG_WARN(kLogCategory,
                         "Series {}: slices are unevenly spaced (largest gap {} mm); resampled "
                         "to {} slices {} mm apart",
                         first.seriesUid, largestGap, result.grid->count, result.grid->spacing);
        }
    } else if (front.spacingBetweenSlices > 0) {
        result.spacing = front.spacingBetweenSlices;
    } else if (front.sliceThickness > 0) {
        result.spacing = front.sliceThickness;
    }
    return result;
}

Utils::Expected<void, Error> DicomLoader::Impl::openPixelSource(size_t fileIndex, size_t frameBytes,
                                                                PixelSource &source) const
{
    const FileInfo &info = files[fileIndex];
    source.file = parsed[fileIndex].get();
    DcmDataset *dataset = source.file ? source.file->getDataset() : nullptr;
    DcmElement *element = nullptr;
    if (!dataset || dataset->findAndGetElement(DCM_PixelData, element).bad() || !element)
        return makeError(Error::Code::FileFormat, "the file holds no pixel data");
    // An explicit value representation other than OB or OW (such as OF) makes the parser hold
    // the element as another class, which has none of the frame access used below.
    source.pixelData = dynamic_cast<DcmPixelData *>(element);
    if (!source.pixelData)
        return makeError(
            Error::Code::FileFormat,
            fmt::format("the pixel data are stored with the value representation {}, not OB "
                        "or OW",
                        DcmVR(element->ident()).getVRName()));
    const uint64_t fileSize = info.fileSize;
    const E_TransferSyntax xfer = dataset->getOriginalXfer();
    const DcmXfer xferInfo(xfer);
    source.ybr422 = isYbr422(info) && !xferInfo.isEncapsulated();
    source.storedFrameBytes
        = source.ybr422 ? size_t(info.rows) * size_t(info.columns) * 2 : frameBytes;
    source.swapHalves
        = !xferInfo.isEncapsulated() && xferInfo.isBigEndian() && info.bitsAllocated == 32;
    const uint64_t needed = uint64_t(source.storedFrameBytes) * uint64_t(info.frames);
    if (xferInfo.isEncapsulated()) {
        source.jpeg2000 = xfer == EXS_JPEG2000LosslessOnly || xfer == EXS_JPEG2000;
        source.rle = xfer == EXS_RLELossless;
        if (!source.jpeg2000 && !DcmCodecList::canChangeCoding(xfer, EXS_LittleEndianExplicit))
            return makeError(Error::Code::FileFormat,
                             fmt::format("the transfer syntax {} ({}) is not supported",
                                         xferInfo.getXferName(), xferInfo.getXferID()));
        DcmPixelSequence *sequence = nullptr;
        if (source.pixelData->getEncapsulatedRepresentation(xfer, nullptr, sequence).bad()
            || !sequence || sequence->card() < unsigned(info.frames) + 1
            || needed > fileSize * kMaxCompressionRatio)
            return makeError(Error::Code::FileFormat,
                             "the compressed pixel data does not hold the frames its header names");
        source.sequence = sequence;
    } else {
        // A deflated file stores the whole data set compressed: its pixel data may be longer
        // than the file, within what such data can expand to.
        const uint64_t limit
            = xfer == EXS_DeflatedLittleEndianExplicit ? fileSize * kMaxCompressionRatio : fileSize;
        const uint64_t length = element->getLength();
        if (length < needed || length > limit)
            return makeError(Error::Code::FileFormat,
                             fmt::format("the pixel data is truncated ({} of {} bytes)",
                                         std::min<uint64_t>(length, limit), needed));
    }
    return {};
}

Utils::Expected<void, Error>
DicomLoader::Impl::decodeFile(size_t fileIndex, PixelSource &source,
                              const std::vector<FrameTarget> &targets, const DecodeLayout &layout,
                              std::vector<std::unique_ptr<MemImage>> &images) const
{
    const FileInfo &info = files[fileIndex];
    const size_t frameBytes = layout.frameBytes;
    const size_t samplesPerFrame = layout.samplesPerFrame;
    // Keeps the file open from one frame to the next, and closes it when the file is done.
    DcmFileCache cache;
    std::vector<uint8_t> scratch;
    std::vector<uint8_t> packed;
    for (const FrameTarget &t : targets) {
        const SliceItem &item = *t.item;
        uint8_t *target = static_cast<uint8_t *>(images[t.frame]->rawPointer());
        void *destination = nullptr;
        // DCMTK may write an even pad byte after an odd-sized frame, and converted or planar
        // images need a pass afterwards: both decode into scratch memory first.
        const bool direct = layout.sharedRescale && frameBytes % 2 == 0 && info.samples == 1;
        if (direct) {
            destination = target + size_t(t.z) * frameBytes;
        } else {
            scratch.resize(frameBytes + 1);
            destination = scratch.data();
        }
        Uint32 startFragment = 0;
        OFString colorModel;
        OFCondition status;
        if (source.ybr422) {
            packed.resize(source.storedFrameBytes);
            status = source.pixelData->getPartialValue(
                packed.data(), Uint32(size_t(item.frame) * source.storedFrameBytes),
                Uint32(source.storedFrameBytes), &cache);
            if (status.good()) {
                ybr422ToRgb(packed.data(), static_cast<uint8_t *>(destination),
                            size_t(info.rows) * size_t(info.columns));
                colorModel = "RGB";
            }
        } else if (source.jpeg2000) {
            auto j2k = readEncapsulatedFrame(*source.sequence, info.frames, item.frame, packed);
            if (j2k)
                j2k = Dicom::detail::decodeJpeg2000(packed.data(), packed.size(), info.columns,
                                                    info.rows, info.samples, info.bitsAllocated,
                                                    info.pixelRepresentation == 1, destination);
            if (!j2k)
                return makeError(Error::Code::FileFormat,
                                 fmt::format("the JPEG 2000 data of frame {} could not be decoded "
                                             "({})",
                                             item.frame, j2k.error().message));
            colorModel = info.samples == 3 ? "RGB" : "MONOCHROME2";
        } else {
            if (source.rle) {
                auto read
                    = readEncapsulatedFrame(*source.sequence, info.frames, item.frame, packed);
                if (!read || !rleTableFits(packed))
                    return makeError(Error::Code::FileFormat,
                                     fmt::format("the RLE data of frame {} is damaged (its segment "
                                                 "table does not fit the frame)",
                                                 item.frame));
            }
            status = source.pixelData->getUncompressedFrame(
                source.file->getDataset(), Uint32(item.frame), startFragment, destination,
                Uint32(direct ? frameBytes : frameBytes + 1), colorModel, &cache);
        }
        if (status.bad())
            return makeError(Error::Code::FileFormat,
                             fmt::format("the pixel data of frame {} could not be decoded ({})",
                                         item.frame, status.text()));
        const bool ybrFull
            = info.samples == 3 && info.bitsAllocated == 8 && colorModel == "YBR_FULL";
        if (info.samples > 1 && colorModel.compare(0, 3, "YBR") == 0 && !ybrFull)
            return makeError(
                Error::Code::FileFormat,
                fmt::format("the colour model {} is not supported", colorModel.c_str()));
        if (source.swapHalves)
            swapWordHalves(destination, samplesPerFrame);
        maskStoredBits(destination, layout.fileType, samplesPerFrame, info.bitsStored,
                       info.pixelRepresentation == 1);
        if (!direct) {
            uint8_t *slice = target + size_t(t.z) * layout.typeSize * samplesPerFrame;
            if (!layout.sharedRescale) {
                float *out = reinterpret_cast<float *>(slice);
                for (size_t i = 0; i < samplesPerFrame; ++i)
                    out[i] = float(sampleAt(destination, layout.fileType, i) * item.slope
                                   + item.intercept);
            } else if (info.samples > 1 && info.planarConfiguration == 1) {
                const size_t pixels = size_t(info.rows) * size_t(info.columns);
                for (size_t p = 0; p < pixels; ++p)
                    for (int c = 0; c < info.samples; ++c)
                        slice[p * size_t(info.samples) + size_t(c)]
                            = scratch[size_t(c) * pixels + p];
            } else {
                std::memcpy(slice, destination, frameBytes);
            }
            if (ybrFull)
                ybrFullToRgb(slice, size_t(info.rows) * size_t(info.columns));
        }
    }
    return {};
}

Utils::Expected<void, Error> DicomLoader::Impl::decodeFiles(
    const std::vector<size_t> &order, std::map<size_t, std::unique_ptr<PixelSource>> &sources,
    const std::map<size_t, std::vector<FrameTarget>> &targetsOfFile, const DecodeLayout &layout,
    size_t imageCount, std::vector<std::unique_ptr<MemImage>> &images, size_t &failedFile)
{
    auto task = owner.m_progress
                    ? owner.m_progress->addTask(int(imageCount), "Loading DICOM images")
                    : nullptr;
    // One outcome per file, filled by the thread that decodes it.
    std::vector<Utils::Expected<void, Error>> outcomes(order.size());
    size_t stepsShown = 0;
    const bool complete = forEachInParallel(
        order.size(),
        [&](size_t i) {
            try {
                outcomes[i] = decodeFile(order[i], *sources.at(order[i]),
                                         targetsOfFile.at(order[i]), layout, images);
            } catch (const std::bad_alloc &) {
                outcomes[i] = makeError(Error::Code::Failed, "not enough memory to read the file");
            }
        },
        [&](size_t done) {
            if (!task)
                return true;
            // Steps count images, files are what finishes: the share of finished files.
            const size_t steps = done * imageCount / order.size();
            task->incrementStep(int(steps - stepsShown));
            stepsShown = steps;
            return !task->wasCanceled();
        });
    for (size_t i = 0; i < order.size(); ++i)
        if (!outcomes[i]) {
            failedFile = order[i];
            return outcomes[i];
        }
    if (!complete) {
        owner.m_failed = true;
        return makeError(Error::Code::Cancelled, "loading was canceled");
    }
    return {};
}

Utils::Expected<std::unique_ptr<SharedImageSet>, Error>
DicomLoader::Impl::assembleSet(std::vector<std::unique_ptr<MemImage>> images,
                               const SliceStack &stack, const SliceSpacing &spacing,
                               const ImageDescriptor &descriptor, const Eigen::Vector3d &row,
                               const Eigen::Vector3d &column, const Eigen::Vector3d &normal) const
{
    auto set = std::make_unique<SharedImageSet>();
    for (size_t f = 0; f < stack.frameCount; ++f) {
        std::unique_ptr<MemImage> mem = std::move(images[f]);
        ImageDescriptor frameDescriptor = descriptor;
        if (spacing.grid) {
            try {
                mem = resampleOntoGrid(*mem, spacing.distances, *spacing.grid, descriptor);
            } catch (const std::bad_alloc &) {
                return makeError(Error::Code::Failed,
                                 fmt::format("not enough memory for {}x{}x{} images",
                                             descriptor.width, descriptor.height,
                                             spacing.grid->count));
            }
            frameDescriptor.slices = spacing.grid->count;
            frameDescriptor.spacing.z() = spacing.grid->spacing;
        }
        const Eigen::Matrix4d matrix = Dicom::detail::worldToImage(
            row, column, normal, stack.slices.front()[f]->position, frameDescriptor.spacing,
            Eigen::Vector3i(frameDescriptor.width, frameDescriptor.height, frameDescriptor.slices));
        set->add(std::make_shared<SharedImage>(std::move(mem), matrix));
    }
    return set;
}

Utils::Expected<std::unique_ptr<SharedImageSet>, Error>
DicomLoader::Impl::buildImage(const std::vector<SliceItem> &input, size_t &failedFile)
{
    const FileInfo &first = files[input.front().file];
    const Eigen::Vector3d row = input.front().rowDirection;
    const Eigen::Vector3d column = input.front().columnDirection;
    const Eigen::Vector3d normal = row.cross(column).normalized();

    auto stack = arrangeSlices(input, normal);
    if (!stack)
        return Utils::makeUnexpected(std::move(stack).error());
    const SliceSpacing spacing = spacingOf(*stack, input.front(), first);

    DecodeLayout layout;
    for (const auto &item : stack->items)
        if (item.slope != input.front().slope || item.intercept != input.front().intercept)
            layout.sharedRescale = false;
    // Every file passed this check when its header was read; the set is refused all the same
    // rather than built on an unset type.
    if (!pixelTypeOf(first, layout.fileType))
        return makeError(Error::Code::FileFormat,
                         fmt::format("{} samples of {} bits are not supported", first.samples,
                                     first.bitsAllocated));
    ImageDescriptor descriptor(layout.sharedRescale ? layout.fileType : PixelType::Float,
                               first.columns, first.rows, stack->sliceCount(), first.samples);
    descriptor.setSpacing(
        Eigen::Vector3d(input.front().spacing.x(), input.front().spacing.y(), spacing.spacing),
        input.front().metric);
    if (layout.sharedRescale) {
        descriptor.scale = 1.0 / input.front().slope;
        descriptor.shift = -input.front().intercept;
    }
    layout.samplesPerFrame = size_t(first.rows) * size_t(first.columns) * size_t(first.samples);
    layout.frameBytes = layout.samplesPerFrame * size_t(first.bitsAllocated / 8);
    layout.typeSize = size_t(descriptor.typeSize());

    // The files were parsed when the headers were read; their pixel data is checked now, in
    // slice order, so that a failure names the first failing file in that order.
    std::vector<size_t> order;
    {
        std::set<size_t> seen;
        for (const auto &item : stack->items) {
            if (seen.insert(item.file).second)
                order.push_back(item.file);
        }
    }
    std::map<size_t, std::unique_ptr<PixelSource>> sources;
    for (size_t file : order) {
        auto source = std::make_unique<PixelSource>();
        if (auto opened = openPixelSource(file, layout.frameBytes, *source); !opened) {
            failedFile = file;
            return Utils::makeUnexpected(std::move(opened).error());
        }
        sources[file] = std::move(source);
    }
    failedFile = std::string::npos;

    std::vector<std::unique_ptr<MemImage>> images(stack->frameCount);
    for (auto &image : images) {
        try {
            image = MemImage::createUninitialized(descriptor);
        } catch (const std::bad_alloc &) {
            return makeError(Error::Code::Failed,
                             fmt::format("not enough memory for {}x{}x{} images", descriptor.width,
                                         descriptor.height, descriptor.slices));
        }
    }

    std::map<size_t, std::vector<FrameTarget>> targetsOfFile;
    auto sourceInfo = std::make_unique<Dicom::SourceInfoComponent>();
    for (size_t f = 0; f < stack->frameCount; ++f) {
        std::vector<Dicom::SourceInfoComponent::Instance> instances;
        for (int z = 0; z < stack->sliceCount(); ++z) {
            const SliceItem &item = *stack->slices[size_t(z)][f];
            const FileInfo &info = files[item.file];
            targetsOfFile[item.file].push_back({z, f, &item});
            instances.push_back({info.sopClassUid, info.sopInstanceUid, info.path, item.frame});
        }
        sourceInfo->addFrame(std::move(instances));
    }

    if (auto decoded = decodeFiles(order, sources, targetsOfFile, layout, stack->items.size(),
                                   images, failedFile);
        !decoded)
        return Utils::makeUnexpected(std::move(decoded).error());
    auto assembled
        = assembleSet(std::move(images), *stack, spacing, descriptor, row, column, normal);
    if (!assembled)
        return assembled;
    std::unique_ptr<SharedImageSet> set = std::move(assembled).value();

    set->setModality(first.sopClassUid == UID_SegmentationStorage
                         ? Modality::Label
                         : stringToModality(first.modality));
    const ImageInfoDataComponent &info = *infoOfFile[first.path];
    std::string name = info.seriesDescription.value();
    if (name.empty())
        name = fs::path(first.path).parent_path().filename().string();
    set->setName(name);
    set->properties().setParam("topDown", true);
    set->properties().setParam("originalPixelType", int(layout.fileType));
    // Slices made up over gaps between the slices read: whoever brings the set to the user
    // says so.
    if (spacing.grid)
        set->properties().setParam("interpolatedSlices",
                                   interpolatedSlices(spacing.distances, *spacing.grid));
    // The first image's own window; both values are in the original (rescaled) units, which
    // the display options use.
    if (const SliceItem *front = stack->slices.front().front(); front->windowWidth > 0) {
        set->properties().setParam("windowCenter", front->windowCenter);
        set->properties().setParam("windowWidth", front->windowWidth);
    }
    set->components().add(std::make_unique<ImageInfoDataComponent>(info));
    set->components().add(std::move(sourceInfo));
    return set;
}

std::vector<std::unique_ptr<SharedImageSet>> DicomLoader::loadWithDcmtk()
{
    Dicom::detail::ensureDcmtkSetUp();
    m_errors.clear();
    m_failed = false;
    if (!m_cache)
        m_cache = std::make_shared<Dicom::DatasetCache>();
    Impl impl{*this, {}, {}, {}, {}, {}, {}, Properties()};
    std::vector<std::unique_ptr<SharedImageSet>> result;

    for (const char *scheme : {"pacs://", "http://", "https://"})
        if (startsWithNoCase(m_location, scheme)) {
            impl.error(DicomIoAlgorithm::kRemoteNotSupported);
            m_failed = true;
            return result;
        }
    const Filesystem::Url url(m_location);
    if (!url.scheme().empty() && lower(url.scheme()) != "file") {
        impl.error(fmt::format("Unsupported DICOM location '{}'", m_location));
        m_failed = true;
        return result;
    }
    std::string seriesFilter = m_seriesUid;
    bool recursive = m_recursive == 1;
    for (const auto &item : url.subqueries()) {
        if (item.key == "series" && m_seriesUid.empty())
            seriesFilter = Filesystem::Url::percentDecoded(item.value);
        else if (item.key == "recursive" && m_recursive < 0)
            recursive = item.value == "1" || lower(item.value) == "true";
    }
    const std::string path
        = url.scheme().empty() ? Filesystem::Url::percentDecoded(url.path()) : url.toLocalFile();

    std::error_code ec;
    std::vector<Candidate> candidates;
    if (fs::is_directory(path, ec)) {
        candidates = impl.listFiles(path, recursive);
        impl.dataSourceId = DicomIoAlgorithm::kFolderId;
    } else if (fs::is_regular_file(path, ec)) {
        candidates.push_back({path, false});
        impl.dataSourceId = DicomIoAlgorithm::kFileId;
    } else {
        impl.error(fmt::format("The DICOM location '{}' does not exist", path));
        m_failed = true;
        return result;
    }

    {
        // Every file is parsed once, on all cores; the results are taken in listing order, so
        // errors and file numbers do not depend on which thread finished first.
        auto task = m_progress
                        ? m_progress->addTask(int(candidates.size()), "Reading DICOM headers")
                        : nullptr;
        std::vector<ScannedFile> scanned(candidates.size());
        size_t stepsShown = 0;
        const bool complete = forEachInParallel(
            candidates.size(),
            [&](size_t i) {
                try {
                    scanned[i] = impl.scanFile(candidates[i], seriesFilter);
                } catch (const std::bad_alloc &) {
                    scanned[i] = ScannedFile();
                    scanned[i].kind = ScannedFile::Kind::Failed;
                    scanned[i].message
                        = fmt::format("Could not read the DICOM file '{}': not enough memory",
                                      candidates[i].path);
                }
            },
            [&](size_t done) {
                if (!task)
                    return true;
                task->incrementStep(int(done - stepsShown));
                stepsShown = done;
                return !task->wasCanceled();
            });
        if (!complete) {
            impl.error("Loading DICOM files was canceled");
            m_failed = true;
            return {};
        }
        for (auto &file : scanned)
            impl.addScanned(std::move(file));
    }

    // Series, then images of one geometry within a series, in a stable order.
    std::map<std::string, std::vector<SliceItem>> groups;
    for (size_t f = 0; f < impl.files.size(); ++f) {
        const FileInfo &info = impl.files[f];
        for (const SliceItem &item : impl.itemsOfFile[f]) {
            const std::string key = fmt::format(
                "{}|{}x{}x{}|{}|{}|{} {} {} {} {} {}|{} {}", info.seriesUid, info.columns,
                info.rows, info.samples, info.bitsAllocated, info.pixelRepresentation,
                rounded(item.rowDirection.x()), rounded(item.rowDirection.y()),
                rounded(item.rowDirection.z()), rounded(item.columnDirection.x()),
                rounded(item.columnDirection.y()), rounded(item.columnDirection.z()),
                rounded(item.spacing.x()), rounded(item.spacing.y()));
            groups[key].push_back(item);
        }
    }
    for (auto &group : groups) {
        for (auto &set : impl.buildSeries(std::move(group.second)))
            result.push_back(std::move(set));
        if (m_failed)
            return {};
    }

    for (const auto &file : impl.segmentationFiles) {
        auto labels = Dicom::detail::readSegmentation(file);
        if (labels)
            result.push_back(std::move(*labels));
        else
            impl.error(fmt::format("Could not read the DICOM segmentation '{}': {}", file,
                                   labels.error().message));
    }

    for (size_t i = 0; i < result.size(); ++i) {
        auto *sources = result[i]->components().getOrCreate<DataSourceComponent>();
        DataSourceComponent::DataSourceInfo entry;
        entry.filename = path;
        entry.ioAlgorithmName = impl.dataSourceId;
        if (const auto *info = result[i]->components().get<ImageInfoDataComponent>())
            entry.config.setParam("seriesInstanceUID", info->seriesInstanceUid.value());
        entry.config.setParam("recursive", recursive);
        entry.imageIndex = int(i);
        sources->addSource(std::move(entry));
    }
    if (result.empty() && m_errors.empty())
        impl.error(fmt::format("No DICOM images found in '{}'", path));
    return result;
}

std::vector<std::unique_ptr<SharedImageSet>> loadDicomWithDcmtk(DicomLoader &loader)
{
    return loader.loadWithDcmtk();
}

}  // namespace Quarvex
