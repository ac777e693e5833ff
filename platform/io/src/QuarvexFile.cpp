/*
 * Stores image sets in one file or byte vector and reads them back. The layout is a fixed prefix,
 * an XML header that describes the sets, and one block of pixel data per frame, found by its
 * number. Saving builds the whole header first, because the block numbers are settled there, then
 * streams the blocks to a sink. Loading parses the header, indexes the blocks and decodes those
 * the frames name, in that order. Helpers throw on failure, and the public methods turn the
 * exception into an error text or an empty result.
 */
#include "QvfBlocks.h"

#include <Quarvex/Core/AtomicFile.h>
#include <Quarvex/Core/Progress.h>
#include <Quarvex/Core/PropertiesIO.h>
#include <Quarvex/Data/CroppingMask.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/IO/QuarvexFile.h>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <stdexcept>

namespace Quarvex {

namespace {

using namespace IO::Detail;

constexpr uint8_t kMagic[8] = {0x89, 'Q', 'V', 'F', '\r', '\n', 0x1A, '\n'};
// Magic (8 bytes), version (4), header codec (4), stored header size (8) and raw header size (8)
// add up to these 32 bytes.
constexpr size_t kPrefixSize = 32;
constexpr const char *kRootName = "qvf";
// Slices are grouped into zstd frames of at least this size, and split above kMaxChunk.
constexpr size_t kMinChunk = size_t(256) << 10;
// A larger slice is cut into pieces of this size, so that a single huge slice can still be coded
// in parallel.
constexpr size_t kMaxChunk = size_t(16) << 20;

/// Thrown inside the reader and writer; becomes error().
struct QvfError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// Integers are stored least significant byte first whatever the host's byte order, so 513 becomes
// 01 02 00 00. getU32() is the exact inverse.
void putU32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}
void putU64(uint8_t *p, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = uint8_t(v >> (8 * i));
}
uint32_t getU32(const uint8_t *p)
{
    uint32_t v = 0;
    // Starts at the most significant byte, which is stored last, and shifts it up as the lower
    // ones follow.
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}
uint64_t getU64(const uint8_t *p)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// Picks how many raw bytes go into one zstd frame: the smallest number of whole slices that
// reaches kMinChunk. A slice of 100000 bytes gives (262144 + 99999) / 100000 = 3 slices, so 300000
// bytes; a slice of 524288 bytes is a chunk by itself.
size_t chunkBytesFor(const ImageDescriptor &d)
{
    // An image with no slices is divided by 1 instead of 0.
    const size_t slice = d.byteSize() / size_t(std::max(d.slices, 1));
    // An empty image, or one with fewer bytes than slices, would divide by zero in the rounding
    // below.
    if (slice == 0)
        return kMinChunk;
    if (slice > kMaxChunk)
        return kMaxChunk;
    return slice * ((kMinChunk + slice - 1) / slice);
}

// ---- writing -------------------------------------------------------------------------------

using Sink = std::function<void(const void *, size_t)>;

// Writes the fields in the order and at the offsets that Reader::indexBlocks() reads them: stored
// size at 0, raw size at 8, codec at 16, checksum at 20.
void writeBlock(const Sink &sink, const EncodedBlock &block)
{
    uint8_t header[kBlockHeaderSize];
    putU64(header, block.storedSize);
    putU64(header + 8, block.rawSize);
    putU32(header + 16, block.codec);
    putU32(header + 20, block.crc);
    sink(header, sizeof header);
    // An empty block consists of its header alone; the reader then finds the next header directly
    // behind it.
    if (block.storedSize > 0)
        sink(block.stored, block.storedSize);
}

// Records what is needed to rebuild the frame around its pixels. The keys must stay the same as
// those in readDescriptor() and Reader::readFrame(), which reject a frame that lacks one of the
// required ones.
void describeFrame(Properties &out, const SharedImage &frame, int blockIndex)
{
    const ImageDescriptor &d = frame.descriptor();
    out.setParam("pixelType", int(d.pixelType));
    out.setParam("width", d.width);
    out.setParam("height", d.height);
    out.setParam("slices", d.slices);
    out.setParam("channels", d.channels);
    out.setParam("spacing", d.spacing);
    out.setParam("isMetric", d.isMetric);
    out.setParam("shift", d.shift);
    out.setParam("scale", d.scale);
    out.setParam("matrix", frame.matrix());
    out.setParam("block", blockIndex);
    // The cast gives null both for a frame without a mask and for another kind of mask, and then
    // no "mask" entry is written. A cropping mask needs just its two corners, since its size is
    // that of the image.
    if (const auto *crop = dynamic_cast<const CroppingMask *>(frame.mask().get())) {
        Properties *mask = out.addSubProperties("mask");
        mask->setParam("lower", crop->border().first);
        mask->setParam("upper", crop->border().second);
    }
}

// ---- reading -------------------------------------------------------------------------------

struct BlockRef
{
    // Points into the bytes of the Input, so a BlockRef is valid only as long as that Input lives.
    const uint8_t *stored = nullptr;
    uint64_t storedSize = 0;
    uint64_t rawSize = 0;
    uint32_t codec = 0;
    uint32_t crc = 0;
    // Set when a frame claims the block, so that a second frame naming the same number is refused.
    bool used = false;
};

/// Read-only view of the input: the caller's vector or a mapping of the file.
class Input
{
public:
    // Keeps a pointer to the caller's vector without copying it; the vector must not change or go
    // away while this object is in use.
    explicit Input(const std::vector<uint8_t> &buffer)
        : m_data(buffer.data())
        , m_size(buffer.size())
    {
    }
    explicit Input(const std::string &path)
    {
        // Opened without blocking: a named pipe would wait for a writer.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            throw QvfError(fmt::format("Cannot open '{}': {}", path, std::strerror(errno)));
        struct stat st = {};
        // Directories, pipes and devices are turned away here, since the size taken from st_size
        // below is meaningful for regular files.
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            throw QvfError(fmt::format("'{}' is not a readable file", path));
        }
        m_size = size_t(st.st_size);
        // mmap() refuses a length of zero. An empty file therefore keeps a null pointer and size
        // 0, which the reader reports as a file without a complete header.
        if (m_size > 0) {
            void *map = ::mmap(nullptr, m_size, PROT_READ, MAP_PRIVATE, fd, 0);
            if (map == MAP_FAILED) {
                ::close(fd);
                throw QvfError(fmt::format("Cannot read '{}': {}", path, std::strerror(errno)));
            }
            // The mapping stays valid after the descriptor is closed, so the destructor needs just
            // this address and the size. It stays null for a caller's vector, which must not be
            // unmapped.
            m_mapping = map;
            m_data = static_cast<const uint8_t *>(map);
        }
        ::close(fd);
    }
    ~Input()
    {
        if (m_mapping)
            ::munmap(m_mapping, m_size);
    }
    // A copy would unmap the same range a second time.
    Input(const Input &) = delete;
    Input &operator=(const Input &) = delete;

