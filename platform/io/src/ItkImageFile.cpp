/*
 * Reads and writes image files through ITK's ImageIO classes, moving voxels directly between the
 * file and a plain buffer. Reading picks an ImageIO for the format, checks dimensions, element
 * type and sizes from the header, and only then allocates and decodes; failed checks and
 * exceptions both come back as an error text, empty on success. Writing configures an ImageIO from
 * a Volume, lets it write into a StagingFolder beside the target and renames the results into
 * place.
 */
#include "ItkImageFile.h"

#include "Gzip.h"

#include <fmt/format.h>
#include <itkBMPImageIO.h>
#include <itkHDF5ImageIO.h>
#include <itkJPEGImageIO.h>
#include <itkMetaDataObject.h>
#include <itkMetaImageIO.h>
#include <itkNiftiImageIO.h>
#include <itkNrrdImageIO.h>
#include <itkPNGImageIO.h>
#include <itkTIFFImageIO.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace Quarvex::IO::Itk {

namespace {

using IOComponent = itk::IOComponentEnum;
using IOPixel = itk::IOPixelEnum;

// PixelType codes (OpenGL type codes); kept as numbers so that no Eigen header meets ITK's.
constexpr int kInt8 = 0x1400, kUInt8 = 0x1401, kInt16 = 0x1402, kUInt16 = 0x1403, kInt32 = 0x1404,
              kUInt32 = 0x1405, kFloat = 0x1406, kDouble = 0x140A;

itk::ImageIOBase::Pointer createIo(Format format)
{
    switch (format) {
    case Format::Nifti:
        return itk::NiftiImageIO::New().GetPointer();
    case Format::MetaImage:
        return itk::MetaImageIO::New().GetPointer();
    case Format::Nrrd:
        return itk::NrrdImageIO::New().GetPointer();
    case Format::HDF5:
        return itk::HDF5ImageIO::New().GetPointer();
    case Format::Png:
        return itk::PNGImageIO::New().GetPointer();
    case Format::Jpeg:
        return itk::JPEGImageIO::New().GetPointer();
    case Format::Bmp:
        return itk::BMPImageIO::New().GetPointer();
    case Format::Tiff:
        return itk::TIFFImageIO::New().GetPointer();
    }
    return nullptr;
}

bool pixelTypeOfComponent(IOComponent c, size_t size, int &type)
{
    switch (c) {
    case IOComponent::UCHAR:
        type = kUInt8;
        return true;
    case IOComponent::CHAR:
        type = kInt8;
        return true;
    case IOComponent::USHORT:
        type = kUInt16;
        return true;
    case IOComponent::SHORT:
        type = kInt16;
        return true;
    case IOComponent::UINT:
        type = kUInt32;
        return true;
    case IOComponent::INT:
        type = kInt32;
        return true;
    // A long has 4 bytes on Windows but 8 on 64-bit Linux and macOS, so the size ITK reports
    // decides. Eight-byte integers have no code here and are refused; `type` counts only when the
    // result is true.
    case IOComponent::ULONG:
        type = kUInt32;
        return size == 4;
    case IOComponent::LONG:
        type = kInt32;
        return size == 4;
    case IOComponent::FLOAT:
        type = kFloat;
        return true;
    case IOComponent::DOUBLE:
        type = kDouble;
        return true;
    default:
        return false;
    }
}

// The 32-bit codes become UINT and INT, never the platform-dependent ULONG and LONG. An unlisted
// code returns false and leaves `c` unset.
bool componentOfPixelType(int type, IOComponent &c)
{
    switch (type) {
    case kUInt8:
        c = IOComponent::UCHAR;
        return true;
    case kInt8:
        c = IOComponent::CHAR;
        return true;
    case kUInt16:
        c = IOComponent::USHORT;
        return true;
    case kInt16:
        c = IOComponent::SHORT;
        return true;
    case kUInt32:
        c = IOComponent::UINT;
        return true;
    case kInt32:
        c = IOComponent::INT;
        return true;
    case kFloat:
        c = IOComponent::FLOAT;
        return true;
    case kDouble:
        c = IOComponent::DOUBLE;
        return true;
    default:
        return false;
    }
}

// The cast gives null for every ImageIO class but MetaImageIO, so the other formats end at 0, as
// does a modality outside the four cases.
int metaImageModality(itk::ImageIOBase &io)
{
    auto *meta = dynamic_cast<itk::MetaImageIO *>(&io);
    if (!meta || !meta->GetMetaImagePointer())
        return 0;
    switch (meta->GetMetaImagePointer()->Modality()) {
    case MET_MOD_CT:
        return 2;
    case MET_MOD_MR:
        return 3;
    case MET_MOD_NM:
        return 6;
    case MET_MOD_US:
        return 4;
    default:
        return 0;
    }
}

/// Header and data of a MetaImage or NRRD file may live apart; only then is the file size no
/// bound on the voxel data.
bool mayHaveDetachedData(Format format)
{
    return format == Format::MetaImage || format == Format::Nrrd;
}

// Bytes per element. readWithIo() sizes its buffer with this, so a code added to
// pixelTypeOfComponent() needs a case here too; the default of 0 would make the byte count 0.
int typeSizeOf(int code)
{
    switch (code) {
    case kInt8:
    case kUInt8:
        return 1;
    case kInt16:
    case kUInt16:
        return 2;
    case kInt32:
    case kUInt32:
    case kFloat:
        return 4;
    case kDouble:
        return 8;
    default:
        return 0;
    }
}

// ReadImageInformation() must run before the getters, which report what it parsed from the header.
// `out` must come in with its default size and geometry, because axes the file lacks are not
// written.
std::string readWithIo(itk::ImageIOBase &io, const std::string &path, Format format, Volume &out)
{
    io.SetFileName(path);
    io.ReadImageInformation();
    const unsigned n = io.GetNumberOfDimensions();
    if (n < 1 || n > 4)
        return fmt::format("Images with {} dimensions are not supported", n);
    const IOPixel pixel = io.GetPixelType();
    // These kinds are refused by pixel type because their component type alone, such as FLOAT for
    // a complex image, would pass the next check.
    if (pixel == IOPixel::COMPLEX || pixel == IOPixel::FIXEDARRAY || pixel == IOPixel::MATRIX
        || pixel == IOPixel::UNKNOWNPIXELTYPE)
        return "This pixel type is not supported";
    if (!pixelTypeOfComponent(io.GetComponentType(), io.GetComponentSize(), out.pixelType))
        return fmt::format("The component type {} is not supported",
                           itk::ImageIOBase::GetComponentTypeAsString(io.GetComponentType()));
    out.channels = std::max(1, int(io.GetNumberOfComponents()));
    for (unsigned i = 0; i < n; ++i) {
        const itk::SizeValueType s = io.GetDimensions(i);
        // Tested before the narrowing to int, where an axis of 3,000,000,000 voxels would turn
        // negative.
        if (s < 1 || s > itk::SizeValueType(std::numeric_limits<int>::max()))
            return "Invalid image size in the header";
        out.size[i] = int(s);
    }
    // Overflow-checked byte count before anything is allocated.
    uint64_t bytes = uint64_t(typeSizeOf(out.pixelType)) * uint64_t(out.channels);
    // Axes the file lacks hold 1 and leave the product alone. One channel of kInt16 at 512 × 512 ×
    // 100 gives 2 · 512 · 512 · 100 = 52,428,800 bytes.
    for (int i = 0; i < 4; ++i) {
        if (__builtin_mul_overflow(bytes, uint64_t(out.size[i]), &bytes))
            return "The image size in the header is too large";
    }
    std::error_code ec;
    // Catches a header that claims more voxels than the file can hold before memory is allocated
    // for them. The bound is the largest decompressed size because voxels may be compressed. If
    // the size cannot be queried, `ec` is set and the check is skipped.
    const uint64_t fileSize = std::filesystem::file_size(path, ec);
    if (!mayHaveDetachedData(format) && !ec && bytes > Gzip::maxDecompressedSize(fileSize))
        return fmt::format("The file is truncated or its header is invalid: the header needs {} "
                           "bytes of voxel data but the file can hold at most {}",
                           bytes, Gzip::maxDecompressedSize(fileSize));

    for (unsigned i = 0; i < std::min(n, 3u); ++i) {
        const double s = io.GetSpacing(i);
        // Zero, negative and NaN spacings all fail `s > 0` and become 1.0.
        out.spacing[i] = s > 0 ? s : 1.0;
        out.origin[i] = io.GetOrigin(i);
        // GetDirection(i) is the vector of axis i, hence column i of the row-major array at 3 * j
        // + i. A 2-D file gives two components, so the third row comes from the identity; the
        // fourth component of a 4-D file is dropped.
        const std::vector<double> column = io.GetDirection(i);
        for (unsigned j = 0; j < 3; ++j)
            out.direction[3 * j + i] = j < column.size() ? column[j] : (i == j ? 1.0 : 0.0);
    }

    itk::ImageIORegion region(n);
    for (unsigned i = 0; i < n; ++i) {
        region.SetIndex(i, 0);
        region.SetSize(i, io.GetDimensions(i));
    }
    io.SetIORegion(region);
    out.data = PixelBuffer::allocate(size_t(bytes));
    io.Read(out.data.data());
    out.modality = metaImageModality(io);
    // ExposeMetaData<std::string> fails for entries of another type, so only non-empty text fields
    // are kept, without those under ITK's own ITK_ prefix.
    for (const std::string &key : io.GetMetaDataDictionary().GetKeys()) {
        std::string value;
        if (key.rfind("ITK_", 0) != 0
            && itk::ExposeMetaData<std::string>(io.GetMetaDataDictionary(), key, value)
            && !value.empty())
            out.metaData.emplace_back(key, value);
    }
    return {};
}

/// A private folder beside the target; its files are renamed into place once all are written.
class StagingFolder
{
public:
    // mkdtemp() replaces the XXXXXX inside `pattern`, so the string is a real path only after it
    // succeeds. For /data/a.nii the folder is /data/.a.nii. plus six characters. Lying beside the
    // target keeps both on one filesystem, which rename() needs.
    explicit StagingFolder(const std::filesystem::path &target)
    {
        std::string pattern
            = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
        if (target.parent_path().empty())
            pattern = "./" + pattern;
        if (::mkdtemp(pattern.data()))
            m_path = pattern;
    }
    ~StagingFolder()
    {
        if (!m_path.empty()) {
            // Errors go to `ec`, since an exception leaving a destructor would end the program.
            std::error_code ec;
            std::filesystem::remove_all(m_path, ec);
        }
    }
    StagingFolder(const StagingFolder &) = delete;
    StagingFolder &operator=(const StagingFolder &) = delete;

