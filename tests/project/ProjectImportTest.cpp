/*
 * Runs Project::import on lists of entries and checks the counts, messages, dataset names, signals
 * and project files that come out of it. The tests share a fixture with a project in m_project,
 * its folder in m_folder and an input folder in m_data; a test writes its inputs, imports them and
 * reads the records back, and tests that need other settings build their own project. TIFF, NRRD
 * and gzip inputs are assembled byte by byte, so that a single field can be wrong while the rest
 * stays valid. The DICOM tests extend the fixture with a series and a segmentation of it. A
 * segmentation adds no dataset: it is matched to a dataset of its series, which must be in the
 * project already or stand in the same list.
 */
#include "project/ProjectImport.h"

#include "ImportTestProject.h"
#include "ProjectSignalSpy.h"
#include "dataset/DataDescriptorWriteBack.h"
#include "dataset/DataSet.h"
#include "dataset/DataSetPixelwiseData.h"
#include "io/ImageLoading.h"
#include "support/SampleImages.h"

#include <Quarvex/Algorithm/FactoryRegistry.h>
#include <Quarvex/Data/DisplayOptions2d.h>
#include <Quarvex/Data/DisplayOptions3d.h>
#include <Quarvex/Data/LabelDataComponent.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Dicom/DicomIoAlgorithm.h>
#include <Quarvex/IO/ImageIoAlgorithm.h>
#include <Quarvex/Testing/DicomFixtures.h>
#include <Quarvex/Testing/RecordingProgress.h>

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>

