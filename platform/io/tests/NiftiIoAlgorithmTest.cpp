/*
 * Sends small synthetic images through real NIfTI files and compares voxels, geometry, value
 * mapping and error texts. Helpers build images with predictable values and pass them through
 * save() and load(), or assemble raw file bytes with header() and gzip() so that broken or unusual
 * input reaches the reader. The last group of tests runs Python snippets with nibabel, which
 * checks reader and writer against an independent implementation and not just against each other.
 * The write hook used for failing writes is set through a static call, so a test that sets it has
 * to clear it again.
 */
#include <Quarvex/Core/AtomicFile.h>
#include <Quarvex/Data/DataSourceComponent.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/IO/FileLoader.h>
#include <Quarvex/IO/NiftiIoAlgorithm.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <Eigen/Geometry>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>

namespace Quarvex {
namespace {

namespace fs = std::filesystem;

// GoogleTest builds a new fixture object for each test, so files left by one test cannot reach
// another and file names may repeat between tests.
class NiftiIoTest : public ::testing::Test
{
protected:
    std::string path(const std::string &name) const { return m_dir.file(name); }

    Testing::TemporaryDirectory m_dir{"qvx-nifti"};
};

/// 4×3×2 int16 frame whose voxel (x, y, z) holds 100·z + 10·y + x + offset.
std::shared_ptr<SharedImage> rampFrame(int offset, const Eigen::Matrix4d &matrix)
{
    ImageDescriptor d(PixelType::Int16, 4, 3, 2);
    d.setSpacing(Eigen::Vector3d(0.5, 0.75, 2.0), true);
    auto mem = TypedImage<int16_t>::zeros(d);
    // The decimal digits spell the position: voxel (3, 2, 1) holds 123 plus the offset. A swapped
    // axis or a reversed slice order therefore changes the value a test reads.
    for (int z = 0; z < 2; ++z)
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x)
                mem->at(x, y, z) = int16_t(100 * z + 10 * y + x + offset);
    return std::make_shared<SharedImage>(std::move(mem), matrix);
}

// Gives the inverse of a rigid image-to-world transform, which is the form the tests hand to
// SharedImage as its matrix. The oblique axis tilts all three image axes, so a transposed rotation
// or a wrong sign cannot go unnoticed as it could with an identity pose.
Eigen::Matrix4d somePose()
{
    Eigen::Matrix4d imageToWorld = Eigen::Matrix4d::Identity();
    // AngleAxisd needs a unit axis; without normalized() the result would not be a rotation
    // matrix.
    imageToWorld.topLeftCorner<3, 3>()
        = Eigen::AngleAxisd(0.3, Eigen::Vector3d(1, 2, 3).normalized()).toRotationMatrix();
    imageToWorld.topRightCorner<3, 1>() = Eigen::Vector3d(10, -20, 30);
    return imageToWorld.inverse();
}

// Passing `reuse` lets the caller question the algorithm after the load, for example about
// loadedLeftHanded(); otherwise a local one is used and dropped. Callers must check the result for
// null before using it.
std::unique_ptr<SharedImageSet> load(const std::string &file, NiftiIoAlgorithm *reuse = nullptr)
{
    NiftiIoAlgorithm own;
    NiftiIoAlgorithm &loader = reuse ? *reuse : own;
    loader.setLocation(file);
    loader.compute();
    if (loader.status() != Algorithm::Success) {
        // ADD_FAILURE records the failure and goes on, which works in a function that returns a
        // value; the ASSERT macros need a void function.
        ADD_FAILURE() << loader.statusText();
        return nullptr;
    }
    return loader.takeOutput().extractFirstImage();
}

// Hands back the status instead of asserting on it, so that tests which expect a refused or
// failing write can use the same helper.
int save(SharedImageSet &set, const std::string &file, bool leftHanded = false)
{
    NiftiIoAlgorithm writer(DataList{&set});
    writer.setLocation(file);
    writer.setExportLeftHanded(leftHanded);
    writer.compute();
    return writer.status();
}

// Gives the first interpreter that can import both modules, or an empty string when none can; the
// NibabelInterop fixture skips its tests in that case.
std::string python()
{
    // The distribution's interpreter carries nibabel; a user-installed one may not.
    for (const char *candidate : {"/usr/bin/python3", "python3"}) {
        const std::string probe
            = std::string(candidate) + " -c 'import nibabel, numpy' >/dev/null 2>&1";
        // system() gives 0 here only if the shell found the interpreter and both imports
        // succeeded, so a missing python3 and a missing module are handled alike.
        if (std::system(probe.c_str()) == 0)
            return candidate;
    }
    return {};
}

/// Runs a Python snippet with nibabel and returns what it printed.
std::string runPython(const std::string &py, const std::string &script, const fs::path &dir)
{
    const fs::path file = dir / "script.py";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // script before the interpreter opens it. Each call overwrites the script of the previous one.
    std::ofstream(file) << script;
    std::string out;
    // Standard error is merged into the output, so a Python traceback ends up in the returned
    // text. The exit code is not looked at: callers notice a failed script because its output does
    // not parse or compare.
    FILE *pipe = ::popen((py + " " + file.string() + " 2>&1").c_str(), "r");
    char buf[4096];
    // Lines longer than the buffer arrive in several pieces and are joined again by the appending.
    // If popen failed, the loop is skipped and the result stays empty.
    while (pipe && fgets(buf, sizeof buf, pipe))
        out += buf;
    if (pipe)
        ::pclose(pipe);
    return out;
}

/// A minimal single-file NIfTI-1 header with the given dims for int16 voxels (nt, nu and nv
/// give the fourth to sixth dimension).
std::string header(int16_t nx, int16_t ny, int16_t nz, int16_t nt = 1, int16_t nu = 1,
                   int16_t nv = 1)
{
    // 348 header bytes plus the four extension bytes that follow them in a single-file NIfTI;
    // leaving those four at zero announces no extensions.
    std::string h(352, '\0');
    // Copies as many bytes as the argument's type has, in host byte order. The explicit int16_t,
    // int32_t and float arguments below therefore fix the width of each field.
    auto put = [&](size_t at, auto v) { std::memcpy(&h[at], &v, sizeof v); };
    put(0, int32_t(348));
    // The rank is the highest dimension above 1, but at least 3. With nt = 2 and nu = 3 it is 5;
    // with nt = 1, nu = 2 and nv = 2 it is 6, and the time dimension is still written as 1.
    const int16_t rank = nv > 1 ? 6 : nu > 1 ? 5 : nt > 1 ? 4 : 3;
    const int16_t dims[8] = {rank, nx, ny, nz, nt, nu, nv, 1};
    std::memcpy(&h[40], dims, sizeof dims);
    // Data type and bits per voxel have to agree: code 4 is signed 16-bit, followed by its 16
    // bits.
    put(70, int16_t(4));
    put(72, int16_t(16));
    const float pixdim[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    std::memcpy(&h[76], pixdim, sizeof pixdim);
    // The voxel offset equals the length of this string, so a test simply appends its voxel bytes.
    put(108, 352.0f);
    std::memcpy(&h[344], "n+1\0", 4);
    return h;
}

std::string gzip(const std::string &data)
{
    // compressBound() covers the zlib wrapper; the extra 64 bytes leave room for the larger gzip
    // header and trailer. With that much space a single deflate() call with Z_FINISH can complete
    // the stream.
    std::string out(compressBound(uLong(data.size())) + 64, '\0');
    z_stream zs{};
    // Adding 16 to the window bits of 15 makes zlib write a gzip wrapper in place of its own.
    deflateInit2(&zs, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    zs.avail_in = uInt(data.size());
    zs.next_out = reinterpret_cast<Bytef *>(out.data());
    zs.avail_out = uInt(out.size());
    deflate(&zs, Z_FINISH);
    // Cuts the buffer to the bytes really produced; the unused tail would otherwise follow the
    // stream as garbage.
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

/// Every member of a gzip file decoded one after the other, as gzip itself reads a file.
std::string gunzip(const std::string &data)
{
    std::string out;
    z_stream zs{};
    inflateInit2(&zs, 15 + 16);
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    zs.avail_in = uInt(data.size());
    char buf[1 << 16];
    // Each pass offers a fresh 64 KiB buffer and appends whatever was filled. Z_OK means there may
    // be more to come, and any code other than that or a finished member with input left ends the
    // loop.
    for (;;) {
        zs.next_out = reinterpret_cast<Bytef *>(buf);
        zs.avail_out = sizeof buf;
        const int rc = inflate(&zs, Z_NO_FLUSH);
        out.append(buf, sizeof buf - zs.avail_out);
        // At the end of one member the remaining input belongs to the next. inflateReset() clears
        // the decoder state but keeps the input position, so decoding goes on where the last
        // member stopped.
        if (rc == Z_STREAM_END && zs.avail_in > 0 && inflateReset(&zs) == Z_OK)
            continue;
        if (rc != Z_OK)
            break;
    }
    // A decoding error that leaves input unread replaces the result by a marker text, which then
    // cannot compare equal to the expected file.
    const bool complete = zs.avail_in == 0;
    inflateEnd(&zs);
    return complete ? out : std::string("not one gzip stream");
}

/// Two frames of 256×256×40 int16 (5 MiB each, so several compressed blocks per frame) with
/// values that compress like image data, not like a constant.
std::unique_ptr<SharedImageSet> largeTwoFrameSet()
{
    auto set = std::make_unique<SharedImageSet>();
    for (int t = 0; t < 2; ++t) {
        // The memory may start uninitialized because the loop below writes each element.
        auto mem
            = TypedImage<int16_t>::uninitialized(ImageDescriptor(PixelType::Int16, 256, 256, 40));
        // A different seed per frame gives the two frames different noise.
        uint32_t state = 12345u + uint32_t(t);
        int16_t *p = mem->pointer();
        for (size_t i = 0; i < mem->elements(); ++i) {
            // A linear congruential generator; the unsigned arithmetic wraps modulo 2^32 by
            // definition, so the sequence is the same on each run.
            state = state * 1664525u + 1013904223u;
            // A ramp along x from 0 to 765, plus 0 to 15 of noise from the top four bits, minus
            // 1000 for the second frame. The sum is formed in unsigned 64-bit arithmetic, and the
            // cast to int16_t turns the wrapped value back into the negative one.
            p[i] = int16_t((i % 256) * 3 + (state >> 28) - 1000 * t);
        }
        set->add(std::make_shared<SharedImage>(std::move(mem), somePose()));
    }
    return set;
}

// Compares the frame count and raw bytes only; pixel type, spacing, matrix and value mapping play
// no part. The byte sizes are compared first so that memcmp never runs past the shorter buffer.
bool sameVoxels(const SharedImageSet &a, const SharedImageSet &b)
{
    if (a.size() != b.size())
        return false;
    for (int t = 0; t < a.size(); ++t) {
        const MemImage &x = *a.mem(t);
        const MemImage &y = *b.mem(t);
        if (x.byteSize() != y.byteSize()
            || std::memcmp(x.rawPointer(), y.rawPointer(), x.byteSize()) != 0)
            return false;
    }
    return true;
}

// Three frames with one pose go out and come back, once plain and once compressed. The loader sees
// nothing but the file, so what matches afterwards was really stored in it.
TEST_F(NiftiIoTest, RoundTripKeepsVoxelsGeometryFramesAndValueMapping)
{
    for (const char *name : {"volume.nii", "volume.nii.gz"}) {
        SCOPED_TRACE(name);
        SharedImageSet set;
        for (int t = 0; t < 3; ++t)
            set.add(rampFrame(1000 * t, somePose()));
        // With original = stored / scale − shift, a stored 123 stands for 61.5 − 1024 = −962.5.
        for (const auto &frame : set.frames())
            frame->setShiftScale(1024.0, 2.0);
        ASSERT_EQ(save(set, path(name)), Algorithm::Success);

        auto loaded = load(path(name));
        ASSERT_TRUE(loaded);
        ASSERT_EQ(loaded->size(), 3);
        // The default of false makes a missing property fail as well.
        EXPECT_TRUE(loaded->properties().param("topDown", false));
        const auto *sources = loaded->components().get<DataSourceComponent>();
        ASSERT_TRUE(sources);
        EXPECT_EQ(sources->sources().at(0).ioAlgorithmName, "IO.NiftiIo");
        for (int t = 0; t < 3; ++t) {
            const SharedImage &frame = *loaded->get(t);
            EXPECT_EQ(frame.descriptor().pixelType, PixelType::Int16);
            EXPECT_TRUE(frame.descriptor().spacing.isApprox(Eigen::Vector3d(0.5, 0.75, 2.0)))
                << frame.descriptor().spacing.transpose();
            // NIfTI-1 keeps slope, intercept and orientation as 32-bit floats, so scale, shift and
            // matrix are compared with tolerances, whereas the integer voxels must match exactly.
            EXPECT_NEAR(frame.descriptor().scale, 2.0, 1e-6);
            EXPECT_NEAR(frame.descriptor().shift, 1024.0, 1e-3);
            EXPECT_TRUE(frame.matrix().isApprox(somePose(), 1e-5)) << frame.matrix();
            // The last voxel of each frame: 123, 1123 and 2123. It tells both the position inside
            // a frame and the order of the frames.
            EXPECT_EQ(frame.mem()->valueAt(3, 2, 1), 1000 * t + 123);
        }
    }
}

TEST_F(NiftiIoTest, LargeCompressedFilesAreOneGzipStreamAndReadBackEqual)
{
    const auto owned = largeTwoFrameSet();
    SharedImageSet &set = *owned;
    for (bool leftHanded : {false, true}) {
        SCOPED_TRACE(leftHanded ? "left-handed" : "right-handed");
        // Both passes write to the same two names, so the bytes reused after the loop are those of
        // the left-handed file.
        ASSERT_EQ(save(set, path("big.nii"), leftHanded), Algorithm::Success);
        ASSERT_EQ(save(set, path("big.nii.gz"), leftHanded), Algorithm::Success);
        // What any gzip reader decodes is byte for byte the uncompressed file.
        const std::string compressed = Testing::readFileBytes(path("big.nii.gz"));
        // Wrapping the comparison in EXPECT_TRUE keeps a failure from printing two strings of
        // about 10 MiB.
        EXPECT_TRUE(gunzip(compressed) == Testing::readFileBytes(path("big.nii")));

        auto plain = load(path("big.nii"));
        auto loaded = load(path("big.nii.gz"));
        ASSERT_TRUE(plain && loaded);
        EXPECT_TRUE(sameVoxels(*loaded, *plain));
        // Only the right-handed file is compared with the set in memory; the left-handed one is
        // compared with its uncompressed twin.
        if (!leftHanded) {
            EXPECT_TRUE(sameVoxels(*loaded, set));
        }
    }

    // A damaged block or a missing tail is refused, never loaded with holes.
    const std::string good = Testing::readFileBytes(path("big.nii.gz"));
    std::string flipped = good;
    // Exactly one bit changes, in the middle of the file and so inside compressed data. Of the cut
    // variants below, one loses its last 1000 bytes and the other its whole second half.
    flipped[good.size() / 2] = char(flipped[good.size() / 2] ^ 0x40);
    const struct
    {
        const char *name;
        std::string bytes;
    } damaged[] = {{"flipped.nii.gz", flipped},
                   {"cut.nii.gz", good.substr(0, good.size() - 1000)},
                   {"cut_at_block.nii.gz", good.substr(0, good.size() / 2)}};
    for (const auto &c : damaged) {
        SCOPED_TRACE(c.name);
        Testing::writeFileBytes(path(c.name), c.bytes);
        NiftiIoAlgorithm loader;
        loader.setLocation(path(c.name));
        loader.compute();
        EXPECT_EQ(loader.status(), Algorithm::Error);
        // After an error the output list must be empty, so a caller cannot pick up a partly
        // decoded image.
        EXPECT_EQ(loader.takeOutput().size(), 0);
    }
}

TEST_F(NiftiIoTest, ExportToPixelTypeConvertsWithClamping)
{
    auto mem = TypedImage<int16_t>::zeros(ImageDescriptor(PixelType::Int16, 3, 1, 2));
    // −5, 300 and 1000 lie outside uint8 and must become 0, 255 and 255; plain truncation would
    // give 251, 44 and 232. The values 0 and 255 sit on the limits and must stay as they are.
    const int16_t values[6] = {-5, 7, 300, 0, 255, 1000};
    std::copy(values, values + 6, mem->pointer());
    SharedImageSet set(std::move(mem));
    NiftiIoAlgorithm writer(DataList{&set});
    writer.setLocation(path("bytes.nii"));
    writer.setExportToPixelType(PixelType::UInt8);
    writer.compute();
    ASSERT_EQ(writer.status(), Algorithm::Success);
    auto loaded = load(path("bytes.nii"));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->get(0)->descriptor().pixelType, PixelType::UInt8);
    const int expected[6] = {0, 7, 255, 0, 255, 255};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(loaded->mem(0)->valueAtIndex(size_t(i)), expected[i]) << i;
}

TEST_F(NiftiIoTest, EachWritableLayoutReadsBackWithItsTypeAndChannels)
{
    struct Case
    {
        PixelType written;
        int channels;
        PixelType read;
    };
    // Two rows do not come back as written: NIfTI has no half-precision type, so Half is read as
    // Float, and three Int8 channels return as UInt8 because the format's RGB type is unsigned.
    const Case cases[] = {
        {PixelType::UInt8, 1, PixelType::UInt8}, {PixelType::Int8, 1, PixelType::Int8},
        {PixelType::Int16, 1, PixelType::Int16}, {PixelType::UInt16, 1, PixelType::UInt16},
        {PixelType::Int32, 1, PixelType::Int32}, {PixelType::UInt32, 1, PixelType::UInt32},
        {PixelType::Float, 1, PixelType::Float}, {PixelType::Double, 1, PixelType::Double},
        {PixelType::Half, 1, PixelType::Float},  {PixelType::UInt8, 3, PixelType::UInt8},
        {PixelType::UInt8, 4, PixelType::UInt8}, {PixelType::Int8, 3, PixelType::UInt8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(int(c.written)) + " x" + std::to_string(c.channels));
        auto mem = MemImage::create(ImageDescriptor(c.written, 2, 2, 1, c.channels));
        ASSERT_TRUE(mem);
        // Marks the last channel of the last voxel. The value 7 is exact in each listed type, so
        // the conversions cannot blur it.
        mem->setValueAt(1, 1, 0, c.channels - 1, 7.0);
        SharedImageSet set(std::move(mem));
        ASSERT_EQ(save(set, path("layout.nii")), Algorithm::Success);
        auto loaded = load(path("layout.nii"));
        ASSERT_TRUE(loaded);
        const ImageDescriptor &d = loaded->get(0)->descriptor();
        EXPECT_EQ(d.pixelType, c.read);
        EXPECT_EQ(d.channels, c.channels);
        // Channels are interleaved, so the marked element is the last one: index 11 for three
        // channels, 15 for four. A planar or shortened read would not find the 7 there.
        EXPECT_EQ(loaded->mem(0)->valueAtIndex(size_t(4 * c.channels - 1)), 7.0);
    }

    // Two integer channels have no layout among those above, and the writer has to refuse them
    // instead of writing something else.
    SharedImageSet twoChannels(MemImage::create(ImageDescriptor(PixelType::Int16, 2, 2, 1, 2)));
    EXPECT_NE(save(twoChannels, path("two.nii")), Algorithm::Success);
}

TEST_F(NiftiIoTest, BrokenFilesGiveClearErrors)
{
    const std::string voxels(4 * 4 * 4 * 2, '\x01');
    struct Case
    {
        const char *name;
        std::string bytes;
        const char *expected;
    };
    const std::string fullGzip = gzip(header(4, 4, 4) + voxels);
    // The last 12 bytes are the 8-byte gzip trailer and 4 bytes of compressed data, so the stream
    // itself stops early and not just its checksum.
    const std::string truncatedGzip = fullGzip.substr(0, fullGzip.size() - 12);
    // A header claiming 10^12 voxels must be refused from the sizes alone, before allocating.
    // Headers left to ITK (an unknown magic, an unknown data type) whose orientation is not a
    // finite number must be refused before ITK sees them: it ends the process on them.
    const auto unusableOrientation = [&](const char *magic, int16_t datatype) {
        // Starts from a valid file and overwrites the magic, the data type and one number of the
        // sform. The sform code must be non-zero, since otherwise the NaN in the last element of
        // the third row would belong to an unused matrix.
        std::string bytes = header(4, 4, 4) + voxels;
        std::memcpy(&bytes[344], magic, 4);
        const int16_t sformCode = 1;
        std::memcpy(&bytes[254], &sformCode, 2);
        std::memcpy(&bytes[70], &datatype, 2);
        const float notANumber = std::numeric_limits<float>::quiet_NaN();
        std::memcpy(&bytes[324], &notANumber, 4);
        return bytes;
    };
    // Each row is meant to fail at one particular check. The plain truncated file holds 50 of its
    // 128 voxel bytes, and the 400 letters are long enough to pass the length check and reach the
    // one for the format.
    const Case cases[] = {
        {"nan_sform_magic.nii", unusableOrientation("n+2\0", 4), "not usable numbers"},
        {"nan_sform_type.nii", unusableOrientation("n+1\0", 1536), "not usable numbers"},
        {"truncated_plain.nii", header(4, 4, 4) + voxels.substr(0, 50), "truncated"},
        {"truncated_gzip.nii.gz", truncatedGzip, "truncated"},
        {"huge_plain.nii", header(10000, 10000, 10000) + voxels, "header needs"},
        {"huge_gzip.nii.gz", gzip(header(10000, 10000, 10000) + voxels), "header needs"},
        {"not_nifti.nii", std::string(400, 'x'), "not a NIfTI"},
        {"empty.nii", std::string(), "too short"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Testing::writeFileBytes(path(c.name), c.bytes);
        NiftiIoAlgorithm loader;
        loader.setLocation(path(c.name));
        loader.compute();
        EXPECT_EQ(loader.status(), Algorithm::Error);
        // Looks for a characteristic fragment, so the message may be reworded around it; a
        // mismatch prints the full text.
        EXPECT_NE(loader.statusText().find(c.expected), std::string::npos) << loader.statusText();
        EXPECT_EQ(loader.takeOutput().size(), 0);
    }
}

TEST_F(NiftiIoTest, FifthDimensionBecomesChannelsAndHigherOnesAreRefusedWithTheReason)
{
    // 3x2x1 voxels, 2 time points, 3 components, stored component-major as NIfTI lays them out:
    // the value tells component, time point and voxel.
    std::string voxels;
    for (int c = 0; c < 3; ++c)
        for (int t = 0; t < 2; ++t)
            for (int i = 0; i < 6; ++i) {
                // Component 2, time point 1, voxel 5 gives 215. Each digit has its own meaning, so
                // a mix-up of the three loops shows directly in the number.
                const int16_t v = int16_t(100 * c + 10 * t + i);
                voxels.append(reinterpret_cast<const char *>(&v), 2);
            }
    Testing::writeFileBytes(path("vector.nii"), header(3, 2, 1, 2, 3) + voxels);
    Testing::writeFileBytes(path("vector.nii.gz"), gzip(header(3, 2, 1, 2, 3) + voxels));
    for (const char *name : {"vector.nii", "vector.nii.gz"}) {
        SCOPED_TRACE(name);
        const auto set = load(path(name));
        ASSERT_NE(set, nullptr);
        ASSERT_EQ(set->size(), 2);
        for (int t = 0; t < 2; ++t) {
            const auto *mem = set->get(t)->mem()->as<int16_t>();
            ASSERT_NE(mem, nullptr);
            ASSERT_EQ(mem->descriptor().channels, 3);
            // The file keeps components slowest, memory keeps them fastest. The value 215 is
            // element 35 of the file (2·12 + 1·6 + 5) and must arrive in frame 1 at index 17 (5·3
            // + 2).
            for (int i = 0; i < 6; ++i)
                for (int c = 0; c < 3; ++c)
                    EXPECT_EQ(mem->pointer()[i * 3 + c], 100 * c + 10 * t + i)
                        << "frame " << t << " voxel " << i << " component " << c;
        }
    }

    // 3·2·1·1·2·2 is 24 voxels or 48 bytes, exactly what is appended. The file is therefore
    // complete, and the refusal can only come from the number of dimensions.
    Testing::writeFileBytes(path("six.nii"),
                            header(3, 2, 1, 1, 2, 2) + voxels.substr(0, 6 * 4 * 2));
    NiftiIoAlgorithm loader;
    loader.setLocation(path("six.nii"));
    loader.compute();
    EXPECT_EQ(loader.status(), Algorithm::Error);
    EXPECT_EQ(loader.statusText(), "NIfTI images of more than five dimensions cannot be loaded "
                                   "(the file holds 3x2x1x1x2x2x1 voxels)");
}

TEST_F(NiftiIoTest, HugeHeadersAreRefusedUnderAnAddressSpaceLimit)
{
    // Headers claiming 2 TB of voxels: refused from the sizes alone, so a process that cannot
    // map even 256 MiB more still gets the reason instead of an allocation failure.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer reserves more address space than the limit allows";
#endif
    const std::string claim = header(10000, 10000, 10000) + std::string(64, '\x01');
    Testing::writeFileBytes(path("huge.nii"), claim);
    Testing::writeFileBytes(path("huge.nii.gz"), gzip(claim));
    // Runs in the child process that EXPECT_EXIT creates, so the limit does not touch the other
    // tests. Exit codes tell the outcome: 0 as expected, 1 a wrong load result, 2 the limit could
    // not be set, 3 the limit had no effect.
    const auto loadUnderLimit = [this] {
        const rlimit limit{Testing::mappedBytes() + (size_t(256) << 20), RLIM_INFINITY};
        if (::setrlimit(RLIMIT_AS, &limit) != 0)
            std::_Exit(2);
        for (const char *name : {"huge.nii", "huge.nii.gz"}) {
            NiftiIoAlgorithm loader;
            loader.setLocation(path(name));
            loader.compute();
            if (loader.status() != Algorithm::Error
                || loader.statusText().find("header needs") == std::string::npos) {
                std::fprintf(stderr, "%s: %s\n", name, loader.statusText().c_str());
                // _Exit runs no destructors or exit handlers, so the child does not delete the
                // temporary directory that the parent still uses.
                std::_Exit(1);
            }
        }
        // The limit is real: a gigabyte cannot be had.
        void *probe = std::malloc(size_t(1) << 30);
        std::_Exit(probe ? 3 : 0);
    };
    EXPECT_EXIT(loadUnderLimit(), ::testing::ExitedWithCode(0), "");
}

TEST_F(NiftiIoTest, FailedWriteLeavesTargetUntouched)
{
    const std::string target = path("keep.nii.gz");
    Testing::writeFileBytes(target, "previous bytes");
    SharedImageSet small(rampFrame(0, Eigen::Matrix4d::Identity()));
    // Many members: the write fails while later ones are still being compressed.
    const auto large = largeTwoFrameSet();
    // The hook lets a write pass while the bytes written so far are below failFrom. With 0 the
    // very first call fails; with 1 the first call passes and later ones fail.
    const struct
    {
        const char *name;
        SharedImageSet *set;
        size_t failFrom;
    } cases[] = {{"first write", &small, 0}, {"after the first members", large.get(), 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        AtomicFile::setWriteHookForTesting(
            [&c](const std::string &, size_t written, size_t) { return written < c.failFrom; });
        const int status = save(*c.set, target);
        // Cleared before the checks, because the reads and later tests in this process must not
        // run with the hook in place.
        AtomicFile::setWriteHookForTesting({});
        EXPECT_EQ(status, Algorithm::Error);
        EXPECT_EQ(Testing::readFileBytes(target), "previous bytes");
        // The target is the single entry left in the directory, which shows that no temporary file
        // stayed behind after the failure.
        EXPECT_EQ(std::distance(fs::directory_iterator(m_dir.path()), fs::directory_iterator()), 1);
    }
}

TEST_F(NiftiIoTest, FileLoaderPicksLoadersByKnownExtension)
{
    struct Case
    {
        const char *file;
        const char *extension;
        std::vector<std::string> loaders;
    };
    // None of these files exists yet, so the lookup works on the name alone. A two-part extension
    // is recognised even after further dots, and MHD is matched after lowercasing, unlike NII.GZ.
    const Case cases[] = {
        {"brain.nii.gz", "nii.gz", {"IO.NiftiIo"}},
        {"a.b.nii.gz", "nii.gz", {"IO.NiftiIo"}},
        {"brain.NII.GZ", "gz", {}},  // the "gz" rule is case-sensitive
        {"scan.MHD", "mhd", {"IO.MetaImageIo"}},
        {"slices.nhdr", "nhdr", {"IO.NrrdIo"}},
        {"photo.jpeg", "jpeg", {"IO.ImageIo"}},
        {"dump.raw", "raw", {"IO.RawImageIo"}},
        {"unknown.xyz", "xyz", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(IO::FileLoader::knownExtension(path(c.file)), c.extension);
        EXPECT_EQ(IO::FileLoader::findIoAlgorithms(path(c.file)), c.loaders);
    }

    SharedImageSet set(rampFrame(0, Eigen::Matrix4d::Identity()));
    ASSERT_EQ(save(set, path("brain.nii.gz")), Algorithm::Success);
    IO::FileLoader loader;
    ASSERT_TRUE(loader.load(path("brain.nii.gz"), 20));
    EXPECT_EQ(loader.status(), 0);
    EXPECT_EQ(loader.loadersUsed(), std::vector<std::string>{"IO.NiftiIo"});
    auto loaded = loader.takeOutput().extractFirstImage();
    ASSERT_TRUE(loaded);
    // The whole double extension is removed; stripping only the last part would leave "brain.nii".
    EXPECT_EQ(loaded->name(), "brain");

    // Finding a loader for an extension does not mean the load succeeds: the table above maps
    // dump.raw to a loader, yet these four bytes are refused.
    Testing::writeFileBytes(path("dump.raw"), "0123");
    IO::FileLoader raw;
    EXPECT_FALSE(raw.load(path("dump.raw")));
    EXPECT_EQ(raw.status(), 1);
}

// Adds an interpreter to the fixture. GTEST_SKIP inside SetUp returns at once and also keeps the
// test body from running, so the bodies can rely on m_python being set.
class NibabelInterop : public NiftiIoTest
{
protected:
    void SetUp() override
    {
        m_python = python();
        if (m_python.empty())
            GTEST_SKIP() << "python3 with nibabel is not available; interoperability not checked";
        NiftiIoTest::SetUp();
    }
    std::string m_python;
};

TEST_F(NibabelInterop, NibabelReadsOurFilesWithTheSameVoxelsAndAffine)
{
    for (bool leftHanded : {false, true}) {
        SCOPED_TRACE(leftHanded ? "written left-handed" : "written right-handed");
        const std::string file = path(leftHanded ? "ours_lh.nii.gz" : "ours.nii.gz");
        SharedImageSet set(rampFrame(0, somePose()));
        // The stored 123 then means 123 / 4 + 5 = 35.75, a value that differs clearly from the raw
        // one.
        set.get(0)->setShiftScale(-5.0, 4.0);
        ASSERT_EQ(save(set, file, leftHanded), Algorithm::Success);

        // runPython() passes no arguments, so the script takes the path spliced into it. It
        // reports stored integers through get_unscaled() and mapped values through dataobj, which
        // lets a wrong slope be told from wrong voxels.
        const std::string out = runPython(m_python,
                                          R"(
import json, sys, nibabel as nib, numpy as np
img = nib.load(sys.argv[1] if len(sys.argv) > 1 else ')"
                                              + file + R"(')
data = img.dataobj.get_unscaled()
print(json.dumps({"affine": img.affine.tolist(), "shape": list(data.shape),
                  "v321": float(img.dataobj[3, 2, 1]), "raw321": int(data[3, 2, 1]),
                  "v320": float(img.dataobj[3, 2, 0]), "raw320": int(data[3, 2, 0])}))
)",
                                          m_dir.path());
        // Parsing without exceptions turns a traceback into a discarded value, and the next check
        // prints the text.
        const auto json = nlohmann::json::parse(out, nullptr, false);
        ASSERT_FALSE(json.is_discarded()) << out;
        EXPECT_EQ(json["shape"], nlohmann::json({4, 3, 2}));
        // nibabel's dataobj applies the slope: original = stored / scale − shift.
        const int k = leftHanded ? 0 : 1;
        EXPECT_EQ(json[leftHanded ? "raw320" : "raw321"].get<int>(), 123);
        EXPECT_NEAR(json[k == 1 ? "v321" : "v320"].get<double>(), 123 / 4.0 + 5.0, 1e-4);

        // The affine maps voxel (3, 2, k) of the file to the world point (RAS) of our voxel
        // (3, 2, 1), whichever way the slices were stored.
        Eigen::Matrix4d affine;
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                affine(r, c) = json["affine"][size_t(r)][size_t(c)].get<double>();
        // The library's world coordinates are LPS and nibabel's are RAS, which differ in the sign
        // of x and y; z is the same in both.
        const Eigen::Vector3d lps = set.get(0)->pixelToWorld(Eigen::Vector3d(3, 2, 1));
        const Eigen::Vector3d ras = (affine * Eigen::Vector4d(3, 2, k, 1)).head<3>();
        EXPECT_TRUE(ras.isApprox(Eigen::Vector3d(-lps.x(), -lps.y(), lps.z()), 1e-5))
            << ras.transpose() << " vs " << lps.transpose();
    }
}

TEST_F(NibabelInterop, NibabelReadsOurBlockCompressedFilesEqual)
{
    const auto owned = largeTwoFrameSet();
    SharedImageSet &set = *owned;
    ASSERT_EQ(save(set, path("big.nii.gz")), Algorithm::Success);
    // 64 bits wide because more than five million values of up to 1000 in size could exceed a
    // 32-bit sum.
    int64_t sum = 0;
    for (int t = 0; t < set.size(); ++t) {
        const auto *p = static_cast<const int16_t *>(set.mem(t)->rawPointer());
        for (size_t i = 0; i < set.mem(t)->elements(); ++i)
            sum += p[i];
    }
    const std::string out = runPython(m_python, R"(
import nibabel as nib, numpy as np
a = np.asanyarray(nib.load(')" + path("big.nii.gz") + R"(').dataobj.get_unscaled())
print(list(a.shape), int(a.astype(np.int64).sum()), int(a[7, 5, 3, 1]))
)",
                                      m_dir.path());
    const auto *p = static_cast<const int16_t *>(set.mem(1)->rawPointer());
    // Voxel (7, 5, 3) of the second frame is element 197895, as x runs fastest and then y. This
    // one position checks the axis order, which the sum cannot see.
    const int v = p[(3 * 256 + 5) * 256 + 7];
    // The whole output has to match, including the newline that print adds; a warning on standard
    // error would make it fail too.
    EXPECT_EQ(out, "[256, 256, 40, 2] " + std::to_string(sum) + " " + std::to_string(v) + "\n");
}

TEST_F(NibabelInterop, WeReadNibabelFilesLikeNibabel)
{
    // A 3-frame signed-16 volume with a left-handed affine and a slope, and a label map.
    const std::string out = runPython(m_python,
                                      R"(
import json, nibabel as nib, numpy as np
data = (np.arange(5 * 4 * 3 * 3).reshape((5, 4, 3, 3)) - 50).astype(np.int16)
affine = np.array([[-1.5, 0, 0, 10], [0, 2.0, 0, -7], [0, 0, 2.5, 3], [0, 0, 0, 1]])
img = nib.Nifti1Image(data, affine)
img.header.set_slope_inter(0.5, -10)
img.header['descrip'] = b'made by nibabel'
nib.save(img, ')" + path("frames.nii.gz") + R"(')
labels = np.zeros((6, 5, 4), np.int16); labels[1:3, 1:3, 1:3] = 7; labels[0, 0, 0] = -1
nib.save(nib.Nifti1Image(labels, np.diag([1.0, 1.0, 1.0, 1.0])), ')"
                                          + path("labels.nii") + R"(')
print(json.dumps({"world": (affine @ [4, 3, 2, 1]).tolist(), "value": int(data[4, 3, 2, 1])}))
)",
                                      m_dir.path());
    const auto json = nlohmann::json::parse(out, nullptr, false);
    ASSERT_FALSE(json.is_discarded()) << out;

    NiftiIoAlgorithm loader;
    auto frames = load(path("frames.nii.gz"), &loader);
    ASSERT_TRUE(frames);
    EXPECT_TRUE(loader.loadedLeftHanded());
    ASSERT_EQ(frames->size(), 3);
    const SharedImage &frame = *frames->get(1);
    // A positive determinant shows that the orientation really became right-handed and was not
    // just reported.
    EXPECT_GT((frame.matrix().topLeftCorner<3, 3>().determinant()), 0.0);
    EXPECT_TRUE(frame.descriptor().spacing.isApprox(Eigen::Vector3d(1.5, 2.0, 2.5)));
    // After the flip, z = 0 is file slice 2, so frame 1 holds 2·3 + 1 − 50 = −43 there, which
    // slope and intercept turn into −31.5.
    EXPECT_NEAR(frame.descriptor().toOriginal(frame.mem()->valueAt(0, 0, 0)),
                0.5 * (2 * 3 + 1 - 50) - 10, 1e-9);
    EXPECT_EQ(frames->properties().subProperties("MetaData")->param("descrip", std::string()),
              "made by nibabel");
    // The flip reversed the slices: file voxel (4, 3, 2) is now at z = 0 and keeps its world
    // position (LPS here, RAS in nibabel).
    EXPECT_EQ(frame.mem()->valueAt(4, 3, 0), json["value"].get<int>());
    const Eigen::Vector3d lps = frame.pixelToWorld(Eigen::Vector3d(4, 3, 0));
    EXPECT_NEAR(-lps.x(), json["world"][0].get<double>(), 1e-5);
    EXPECT_NEAR(-lps.y(), json["world"][1].get<double>(), 1e-5);
    EXPECT_NEAR(lps.z(), json["world"][2].get<double>(), 1e-5);

    auto labels = load(path("labels.nii"));
    ASSERT_TRUE(labels);
    EXPECT_EQ(labels->get(0)->descriptor().pixelType, PixelType::Int16);
    EXPECT_EQ(labels->get(0)->mem()->valueAt(2, 2, 2), 7);
    // The identity affine is right-handed, so nothing is flipped; a reversed slice order would
    // have moved this −1 to z = 3.
    EXPECT_EQ(labels->get(0)->mem()->valueAt(0, 0, 0), -1);
    EXPECT_EQ(labels->properties().param("originalPixelType", 0), int(PixelType::Int16));
}

}  // namespace
}  // namespace Quarvex
