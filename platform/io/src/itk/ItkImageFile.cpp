#include "ItkImageFile.h"

#include "Gzip.h"

#include <Quarvex/Core/Filesystem.h>

#include <fcntl.h>
#include <fmt/format.h>
#include <hdf5.h>
#include <itkBMPImageIO.h>
#include <itkHDF5ImageIO.h>
#include <itkJPEGImageIO.h>
#include <itkMetaDataObject.h>
#include <itkMetaImageIO.h>
#include <itkNiftiImageIO.h>
#include <itkNrrdImageIO.h>
#include <itkPNGImageIO.h>
#include <itkTIFFImageIO.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <set>
#include <sstream>
#include <string_view>
#include <system_error>
#include <vector>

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
enum class DataEncoding { Raw, Deflate, Text, Hex };

/// Where the voxel data lie: one file and the offset of their first byte in it, or several
/// files (a list or a numbered pattern) that hold equal shares of the data, each from its start.
/// `refusal` names why the layout cannot be read at all.
struct DataPlacement
{
    std::vector<std::string> files;
    uint64_t offset = 0;
    DataEncoding encoding = DataEncoding::Raw;
    /// NRRD only: lines, then bytes, each data file starts with before its data; a byte skip
    /// of -1 puts the data at the end of the file.
    uint64_t lineSkip = 0;
    int64_t byteSkip = 0;
    std::string refusal;
};

/// More data files than any real series has; a header naming more is refused before any of
/// them is looked at.
constexpr uint64_t kMaxDataFiles = 1 << 16;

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

std::vector<std::string> words(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string word; in >> word;)
        out.push_back(word);
    return out;
}

/// How many files a list or pattern must name: one per element of the axes beyond the first
/// `fileAxes` (the axes each file holds). 0 when the count is beyond any real series.
uint64_t filesNeeded(const std::vector<uint64_t> &sizes, size_t fileAxes)
{
    uint64_t count = 1;
    for (size_t i = std::min(fileAxes, sizes.size()); i < sizes.size(); ++i)
        if (__builtin_mul_overflow(count, sizes[i], &count) || count > kMaxDataFiles)
            return 0;
    return count;
}

/// The file axes a list or pattern names after its other words ("LIST 2D", "... 2"), or the
/// default: every axis but the last.
size_t fileAxesOf(const std::string &word, size_t axes)
{
    const int given = std::atoi(word.c_str());
    return given >= 1 && size_t(given) <= axes ? size_t(given) : (axes > 1 ? axes - 1 : 1);
}

/// The lines after line `from` of the header: the names a list holds, one per line.
void listedFiles(const std::string &header, const std::string &text, size_t from, uint64_t needed,
                 DataPlacement &placement)
{
    size_t at = from;
    while (at < text.size() && placement.files.size() < needed) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string name = trimmed(std::string_view(text).substr(at, end - at));
        at = end + 1;
        if (!name.empty())
            placement.files.push_back(beside(header, name));
    }
}

/// The names a printf-style pattern ("slice%03d.raw 1 40 1") gives: `needed` of them, or a
/// refusal when the numbers cannot give them.
void patternFiles(const std::string &header, const std::vector<std::string> &pattern,
                  uint64_t needed, DataPlacement &placement)
{
    const std::string &format = pattern[0];
    // One integer conversion and nothing else the formatter could read arguments for.
    size_t conversions = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%')
            continue;
        if (i + 1 < format.size() && format[i + 1] == '%') {
            ++i;
            continue;
        }
        size_t j = i + 1;
        while (j < format.size()
               && (std::isdigit(static_cast<unsigned char>(format[j])) || format[j] == '-'
                   || format[j] == '0' || format[j] == '+' || format[j] == ' '))
            ++j;
        if (j >= format.size() || (format[j] != 'd' && format[j] != 'i') || j - i > 8) {
            placement.refusal = "The data file pattern " + format + " is not valid";
            return;
        }
        ++conversions;
        i = j;
    }
    // The readers take the first, last and step numbers without looking whether they are there.
    if (pattern.size() < 4) {
        placement.refusal = "The data file pattern " + format + " lacks its numbers";
        return;
    }
    const long long first = std::atoll(pattern[1].c_str());
    const long long last = std::atoll(pattern[2].c_str());
    const long long step = std::atoll(pattern[3].c_str());
    // The readers count through the numbers in an int: the span, and the step past the last
    // number, must fit one.
    constexpr long long kIntMax = std::numeric_limits<int>::max();
    if (first < -kIntMax || last > kIntMax || step > kIntMax || last - first > kIntMax
        || last + step > kIntMax) {
        placement.refusal
            = "The data file pattern " + format + " counts beyond the numbers it can count to";
        return;
    }
    if (conversions != 1 || step <= 0 || last < first
        || uint64_t((last - first) / step) + 1 < needed) {
        placement.refusal
            = "The data file pattern " + format + " names fewer files than the image needs";
        return;
    }
    for (uint64_t i = 0; i < needed; ++i) {
        char name[4096];
        const int length
            = std::snprintf(name, sizeof name, format.c_str(), int(first + (long long)i * step));
        if (length <= 0 || size_t(length) >= sizeof name) {
            placement.refusal = "The data file pattern " + format + " is not valid";
            return;
        }
        placement.files.push_back(beside(header, name));
    }
}

/// The longest word of a list's or pattern's data file entry the MetaImage reader can take: it
/// copies each word, and the name of a pattern it joins from several words, into a buffer of 80
/// characters without a bound.
constexpr size_t kMaxMetaImageWord = 79;

