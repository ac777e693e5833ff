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
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string_view>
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

// ---- voxel-data claims ----------------------------------------------------------------------

/// How the voxel data of a MetaImage or NRRD file are stored, as far as its header tells.
enum class DataEncoding { Raw, Deflate, Unbounded, Text, Hex };

/// Where the voxel data lie: a file, the offset of their first byte in it and their encoding.
/// `known` is false for layouts spread over several files, whose claims are not checked here.
struct DataPlacement
{
    bool known = false;
    std::string file;
    uint64_t offset = 0;
    DataEncoding encoding = DataEncoding::Raw;
};

/// The first bytes of the file: enough for any header these formats write.
std::string headerText(const std::string &path)
{
    constexpr size_t kMaxHeader = size_t(1) << 20;
    std::ifstream in(path, std::ios::binary);
    std::string text(kMaxHeader, '\0');
    in.read(text.data(), std::streamsize(text.size()));
    text.resize(size_t(std::max<std::streamsize>(in.gcount(), 0)));
    return text;
}

std::string beside(const std::string &header, const std::string &name)
{
    const std::filesystem::path file(name);
    if (file.is_absolute())
        return name;
    return (std::filesystem::path(header).parent_path() / file).string();
}

std::string trimmed(std::string_view text)
{
    const size_t begin = text.find_first_not_of(" \t\r");
    if (begin == std::string_view::npos)
        return {};
    const size_t end = text.find_last_not_of(" \t\r");
    return std::string(text.substr(begin, end - begin + 1));
}

DataPlacement metaImagePlacement(itk::ImageIOBase &io, const std::string &path)
{
    DataPlacement placement;
    auto *meta = dynamic_cast<itk::MetaImageIO *>(&io);
    if (!meta || !meta->GetMetaImagePointer())
        return placement;
    const MetaImage &image = *meta->GetMetaImagePointer();
    const std::string name = trimmed(image.ElementDataFileName());
    placement.encoding = image.CompressedData() ? DataEncoding::Deflate : DataEncoding::Raw;
    if (name == "LOCAL" || name == "Local" || name == "local") {
        // The data follow the line that names them, which ends the header.
        const std::string text = headerText(path);
        size_t at = 0;
        size_t line = std::string::npos;
        while ((at = text.find("ElementDataFile", at)) != std::string::npos) {
            if (at == 0 || text[at - 1] == '\n')
                line = at;
            at += 1;
        }
        const size_t end = line == std::string::npos ? line : text.find('\n', line);
        if (end == std::string::npos)
            return placement;
        placement.file = path;
        placement.offset = end + 1;
    } else if (name.empty() || name.find('%') != std::string::npos || name.rfind("LIST", 0) == 0) {
        return placement;
    } else {
        placement.file = beside(path, name);
        placement.offset = image.HeaderSize() > 0 ? uint64_t(image.HeaderSize()) : 0;
    }
    placement.known = true;
    return placement;
}

DataPlacement nrrdPlacement(const std::string &path)
{
    DataPlacement placement;
    const std::string text = headerText(path);
    std::string encoding = "raw";
    std::string dataFile;
    size_t at = 0;
    bool blankLine = false;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = trimmed(std::string_view(text).substr(at, end - at));
        at = end + 1;
        if (line.empty()) {
            blankLine = true;
            break;
        }
        if (line[0] == '#' || line.find(":=") != std::string::npos)
            continue;
        const size_t colon = line.find(": ");
        if (colon == std::string::npos)
            continue;
        const std::string key = line.substr(0, colon);
        const std::string value = trimmed(std::string_view(line).substr(colon + 2));
        if (key == "encoding")
            encoding = value;
        else if (key == "data file" || key == "datafile")
            dataFile = value;
    }
    if (dataFile.empty()) {
        if (!blankLine)
            return placement;
        placement.file = path;
        placement.offset = std::min<uint64_t>(at, text.size());
    } else if (dataFile.find(' ') != std::string::npos || dataFile.rfind("LIST", 0) == 0) {
        return placement;
    } else {
        placement.file = beside(path, dataFile);
    }
    if (encoding == "raw")
        placement.encoding = DataEncoding::Raw;
    else if (encoding == "gzip" || encoding == "gz")
        placement.encoding = DataEncoding::Deflate;
    else if (encoding == "ascii" || encoding == "text" || encoding == "txt")
        placement.encoding = DataEncoding::Text;
    else if (encoding == "hex")
        placement.encoding = DataEncoding::Hex;
    else
        placement.encoding = DataEncoding::Unbounded;
    placement.known = true;
    return placement;
}