    const uint8_t *data() const { return m_data; }
    size_t size() const { return m_size; }

private:
    const uint8_t *m_data = nullptr;
    size_t m_size = 0;
    void *m_mapping = nullptr;
};

// Reads a value the file cannot do without: a missing or unconvertible entry throws, naming the
// key and what it belongs to, instead of leaving a default in place.
template <class T> T requireParam(const Properties &p, const char *key, const char *what)
{
    T value = PropertiesConversion::initialValue<T>();
    if (!p.param(key, value))
        throw QvfError(fmt::format("Corrupt qvf file: {} without a valid \"{}\"", what, key));
    return value;
}

// A pixel type counts as known when it has a positive size, so the number from the file is tested
// before anything is computed from it.
bool isKnownPixelType(int code)
{
    return pixelTypeSize(PixelType(code)) > 0;
}

// Rebuilds the image description from a frame's header entry. Type, dimensions and spacing are
// required, while isMetric, shift and scale fall back to true, 0 and 1.
ImageDescriptor readDescriptor(const Properties &frame)
{
    ImageDescriptor d;
    const int type = requireParam<int>(frame, "pixelType", "frame");
    if (!isKnownPixelType(type))
        throw QvfError(fmt::format("Corrupt qvf file: unknown pixel type {}", type));
    d.pixelType = PixelType(type);
    d.width = requireParam<int>(frame, "width", "frame");
    d.height = requireParam<int>(frame, "height", "frame");
    d.slices = requireParam<int>(frame, "slices", "frame");
    d.channels = requireParam<int>(frame, "channels", "frame");
    // checkedByteSize() converts these to unsigned, where -1 would become an enormous factor. Zero
    // is allowed and describes an empty image.
    if (d.width < 0 || d.height < 0 || d.slices < 0 || d.channels < 0)
        throw QvfError("Corrupt qvf file: negative image size");
    d.spacing = requireParam<Eigen::Vector3d>(frame, "spacing", "frame");
    d.isMetric = frame.param("isMetric", true);
    d.shift = frame.param("shift", 0.0);
    d.scale = frame.param("scale", 1.0);
    return d;
}