/// The words of a list's or pattern's data file entry as the MetaImage reader splits it: at
/// spaces only. The reader counts the words before it splits them and miscounts a run of three
/// or more spaces, or spaces at the end; it then uses words it never set. An entry it would
/// miscount, or with a word longer than its buffer, gives a refusal instead of words.
std::vector<std::string> metaImageWords(const std::string &entry, std::string &refusal)
{
    std::vector<std::string> found;
    for (size_t at = 0; (at = entry.find_first_not_of(' ', at)) != std::string::npos;) {
        const size_t end = std::min(entry.find(' ', at), entry.size());
        found.push_back(entry.substr(at, end - at));
        at = end;
    }
    // The reader's count: one per space that follows a character other than a space (a space
    // after two spaces counts again), less one per space at the end, plus the last word.
    long counted = 0;
    bool space = false;
    for (size_t i = entry.find_first_not_of(' '); i < entry.size(); ++i) {
        const bool counts = entry[i] == ' ' && !space;
        counted += counts ? 1 : 0;
        space = counts;
    }
    if (!entry.empty() && entry.back() == ' ')
        counted -= long(entry.size() - 1 - entry.find_last_not_of(' '));
    else if (!entry.empty())
        ++counted;
    if (found.empty() || counted != long(found.size())) {
        refusal = "The MetaImage data file entry \"" + entry
                  + "\" holds spaces the reader cannot take: a run of more than two, or spaces "
                    "at its end";
        return {};
    }
    for (const std::string &word : found)
        if (word.size() > kMaxMetaImageWord) {
            refusal = fmt::format("The MetaImage data file entry holds a word of more than {} "
                                  "characters",
                                  kMaxMetaImageWord);
            return {};
        }
    return found;
}

/// Whether `word` is a whole number written out: a sign at most and digits. The MetaImage reader
/// reads the numbers of a pattern as floating-point values ("1e3" is 1000 to it).
bool isWholeNumber(const std::string &word)
{
    const size_t sign = !word.empty() && (word[0] == '+' || word[0] == '-') ? 1 : 0;
    return word.size() > sign && word.size() - sign <= 10
           && word.find_first_not_of("0123456789", sign) == std::string::npos;
}

/// Where the MetaImage reader looks for a data file the header names: beside the header, but a
/// name from the root or from the home sign ("~", which it does not expand) as it stands.
std::string metaImageDataFile(const std::string &header, const std::string &name)
{
    return !name.empty() && name[0] == '~' ? name : beside(header, name);
}

/// The data files of a MetaImage list: the header's lines after its data file entry, as the
/// reader takes them. It reads `needed` lines and takes a line only when a line break ends it; it
/// cuts spaces and unprintable characters from the end of each (but never its first character),
/// opens the name up to its first NUL, and walks out of its line's memory on an empty line, which
/// is therefore refused.
void metaImageListedFiles(const std::string &header, const std::string &text, size_t from,
                          uint64_t needed, DataPlacement &placement)
{
    size_t at = from;
    for (uint64_t line = 1; line <= needed; ++line) {
        const size_t end = text.find('\n', at);
        if (end == std::string::npos)
            break;
        std::string name = text.substr(at, end - at);
        at = end + 1;
        if (name.empty()) {
            placement.refusal = fmt::format(
                "The MetaImage header's list of data files holds an empty line {}", line);
            return;
        }
        size_t last = name.size() - 1;
        while (last > 0
               && (std::isspace(static_cast<unsigned char>(name[last]))
                   || !std::isprint(static_cast<unsigned char>(name[last]))))
            --last;
        name.resize(std::min(last + 1, name.find('\0')));
        placement.files.push_back(metaImageDataFile(header, name));
    }
}

