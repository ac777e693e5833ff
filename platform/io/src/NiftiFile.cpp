/*
 * Reads NIfTI-1 and NIfTI-2 files, plain or gzip-compressed, into image frames, and writes image
 * sets as NIfTI-1. readFile picks the plain or compressed path by the gzip magic; both run
 * readLayout, which parses the header and derives a Layout, before memory for voxels is allocated.
 * An empty result leaves the file to ITK, while an error ends the read. writeFile checks the set,
 * builds the header and collects pointers to the memory to be written, which must stay alive until
 * the output is finished.
 */
#include "NiftiFile.h"

#include "Gzip.h"
#include "Parallel.h"

#include <Quarvex/Core/AtomicFile.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>

#include <Eigen/Geometry>
#include <Eigen/LU>
#include <Eigen/SVD>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

namespace Quarvex::IO::Nifti {

namespace {

// Each size is also the value of the first header field of its version, which is how parseHeader
// tells the versions and the byte order apart.
constexpr size_t kHeader1Size = 348;
constexpr size_t kHeader2Size = 540;
constexpr int kXformNone = 0;
// Vector components of a fifth dimension that are read as channels.
constexpr int64_t kMaxComponents = 64;

/// The header fields the reader uses, from either version.
struct Header
{
    int version = 1;
    // Set when the file's byte order differs from the host's; it then applies to the voxels as
    // well as to the header.
    bool swapped = false;
    // dim[0] is the number of dimensions in use and dim[1] to dim[7] are their sizes. pixdim is
    // laid out alike, except that the sign of pixdim[0] gives the handedness of the qform.
    std::array<int64_t, 8> dim{};
    int datatype = 0;
    std::array<double, 8> pixdim{};
    // Position of the first voxel in the uncompressed stream. It is floating point because NIfTI-1
    // stores it so; makeLayout checks that it is a whole number before converting it.
    double voxOffset = 0;
    double sclSlope = 0, sclInter = 0;
    int qformCode = 0, sformCode = 0;
    // Components b, c and d of a unit quaternion; rasAffine recomputes the first one from them.
    double quatern[3]{}, qoffset[3]{};
    double srow[3][4]{};
    std::string descrip;
    std::string intentName;
};

// Typed access to header fields at byte offsets, reversing the bytes of each value when `swap` is
// set. It does not check bounds, so parseHeader verifies the header size before using it. The data
// is borrowed, not owned.
struct Reader
{
    const uint8_t *data;
    bool swap;
    template <class T> T get(size_t offset) const
    {
        // Copying instead of casting the pointer works at any alignment.
        T v;
        std::memcpy(&v, data + offset, sizeof(T));
        if (swap) {
            auto *b = reinterpret_cast<uint8_t *>(&v);
            std::reverse(b, b + sizeof(T));
        }
        return v;
    }
    std::string text(size_t offset, size_t size) const
    {
        // A text that fills its field has no closing zero, so the length is limited to the field
        // size.
        const char *p = reinterpret_cast<const char *>(data + offset);
        return std::string(p, strnlen(p, size));
    }
};

int32_t bswap32(int32_t v)
{
    return int32_t(__builtin_bswap32(uint32_t(v)));
}

/// Whether this reader reads the file or leaves its layout to ITK.
enum class Handling { Own, LeftToItk };

/// The magic of a NIfTI header ("n+1", "ni1", ... with a closing zero); without it the file is
/// an Analyze file, whose bytes in the place of the orientation mean other things.
bool hasNiftiMagic(const uint8_t *magic)
{
    return magic[0] == 'n' && (magic[1] == '+' || magic[1] == 'i') && magic[2] >= '1'
           && magic[2] <= '9' && magic[3] == 0;
}

/// LeftToItk, unless a number that ITK places the image with is not finite or absurdly large:
/// ITK's orientation code ends the process on a matrix that is not finite.
Utils::Expected<Handling, Error> leftToItk(const Header &h, bool nifti)
{
    const auto usable = [](double v) { return std::isfinite(v) && std::abs(v) < 1e12; };
    // pixdim[0] is left out because it carries a sign, not a size.
    bool ok = std::all_of(h.pixdim.begin() + 1, h.pixdim.end(), usable);
    for (int i = 0; i < 3; ++i) {
        // The orientation fields count only when their code says they are filled in, and only in a
        // NIfTI file.
        if (nifti && h.qformCode > 0)
            ok = ok && usable(h.quatern[i]) && usable(h.qoffset[i]);
        if (nifti && h.sformCode > 0)
            ok = ok && std::all_of(std::begin(h.srow[i]), std::end(h.srow[i]), usable);
    }
    if (!ok)
        return makeError(Error::Code::FileFormat,
                         "The header's voxel sizes or orientation are not usable numbers");
    return Handling::LeftToItk;
}

/// LeftToItk for something ITK may still read; FileFormat when the bytes are no NIfTI.
Utils::Expected<Handling, Error> parseHeader(const uint8_t *data, size_t size, Header &h)
{
    if (size < kHeader1Size)
        return makeError(Error::Code::FileFormat, "The file is too short for a NIfTI header");
    // The size field read in host order reveals the byte order: 348 is 0x0000015C, and a file of
    // the other order shows 0x5C010000, which becomes 348 after the swap. If neither 348 nor 540
    // matches in either order, the file is refused.
    int32_t sizeofHdr;
    std::memcpy(&sizeofHdr, data, 4);
    if (sizeofHdr == int32_t(kHeader1Size) || bswap32(sizeofHdr) == int32_t(kHeader1Size)) {
        h.version = 1;
        h.swapped = sizeofHdr != int32_t(kHeader1Size);
        const Reader r{data, h.swapped};
        for (int i = 0; i < 8; ++i) {
            h.dim[size_t(i)] = r.get<int16_t>(40 + 2 * size_t(i));
            h.pixdim[size_t(i)] = r.get<float>(76 + 4 * size_t(i));
        }
        h.datatype = r.get<int16_t>(70);
        h.voxOffset = r.get<float>(108);
        h.sclSlope = r.get<float>(112);
        h.sclInter = r.get<float>(116);
        h.descrip = r.text(148, 80);
        h.qformCode = r.get<int16_t>(252);
        h.sformCode = r.get<int16_t>(254);
        for (int i = 0; i < 3; ++i) {
            h.quatern[i] = r.get<float>(256 + 4 * size_t(i));
            h.qoffset[i] = r.get<float>(268 + 4 * size_t(i));
            for (int j = 0; j < 4; ++j)
                h.srow[i][j] = r.get<float>(280 + 16 * size_t(i) + 4 * size_t(j));
        }
        h.intentName = r.text(328, 16);
        // Only the single-file form, with header and voxels together, is read here. The "ni1" form
        // keeps its voxels in a separate file and goes to ITK, as does an Analyze header without
        // magic. The fields are parsed before this point because leftToItk examines them.
        if (std::memcmp(data + 344, "n+1\0", 4) != 0)
            return leftToItk(h, hasNiftiMagic(data + 344));
        return Handling::Own;
    }
    if (sizeofHdr == int32_t(kHeader2Size) || bswap32(sizeofHdr) == int32_t(kHeader2Size)) {
        if (size < kHeader2Size)
            return makeError(Error::Code::FileFormat, "The file is too short for a NIfTI-2 header");
        h.version = 2;
        h.swapped = sizeofHdr != int32_t(kHeader2Size);
        const Reader r{data, h.swapped};
        h.datatype = r.get<int16_t>(12);
        for (int i = 0; i < 8; ++i) {
            h.dim[size_t(i)] = r.get<int64_t>(16 + 8 * size_t(i));
            h.pixdim[size_t(i)] = r.get<double>(104 + 8 * size_t(i));
        }
        // A double holds whole numbers exactly up to 2^53, about 9e15. makeLayout refuses offsets
        // above 1e15, so the accepted ones lose nothing in this conversion.
        h.voxOffset = double(r.get<int64_t>(168));
        h.sclSlope = r.get<double>(176);
        h.sclInter = r.get<double>(184);
        h.descrip = r.text(240, 80);
        h.qformCode = r.get<int32_t>(344);
        h.sformCode = r.get<int32_t>(348);
        for (int i = 0; i < 3; ++i) {
            h.quatern[i] = r.get<double>(352 + 8 * size_t(i));
            h.qoffset[i] = r.get<double>(376 + 8 * size_t(i));
            for (int j = 0; j < 4; ++j)
                h.srow[i][j] = r.get<double>(400 + 32 * size_t(i) + 8 * size_t(j));
        }
        h.intentName = r.text(508, 16);
        // The bytes after "n+2" include both kinds of line break, so a file altered by a
        // line-ending conversion does not match.
        if (std::memcmp(data + 4, "n+2\0\r\n\032\n", 8) != 0)
            return leftToItk(h, hasNiftiMagic(data + 4));
        return Handling::Own;
    }
    return makeError(Error::Code::FileFormat, "The file is not a NIfTI file");
}

/// The NIfTI datatypes read and written here; other codes are left to ITK.
struct Datatype
{
    int code;
    PixelType type;
    int channels;
};

// Searched in both directions: mapDatatype looks up the code, datatypeCode the pair of type and
// channels. A new entry therefore needs a code and a pair that are not listed yet, because both
// searches stop at the first match.
constexpr Datatype kDatatypes[] = {
    {2, PixelType::UInt8, 1},    {4, PixelType::Int16, 1},    {8, PixelType::Int32, 1},
    {16, PixelType::Float, 1},   {64, PixelType::Double, 1},  {256, PixelType::Int8, 1},
    {512, PixelType::UInt16, 1}, {768, PixelType::UInt32, 1}, {128, PixelType::UInt8, 3},
    {2304, PixelType::UInt8, 4},
};

/// Element type and channels of a NIfTI datatype code; false for codes we leave to ITK.
bool mapDatatype(int code, PixelType &type, int &channels)
{
    // On failure `type` is left as it was, so a caller must not use it after a false result.
    channels = 1;
    for (const Datatype &entry : kDatatypes) {
        if (entry.code == code) {
            type = entry.type;
            channels = entry.channels;
            return true;
        }
    }
    return false;
}

double finiteOr(double v, double fallback)
{
    return std::isfinite(v) ? v : fallback;
}

/// Voxel → RAS affine of the header, the way the header asks for it: sform, else qform, else
/// the voxel sizes alone.
Eigen::Matrix4d rasAffine(const Header &h, const Eigen::Vector3d &pixdim)
{
    Eigen::Matrix4d a = Eigen::Matrix4d::Identity();
    if (h.sformCode > kXformNone) {
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 4; ++j)
                a(i, j) = finiteOr(h.srow[i][j], 0.0);
        // An sform whose 3x3 part is singular, such as one filled with zeros, cannot place voxels.
        // The matrix is then reset to identity, and the qform or the plain voxel sizes take over.
        const Eigen::Matrix3d r = a.topLeftCorner<3, 3>();
        if (std::abs(r.determinant()) > 1e-12)
            return a;
        a.setIdentity();
    }
    if (h.qformCode > kXformNone) {
        const double b = finiteOr(h.quatern[0], 0), c = finiteOr(h.quatern[1], 0),
                     d = finiteOr(h.quatern[2], 0);
        // The quaternion has unit length, so a follows from b, c and d; the maximum with 0 keeps
        // rounding from taking the root of a negative number. With b = c = 0 and d = 1, a is 0 and
        // the rotation is diag(-1, -1, 1), a half turn about z.
        const double aa = std::sqrt(std::max(0.0, 1.0 - (b * b + c * c + d * d)));
        Eigen::Matrix3d r;
        r << aa * aa + b * b - c * c - d * d, 2 * (b * c - aa * d), 2 * (b * d + aa * c),
            2 * (b * c + aa * d), aa * aa + c * c - b * b - d * d, 2 * (c * d - aa * b),
            2 * (b * d - aa * c), 2 * (c * d + aa * b), aa * aa + d * d - c * c - b * b;
        // A quaternion cannot describe a reflection, so a negative pixdim[0] flips the third axis.
        // Zero counts as positive.
        const double qfac = h.pixdim[0] < 0 ? -1.0 : 1.0;
        r.col(2) *= qfac;
        // Multiplying by the diagonal from the right scales the columns, so each voxel axis gets
        // its own voxel size.
        a.topLeftCorner<3, 3>() = r * pixdim.asDiagonal();
        for (int i = 0; i < 3; ++i)
            a(i, 3) = finiteOr(h.qoffset[i], 0.0);
        return a;
    }
    // With neither transform the axes are aligned with the world and the first voxel lies at the
    // origin.
    a.topLeftCorner<3, 3>() = pixdim.asDiagonal();
    return a;
}

// False when the product does not fit into 64 bits; `out` is then not a usable size.
bool multiplyChecked(uint64_t a, uint64_t b, uint64_t &out)
{
    return !__builtin_mul_overflow(a, b, &out);
}

/// Everything needed to place the voxels, derived from a parsed header.
struct Layout
{
    ImageDescriptor descriptor;
    /// Volumes stored one after the other: time points times vector components.
    int frames = 1;
    /// Vector components (the fifth dimension), which become the channels of each time point.
    int components = 1;
    // The size of one stored volume, of all volumes together, and the position of the first voxel,
    // in bytes of the uncompressed stream.
    uint64_t frameBytes = 0;
    uint64_t totalBytes = 0;
    uint64_t voxOffset = 0;
    Eigen::Matrix4d matrix = Eigen::Matrix4d::Identity();
};

// Turns a parsed header into sizes, offsets and geometry, refusing values that would overflow
// later arithmetic. readLayout calls it only after parseHeader answered Own, so the NIfTI magic is
// already confirmed. `l` is complete only when the result is Own.
Utils::Expected<Handling, Error> makeLayout(const Header &h, Layout &l)
{
    const int64_t ndim = h.dim[0];
    if (ndim < 1 || ndim > 7)
        return makeError(Error::Code::FileFormat,
                         fmt::format("Invalid number of dimensions: {}", ndim));
    int64_t size[7];
    for (int i = 0; i < 7; ++i) {
        // Entries beyond the declared number of dimensions are ignored and count as 1. With dim =
        // {3, 256, 256, 180, 0, ...} the fourth size becomes 1, not an error.
        size[i] = i < ndim ? h.dim[size_t(i) + 1] : 1;
        if (size[i] < 1 || size[i] > std::numeric_limits<int>::max())
            return makeError(
                Error::Code::FileFormat,
                fmt::format("Invalid image size {} along dimension {}", size[i], i + 1));
    }
    if (size[5] != 1 || size[6] != 1)
        return makeError(
            Error::Code::FileFormat,
            fmt::format("NIfTI images of more than five dimensions cannot be loaded (the file "
                        "holds {}x{}x{}x{}x{}x{}x{} voxels)",
                        size[0], size[1], size[2], size[3], size[4], size[5], size[6]));
    int channels = 1;
    PixelType type;
    if (!mapDatatype(h.datatype, type, channels))
        return leftToItk(h, true);
    // A fifth dimension becomes the channels of a voxel, which is possible only while the voxels
    // have a single channel of their own.
    if (size[4] > 1 && (channels != 1 || size[4] > kMaxComponents))
        return makeError(Error::Code::FileFormat,
                         fmt::format("A fifth NIfTI dimension of {} components cannot be loaded{}",
                                     size[4],
                                     channels != 1 ? " for colour voxels"
                                                   : fmt::format(" (at most {})", kMaxComponents)));
    ImageDescriptor &d = l.descriptor;
    d = ImageDescriptor(type, int(size[0]), int(size[1]), int(size[2]), channels);
    l.components = int(size[4]);
    // Each factor fits into an int, so the 64-bit product cannot overflow; the check that follows
    // makes it fit the int of `frames`.
    const uint64_t volumes = uint64_t(size[3]) * uint64_t(size[4]);
    if (volumes > uint64_t(std::numeric_limits<int>::max()))
        return makeError(Error::Code::FileFormat, "The image size in the header is too large");
    l.frames = int(volumes);

    // Starts with the bytes of one voxel and multiplies by the three sizes. An Int16 volume of 256
    // x 256 x 180 gives 2 * 256 * 256 * 180 = 23,592,960 bytes.
    uint64_t n = uint64_t(d.typeSize()) * uint64_t(channels);
    for (int i = 0; i < 3; ++i) {
        if (!multiplyChecked(n, uint64_t(size[i]), n))
            return makeError(Error::Code::FileFormat, "The image size in the header is too large");
    }
    l.frameBytes = n;
    if (!multiplyChecked(n, uint64_t(l.frames), l.totalBytes))
        return makeError(Error::Code::FileFormat, "The image size in the header is too large");
    const double minOffset = h.version == 1 ? double(kHeader1Size) : double(kHeader2Size);
    // The negated comparison also refuses NaN. An offset below the header size would take header
    // bytes for voxels, and the upper limit keeps the conversion to uint64_t in range.
    if (!(h.voxOffset >= minOffset) || h.voxOffset > 1e15 || h.voxOffset != std::floor(h.voxOffset))
        return makeError(Error::Code::FileFormat,
                         fmt::format("Invalid voxel data offset {}", h.voxOffset));
    l.voxOffset = uint64_t(h.voxOffset);

    Eigen::Vector3d pixdim;
    for (int i = 0; i < 3; ++i) {
        // Voxel sizes are made positive. Zero, non-finite and unused ones become 1, so that the
        // spacing and the scaling of the axes do not collapse.
        const double p = std::abs(finiteOr(h.pixdim[size_t(i) + 1], 0.0));
        pixdim[i] = (i < ndim && p > 0) ? p : 1.0;
    }
    const Eigen::Matrix4d ras = rasAffine(h, pixdim);
    // Splits the affine into unit directions and voxel sizes: the length of a column is the
    // spacing along that voxel axis. With pixdim 0.7 and a column length of 0.70000003, the
    // difference lies within the tolerance of 0.000007 and the spacing is exactly 0.7.
    Eigen::Matrix3d scaled = ras.topLeftCorner<3, 3>();
    Eigen::Vector3d spacing;
    for (int i = 0; i < 3; ++i) {
        const double norm = scaled.col(i).norm();
        if (norm > 0)
            scaled.col(i) /= norm;
        // pixdim holds the voxel size exactly; the float affine only to about 1e-7.
        spacing[i] = std::abs(norm - pixdim[i]) <= 1e-5 * pixdim[i] ? pixdim[i]
                     : norm > 0                                     ? norm
                                                                    : 1.0;
    }
    // NIfTI world space is RAS; ours is LPS.
    const Eigen::Matrix3d rasToLps = Eigen::Vector3d(-1, -1, 1).asDiagonal();
    // x and y change sign, z stays: the RAS point (10, 20, 30) is (-10, -20, 30) in LPS.
    // Directions and origin must both be converted, or the image would be placed wrongly.
    const Eigen::Matrix3d direction = rasToLps * scaled;
    const Eigen::Vector3d origin = rasToLps * ras.topRightCorner<3, 1>();
    d.setSpacing(spacing, true);
    const double slope = finiteOr(h.sclSlope, 0.0);
    const double inter = finiteOr(h.sclInter, 0.0);
    // A slope of 0 means that the header defines no scaling, and slope 1 with intercept 0 changes
    // nothing. NIfTI defines the value as stored * slope + intercept. With slope 0.5 and intercept
    // 10, scale becomes 2 and shift -10, so a stored 100 stands for 100 / 2 + 10 = 60.
    if (slope != 0.0 && channels == 1 && (slope != 1.0 || inter != 0.0)) {
        d.scale = 1.0 / slope;
        d.shift = -inter;
    }
    l.matrix = Detail::matrixFromItkGeometry(origin, direction, spacing,
                                             Eigen::Vector3i(d.width, d.height, d.slices));
    return Handling::Own;
}

// Reverses the bytes of each element in place. Sizes other than 2, 4 and 8 are left alone, which
// suits 8-bit voxels, and so is an incomplete element at the end.
void swapElements(void *data, size_t bytes, int typeSize)
{
    auto *p = static_cast<uint8_t *>(data);
    if (typeSize == 2) {
        for (size_t i = 0; i + 1 < bytes; i += 2)
            std::swap(p[i], p[i + 1]);
    } else if (typeSize == 4 || typeSize == 8) {
        for (size_t i = 0; i + size_t(typeSize) <= bytes; i += size_t(typeSize))
            std::reverse(p + i, p + i + typeSize);
    }
}

// Owns the descriptor and closes it on each way out of readFile. Copying is disabled because two
// owners would close it twice. A failed open leaves a negative value, which the user of get() has
// to check.
class FileDescriptor
{
public:
    /// Opened without blocking: a named pipe would wait for a writer. Only regular files are
    /// read afterwards.
    explicit FileDescriptor(const std::string &path)
        : m_fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK))
    {
    }
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Continues after short reads until `size` bytes have arrived, asking for at most 1 GiB per call.
// Reaching the end of the file early counts as failure. pread takes an explicit offset and does
// not move the file position, so several threads can share one descriptor.
bool preadAll(int fd, void *out, size_t size, uint64_t offset)
{
    auto *p = static_cast<uint8_t *>(out);
    while (size > 0) {
        const ssize_t n = ::pread(fd, p, std::min<size_t>(size, size_t(1) << 30), off_t(offset));
        if (n <= 0)
            return false;
        p += n;
        size -= size_t(n);
        offset += uint64_t(n);
    }
    return true;
}

