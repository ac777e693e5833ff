// DICOM files as other systems write them: encodings, attribute forms and layouts that the plain
// fixtures do not exercise. Each file is written here with DCMTK and the loaded voxels and
// positions are compared with what was written.
#include <Quarvex/Core/Log.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Dicom/DicomLoader.h>
#include <Quarvex/Testing/LogCapture.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcvrobow.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openjpeg.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace Quarvex {
namespace {

std::string newUid()
{
    char buffer[100];
    return dcmGenerateUniqueIdentifier(buffer, SITE_INSTANCE_UID_ROOT);
}

void put(DcmItem *item, const DcmTagKey &tag, const std::string &value)
{
    ASSERT_TRUE(item->putAndInsertOFStringArray(tag, value.c_str()).good());
}

/// An attribute stored with VR UN, its value the text a DS or IS element would hold.
void putAsUnknown(DcmItem *item, const DcmTagKey &tag, std::string value)
{
    if (value.size() % 2)
        value += ' ';
    auto *element = new DcmOtherByteOtherWord(DcmTag(tag, EVR_UN));
    ASSERT_TRUE(
        element
            ->putUint8Array(reinterpret_cast<const Uint8 *>(value.data()), unsigned(value.size()))
            .good());
    ASSERT_TRUE(item->insert(element, true).good());
}

/// A single-frame CT image of `columns` x `rows` unsigned 16-bit voxels.
struct Image
{
    int columns = 6;
    int rows = 4;
    std::string position = "-120\\35\\400";
    std::string orientation = "1\\0\\0\\0\\1\\0";
    std::string spacing = "0.6\\0.8";  // between rows, between columns
    bool geometryAsUnknown = false;
    std::string seriesUid = "1.2.826.0.1.3680043.9.7.1";
};

void putImageHeader(DcmDataset *d, const Image &image, const char *sopClass, int bits)
{
    put(d, DCM_SOPClassUID, sopClass);
    put(d, DCM_SOPInstanceUID, newUid());
    put(d, DCM_StudyInstanceUID, "1.2.826.0.1.3680043.9.7.0");
    put(d, DCM_SeriesInstanceUID, image.seriesUid);
    put(d, DCM_FrameOfReferenceUID, "1.2.826.0.1.3680043.9.7.2");
    put(d, DCM_Modality, "CT");
    put(d, DCM_PatientName, "Doe^John");
    ASSERT_TRUE(d->putAndInsertUint16(DCM_Rows, Uint16(image.rows)).good());
    ASSERT_TRUE(d->putAndInsertUint16(DCM_Columns, Uint16(image.columns)).good());
    ASSERT_TRUE(d->putAndInsertUint16(DCM_SamplesPerPixel, 1).good());
    put(d, DCM_PhotometricInterpretation, "MONOCHROME2");
    ASSERT_TRUE(d->putAndInsertUint16(DCM_BitsAllocated, Uint16(bits)).good());
    ASSERT_TRUE(d->putAndInsertUint16(DCM_BitsStored, Uint16(bits)).good());
    ASSERT_TRUE(d->putAndInsertUint16(DCM_HighBit, Uint16(bits - 1)).good());
    ASSERT_TRUE(d->putAndInsertUint16(DCM_PixelRepresentation, 0).good());
    if (image.geometryAsUnknown) {
        putAsUnknown(d, DCM_ImagePositionPatient, image.position);
        putAsUnknown(d, DCM_ImageOrientationPatient, image.orientation);
        putAsUnknown(d, DCM_PixelSpacing, image.spacing);
    } else {
        put(d, DCM_ImagePositionPatient, image.position);
        put(d, DCM_ImageOrientationPatient, image.orientation);
        put(d, DCM_PixelSpacing, image.spacing);
    }
}

uint16_t value16(int x, int y, int z)
{
    return uint16_t(x + 10 * y + 100 * z + 7);
}

/// A 16-bit CT slice whose voxel (x, y) holds value16(x, y, z).
void writeSlice16(const std::string &path, const Image &image, int z, E_TransferSyntax xfer)
{
    DcmFileFormat file;
    DcmDataset *d = file.getDataset();
    putImageHeader(d, image, UID_CTImageStorage, 16);
    std::vector<Uint16> pixels;
    for (int y = 0; y < image.rows; ++y)
        for (int x = 0; x < image.columns; ++x)
            pixels.push_back(value16(x, y, z));
    ASSERT_TRUE(
        d->putAndInsertUint16Array(DCM_PixelData, pixels.data(), unsigned(pixels.size())).good());
    ASSERT_TRUE(file.saveFile(path.c_str(), xfer).good()) << path;
}

class DicomInputTest : public ::testing::Test
{
protected:
    std::string path(const std::string &name) const { return m_dir.path() + "/" + name; }

