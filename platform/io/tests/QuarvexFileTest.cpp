/*
 * Checks the qvf container by saving image sets to memory buffers and files, loading them again
 * and comparing all they carry. Other tests feed the reader damaged or forged bytes, built by
 * helpers that assemble the prefix, the header text and the data blocks by hand, and expect a
 * matching error text. Two tests also bound the memory a small file may cost, one through the peak
 * resident size and one in a child process with an address space limit. The forging helpers repeat
 * the byte layout of the format, so a change of layout has to be made in them as well.
 */
#include <Quarvex/Algorithm/FactoryRegistry.h>
#include <Quarvex/Core/AtomicFile.h>
#include <Quarvex/Core/PropertiesIO.h>
#include <Quarvex/Data/CroppingMask.h>
#include <Quarvex/Data/DataComponentFactory.h>
#include <Quarvex/Data/DataSourceComponent.h>
#include <Quarvex/Data/DisplayOptions2d.h>
#include <Quarvex/Data/ImageInfoDataComponent.h>
#include <Quarvex/Data/LabelDataComponent.h>
#include <Quarvex/Data/RawDataComponent.h>
#include <Quarvex/Data/RealWorldMappingDataComponent.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/IO/QuarvexFile.h>
#include <Quarvex/IO/QuarvexFileIoAlgorithm.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <Eigen/Geometry>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace Quarvex {
namespace {

std::vector<uint8_t> readAll(const std::string &path)
{
    // A file that cannot be opened gives an empty vector. The stream buffer iterator copies raw
    // bytes, whereas formatted extraction would skip whitespace.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

/// A frame whose elements count up from `seed` (wrapping in the element type).
std::shared_ptr<SharedImage> rampFrame(PixelType type, int w, int h, int s, int c, int seed)
{
    auto mem = MemImage::create(ImageDescriptor(type, w, h, s, c));
    // The remainder keeps values below 100, which each pixel type used here holds exactly. With
    // seed 11, voxel (2, 1, 1) of channel 0 gets 11 + 2 + 3 + 7 = 23.
    for (int z = 0; z < s; ++z)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int k = 0; k < c; ++k)
                    mem->setValueAt(x, y, z, k, double((seed + x + 3 * y + 7 * z + k) % 100));
    auto frame = std::make_shared<SharedImage>(std::move(mem));
    frame->setSpacing({0.5, 0.75, 2.5}, true);
    frame->setShiftScale(1024.0, 0.5);
    // Position and angle depend on the seed, so frames of one set have different poses and a
    // mix-up of their matrices is noticed. Seed 0 gives no rotation.
    Eigen::Affine3d pose = Eigen::Translation3d(seed, -2.0, 7.5)
                           * Eigen::AngleAxisd(0.3 * seed, Eigen::Vector3d::UnitZ());
    frame->setMatrix(pose.matrix());
    return frame;
}

/// A set with every kind of stored content: frames, focus, mask, properties, components
/// (standard ones and one without a registered factory).
std::unique_ptr<SharedImageSet> richSet(PixelType type, int frames)
{
    auto set = std::make_unique<SharedImageSet>();
    // Non-ASCII letters check that text passes through the header unchanged.
    set->setName("Ünïcode set");
    set->setModality(Modality::CT);
    set->properties().setParam("topDown", true);
    set->properties().addSubProperties("MetaData")->setParam("origin", std::string("scanner"));
    // One mask object is shared by all the frames, and its size equals theirs. The round trip test
    // checks that loading restores the sharing and does not make a copy per frame.
    auto mask = std::make_shared<CroppingMask>(9, 5, 3);
    mask->setBorder({1, 0, 0}, {0, 2, 1});
    for (int f = 0; f < frames; ++f) {
        auto frame = rampFrame(type, 9, 5, 3, f == 0 ? 1 : 1, 11 * f);
        frame->setMask(mask);
        set->add(frame);
    }
    // Focus on the last frame differs from the first as soon as there are two or more, so a lost
    // focus shows up. The set needs at least one frame.
    set->selection().setFocus(frames - 1);
    // The order in which components are added matters, since expectSameSet() compares them
    // position by position.
    auto labels = std::make_unique<LabelDataComponent>();
    labels->setDefaultLabelConfig(3);
    set->components().add(std::move(labels));
    auto display = std::make_unique<DisplayOptions2d>();
    display->setWindow(400);
    display->addWindowLevelPreset({"Bone", 1800, 400});
    set->components().add(std::move(display));
    auto info = std::make_unique<ImageInfoDataComponent>();
    info->patientName.setValue("Doe^Jane");
    set->components().add(std::move(info));
    auto mapping = std::make_unique<RealWorldMappingDataComponent>();
    mapping->setMappings({{2.0, -1.0, "HU"}});
    set->components().add(std::move(mapping));
    // Stands for a component this program has no class for. It has to survive the round trip with
    // its id and nested properties, so that loading and saving a file does not drop unknown data.
    Properties unknown;
    unknown.setParam("answer", 42);
    unknown.addSubProperties("nested")->setParam("x", 1.5);
    set->components().add(std::make_unique<RawDataComponent>("FutureComponent", unknown));
    return set;
}

// An ASSERT here leaves only this function, and the calling test goes on. The size checks are
// ASSERTs because the loops after them index both sets with the same counter.
void expectSameSet(const SharedImageSet &a, const SharedImageSet &b)
{
    EXPECT_EQ(a.name(), b.name());
    EXPECT_EQ(a.modality(), b.modality());
    EXPECT_EQ(a.properties(), b.properties());
    EXPECT_EQ(a.selection().focus(), b.selection().focus());
    ASSERT_EQ(a.components().size(), b.components().size());
    for (size_t i = 0; i < a.components().size(); ++i) {
        SCOPED_TRACE(a.components().all()[i]->id());
        EXPECT_TRUE(a.components().all()[i]->equals(*b.components().all()[i]));
    }
    ASSERT_EQ(a.size(), b.size());
    for (int f = 0; f < a.size(); ++f) {
        SCOPED_TRACE(f);
        const SharedImage &fa = *a.get(f);
        const SharedImage &fb = *b.get(f);
        EXPECT_EQ(fa.descriptor(), fb.descriptor());
        // Matrices and voxel bytes are compared without a tolerance: the container has to be
        // lossless, pose included.
        EXPECT_EQ(fa.matrix(), fb.matrix());
        ASSERT_EQ(fa.mem()->byteSize(), fb.mem()->byteSize());
        EXPECT_EQ(std::memcmp(fa.mem()->rawPointer(), fb.mem()->rawPointer(), fa.mem()->byteSize()),
                  0);
        // The cast gives null both for a frame without a mask and for a mask of another type. The
        // check below demands a cropping mask on both sides or on neither.
        const auto *ma = dynamic_cast<const CroppingMask *>(fa.mask().get());
        const auto *mb = dynamic_cast<const CroppingMask *>(fb.mask().get());
        ASSERT_EQ(ma == nullptr, mb == nullptr);
        if (ma) {
            EXPECT_EQ(ma->border(), mb->border());
        }
    }
}

// One row of the round trip table. The name becomes part of the test's name, so it may hold only
// letters, digits and underscores; the mode is the number given to setCompressionOptions(), where
// the rows below use 65 for zstd, 1 for zlib and 0 for raw.
struct QvfRoundTripCase
{
    const char *name;
    PixelType type;
    int mode;
    int frames;
};

class QuarvexFileRoundTrip : public ::testing::TestWithParam<QvfRoundTripCase>
{
};

TEST_P(QuarvexFileRoundTrip, BufferAndFileGiveBackEverything)
{
    const QvfRoundTripCase &c = GetParam();
    auto set = richSet(c.type, c.frames);
    // A second set of another pixel type makes the file hold two data items, which the selective
    // load at the end needs.
    auto second = richSet(PixelType::UInt8, 1);
    second->setName("second");
    Properties metadata("metadata");
    metadata.addSubProperties("geometricAnnotations")
        ->addSubProperties("layer-1")
        ->setParam("count", 2);

    // The writer fills this vector in place, so it has to outlive the writer; the reader further
    // down takes the same bytes.
    std::vector<uint8_t> buffer;
    QuarvexFile writer(buffer);
    writer.setCompressionOptions(c.mode, 1, 0, 0);
    writer.setMetadata(metadata);
    ASSERT_TRUE(writer.save({set.get(), second.get()})) << writer.error();

    Testing::TemporaryDirectory dir;
    const std::string path = dir.file("set.qvf");
    QuarvexFile fileWriter(path);
    fileWriter.setCompressionOptions(c.mode, 1);
    fileWriter.setMetadata(metadata);
    ASSERT_TRUE(fileWriter.save({set.get(), second.get()})) << fileWriter.error();
    // Both destinations must give identical bytes. That also means the output may not depend on
    // the file name or on the time of saving.
    EXPECT_EQ(readAll(path), buffer);

    QuarvexFile reader(buffer);
    auto loaded = reader.load();
    ASSERT_TRUE(loaded) << reader.error();
    // The default of 0 differs from the stored 2, so a lost value cannot pass.
    EXPECT_EQ(reader.metadata()
                  .subProperties("geometricAnnotations")
                  ->subProperties("layer-1")
                  ->param("count", 0),
              2);
    ASSERT_EQ(loaded->size(), 2);
    auto first = loaded->extractFirstImage();
    expectSameSet(*set, *first);
    EXPECT_EQ(first->get(0)->mask(), first->get(-1)->mask());  // still one shared mask

    QuarvexFile fileReader(path);
    // The index counts data items from zero, so 1 is the set named "second", and the resulting
    // list holds that one item only.
    auto onlySecond = fileReader.load(1);
    ASSERT_TRUE(onlySecond) << fileReader.error();
    ASSERT_EQ(onlySecond->size(), 1);
    expectSameSet(*second, *onlySecond->extractFirstImage());
}

// The rows pair each compression mode with different element sizes, from one byte up to eight, and
// one row has three frames so that focus and shared mask are tested beyond a single frame.
INSTANTIATE_TEST_SUITE_P(Types, QuarvexFileRoundTrip,
                         ::testing::Values(QvfRoundTripCase{"uint8_zstd", PixelType::UInt8, 65, 1},
                                           QvfRoundTripCase{"int16_zstd_three_frames",
                                                            PixelType::Int16, 65, 3},
                                           QvfRoundTripCase{"float_raw", PixelType::Float, 0, 2},
                                           QvfRoundTripCase{"double_zlib", PixelType::Double, 1, 1},
                                           QvfRoundTripCase{"half_zstd", PixelType::Half, 65, 1},
                                           QvfRoundTripCase{"uint32_raw", PixelType::UInt32, 0, 1}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(QuarvexFileTest, LargeLabelMapSplitsIntoIndependentFrames)
{
    // 512 × 512 × 12 uint8: one zstd frame per slice, decoded in parallel, the same voxels back.
    auto mem = TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UInt8, 512, 512, 12));
    // The rectangle grows by one row per slice and the values rise with z, so no two slices are
    // equal and a swapped pair would be found. The largest value is 1 + 4 + 11 = 16.
    for (int z = 0; z < 12; ++z)
        for (int y = 100; y < 200 + z; ++y)
            for (int x = 50; x < 300; ++x)
                mem->at(x, y, z) = uint8_t(1 + (x / 64) + z);
    SharedImageSet set(std::move(mem));
    set.setModality(Modality::Label);
    std::vector<uint8_t> buffer;
    QuarvexFile writer(buffer);
    ASSERT_TRUE(writer.save({&set}));
    // The voxels take 3 MiB, so staying under 64 KiB needs a reduction of at least 48 to 1;
    // uncompressed storage would fail here.
    EXPECT_LT(buffer.size(), size_t(64) << 10);
    QuarvexFile reader(buffer);
    auto loaded = reader.load();
    ASSERT_TRUE(loaded) << reader.error();
    expectSameSet(set, *loaded->extractFirstImage());
}

TEST(QuarvexFileTest, IoAlgorithmWritesAndLoadsWithDataSource)
{
    Testing::TemporaryDirectory dir;
    const std::string path = dir.file("labels.qvf");
    auto set = richSet(PixelType::UInt8, 2);

    // Creating the algorithm by name also checks that it is registered, both with data for writing
    // and with an empty list for loading.
    auto writer = FactoryRegistry::get().instantiateIoAlgorithm("IO.QuarvexFileIo", {set.get()});
    ASSERT_NE(writer, nullptr);
    Properties options;
    // The option arrives through configure(), the way generic code sets it, and not through a
    // setter of the class.
    options.setParam("compressionMode", 0);
    writer->configure(&options);
    writer->setLocation(path);
    writer->compute();
    ASSERT_EQ(writer->status(), Algorithm::Success) << writer->statusText();

    auto loader = FactoryRegistry::get().instantiateIoAlgorithm("IO.QuarvexFileIo", {});
    ASSERT_NE(loader, nullptr);
    EXPECT_EQ(loader->supportedFileExtensions(), std::vector<std::string>{"qvf"});
    // Before compute() has run, the status must not yet claim success.
    EXPECT_EQ(loader->status(), Algorithm::Running);
    loader->setLocation(path);
    loader->compute();
    ASSERT_EQ(loader->status(), Algorithm::Success) << loader->statusText();
    auto loaded = loader->takeOutput().extractFirstImage();
    ASSERT_NE(loaded, nullptr);
    const auto *source = loaded->components().get<DataSourceComponent>();
    ASSERT_NE(source, nullptr);
    ASSERT_EQ(source->sources().size(), 1u);
    EXPECT_EQ(source->sources()[0].filename, path);
    EXPECT_EQ(source->sources()[0].ioAlgorithmName, "IO.QuarvexFileIo");
    // The source entry describes the loader, which was not configured and so reports its own 65,
    // not the 0 the file was written with. The default of −1 would expose a missing entry.
    EXPECT_EQ(source->sources()[0].config.param("compressionMode", -1), 65);
    // The loader added this component, the original set has none. Without removing it, the
    // component counts would differ in the comparison.
    loaded->components().erase<DataSourceComponent>();
    expectSameSet(*set, *loaded);

    loader = FactoryRegistry::get().instantiateIoAlgorithm("IO.QuarvexFileIo", {});
    loader->setLocation(dir.file("missing.qvf"));
    loader->compute();
    EXPECT_EQ(loader->status(), Algorithm::Error);
    // The message has to name the file, so that a user can tell which one failed.
    EXPECT_NE(loader->statusText().find("missing.qvf"), std::string::npos);
}

TEST(QuarvexFileTest, FailedWriteKeepsTheTargetAndLeavesNoTemporaryFile)
{
    Testing::TemporaryDirectory dir;
    const std::string path = dir.file("keep.qvf");
    {
        std::ofstream out(path, std::ios::binary);
        out << "previous bytes";
    }
    auto set = richSet(PixelType::Float, 2);
    // Writes pass until 100 bytes are out and fail from then on, which leaves a file partly
    // written. Two raw float frames of 540 bytes each make sure that the limit is reached.
    AtomicFile::setWriteHookForTesting(
        [](const std::string &, size_t written, size_t) { return written < 100; });
    QuarvexFile file(path);
    file.setCompressionOptions(0);
    const bool saved = file.save({set.get()});
    // Cleared before any check, so that the hook does not affect the second save below or other
    // tests.
    AtomicFile::setWriteHookForTesting({});
    EXPECT_FALSE(saved);
    EXPECT_FALSE(file.error().empty());
    const auto bytes = readAll(path);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "previous bytes");
    // One entry means that the target is there and the partly written temporary file is gone.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);