/// Bytes of voxel data the stored bytes can hold at most in their encoding.
uint64_t capacityOf(DataEncoding encoding, uint64_t available, int typeSize)
{
    switch (encoding) {
    case DataEncoding::Raw:
        return available;
    case DataEncoding::Deflate:
        return Gzip::maxDecompressedSize(size_t(available));
    case DataEncoding::Text:
        // Every value takes at least one character and a separator.
        return (available + 1) / 2 * uint64_t(typeSize);
    case DataEncoding::Hex:
        return available / 2;
    case DataEncoding::Unbounded:
        break;
    }
    return std::numeric_limits<uint64_t>::max();
}

/// Counts what the deflate stream at `offset` of the file decodes to, stopping at `limit`.
uint64_t inflatedSize(const std::string &file, uint64_t offset, uint64_t limit)
{
    std::ifstream in(file, std::ios::binary);
    in.seekg(std::streamoff(offset));
    z_stream zs{};
    if (!in || inflateInit2(&zs, 15 + 32) != Z_OK)
        return 0;
    std::vector<unsigned char> input(size_t(1) << 16);
    std::vector<unsigned char> output(size_t(1) << 18);
    uint64_t produced = 0;
    int result = Z_OK;
    while (result == Z_OK && produced < limit) {
        if (zs.avail_in == 0) {
            in.read(reinterpret_cast<char *>(input.data()), std::streamsize(input.size()));
            if (in.gcount() <= 0)
                break;
            zs.next_in = input.data();
            zs.avail_in = uInt(in.gcount());
        }
        zs.next_out = output.data();
        zs.avail_out = uInt(output.size());
        result = inflate(&zs, Z_NO_FLUSH);
        produced += output.size() - zs.avail_out;
    }
    inflateEnd(&zs);
    return produced;
}

/// "" when the file can hold the voxel data its header claims; otherwise why not. Runs before
/// the voxel buffer exists, so a small file claiming gigabytes costs nothing.
std::string checkDataClaim(itk::ImageIOBase &io, const std::string &path, Format format,
                           uint64_t bytes, int typeSize)
{
    const DataPlacement placement
        = format == Format::MetaImage ? metaImagePlacement(io, path) : nrrdPlacement(path);
    if (!placement.known)
        return {};
    std::error_code ec;
    const uint64_t size = std::filesystem::file_size(placement.file, ec);
    if (ec)
        return fmt::format("The voxel data file {} cannot be read: {}", placement.file,
                           ec.message());
    const uint64_t available = size > placement.offset ? size - placement.offset : 0;
    const uint64_t capacity = capacityOf(placement.encoding, available, typeSize);
    if (bytes > capacity)
        return fmt::format("The file is truncated or its header is invalid: the header needs {} "
                           "bytes of voxel data but the file can hold at most {}",
                           bytes, capacity);
    // The reader of MetaImage files takes a compressed stream that ends early as complete.
    if (format == Format::MetaImage && placement.encoding == DataEncoding::Deflate) {
        const uint64_t decoded = inflatedSize(placement.file, placement.offset, bytes);
        if (decoded < bytes)
            return fmt::format("The file is truncated: the compressed voxel data end after {} "
                               "of {} bytes",
                               decoded, bytes);
    }
    return {};
}