/// Reads `size` bytes at `offset` in parallel chunks (page-cache copies scale with threads).
bool preadParallel(int fd, void *out, size_t size, uint64_t offset)
{
    constexpr size_t kChunk = size_t(8) << 20;
    // Rounded up, so the last chunk may be shorter: 20 MiB are read as 8, 8 and 4 MiB. A size of 0
    // gives no chunks and succeeds.
    const size_t chunks = (size + kChunk - 1) / kChunk;
    // Shared by the workers and only ever changed to false, so the order in which chunks finish
    // does not matter.
    std::atomic<bool> ok{true};
    Detail::parallelFor(chunks, [&](size_t, size_t i) {
        const size_t begin = i * kChunk;
        const size_t n = std::min(kChunk, size - begin);
        if (!preadAll(fd, static_cast<uint8_t *>(out) + begin, n, offset + begin))
            ok = false;
    });
    return ok;
}

std::string tooLargeMessage(uint64_t needed, uint64_t available)
{
    return fmt::format("The file is truncated or its header is invalid: the header needs {} bytes "
                       "of voxel data but the file can hold at most {}",
                       needed, available);
}

/// Header and layout from the first bytes of a stream of `streamBytes`, failing when the voxel
/// data the header asks for cannot fit in the stream.
Utils::Expected<Handling, Error> readLayout(const uint8_t *head, size_t headSize,
                                            uint64_t streamBytes, Header &h, Layout &l)
{
    auto handling = parseHeader(head, headSize, h);
    // The layout is derived only for files this reader handles itself; for ITK's files and for
    // errors the answer of parseHeader is passed on.
    if (handling && *handling == Handling::Own)
        handling = makeLayout(h, l);
    if (!handling || *handling != Handling::Own)
        return handling;
    // The comparison keeps the unsigned subtraction from wrapping when the voxels would start
    // beyond the end. For compressed files `streamBytes` is an upper bound, so a truncated one can
    // pass here and is noticed while decoding.
    const uint64_t available = streamBytes > l.voxOffset ? streamBytes - l.voxOffset : 0;
    if (l.totalBytes > available)
        return makeError(Error::Code::FileFormat, tooLargeMessage(l.totalBytes, available));
    return Handling::Own;
}