    // Saving does not create folders; the attempt already fails when the temporary file is to be
    // made next to the target.
    QuarvexFile missingFolder(dir.file("no/such/folder/x.qvf"));
    EXPECT_FALSE(missingFolder.save({set.get()}));
    EXPECT_NE(missingFolder.error().find("temporary file"), std::string::npos);
}

// ---- damaged input ---------------------------------------------------------------------------

void putU64(std::vector<uint8_t> &b, size_t at, uint64_t v)
{
    // Writes the lowest byte first and in place, so the vector must already reach at + 8. The
    // value 0x0102 becomes 02 01 followed by six zeros.
    for (int i = 0; i < 8; ++i)
        b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

/// A raw-header file whose one frame claims `width` × 10^4 × 10^4 voxels.
std::vector<uint8_t> hugeClaim(uint64_t blockRaw, int width)
{
    Properties header("qvf");
    header.setParam("formatVersion", 1);
    Properties *item = header.addSubProperties("data");
    item->setParam("kind", std::string("imageset"));
    Properties *frame = item->addSubProperties("frame");
    frame->setParam("pixelType", int(PixelType::UInt8));
    frame->setParam("width", width);
    frame->setParam("height", 10000);
    frame->setParam("slices", 10000);
    frame->setParam("channels", 1);
    frame->setParam("spacing", Eigen::Vector3d(1, 1, 1));
    frame->setParam("matrix", Eigen::Matrix4d(Eigen::Matrix4d::Identity()));
    frame->setParam("block", 0);
    const std::string text = PropertiesIO::saveToString(header, PropertiesIO::XML, "qvf");
    // The prefix is 32 bytes long: eight of magic, the format version at 8, the header codec at 12
    // (0 for raw here), the stored header size at 16 and the decoded size at 24. A raw header has
    // the same value for both sizes.
    std::vector<uint8_t> b = {0x89, 'Q', 'V', 'F', '\r', '\n', 0x1A, '\n', 1, 0, 0, 0, 0, 0, 0, 0};
    b.resize(32);
    putU64(b, 16, text.size());
    putU64(b, 24, text.size());
    b.insert(b.end(), text.begin(), text.end());
    const size_t block = b.size();
    // A block starts with 24 bytes of its own: stored size, decoded size at 8, codec at 16 and
    // checksum at 20. The 64 bytes after it are filler and not a real zstd stream, so the claim
    // has to be refused on its sizes.
    b.resize(block + 24 + 64, 0x28);
    putU64(b, block, 64);
    putU64(b, block + 8, blockRaw);
    b[block + 16] = 1;  // zstd
    // The resize above filled these bytes too, so they are set back to zero beside the codec byte.
    b[block + 17] = b[block + 18] = b[block + 19] = 0;
    return b;
}

TEST(QuarvexFileTest, DamagedInputGivesAClearError)
{
    auto set = richSet(PixelType::Int16, 2);
    std::vector<uint8_t> good;
    QuarvexFile writer(good);
    ASSERT_TRUE(writer.save({set.get()}));
    // The same set without compression; here positions counted from the end fall on plain voxel
    // bytes, which lets a case hit the payload or the block header on purpose.
    std::vector<uint8_t> raw;
    QuarvexFile rawWriter(raw);
    rawWriter.setCompressionOptions(0);
    ASSERT_TRUE(rawWriter.save({set.get()}));

    // Both helpers take the vector by value, so each case damages its own copy and the good bytes
    // stay intact for the next.
    auto with = [](std::vector<uint8_t> b, size_t at, uint8_t value) {
        b[at] = value;
        return b;
    };
    auto cut = [](std::vector<uint8_t> b, size_t size) {
        b.resize(size);
        return b;
    };
    struct Case
    {
        const char *what;
        std::vector<uint8_t> bytes;
        const char *message;
    };
    // The cuts are placed by layout: 20 lies inside the 32-byte prefix, and 40 leaves 8 header
    // bytes. The last raw frame has 9·5·3·2 = 270 payload bytes, so cutting 10 more ends inside
    // its 24-byte block header. In the first huge claim the block size agrees with the image,
    // leaving the 64 stored bytes as the reason to refuse; in the other two the 5 declared bytes
    // contradict the image.
    const Case cases[] = {
        {"empty input", {}, "Truncated"},
        {"shorter than the prefix", cut(good, 20), "Truncated"},
        {"bad magic", with(good, 1, 'X'), "bad magic"},
        {"newer format version", with(good, 8, 2), "newer"},
        {"unknown header codec", with(good, 12, 7), "header codec"},
        {"header cut off", cut(good, 40), "Truncated"},
        {"last block cut off", cut(good, good.size() - 5), "Truncated"},
        {"block header cut off", cut(raw, raw.size() - 9 * 5 * 3 * 2 - 10), "Truncated"},
        {"flipped payload byte (raw)", with(raw, raw.size() - 3, raw[raw.size() - 3] ^ 0x40),
         "checksum"},
        {"flipped payload byte (zstd)", with(good, good.size() - 4, good[good.size() - 4] ^ 0x01),
         "block"},
        {"10^12 voxels claimed by 64 bytes", hugeClaim(1000000000000ull, 10000),
         "too small for its image"},
        {"block size disagrees with its image", hugeClaim(5, 10000), "does not match"},
        {"image size overflows", hugeClaim(5, 2147483647), "does not match"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = c.bytes;
        QuarvexFile reader(bytes);
        EXPECT_FALSE(reader.load());
        EXPECT_NE(reader.error().find(c.message), std::string::npos) << reader.error();
    }
}

/// The largest resident size of this process so far, in bytes.
size_t qvfPeakResidentBytes()
{
    // Linux reports this value in KiB, hence the factor. It is a high-water mark that never falls,
    // so two readings show only whether the peak rose in between.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return size_t(usage.ru_maxrss) * 1024;
}

TEST(QuarvexFileTest, SizeClaimsCostNoMoreMemoryThanTheFileHolds)
{
    // 100 KB of stored header bytes claiming a 1 GiB zstd header, and a real header whose declared
    // size is larger or smaller than what its stream decodes to.
    std::vector<uint8_t> claim
        = {0x89, 'Q', 'V', 'F', '\r', '\n', 0x1A, '\n', 1, 0, 0, 0, 1, 0, 0, 0};
    // The prefix plus 100 KiB of filler. Codec 1 in byte 12 marks the header as zstd, so the
    // decoded size may differ from the stored one, as it does here.
    claim.resize(32 + 100 * 1024, 0x28);
    putU64(claim, 16, 100 * 1024);
    putU64(claim, 24, uint64_t(1) << 30);

    auto set = richSet(PixelType::Int16, 2);
    std::vector<uint8_t> good;
    QuarvexFile writer(good);
    ASSERT_TRUE(writer.save({set.get()}));
    // Reads the decoded header size back from bytes 24 to 31, beginning with the highest byte
    // because the number is stored lowest byte first.
    uint64_t headerRaw = 0;
    for (int i = 7; i >= 0; --i)
        headerRaw = (headerRaw << 8) | good[24 + size_t(i)];
    // Changes the declared size only; the compressed header stays valid. An error of a single byte
    // in either direction must be noticed.
    auto withHeaderRaw = [&](uint64_t raw) {
        std::vector<uint8_t> b = good;
        putU64(b, 24, raw);
        return b;
    };

    // A few kilobytes that really expand to a 60 MiB header of tiny blocks: a tree of several
    // hundred megabytes if it were read.
    std::string tiny = "<properties name=\"qvf\" format=\"1\">";
    // Each element has 17 characters, so 60 MiB of text hold about 3.7 million blocks, and a
    // parsed tree costs far more than the text.
    while (tiny.size() < (size_t(60) << 20))
        tiny += "<block name=\"b\"/>";
    tiny += "</properties>";
    std::vector<uint8_t> packed(ZSTD_compressBound(tiny.size()));
    packed.resize(ZSTD_compress(packed.data(), packed.size(), tiny.data(), tiny.size(), 1));
    std::vector<uint8_t> expanding
        = {0x89, 'Q', 'V', 'F', '\r', '\n', 0x1A, '\n', 1, 0, 0, 0, 1, 0, 0, 0};
    expanding.resize(32);
    putU64(expanding, 16, packed.size());
    putU64(expanding, 24, tiny.size());
    expanding.insert(expanding.end(), packed.begin(), packed.end());
    // Makes sure that the input really is small; otherwise the case would not test the ratio of
    // stored to decoded size.
    ASSERT_LT(expanding.size(), size_t(64) << 10);
    tiny.clear();
    tiny.shrink_to_fit();

    // Read after the inputs are built, so their cost is already in the baseline. All four readers
    // together may then raise the peak by less than 128 MiB, far below the 1 GiB that the first
    // input claims.
    const size_t peakBefore = qvfPeakResidentBytes();
    const std::pair<std::vector<uint8_t>, const char *> cases[] = {
        {claim, "exceeds the limit"},
        {expanding, "times its"},
        {withHeaderRaw(headerRaw + 1), "smaller than declared"},
        {withHeaderRaw(headerRaw - 1), "larger than declared"},
    };
    for (const auto &[input, message] : cases) {
        SCOPED_TRACE(message);
        std::vector<uint8_t> bytes = input;
        QuarvexFile reader(bytes);
        EXPECT_FALSE(reader.load());
        EXPECT_NE(reader.error().find(message), std::string::npos) << reader.error();
    }
    EXPECT_LT(qvfPeakResidentBytes(), peakBefore + (size_t(128) << 20));
}

/// One zstd frame declaring `content` bytes, made of the given block headers' blocks: raw blocks
/// of `rawBlocks` one-byte payloads, then `runs` run-length blocks of `runSize` zero bytes each.
std::vector<uint8_t> zstdFrame(uint64_t content, size_t rawBlocks, size_t runs, uint32_t runSize)
{
    // Magic, then a descriptor with an 8-byte content size and a single segment.
    std::vector<uint8_t> f = {0x28, 0xB5, 0x2F, 0xFD, 0xE0};
    for (int i = 0; i < 8; ++i)
        f.push_back(uint8_t(content >> (8 * i)));
    // A block header is three bytes, lowest first: bit 0 marks the last block, bits 1 and 2 give
    // the type and the size starts at bit 3. A final run of 131072 bytes is 0x100003, stored as 03
    // 00 10. A raw block has size 1 here, so either type is followed by a single byte and takes
    // four bytes in all.
    auto block = [&f](uint32_t type, uint32_t size, bool last, uint8_t byte) {
        const uint32_t header = (size << 3) | (type << 1) | (last ? 1u : 0u);
        for (int i = 0; i < 3; ++i)
            f.push_back(uint8_t(header >> (8 * i)));
        f.push_back(byte);
    };
    // Only the final block of the frame may carry the last flag, so the raw blocks set it just
    // when no runs follow.
    for (size_t i = 0; i < rawBlocks; ++i)
        block(0, 1, runs == 0 && i + 1 == rawBlocks, 0);
    for (size_t i = 0; i < runs; ++i)
        block(1, runSize, i + 1 == runs, 0);
    return f;
}

/// A file of one UInt8 frame of 512 × 256 × `slices` voxels (128 KiB a slice) whose zstd block is
/// `frame`, with the CRC of that many zero bytes.
std::vector<uint8_t> oneFrameFile(int slices, const std::vector<uint8_t> &frame)
{
    Properties header("qvf");
    Properties *item = header.addSubProperties("data");
    item->setParam("kind", std::string("imageset"));
    Properties *f = item->addSubProperties("frame");
    f->setParam("pixelType", int(PixelType::UInt8));
    f->setParam("width", 512);
    f->setParam("height", 256);
    f->setParam("slices", slices);
    f->setParam("channels", 1);
    f->setParam("spacing", Eigen::Vector3d(1, 1, 1));
    f->setParam("matrix", Eigen::Matrix4d(Eigen::Matrix4d::Identity()));
    f->setParam("block", 0);
    const std::string text = PropertiesIO::saveToString(header, PropertiesIO::XML, "qvf");
    std::vector<uint8_t> b = {0x89, 'Q', 'V', 'F', '\r', '\n', 0x1A, '\n', 1, 0, 0, 0, 0, 0, 0, 0};
    b.resize(32);
    putU64(b, 16, text.size());
    putU64(b, 24, text.size());
    b.insert(b.end(), text.begin(), text.end());
    // The block header always declares what the image needs. The zstd frame carries its own
    // content size, so a test can let the two disagree.
    const uint64_t raw = uint64_t(512) * 256 * uint64_t(slices);
    // Feeding the checksum one slice at a time gives the same result as a single pass over the
    // whole image, without allocating an image of up to 160 MiB.
    uLong crc = crc32(0L, Z_NULL, 0);
    const std::vector<uint8_t> zeros(size_t(128) << 10, 0);
    for (int z = 0; z < slices; ++z)
        crc = crc32(crc, zeros.data(), uInt(zeros.size()));
    const size_t at = b.size();
    b.resize(at + 24, 0);
    putU64(b, at, frame.size());
    putU64(b, at + 8, raw);
    b[at + 16] = 1;  // zstd
    // The checksum lies at offset 20 of the block header, lowest byte first.
    for (int i = 0; i < 4; ++i)
        b[at + 20 + size_t(i)] = uint8_t(crc >> (8 * i));
    b.insert(b.end(), frame.begin(), frame.end());
    return b;
}

/// A zstd header of about `stored` bytes that really decodes to `stored` × `ratio` bytes of
/// well-formed header text (a skippable frame pads the stored bytes to their count).
std::vector<uint8_t> expandingHeader(size_t stored, size_t ratio)
{
    // With the 5600 and 4090 used below this is 22,904,000 bytes of header text.
    const size_t raw = stored * ratio;
    std::string text = "<properties name=\"qvf\"><block name=\"metadata\">";
    const std::string tail = "</block></properties>";
    while (text.size() + tail.size() + 16 <= raw)
        text += "<block name=\"b\"/>";
    text.append(raw - text.size() - tail.size(), ' ');
    text += tail;
    std::vector<uint8_t> packed(ZSTD_compressBound(text.size()));
    packed.resize(ZSTD_compress(packed.data(), packed.size(), text.data(), text.size(), 19));
    // The compressed text must leave more than eight bytes free for the start of the padding
    // frame; otherwise the subtraction of 8 from the padding would wrap.
    EXPECT_LT(packed.size() + 8, stored);
    const size_t pad = stored - packed.size();
    // The magic of a skippable zstd frame, then the length of its content in four bytes, lowest
    // first. Only two of them are filled, so the padding has to stay below 64 KiB.
    const uint8_t skippable[8]
        = {0x50, 0x2A, 0x4D, 0x18, uint8_t(pad - 8), uint8_t((pad - 8) >> 8), 0, 0};
    packed.insert(packed.end(), skippable, skippable + 8);
    // Supplies the content of the skippable frame. A decoder passes over it, so it raises the
    // stored size without adding output.
    packed.resize(stored, 0);
    std::vector<uint8_t> b = {0x89, 'Q', 'V', 'F', '\r', '\n', 0x1A, '\n', 1, 0, 0, 0, 1, 0, 0, 0};
    b.resize(32);
    putU64(b, 16, packed.size());
    putU64(b, 24, text.size());
    b.insert(b.end(), packed.begin(), packed.end());
    return b;
}

TEST(QuarvexFileTest, SmallFilesClaimingLargeBlocksStayWithinTheirBound)
{
    // Files of a few kilobytes, read in a child whose address space can grow by 64 MiB only: a
    // claim beyond what the stored bytes can really decode to is refused before anything is
    // allocated, and what they really hold loads within the bound (32768 times the stored bytes
    // of a zstd block; 1024 times those of a header).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer reserves more address space than the limit allows";
#endif
    constexpr size_t kHeadroom = size_t(64) << 20;
    // 128 KiB is the largest size a zstd block may have, and also one slice of the images built
    // here.
    const uint32_t kFullBlock = uint32_t(128) << 10;
    struct Case
    {
        const char *what;
        std::vector<uint8_t> bytes;
        const char *message;  // empty: loads, all zero
    };
    // The sizes are chosen close to the bound. 1300 raw blocks take 5213 bytes with the frame
    // header, so 160 MiB is about 32183 times that and passes the ratio check; only adding up the
    // blocks reveals the lie. In the last case 1037 bytes really give 32 MiB, about 32357 times as
    // much, and must load.
    const Case cases[] = {
        // 5.2 KB of one-byte raw blocks claiming 160 MiB, within 32768 times the stored bytes
        // but far beyond the 1300 bytes the blocks give.
        {"a frame claiming 160 MiB with 1300 bytes in raw blocks",
         oneFrameFile(1280, zstdFrame(uint64_t(160) << 20, 1300, 0, 0)),
         "claims more than its blocks hold"},
        {"a frame claiming less than its run-length blocks give",
         oneFrameFile(2, zstdFrame(uint64_t(128) << 10, 0, 2, kFullBlock)),
         "claims less than its blocks hold"},
        {"a run-length block larger than a zstd block",
         oneFrameFile(2, zstdFrame(uint64_t(256) << 10, 0, 1, 2 * kFullBlock)), "bad block"},
        {"a 5.6 KB header expanding 4090 times", expandingHeader(5600, 4090), "times its"},
        {"1 KB of run-length blocks giving 32 MiB really held",
         oneFrameFile(256, zstdFrame(uint64_t(32) << 20, 0, 256, kFullBlock)), ""},
    };
    for (const Case &c : cases)
        ASSERT_LT(c.bytes.size(), size_t(6000)) << c.what;
    // Runs in the child process, so the limit ends with it. Exit code 1 stands for a wrong result,
    // 2 for a limit that could not be set and 3 for one that had no effect.
    const auto readUnderLimit = [&] {
        const rlimit limit{Testing::mappedBytes() + kHeadroom, RLIM_INFINITY};
        if (::setrlimit(RLIMIT_AS, &limit) != 0)
            std::_Exit(2);
        // Failures are counted instead of ending the child at the first, so that standard error
        // names each case that went wrong.
        int failures = 0;
        for (const Case &c : cases) {
            std::vector<uint8_t> bytes = c.bytes;
            QuarvexFile reader(bytes);
            const auto list = reader.load();
            bool good = false;
            // A refusal needs both a null result and the expected text, so running out of memory
            // with some other message does not count as a pass.
            if (*c.message) {
                good = !list && reader.error().find(c.message) != std::string::npos;
            } else if (list && list->size() == 1) {
                const auto *set = dynamic_cast<const SharedImageSet *>(list->get(0));
                // Each step falls back to null, so an unexpected result is reported as a failed
                // case and does not crash the child.
                const MemImage *mem = set && set->size() == 1 ? set->get(0)->mem() : nullptr;
                const auto *p = mem ? static_cast<const uint8_t *>(mem->rawPointer()) : nullptr;
                // 32 MiB of voxels fit into the 64 MiB of headroom once but not twice, so this
                // also limits the copies made while decoding.
                good = p && mem->byteSize() == (size_t(32) << 20)
                       && std::all_of(p, p + mem->byteSize(), [](uint8_t v) { return v == 0; });
            }
            if (!good) {
                std::fprintf(stderr, "%s: %s\n", c.what, list ? "loaded" : reader.error().c_str());
                ++failures;
            }
        }
        // The limit is real: a gigabyte cannot be had.
        void *probe = std::malloc(size_t(1) << 30);
        std::_Exit(failures ? 1 : probe ? 3 : 0);
    };
    EXPECT_EXIT(readUnderLimit(), ::testing::ExitedWithCode(0), "");
}

TEST(QuarvexFileTest, HeadersCompressingFurtherThanTheReaderTakesAreStoredRaw)
{
    // 16 MiB of one property: zstd would pack the header far beyond what a header may expand,
    // so the writer stores it as it is and the file reads back.
    auto set = richSet(PixelType::UInt8, 1);
    // The repeated letter is an extreme case for compression, and being part of the set's
    // properties it ends up in the header and not in a data block.
    set->properties().setParam("note", std::string(size_t(16) << 20, 'a'));
    std::vector<uint8_t> bytes;
    QuarvexFile writer(bytes);
    ASSERT_TRUE(writer.save({set.get()}));
    // Byte 12 of the prefix holds the header codec, and 0 means stored raw. The default options
    // are in use, so this choice is the writer's own.
    EXPECT_EQ(bytes[12], 0) << "header codec";
    QuarvexFile reader(bytes);
    const auto list = reader.load();
    ASSERT_TRUE(list) << reader.error();
    const auto *loaded = dynamic_cast<const SharedImageSet *>(list->get(0));
    ASSERT_NE(loaded, nullptr);
    // The comparison includes the properties, so the 16 MiB text has to come back complete.
    expectSameSet(*set, *loaded);
}

}  // namespace
}  // namespace Quarvex