/// Byte size of the image, or an error when it does not fit in 64 bits.
uint64_t checkedByteSize(const ImageDescriptor &d)
{
    uint64_t size = uint64_t(d.typeSize());
    // Multiplies step by step, checking each product: 2-byte pixels at 512 x 512 x 100 with 1
    // channel give 52428800, while three dimensions of 2147483647 exceed 64 bits and throw.
    for (int factor : {d.width, d.height, d.slices, d.channels}) {
        if (__builtin_mul_overflow(size, uint64_t(factor), &size))
            throw QvfError("Corrupt qvf file: image size overflows");
    }
    return size;
}

// Decodes one input held in memory. readHeaderText() sets m_offset, indexBlocks() starts from it
// and fills m_blocks, and readFrame() looks blocks up there and marks them used. Since neither the
// list nor the marks are reset, one Reader serves one read() call. The bytes must outlive the
// Reader, but the images it returns hold their own pixels.
class Reader
{
public:
    Reader(const uint8_t *data, size_t size, Progress *progress)
        : m_data(data)
        , m_size(size)
        , m_progress(progress)
    {
    }

    // Loads the item at index, or every item when index is negative. The blocks are indexed before
    // any frame is read, since frames refer to them by number.
    OwningDataList read(int index, Properties &metadata)
    {
        const Properties header = readHeader();
        indexBlocks();
        metadata = Properties();
        if (const Properties *meta = header.subProperties("metadata"))
            metadata.copyFrom(*meta);
        const auto items = header.subPropertiesList("data");
        // A negative index passes this test, so a file with no items gives an empty list when
        // everything is asked for, but an error for item 0.
        if (index >= int(items.size()))
            throw QvfError(fmt::format("The qvf file holds no data item {}", index));
        size_t frames = 0;
        for (const Properties *item : items)
            frames += item->subPropertiesList("frame").size();
        std::unique_ptr<Progress::Task> task;
        if (m_progress)
            task = m_progress->addTask(int(frames), "Loading qvf file");
        OwningDataList list;
        for (int i = 0; i < int(items.size()); ++i) {
            // Skipped items are not examined further, so one of an unknown kind does not prevent
            // loading another by its index.
            if (index >= 0 && i != index)
                continue;
            const Properties &item = *items[size_t(i)];
            const std::string kind = item.param("kind", std::string());
            if (kind != "imageset")
                throw QvfError(fmt::format("The qvf file holds a \"{}\" item, which cannot be "
                                           "read here",
                                           kind));
            list.add(readImageSet(item, task.get()));
        }
        return list;
    }