// Empty texts add no entry, so a missing key means that the header held no text.
void fillMetaData(const Header &h, Detail::LoadedImage &image)
{
    if (!h.descrip.empty())
        image.metaData.setParam("descrip", h.descrip);
    if (!h.intentName.empty())
        image.metaData.setParam("intent_name", h.intentName);
}

// Hands the buffer over to the image without copying the voxels. Each frame gets the same
// descriptor and matrix; the result is null when the buffer is not adopted.
std::shared_ptr<SharedImage> makeFrame(const Layout &l, PixelBuffer buffer)
{
    auto mem = MemImage::adopt(l.descriptor, std::move(buffer));
    if (!mem)
        return nullptr;
    return std::make_shared<SharedImage>(std::move(mem), l.matrix);
}

/// The volumes as stored (every time point of component 0, then of component 1, ...) as one
/// frame per time point whose channels are the components.
void interleaveComponents(const Layout &l, Detail::LoadedImage &image)
{
    if (l.components <= 1)
        return;
    // With 3 components and 2 time points there are 6 volumes, and the frame for time point 1 is
    // built from volumes 1, 3 and 5.
    const int timePoints = l.frames / l.components;
    ImageDescriptor descriptor = l.descriptor;
    descriptor.channels = l.components;
    const size_t voxels
        = size_t(descriptor.width) * size_t(descriptor.height) * size_t(descriptor.slices);
    const size_t typeSize = size_t(descriptor.typeSize());
    std::vector<std::shared_ptr<SharedImage>> frames;
    for (int t = 0; t < timePoints; ++t) {
        auto mem = MemImage::createUninitialized(descriptor);
        auto *target = static_cast<uint8_t *>(mem->rawPointer());
        for (int c = 0; c < l.components; ++c) {
            const auto &volume = image.frames[size_t(c * timePoints + t)];
            const auto *source = static_cast<const uint8_t *>(volume->mem()->rawPointer());
            // Component c of voxel i lands at element i * components + c. With three Int16
            // components, component 1 of voxel 10 moves from byte 20 of its volume to byte 62 of
            // the frame.
            for (size_t i = 0; i < voxels; ++i)
                std::memcpy(target + (i * size_t(l.components) + size_t(c)) * typeSize,
                            source + i * typeSize, typeSize);
        }
        frames.push_back(std::make_shared<SharedImage>(std::move(mem), l.matrix));
    }
    // Replaces the separate volumes after the last one has been read. Until then both arrangements
    // are in memory.
    image.frames = std::move(frames);
}