    /// The single image set the location loads, with no error reported.
    std::unique_ptr<SharedImageSet> loadOne(const std::string &location)
    {
        DicomLoader loader(location);
        auto sets = loader.loadImages();
        EXPECT_TRUE(loader.errors().empty()) << loader.errors().front();
        if (sets.size() != 1) {
            ADD_FAILURE() << sets.size() << " image sets";
            return nullptr;
        }
        return std::move(sets.front());
    }

    Testing::TemporaryDirectory m_dir{"qvx-dicom-input"};
};

TEST_F(DicomInputTest, BigEndian32BitValuesKeepTheirWordOrder)
{
    const Image image;
    DcmFileFormat file;
    DcmDataset *d = file.getDataset();
    putImageHeader(d, image, UID_SecondaryCaptureImageStorage, 32);
    // The writer swaps OW data word by word into big-endian order; handing it the high word of
    // each value first gives the file the value's big-endian bytes.
    std::vector<uint32_t> values;
    std::vector<Uint16> words;
    for (int i = 0; i < image.columns * image.rows; ++i) {
        values.push_back(uint32_t(70000 + 65537 * i));
        words.push_back(Uint16(values.back() >> 16));
        words.push_back(Uint16(values.back() & 0xffff));
    }
    ASSERT_TRUE(
        d->putAndInsertUint16Array(DCM_PixelData, words.data(), unsigned(words.size())).good());
    ASSERT_TRUE(file.saveFile(path("be32.dcm").c_str(), EXS_BigEndianExplicit).good());

    const auto set = loadOne(path("be32.dcm"));
    ASSERT_NE(set, nullptr);
    const auto *pixels = set->get(0)->mem()->as<uint32_t>();
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(std::vector<uint32_t>(pixels->pointer(), pixels->pointer() + pixels->elements()),
              values);
}

TEST_F(DicomInputTest, DeflatedAndUnknownVrFilesLoadWithTheirGeometry)
{
    struct Case
    {
        const char *name;
        E_TransferSyntax xfer;
        bool geometryAsUnknown;
    };
    for (const Case &c : {Case{"deflated", EXS_DeflatedLittleEndianExplicit, false},
                          Case{"unknown_vr", EXS_LittleEndianExplicit, true}}) {
        SCOPED_TRACE(c.name);
        Image image;
        // Large and repetitive, so that the deflated file is much smaller than its pixels.
        image.columns = 64;
        image.rows = 48;
        image.geometryAsUnknown = c.geometryAsUnknown;
        writeSlice16(path(std::string(c.name) + ".dcm"), image, 0, c.xfer);

        const auto set = loadOne(path(std::string(c.name) + ".dcm"));
        ASSERT_NE(set, nullptr);
        const SharedImage &slice = *set->get(0);
        EXPECT_TRUE(slice.descriptor().spacing.head<2>().isApprox(Eigen::Vector2d(0.8, 0.6)))
            << slice.descriptor().spacing.transpose();
        for (const auto &[x, y] : {std::pair{0, 0}, std::pair{63, 0}, std::pair{5, 47}}) {
            EXPECT_EQ(slice.mem()->valueAt(x, y, 0), value16(x, y, 0)) << x << "," << y;
            const Eigen::Vector3d world = slice.pixelToWorld(Eigen::Vector3d(x, y, 0));
            EXPECT_LT((world - Eigen::Vector3d(-120 + 0.8 * x, 35 + 0.6 * y, 400)).norm(), 1e-9)
                << world.transpose();
        }
    }
}

TEST_F(DicomInputTest, DoseGridFramesArePlanesAtTheirOffsets)
{
    // Relative offsets (first 0) and absolute ones (first = the position's own coordinate).
    for (const char *offsets : {"0\\2.5\\7.5", "400\\402.5\\407.5"}) {
        SCOPED_TRACE(offsets);
        const Image image;
        DcmFileFormat file;
        DcmDataset *d = file.getDataset();
        putImageHeader(d, image, UID_RTDoseStorage, 16);
        put(d, DCM_Modality, "RTDOSE");
        put(d, DCM_NumberOfFrames, "3");
        put(d, DCM_GridFrameOffsetVector, offsets);
        ASSERT_TRUE(
            d->putAndInsertTagKey(DCM_FrameIncrementPointer, DCM_GridFrameOffsetVector).good());
        std::vector<Uint16> pixels;
        for (int z = 0; z < 3; ++z)
            for (int y = 0; y < image.rows; ++y)
                for (int x = 0; x < image.columns; ++x)
                    pixels.push_back(value16(x, y, z));
        ASSERT_TRUE(
            d->putAndInsertUint16Array(DCM_PixelData, pixels.data(), unsigned(pixels.size()))
                .good());
        ASSERT_TRUE(file.saveFile(path("dose.dcm").c_str(), EXS_LittleEndianExplicit).good());

        Testing::LogCapture log;
        const auto set = loadOne(path("dose.dcm"));
        ASSERT_NE(set, nullptr);
        ASSERT_EQ(set->size(), 1) << "the planes are slices of one volume, not time frames";
        const SharedImage &volume = *set->get(0);
        // Offsets 0, 2.5 and 7.5 mm: an even 2.5 mm grid of four planes, the third blended.
        ASSERT_EQ(volume.descriptor().slices, 4);
        EXPECT_NEAR(volume.descriptor().spacing.z(), 2.5, 1e-9);
        const std::pair<int, double> planes[] = {{0, 0.0}, {1, 2.5}, {3, 7.5}};
        const int sources[] = {0, 1, 2};
        for (size_t i = 0; i < 3; ++i) {
            const auto [z, offset] = planes[i];
            EXPECT_EQ(volume.mem()->valueAt(2, 3, z), value16(2, 3, sources[i])) << "plane " << z;
            const Eigen::Vector3d world = volume.pixelToWorld(Eigen::Vector3d(2, 3, z));
            EXPECT_LT((world - Eigen::Vector3d(-120 + 1.6, 35 + 1.8, 400 + offset)).norm(), 1e-9)
                << world.transpose();
        }
        EXPECT_EQ(volume.mem()->valueAt(2, 3, 2), (value16(2, 3, 1) + value16(2, 3, 2)) / 2);
    }
}

TEST_F(DicomInputTest, UnevenSeriesIsResampledKeepingEverySliceInPlace)
{
    // Slices at 0, 2, 4 and 8 mm: one slice of an even 2 mm series is missing.
    const double positions[] = {0.0, 2.0, 4.0, 8.0};
    const std::string folder = path("uneven");
    std::filesystem::create_directories(folder);
    for (int z = 0; z < 4; ++z) {
        Image image;
        image.position = fmt::format("-120\\35\\{}", 400 + positions[z]);
        writeSlice16(fmt::format("{}/s{}.dcm", folder, z), image, z, EXS_LittleEndianExplicit);
    }

    Testing::LogCapture log;
    const auto set = loadOne(folder);
    ASSERT_NE(set, nullptr);
    const SharedImage &volume = *set->get(0);
    ASSERT_EQ(volume.descriptor().slices, 5);
    EXPECT_NEAR(volume.descriptor().spacing.z(), 2.0, 1e-9);
    // The set says how many of its slices were made up, for whoever shows it to the user.
    EXPECT_EQ(set->properties().param("interpolatedSlices", 0), 1);
    const int sourceOf[] = {0, 1, 2, -1, 3};
    for (int z = 0; z < 5; ++z) {
        const Eigen::Vector3d world = volume.pixelToWorld(Eigen::Vector3d(1, 2, z));
        EXPECT_LT((world - Eigen::Vector3d(-120 + 0.8, 35 + 1.2, 400 + 2.0 * z)).norm(), 1e-9);
        const double expected = sourceOf[z] >= 0 ? value16(1, 2, sourceOf[z])
                                                 : (value16(1, 2, 2) + value16(1, 2, 3)) / 2.0;
        EXPECT_EQ(volume.mem()->valueAt(1, 2, z), expected) << "slice " << z;
    }
    bool warned = false;
    for (const auto &entry : log.entries())
        warned = warned
                 || (entry.level == Log::Warning
                     && entry.text.find("1.2.826.0.1.3680043.9.7.1") != std::string::npos
                     && entry.text.find("largest gap 4 mm") != std::string::npos);
    EXPECT_TRUE(warned);
}

TEST_F(DicomInputTest, Ybr422ColourIsReadAsRgb)
{
    const Image image;
    DcmFileFormat file;
    DcmDataset *d = file.getDataset();
    putImageHeader(d, image, UID_SecondaryCaptureImageStorage, 8);
    ASSERT_TRUE(d->putAndInsertUint16(DCM_SamplesPerPixel, 3).good());
    ASSERT_TRUE(d->putAndInsertUint16(DCM_PlanarConfiguration, 0).good());
    put(d, DCM_PhotometricInterpretation, "YBR_FULL_422");
    // Pairs of pixels as Y1 Y2 Cb Cr: greys where both chroma samples are 128, and a pure red
    // pair (Y 76, Cb 85, Cr 255) in the first row.
    std::vector<Uint8> packed;
    for (int pair = 0; pair < image.columns * image.rows / 2; ++pair) {
        if (pair == 1)
            packed.insert(packed.end(), {76, 76, 85, 255});
        else
            packed.insert(packed.end(), {Uint8(10 * pair), Uint8(10 * pair + 5), 128, 128});
    }
    ASSERT_TRUE(
        d->putAndInsertUint8Array(DCM_PixelData, packed.data(), unsigned(packed.size())).good());
    ASSERT_TRUE(file.saveFile(path("ybr.dcm").c_str(), EXS_LittleEndianExplicit).good());

    const auto set = loadOne(path("ybr.dcm"));
    ASSERT_NE(set, nullptr);
    const auto *rgb = set->get(0)->mem()->as<uint8_t>();
    ASSERT_NE(rgb, nullptr);
    ASSERT_EQ(rgb->descriptor().channels, 3);
    for (int pair = 0; pair < image.columns * image.rows / 2; ++pair)
        for (int half = 0; half < 2; ++half) {
            const uint8_t *pixel = rgb->pointer() + (pair * 2 + half) * 3;
            SCOPED_TRACE(testing::Message() << "pixel " << pair * 2 + half);
            if (pair == 1) {
                EXPECT_NEAR(pixel[0], 254, 1);
                EXPECT_NEAR(pixel[1], 0, 1);
                EXPECT_NEAR(pixel[2], 0, 1);
            } else {
                const int grey = 10 * pair + 5 * half;
                EXPECT_EQ(std::vector<int>(pixel, pixel + 3), std::vector<int>(3, grey));
            }
        }
}

TEST_F(DicomInputTest, HugeHeadersAreRefusedUnderAnAddressSpaceLimit)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer reserves more address space than the limit allows";
#endif
    // A header naming 1000 frames of 60000 x 60000 voxels over a few bytes of pixel data.
    Image image;
    image.columns = 60000;
    image.rows = 60000;
    DcmFileFormat file;
    DcmDataset *d = file.getDataset();
    putImageHeader(d, image, UID_CTImageStorage, 16);
    put(d, DCM_NumberOfFrames, "1000");
    const Uint16 pixels[8] = {};
    ASSERT_TRUE(d->putAndInsertUint16Array(DCM_PixelData, pixels, 8).good());
    ASSERT_TRUE(file.saveFile(path("huge.dcm").c_str(), EXS_LittleEndianExplicit).good());