namespace Quarvex {
namespace {

namespace Fixtures = Testing::DicomFixtures;

using ProjectImportTest = Testing::ImportTestProject;

// Returns the dataset names in project order, so one comparison checks which datasets were kept,
// how they were named and in what order.
std::vector<std::string> names(const Project &project)
{
    std::vector<std::string> result;
    for (const auto &descriptor : project.descriptors())
        result.push_back(descriptor->name().toStdString());
    return result;
}

// Reads the layer from its file on disk instead of asking the record, so a check on the result
// proves that the label map was really written. Callers test the result for null before they touch
// voxels.
std::unique_ptr<SharedImageSet> loadLayer(const DataDescriptor &record, std::size_t layer)
{
    return IO::loadSharedImageSetFromPath(record.pixelwise(layer)->dataPath(), QString(), nullptr,
                                          nullptr);
}

TEST_F(ProjectImportTest, FilesWithLabelMapsInLinkAndCopyModes)
{
    // The four entries cover a good pair before a failure, a missing image, an image with a
    // refused label map, and a good pair after both. The last one shows that the list goes on
    // after failures.
    const QString a = writeImage("a.nii");
    const QString b = writeImage("b.nii");
    const QString c = writeImage("c.nii");
    // Label maps in an unsigned and in a signed type are both accepted as long as their values are
    // label values; the signed file for c differs from the refused one for b in the value passed
    // here.
    const QString aLabels = writeLabels<uint16_t>("a_labels.nii", 0);
    // -1 is no label value: the file is refused and its dataset dropped.
    const QString bLabels = writeLabels<int16_t>("b_labels.nii", -1);
    const QString cLabels = writeLabels<int16_t>("c_labels.nii", 0);
    const QString missing = m_data + "/missing.nii";

    for (const bool copy : {false, true}) {
        SCOPED_TRACE(copy ? "copy" : "link");
        // Each mode starts from an empty project of its own. Otherwise the second pass would find
        // the images of the first as duplicates and the counts below would not hold.
        resetProject(copy ? "copy" : "link");
        // The spy is attached after the reset, because it must watch the project that takes part
        // in this pass.
        Testing::ProjectSignalSpy spy(*m_project);
        const auto result = m_project->import(
            {entry(a, aLabels), entry(missing), entry(b, bLabels), entry(c, cLabels)}, copy,
            LayersToModify::All, nullptr);
        // Of four entries, a and c count as imported. The missing file and b give one error each,
        // but only b counts as a failed label map, since the missing image had no label map to
        // fail.
        EXPECT_EQ(result.importedDatasets, 2);
        EXPECT_EQ(result.importedLabelMaps, 2);
        EXPECT_EQ(result.failedLabelMaps, 1);
        EXPECT_EQ(result.duplicateDatasets, 0);
        EXPECT_EQ(result.skippedDatasets, 0);
        EXPECT_FALSE(result.interrupted);
        // An assertion that ends the test, because the next checks index both messages. They stand
        // in the order of the entries that caused them.
        ASSERT_EQ(result.errors.size(), 2u);
        // Searching backwards from position 0 can match at the very start only, so this tests for
        // a prefix. The text after the colon is the loader's own reason and is left open.
        EXPECT_EQ(result.errors[0].rfind("Cannot add data to project: Failed to load dataset from "
                                             + missing.toStdString() + ": ",
                                         0),
                  0u)
            << result.errors[0];
        EXPECT_EQ(result.errors[1],
                  "Label Map Conversion:failed to convert signed label map to unsigned char type");
        // One announcement for the whole list; record changes made meanwhile stay silent.
        const auto signals = spy.take();
        EXPECT_EQ(std::count(signals.begin(), signals.end(), "DescriptorsAdded"), 1);
        EXPECT_EQ(std::count(signals.begin(), signals.end(), "DescriptorModified"), 0);

        EXPECT_EQ(names(*m_project), (std::vector<std::string>{"a", "c"}));
        ASSERT_EQ(result.newIds.size(), 2u);
        // Records, new identifiers and input files run in parallel: index 0 is a and index 1 is c,
        // with no gap where the dropped entries stood.
        for (std::size_t i = 0; i < 2; ++i) {
            const DataDescriptor &record = *m_project->descriptors()[i];
            EXPECT_EQ(record.identifier().toStdString(), result.newIds[i]);
            EXPECT_EQ(record.originalDataPath(), i == 0 ? a : c);
            EXPECT_TRUE(QFileInfo::exists(record.thumbnailPath()));
            if (copy) {
                // A copied dataset points into the project, in a file named after the record's
                // identifier, while originalDataPath above still names the file the user gave.
                EXPECT_TRUE(record.dataSource().isOwnedByProject(false));
                EXPECT_TRUE(QFileInfo::exists(m_folder + "/data/" + record.identifier() + ".qvf"));
            } else {
                // A linked path is stored relative to the project folder, so project and data can
                // move together. The location is held in the path and not repeated among the
                // loader options.
                EXPECT_EQ(record.dataSource().path, i == 0 ? "../data/a.nii" : "../data/c.nii");
                EXPECT_EQ(record.dataSource().loader, "IO.NiftiIo");
                EXPECT_FALSE(record.dataSource().options.hasParam("location"));
            }
            ASSERT_NE(record.loadImage(nullptr), nullptr);
            // The flag on the record and the file on disk are checked separately: hasData speaks
            // for the record, and loadLayer below opens what was written.
            EXPECT_TRUE(record.pixelwise(0)->hasData());
            const auto labels = loadLayer(record, 0);
            ASSERT_NE(labels, nullptr);
            const auto *pixels = labels->get(0)->mem();
            EXPECT_EQ(pixels->valueAt(0, 0, 0), 0);
            EXPECT_EQ(pixels->valueAt(3, 2, 1), 1);
        }
        // Only the two datasets kept have files in the project.
        EXPECT_EQ(filesIn(m_folder + "/thumbnails/data"), 2);
        // Copy mode keeps one image file per dataset, so two; link mode must leave the folder
        // empty. A file left over from b would make it three or one.
        EXPECT_EQ(filesIn(m_folder + "/data"), copy ? 2 : 0);
    }
}

TEST_F(ProjectImportTest, DamagedPicturesAndSpecialFilesFailOnlyTheirEntries)
{
    // A picture as users import them, written by the picture writer, then damaged.
    ImageDescriptor d(PixelType::UInt8, 40, 30, 1, 3);
    // The pattern changes from byte to byte, so the encoded files hold real picture data, long
    // enough to be cut in the middle.
    auto pixels = TypedImage<uint8_t>::zeros(d);
    for (size_t i = 0; i < pixels->elements(); ++i)
        pixels->pointer()[i] = uint8_t(i * 7 + i / 5);
    SharedImageSet picture(std::move(pixels));
    for (const char *name : {"whole.png", "whole.jpg"}) {
        ImageIoAlgorithm writer(DataList{&picture});
        writer.setLocation(m_data.toStdString() + "/" + name);
        writer.compute();
        ASSERT_EQ(writer.status(), Algorithm::Success) << writer.statusText();
    }
    const std::string png = Testing::readFileBytes(m_data.toStdString() + "/whole.png");
    const std::string jpeg = Testing::readFileBytes(m_data.toStdString() + "/whole.jpg");
    std::string badCrc = png;
    // A PNG starts with 8 signature bytes, then the header chunk: 4 bytes length, 4 bytes type and
    // 13 bytes data. 8 + 4 + 4 + 13 = 29 is therefore the first byte of that chunk's checksum. The
    // header fields stay intact and only the checksum disagrees.
    badCrc[29] = char(badCrc[29] ^ 0x5A);
    Testing::writeFileBytes(m_data.toStdString() + "/crc.png", badCrc);
    // Twenty bytes end inside the header chunk, after the width (bytes 16 to 19) and before the
    // height, so the size of the picture is never complete.
    Testing::writeFileBytes(m_data.toStdString() + "/cut.png", png.substr(0, 20));
    Testing::writeFileBytes(m_data.toStdString() + "/cut.jpg", jpeg.substr(0, jpeg.size() / 2));
    // Opening a pipe for reading blocks until something opens it for writing, and nothing here
    // does. An import that simply opened the path would hang this test rather than fail it.
    ASSERT_EQ(::mkfifo((m_data + "/pipe.nii").toUtf8().constData(), 0600), 0);
    // The good file goes last in the list, so its import shows that none of the four failures
    // before it stopped the run.
    const QString good = writeImage("good.nii");

    const auto result
        = m_project->import({entry(m_data + "/crc.png"), entry(m_data + "/cut.png"),
                             entry(m_data + "/cut.jpg"), entry(m_data + "/pipe.nii"), entry(good)},
                            false, LayersToModify::All, nullptr);
    EXPECT_EQ(result.importedDatasets, 1);
    EXPECT_EQ(names(*m_project), std::vector<std::string>{"good"});
    // One message per damaged entry; the common prefix is checked but not the reason, which
    // depends on the loader.
    EXPECT_EQ(result.errors.size(), 4u);
    for (const std::string &error : result.errors)
        EXPECT_EQ(error.rfind("Cannot add data to project: Failed to load dataset from ", 0), 0u)
            << error;
}

/// A little-endian TIFF file of one page: an 8-byte header, one directory of `entries` (tag,
/// type, count, value; a StripOffsets value of 0 is set to where `strip` begins) and the strip.
std::string tiffFile(std::vector<std::array<uint32_t, 4>> entries, const std::string &strip)
{
    // TIFF wants directory entries in ascending tag order. Arrays compare element by element, so
    // the tag decides, and callers may append entries in whatever order suits them.
    std::sort(entries.begin(), entries.end());
    // Where the strip begins: header 8, entry count 2, 12 bytes per entry, and 4 for the offset of
    // the next directory. With nine entries that is 8 + 2 + 108 + 4 = 122.
    const uint32_t dataAt = 8 + 2 + 12 * uint32_t(entries.size()) + 4;
    // The length is given because the text ends in a NUL that belongs to the header; without it
    // the string would stop after three characters and shift everything behind it.
    std::string out("II*\0", 4);
    // Appends the lowest `bytes` bytes of the value, low byte first. For example, put(1200, 4)
    // gives b0 04 00 00.
    const auto put = [&out](uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out.push_back(char((value >> (8 * i)) & 0xff));
    };
    // The directory follows directly on the 8-byte header.
    put(8, 4);
    put(uint32_t(entries.size()), 2);
    for (const auto &[tag, type, count, value] : entries) {
        put(tag, 2);
        put(type, 2);
        put(count, 4);
        // Values of up to four bytes sit in the entry itself. A short written as four
        // little-endian bytes has its value in the first two, where a reader looks for it, so no
        // case by type is needed. The strip offset alone is filled in here, as it depends on the
        // number of entries.
        put(tag == 273 && value == 0 ? dataAt : value, 4);
    }
    // A next-directory offset of zero ends the chain of pages.
    put(0, 4);
    return out + strip;
}

/// A gzip member holding `data` in one stored block, with a checksum of zero (wrong).
std::string storedGzip(const std::string &data)
{
    // Ten bytes of gzip header and then the byte that opens a final stored block. The explicit
    // length of 11 keeps the embedded zero bytes.
    std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\x01", 11);
    // A stored block has a 16-bit length, so `data` may hold at most 65535 bytes.
    const auto size = uint16_t(data.size());
    // The block repeats its length as a complement. For 24 bytes these are 18 00 and then e7 ff; a
    // reader rejects the block if the two do not match.
    for (const uint16_t value : {size, uint16_t(~size)}) {
        out.push_back(char(value & 0xff));
        out.push_back(char(value >> 8));
    }
    out += data;
    out += std::string(4, '\0');  // CRC-32
    // The trailer ends with the size of the unpacked data, low byte first. It is right, so the
    // checksum is the one thing that does not fit.
    for (int i = 0; i < 4; ++i)
        out.push_back(char((data.size() >> (8 * i)) & 0xff));
    return out;
}

TEST_F(ProjectImportTest, DamagedTiffNrrdAndMetaImageFilesFailOnlyTheirEntries)
{
    // A 40 x 30 grey picture in one uncompressed strip, then the same with one fault each.
    constexpr uint32_t kShort = 3, kLong = 4;
    // The strip offset is left at 0 for tiffFile to fill in. The last entry, 1200, is the byte
    // count of the strip: 40 x 30 pixels of one byte.
    const std::vector<std::array<uint32_t, 4>> gray
        = {{256, kShort, 1, 40}, {257, kShort, 1, 30}, {258, kShort, 1, 8},
           {259, kShort, 1, 1},  {262, kShort, 1, 1},  {273, kLong, 1, 0},
           {277, kShort, 1, 1},  {278, kShort, 1, 30}, {279, kLong, 1, 1200}};
    std::string strip(1200, '\0');
    // The period of 251 is no multiple of the row length of 40, so neighbouring rows differ and a
    // shifted row would show.
    for (size_t i = 0; i < strip.size(); ++i)
        strip[i] = char(i % 251);
    // Returns a copy of the grey picture's entries with one of them replaced. A tag that is not
    // among them leaves the copy unchanged, so new tags have to be appended instead.
    const auto with = [&gray](uint32_t tag, uint32_t type, uint32_t count, uint32_t value) {
        auto entries = gray;
        for (auto &entry : entries)
            if (entry[0] == tag)
                entry = {tag, type, count, value};
        return entries;
    };
    // An image description of four letters, "abcd", held in the entry itself.
    auto text = gray;
    text.push_back({270, 2, 4, 0x64636261});
    auto date = gray;
    date.push_back({306, kShort, 1, 1});
    // Half a billion rows in one strip.
    auto tall = with(257, kLong, 1, 543646036);
    for (auto &entry : tall)
        if (entry[0] == 278)
            entry = {278, kLong, 1, 543646036};
    // Cut into three strips of ten rows, or six tiles of 16 x 16, with tables of one entry.
    auto strips = with(278, kShort, 1, 10);
    auto tiles = gray;
    // The three strip fields have to go, because the picture is described by tiles from here on.
    tiles.erase(
        std::remove_if(tiles.begin(), tiles.end(),
                       [](const auto &e) { return e[0] == 273 || e[0] == 278 || e[0] == 279; }),
        tiles.end());
    // 40 x 30 pixels need 3 x 2 tiles of 16 x 16, which is 6 x 256 = 1536 bytes.
    tiles.insert(tiles.end(), {{322, kShort, 1, 16}, {323, kShort, 1, 16}, {325, kLong, 1, 1536}});
    // tiffFile fills in offsets for strips and not for tiles, so this one is worked out here by
    // the same sum. Six entries remain after the removal and three were added; the one being
    // appended makes ten, giving 8 + 2 + 120 + 4 = 134.
    tiles.push_back({324, kLong, 1, 8 + 2 + 12 * uint32_t(tiles.size() + 1) + 4});
    // The header common to the NRRD cases, without the encoding line so that each case adds its
    // own. 3 x 2 x 2 shorts are 12 values or 24 bytes, and one slice takes 12 bytes, the size of
    // the two raw files below.
    const std::string nrrd = "NRRD0004\ntype: short\ndimension: 3\nsizes: 3 2 2\nendian: little\n";
    Testing::writeFileBytes(m_data.toStdString() + "/slice1.raw", std::string(12, '\1'));
    Testing::writeFileBytes(m_data.toStdString() + "/slice2.raw", std::string(12, '\2'));
    struct Case
    {
        const char *file;
        // A std::string with its own length, because several contents hold NUL bytes that would
        // end a C string.
        std::string content;
        // Looked for anywhere in the message, so the wording around it may change but the numbers
        // in it may not.
        const char *reason;
    };
    // The sizes in the reasons follow from the builders. The strip begins at byte 122, so the file
    // with 600 bytes of pixels is 722 bytes long and one with all 1200 is 1322. In the PackBits
    // case the byte 0x80 is a code that yields no output, so 1200 of them decode to nothing.
    const Case cases[] = {
        // Strips that end early or do not decode: ITK's reader leaked its row buffer on the way
        // out.
        {"cut.tif", tiffFile(gray, strip.substr(0, 600)),
         "is damaged: its pages claim 1200 bytes of pixels but the file can hold at most 722"},
        {"packbits.tif", tiffFile(with(259, kShort, 1, 32773), std::string(1200, '\x80')),
         "is damaged: Not enough data"},
        // Tables of strips or tiles shorter than the picture is cut: ITK's reader leaked a row
        // buffer.
        {"strips.tif", tiffFile(strips, strip),
         "is damaged: its table of field 273 has entries for 1 of the image's 3 strips"},
        {"tiles.tif", tiffFile(tiles, std::string(1536, '\0')),
         "is damaged: its table of field 324 has entries for 1 of the image's 6 tiles"},
        // A field claiming a billion values: seconds and gigabytes of work for ITK's reader.
        {"field.tif", tiffFile(with(258, kShort, 989855745, 8), strip),
         "the field 258 claims 989855745 values, more than the file holds"},
        // A text field without its closing NUL: ITK's reader read past it.
        {"text.tif", tiffFile(text, strip), "the text field 270 does not end"},
        // A date stored as a number: ITK's reader copied 20 bytes of text from it.
        {"date.tif", tiffFile(date, strip), "the text field 306 is not stored as text"},
        {"tall.tif", tiffFile(tall, strip),
         "its pages claim 21745841440 bytes of pixels but the file can hold at most 1322"},
        // A list of data files longer than the image needs: ITK's reader read past its buffer.
        {"list.nhdr", nrrd + "encoding: raw\ndata file: LIST\nslice1.raw\nslice2.raw\nslice2.raw\n",
         "lists 3 data files but the image needs 2"},
        // A field name longer than the MetaImage reader's buffer for it.
        {"long.mhd", "ObjectType = Image\n" + std::string(300, 'N') + " = 1\n",
         "holds a line of more than 254 characters"},
        // A long line the reader cannot parse: its message overran a buffer on its stack.
        {"long.nrrd", nrrd + "dimen&sion:" + std::string(2000, 'f') + "\nencoding: raw\n\n",
         "holds a line of more than 768 characters"},
        {"nul.nhdr", nrrd + "encoding: raw\ndata file: LIST\nslice1.raw\nslice" + '\0' + "2.raw\n",
         "list of data files holds an invalid name on line 2"},
        // Data the reader fails on halfway: its image leaked on the way out.
        {"comma.nrrd", nrrd + "encoding: ascii\n\n1 2 3 ,, 5 6 7 8 9 10 11 12\n",
         "holds \",,\" where value 4 should be"},
        {"few.nrrd", nrrd + "encoding: ascii\n\n1 2 3 4 5 6 7 8 9 10 11\n",
         "holds 11 of the 12 values"},
        {"hex.nrrd", nrrd + "encoding: hex\n\n0100 0200 ;300 0400 0500 0600 0700 0800 0900 0a00\n",
         "holds a character that is no hexadecimal digit after 4 bytes"},
        {"gzip.nrrd", nrrd + "encoding: gzip\n\n" + std::string("\x1f\x8b\x08\x00garbage", 11),
         "the compressed voxel data end after 0 of 24 bytes"},
        // All the data, then a wrong checksum, which the reader meets in the same step.
        {"crc.nrrd", nrrd + "encoding: gzip\n\n" + storedGzip(std::string(24, '\7')),
         "its compressed voxel data break after 24 bytes"},
    };
    // Damaged files come first and in the order of the table, so that error i belongs to case i
    // further down.
    std::vector<Import::Entry> entries;
    for (const Case &c : cases) {
        Testing::writeFileBytes(m_data.toStdString() + "/" + c.file, c.content);
        entries.push_back(entry(m_data + "/" + c.file));
    }
    // Whole files of each kind still import, text values with the commas the format allows.
    Testing::writeFileBytes(m_data.toStdString() + "/whole.tif", tiffFile(gray, strip));
    // Single commas between values are allowed, with blanks on either side or none, and a line
    // break separates values as a blank does. The last value is negative to show that the sign
    // survives.
    Testing::writeFileBytes(m_data.toStdString() + "/whole.nrrd",
                            nrrd + "encoding: ascii\n\n1 2 ,3 , 4\n5 6 7 8 9 10 11 -12\n");
    // Two files of one slice each match the two slices of the image, where the refused list names
    // three.
    Testing::writeFileBytes(m_data.toStdString() + "/whole.nhdr",
                            nrrd + "encoding: raw\ndata file: LIST\nslice1.raw\nslice2.raw\n");
    // Two digits make a byte, and a low byte comes first, so 0100 reads as 1. The two literals
    // join without a blank into 06000700, and the digits appear in both cases, so neither spacing
    // nor case may matter.
    Testing::writeFileBytes(m_data.toStdString() + "/wholehex.nrrd",
                            nrrd
                                + "encoding: hex\n\n0100 0200 0300 0400\n0500 0600"
                                  "0700 0800 0900 0a00 0b00 0C00\n");
    for (const char *file : {"whole.tif", "whole.nrrd", "whole.nhdr", "wholehex.nrrd"})
        entries.push_back(entry(m_data + "/" + file));

    const auto result = m_project->import(entries, false, LayersToModify::All, nullptr);
    // Must hold before the loop, which indexes the errors by case. It also shows that none of the
    // four whole files added a message.
    ASSERT_EQ(result.errors.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].file);
        EXPECT_EQ(result.errors[i].rfind("Cannot add data to project: Failed to load dataset from "
                                             + m_data.toStdString() + "/" + cases[i].file,
                                         0),
                  0u)
            << result.errors[i];
        EXPECT_NE(result.errors[i].find(cases[i].reason), std::string::npos) << result.errors[i];
    }
    // Three files share the base name "whole" and keep it unnumbered: the number in a name tells
    // images of one file apart, not files of one name.
    EXPECT_EQ(names(*m_project), (std::vector<std::string>{"whole", "whole", "whole", "wholehex"}));
    // Lists the twelve voxels with x running fastest, the order in which the text files write
    // them. An image that fails to load gives an empty list, so the comparison fails instead of
    // the access.
    const auto valuesOf = [](const DataDescriptor &record) {
        std::vector<int> values;
        const auto image = record.loadImage(nullptr);
        if (image)
            for (int z = 0; z < 2; ++z)
                for (int y = 0; y < 2; ++y)
                    for (int x = 0; x < 3; ++x)
                        values.push_back(int(image->get(0)->mem()->valueAt(x, y, z)));
        return values;
    };
    const auto &records = m_project->descriptors();
    ASSERT_EQ(records.size(), 4u);
    const auto tiff = records[0]->loadImage(nullptr);
    ASSERT_NE(tiff, nullptr);
    // The last pixel has index 29 x 40 + 39 = 1199 and so the value 1199 % 251 = 195. A strip read
    // short or from a wrong offset would not end on it.
    EXPECT_EQ(tiff->get(0)->mem()->valueAt(39, 29, 0), double(1199 % 251));
    EXPECT_EQ(valuesOf(*records[1]), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, -12}));
    // The raw files repeat one byte, so a short in the first slice is 0x0101 = 257 and in the
    // second 0x0202 = 514. The order of the values also proves the order of the files.
    EXPECT_EQ(valuesOf(*records[2]),
              (std::vector<int>{257, 257, 257, 257, 257, 257, 514, 514, 514, 514, 514, 514}));
    EXPECT_EQ(valuesOf(*records[3]), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
}

