/*
 * Writes volumes and pictures into a temporary folder and reads them back through the MetaImage,
 * NRRD, HDF5 and picture algorithms, comparing voxels, geometry and metadata. Other tests hand the
 * loaders headers and files that are damaged or claim more data than they have, and expect an
 * error status with a telling text. The load and save helpers wrap the call order the algorithms
 * are used with: set the location, compute, then look at the status and take the output. The last
 * two tests open the ITK back-end module itself, so that module must lie beside the IO library.
 * Files belong to one test, but peak memory is a figure for the whole process.
 */
#include "../src/ItkBackend.h"

#include <Quarvex/Core/SharedModule.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/IO/FileLoader.h>
#include <Quarvex/IO/HDF5IoAlgorithm.h>
#include <Quarvex/IO/ImageIoAlgorithm.h>
#include <Quarvex/IO/MetaImageIoAlgorithm.h>
#include <Quarvex/IO/NrrdIoAlgorithm.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <Eigen/Geometry>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace Quarvex {
namespace {

namespace fs = std::filesystem;

class ItkFileIoTest : public ::testing::Test
{
protected:
    // Gives the full name of a file in this test's folder; the file need not exist yet.
    std::string path(const std::string &name) const { return m_dir.file(name); }

    // GoogleTest builds a new fixture object for each test, so file names may repeat between
    // tests, and a test may count the files in its folder.
    Testing::TemporaryDirectory m_dir{"qvx-itkio"};
};

// Loads a file with the given algorithm and returns its first image set, or null after recording a
// failure. ASSERT macros work only in functions returning void, so the failure is added by hand
// and callers must check for null before using the result.
template <class Loader> std::unique_ptr<SharedImageSet> load(const std::string &file)
{
    Loader loader;
    loader.setLocation(file);
    loader.compute();
    if (loader.status() != Algorithm::Success) {
        ADD_FAILURE() << loader.statusText();
        return nullptr;
    }
    // The set is moved out of the loader's output, so the caller owns it and it outlives the
    // loader, which is destroyed on return.
    return loader.takeOutput().extractFirstImage();
}

// Writes one set with the given algorithm and returns the status, leaving it to the caller whether
// to stop the test. It also expects an empty status text, so it suits only writes that should
// succeed; a test of a refused write has to drive the writer itself.
template <class Writer> int save(SharedImageSet &set, const std::string &file, int compress = 0)
{
    Writer writer(DataList{&set});
    writer.setLocation(file);
    // The branch is dropped at compile time for the other writers, so they need no compress
    // member; for them the compress argument has no effect.
    if constexpr (std::is_same_v<Writer, MetaImageIoAlgorithm>)
        writer.compress.setValue(compress);
    writer.compute();
    EXPECT_EQ(writer.statusText(), "");
    return writer.status();
}

/// 3×2×2 voxels; voxel (x, y, z) holds x + 3·y + 6·z − 5 (some negative).
std::string rampBytes()
{
    // Twelve values from -5 to 6 at two bytes each give 24 bytes, a number the expected messages
    // further down rely on. The bytes are in the host's order, while the headers written here
    // declare little endian, so the tests assume a little-endian host.
    std::string bytes;
    for (int16_t v = -5; v < 7; ++v)
        bytes.append(reinterpret_cast<const char *>(&v), 2);
    return bytes;
}

TEST_F(ItkFileIoTest, HandWrittenHeadersLoadWithGeometryValuesAndModality)
{
    // Axes: x along +P, y along −L (= +R), z along +S; origin (1, 2, 3) mm, LPS.
    std::ofstream(path("vol.mhd")) << "ObjectType = Image\nNDims = 3\nBinaryData = True\n"
                                      "BinaryDataByteOrderMSB = False\nCompressedData = False\n"
                                      "TransformMatrix = 0 1 0 -1 0 0 0 0 1\nOffset = 1 2 3\n"
                                      "ElementSpacing = 0.5 1 2\nDimSize = 3 2 2\n"
                                      "Modality = MET_MOD_CT\nElementType = MET_SHORT\n"
                                      "ElementDataFile = vol.raw\n";
    // The stream is a temporary that is destroyed at the end of the statement, which flushes and
    // closes the file before a loader opens it.
    std::ofstream(path("vol.raw"), std::ios::binary) << rampBytes();
    std::ofstream(path("vol.nrrd"), std::ios::binary)
        << "NRRD0004\ntype: short\ndimension: 3\nspace: left-posterior-superior\n"
           "sizes: 3 2 2\nspace directions: (0,0.5,0) (-1,0,0) (0,0,2)\n"
           "kinds: domain domain domain\nendian: little\nencoding: raw\n"
           "space origin: (1,2,3)\n\n"
        << rampBytes();

    // Both files describe the same volume, so one set of expectations serves both loaders; only
    // the modality differs.
    struct Case
    {
        const char *file;
        std::unique_ptr<SharedImageSet> (*loader)(const std::string &);
        Modality modality;
    };
    // The MetaImage header names CT as its modality. The NRRD header has no such entry, so its set
    // is expected to come back as NA.
    const Case cases[] = {{"vol.mhd", &load<MetaImageIoAlgorithm>, Modality::CT},
                          {"vol.nrrd", &load<NrrdIoAlgorithm>, Modality::NA}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        auto set = c.loader(path(c.file));
        ASSERT_TRUE(set);
        EXPECT_EQ(set->modality(), c.modality);
        // The fallback is false, so this passes only if the loader itself has set the property.
        EXPECT_TRUE(set->properties().param("topDown", false));
        // The reference points into the set, which has to stay alive for the rest of the loop
        // body.
        const SharedImage &frame = *set->get(0);
        EXPECT_EQ(frame.descriptor().pixelType, PixelType::Int16);
        EXPECT_TRUE(frame.descriptor().spacing.isApprox(Eigen::Vector3d(0.5, 1, 2)));
        EXPECT_EQ(frame.mem()->valueAt(0, 0, 0), -5);
        // The last voxel in each direction: 2 + 3·1 + 6·1 − 5 = 6. A swapped axis or byte order
        // would give another value.
        EXPECT_EQ(frame.mem()->valueAt(2, 1, 1), 6);
        // From the origin (1, 2, 3), two x steps of 0.5 mm add (0, 1, 0), one y step adds (-1, 0,
        // 0) and one z step adds (0, 0, 2), which makes (0, 3, 5). The turned axes make a
        // transposed direction matrix show up here, where an identity matrix would hide it.
        EXPECT_TRUE(frame.pixelToWorld(Eigen::Vector3d(2, 1, 1)).isApprox(Eigen::Vector3d(0, 3, 5)))
            << frame.pixelToWorld(Eigen::Vector3d(2, 1, 1)).transpose();
        EXPECT_TRUE(
            frame.pixelToWorld(Eigen::Vector3d(0, 0, 0)).isApprox(Eigen::Vector3d(1, 2, 3)));
    }
}

TEST_F(ItkFileIoTest, WritersRoundTripFramesVoxelsAndPose)
{
    // A rotation about z by 0.7 radians plus a shift, so that neither a lost rotation nor a lost
    // origin goes unnoticed.
    Eigen::Matrix4d imageToWorld = Eigen::Matrix4d::Identity();
    imageToWorld.topLeftCorner<3, 3>() = Eigen::AngleAxisd(0.7, Eigen::Vector3d::UnitZ()).matrix();
    imageToWorld.topRightCorner<3, 1>() = Eigen::Vector3d(4, 5, 6);
    SharedImageSet set;
    // The frames differ in their voxels: voxel i holds i·(t + 1) − 20, so the 60 voxels run from
    // -20 to 39 in the first frame and from -20 to 98 in the second. Frames that are swapped or
    // written twice fail the comparison.
    for (int t = 0; t < 2; ++t) {
        ImageDescriptor d(PixelType::Int16, 5, 4, 3);
        d.setSpacing(Eigen::Vector3d(0.8, 0.9, 1.5), true);
        auto mem = TypedImage<int16_t>::zeros(d);
        for (size_t i = 0; i < mem->elements(); ++i)
            mem->pointer()[i] = int16_t(int(i) * (t + 1) - 20);
        // The image takes the matrix from world to image, hence the inverse; the same inverse is
        // expected back after loading.
        set.add(std::make_shared<SharedImage>(std::move(mem), imageToWorld.inverse()));
    }

    // The writer is a plain function pointer, which carries no default arguments. Callers must
    // therefore pass the compress value, even for formats where save ignores it.
    struct Case
    {
        const char *file;
        int (*writer)(SharedImageSet &, const std::string &, int);
        std::unique_ptr<SharedImageSet> (*loader)(const std::string &);
    };
    const Case cases[] = {
        {"out.mha", &save<MetaImageIoAlgorithm>, &load<MetaImageIoAlgorithm>},
        {"out.mhd", &save<MetaImageIoAlgorithm>, &load<MetaImageIoAlgorithm>},
        {"out.nrrd", &save<NrrdIoAlgorithm>, &load<NrrdIoAlgorithm>},
        {"out.h5", &save<HDF5IoAlgorithm>, &load<HDF5IoAlgorithm>},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        // Asks for compression, which reaches only the two MetaImage cases; that is why out.mhd
        // gets a .zraw data file beside it.
        ASSERT_EQ(c.writer(set, path(c.file), 1), Algorithm::Success);
        auto loaded = c.loader(path(c.file));
        ASSERT_TRUE(loaded);
        ASSERT_EQ(loaded->size(), 2);
        for (int t = 0; t < 2; ++t) {
            const SharedImage &frame = *loaded->get(t);
            EXPECT_TRUE(frame.descriptor().spacing.isApprox(Eigen::Vector3d(0.8, 0.9, 1.5)));
            // The pose is compared with a tolerance because it goes through an inversion and the
            // file's own way of writing numbers. The voxels below must match byte for byte.
            EXPECT_TRUE(frame.matrix().isApprox(imageToWorld.inverse(), 1e-9));
            EXPECT_EQ(std::memcmp(frame.mem()->rawPointer(), set.get(t)->mem()->rawPointer(),
                                  frame.mem()->byteSize()),
                      0);
        }
    }
    // The written files (out.mhd with its out.zraw) and no staging folders.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir.path()), fs::directory_iterator()), 5);
}

TEST_F(ItkFileIoTest, ShiftedStoredValuesAreWrittenAsTheIntensitiesTheyStandFor)
{
    // A CT stored unsigned (intensity = stored - 1024), one whose intensities need more than
    // 16 bits, and values stored at twice their size.
    struct Case
    {
        double shift, scale;
        std::vector<double> intensities;
    };
    // With shift 1024 the intensity 3071 is stored as 4095 and 40000 as 41024, both within 16
    // unsigned bits. As plain intensities, -1024 and 40000 fit together in no 16-bit type, signed
    // or unsigned. With scale 2 the value 32767.5 is stored as 65535, the largest uint16, and the
    // halves cannot be written as integers at all.
    const Case cases[] = {{1024.0, 1.0, {-1024.0, -1000.0, 0.0, 40.0, 3071.0, -1.0}},
                          {1024.0, 1.0, {-1024.0, -1000.0, 0.0, 40.0, 3071.0, 40000.0}},
                          {0.0, 2.0, {0.0, 0.5, 1.5, 20.0, 100.5, 32767.5}}};
    for (const Case &c : cases) {
        ImageDescriptor d(PixelType::UInt16, 3, 2, 1);
        d.shift = c.shift;
        d.scale = c.scale;
        auto mem = TypedImage<uint16_t>::zeros(d);
        for (size_t i = 0; i < c.intensities.size(); ++i)
            mem->pointer()[i] = uint16_t(d.toStored(c.intensities[i]));
        SharedImageSet set(std::move(mem));
        // The same two names are used for all three cases, so each save also has to replace the
        // file of the case before.
        for (const char *file : {"shifted.mhd", "shifted.nrrd"}) {
            SCOPED_TRACE(std::string(file) + " scale " + std::to_string(c.scale));
            const bool meta = std::string(file).find(".mhd") != std::string::npos;
            ASSERT_EQ(meta ? save<MetaImageIoAlgorithm>(set, path(file))
                           : save<NrrdIoAlgorithm>(set, path(file)),
                      Algorithm::Success);
            auto loaded
                = meta ? load<MetaImageIoAlgorithm>(path(file)) : load<NrrdIoAlgorithm>(path(file));
            ASSERT_TRUE(loaded);
            const SharedImage &frame = *loaded->get();
            // The stored value is turned back with the loaded frame's own descriptor. The writer
            // is thus free to choose another pixel type, shift or scale, as long as the
            // intensities come out the same. Exact comparison works because whole and half numbers
            // of this size have exact floating-point forms.
            for (size_t i = 0; i < c.intensities.size(); ++i)
                EXPECT_EQ(frame.descriptor().toOriginal(frame.mem()->valueAtIndex(i)),
                          c.intensities[i])
                    << i;
        }
    }
}

TEST_F(ItkFileIoTest, Hdf5HoldsAnImageWithItsLabelMapsInOneFile)
{
    // The rotation axis is oblique, so the direction matrix has no row or column of the identity
    // and each of its entries has to survive the file.
    Eigen::Matrix4d imageToWorld = Eigen::Matrix4d::Identity();
    imageToWorld.topLeftCorner<3, 3>()
        = Eigen::AngleAxisd(0.5, Eigen::Vector3d(0, 1, 1).normalized()).toRotationMatrix();
    imageToWorld.topRightCorner<3, 1>() = Eigen::Vector3d(4, -8, 15);
    SharedImageSet image;
    // Voxel i of frame t holds -7 + i + 100·t, so the twelve voxels run from -7 to 4 in the first
    // frame and from 93 to 104 in the second; the ranges do not overlap, so mixed-up frames are
    // noticed.
    for (int t = 0; t < 2; ++t) {
        ImageDescriptor d(PixelType::Int16, 3, 2, 2);
        d.setSpacing(Eigen::Vector3d(0.5, 0.75, 3.0), true);
        d.shift = 1024;
        auto mem = TypedImage<int16_t>::zeros(d);
        for (size_t i = 0; i < mem->elements(); ++i)
            mem->pointer()[i] = int16_t(-7 + int(i) + 100 * t);
        image.add(std::make_shared<SharedImage>(std::move(mem), imageToWorld.inverse()));
    }
    image.setName("scan");
    image.setModality(Modality::CT);
    SharedImageSet labels[2];
    // The two maps mark different voxels with different values: the first has 1 at (0, 1, 1), the
    // second 2 at (1, 1, 1). Swapping or merging them in the file would fail the byte comparison.
    for (int l = 0; l < 2; ++l) {
        ImageDescriptor d(PixelType::UInt8, 3, 2, 2);
        d.setSpacing(Eigen::Vector3d(0.5, 0.75, 3.0), true);
        auto mem = TypedImage<uint8_t>::zeros(d);
        mem->at(l, 1, 1) = uint8_t(l + 1);
        labels[l].add(std::make_shared<SharedImage>(std::move(mem), imageToWorld.inverse()));
        labels[l].setName(l == 0 ? "liver" : "lesion");
        labels[l].setModality(Modality::Label);
    }

    // The list holds plain pointers to the sets on the stack, which have to live until the writer
    // is done. Its order is also the order in which the sets are expected back.
    HDF5IoAlgorithm writer(DataList{&image, &labels[0], &labels[1]});
    writer.setLocation(path("all.h5"));
    writer.compute();
    ASSERT_EQ(writer.status(), Algorithm::Success) << writer.statusText();

    HDF5IoAlgorithm loader;
    loader.setLocation(path("all.h5"));
    loader.compute();
    ASSERT_EQ(loader.status(), Algorithm::Success) << loader.statusText();
    // Takes out all the sets, where the load helper would keep just the first one.
    const auto sets = loader.takeOutput().extractAllImages();
    ASSERT_EQ(sets.size(), 3u);
    const SharedImageSet *written[] = {&image, &labels[0], &labels[1]};
    // Loaded and written sets are matched by position, not by name, so this also checks that the
    // file keeps their order.
    for (size_t s = 0; s < 3; ++s) {
        SCOPED_TRACE(written[s]->name());
        EXPECT_EQ(sets[s]->name(), written[s]->name());
        EXPECT_EQ(sets[s]->modality(), written[s]->modality());
        ASSERT_EQ(sets[s]->size(), written[s]->size());
        for (int t = 0; t < written[s]->size(); ++t) {
            const SharedImage &a = *written[s]->get(t);
            const SharedImage &b = *sets[s]->get(t);
            EXPECT_TRUE(b.descriptor().isApprox(a.descriptor(), 0xff));
            EXPECT_TRUE(b.matrix().isApprox(a.matrix(), 1e-12));
            EXPECT_EQ(std::memcmp(a.mem()->rawPointer(), b.mem()->rawPointer(),
                                  a.descriptor().byteSize()),
                      0);
        }
    }

    // A single set keeps the layout other HDF5 readers know.
    ASSERT_EQ(save<HDF5IoAlgorithm>(labels[0], path("one.h5")), Algorithm::Success);
    const auto one = load<HDF5IoAlgorithm>(path("one.h5"));
    ASSERT_NE(one, nullptr);
    // The first label map marks voxel (0, 1, 1) with l + 1 = 1 for l = 0.
    EXPECT_EQ(one->get(0)->mem()->valueAt(0, 1, 1), 1);
}

TEST_F(ItkFileIoTest, PngKeepsRgbAndRefusesVolumes)
{
    // Five by four pixels with three channels of one byte each make the 60 bytes compared below.
    // The narrowing to uint8_t wraps values modulo 256.
    ImageDescriptor d(PixelType::UInt8, 5, 4, 1, 3);
    auto mem = TypedImage<uint8_t>::zeros(d);
    for (size_t i = 0; i < mem->elements(); ++i)
        mem->pointer()[i] = uint8_t(i * 7);
    SharedImageSet rgb(std::move(mem));
    ASSERT_EQ(save<ImageIoAlgorithm>(rgb, path("rgb.png")), Algorithm::Success);
    auto loaded = load<ImageIoAlgorithm>(path("rgb.png"));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->get(0)->descriptor().channels, 3);
    EXPECT_EQ(std::memcmp(loaded->mem(0)->rawPointer(), rgb.mem(0)->rawPointer(), 60), 0);