    const auto loadUnderLimit = [this] {
        const rlimit limit{Testing::mappedBytes() + (size_t(256) << 20), RLIM_INFINITY};
        if (::setrlimit(RLIMIT_AS, &limit) != 0)
            std::_Exit(2);
        DicomLoader loader(path("huge.dcm"));
        const auto sets = loader.loadImages();
        if (!sets.empty() || loader.errors().size() != 1
            || loader.errors().front().find("truncated") == std::string::npos)
            std::_Exit(1);
        void *probe = std::malloc(size_t(1) << 30);
        std::_Exit(probe ? 3 : 0);
    };
    EXPECT_EXIT(loadUnderLimit(), ::testing::ExitedWithCode(0), "");
}

/// A lossless JPEG 2000 code stream of one 16-bit unsigned component.
std::vector<uint8_t> encodeJpeg2000(const std::vector<uint16_t> &values, int columns, int rows)
{
    opj_image_cmptparm_t component{};
    component.dx = component.dy = 1;
    component.w = OPJ_UINT32(columns);
    component.h = OPJ_UINT32(rows);
    component.prec = 16;
    component.sgnd = 0;
    opj_image_t *image = opj_image_create(1, &component, OPJ_CLRSPC_GRAY);
    image->x1 = OPJ_UINT32(columns);
    image->y1 = OPJ_UINT32(rows);
    for (size_t i = 0; i < values.size(); ++i)
        image->comps[0].data[i] = values[i];
    opj_cparameters_t parameters;
    opj_set_default_encoder_parameters(&parameters);
    parameters.tcp_numlayers = 1;
    parameters.tcp_rates[0] = 0;  // lossless
    parameters.cp_disto_alloc = 1;
    parameters.numresolution = 2;
    opj_codec_t *codec = opj_create_compress(OPJ_CODEC_J2K);
    opj_setup_encoder(codec, &parameters, image);
    struct Sink
    {
        std::vector<uint8_t> bytes;
        size_t position = 0;
    } sink;
    opj_stream_t *stream = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_FALSE);
    opj_stream_set_user_data(stream, &sink, nullptr);
    opj_stream_set_write_function(stream, [](void *buffer, OPJ_SIZE_T n, void *user) {
        auto *s = static_cast<Sink *>(user);
        if (s->bytes.size() < s->position + n)
            s->bytes.resize(s->position + n);
        std::memcpy(s->bytes.data() + s->position, buffer, n);
        s->position += n;
        return n;
    });
    opj_stream_set_skip_function(stream, [](OPJ_OFF_T n, void *user) -> OPJ_OFF_T {
        auto *s = static_cast<Sink *>(user);
        s->position += size_t(n);
        if (s->bytes.size() < s->position)
            s->bytes.resize(s->position);
        return n;
    });
    opj_stream_set_seek_function(stream, [](OPJ_OFF_T n, void *user) -> OPJ_BOOL {
        static_cast<Sink *>(user)->position = size_t(n);
        return OPJ_TRUE;
    });
    const bool ok = opj_start_compress(codec, image, stream) && opj_encode(codec, stream)
                    && opj_end_compress(codec, stream);
    opj_stream_destroy(stream);
    opj_destroy_codec(codec);
    opj_image_destroy(image);
    EXPECT_TRUE(ok);
    return sink.bytes;
}