TEST_F(ProjectImportTest, SecondImportFindsDuplicatesAlsoUnderAnotherSpelling)
{
    const QString a = writeImage("a.nii");
    const QString b = writeImage("b.nii");
    // The odd spelling is used in the first import for a and in the second for b, so both the
    // stored path and the new path have to be normalised for the comparison.
    const auto first = m_project->import({entry(m_data + "//a.nii"), entry(b)}, false,
                                         LayersToModify::All, nullptr);
    ASSERT_EQ(first.importedDatasets, 2);

    // Attached after the first import, so the announcement of that one is not counted.
    Testing::ProjectSignalSpy spy(*m_project);
    const auto again = m_project->import({entry(a), entry(m_data + "/./b.nii")}, false,
                                         LayersToModify::All, nullptr);
    EXPECT_EQ(again.duplicateDatasets, 2);
    EXPECT_EQ(again.importedDatasets, 0);
    // A duplicate is counted but is no error, and a list of nothing but duplicates sends no
    // signal.
    EXPECT_TRUE(again.errors.empty());
    EXPECT_EQ(m_project->descriptors().size(), 2u);
    EXPECT_TRUE(spy.take().empty());
    // Nothing prepared for the duplicates stays behind.
    EXPECT_EQ(filesIn(m_folder + "/thumbnails/data"), 2);
    // The record keeps the path as it was given.
    EXPECT_EQ(m_project->descriptors()[0]->originalDataPath(), m_data + "//a.nii");
}