ReadOutcome readPlain(int fd, uint64_t fileSize)
{
    uint8_t head[kHeader2Size] = {};
    // A small NIfTI-1 file may be shorter than a NIfTI-2 header, so no more than the file holds is
    // requested; parseHeader judges whether it is enough.
    const size_t headSize = size_t(std::min<uint64_t>(fileSize, kHeader2Size));
    if (!preadAll(fd, head, headSize, 0))
        return makeError(Error::Code::Io, "Could not read the file header");
    Header h;
    Layout l;
    const auto handling = readLayout(head, headSize, fileSize, h, l);
    if (!handling)
        return Utils::makeUnexpected(handling.error());
    if (*handling == Handling::LeftToItk)
        return std::nullopt;
    Detail::LoadedImage image;
    for (int t = 0; t < l.frames; ++t) {
        PixelBuffer buffer = PixelBuffer::allocate(size_t(l.frameBytes));
        // Volumes follow each other without gaps: with an offset of 352 and 1000 bytes per volume,
        // volume 2 starts at byte 2352.
        if (!preadParallel(fd, buffer.data(), size_t(l.frameBytes),
                           l.voxOffset + uint64_t(t) * l.frameBytes))
            return makeError(Error::Code::Io, "Could not read the voxel data");
        if (h.swapped)
            swapElements(buffer.data(), buffer.size(), l.descriptor.typeSize());
        image.frames.push_back(makeFrame(l, std::move(buffer)));
    }
    interleaveComponents(l, image);
    image.originalPixelType = l.descriptor.pixelType;
    fillMetaData(h, image);
    return image;
}