TEST_F(DicomInputTest, Jpeg2000FramesDecodeVoxelForVoxel)
{
    const Image image;
    std::vector<std::vector<uint16_t>> frames(2);
    for (int f = 0; f < 2; ++f)
        for (int y = 0; y < image.rows; ++y)
            for (int x = 0; x < image.columns; ++x)
                frames[size_t(f)].push_back(uint16_t(40000 + 1000 * f + 10 * y + x));
    DcmFileFormat file;
    DcmDataset *d = file.getDataset();
    putImageHeader(d, image, UID_CTImageStorage, 16);
    put(d, DCM_NumberOfFrames, "2");
    auto *sequence = new DcmPixelSequence(DcmTag(DCM_PixelData, EVR_OB));
    sequence->insert(new DcmPixelItem(DcmTag(DCM_Item, EVR_OB)));
    for (const auto &values : frames) {
        std::vector<uint8_t> stream = encodeJpeg2000(values, image.columns, image.rows);
        if (stream.size() % 2)
            stream.push_back(0);
        auto *fragment = new DcmPixelItem(DcmTag(DCM_Item, EVR_OB));
        ASSERT_TRUE(fragment->putUint8Array(stream.data(), Uint32(stream.size())).good());
        sequence->insert(fragment);
    }
    auto *pixelData = new DcmPixelData(DCM_PixelData);
    pixelData->putOriginalRepresentation(EXS_JPEG2000LosslessOnly, nullptr, sequence);
    ASSERT_TRUE(d->insert(pixelData).good());
    ASSERT_TRUE(file.saveFile(path("j2k.dcm").c_str(), EXS_JPEG2000LosslessOnly).good());

    const auto set = loadOne(path("j2k.dcm"));
    ASSERT_NE(set, nullptr);
    // Two frames of one file at one position: two time frames of one slice.
    ASSERT_EQ(set->size(), 2);
    for (int f = 0; f < 2; ++f) {
        const auto *pixels = set->get(f)->mem()->as<uint16_t>();
        ASSERT_NE(pixels, nullptr);
        EXPECT_EQ(std::vector<uint16_t>(pixels->pointer(), pixels->pointer() + pixels->elements()),
                  frames[size_t(f)])
            << "frame " << f;
    }
}