    /// The decoded header text; sets the offset of the first block.
    std::string readHeaderText()
    {
        // The reads at fixed offsets below and the subtraction m_size - kPrefixSize both rely on
        // this check.
        if (m_size < kPrefixSize)
            throw QvfError("Truncated qvf file: no complete header");
        if (std::memcmp(m_data, kMagic, sizeof kMagic) != 0)
            throw QvfError("Not a qvf file: bad magic bytes");
        const uint32_t version = getU32(m_data + 8);
        // Tested before the other fields, so that a file from a newer format is reported as such
        // and not as corrupt.
        if (version > QuarvexFile::kFormatVersion)
            throw QvfError(fmt::format("The qvf file has format version {}, newer than {}", version,
                                       QuarvexFile::kFormatVersion));
        if (version == 0)
            throw QvfError("Corrupt qvf file: format version 0");
        const uint32_t codec = getU32(m_data + 12);
        const uint64_t stored = getU64(m_data + 16);
        const uint64_t raw = getU64(m_data + 24);
        // The header is either raw (0) or zstd (1); blocks may also use codec 2.
        if (codec > 1)
            throw QvfError(fmt::format("Corrupt qvf file: unknown header codec {}", codec));
        // Compared with the bytes that remain instead of adding to the offset, because a huge
        // stored size could make the sum wrap around.
        if (stored > m_size - kPrefixSize)
            throw QvfError("Truncated qvf file: header cut off");
        // The header has no checksum of its own; a damaged one fails to decode or to parse. It is
        // decoded as a stream: a small file claiming a huge header costs no more than it holds.
        std::string text;
        if (const auto decoded
            = decodeHeader(m_data + kPrefixSize, size_t(stored), codec, raw, text);
            !decoded)
            throw QvfError(fmt::format("Corrupt qvf file: header: {}", decoded.error().message));
        m_offset = kPrefixSize + size_t(stored);
        return text;
    }

private:
    // Parses the header text into a property tree and checks that its root is the expected one.
    // Throws when the text is not valid XML or belongs to something else.
    Properties readHeader()
    {
        const std::string text = readHeaderText();
        auto tree = PropertiesIO::parseString(text, PropertiesIO::XML);
        if (!tree || tree->name() != kRootName)
            throw QvfError(fmt::format("Corrupt qvf file: unreadable header {}",
                                       tree ? std::string() : tree.error().message));
        // The version is stored a second time in the XML and is checked there too; a header
        // without the entry counts as version 1.
        const int formatVersion = tree->param("formatVersion", 1);
        if (formatVersion > int(QuarvexFile::kFormatVersion))
            throw QvfError(fmt::format("The qvf file has format version {}, newer than {}",
                                       formatVersion, QuarvexFile::kFormatVersion));
        return std::move(*tree);
    }

    // Walks the blocks from the end of the header to the end of the input, noting where each one
    // lies without decoding it. The bytes must divide exactly into headers and payloads, so a few
    // stray bytes at the end are an error. A block's number is its position in this walk.
    void indexBlocks()
    {
        size_t offset = m_offset;
        while (offset < m_size) {
            if (m_size - offset < kBlockHeaderSize)
                throw QvfError("Truncated qvf file: block header cut off");
            BlockRef ref;
            ref.storedSize = getU64(m_data + offset);
            ref.rawSize = getU64(m_data + offset + 8);
            ref.codec = getU32(m_data + offset + 16);
            ref.crc = getU32(m_data + offset + 20);
            offset += kBlockHeaderSize;
            // The subtraction cannot wrap, because the offset was just checked to lie within the
            // input.
            if (ref.storedSize > m_size - offset)
                throw QvfError(
                    fmt::format("Truncated qvf file: block {} cut off", m_blocks.size()));
            if (ref.codec > 2)
                throw QvfError(fmt::format("Corrupt qvf file: block {} has unknown codec {}",
                                           m_blocks.size(), ref.codec));
            ref.stored = m_data + offset;
            offset += size_t(ref.storedSize);
            m_blocks.push_back(ref);
        }
    }