    bool valid() const { return !m_path.empty(); }
    const std::filesystem::path &path() const { return m_path; }

    /// Moves every staged file into `folder`; false at the first failure.
    bool publish(const std::filesystem::path &folder, std::string &error)
    {
        std::error_code ec;
        for (const auto &entry : std::filesystem::directory_iterator(m_path, ec)) {
            std::filesystem::rename(entry.path(), folder / entry.path().filename(), ec);
            if (ec) {
                error = fmt::format("Could not move {} into place: {}",
                                    entry.path().filename().string(), ec.message());
                return false;
            }
        }
        // Set here when the folder could not be opened: the iterator is then at its end and the
        // loop body never ran.
        if (ec) {
            error = ec.message();
            return false;
        }
        return true;
    }

private:
    std::filesystem::path m_path;
};

}  // namespace

std::string readVolume(const std::string &path, Format format, Volume &out)
{
    std::string error;
    // ITK reports failures by exceptions, which become text here. ExceptionObject and bad_alloc
    // both derive from std::exception, so the general handler must come last.
    try {
        itk::ImageIOBase::Pointer io = createIo(format);
        if (!io || !io->CanReadFile(path.c_str()))
            return fmt::format("The file {} cannot be read in this format", path);
        error = readWithIo(*io, path, format, out);
    } catch (const itk::ExceptionObject &e) {
        error = e.GetDescription();
    } catch (const std::bad_alloc &) {
        error = "Not enough memory to load the image";
    } catch (const std::exception &e) {
        error = e.what();
    }
    // Drops a buffer that may be only partly filled. Other fields of `out` may still hold header
    // values after a failure.
    if (!error.empty())
        out.data.reset();
    return error;
}