/// One RLE frame of 16-bit values: the table, then the high bytes and the low bytes, each as
/// literal runs.
std::vector<uint8_t> encodeRle(const std::vector<uint16_t> &values)
{
    const auto literal = [&](int shift) {
        std::vector<uint8_t> segment;
        for (size_t start = 0; start < values.size(); start += 128) {
            const size_t n = std::min<size_t>(128, values.size() - start);
            segment.push_back(uint8_t(n - 1));
            for (size_t i = start; i < start + n; ++i)
                segment.push_back(uint8_t(values[i] >> shift));
        }
        return segment;
    };
    const std::vector<uint8_t> high = literal(8), low = literal(0);
    std::vector<uint8_t> frame(64, 0);
    const auto put = [&](size_t at, uint32_t v) {
        for (int b = 0; b < 4; ++b)
            frame[at + size_t(b)] = uint8_t(v >> (8 * b));
    };
    put(0, 2);
    put(4, 64);
    put(8, uint32_t(64 + high.size()));
    frame.insert(frame.end(), high.begin(), high.end());
    frame.insert(frame.end(), low.begin(), low.end());
    if (frame.size() % 2)
        frame.push_back(0);
    return frame;
}

// An RLE frame decodes voxel for voxel; one whose segment table points past its end is refused
// with the frame named instead of being handed to the codec, which would read outside the data.
TEST_F(DicomInputTest, RleFramesDecodeAndADamagedSegmentTableIsRefused)
{
    const Image image;
    std::vector<uint16_t> values;
    for (int y = 0; y < image.rows; ++y)
        for (int x = 0; x < image.columns; ++x)
            values.push_back(uint16_t(30000 + 100 * y + x));
    const auto write = [&](const std::string &name, std::vector<uint8_t> frame) {
        DcmFileFormat file;
        DcmDataset *d = file.getDataset();
        putImageHeader(d, image, UID_CTImageStorage, 16);
        auto *sequence = new DcmPixelSequence(DcmTag(DCM_PixelData, EVR_OB));
        sequence->insert(new DcmPixelItem(DcmTag(DCM_Item, EVR_OB)));
        auto *fragment = new DcmPixelItem(DcmTag(DCM_Item, EVR_OB));
        EXPECT_TRUE(fragment->putUint8Array(frame.data(), Uint32(frame.size())).good());
        sequence->insert(fragment);
        auto *pixelData = new DcmPixelData(DCM_PixelData);
        pixelData->putOriginalRepresentation(EXS_RLELossless, nullptr, sequence);
        EXPECT_TRUE(d->insert(pixelData).good());
        EXPECT_TRUE(file.saveFile(path(name).c_str(), EXS_RLELossless).good());
    };
    write("rle.dcm", encodeRle(values));
    const auto set = loadOne(path("rle.dcm"));
    ASSERT_NE(set, nullptr);
    const auto *pixels = set->get(0)->mem()->as<uint16_t>();
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(std::vector<uint16_t>(pixels->pointer(), pixels->pointer() + pixels->elements()),
              values);

    std::vector<uint8_t> damaged = encodeRle(values);
    damaged[8] = 0x53;
    damaged[11] = 0x63;  // the second segment starts far past the frame's end
    write("damaged.dcm", damaged);
    DicomLoader loader(path("damaged.dcm"));
    EXPECT_TRUE(loader.loadImages().empty());
    ASSERT_EQ(loader.errors().size(), 1u);
    EXPECT_NE(loader.errors().front().find("the RLE data of frame 0 is damaged"), std::string::npos)
        << loader.errors().front();
}