/// Files this writer made: members found from their headers, each lying in the header part or in
/// one frame, are decoded in parallel straight into the frames' buffers. Nothing when the file is
/// laid out otherwise or does not decode: the caller then decodes it as one stream, which also
/// words the error.
std::optional<std::vector<std::shared_ptr<SharedImage>>>
decodeFramesInParallel(const Gzip::Part &compressed, const Layout &l, bool swapped)
{
    const std::vector<Gzip::MemberSpan> members
        = Gzip::indexMembers(compressed.data, compressed.size);
    // A single member leaves nothing to decode in parallel.
    if (members.size() < 2)
        return std::nullopt;
    const size_t frameBytes = size_t(l.frameBytes);
    const size_t voxOffset = size_t(l.voxOffset);
    const Gzip::MemberSpan &last = members.back();
    // The members must end exactly where the last volume ends. Any other total means that the
    // stream and the layout disagree. The zero check protects the divisions below.
    if (last.outOffset + last.outSize != voxOffset + size_t(l.totalBytes) || frameBytes == 0)
        return std::nullopt;
    size_t headerBytes = 0;
    // A member that crosses a border has no single destination, because the frames are separate
    // buffers. With an offset of 352 and 1000 bytes per frame, output bytes 1352 to 2351 fit frame
    // 1, while a member covering 1000 to 1599 crosses from frame 0 into frame 1 and ends the
    // attempt.
    for (const Gzip::MemberSpan &m : members) {
        const bool inHeader = m.outOffset + m.outSize <= voxOffset;
        const size_t frameStart
            = m.outOffset < voxOffset ? 0 : (m.outOffset - voxOffset) / frameBytes;
        const bool inFrame
            = m.outOffset >= voxOffset && frameStart < size_t(l.frames)
              && m.outOffset + m.outSize <= voxOffset + (frameStart + 1) * frameBytes;
        if (!inHeader && !inFrame)
            return std::nullopt;
        if (inHeader)
            headerBytes = m.outOffset + m.outSize;
    }
    // The header has been parsed before, but its members are decoded along with the others and
    // need a place to go.
    std::vector<uint8_t> header(headerBytes);
    std::vector<PixelBuffer> buffers;
    buffers.reserve(size_t(l.frames));
    for (int t = 0; t < l.frames; ++t)
        buffers.push_back(PixelBuffer::allocate(frameBytes));
    // The function tells the decoder where the output of a member belongs. The check above
    // guarantees that it stays inside one buffer, so the remainder is the position within that
    // frame.
    const auto decoded
        = Gzip::decodeMembers(compressed.data, members, [&](const Gzip::MemberSpan &m) {
              if (m.outOffset < voxOffset)
                  return header.data() + m.outOffset;
              const size_t at = m.outOffset - voxOffset;
              return static_cast<uint8_t *>(buffers[at / frameBytes].data()) + at % frameBytes;
          });
    if (!decoded)
        return std::nullopt;
    std::vector<std::shared_ptr<SharedImage>> frames;
    frames.reserve(buffers.size());
    for (PixelBuffer &buffer : buffers) {
        // Swapping has to wait for the decoded bytes, which are still in the file's order.
        if (swapped)
            swapElements(buffer.data(), buffer.size(), l.descriptor.typeSize());
        frames.push_back(makeFrame(l, std::move(buffer)));
    }
    return frames;
}