    SharedImageSet volume(TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UInt8, 4, 4, 4)));
    // The writer is run directly because save would report the wanted error text as a test
    // failure.
    ImageIoAlgorithm writer(DataList{&volume});
    writer.setLocation(path("volume.png"));
    writer.compute();
    EXPECT_EQ(writer.status(), Algorithm::Error);
    // A refused write must not leave an empty or partial file under the target name.
    EXPECT_FALSE(fs::exists(path("volume.png")));
}

TEST_F(ItkFileIoTest, DamagedPicturesAreRefusedWithAReasonAndTheProcessGoesOn)
{
    // The varied pattern keeps the picture from being flat, so the compressed files stay long
    // enough for the cuts below. The size checks that follow guard the fixed offsets and lengths
    // used on the bytes.
    ImageDescriptor d(PixelType::UInt8, 64, 48, 1, 3);
    auto mem = TypedImage<uint8_t>::zeros(d);
    for (size_t i = 0; i < mem->elements(); ++i)
        mem->pointer()[i] = uint8_t(i * 13 + i / 7);
    SharedImageSet picture(std::move(mem));
    ASSERT_EQ(save<ImageIoAlgorithm>(picture, path("whole.png")), Algorithm::Success);
    ASSERT_EQ(save<ImageIoAlgorithm>(picture, path("whole.jpg")), Algorithm::Success);
    const std::string png = Testing::readFileBytes(path("whole.png"));
    const std::string jpeg = Testing::readFileBytes(path("whole.jpg"));
    ASSERT_GT(png.size(), 40u);
    ASSERT_GT(jpeg.size(), 400u);
    std::string badCrc = png;
    // A PNG starts with 8 signature bytes, then 4 for the chunk length, 4 for the type and 13 for
    // the IHDR data, so the checksum starts at byte 29. XOR with a nonzero value is sure to change
    // it.
    badCrc[29] = char(badCrc[29] ^ 0x5A);  // the CRC of the IHDR chunk
    ASSERT_EQ(save<ImageIoAlgorithm>(picture, path("whole.bmp")), Algorithm::Success);
    const std::string bmp = Testing::readFileBytes(path("whole.bmp"));
    ASSERT_GT(bmp.size(), 54u);
    // Run-length coding (compression 1), which ITK decodes into nonsense or past its image.
    std::string runLength = bmp;
    // The compression field lies 16 bytes into the info header, which follows the 14 bytes of the
    // file header: 14 + 16 = 30. Only the field changes; the pixels stay uncompressed.
    runLength[30] = 1;
    struct Case
    {
        const char *file;
        std::string content;
        const char *message;
    };
    // The cuts hit different places. The 40 bytes of header.bmp end inside the 54 bytes of
    // headers, while rows.bmp keeps the headers and loses pixel rows. The 20 bytes of cut.png end
    // within the IHDR data, after the width.
    const Case cases[] = {
        {"runs.bmp", runLength, "The BMP file"},
        {"rows.bmp", bmp.substr(0, bmp.size() / 2), "The BMP file"},
        {"header.bmp", bmp.substr(0, 40), "The BMP file"},
        {"crc.png", badCrc, "The PNG file"},
        {"cut.png", png.substr(0, 20), "The PNG file"},
        {"cut.jpg", jpeg.substr(0, jpeg.size() / 2), "The JPEG file"},
        {"header.jpg", jpeg.substr(0, 30), "The JPEG file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        Testing::writeFileBytes(path(c.file), c.content);
        ImageIoAlgorithm loader;
        loader.setLocation(path(c.file));
        loader.compute();
        // Each damaged file has to end in an error status rather than a crash or a half-filled
        // picture, and the text must name the format as well as the damage.
        EXPECT_EQ(loader.status(), Algorithm::Error);
        EXPECT_NE(loader.statusText().find(c.message), std::string::npos) << loader.statusText();
        EXPECT_NE(loader.statusText().find("is damaged"), std::string::npos) << loader.statusText();
    }
    // Whole files still load as before; a TIFF file as ITK writes it passes the check whole.
    const auto whole = load<ImageIoAlgorithm>(path("whole.bmp"));
    ASSERT_TRUE(whole);
    EXPECT_EQ(std::memcmp(whole->mem(0)->rawPointer(), picture.mem(0)->rawPointer(),
                          picture.mem(0)->byteSize()),
              0);
    EXPECT_TRUE(load<ImageIoAlgorithm>(path("whole.png")));
    // JPEG is lossy, so this checks only that the file loads; BMP and TIFF are compared byte for
    // byte.
    EXPECT_TRUE(load<ImageIoAlgorithm>(path("whole.jpg")));
    ASSERT_EQ(save<ImageIoAlgorithm>(picture, path("whole.tif")), Algorithm::Success);
    const auto tiff = load<ImageIoAlgorithm>(path("whole.tif"));
    ASSERT_TRUE(tiff);
    EXPECT_EQ(std::memcmp(tiff->mem(0)->rawPointer(), picture.mem(0)->rawPointer(),
                          picture.mem(0)->byteSize()),
              0);
}

TEST_F(ItkFileIoTest, MissingOrUnreadableFilesFailWithAReason)
{
    std::ofstream(path("bad.mha")) << "this is not a header";
    // Both names go to the MetaImage loader, the .nrrd one too. One file does not exist and the
    // other has no valid header; the test asks only for an error with some text, not for a certain
    // wording.
    for (const char *file : {"absent.nrrd", "bad.mha"}) {
        SCOPED_TRACE(file);
        MetaImageIoAlgorithm loader;
        loader.setLocation(path(file));
        loader.compute();
        EXPECT_EQ(loader.status(), Algorithm::Error);
        EXPECT_FALSE(loader.statusText().empty());
    }
}

/// zlib stream of the bytes, as MetaImage stores compressed data.
std::string zlibOf(const std::string &bytes)
{
    // compressBound gives the largest size the stream can take. compress2 then replaces size with
    // the length really used, and the resize cuts off the unused rest, which would otherwise count
    // as voxel data in the file.
    uLongf size = compressBound(uLong(bytes.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef *>(out.data()), &size,
              reinterpret_cast<const Bytef *>(bytes.data()), uLong(bytes.size()), 9);
    out.resize(size);
    return out;
}

// Largest resident memory the process has had so far. It is a high-water mark that does not fall
// when memory is freed, so a large buffer that was filled and released between two calls still
// shows. Linux reports it in kilobytes, hence the factor.
size_t peakResidentBytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return size_t(usage.ru_maxrss) * 1024;
}

TEST_F(ItkFileIoTest, VoxelDataShorterThanTheHeaderClaimsIsRefusedBeforeAllocation)
{
    const std::string mhaHeader = "ObjectType = Image\nNDims = 3\nBinaryData = True\n"
                                  "BinaryDataByteOrderMSB = False\nElementType = MET_SHORT\n";
    const std::string nrrdHeader = "NRRD0004\ntype: short\ndimension: 3\nendian: little\n";
    const std::string ramp = rampBytes();
    const std::string packed = zlibOf(ramp);
    // A mebibyte of zeros shrinks to about a kilobyte: a valid stream that expands a lot, yet far
    // less than the two billion bytes the headers claim.
    const std::string zeros = zlibOf(std::string(size_t(1) << 20, '\0'));
    struct Case
    {
        const char *file;
        std::string content;
        const char *message;
    };
    // A claim of 1000·1000·1000 voxels of two bytes makes 2000000000 bytes, against the 24 of the
    // ramp. The small images need 3·2·2·2 = 24 bytes, or 12 per slice; shortz.mha claims three
    // slices, so 36 bytes, and holds a complete stream of 24. In a file pattern the three numbers
    // are first, last and step, so "1 2 1" names slice1.raw and slice2.raw.
    const Case cases[] = {
        // Gigabytes claimed by a few bytes, in the same file or in a named data file.
        {"claim.mha", mhaHeader + "DimSize = 1000 1000 1000\nElementDataFile = LOCAL\n" + ramp,
         "the header needs 2000000000 bytes of voxel data but the file can hold at most 24"},
        {"claim.mhd", mhaHeader + "DimSize = 1000 1000 1000\nElementDataFile = vol.raw\n",
         "the header needs 2000000000 bytes of voxel data but the file can hold at most 24"},
        {"claim.nrrd", nrrdHeader + "sizes: 1000 1000 1000\nencoding: raw\n\n" + ramp,
         "the header needs 2000000000 bytes of voxel data but the file can hold at most 24"},
        {"claimdetached.nhdr",
         nrrdHeader + "sizes: 1000 1000 1000\nencoding: raw\ndata file: vol.raw\n",
         "the header needs 2000000000 bytes of voxel data but the file can hold at most 24"},
        {"claimgz.nrrd", nrrdHeader + "sizes: 1000 1000 1000\nencoding: gzip\n\n" + zeros,
         "the header needs 2000000000 bytes of voxel data"},
        {"claimz.mha",
         mhaHeader + "CompressedData = True\nDimSize = 1000 1000 1000\nElementDataFile = LOCAL\n"
             + zeros,
         "the header needs 2000000000 bytes of voxel data"},
        // Truncated data: a little short, raw and compressed.
        {"short.mha", mhaHeader + "DimSize = 3 2 2\nElementDataFile = LOCAL\n" + ramp.substr(0, 20),
         "the header needs 24 bytes of voxel data but the file can hold at most 20"},
        {"shortz.mha",
         mhaHeader + "CompressedData = True\nDimSize = 3 2 3\nElementDataFile = LOCAL\n" + packed,
         "the compressed voxel data end after 24 of 36 bytes"},
        // The reader takes each text value into a fixed buffer: a longer one is refused first.
        {"longvalue.nrrd",
         nrrdHeader + "sizes: 3 2 2\nencoding: ascii\n\n1 2 " + std::string(5000, '7') + " 4\n",
         "holds a value of more than 1024 characters"},
        {"short.nrrd", nrrdHeader + "sizes: 3 2 2\nencoding: raw\n\n" + ramp.substr(0, 20),
         "the header needs 24 bytes of voxel data but the file can hold at most 20"},
        // Data spread over several files: every file must be there and hold its share.
        {"list.mhd", mhaHeader + "DimSize = 1000 1000 1000\nElementDataFile = LIST\nvol.raw\n",
         "The MetaImage header lists 1 data files but the image needs 1000"},
        {"listtwice.mhd", mhaHeader + "DimSize = 3 2 2\nElementDataFile = LIST\nvol.raw\nvol.raw\n",
         "is named twice"},
        {"pattern.mhd", mhaHeader + "DimSize = 3 2 2\nElementDataFile = slice%d.raw 1 2 1\n",
         "slice2.raw is too short: it can hold at most 4 of the 12 bytes it must hold"},
        {"patternfew.mhd", mhaHeader + "DimSize = 3 2 1000\nElementDataFile = slice%d.raw 1 2 1\n",
         "names fewer files than the image needs"},
        {"patternbare.mhd", mhaHeader + "DimSize = 3 2 2\nElementDataFile = slice%d.raw 1 2\n",
         "lacks its numbers"},
        {"list.nhdr", nrrdHeader + "sizes: 3 2 1000\nencoding: raw\ndata file: LIST\nvol.raw\n",
         "The NRRD header lists 1 data files but the image needs 1000"},
        // The NRRD reader opens the files of a pattern while reading the header: a missing one
        // is refused before.
        {"pattern.nhdr",
         nrrdHeader + "sizes: 3 2 2\nencoding: raw\ndata file: missing%02d.raw 1 2 1\n",
         "missing01.raw cannot be read"},
        {"shortpattern.nhdr",
         nrrdHeader + "sizes: 3 2 2\nencoding: raw\ndata file: slice%d.raw 1 2 1\n",
         "slice2.raw is too short"},
        // An encoding the reader does not have is refused before anything is allocated.
        {"bzip.nrrd", nrrdHeader + "sizes: 1000 1000 1000\nencoding: bzip2\n\n" + ramp,
         "The NRRD encoding 'bzip2' is not supported"},
    };
    // These data files must exist before the loop, since several headers name them. The first
    // slice is whole with 12 bytes; the second gets only 4, which the pattern cases rely on.
    std::ofstream(path("vol.raw"), std::ios::binary) << ramp;
    std::ofstream(path("slice1.raw"), std::ios::binary) << ramp.substr(0, 12);
    std::ofstream(path("slice2.raw"), std::ios::binary) << ramp.substr(12, 4);
    // Measured after the test's own strings are built, so that what they took is not counted
    // against the loaders.
    const size_t peakBefore = peakResidentBytes();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        std::ofstream(path(c.file), std::ios::binary) << c.content;
        std::unique_ptr<ItkFileIoAlgorithm> loader;
        // Picks the loader by extension: .nrrd and .nhdr are NRRD, and the rest of the cases are
        // MetaImage.
        if (fs::path(c.file).extension() == ".nrrd" || fs::path(c.file).extension() == ".nhdr")
            loader = std::make_unique<NrrdIoAlgorithm>();
        else
            loader = std::make_unique<MetaImageIoAlgorithm>();
        loader->setLocation(path(c.file));
        loader->compute();
        EXPECT_EQ(loader->status(), Algorithm::Error);
        EXPECT_NE(loader->statusText().find(c.message), std::string::npos) << loader->statusText();
    }
    // Filling a buffer for one of the false claims would take about 1907 MiB, well over the 256
    // MiB allowed here. The margin leaves room for loading libraries and for ordinary work.
    EXPECT_LT(peakResidentBytes(), peakBefore + (size_t(256) << 20));

    // Complete lists and patterns still load, slice by slice.
    std::ofstream(path("slice2.raw"), std::ios::binary) << ramp.substr(12, 12);
    // The second slice was just rewritten with its full 12 bytes, so the pattern that was refused
    // above now loads. The MetaImage file uses a pattern and the NRRD file a list, which covers
    // both forms.
    std::ofstream(path("whole.mhd"))
        << mhaHeader + "DimSize = 3 2 2\nElementDataFile = slice%d.raw 1 2 1\n";
    std::ofstream(path("whole.nhdr"))
        << nrrdHeader + "sizes: 3 2 2\nencoding: raw\ndata file: LIST\nslice1.raw\nslice2.raw\n";
    for (const char *file : {"whole.mhd", "whole.nhdr"}) {
        SCOPED_TRACE(file);
        auto loaded = fs::path(file).extension() == ".nhdr"
                          ? load<NrrdIoAlgorithm>(path(file))
                          : load<MetaImageIoAlgorithm>(path(file));
        ASSERT_TRUE(loaded);
        // The slices must be joined in the order named: bytes 0 to 11 from the first file, 12 to
        // 23 from the second.
        EXPECT_EQ(std::memcmp(loaded->mem(0)->rawPointer(), ramp.data(), ramp.size()), 0);
    }
}