DataPlacement metaImagePlacement(itk::ImageIOBase &io, const std::string &path)
{
    DataPlacement placement;
    auto *meta = dynamic_cast<itk::MetaImageIO *>(&io);
    if (!meta || !meta->GetMetaImagePointer()) {
        placement.refusal = "The MetaImage header cannot be read";
        return placement;
    }
    const MetaImage &image = *meta->GetMetaImagePointer();
    // The entry as the reader took it: it tells the forms apart by it untrimmed.
    const std::string entry = image.ElementDataFileName();
    const std::string name = trimmed(entry);
    placement.encoding = image.CompressedData() ? DataEncoding::Deflate : DataEncoding::Raw;
    const std::string text = headerText(path);
    // The first data file entry ends the header, as it ends the reader's parsing.
    size_t line = std::string::npos;
    for (size_t at = 0; at < text.size() && line == std::string::npos;) {
        const size_t next = std::min(text.find('\n', at), text.size());
        const std::string_view content = std::string_view(text).substr(at, next - at);
        if (trimmed(content.substr(0, content.find_first_of("=:"))) == "ElementDataFile")
            line = at;
        at = next + 1;
    }
    const size_t end = line == std::string::npos ? line : text.find('\n', line);
    std::vector<uint64_t> sizes;
    for (unsigned i = 0; i < io.GetNumberOfDimensions(); ++i)
        sizes.push_back(io.GetDimensions(i));
    const size_t axes = sizes.size();
    if (entry == "LOCAL" || entry == "Local" || entry == "local") {
        if (end == std::string::npos) {
            placement.refusal = "The MetaImage file ends in its header";
            return placement;
        }
        placement.files = {path};
        placement.offset = end + 1;
    } else if (entry.rfind("LIST", 0) == 0) {
        // "LIST", or "LIST 2D": the axes each file holds; none, 0 or more than the image has
        // mean all but the last.
        const std::vector<std::string> parts = metaImageWords(entry, placement.refusal);
        if (parts.empty())
            return placement;
        size_t fileAxes = axes > 0 ? axes - 1 : 0;
        if (parts.size() > 1) {
            const double given = std::atof(parts[1].c_str());
            if (!(given > -1 && given < 1e6)) {
                placement.refusal = "The MetaImage header's list names an invalid number of axes "
                                    "a file holds: "
                                    + parts[1];
                return placement;
            }
            if (int(given) > 0 && size_t(given) <= axes)
                fileAxes = size_t(given);
        }
        const uint64_t needed = filesNeeded(sizes, fileAxes);
        if (needed == 0) {
            placement.refusal = "The MetaImage header claims more data files than it can name";
            return placement;
        }
        if (end != std::string::npos)
            metaImageListedFiles(path, text, end + 1, needed, placement);
        if (placement.refusal.empty() && placement.files.size() < needed)
            placement.refusal
                = fmt::format("The MetaImage header lists {} data files but the image needs {}",
                              placement.files.size(), needed);
    } else if (entry.find('%') != std::string::npos) {
        // "name first last step", one file for each element of the last axis. With more words
        // the name holds spaces: the last three words are the numbers, and must be digits.
        std::vector<std::string> parts = metaImageWords(entry, placement.refusal);
        if (parts.empty())
            return placement;
        if (parts.size() >= 5) {
            for (size_t i = parts.size() - 3; i < parts.size(); ++i)
                if (parts[i].find_first_not_of("0123456789") != std::string::npos) {
                    placement.refusal
                        = "The data file pattern " + name + " does not end in three numbers";
                    return placement;
                }
            std::string joined = parts[0];
            for (size_t i = 1; i + 3 < parts.size(); ++i)
                joined += ' ' + parts[i];
            if (joined.size() > kMaxMetaImageWord) {
                placement.refusal
                    = fmt::format("The data file pattern {} has a name of more than {} characters",
                                  name, kMaxMetaImageWord);
                return placement;
            }
            parts.erase(parts.begin() + 1, parts.end() - 3);
            parts[0] = joined;
        }
        for (size_t i = 1; i < parts.size(); ++i)
            if (!isWholeNumber(parts[i])) {
                placement.refusal = "The data file pattern " + name + " holds " + parts[i]
                                    + " where a whole number should be";
                return placement;
            }
        const uint64_t needed = filesNeeded(sizes, axes > 0 ? axes - 1 : 0);
        if (needed == 0) {
            placement.refusal = "The MetaImage header claims more data files than it can name";
            return placement;
        }
        patternFiles(path, parts, needed, placement);
    } else if (name.empty()) {
        placement.refusal = "The MetaImage header names no data file";
    } else {
        placement.files = {metaImageDataFile(path, name)};
        placement.offset = image.HeaderSize() > 0 ? uint64_t(image.HeaderSize()) : 0;
    }
    return placement;
}

/// Whether a header line holds a character no text header has (a NUL or another control
/// character but the tab). The NRRD reader copies lines as C strings and then reports errors with
/// positions into what it copied, reading past its buffer when a NUL cut the line short.
bool hasControlCharacter(std::string_view line)
{
    for (const char c : line)
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\r') || c == 0x7f)
            return true;
    return false;
}

/// Refuses a MetaImage header whose lines do not fit the reader's buffers. The reader copies
/// each field's name, and strings such as the data file's name, into buffers of 255 characters
/// without a bound; the lines of a list of data files go the same way.
Utils::Expected<void, Error> checkMetaImageHeader(const std::string &path)
{
    constexpr size_t kMaxMetaImageLine = 254;
    const std::string text = headerText(path);
    bool list = false;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string_view line = std::string_view(text).substr(at, end - at);
        at = end + 1;
        if (line.size() > kMaxMetaImageLine)
            return makeError(Error::Code::FileFormat,
                             fmt::format("The MetaImage header holds a line of more than {} "
                                         "characters",
                                         kMaxMetaImageLine));
        if (list)
            continue;
        const std::string field = trimmed(line.substr(0, line.find_first_of("=:")));
        if (field == "ElementDataFile") {
            // The data follow the header, or a list of names does.
            if (line.find("LIST") == std::string_view::npos)
                break;
            list = true;
        }
    }
    return {};
}

/// The longest header line the NRRD reader can quote in an error message without overrunning
/// its message buffer (1024 characters, its own words included).
constexpr size_t kMaxNrrdLine = 768;