TEST_F(ProjectImportTest, FailingLabelMapDropsTheDatasetAndWhatWasWrittenForIt)
{
    const QString a = writeImage("a.nii");
    // Another grid than the image's.
    auto wrongSize = Testing::makeSet<uint8_t>(1, 3, 3, 1, [](size_t, int) { return 1; });
    Testing::writeNifti(*wrongSize, m_data.toStdString() + "/small.nii");
    struct Case
    {
        // Serves as the trace text and, through resetProject, as the name of the case's own
        // project.
        const char *name;
        QString labelPath;
    };
    const Case cases[] = {{"missing label file", m_data + "/none.nii"},
                          {"incompatible label map", m_data + "/small.nii"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        resetProject(c.name);
        // Copy mode on purpose: the dataset's image file would belong in the project folder, so
        // the counts below can show that neither it nor the thumbnail nor a label file remains.
        const auto result
            = m_project->import({entry(a, c.labelPath)}, true, LayersToModify::All, nullptr);
        EXPECT_EQ(result.importedDatasets, 0);
        // The image itself is readable, yet importedDatasets is 0: a dataset whose label map fails
        // is not kept without it.
        EXPECT_EQ(result.failedLabelMaps, 1);
        EXPECT_EQ(result.importedLabelMaps, 0);
        EXPECT_EQ(result.errors.size(), 1u);
        EXPECT_TRUE(result.newIds.empty());
        EXPECT_TRUE(m_project->descriptors().empty());
        EXPECT_EQ(filesIn(m_folder + "/data"), 0);
        EXPECT_EQ(filesIn(m_folder + "/thumbnails/data"), 0);
        EXPECT_EQ(filesIn(m_folder + "/labels/organs"), 0);
    }
}

TEST_F(ProjectImportTest, LabelMapPathIgnoredWithoutSegmentation)
{
    auto settings = m_project->settings();
    settings.projectType = ProjectType::GeometricAnnotations;
    // A folder next to the fixture's project, so that the two projects do not share files.
    settings.path = m_folder + "2";
    std::vector<std::unique_ptr<Project::AnnotationLayer>> annotations;
    annotations.push_back(std::make_unique<Project::AnnotationLayer>(
        "Marks", "marks", std::vector<ProjectLayers::GeometricAnnotationType>(1)));
    auto project = Project::createNewLocalProject(settings, {}, std::move(annotations));
    // Needed before the import, because this project is built by hand and not by the fixture's
    // helper.
    ASSERT_TRUE(project->ensureDirectoriesExist());
    // The label file does not exist. An attempt to open it would give a failed label map and an
    // error, so the clean counts below show that the path was not followed.
    const auto result = project->import({entry(writeImage("a.nii"), m_data + "/none.nii")}, false,
                                        LayersToModify::All, nullptr);
    EXPECT_EQ(result.importedDatasets, 1);
    EXPECT_EQ(result.failedLabelMaps, 0);
    EXPECT_TRUE(result.errors.empty());
}

TEST_F(ProjectImportTest, ImagesOfOneFileAreNumberedAndIncompatibleOnesSkipped)
{
    // Three images in one file: 4 x 4 flat, 4 x 4 with three slices, and 5 x 4 flat. Their
    // differing shapes matter for the second half, where only one of them fits the project.
    auto flat = Testing::makeSet<uint8_t>(1, 4, 4, 1, [](size_t i, int) { return int(i); });
    auto volume = Testing::makeSet<uint8_t>(1, 4, 4, 3, [](size_t i, int) { return int(i); });
    auto other = Testing::makeSet<uint8_t>(1, 5, 4, 1, [](size_t i, int) { return int(i); });
    Testing::writeQvf({flat.get(), volume.get(), other.get()}, m_data.toStdString() + "/multi.qvf");

    const auto result
        = m_project->import({entry(m_data + "/multi.qvf")}, false, LayersToModify::All, nullptr);
    EXPECT_EQ(result.importedDatasets, 3);
    // The first image takes the plain file name and later ones add their index, which the records
    // also keep as imageIndex to find their image in the file again.
    EXPECT_EQ(names(*m_project), (std::vector<std::string>{"multi", "multi (1)", "multi (2)"}));
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(m_project->descriptors()[i]->dataSource().imageIndex, i);

    // A project for volumes only skips the two 2D images.
    auto volumes = makeProject(m_folder + "3d", ProjectDataType::Data3DSingleChannel);
    const auto onlyVolumes
        = volumes->import({entry(m_data + "/multi.qvf")}, false, LayersToModify::All, nullptr);
    EXPECT_EQ(onlyVolumes.importedDatasets, 1);
    // Images that do not fit the project's data type count as skipped, not as failed.
    EXPECT_EQ(onlyVolumes.skippedDatasets, 2);
    // The number is the position in the file, not a count of what was imported: the volume is
    // image 1 and stays "multi (1)" although it is the single dataset here.
    EXPECT_EQ(names(*volumes), std::vector<std::string>{"multi (1)"});
}

TEST_F(ProjectImportTest, CancellingKeepsWhatWasAddedAndImportsNoLabelMaps)
{
    std::vector<Import::Entry> entries;
    for (const char *name : {"a.nii", "b.nii", "c.nii", "d.nii"})
        entries.push_back(entry(writeImage(name)));
    Testing::RecordingProgress progress;
    // The cancel is tied to the named progress step at value 2, so two of the four entries are in
    // the project when it takes effect.
    progress.cancelAt("Importing data...", 2);
    Testing::ProjectSignalSpy spy(*m_project);
    const auto result = m_project->import(entries, true, LayersToModify::All, &progress);
    // Guards the test itself: if the step were renamed, the cancel would not fire and the checks
    // below would fail for a misleading reason.
    EXPECT_TRUE(progress.cancelFired());
    EXPECT_TRUE(result.interrupted);
    EXPECT_EQ(result.importedDatasets, 2);
    EXPECT_EQ(names(*m_project), (std::vector<std::string>{"a", "b"}));
    // The announcement is still sent, once, for the two datasets that were kept before the cancel.
    EXPECT_EQ(spy.take(), std::vector<std::string>{"DescriptorsAdded"});
    // Entries prepared ahead of the cancel leave no files behind.
    EXPECT_EQ(filesIn(m_folder + "/data"), 2);
    EXPECT_EQ(filesIn(m_folder + "/thumbnails/data"), 2);
}

TEST_F(ProjectImportTest, InMemoryProjectsLinkAndWriteNoFiles)
{
    const QString a = writeImage("a.nii");
    auto memory = Project::dummyProject(ProjectType::PixelwiseSegmentation, {}, {});
    // The update carries all of its settings at once, so name, path and disabled actions are
    // copied over from the project and just the data type changes.
    Project::SettingsUpdate accept;
    accept.name = memory->settings().name;
    accept.path = memory->settings().path;
    accept.disabledActions = memory->settings().disabledActions;
    // 15 sets the four lowest bits, which allows several data types at once.
    accept.dataType = Flags<ProjectDataType>::fromInt(15);
    memory->applySettingsChange(accept);
    // The precondition of this test: a path set by the update would give the project a folder.
    ASSERT_TRUE(memory->settings().path.isEmpty());
    const auto linked = memory->import({entry(a)}, false, LayersToModify::All, nullptr);
    EXPECT_EQ(linked.importedDatasets, 1);
    EXPECT_TRUE(linked.errors.empty());
    // Without a folder there is nowhere to keep a copy.
    const auto copied
        = memory->import({entry(writeImage("b.nii"))}, true, LayersToModify::All, nullptr);
    EXPECT_EQ(copied.importedDatasets, 0);
    EXPECT_EQ(copied.errors.size(), 1u);
    // With an empty project path, "" + "/data/" names a folder at the root of the file system.
    // These two checks make sure that paths were not built that way.
    EXPECT_FALSE(QFileInfo::exists("/thumbnails/data"));
    EXPECT_FALSE(QFileInfo::exists("/data/" + memory->descriptors()[0]->identifier() + ".qvf"));
}

TEST_F(ProjectImportTest, ReadOnlyProjectRefusesTheList)
{
    Project readOnly(true, Project::Type::Local);
    const auto result
        = readOnly.import({entry(writeImage("a.nii"))}, false, LayersToModify::All, nullptr);
    // The refusal is one message for the whole list, not one per entry, and comes with no
    // datasets.
    EXPECT_EQ(result.errors, std::vector<std::string>{"Project is readonly."});
    EXPECT_EQ(result.importedDatasets, 0);
    EXPECT_TRUE(readOnly.descriptors().empty());
}

/// A CT series and its segmentation (Liver, Lesion overlapping it, Bone) written with DCMTK.
class DicomImportTest : public Testing::ImportTestProject
{
protected:
    // The order matters: the base class provides m_data, the folder must exist before the series
    // is written into it, and the segmentation needs the written series in m_ct to refer to. Its
    // layout is a default one and has to agree with the layout of the series.
    void SetUp() override
    {
        Testing::ImportTestProject::SetUp();
        m_series = m_data + "/series";
        QDir().mkpath(m_series);
        m_ct = Fixtures::writeCtSeries(m_series.toStdString());
        m_seg = m_data + "/seg.dcm";
        Fixtures::writeSegmentation(m_seg.toStdString(), m_ct, Fixtures::SeriesLayout());
    }

    // A series is a folder and not a file, so the entry names the folder loader explicitly. Tests
    // that write further series set the same id on their entries.
    Import::Entry seriesEntry() const
    {
        Import::Entry e = entry(m_series);
        e.ioAlgorithmId = DicomIoAlgorithm::kFolderId;
        return e;
    }

    QString m_series;
    QString m_seg;
    Fixtures::WrittenSeries m_ct;
};

TEST_F(DicomImportTest, SegmentationLandsInTheLayersOfItsSeries)
{
    // The segmentation is listed before its series and still finds it, so label maps are assigned
    // after the datasets of the list have been added.
    const auto result
        = m_project->import({entry(m_seg), seriesEntry()}, false, LayersToModify::All, nullptr);
    EXPECT_EQ(result.importedDatasets, 1);
    // Counts the segmentation file, not the layers: it fills two layers below and is still one
    // label map.
    EXPECT_EQ(result.importedLabelMaps, 1);
    EXPECT_EQ(result.failedLabelMaps, 0);
    // The streamed text is evaluated only if the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(result.errors.empty()) << result.errors.front();
    ASSERT_EQ(result.labelMapEntries.size(), 1u);
    ASSERT_EQ(m_project->descriptors().size(), 1u);
    const DataDescriptor &record = *m_project->descriptors().front();
    EXPECT_EQ(record.name(), "Doe, Jane (F)");
    EXPECT_EQ(record.imageMetadata().seriesInstanceUID, m_ct.seriesUid);

    // Liver 1 in columns 0-1 of slices 0 and 1, the lesion (2) over it in column 1 of slice 1;
    // bone (1 in its own layer) in columns 3-4 of slice 2.
    const auto organs = loadLayer(record, 0);
    const auto bones = loadLayer(record, 1);
    ASSERT_NE(organs, nullptr);
    ASSERT_NE(bones, nullptr);
    struct Voxel
    {
        int x, z, organ, bone;
    };
    // The voxels cover the liver alone, the lesion where it lies over the liver, the liver beside
    // the lesion in the same slice, the bone, and an empty place. Row 1 stands for all rows read
    // here.
    for (const Voxel v : {Voxel{0, 0, 1, 0}, Voxel{1, 1, 2, 0}, Voxel{0, 1, 1, 0},
                          Voxel{4, 2, 0, 1}, Voxel{2, 1, 0, 0}}) {
        SCOPED_TRACE(::testing::Message() << "x " << v.x << " z " << v.z);
        EXPECT_EQ(organs->get(0)->mem()->valueAt(v.x, 1, v.z), v.organ);
        EXPECT_EQ(bones->get(0)->mem()->valueAt(v.x, 1, v.z), v.bone);
    }
}

TEST_F(DicomImportTest, DatasetIsNamedAfterThePatientAsTheImportListShowsIt)
{
    struct Case
    {
        const char *patientName;
        const char *datasetName;
    };
    // The parts of a person name (family^given^middle^prefix^suffix) read as people write them.
    const Case cases[] = {{"Doe^John", "Doe, John (F)"},
                          {"Doe^John^^Dr", "Doe, John Dr (F)"},
                          {"Smith", "Smith (F)"}};
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.patientName);
        // A new project per case, so the record at the front is the one just imported.
        resetProject("named" + std::to_string(i));
        Fixtures::SeriesLayout layout;
        layout.patientName = c.patientName;
        const QString folder = m_data + "/patient" + QString::number(i);
        QDir().mkpath(folder);
        Fixtures::writeSeries(folder.toStdString(), layout);
        Import::Entry e = entry(folder);
        e.ioAlgorithmId = DicomIoAlgorithm::kFolderId;
        ASSERT_EQ(m_project->import({e}, false, LayersToModify::All, nullptr).importedDatasets, 1);
        ASSERT_EQ(m_project->descriptors().size(), 1u);
        const DataDescriptor &record = *m_project->descriptors().front();
        EXPECT_EQ(record.name().toStdString(), c.datasetName);
        // The record keeps the name as the file holds it.
        EXPECT_EQ(record.imageMetadata().patientName, c.patientName);
    }
}