    // Rebuilds one set: name, modality, properties and components first, then its frames in stored
    // order. The task, which may be null, advances once per frame.
    std::unique_ptr<SharedImageSet> readImageSet(const Properties &item, Progress::Task *task)
    {
        auto set = std::make_unique<SharedImageSet>();
        set->setName(item.param("name", std::string()));
        const int modality = item.param("modality", 0);
        // Casting a number outside 0 to 8 would give a value that is no known modality, so such
        // numbers become NA.
        set->setModality((modality >= 0 && modality <= 8) ? Modality(modality) : Modality::NA);
        if (const Properties *properties = item.subProperties("properties"))
            set->properties().copyFrom(*properties);
        if (const Properties *components = item.subProperties("components")) {
            // Whatever a component throws over its stored settings is reported as a corrupt file.
            try {
                set->components().configure(*components);
            } catch (const std::exception &e) {
                throw QvfError(
                    fmt::format("Corrupt qvf file: unreadable component ({})", e.what()));
            }
        }
        // Carried from frame to frame within this set, so that readFrame() can reuse the mask of
        // the frame before.
        std::shared_ptr<CroppingMask> lastMask;
        for (const Properties *frame : item.subPropertiesList("frame")) {
            set->add(readFrame(*frame, lastMask));
            if (task) {
                task->incrementStep();
                // Throwing drops the partly filled set, and load() then returns nothing.
                if (task->wasCanceled())
                    throw QvfError("Loading was canceled");
            }
        }
        // The focus is an index into the frames, so it is set once they have been added.
        set->selection().setFocus(item.param("focus", 0));
        return set;
    }

    // Turns one header entry and its block into an image. The tests run from cheap to costly,
    // comparing numbers first, then walking the framing, and the pixel buffer is allocated after
    // both have passed.
    std::shared_ptr<SharedImage> readFrame(const Properties &frame,
                                           std::shared_ptr<CroppingMask> &lastMask)
    {
        const ImageDescriptor d = readDescriptor(frame);
        const uint64_t byteSize = checkedByteSize(d);
        const int blockIndex = requireParam<int>(frame, "block", "frame");
        if (blockIndex < 0 || size_t(blockIndex) >= m_blocks.size())
            throw QvfError(fmt::format("Truncated qvf file: block {} is missing", blockIndex));
        BlockRef &block = m_blocks[size_t(blockIndex)];
        if (block.used)
            throw QvfError(fmt::format("Corrupt qvf file: block {} used twice", blockIndex));
        block.used = true;
        // The block and the description state the size independently and must agree: a 64 x 64
        // frame of 2-byte pixels with 1 slice and 1 channel needs a block of exactly 8192 raw
        // bytes.
        if (block.rawSize != byteSize)
            throw QvfError(
                fmt::format("Corrupt qvf file: block {} does not match its image", blockIndex));
        // Checked before allocating: never more memory than the stored bytes can expand to.
        if (byteSize > maxRawSize(block.codec, block.storedSize))
            throw QvfError(
                fmt::format("Corrupt qvf file: block {} is too small for its image", blockIndex));
        // The framing of compressed blocks must account for every byte before the buffer exists.
        if (const auto framing
            = checkBlockFraming(block.stored, size_t(block.storedSize), block.codec, byteSize);
            !framing)
            throw QvfError(
                fmt::format("Corrupt qvf file: block {}: {}", blockIndex, framing.error().message));
        auto mem = MemImage::createUninitialized(d);
        if (!mem)
            throw QvfError("Corrupt qvf file: unknown pixel type");
        // The buffer starts uninitialized, so the image may be used only when decoding has filled
        // all of it and the checksum matches.
        if (const auto decoded = decodeBlock(block.stored, size_t(block.storedSize), block.codec,
                                             &block.crc, mem->rawPointer(), size_t(byteSize));
            !decoded)
            throw QvfError(
                fmt::format("Corrupt qvf file: block {}: {}", blockIndex, decoded.error().message));
        const Eigen::Matrix4d matrix = requireParam<Eigen::Matrix4d>(frame, "matrix", "frame");
        auto image = std::make_shared<SharedImage>(std::move(mem), matrix);
        if (const Properties *mask = frame.subProperties("mask")) {
            const auto lower = mask->param("lower", Eigen::Vector3i(Eigen::Vector3i::Zero()));
            const auto upper = mask->param("upper", Eigen::Vector3i(Eigen::Vector3i::Zero()));
            // Frames with the same crop share one mask object, as they did when saved.
            if (!lastMask || lastMask->size() != Eigen::Vector3i(d.width, d.height, d.slices)
                || lastMask->border().first != lower || lastMask->border().second != upper) {
                lastMask = std::make_shared<CroppingMask>(d.width, d.height, d.slices);
                lastMask->setBorder(lower, upper);
            }
            image->setMask(lastMask);
        }
        return image;
    }