ReadOutcome readCompressed(int fd, uint64_t fileSize)
{
    // The compressed bytes go to pixel memory too: fresh 4 KiB pages would cost more to fault in
    // than the read itself.
    PixelBuffer compressedBuffer = PixelBuffer::allocate(size_t(fileSize));
    // A view into compressedBuffer, which therefore has to live until the last decoding is done.
    const Gzip::Part compressed{static_cast<const uint8_t *>(compressedBuffer.data()),
                                size_t(fileSize)};
    if (!preadParallel(fd, compressedBuffer.data(), compressed.size, 0))
        return makeError(Error::Code::Io, "Could not read the file");
    uint8_t head[kHeader2Size] = {};
    // Only the start of the stream is unpacked at first, enough for either header version. A
    // stream that yields less is refused by parseHeader if the header is incomplete.
    const size_t headSize
        = Gzip::decodePrefix(compressed.data, compressed.size, head, kHeader2Size);
    Header h;
    Layout l;
    // The header alone decides the size; it must fit what the compressed bytes can expand to.
    const auto handling
        = readLayout(head, headSize, Gzip::maxDecompressedSize(compressed.size), h, l);
    if (!handling)
        return Utils::makeUnexpected(handling.error());
    if (*handling == Handling::LeftToItk)
        return std::nullopt;
    const size_t streamBytes = size_t(l.voxOffset + l.totalBytes);
    Detail::LoadedImage image;
    if (auto frames = decodeFramesInParallel(compressed, l, h.swapped)) {
        image.frames = std::move(*frames);
        image.originalPixelType = l.descriptor.pixelType;
        fillMetaData(h, image);
        return image;
    }
    // Decoding as one stream starts with the header, so the buffer covers the bytes before the
    // voxels too.
    PixelBuffer buffer = PixelBuffer::allocate(streamBytes);
    const Gzip::DecodeResult decoded = Gzip::decode(
        compressed.data, compressed.size, static_cast<uint8_t *>(buffer.data()), streamBytes);
    // The compressed bytes are no longer needed, and releasing them before the frames are copied
    // lowers the peak memory use.
    compressedBuffer.reset();
    // Fewer bytes than expected are an error even if the decoder reports none. The message counts
    // voxel bytes alone, so the part before the voxel offset is subtracted.
    if (!decoded.error.empty() || decoded.produced < streamBytes)
        return makeError(Error::Code::FileFormat,
                         decoded.error.empty() ? fmt::format(
                             "The file is truncated: {} of {} bytes of voxel data present",
                             decoded.produced > l.voxOffset ? decoded.produced - l.voxOffset : 0,
                             l.totalBytes)
                                               : decoded.error);
    auto *bytes = static_cast<uint8_t *>(buffer.data());
    const int typeSize = l.descriptor.typeSize();
    std::vector<std::shared_ptr<SharedImage>> frames(size_t(l.frames));
    // The later frames are copied out first, because the decode buffer is cut down to frame 0
    // afterwards.
    for (int t = 1; t < l.frames; ++t) {
        PixelBuffer copy = PixelBuffer::copyOf(bytes + l.voxOffset + uint64_t(t) * l.frameBytes,
                                               size_t(l.frameBytes));
        if (h.swapped)
            swapElements(copy.data(), copy.size(), typeSize);
        frames[size_t(t)] = makeFrame(l, std::move(copy));
    }
    // Frame 0 keeps the decode buffer: its voxels move to the front, the rest is let go.
    std::memmove(bytes, bytes + l.voxOffset, size_t(l.frameBytes));
    // Must follow the move above, since the cut keeps the front of the buffer.
    buffer.truncate(size_t(l.frameBytes));
    if (h.swapped)
        swapElements(buffer.data(), buffer.size(), typeSize);
    frames[0] = makeFrame(l, std::move(buffer));
    image.frames = std::move(frames);
    interleaveComponents(l, image);
    image.originalPixelType = l.descriptor.pixelType;
    fillMetaData(h, image);
    return image;
}