/// The placement of a NRRD file's data, read by our own parser. Runs before ITK's reader sees the
/// file: the NRRD reader over-reads its line buffer when a list of data files does not hold
/// exactly the files the image needs, and leaks on the way out of several other errors.
DataPlacement nrrdPlacement(const std::string &path)
{
    DataPlacement placement;
    constexpr size_t kMaxHeader = size_t(1) << 20;
    const std::string text = headerText(path);
    if (text.rfind("NRRD", 0) != 0) {
        placement.refusal = "The file is not a NRRD file";
        return placement;
    }
    std::string encoding = "raw";
    std::string dataFile;
    std::vector<uint64_t> sizes;
    size_t at = 0;
    bool blankLine = false;
    bool list = false;
    for (bool magic = true; at < text.size(); magic = false) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string_view raw = std::string_view(text).substr(at, end - at);
        at = end + 1;
        if (hasControlCharacter(raw)) {
            placement.refusal = "The NRRD header holds a line that is not text";
            return placement;
        }
        const std::string line = trimmed(raw);
        if (line.empty()) {
            blankLine = true;
            break;
        }
        // Comments and key/value pairs are taken as they are; the other lines end up in the
        // reader's error messages, which it formats into a fixed buffer on its stack.
        if (line[0] == '#' || (!magic && line.find(":=") != std::string::npos))
            continue;
        if (raw.size() > kMaxNrrdLine) {
            placement.refusal = fmt::format(
                "The NRRD header holds a line of more than {} characters", kMaxNrrdLine);
            return placement;
        }
        if (magic)
            continue;
        const size_t colon = line.find(": ");
        if (colon == std::string::npos)
            continue;
        const std::string key = line.substr(0, colon);
        const std::string value = trimmed(std::string_view(line).substr(colon + 2));
        if (key == "encoding") {
            encoding = value;
        } else if (key == "data file" || key == "datafile") {
            dataFile = value;
            // A list of data files takes the rest of the header file, one name a line.
            if (value.rfind("LIST", 0) == 0) {
                list = true;
                break;
            }
        } else if (key == "sizes") {
            sizes.clear();
            for (const std::string &word : words(value))
                sizes.push_back(std::strtoull(word.c_str(), nullptr, 10));
        } else if (key == "line skip" || key == "lineskip") {
            const long long n = std::atoll(value.c_str());
            if (n < 0) {
                placement.refusal = "The NRRD line skip " + value + " is not valid";
                return placement;
            }
            placement.lineSkip = uint64_t(n);
        } else if (key == "byte skip" || key == "byteskip") {
            placement.byteSkip = std::atoll(value.c_str());
            if (placement.byteSkip < -1) {
                placement.refusal = "The NRRD byte skip " + value + " is not valid";
                return placement;
            }
        }
    }
    if (encoding == "raw")
        placement.encoding = DataEncoding::Raw;
    else if (encoding == "gzip" || encoding == "gz")
        placement.encoding = DataEncoding::Deflate;
    else if (encoding == "ascii" || encoding == "text" || encoding == "txt")
        placement.encoding = DataEncoding::Text;
    else if (encoding == "hex")
        placement.encoding = DataEncoding::Hex;
    else {
        placement.refusal = "The NRRD encoding '" + encoding + "' is not supported";
        return placement;
    }
    if (placement.byteSkip == -1 && placement.encoding != DataEncoding::Raw) {
        placement.refusal = "A NRRD byte skip of -1 needs raw data";
        return placement;
    }
    const std::vector<std::string> parts = words(dataFile);
    if (dataFile.empty()) {
        if (!blankLine) {
            placement.refusal = "The NRRD file ends in its header";
            return placement;
        }
        placement.files = {path};
        placement.offset = std::min<uint64_t>(at, text.size());
    } else if (list) {
        const uint64_t needed
            = filesNeeded(sizes, fileAxesOf(parts.size() > 1 ? parts[1] : "", sizes.size()));
        if (needed == 0) {
            placement.refusal = "The NRRD header claims more data files than it can name";
            return placement;
        }
        std::error_code ec;
        if (text.size() >= kMaxHeader || std::filesystem::file_size(path, ec) > text.size()) {
            placement.refusal = "The NRRD header is too long";
            return placement;
        }
        // The reader takes every line to the end of the file as a name, an empty one too, and
        // fails (see above) unless there are exactly as many as the image needs.
        uint64_t lines = 0;
        for (size_t from = at; from < text.size();) {
            size_t end = text.find('\n', from);
            if (end == std::string::npos)
                end = text.size();
            const std::string_view raw = std::string_view(text).substr(from, end - from);
            from = end + 1;
            ++lines;
            if (hasControlCharacter(raw) || trimmed(raw).empty() || raw.size() > kMaxNrrdLine) {
                placement.refusal = fmt::format(
                    "The NRRD header's list of data files holds an invalid name on line {}", lines);
                return placement;
            }
        }
        if (lines != needed) {
            placement.refusal = fmt::format(
                "The NRRD header lists {} data files but the image needs {}", lines, needed);
            return placement;
        }
        listedFiles(path, text, at, needed, placement);
    } else if (parts.size() >= 4) {
        const uint64_t needed
            = filesNeeded(sizes, fileAxesOf(parts.size() > 4 ? parts[4] : "", sizes.size()));
        if (needed == 0)
            placement.refusal = "The NRRD header claims more data files than it can name";
        else
            patternFiles(path, parts, needed, placement);
    } else {
        placement.files = {beside(path, dataFile)};
    }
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
    }
    return std::numeric_limits<uint64_t>::max();
}

/// What the compressed data at an offset of a file decode to: the bytes (counted up to a limit)
/// and whether the stream broke (bad data or a wrong checksum) before that.
struct Inflated
{
    uint64_t produced = 0;
    bool damaged = false;
};

/// Decodes the zlib or gzip stream at `offset` of the file (gzip members one after the other
/// count as one stream), stopping once `limit` bytes came out.
Inflated inflatedSize(const std::string &file, uint64_t offset, uint64_t limit)
{
    Inflated out;
    std::ifstream in(file, std::ios::binary);
    in.seekg(std::streamoff(offset));
    z_stream zs{};
    if (!in || inflateInit2(&zs, 15 + 32) != Z_OK)
        return out;
    std::vector<unsigned char> input(size_t(1) << 16);
    std::vector<unsigned char> output(size_t(1) << 18);
    const auto fill = [&] {
        if (zs.avail_in > 0)
            return true;
        in.read(reinterpret_cast<char *>(input.data()), std::streamsize(input.size()));
        if (in.gcount() <= 0)
            return false;
        zs.next_in = input.data();
        zs.avail_in = uInt(in.gcount());
        return true;
    };
    while (out.produced < limit && fill()) {
        zs.next_out = output.data();
        zs.avail_out = uInt(output.size());
        const int result = inflate(&zs, Z_NO_FLUSH);
        out.produced += output.size() - zs.avail_out;
        if (result == Z_STREAM_END) {
            // Another gzip member may follow.
            if (!fill() || zs.avail_in < 2 || zs.next_in[0] != 0x1f || zs.next_in[1] != 0x8b
                || inflateReset(&zs) != Z_OK)
                break;
        } else if (result != Z_OK) {
            out.damaged = result != Z_BUF_ERROR;
            break;
        }
    }
    inflateEnd(&zs);
    return out;
}