TEST_F(DicomImportTest, AnObliqueSeriesLabelledAndSavedReadsBackOnItsSlices)
{
    // An oblique acquisition of CT size: rows and columns tilted, slices stepping along both.
    Fixtures::SeriesLayout layout;
    layout.seriesUid = "1.2.826.0.1.3680043.8.498.4242";
    layout.columns = 192;
    layout.rows = 160;
    layout.slices = 40;
    // Both directions have length 1 and are at right angles: 0.8 x -0.48 + 0.6 x 0.64 = 0. Their
    // cross product, the slice direction, is (0.36, -0.48, 0.8), so no axis of the image runs
    // along an axis of the patient.
    layout.rowDirection = Eigen::Vector3d(0.8, 0.6, 0.0);
    layout.columnDirection = Eigen::Vector3d(-0.48, 0.64, 0.6);
    layout.origin = Eigen::Vector3d(-180.5, 92.25, -310.0);
    layout.spacingX = 0.78;
    layout.spacingY = 0.78;
    layout.sliceSpacing = 2.5;
    const QString folder = m_data + "/oblique";
    QDir().mkpath(folder);
    Fixtures::writeSeries(folder.toStdString(), layout);
    Import::Entry e = entry(folder);
    e.ioAlgorithmId = DicomIoAlgorithm::kFolderId;
    ASSERT_EQ(m_project->import({e}, false, LayersToModify::All, nullptr).importedDatasets, 1);
    DataDescriptor &record = *m_project->descriptors().front();

    // Copies of the voxels and the pose outlive the block below, in which the dataset itself is
    // loaded, saved and let go.
    std::vector<uint8_t> painted;
    Eigen::Matrix4d pose;
    {
        auto loaded = m_project->loadDataSet(record, nullptr);
        ASSERT_TRUE(loaded) << loaded.error();
        DataSet &dataSet = **loaded;
        SharedImageSet &labels = *dataSet.pixelwise(0)->labelMap();
        auto &voxels = *labels.get()->mem()->as<uint8_t>();
        for (int z = 0; z < 40; ++z)
            for (int y = 0; y < 160; ++y)
                for (int x = 0; x < 192; ++x)
                    if ((x + 2 * y + 3 * z) % 13 == 0)
                        voxels.at(x, y, z) = uint8_t(1 + (x + y + z) % 2);
        // As the brush leaves a frame it painted.
        dataSet.pixelwise(0)->refreshFlagsByHistogram(0);
        dataSet.pixelwise(0)->incrementDataTimestamp();
        painted = Testing::voxels(labels, 0);
        pose = std::as_const(*dataSet.image()).get()->matrix();
        // Saving has to come before unloading, since the second project reads the labels from the
        // files.
        ASSERT_TRUE(dataSet.save(nullptr));
        ASSERT_TRUE(m_project->unloadCurrentDataSet(nullptr));
    }

    Properties block;
    // The configuration goes through a property block into a second Project object, so what is
    // compared below comes from the saved state and not from memory shared with the first.
    m_project->configuration(&block);
    auto fresh = Project::loadLocalProject(m_folder, block, false);
    DataDescriptor *again = fresh->findDescriptorFromID(record.identifier());
    ASSERT_NE(again, nullptr);
    auto reloaded = fresh->loadDataSet(*again, nullptr);
    ASSERT_TRUE(reloaded) << reloaded.error();
    const SharedImageSet &labels = *(*reloaded)->pixelwise(0)->labelMap();
    const SharedImage &image = *std::as_const(*(*reloaded)->image()).get();
    EXPECT_TRUE(image.matrix().isApprox(pose, 1e-9));
    // Image and label map are read from separate files and have to agree in position as well as in
    // voxels; labels on a slightly different grid would no longer lie on the slices. The spacing
    // is kept in the descriptor too, so it is compared on its own.
    EXPECT_TRUE(labels.get()->matrix().isApprox(image.matrix(), 1e-9)) << labels.get()->matrix();
    EXPECT_LT((labels.get()->descriptor().spacing - image.descriptor().spacing).norm(), 1e-9);
    EXPECT_TRUE(Testing::voxels(labels, 0) == painted);
}