// The MetaImage reader splits the data file entry of a list or pattern into words at spaces and
// copies each into a buffer of 80 characters; it reads each line of a list the same way. Entries
// and lines it would write past its memory with, or read files nobody checked by, are refused
// before it runs, and the forms it does take still load.
TEST_F(ItkFileIoTest, DataFileEntriesTheMetaImageReaderMishandlesAreRefused)
{
    // The image has two slices of 12 bytes, so a correct entry names exactly two files. The entry
    // itself is added per case.
    const std::string header = "ObjectType = Image\nNDims = 3\nBinaryData = True\n"
                               "BinaryDataByteOrderMSB = False\nElementType = MET_SHORT\n"
                               "DimSize = 3 2 2\n";
    const std::string ramp = rampBytes();
    // Names with a 2 get the second half of the ramp, the others the first half. The pair with a
    // space in the name serves the accepted entry that has one.
    for (const char *slice : {"slice1.raw", "slice2.raw", "my slice1.raw", "my slice2.raw"})
        std::ofstream(path(slice), std::ios::binary)
            << ramp.substr(std::strchr(slice, '2') ? 12 : 0, 12);
    struct Case
    {
        const char *file;
        std::string entry;
        const char *message;
    };
    // Most entries name the right number of files or come close, so that the wording is what gets
    // them refused. In longname.mhd the words have 50 and 56 characters, each below the limit of
    // 79, but joined with their space they make 107. In wrap.mhd the range holds just two numbers,
    // as many as there are slices, yet the step after the last one passes the largest int.
    const Case refused[] = {
        // A number run on by a long word, as fuzzing found it: the reader's word buffer overflows.
        {"longword.mhd", "slice%d.raw 1 2" + std::string(100, 'O') + " 1",
         "holds a word of more than 79 characters"},
        {"longlist.mhd", "LIST " + std::string(90, '2') + "\nslice1.raw\nslice2.raw",
         "holds a word of more than 79 characters"},
        // A name with spaces is joined back into the first word's buffer.
        {"longname.mhd", std::string(50, 'a') + " " + std::string(50, 'b') + "%d.raw 1 2 1",
         "has a name of more than 79 characters"},
        // Three spaces in a row make the reader count a word it never sets.
        {"spaces.mhd", "slice%d.raw   1 2 1", "holds spaces the reader cannot take"},
        {"spaceslist.mhd", "LIST   2\nslice1.raw\nslice2.raw",
         "holds spaces the reader cannot take"},
        // An empty line in a list sends the reader backwards through its memory.
        {"blankline.mhd", "LIST\n\nslice1.raw\nslice2.raw", "holds an empty line 1"},
        {"negativeaxes.mhd", "LIST -2\nslice1.raw\nslice2.raw", "invalid number of axes"},
        // The reader takes "1e1" for 10 and would open files nobody looked at.
        {"float.mhd", "slice%d.raw 1e1 2 1", "holds 1e1 where a whole number should be"},
        {"fivewords.mhd", "slice%d.raw 1 2 1 x", "does not end in three numbers"},
        // A count past the largest int wraps the reader's counter round.
        {"wrap.mhd", "slice%d.raw 2147483646 2147483647 1", "counts beyond the numbers"},
        // Any entry that starts with LIST is a list to the reader.
        {"listprefix.mhd", "LISTED\nslice1.raw", "lists 1 data files but the image needs 2"},
    };
    for (const Case &c : refused) {
        SCOPED_TRACE(c.file);
        std::ofstream(path(c.file), std::ios::binary)
            << header + "ElementDataFile = " + c.entry + "\n";
        MetaImageIoAlgorithm loader;
        loader.setLocation(path(c.file));
        loader.compute();
        EXPECT_EQ(loader.status(), Algorithm::Error);
        EXPECT_NE(loader.statusText().find(c.message), std::string::npos) << loader.statusText();
    }

    // Forms close to the refused ones that must keep working: a name with one space, two spaces
    // between words where three are refused, text after LIST, spaces at the end of a line, and a
    // list that mixes a name from path() with a bare one.
    const std::string accepted[] = {
        "my slice%d.raw 1 2 1",
        "slice%d.raw  1  2  1",
        "LIST 2D\nslice1.raw  \nslice2.raw\n",
        "LIST\n" + path("slice1.raw") + "\nslice2.raw\n",
    };
    for (const std::string &entry : accepted) {
        SCOPED_TRACE(entry);
        std::ofstream(path("accepted.mhd"), std::ios::binary)
            << header + "ElementDataFile = " + entry + "\n";
        // The same file is rewritten for each entry, so a pass shows that the new entry was read
        // and gave the whole ramp.
        auto loaded = load<MetaImageIoAlgorithm>(path("accepted.mhd"));
        ASSERT_TRUE(loaded);
        EXPECT_EQ(std::memcmp(loaded->mem(0)->rawPointer(), ramp.data(), ramp.size()), 0);
    }
}