std::string writeVolume(const std::string &path, Format format, const Volume &volume,
                        const void *voxels, bool compress)
{
    IOComponent component;
    if (!componentOfPixelType(volume.pixelType, component))
        return "This element type cannot be written in this format";
    const int frames = volume.size[3];
    const bool is2dFormat = format == Format::Png || format == Format::Jpeg || format == Format::Bmp
                            || format == Format::Tiff;
    if (is2dFormat && (frames > 1 || volume.size[2] > 1))
        return "This format holds a single 2D image";

    const std::filesystem::path target(path);
    StagingFolder staging(target);
    if (!staging.valid())
        return fmt::format("Could not create a temporary folder beside {}", path);
    try {
        itk::ImageIOBase::Pointer io = createIo(format);
        // Trailing axes of size 1 are left out: 256 × 256 × 1 × 1 is written as 2-D, 256 × 256 ×
        // 30 × 1 as 3-D. With several frames the slice axis stays even at size 1, because frames
        // must be the fourth axis.
        const unsigned n = frames > 1 ? 4u : (volume.size[2] > 1 ? 3u : 2u);
        io->SetNumberOfDimensions(n);
        itk::ImageIORegion region(n);
        for (unsigned i = 0; i < n; ++i) {
            const bool spatial = i < 3;
            io->SetDimensions(i, unsigned(volume.size[i]));
            io->SetSpacing(i, spatial ? volume.spacing[i] : 1.0);
            io->SetOrigin(i, spatial ? volume.origin[i] : 0.0);
            // Mirrors the read: column i of the row-major matrix is the direction of axis i. The
            // frame axis gets the unit vector (0, 0, 0, 1).
            std::vector<double> column(n, 0.0);
            for (unsigned j = 0; j < n; ++j)
                column[j] = (spatial && j < 3) ? volume.direction[3 * j + i] : (i == j ? 1.0 : 0.0);
            io->SetDirection(i, column);
            region.SetIndex(i, 0);
            region.SetSize(i, io->GetDimensions(i));
        }
        io->SetNumberOfComponents(unsigned(volume.channels));
        // Three or four channels count as colour only with unsigned 8-bit elements; three float
        // channels, for example, are written as VECTOR.
        const bool bytes = volume.pixelType == kUInt8;
        io->SetPixelType(volume.channels == 1              ? IOPixel::SCALAR
                         : (volume.channels == 3 && bytes) ? IOPixel::RGB
                         : (volume.channels == 4 && bytes) ? IOPixel::RGBA
                                                           : IOPixel::VECTOR);
        io->SetComponentType(component);
        io->SetUseCompression(compress);
        // The staged file already has its final name, because a detached header such as .mhd names
        // its data file and that reference must hold after the move.
        io->SetFileName((staging.path() / target.filename()).string());
        io->SetIORegion(region);
        io->Write(voxels);
    } catch (const itk::ExceptionObject &e) {
        // Returning destroys `staging` and with it whatever was partly written; the target has not
        // been touched yet.
        return e.GetDescription();
    } catch (const std::exception &e) {
        return e.what();
    }
    std::string error;
    const std::filesystem::path folder
        = target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
    if (!staging.publish(folder, error))
        return error;
    return {};
}

}  // namespace Quarvex::IO::Itk