TEST_F(DicomImportTest, ExportedSegmentationLandsOnTheProjectLabelsByName)
{
    ASSERT_EQ(
        m_project->import({seriesEntry()}, false, LayersToModify::All, nullptr).importedDatasets,
        1);
    const DataDescriptor &record = *m_project->descriptors().front();
    const auto image = record.loadImage(nullptr);
    ASSERT_NE(image, nullptr);

    // A label map exported with re-encoded values: Liver 7 in column 0, Lesion 200 in column 2,
    // Bone 3 in column 4, written by our DICOM writer as a segmentation of the series.
    ImageDescriptor d = image->get(0)->descriptor();
    // The label map takes the grid of the image but not its value format: one byte holds the 200
    // used below, and scale 1 with shift 0 makes stored values and label values the same.
    d.pixelType = PixelType::UInt8;
    d.channels = 1;
    d.scale = 1.0;
    d.shift = 0.0;
    auto mem = TypedImage<uint8_t>::zeros(d);
    // One value per column, so the series may be at most five columns wide.
    const int valueOfColumn[] = {7, 0, 200, 0, 3};
    for (int z = 0; z < d.slices; ++z)
        for (int y = 0; y < d.height; ++y)
            for (int x = 0; x < d.width; ++x)
                mem->at(x, y, z) = uint8_t(valueOfColumn[x]);
    SharedImageSet labels;
    labels.add(std::make_shared<SharedImage>(std::move(mem), image->get(0)->matrix()));
    labels.setModality(Modality::Label);
    // The names are what links the exported values to the project's labels, as the values differ
    // on purpose. Inside this test the variable hides the names() helper.
    auto names = std::make_unique<LabelDataComponent>();
    for (const auto &[value, name] :
         {std::pair<int, const char *>{7, "Liver"}, {200, "Lesion"}, {3, "Bone"}}) {
        LabelDataComponent::LabelConfig config;
        config.name = name;
        names->setLabelConfig(value, config);
    }
    labels.components().add(std::move(names));
    const QString exported = m_data + "/exported-seg.dcm";
    auto writer = FactoryRegistry::get().instantiateIoAlgorithm(DicomIoAlgorithm::kFileId,
                                                                DataList{&labels});
    ASSERT_NE(writer, nullptr);
    // The cast relies on the id asked for above, which yields the DICOM algorithm. The referenced
    // images tie the segmentation to the series and must be set before compute(); `image` stays
    // alive in this scope while the writer uses it.
    static_cast<DicomIoAlgorithm *>(writer.get())->setReferencedImages({image.get()});
    writer->setLocation(exported.toStdString());
    writer->compute();
    ASSERT_EQ(writer->status(), 0) << writer->statusText();

    const auto result = m_project->import({entry(exported)}, false, LayersToModify::All, nullptr);
    EXPECT_EQ(result.importedLabelMaps, 1);
    EXPECT_TRUE(result.errors.empty()) << result.errors.front();
    const auto organs = loadLayer(record, 0);
    const auto bones = loadLayer(record, 1);
    ASSERT_NE(organs, nullptr);
    ASSERT_NE(bones, nullptr);
    // Liver 7 becomes 1 and Lesion 200 becomes 2 in the first layer, and Bone 3 becomes 1 in the
    // second. A value from the file carried over as it is would show up in both tables.
    const int organOfColumn[] = {1, 0, 2, 0, 0};
    const int boneOfColumn[] = {0, 0, 0, 0, 1};
    for (int z = 0; z < d.slices; ++z)
        for (int x = 0; x < d.width; ++x) {
            SCOPED_TRACE(::testing::Message() << "x " << x << " z " << z);
            EXPECT_EQ(organs->get(0)->mem()->valueAt(x, 1, z), organOfColumn[x]);
            EXPECT_EQ(bones->get(0)->mem()->valueAt(x, 1, z), boneOfColumn[x]);
        }
}