TEST(SharedModuleTest, ModulesAreFoundBesideTheLibraryThatLoadsThem)
{
    // Anchored in QuarvexIO: its ITK back-end lies in the same folder, wherever that is.
    const void *anchor = reinterpret_cast<const void *>(&IO::FileLoader::knownExtension);
    const auto module = SharedModule::openBeside(anchor, "libQuarvexIOItk.so");
    ASSERT_TRUE(module) << module.error().message;
    const auto entry = SharedModule::symbol(*module, "quarvexIoItkBackend");
    // Two checks in one: the lookup must succeed and the address it found must not be null.
    EXPECT_TRUE(entry && *entry) << (entry ? "" : entry.error().message);
    const auto missingEntry = SharedModule::symbol(*module, "quarvexNoSuchEntry");
    ASSERT_FALSE(missingEntry);
    // A missing entry and a missing module report the same code, so a caller has to tell them
    // apart by which call failed.
    EXPECT_EQ(missingEntry.error().code, Error::Code::NotFound);

    const auto missingModule = SharedModule::openBeside(anchor, "libQuarvexNoSuchModule.so");
    ASSERT_FALSE(missingModule);
    EXPECT_EQ(missingModule.error().code, Error::Code::NotFound);
}

TEST(SharedModuleTest, ABackendIsOpenedOnceAndKeepsItsFirstAnswer)
{
    const void *anchor = reinterpret_cast<const void *>(&IO::FileLoader::knownExtension);
    int failures = 0;
    // Both calls have to go through this one lambda. Each lambda expression has a type of its own,
    // so writing the call out twice would make two instances of the template and would not test
    // that the answer is kept. The plain return type yields a copy of the answer, which is enough
    // to compare the error.
    const auto missing = [&] {
        return SharedModule::openBackendOnce<IO::ItkBackend::Api>(
            anchor, "libQuarvexNoSuchModule.so", IO::ItkBackend::kEntryPoint,
            [&](const Error &error) {
                // The callback turns the loader's error into the one callers see: the code becomes
                // Failed instead of NotFound, while the inner message, with the module's file
                // name, is kept. It also counts how often it runs.
                ++failures;
                return Error{Error::Code::Failed, "Unavailable (" + error.message + ")"};
            });
    };
    for (int call = 0; call < 2; ++call) {
        const auto &found = missing();
        ASSERT_FALSE(found);
        EXPECT_EQ(found.error().code, Error::Code::Failed);
        EXPECT_NE(found.error().message.find("libQuarvexNoSuchModule.so"), std::string::npos)
            << found.error().message;
    }
    // Two calls but one run of the callback: the second call got the remembered error without
    // trying the module again.
    EXPECT_EQ(failures, 1);

    // A module whose table lacks what the caller needs is unavailable, not half used.
    std::string refusal;
    // The module and its entry point exist, but the last argument, a check of the function table,
    // turns the table down. The callback notes the message and passes the error on unchanged.
    const auto &refused = SharedModule::openBackendOnce<IO::ItkBackend::Api>(
        anchor, IO::ItkBackend::kModuleFile, IO::ItkBackend::kEntryPoint,
        [&](const Error &error) {
            refusal = error.message;
            return error;
        },
        [](const IO::ItkBackend::Api &) { return false; });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refusal, "the module does not match this library");

    // The same module and entry as in the refused call, yet this one has to succeed, so a refusal
    // at one call site must not spoil another. The return type is spelled out as a reference
    // because the address is compared below; without it the lambda would return a copy.
    const auto opened = [anchor]() -> const auto &
    {
        return SharedModule::openBackendOnce<IO::ItkBackend::Api>(
            anchor, IO::ItkBackend::kModuleFile, IO::ItkBackend::kEntryPoint,
            [](const Error &error) { return error; });
    };
    const auto &first = opened();
    ASSERT_TRUE(first) << first.error().message;
    // The same address twice shows that the second call returned the stored answer and did not
    // open the module anew.
    EXPECT_EQ(&opened(), &first);
    // The table carries its own size. Equality with the size known here shows that the module and
    // this test were built with the same layout of Api.
    EXPECT_EQ((*first)->size, sizeof(IO::ItkBackend::Api));
}

}  // namespace
}  // namespace Quarvex