// ---- writing ----

/// 0 when NIfTI has no datatype for the element type and channels.
int datatypeCode(PixelType type, int channels)
{
    // Signed 8-bit colour goes out as the unsigned colour types, the only ones NIfTI has.
    if ((channels == 3 || channels == 4) && type == PixelType::Int8)
        type = PixelType::UInt8;
    // Half has no entry in the table and would give 0; writeFile turns it into Float before
    // asking.
    for (const Datatype &entry : kDatatypes) {
        if (entry.type == type && entry.channels == channels)
            return entry.code;
    }
    return 0;
}

// Stores the value in the host's byte order, like the voxels. Readers recognise that order by the
// size field at offset 0. The caller keeps the offset within the header.
template <class T> void put(uint8_t *header, size_t offset, T value)
{
    std::memcpy(header + offset, &value, sizeof(T));
}

/// The 352-byte NIfTI-1 header (with the empty extension flag) for frames like `frame`.
std::array<uint8_t, 352> makeHeader(const SharedImage &frame, const Eigen::Matrix4d &matrix,
                                    int frames, int datatype, int bitpix)
{
    // Starts as zeros, so fields that are not set below, and the four extension bytes after the
    // header, hold 0.
    std::array<uint8_t, 352> hdr{};
    uint8_t *p = hdr.data();
    const ImageDescriptor &d = frame.descriptor();
    put<int32_t>(p, 0, 348);
    // Several frames need the fourth dimension even for flat images: 10 frames of one slice give
    // 4, one volume gives 3 and a single slice gives 2. The sizes fit into 16 bits because
    // writeFile refuses more than 32767.
    const int ndim = frames > 1 ? 4 : (d.slices > 1 ? 3 : 2);
    const int16_t dims[8] = {int16_t(ndim),
                             int16_t(d.width),
                             int16_t(d.height),
                             int16_t(d.slices),
                             int16_t(frames),
                             1,
                             1,
                             1};
    for (int i = 0; i < 8; ++i)
        put<int16_t>(p, 40 + 2 * size_t(i), dims[i]);
    put<int16_t>(p, 70, int16_t(datatype));
    put<int16_t>(p, 72, int16_t(bitpix));

    Eigen::Vector3d origin;
    Eigen::Matrix3d direction;
    const Eigen::Vector3i size(d.width, d.height, d.slices);
    Detail::itkGeometryFromMatrix(matrix, d.spacing, size, origin, direction);
    // The same sign change as in reading, as it is its own inverse.
    const Eigen::Matrix3d lpsToRas = Eigen::Vector3d(-1, -1, 1).asDiagonal();
    const Eigen::Matrix3d rasDir = lpsToRas * direction;
    const Eigen::Vector3d rasOrigin = lpsToRas * origin;

    // qform: the nearest rotation of the axes, with qfac taking a reflection.
    Eigen::JacobiSVD<Eigen::Matrix3d> svd(rasDir, Eigen::ComputeFullU | Eigen::ComputeFullV);
    // Dropping the singular values leaves the orthogonal matrix closest to the directions, without
    // any shear. If it mirrors, the third column is negated to get a true rotation, which the
    // quaternion requires, and qfac records the flip.
    Eigen::Matrix3d rot = svd.matrixU() * svd.matrixV().transpose();
    const float qfac = rot.determinant() < 0 ? -1.0f : 1.0f;
    if (qfac < 0)
        rot.col(2) = -rot.col(2);
    Eigen::Quaterniond q(rot);
    // q and -q are the same rotation, but the header stores only x, y and z, and a reader takes
    // the missing part as a non-negative root. A negative w would thus be read back as a different
    // rotation.
    if (q.w() < 0)
        q.coeffs() = -q.coeffs();

    const float pixdim[8]
        = {qfac, float(d.spacing.x()), float(d.spacing.y()), float(d.spacing.z()), 1.0f, 1.0f, 1.0f,
           1.0f};
    for (int i = 0; i < 8; ++i)
        put<float>(p, 76 + 4 * size_t(i), pixdim[i]);
    // The voxels start after the 348 header bytes and the 4 extension bytes.
    put<float>(p, 108, 352.0f);
    // The reverse of the conversion in makeLayout: scale 2 and shift -10 give slope 0.5 and
    // intercept 10. Without scaling the slope stays 0, which means that none is defined.
    if (d.scale != 1.0 || d.shift != 0.0) {
        put<float>(p, 112, float(1.0 / d.scale));
        put<float>(p, 116, float(-d.shift));
    }
    p[123] = 2 | 8;  // millimetres, seconds
    // Both transforms are marked as present. The sform carries the directions as they are,
    // including shear that the qform cannot express, and rasAffine prefers it.
    put<int16_t>(p, 252, 1);
    put<int16_t>(p, 254, 1);
    put<float>(p, 256, float(q.x()));
    put<float>(p, 260, float(q.y()));
    put<float>(p, 264, float(q.z()));
    for (int i = 0; i < 3; ++i) {
        put<float>(p, 268 + 4 * size_t(i), float(rasOrigin[i]));
        // Column j is direction j times its spacing, the form that makeLayout takes apart again.
        for (int j = 0; j < 3; ++j)
            put<float>(p, 280 + 16 * size_t(i) + 4 * size_t(j), float(rasDir(i, j) * d.spacing[j]));
        put<float>(p, 280 + 16 * size_t(i) + 12, float(rasOrigin[i]));
    }
    std::memcpy(p + 344, "n+1\0", 4);
    return hdr;
}