    const uint8_t *m_data;
    size_t m_size;
    Progress *m_progress;
    size_t m_offset = 0;
    std::vector<BlockRef> m_blocks;
};

}  // namespace

QuarvexFile::QuarvexFile(std::string path)
    : m_path(std::move(path))
    , m_metadata("metadata")
{
}

// Keeps the address of the vector, which must outlive this object. save() replaces its content and
// load() reads from it.
QuarvexFile::QuarvexFile(std::vector<uint8_t> &buffer)
    : m_buffer(&buffer)
    , m_metadata("metadata")
{
}

QuarvexFile::~QuarvexFile() = default;

// Takes effect at the next save(), which maps the mode to zstd or zlib and treats any other value
// as uncompressed.
void QuarvexFile::setCompressionOptions(int mode, int level, int /*a*/, int /*b*/)
{
    m_mode = mode;
    m_level = level;
}

// Returns false and leaves the reason in m_error when anything fails, including cancellation. The
// items are checked and the header is encoded before the output is opened, so bad input is found
// before a byte is written.
bool QuarvexFile::save(const DataList &data)
{
    m_error.clear();
    const uint32_t codec = m_mode == ZstdCompression   ? Zstd
                           : m_mode == ZlibCompression ? Zlib
                                                       : Raw;
    try {
        std::vector<const SharedImageSet *> sets;
        for (Data *item : data) {
            const auto *set = dynamic_cast<const SharedImageSet *>(item);
            if (!set)
                throw QvfError("Only image sets can be stored in a qvf file");
            sets.push_back(set);
        }

        Properties header(kRootName);
        header.setParam("formatVersion", int(kFormatVersion));
        header.addSubProperties("metadata")->copyFrom(m_metadata);
        // The order of this list is the order in which blocks are written, and so defines the
        // block numbers.
        std::vector<const SharedImage *> payloads;
        for (const SharedImageSet *set : sets) {
            Properties *item = header.addSubProperties("data");
            item->setParam("kind", std::string("imageset"));
            item->setParam("name", set->name());
            item->setParam("modality", int(set->modality()));
            item->setParam("focus", set->selection().focus());
            item->addSubProperties("properties")->copyFrom(set->properties());
            set->components().configuration(*item->addSubProperties("components"));
            for (const auto &frame : set->frames()) {
                // The number is taken before the frame is appended: two sets of 3 and 2 frames get
                // blocks 0 to 2 and 3 to 4.
                describeFrame(*item->addSubProperties("frame"), *frame, int(payloads.size()));
                payloads.push_back(frame.get());
            }
        }
        const std::string text = PropertiesIO::saveToString(header, PropertiesIO::XML, kRootName);
        if (text.empty())
            throw QvfError("The qvf header cannot be written (a name is not valid UTF-8)");
        // The reader accepts only raw or zstd headers, so a file with zlib blocks gets a raw
        // header.
        const uint32_t headerCodec = codec == Zstd ? uint32_t(Zstd) : uint32_t(Raw);
        // A chunk size one above the text length makes the header a single zstd frame. If the
        // header is raw, the block points into text, which therefore has to live until the sink
        // has taken it.
        EncodedBlock headerBlock
            = encodeBlock(text.data(), text.size(), headerCodec, m_level, text.size() + 1);
        // A header that compresses further than the reader lets a header expand goes uncompressed.
        if (!headerWithinRatio(headerBlock.codec, headerBlock.storedSize, headerBlock.rawSize))
            headerBlock = encodeBlock(text.data(), text.size(), Raw, m_level, text.size() + 1);

        std::unique_ptr<AtomicFile> file;
        Sink sink;
        if (m_buffer) {
            m_buffer->clear();
            sink = [this](const void *p, size_t n) {
                const auto *bytes = static_cast<const uint8_t *>(p);
                m_buffer->insert(m_buffer->end(), bytes, bytes + n);
            };
        } else {
            file = std::make_unique<AtomicFile>(m_path);
            if (!file->open())
                throw QvfError(file->error());
            // Holds the file by reference, so file is declared before the sink and stays in scope
            // until the last write. A failed write throws and ends the save.
            sink = [&file](const void *p, size_t n) {
                if (!file->write(p, n))
                    throw QvfError(file->error());
            };
        }

        uint8_t prefix[kPrefixSize];
        // The offsets 8, 12, 16 and 24 are those that readHeaderText() reads.
        std::memcpy(prefix, kMagic, sizeof kMagic);
        putU32(prefix + 8, kFormatVersion);
        putU32(prefix + 12, headerBlock.codec);
        putU64(prefix + 16, headerBlock.storedSize);
        putU64(prefix + 24, headerBlock.rawSize);
        sink(prefix, sizeof prefix);
        sink(headerBlock.stored, headerBlock.storedSize);

        std::unique_ptr<Progress::Task> task;
        if (m_progress)
            task = m_progress->addTask(int(payloads.size()), "Saving qvf file");
        for (const SharedImage *frame : payloads) {
            const MemImage &mem = *frame->mem();
            // Blocks are encoded and written one by one, so only one compressed frame is in memory
            // at a time. The temporary lives until writeBlock() returns, which keeps the pointer
            // to its bytes valid.
            writeBlock(sink, encodeBlock(mem.rawPointer(), mem.byteSize(), codec, m_level,
                                         chunkBytesFor(mem.descriptor())));
            if (task) {
                task->incrementStep();
                if (task->wasCanceled())
                    throw QvfError("Saving was canceled");
            }
        }
        // Committed only after the last block has been written; an earlier exception skips this
        // step.
        if (file && !file->commit())
            throw QvfError(file->error());
        return true;
    } catch (const std::bad_alloc &) {
        // Caught ahead of std::exception, its base class, which would otherwise take it.
        m_error = "Not enough memory to write the qvf file";
    } catch (const std::exception &e) {
        m_error = e.what();
    }
    // A failed save leaves the caller's vector empty instead of holding the first part of a file.
    if (m_buffer)
        m_buffer->clear();
    return false;
}