/// Reads a data file from an offset in chunks, one character at a time.
class CharStream
{
public:
    CharStream(const std::string &file, uint64_t offset)
        : m_in(file, std::ios::binary)
    {
        m_in.seekg(std::streamoff(offset));
    }
    /// The next character, or -1 at the end.
    int next()
    {
        if (m_at == m_size) {
            if (!m_in)
                return -1;
            m_in.read(m_chunk.data(), std::streamsize(m_chunk.size()));
            m_size = size_t(std::max<std::streamsize>(m_in.gcount(), 0));
            m_at = 0;
            if (m_size == 0)
                return -1;
        }
        ++m_position;
        return static_cast<unsigned char>(m_chunk[m_at++]);
    }
    /// Characters returned so far.
    uint64_t position() const { return m_position; }

private:
    std::ifstream m_in;
    std::vector<char> m_chunk = std::vector<char>(size_t(1) << 16);
    size_t m_size = 0;
    size_t m_at = 0;
    uint64_t m_position = 0;
};

/// Where the data of a NRRD data file begin once `lines` lines after `offset` are skipped, as
/// the reader skips them; nullopt when the file ends first.
std::optional<uint64_t> afterLines(const std::string &file, uint64_t offset, uint64_t lines)
{
    CharStream in(file, offset);
    for (uint64_t skipped = 0; skipped < lines;) {
        const int c = in.next();
        if (c < 0)
            return std::nullopt;
        if (c == '\n')
            ++skipped;
    }
    return offset + in.position();
}

/// The NRRD reader takes each value of text data into a fixed buffer of this many characters
/// without a bound: a longer value overwrites its stack.
constexpr size_t kMaxTextValue = 1024;

/// Whether the text data from `offset` hold `count` values the NRRD reader parses (numbers that
/// may be led by commas; a lone comma is no value). The reader leaks its image on the way out of
/// a value it cannot parse.
Utils::Expected<void, Error> checkTextValues(const std::string &file, uint64_t offset,
                                             uint64_t count, bool floating)
{
    CharStream in(file, offset);
    std::string word;
    uint64_t values = 0;
    int c = 0;
    while (values < count) {
        word.clear();
        while ((c = in.next()) >= 0 && std::isspace(c)) {
        }
        while (c >= 0 && !std::isspace(c)) {
            if (word.size() >= kMaxTextValue)
                return makeError(Error::Code::FileFormat,
                                 fmt::format("The voxel data file {} holds a value of more than {} "
                                             "characters",
                                             file, kMaxTextValue));
            word.push_back(char(c));
            c = in.next();
        }
        if (word.empty())
            return makeError(
                Error::Code::FileFormat,
                fmt::format("The voxel data file {} holds {} of the {} values the image needs",
                            file, values, count));
        if (word == ",")
            continue;
        const char *number = word.c_str() + word.find_first_not_of(',');
        char *end = nullptr;
        if (floating)
            std::strtod(number, &end);
        else
            std::strtoll(number, &end, 10);
        if (end == number || *number == '\0' || std::isspace(static_cast<unsigned char>(*number)))
            return makeError(
                Error::Code::FileFormat,
                fmt::format("The voxel data file {} holds \"{}\" where value {} should be", file,
                            word.substr(0, 40), values + 1));
        ++values;
    }
    return {};
}

/// Whether the hexadecimal data from `offset` hold `bytes` bytes as the NRRD reader reads them
/// (two digits a byte, white space between; it looks at the low seven bits of each character).
Utils::Expected<void, Error> checkHexData(const std::string &file, uint64_t offset, uint64_t bytes)
{
    CharStream in(file, offset);
    for (uint64_t digits = 0; digits / 2 < bytes;) {
        const int c = in.next();
        if (c < 0)
            return makeError(
                Error::Code::FileFormat,
                fmt::format("The voxel data file {} ends after {} of the {} bytes the image "
                            "needs",
                            file, digits / 2, bytes));
        const int low = c & 0x7f;
        if (std::isxdigit(low))
            ++digits;
        else if (!(low == ' ' || (low >= '\t' && low <= '\r')))
            return makeError(
                Error::Code::FileFormat,
                fmt::format("The voxel data file {} holds a character that is no hexadecimal "
                            "digit after {} bytes",
                            file, digits / 2));
    }
    return {};
}