std::string readWithIo(itk::ImageIOBase &io, const std::string &path, Format format, Volume &out)
{
    io.SetFileName(path);
    io.ReadImageInformation();
    const unsigned n = io.GetNumberOfDimensions();
    if (n < 1 || n > 4)
        return fmt::format("Images with {} dimensions are not supported", n);
    const IOPixel pixel = io.GetPixelType();
    if (pixel == IOPixel::COMPLEX || pixel == IOPixel::FIXEDARRAY || pixel == IOPixel::MATRIX
        || pixel == IOPixel::UNKNOWNPIXELTYPE)
        return "This pixel type is not supported";
    if (!pixelTypeOfComponent(io.GetComponentType(), io.GetComponentSize(), out.pixelType))
        return fmt::format("The component type {} is not supported",
                           itk::ImageIOBase::GetComponentTypeAsString(io.GetComponentType()));
    out.channels = std::max(1, int(io.GetNumberOfComponents()));
    for (unsigned i = 0; i < n; ++i) {
        const itk::SizeValueType s = io.GetDimensions(i);
        if (s < 1 || s > itk::SizeValueType(std::numeric_limits<int>::max()))
            return "Invalid image size in the header";
        out.size[i] = int(s);
    }
    // Overflow-checked byte count before anything is allocated.
    uint64_t bytes = uint64_t(typeSizeOf(out.pixelType)) * uint64_t(out.channels);
    for (int i = 0; i < 4; ++i) {
        if (__builtin_mul_overflow(bytes, uint64_t(out.size[i]), &bytes))
            return "The image size in the header is too large";
    }
    std::error_code ec;
    const uint64_t fileSize = std::filesystem::file_size(path, ec);
    if (!mayHaveDetachedData(format) && !ec && bytes > Gzip::maxDecompressedSize(fileSize))
        return fmt::format("The file is truncated or its header is invalid: the header needs {} "
                           "bytes of voxel data but the file can hold at most {}",
                           bytes, Gzip::maxDecompressedSize(fileSize));
    if (mayHaveDetachedData(format)) {
        if (std::string error = checkDataClaim(io, path, format, bytes, typeSizeOf(out.pixelType));
            !error.empty())
            return error;
    }

    for (unsigned i = 0; i < std::min(n, 3u); ++i) {
        const double s = io.GetSpacing(i);
        out.spacing[i] = s > 0 ? s : 1.0;
        out.origin[i] = io.GetOrigin(i);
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
        const unsigned n = frames > 1 ? 4u : (volume.size[2] > 1 ? 3u : 2u);
        io->SetNumberOfDimensions(n);
        itk::ImageIORegion region(n);
        for (unsigned i = 0; i < n; ++i) {
            const bool spatial = i < 3;
            io->SetDimensions(i, unsigned(volume.size[i]));
            io->SetSpacing(i, spatial ? volume.spacing[i] : 1.0);
            io->SetOrigin(i, spatial ? volume.origin[i] : 0.0);
            std::vector<double> column(n, 0.0);
            for (unsigned j = 0; j < n; ++j)
                column[j] = (spatial && j < 3) ? volume.direction[3 * j + i] : (i == j ? 1.0 : 0.0);
            io->SetDirection(i, column);
            region.SetIndex(i, 0);
            region.SetSize(i, io->GetDimensions(i));
        }
        io->SetNumberOfComponents(unsigned(volume.channels));
        const bool bytes = volume.pixelType == kUInt8;
        io->SetPixelType(volume.channels == 1              ? IOPixel::SCALAR
                         : (volume.channels == 3 && bytes) ? IOPixel::RGB
                         : (volume.channels == 4 && bytes) ? IOPixel::RGBA
                                                           : IOPixel::VECTOR);
        io->SetComponentType(component);
        io->SetUseCompression(compress);
        io->SetFileName((staging.path() / target.filename()).string());
        io->SetIORegion(region);
        io->Write(voxels);
    } catch (const itk::ExceptionObject &e) {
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