TEST_F(DicomImportTest, ActiveLayerOnlyLeavesTheOtherLayer)
{
    ASSERT_EQ(
        m_project->import({seriesEntry()}, false, LayersToModify::All, nullptr).importedDatasets,
        1);
    // Layer 1 is the bones layer. The file also holds organs, which belong in layer 0 and must be
    // left out with LayersToModify::Active.
    m_project->setActivePixelwise(1);
    const auto result = m_project->import({entry(m_seg)}, false, LayersToModify::Active, nullptr);
    EXPECT_EQ(result.importedLabelMaps, 1);
    const DataDescriptor &record = *m_project->descriptors().front();
    EXPECT_FALSE(record.pixelwise(0)->hasData());
    EXPECT_TRUE(record.pixelwise(1)->hasData());
}

TEST_F(DicomImportTest, SegmentationOfAForeignSeriesFails)
{
    ASSERT_EQ(
        m_project->import({seriesEntry()}, false, LayersToModify::All, nullptr).importedDatasets,
        1);
    Fixtures::SeriesLayout otherLayout;
    // The series differs by its identifier, which is enough for the segmentation to find no
    // dataset in this project.
    otherLayout.seriesUid = "1.2.826.0.1.3680043.8.498.999";
    const QString otherFolder = m_data + "/other";
    QDir().mkpath(otherFolder);
    const auto other = Fixtures::writeSeries(otherFolder.toStdString(), otherLayout);
    const QString foreign = m_data + "/foreign.dcm";
    Fixtures::writeSegmentation(foreign.toStdString(), other, otherLayout);

    const auto result = m_project->import({entry(foreign)}, false, LayersToModify::All, nullptr);
    // No dataset of the series counts as a failed label map, and the message names the file rather
    // than the series.
    EXPECT_EQ(result.failedLabelMaps, 1);
    EXPECT_EQ(result.importedLabelMaps, 0);
    EXPECT_EQ(result.errors, std::vector<std::string>{"Failed to import layers for entry: "
                                                      + foreign.toStdString()});
    EXPECT_FALSE(m_project->descriptors().front()->pixelwise(0)->hasData());
}