// Returns the item at index, or all items for a negative index; on failure it returns nothing and
// m_error says why.
std::optional<OwningDataList> QuarvexFile::load(int index)
{
    m_error.clear();
    try {
        // Has to stay alive while the Reader works on its bytes. The mapping can go on return,
        // since the pixels have been decoded into the images' own memory.
        std::unique_ptr<Input> input
            = m_buffer ? std::make_unique<Input>(*m_buffer) : std::make_unique<Input>(m_path);
        Reader reader(input->data(), input->size(), m_progress);
        // Read into a local object and moved over at the end, so a failed load keeps the metadata
        // held before.
        Properties metadata("metadata");
        OwningDataList list = reader.read(index, metadata);
        m_metadata = std::move(metadata);
        return list;
    } catch (const std::bad_alloc &) {
        m_error = "Not enough memory to read the qvf file";
    } catch (const std::exception &e) {
        m_error = e.what();
    }
    return std::nullopt;
}

// Decodes the header text alone and does not look at the blocks, so it also works on a file whose
// blocks are cut off. Any failure gives an empty result without a reason.
std::optional<std::string> QuarvexFile::headerText(const std::string &path)
{
    try {
        Input input(path);
        return Reader(input.data(), input.size(), nullptr).readHeaderText();
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

}  // namespace Quarvex