/// A frame's voxels in `type`, values rounded and clamped; the frame's own memory when no
/// conversion is needed.
std::unique_ptr<MemImage> convertedCopy(const MemImage &mem, PixelType type)
{
    ImageDescriptor d = mem.descriptor();
    d.pixelType = type;
    auto out = MemImage::createUninitialized(d);
    if (!out)
        return nullptr;
    const size_t n = mem.elements();
    const int c = d.channels;
    // The running index counts channels fastest, then x, y and z. With one channel, width 4 and
    // height 3, element 17 is x = 1, y = 4 % 3 = 1 and z = 17 / 12 = 1.
    for (size_t i = 0; i < n; ++i) {
        const size_t voxel = i / size_t(c);
        const int x = int(voxel % size_t(d.width));
        const int y = int((voxel / size_t(d.width)) % size_t(d.height));
        const int z = int(voxel / (size_t(d.width) * size_t(d.height)));
        out->setValueAt(x, y, z, int(i % size_t(c)), mem.valueAtIndex(i));
    }
    return out;
}

}  // namespace

ReadOutcome readFile(const std::string &path)
{
    FileDescriptor fd(path);
    struct stat st
    {
    };
    // The check looks at the opened descriptor, not at the path, so it concerns the same file that
    // is read afterwards.
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return makeError(Error::Code::Io, fmt::format("Could not open {}", path));
    // Files of fewer than two bytes keep zeros here, and the header check then reports them as too
    // short.
    uint8_t magic[2] = {};
    if (st.st_size >= 2 && !preadAll(fd.get(), magic, 2, 0))
        return makeError(Error::Code::Io, "Could not read the file");
    if (Gzip::hasGzipMagic(magic, size_t(std::min<off_t>(st.st_size, 2))))
        return readCompressed(fd.get(), uint64_t(st.st_size));
    return readPlain(fd.get(), uint64_t(st.st_size));
}

Utils::Expected<void, Error> writeFile(const std::string &path, const SharedImageSet &set,
                                       const WriteOptions &options)
{
    if (set.empty())
        return makeError(Error::Code::InvalidInput, "The image set holds no image");
    const SharedImage &first = *set.get(0);
    // The first frame sets size, channels, type and placement for the whole file; the loop below
    // compares the frames with it before anything is written.
    const ImageDescriptor &d0 = first.descriptor();
    PixelType type = options.pixelType.value_or(d0.pixelType);
    // NIfTI has no half-precision type, so such voxels are widened to Float.
    if (type == PixelType::Half)
        type = PixelType::Float;
    const int datatype = datatypeCode(type, d0.channels);
    if (datatype == 0)
        return makeError(
            Error::Code::InvalidInput,
            "Only single-channel images and 8-bit RGB or RGBA images can be written as NIfTI");
    // The NIfTI-1 header stores each dimension as a signed 16-bit number, and the number of frames
    // is one of them.
    if (d0.width > 32767 || d0.height > 32767 || d0.slices > 32767 || set.size() > 32767)
        return makeError(Error::Code::InvalidInput, "The image is too large for a NIfTI-1 file");
    for (const auto &frame : set.frames()) {
        if (!frame->mem()
            || !frame->descriptor().isApprox(d0, ImageDescriptor::CompareSize
                                                     | ImageDescriptor::CompareChannels
                                                     | ImageDescriptor::CompareType))
            return makeError(
                Error::Code::InvalidInput,
                "All images must have the same size and type to be written into one NIfTI file");
    }

    Eigen::Matrix4d matrix = first.matrix();
    if (options.leftHanded) {
        // Flipping z reverses the slice order; the centre stays where it is.
        matrix.row(2) = -matrix.row(2);
    }
    // Bits of a whole voxel, not of one channel: 8-bit RGB gives 24.
    const int bitpix = pixelTypeSize(type) * 8 * d0.channels;
    const auto header = makeHeader(first, matrix, set.size(), datatype, bitpix);

    // Converted copies where the element type changes; otherwise the frames' own memory.
    std::vector<std::unique_ptr<MemImage>> converted;
    // Parts are pointers into the header, the frames and the converted copies, in file order.
    // These owners must outlive the writing. Growth of `converted` moves the pointers it holds,
    // not the images, so earlier parts stay valid.
    std::vector<Gzip::Part> parts{{header.data(), header.size()}};
    for (const auto &frame : set.frames()) {
        const MemImage *mem = frame->mem();
        if (mem->descriptor().pixelType != type) {
            converted.push_back(convertedCopy(*mem, type));
            if (!converted.back())
                return makeError(Error::Code::Failed, "Could not convert the image for writing");
            mem = converted.back().get();
        }
        const auto *bytes = static_cast<const uint8_t *>(mem->rawPointer());
        // Slices can stay in place unless their order is reversed, and a single slice has no order
        // to reverse.
        if (!options.leftHanded || d0.slices < 2) {
            parts.push_back({bytes, mem->byteSize()});
            continue;
        }
        const size_t sliceBytes = mem->byteSize() / size_t(d0.slices);
        // Reversing needs no copy, as each slice becomes its own part: three slices of 100 bytes
        // are listed at offsets 200, 100 and 0.
        for (int k = d0.slices - 1; k >= 0; --k)
            parts.push_back({bytes + size_t(k) * sliceBytes, sliceBytes});
    }

    // Opened after the checks and conversions, so input refused above does not reach the file.
    AtomicFile file(path);
    if (!file.open())
        return makeError(Error::Code::Io, file.error());
    if (options.compress) {
        // Members are written while later ones are still compressed; a failed write stops it
        // and is reported by commit() below.
        const bool encoded
            = Gzip::encodeMembers(parts, options.level, [&file](const uint8_t *data, size_t size) {
                  return file.write(data, size);
              });
        // Without a file error the encoder itself has failed. With one, control goes on to
        // commit(), whose failure carries the file's own message.
        if (!encoded && file.error().empty())
            return makeError(Error::Code::Failed, "Compression failed");
    } else {
        for (const auto &part : parts)
            file.write(part.data, part.size);
    }
    if (!file.commit())
        return makeError(Error::Code::Io, file.error().empty()
                                              ? fmt::format("Could not write {}", path)
                                              : file.error());
    return {};
}

}  // namespace Quarvex::IO::Nifti