TEST_F(DicomImportTest, SharedSeriesGoesToTheFirstLoadableDataset)
{
    // The same series under a second path: two datasets of one series.
    const QString link = m_data + "/series-link";
    ASSERT_TRUE(QFile::link(m_series, link));
    Import::Entry second = seriesEntry();
    // Duplicates are told by path, and a link to the same folder is a different path, so both
    // entries are accepted.
    second.path = link;
    ASSERT_EQ(m_project->import({seriesEntry(), second}, false, LayersToModify::All, nullptr)
                  .importedDatasets,
              2);
    const DataDescriptor &first = *m_project->descriptors()[0];
    const DataDescriptor &other = *m_project->descriptors()[1];
    ASSERT_EQ(
        m_project->import({entry(m_seg)}, false, LayersToModify::All, nullptr).importedLabelMaps,
        1);
    // One segmentation goes to one dataset, the first in project order, even though the second
    // would match just as well.
    EXPECT_TRUE(first.pixelwise(0)->hasData());
    EXPECT_FALSE(other.pixelwise(0)->hasData());

    // The first cannot be loaded any more: the next one of the series is taken.
    ASSERT_TRUE(QDir(m_series).rename(m_series, m_data + "/moved"));
    ASSERT_TRUE(QFile::remove(link));
    ASSERT_TRUE(QFile::link(m_data + "/moved", link));
    // The same segmentation file can be imported again; the duplicate check for images does not
    // apply to it.
    ASSERT_EQ(
        m_project->import({entry(m_seg)}, false, LayersToModify::All, nullptr).importedLabelMaps,
        1);
    EXPECT_TRUE(other.pixelwise(0)->hasData());
}

TEST_F(DicomImportTest, UnwritableLayerCountsAsFailedAfterTheOthersAreWritten)
{
    ASSERT_EQ(
        m_project->import({seriesEntry()}, false, LayersToModify::All, nullptr).importedDatasets,
        1);
    const DataDescriptor &record = *m_project->descriptors().front();
    // A folder where the bones layer's file belongs: the write cannot replace it.
    ASSERT_TRUE(QDir().mkpath(record.pixelwise(1)->dataPath()));

    const auto result = m_project->import({entry(m_seg)}, false, LayersToModify::All, nullptr);
    // The entry counts as a whole: one layer that cannot be written makes it failed, although the
    // organs layer was stored and stays.
    EXPECT_EQ(result.failedLabelMaps, 1);
    EXPECT_EQ(result.importedLabelMaps, 0);
    EXPECT_EQ(result.errors, std::vector<std::string>{"Failed to import layers for entry: "
                                                      + m_seg.toStdString()});
    EXPECT_TRUE(record.pixelwise(0)->hasData());
    EXPECT_NE(loadLayer(record, 0), nullptr);
}

TEST_F(DicomImportTest, SeriesWindowIsUsedWhereWindowingIsAutomatic)
{
    // Window values are in rescaled units and multi-valued: the first pair counts. The plain CT
    // series has none and is windowed from its values.
    Fixtures::SeriesLayout layout;
    // With this rescaling the window 350 around 40 spans -135 to 215, which in stored values is
    // (-135 + 1024) / 2 = 444.5 to 619.5. The two ranges are far apart, so mixing up the units
    // would show.
    layout.slope = 2.0;
    layout.intercept = -1024.0;
    layout.windowCenters = {40.0, 400.0};
    layout.windowWidths = {350.0, 1500.0};
    const QString windowed = m_data + "/windowed";
    QDir().mkpath(windowed);
    const auto written = Fixtures::writeSeries(windowed.toStdString(), layout);
    Import::Entry windowedEntry = entry(windowed);
    windowedEntry.ioAlgorithmId = DicomIoAlgorithm::kFolderId;
    ASSERT_EQ(m_project->import({windowedEntry, seriesEntry()}, false, LayersToModify::All, nullptr)
                  .importedDatasets,
              2);
    ASSERT_EQ(m_project->descriptors().size(), 2u);

    for (const bool own : {true, false}) {
        SCOPED_TRACE(own ? "series with its own window" : "series without one");
        const std::string uid = own ? written.seriesUid : m_ct.seriesUid;
        const auto &records = m_project->descriptors();
        // Looked up by series identifier, so the test does not depend on the order of the records.
        const auto found = std::find_if(records.begin(), records.end(), [&](const auto &r) {
            return r->imageMetadata().seriesInstanceUID == uid;
        });
        ASSERT_NE(found, records.end());
        DataDescriptor &record = **found;
        // A record without a stored window is windowed automatically when its image is opened.
        ViewerMetadata cleared = record.viewerMetadata();
        // Zero in all four fields stands for no stored window. Without this step the image could
        // open with a window the record already holds, and the automatic choice would not be
        // tested.
        cleared.window2d = cleared.level2d = cleared.window3d = cleared.level3d = 0.0;
        DataDescriptor::WriteBack(record).setViewerMetadata(cleared);
        // The image is loaded after the metadata was cleared, because the window is chosen while
        // it opens. The result is found in its display options for 2D and 3D.
        const auto image = record.loadImage(nullptr);
        ASSERT_NE(image, nullptr);
        const auto *options2d = image->components().get<DisplayOptions2d>();
        const auto *options3d = image->components().get<DisplayOptions3d>();
        ASSERT_NE(options2d, nullptr);
        ASSERT_NE(options3d, nullptr);
        if (own) {
            EXPECT_DOUBLE_EQ(options2d->windowValue(), 350.0);
            EXPECT_DOUBLE_EQ(options2d->levelValue(), 40.0);
            EXPECT_DOUBLE_EQ(options3d->windowValue(), 350.0);
            EXPECT_DOUBLE_EQ(options3d->levelValue(), 40.0);
        } else {
            // The computed window depends on the voxel values, so the test asks for a usable width
            // that is not the one of the other series.
            EXPECT_GT(options2d->windowValue(), 0.0);
            EXPECT_NE(options2d->windowValue(), 350.0);
        }
    }
}

}  // namespace
}  // namespace Quarvex