TEST_F(DicomInputTest, UndecodableTransferSyntaxIsNamed)
{
    const Image image;
    DcmFileFormat file;
    DcmDataset *d = file.getDataset();
    putImageHeader(d, image, UID_CTImageStorage, 16);
    // An MPEG-2 video frame (its content does not matter: no decoder gets to see it).
    auto *sequence = new DcmPixelSequence(DcmTag(DCM_PixelData, EVR_OB));
    sequence->insert(new DcmPixelItem(DcmTag(DCM_Item, EVR_OB)));
    auto *fragment = new DcmPixelItem(DcmTag(DCM_Item, EVR_OB));
    const Uint8 bytes[] = {0xff, 0x0a, 0x01, 0x02};
    ASSERT_TRUE(fragment->putUint8Array(bytes, 4).good());
    sequence->insert(fragment);
    auto *pixelData = new DcmPixelData(DCM_PixelData);
    pixelData->putOriginalRepresentation(EXS_MPEG2MainProfileAtMainLevel, nullptr, sequence);
    ASSERT_TRUE(d->insert(pixelData).good());
    ASSERT_TRUE(file.saveFile(path("mpeg2.dcm").c_str(), EXS_MPEG2MainProfileAtMainLevel).good());

    DicomLoader loader(path("mpeg2.dcm"));
    (void)loader.loadImages();
    ASSERT_EQ(loader.errors().size(), 1u);
    EXPECT_NE(loader.errors().front().find("(1.2.840.10008.1.2.4.100) is not supported"),
              std::string::npos)
        << loader.errors().front();
}

}  // namespace
}  // namespace Quarvex