/// Whether the data files can hold the voxel data the header claims. Runs
/// before the voxel buffer exists, so a small file claiming gigabytes costs nothing. Several
/// files share the data equally; every one must exist, be a regular file and hold its share, and
/// no file may stand for two shares. NRRD data are checked as the reader will read them, so that
/// it never fails on the way (its error paths leak).
Utils::Expected<void, Error> checkDataClaim(itk::ImageIOBase &io, const std::string &path,
                                            Format format, uint64_t bytes, int pixelType)
{
    const int typeSize = typeSizeOf(pixelType);
    const DataPlacement placement
        = format == Format::MetaImage ? metaImagePlacement(io, path) : nrrdPlacement(path);
    if (!placement.refusal.empty())
        return makeError(Error::Code::FileFormat, placement.refusal);
    const uint64_t count = placement.files.size();
    const uint64_t share = (bytes + count - 1) / count;
    std::set<std::string> seen;
    for (const std::string &file : placement.files) {
        std::error_code ec;
        const auto status = std::filesystem::status(file, ec);
        if (ec || !std::filesystem::is_regular_file(status))
            return makeError(
                Error::Code::Io,
                fmt::format("The voxel data file {} cannot be read: {}", file,
                            ec ? ec.message() : std::string("it is not a regular file")));
        if (count > 1 && !seen.insert(std::filesystem::weakly_canonical(file, ec).string()).second)
            return makeError(Error::Code::FileFormat,
                             fmt::format("The voxel data file {} is named twice", file));
        const uint64_t size = std::filesystem::file_size(file, ec);
        if (ec)
            return makeError(
                Error::Code::Io,
                fmt::format("The voxel data file {} cannot be read: {}", file, ec.message()));
        uint64_t offset = file == path ? placement.offset : 0;
        // Skipped bytes of compressed data lie inside the decoded stream.
        uint64_t decodedSkip = 0;
        if (placement.lineSkip > 0) {
            const auto after = afterLines(file, offset, placement.lineSkip);
            if (!after)
                return makeError(
                    Error::Code::FileFormat,
                    fmt::format("The voxel data file {} ends before the {} lines to skip", file,
                                placement.lineSkip));
            offset = *after;
        }
        if (placement.byteSkip == -1)
            offset = size >= share ? std::max(offset, size - share) : size;
        else if (placement.encoding == DataEncoding::Deflate)
            decodedSkip = uint64_t(placement.byteSkip);
        else
            offset += uint64_t(placement.byteSkip);
        const uint64_t available = size > offset ? size - offset : 0;
        const uint64_t capacity = capacityOf(placement.encoding, available, typeSize);
        if (share + decodedSkip > capacity)
            return makeError(
                Error::Code::FileFormat,
                count == 1
                    ? fmt::format("The file is truncated or its header is invalid: the header "
                                  "needs {} bytes of voxel data but the file can hold at most "
                                  "{}",
                                  bytes, capacity)
                    : fmt::format("The voxel data file {} is too short: it can hold at most {} "
                                  "of the {} bytes it must hold",
                                  file, capacity, share));
        if (format == Format::Nrrd && placement.encoding == DataEncoding::Text) {
            if (auto values = checkTextValues(file, offset, share / uint64_t(typeSize),
                                              pixelType == kFloat || pixelType == kDouble);
                !values)
                return values;
        } else if (format == Format::Nrrd && placement.encoding == DataEncoding::Hex) {
            if (auto hex = checkHexData(file, offset, share); !hex)
                return hex;
        } else if (placement.encoding == DataEncoding::Deflate) {
            // The MetaImage reader takes a compressed stream that ends early as complete; the
            // NRRD reader fails on it, and on a stream that breaks (or whose checksum is wrong)
            // just after what it needs, which it decodes in the same step.
            const uint64_t needed = share + decodedSkip;
            const Inflated decoded
                = inflatedSize(file, offset, needed + (format == Format::Nrrd ? 1 << 16 : 0));
            if (format == Format::Nrrd && decoded.damaged)
                return makeError(
                    Error::Code::FileFormat,
                    fmt::format("The file {} is damaged: its compressed voxel data break "
                                "after {} bytes",
                                file, decoded.produced));
            if (decoded.produced < needed)
                return makeError(
                    Error::Code::FileFormat,
                    fmt::format("The file {} is truncated: the compressed voxel data end "
                                "after {} of {} bytes",
                                file, decoded.produced, needed));
        }
    }
    return {};
}

/// Reads the header and then the voxels into `out`.
Utils::Expected<void, Error> readWithIo(itk::ImageIOBase &io, const std::string &path,
                                        Format format, Volume &out)
{
    io.SetFileName(path);
    io.ReadImageInformation();
    const unsigned n = io.GetNumberOfDimensions();
    if (n < 1 || n > 4)
        return makeError(Error::Code::FileFormat,
                         fmt::format("Images with {} dimensions are not supported", n));
    const IOPixel pixel = io.GetPixelType();
    if (pixel == IOPixel::COMPLEX || pixel == IOPixel::FIXEDARRAY || pixel == IOPixel::MATRIX
        || pixel == IOPixel::UNKNOWNPIXELTYPE)
        return makeError(Error::Code::FileFormat, "This pixel type is not supported");
    if (!pixelTypeOfComponent(io.GetComponentType(), io.GetComponentSize(), out.pixelType))
        return makeError(
            Error::Code::FileFormat,
            fmt::format("The component type {} is not supported",
                        itk::ImageIOBase::GetComponentTypeAsString(io.GetComponentType())));
    out.channels = std::max(1, int(io.GetNumberOfComponents()));
    for (unsigned i = 0; i < n; ++i) {
        const itk::SizeValueType s = io.GetDimensions(i);
        if (s < 1 || s > itk::SizeValueType(std::numeric_limits<int>::max()))
            return makeError(Error::Code::FileFormat, "Invalid image size in the header");
        out.size[i] = int(s);
    }
    // Overflow-checked byte count before anything is allocated.
    uint64_t bytes = uint64_t(typeSizeOf(out.pixelType)) * uint64_t(out.channels);
    for (int i = 0; i < 4; ++i) {
        if (__builtin_mul_overflow(bytes, uint64_t(out.size[i]), &bytes))
            return makeError(Error::Code::FileFormat, "The image size in the header is too large");
    }
    std::error_code ec;
    const uint64_t fileSize = std::filesystem::file_size(path, ec);
    if (!mayHaveDetachedData(format) && !ec && bytes > Gzip::maxDecompressedSize(fileSize))
        return makeError(
            Error::Code::FileFormat,
            fmt::format("The file is truncated or its header is invalid: the header needs {} "
                        "bytes of voxel data but the file can hold at most {}",
                        bytes, Gzip::maxDecompressedSize(fileSize)));
    if (mayHaveDetachedData(format)) {
        if (auto claim = checkDataClaim(io, path, format, bytes, out.pixelType); !claim)
            return claim;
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

/// Syncs the file or folder at `path`; false when it cannot be opened or synced.
bool syncPath(const std::filesystem::path &path, bool folder)
{
    const int fd = ::open(path.c_str(), (folder ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    return ::close(fd) == 0 && synced;
}

/// ITK's writers of HDF5 and of pictures end the process when the disk fills under them: the
/// HDF5 writer's failure throws out of its destructor, and the picture writers free memory they
/// do not own after their libraries report the error.
bool endsProcessOnFullDisk(Format format)
{
    return format == Format::HDF5 || format == Format::Png || format == Format::Jpeg
           || format == Format::Bmp || format == Format::Tiff;
}

/// Takes `bytes` of disk space in `folder` and gives it back, so that a writer that cannot
/// survive a full disk starts only when what it writes fits (at most the voxels and its own
/// overhead). Io, saying why, when it does not.
Utils::Expected<void, Error> reserveRoom(const std::filesystem::path &folder, uint64_t bytes)
{
    // A name of its own, so that writers in the same folder at once do not meet (and the
    // temporaries' clean-up knows it, should the process die here).
    const std::string probe
        = Filesystem::temporaryPathFor(Filesystem::File((folder / "room").string())).string();
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return makeError(Error::Code::Io, std::strerror(errno));
    const int failed = ::posix_fallocate(fd, 0, off_t(bytes));
    ::close(fd);
    ::unlink(probe.c_str());
    if (failed != 0)
        return makeError(Error::Code::Io, fmt::format("There is no room for {} bytes ({})", bytes,
                                                      std::strerror(failed)));
    return {};
}

/// ITK's HDF5 writer leaves the voxels in HDF5's chunk cache and only writes them when it closes
/// the file in its destructor, where a failure (a full disk) throws out of the destructor and
/// ends the process. Flushes the open file `path` while ITK still holds it, so a failure shows
/// here (the room taken before makes that rare: another program must fill the disk meanwhile).
/// After a failure the file is emptied and its descriptor pointed at /dev/null, so whatever
/// HDF5 writes later goes nowhere; the caller never lets the writer close.
Utils::Expected<void, Error> flushHdf5(const std::string &path)
{
    H5E_auto2_t previousHandler = nullptr;
    void *previousData = nullptr;
    H5Eget_auto2(H5E_DEFAULT, &previousHandler, &previousData);
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    const auto restore = [&] { H5Eset_auto2(H5E_DEFAULT, previousHandler, previousData); };

    const ssize_t count = H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_FILE);
    std::vector<hid_t> files(count > 0 ? size_t(count) : 0);
    if (count > 0)
        files.resize(size_t(std::max<ssize_t>(
            0, H5Fget_obj_ids(H5F_OBJ_ALL, H5F_OBJ_FILE, size_t(count), files.data()))));
    for (const hid_t file : files) {
        const ssize_t length = H5Fget_name(file, nullptr, 0);
        if (length <= 0)
            continue;
        std::string name(size_t(length) + 1, '\0');
        H5Fget_name(file, name.data(), name.size());
        name.resize(size_t(length));
        if (name != path)
            continue;
        errno = 0;
        if (H5Fflush(file, H5F_SCOPE_GLOBAL) >= 0) {
            restore();
            return {};
        }
        const int error = errno;
        void *handle = nullptr;
        if (H5Fget_vfd_handle(file, H5P_DEFAULT, &handle) >= 0 && handle) {
            const int fd = *static_cast<int *>(handle);
            // HDF5 knows open files by their inode: one copy of the descriptor stays open (the
            // file emptied) so that no later file gets that inode while the writer lives.
            if (::ftruncate(fd, 0) == 0 && ::fcntl(fd, F_DUPFD_CLOEXEC, 0) >= 0) {
                const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
                if (nowhere >= 0) {
                    ::dup2(nowhere, fd);
                    ::close(nowhere);
                }
            }
        }
        restore();
        return makeError(Error::Code::Io,
                         fmt::format("The data could not be written ({})",
                                     error ? std::strerror(error) : "the disk may be full"));
    }
    // ITK closed the file itself: what reached the disk is checked when it is read back.
    restore();
    return {};
}

/// A private folder beside the target, named as the atomic files' temporaries are (so clean-up
/// after a later save of the target removes what a killed write left); its files are synced and
/// renamed into place once all are written.
class StagingFolder
{
public:
    explicit StagingFolder(const std::filesystem::path &target)
    {
        for (int attempt = 0; attempt < 16 && m_path.empty(); ++attempt) {
            const std::string candidate
                = Filesystem::temporaryPathFor(Filesystem::File(target.string())).string();
            if (::mkdir(candidate.c_str(), 0700) != 0) {
                if (errno != EEXIST)
                    break;
                continue;
            }
            // Held while it exists, so that a clean-up at project opening leaves it alone; a
            // clean-up that locked it first removes it, and another name is taken.
            m_hold = Filesystem::holdTemporary(candidate);
            if (m_hold < 0 && (errno == EWOULDBLOCK || errno == ENOENT))
                continue;
            m_path = candidate;
        }
    }
    ~StagingFolder()
    {
        if (!m_path.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(m_path, ec);
        }
        if (m_hold >= 0)
            ::close(m_hold);
    }
    StagingFolder(const StagingFolder &) = delete;
    StagingFolder &operator=(const StagingFolder &) = delete;

    bool valid() const { return !m_path.empty(); }
    const std::filesystem::path &path() const { return m_path; }

    /// Syncs every staged file, then moves them into `folder`; stops at the first failure.
    Utils::Expected<void, Error> publish(const std::filesystem::path &folder)
    {
        std::error_code ec;
        std::vector<std::filesystem::path> files;
        for (const auto &entry : std::filesystem::directory_iterator(m_path, ec))
            files.push_back(entry.path());
        if (ec)
            return makeError(Error::Code::Io, ec.message());
        for (const auto &file : files) {
            if (!syncPath(file, false))
                return makeError(Error::Code::Io,
                                 fmt::format("Could not write {}: {}", file.filename().string(),
                                             std::strerror(errno)));
        }
        for (const auto &file : files) {
            std::filesystem::rename(file, folder / file.filename(), ec);
            if (ec)
                return makeError(Error::Code::Io,
                                 fmt::format("Could not move {} into place: {}",
                                             file.filename().string(), ec.message()));
        }
        syncPath(folder, true);
        return {};
    }

private:
    std::filesystem::path m_path;
    int m_hold = -1;
};

}  // namespace

Utils::Expected<Volume, Error> readVolume(const std::string &path, Format format)
{
    // Header fields that lead ITK's readers astray are refused before they read the header.
    if (format == Format::MetaImage) {
        if (auto header = checkMetaImageHeader(path); !header)
            return Utils::makeUnexpected(std::move(header).error());
    }
    if (format == Format::Nrrd) {
        const DataPlacement placement = nrrdPlacement(path);
        if (!placement.refusal.empty())
            return makeError(Error::Code::FileFormat, placement.refusal);
        // The reader opens the data files while reading the header, and quotes a name it cannot
        // open in its message (see kMaxNrrdLine).
        for (const std::string &file : placement.files) {
            std::error_code ec;
            if (!std::filesystem::is_regular_file(file, ec) || ::access(file.c_str(), R_OK) != 0)
                return makeError(Error::Code::Io,
                                 fmt::format("The voxel data file {} cannot be read", file));
        }
    }
    Volume volume;
    try {
        itk::ImageIOBase::Pointer io = createIo(format);
        if (!io || !io->CanReadFile(path.c_str()))
            return makeError(Error::Code::FileFormat,
                             fmt::format("The file {} cannot be read in this format", path));
        if (auto read = readWithIo(*io, path, format, volume); !read)
            return Utils::makeUnexpected(std::move(read).error());
    } catch (const itk::ExceptionObject &e) {
        return makeError(Error::Code::FileFormat, e.GetDescription());
    } catch (const std::bad_alloc &) {
        return makeError(Error::Code::Failed, "Not enough memory to load the image");
    } catch (const std::exception &e) {
        return makeError(Error::Code::Failed, e.what());
    }
    return volume;
}

namespace {

/// Whether the staged file reads back as the volume that was written: same size and, for the
/// lossless formats, the same bytes.
Utils::Expected<void, Error> checkWritten(const std::string &path, Format format,
                                          const Volume &volume, const void *voxels)
{
    auto read = readVolume(path, format);
    if (!read)
        return makeError(Error::Code::Io, fmt::format("The written file does not read back ({})",
                                                      read.error().message));
    const Volume &back = *read;
    // JPEG is lossy and BMP may come back through its palette: there the picture's size is
    // what can be compared.
    if (format == Format::Jpeg || format == Format::Bmp) {
        if (back.size[0] != volume.size[0] || back.size[1] != volume.size[1])
            return makeError(Error::Code::Io, "The written file does not hold the whole picture");
        return {};
    }
    const size_t bytes = size_t(volume.size[0]) * size_t(volume.size[1]) * size_t(volume.size[2])
                         * size_t(volume.size[3]) * size_t(volume.channels)
                         * size_t(typeSizeOf(volume.pixelType));
    const size_t backBytes = size_t(back.size[0]) * size_t(back.size[1]) * size_t(back.size[2])
                             * size_t(back.size[3]) * size_t(back.channels)
                             * size_t(typeSizeOf(back.pixelType));
    if (backBytes != bytes || back.data.size() < bytes)
        return makeError(Error::Code::Io, "The written file does not hold all voxels");
    if (std::memcmp(back.data.data(), voxels, bytes) != 0)
        return makeError(Error::Code::Io,
                         "The written file does not hold the voxels that were written");
    return {};
}

}  // namespace

Utils::Expected<void, Error> writeVolume(const std::string &path, Format format,
                                         const Volume &volume, const void *voxels, bool compress)
{
    IOComponent component;
    if (!componentOfPixelType(volume.pixelType, component))
        return makeError(Error::Code::InvalidInput,
                         "This element type cannot be written in this format");
    const int frames = volume.size[3];
    const bool is2dFormat = format == Format::Png || format == Format::Jpeg || format == Format::Bmp
                            || format == Format::Tiff;
    if (is2dFormat && (frames > 1 || volume.size[2] > 1))
        return makeError(Error::Code::InvalidInput, "This format holds a single 2D image");

    const std::filesystem::path target(path);
    StagingFolder staging(target);
    if (!staging.valid())
        return makeError(Error::Code::Io,
                         fmt::format("Could not create a temporary folder beside {}", path));
    if (endsProcessOnFullDisk(format)) {
        const uint64_t bytes = uint64_t(volume.size[0]) * uint64_t(volume.size[1])
                               * uint64_t(volume.size[2]) * uint64_t(volume.size[3])
                               * uint64_t(volume.channels) * uint64_t(typeSizeOf(volume.pixelType));
        if (auto room = reserveRoom(staging.path(), bytes + bytes / 64 + (1u << 20)); !room)
            return room;
    }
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
        if (format == Format::HDF5) {
            if (auto flushed = flushHdf5(io->GetFileName()); !flushed) {
                // ITK would write the same data again when it closes the file in its
                // destructor, and the failure would throw out of the destructor. The writer
                // is left open, writing into nothing (see flushHdf5).
                io->Register();
                return flushed;
            }
        }
    } catch (const itk::ExceptionObject &e) {
        return makeError(Error::Code::Io, e.GetDescription());
    } catch (const std::exception &e) {
        return makeError(Error::Code::Io, e.what());
    }
    // ITK's writers do not check their streams: on a full disk they leave short or empty files
    // and report nothing. What reached the disk is read back and compared before it is moved
    // into place.
    if (auto checked
        = checkWritten((staging.path() / target.filename()).string(), format, volume, voxels);
        !checked)
        return checked;
    const std::filesystem::path folder
        = target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
    if (auto published = staging.publish(folder); !published)
        return published;
    Filesystem::removeStaleTemporaries(Filesystem::File(path));
    return {};
}

}  // namespace Quarvex::IO::Itk
