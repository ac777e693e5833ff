/*
 * Writes small synthetic DICOM files with DCMTK for tests: slice series, multi-frame images, a
 * segmentation, and files whose pixel data is cut, short or stored as floats. A layout supplies
 * geometry, identity and value scaling. The UIDs that must agree between files travel in a
 * WrittenSeries, which is started once and then handed to each file's writer. Positions all come
 * from worldPosition and 16-bit samples from pixels, so single-frame and multi-frame files agree
 * for the same slice index. A DCMTK call that reports a bad status ends the writing with an
 * exception.
 */
#include <Quarvex/Testing/DicomFixtures.h>

#include <Eigen/Geometry>
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcvrof.h>
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

namespace Quarvex::Testing::DicomFixtures {

namespace fs = std::filesystem;

namespace {

std::string newUid()
{
    // The generator writes into this buffer and returns a pointer to it, so the return value has
    // to become a std::string before the buffer goes out of scope.
    char buffer[100];
    return dcmGenerateUniqueIdentifier(buffer, SITE_INSTANCE_UID_ROOT);
}

std::string numbers(const std::vector<double> &values)
{
    std::string text;
    for (double v : values)
        text += (text.empty() ? "" : "\\") + fmt::format("{}", v);
    return text;
}

std::string vectorText(const Eigen::Vector3d &v)
{
    return numbers({v.x(), v.y(), v.z()});
}

// The row direction's three components come before the column direction's, the order Image
// Orientation (Patient) prescribes. Swapping them would flip the normal a reader derives.
std::string orientationText(const SeriesLayout &layout)
{
    const auto &r = layout.rowDirection;
    const auto &c = layout.columnDirection;
    return numbers({r.x(), r.y(), r.z(), c.x(), c.y(), c.z()});
}

// Turns a bad DCMTK status into std::runtime_error, so a test stops at the fixture instead of
// reading a half-written file. `what` names the step in the message.
void check(const OFCondition &status, const std::string &what)
{
    if (status.bad())
        throw std::runtime_error(fmt::format("DICOM fixture: {} failed: {}", what, status.text()));
}

void put(DcmItem *item, const DcmTagKey &tag, const std::string &value)
{
    // The text is split at backslashes, so one call stores all values of a multi-valued element. A
    // backslash inside a name or description would split it as well.
    check(item->putAndInsertOFStringArray(tag, value.c_str()), "writing a tag");
}

/// Patient, study, series and image-pixel module of a signed 16-bit image.
void putCommon(DcmItem *d, const SeriesLayout &layout, const WrittenSeries &series,
               const std::string &sopClass, const std::string &sopInstance)
{
    put(d, DCM_SOPClassUID, sopClass);
    put(d, DCM_SOPInstanceUID, sopInstance);
    put(d, DCM_PatientName, layout.patientName);
    put(d, DCM_PatientID, layout.patientId);
    put(d, DCM_PatientSex, "F");
    // Study, series and frame-of-reference UIDs come from `series`, not `layout`: the layout's may
    // be empty, while startSeries has already filled these in.
    put(d, DCM_StudyInstanceUID, series.studyUid);
    put(d, DCM_StudyDate, layout.studyDate);
    put(d, DCM_StudyDescription, "Fixture study");
    put(d, DCM_SeriesInstanceUID, series.seriesUid);
    put(d, DCM_SeriesNumber, std::to_string(layout.seriesNumber));
    put(d, DCM_SeriesDescription, layout.description);
    put(d, DCM_FrameOfReferenceUID, series.frameOfReferenceUid);
    put(d, DCM_Modality, layout.modality);
}

// One grey sample per pixel of `bits` bits, signed or not.
void putPixelDescription(DcmItem *d, const SeriesLayout &layout, Uint16 bits, bool isSigned)
{
    check(d->putAndInsertUint16(DCM_Rows, Uint16(layout.rows)), "Rows");
    check(d->putAndInsertUint16(DCM_Columns, Uint16(layout.columns)), "Columns");
    check(d->putAndInsertUint16(DCM_SamplesPerPixel, 1), "SamplesPerPixel");
    put(d, DCM_PhotometricInterpretation, "MONOCHROME2");
    // Allocated and stored bits are equal, so samples carry no padding and the high bit is the
    // last one: 15 for 16-bit images, 0 for the 1-bit segmentation.
    check(d->putAndInsertUint16(DCM_BitsAllocated, bits), "BitsAllocated");
    check(d->putAndInsertUint16(DCM_BitsStored, bits), "BitsStored");
    check(d->putAndInsertUint16(DCM_HighBit, Uint16(bits - 1)), "HighBit");
    check(d->putAndInsertUint16(DCM_PixelRepresentation, isSigned ? 1 : 0), "PixelRepresentation");
}

void putPixelModule(DcmItem *d, const SeriesLayout &layout)
{
    putPixelDescription(d, layout, 16, true);
    // Pixel Spacing lists the distance between rows first, hence Y before X. For mrLayout this
    // gives 0.8 and then 1.25.
    put(d, DCM_PixelSpacing, numbers({layout.spacingY, layout.spacingX}));
    put(d, DCM_SliceThickness, numbers({layout.sliceSpacing}));
    put(d, DCM_RescaleSlope, numbers({layout.slope}));
    put(d, DCM_RescaleIntercept, numbers({layout.intercept}));
    // Without window values the elements are left out rather than written empty, so a test can
    // also cover images that carry no window.
    if (!layout.windowCenters.empty())
        put(d, DCM_WindowCenter, numbers(layout.windowCenters));
    if (!layout.windowWidths.empty())
        put(d, DCM_WindowWidth, numbers(layout.windowWidths));
}

// Samples run along x, then y, then z, which is DICOM's order within a frame and frame after
// frame. `firstSlice` is an absolute slice index, so slice 2 written alone holds the same samples
// as frame 2 of a multi-frame file.
std::vector<Uint16> pixels(const SeriesLayout &layout, int firstSlice, int count)
{
    std::vector<Uint16> values;
    for (int z = firstSlice; z < firstSlice + count; ++z)
        for (int y = 0; y < layout.rows; ++y)
            for (int x = 0; x < layout.columns; ++x)
                values.push_back(Uint16(storedValue(x, y, z)));
    return values;
}

// Fixes the UIDs shared by all files of one series; call it once per series, before the first
// file. Series and study UIDs given in the layout are kept and empty ones generated, while the
// frame of reference is new each time, even for two series of the same study. The SOP class,
// instance UIDs and file list are left for the writers to fill.
WrittenSeries startSeries(const SeriesLayout &layout)
{
    WrittenSeries series;
    series.seriesUid = layout.seriesUid.empty() ? newUid() : layout.seriesUid;
    series.studyUid = layout.studyUid.empty() ? newUid() : layout.studyUid;
    series.frameOfReferenceUid = newUid();
    return series;
}

// Row cross column gives the direction in which the slice index grows. For mrLayout, (0,1,0) x
// (0,0,-1) is (-1,0,0), so its slices advance towards smaller x.
Eigen::Vector3d normalOf(const SeriesLayout &layout)
{
    return layout.rowDirection.cross(layout.columnDirection).normalized();
}

// Writes slice `z` as a file of its own and returns its SOP instance UID. It sets the SOP class in
// `series` but does not record the file or the instance; callers that hand the series out append
// both. A `pixelCount` of 0 means all pixels, and a larger count than the slice has is clipped.
// The folder must already exist.
std::string writeSlice(const std::string &path, const SeriesLayout &layout, WrittenSeries &series,
                       int z, size_t pixelCount = 0, bool floatPixels = false)
{
    DcmFileFormat file;
    // `file` owns the dataset, so this pointer is good only while `file` lives.
    DcmDataset *d = file.getDataset();
    const std::string sopInstance = newUid();
    putCommon(d, layout, series, UID_CTImageStorage, sopInstance);
    put(d, DCM_InstanceNumber, std::to_string(z + 1));
    put(d, DCM_ImagePositionPatient, vectorText(worldPosition(layout, 0, 0, z)));
    put(d, DCM_ImageOrientationPatient, orientationText(layout));
    putPixelModule(d, layout);
    const auto values = pixels(layout, z, 1);
    const size_t count = pixelCount > 0 ? std::min(pixelCount, values.size()) : values.size();
    if (floatPixels) {
        const std::vector<Float32> floats(values.begin(), values.begin() + std::ptrdiff_t(count));
        // The tag is given the VR OF explicitly to store 32-bit floats under Pixel Data, while the
        // header written above still describes 16-bit integers. After a successful insert the
        // dataset owns the element and deletes it.
        auto *element = new DcmOtherFloat(DcmTag(DCM_PixelData, EVR_OF));
        check(element->putFloat32Array(floats.data(), unsigned(floats.size())), "PixelData");
        check(d->insert(element, true), "PixelData");
    } else {
        check(d->putAndInsertUint16Array(DCM_PixelData, values.data(), unsigned(count)),
              "PixelData");
    }
    // Explicit VR puts each element's type into the file, so a reader can see the OF of the float
    // variant.
    check(file.saveFile(path.c_str(), EXS_LittleEndianExplicit), "saving " + path);
    series.sopClassUid = UID_CTImageStorage;
    return sopInstance;
}

}  // namespace

// Centre of pixel (x, y) of slice z in patient coordinates, in mm. With mrLayout, slice 1 starts
// at x = 5 - 3.5 = 1.5, and y and z stay at -40 and 60.
Eigen::Vector3d worldPosition(const SeriesLayout &layout, int x, int y, int z)
{
    return layout.origin + layout.rowDirection * (x * layout.spacingX)
           + layout.columnDirection * (y * layout.spacingY)
           + normalOf(layout) * (z * layout.sliceSpacing);
}

WrittenSeries writeSeries(const std::string &folder, const SeriesLayout &layout)
{
    fs::create_directories(folder);
    WrittenSeries series = startSeries(layout);
    for (int z = 0; z < layout.slices; ++z) {
        // File numbers run against the slice index: with three slices, z = 0 goes to "slice3" and
        // z = 2 to "slice1". A reader that orders by file name instead of position therefore gets
        // the volume reversed. The returned lists stay in slice order, with equal indexes in both.
        const std::string path
            = (fs::path(folder) / fmt::format("slice{}{}", layout.slices - z, layout.extension))
                  .string();
        series.sopInstanceUids.push_back(writeSlice(path, layout, series, z));
        series.files.push_back(path);
    }
    return series;
}

WrittenSeries writeCtSeries(const std::string &folder)
{
    return writeSeries(folder, SeriesLayout());
}

// A sagittal layout whose column, row and slice counts all differ, as do its three spacings, so
// mixing up two axes changes the result.
SeriesLayout mrLayout()
{
    SeriesLayout layout;
    layout.modality = "MR";
    layout.description = "Sagittal T1";
    layout.seriesNumber = 2;
    layout.columns = 3;
    layout.rows = 6;
    layout.slices = 2;
    layout.origin = Eigen::Vector3d(5.0, -40.0, 60.0);
    layout.rowDirection = Eigen::Vector3d(0.0, 1.0, 0.0);
    layout.columnDirection = Eigen::Vector3d(0.0, 0.0, -1.0);
    layout.spacingX = 1.25;
    layout.spacingY = 0.8;
    layout.sliceSpacing = 3.5;
    layout.slope = 2.0;
    layout.intercept = 0.0;
    return layout;
}

std::vector<WrittenSeries> writeTwoSeriesFolder(const std::string &folder)
{
    WrittenSeries ct = writeCtSeries((fs::path(folder) / "ct").string());
    SeriesLayout mr = mrLayout();
    // Uses the UID the CT series was really written with, so the CT has to be written first; both
    // series then belong to one study but keep separate frames of reference.
    mr.studyUid = ct.studyUid;
    return {ct, writeSeries((fs::path(folder) / "mr").string(), mr)};
}

// Puts `frames` slices into a single file; the count comes from this argument and layout.slices is
// not consulted. Without `distinctPositions` the file holds only the position of frame 0; with it,
// each frame also gets its own in the per-frame groups.
WrittenSeries writeMultiFrame(const std::string &path, const SeriesLayout &layout, int frames,
                              bool distinctPositions)
{
    WrittenSeries series = startSeries(layout);
    DcmFileFormat file;
    DcmDataset *d = file.getDataset();
    const std::string sopInstance = newUid();
    const std::string sopClass = UID_MultiframeGrayscaleWordSecondaryCaptureImageStorage;
    putCommon(d, layout, series, sopClass, sopInstance);
    put(d, DCM_NumberOfFrames, std::to_string(frames));
    put(d, DCM_ImagePositionPatient, vectorText(worldPosition(layout, 0, 0, 0)));
    put(d, DCM_ImageOrientationPatient, orientationText(layout));
    putPixelModule(d, layout);
    if (distinctPositions)
        for (int f = 0; f < frames; ++f) {
            DcmItem *frame = nullptr;
            check(d->findOrCreateSequenceItem(DCM_PerFrameFunctionalGroupsSequence, frame, f),
                  "per-frame group");
            DcmItem *plane = nullptr;
            check(frame->findOrCreateSequenceItem(DCM_PlanePositionSequence, plane, 0),
                  "plane position");
            put(plane, DCM_ImagePositionPatient, vectorText(worldPosition(layout, 0, 0, f)));
        }
    const auto values = pixels(layout, 0, frames);
    check(d->putAndInsertUint16Array(DCM_PixelData, values.data(), unsigned(values.size())),
          "PixelData");
    check(file.saveFile(path.c_str(), EXS_LittleEndianExplicit), "saving " + path);
    series.sopClassUid = sopClass;
    series.files.push_back(path);
    series.sopInstanceUids.push_back(sopInstance);
    return series;
}

// Entry s is the display colour of segment s + 1, three components each. writeSegmentation stores
// these values, so tests can compare against the same source.
std::vector<std::vector<uint16_t>> segmentationColors()
{
    return {{34000, 53000, 48000}, {50000, 20000, 50000}, {60000, 32896, 32896}};
}

// Writes a binary segmentation of three segments over the `referenced` series, sharing its study
// and frame of reference. Pass the layout that series was written with, or the planes will not
// line up with its slices. The layout needs at least five columns, because the third segment fills
// columns 3 and 4.
WrittenSeries writeSegmentation(const std::string &path, const WrittenSeries &referenced,
                                const SeriesLayout &layout)
{
    struct Frame
    {
        int segment, slice, fromColumn, toColumn;
    };
    // Column bounds are inclusive and every row is filled. Segments 1 and 2 overlap in column 1 of
    // slice 1, which takes two frames for the same slice; a plain label image could not hold both.
    const Frame frames[] = {{1, 0, 0, 1}, {1, 1, 0, 1}, {2, 1, 1, 1}, {3, 2, 3, 4}};
    const char *labels[] = {"Liver", "Lesion", "Bone"};

    WrittenSeries series;
    series.seriesUid = newUid();
    series.studyUid = referenced.studyUid;
    series.frameOfReferenceUid = referenced.frameOfReferenceUid;
    series.sopClassUid = UID_SegmentationStorage;
    DcmFileFormat file;
    DcmDataset *d = file.getDataset();
    const std::string sopInstance = newUid();
    put(d, DCM_SOPClassUID, UID_SegmentationStorage);
    put(d, DCM_SOPInstanceUID, sopInstance);
    put(d, DCM_PatientName, layout.patientName);
    put(d, DCM_PatientID, layout.patientId);
    put(d, DCM_StudyInstanceUID, series.studyUid);
    put(d, DCM_SeriesInstanceUID, series.seriesUid);
    put(d, DCM_SeriesDescription, "Organs");
    put(d, DCM_FrameOfReferenceUID, series.frameOfReferenceUid);
    put(d, DCM_Modality, "SEG");
    putPixelDescription(d, layout, 1, false);
    put(d, DCM_SegmentationType, "BINARY");
    put(d, DCM_NumberOfFrames, std::to_string(std::size(frames)));

    const auto colors = segmentationColors();
    for (int s = 0; s < 3; ++s) {
        DcmItem *segment = nullptr;
        check(d->findOrCreateSequenceItem(DCM_SegmentSequence, segment, s), "segment");
        check(segment->putAndInsertUint16(DCM_SegmentNumber, Uint16(s + 1)), "SegmentNumber");
        put(segment, DCM_SegmentLabel, labels[s]);
        put(segment, DCM_SegmentAlgorithmType, "MANUAL");
        check(segment->putAndInsertUint16Array(DCM_RecommendedDisplayCIELabValue,
                                               colors[size_t(s)].data(), 3),
              "CIELab");
    }

    // Orientation and spacing are the same for all frames and stand once in the shared groups;
    // only segment number and position vary per frame.
    DcmItem *shared = nullptr;
    check(d->findOrCreateSequenceItem(DCM_SharedFunctionalGroupsSequence, shared, 0), "shared");
    DcmItem *orientation = nullptr;
    check(shared->findOrCreateSequenceItem(DCM_PlaneOrientationSequence, orientation, 0),
          "orientation");
    put(orientation, DCM_ImageOrientationPatient, orientationText(layout));
    DcmItem *measures = nullptr;
    check(shared->findOrCreateSequenceItem(DCM_PixelMeasuresSequence, measures, 0), "measures");
    put(measures, DCM_PixelSpacing, numbers({layout.spacingY, layout.spacingX}));
    put(measures, DCM_SliceThickness, numbers({layout.sliceSpacing}));
    put(measures, DCM_SpacingBetweenSlices, numbers({layout.sliceSpacing}));

    const size_t framePixels = size_t(layout.rows) * size_t(layout.columns);
    // Rounds up to whole bytes and then to an even count, as DICOM values need an even length.
    // With 20 pixels per frame, 80 bits take 10 bytes: 11 after the addition, 10 after clearing
    // the low bit. With 18 pixels, 9 bytes become 10.
    std::vector<Uint8> packed((std::size(frames) * framePixels + 7) / 8 + 1, 0);
    packed.resize(packed.size() & ~size_t(1));  // even length
    for (size_t f = 0; f < std::size(frames); ++f) {
        const Frame &frame = frames[f];
        DcmItem *group = nullptr;
        check(d->findOrCreateSequenceItem(DCM_PerFrameFunctionalGroupsSequence, group, long(f)),
              "per-frame group");
        DcmItem *identification = nullptr;
        check(group->findOrCreateSequenceItem(DCM_SegmentIdentificationSequence, identification, 0),
              "segment identification");
        check(
            identification->putAndInsertUint16(DCM_ReferencedSegmentNumber, Uint16(frame.segment)),
            "ReferencedSegmentNumber");
        DcmItem *plane = nullptr;
        check(group->findOrCreateSequenceItem(DCM_PlanePositionSequence, plane, 0), "plane");
        put(plane, DCM_ImagePositionPatient, vectorText(worldPosition(layout, 0, 0, frame.slice)));
        for (int y = 0; y < layout.rows; ++y)
            for (int x = frame.fromColumn; x <= frame.toColumn; ++x) {
                // Frames follow each other without padding to a byte boundary, and the lowest bit
                // of a byte is the first pixel. With 4 rows of 5 columns, frame 1, row 0, column 1
                // is bit 21: byte 2, mask 32.
                const size_t bit = f * framePixels + size_t(y) * size_t(layout.columns) + size_t(x);
                packed[bit / 8] = Uint8(packed[bit / 8] | (1u << (bit % 8)));
            }
    }
    check(d->putAndInsertUint8Array(DCM_PixelData, packed.data(), unsigned(packed.size())),
          "PixelData");

    DcmItem *referencedSeries = nullptr;
    check(d->findOrCreateSequenceItem(DCM_ReferencedSeriesSequence, referencedSeries, 0),
          "referenced series");
    // Names the source series and each of its instances, so a reader can find the images this
    // segmentation belongs to.
    put(referencedSeries, DCM_SeriesInstanceUID, referenced.seriesUid);
    for (size_t i = 0; i < referenced.sopInstanceUids.size(); ++i) {
        DcmItem *instance = nullptr;
        check(referencedSeries->findOrCreateSequenceItem(DCM_ReferencedInstanceSequence, instance,
                                                         long(i)),
              "referenced instance");
        put(instance, DCM_ReferencedSOPClassUID, referenced.sopClassUid);
        put(instance, DCM_ReferencedSOPInstanceUID, referenced.sopInstanceUids[i]);
    }

    check(file.saveFile(path.c_str(), EXS_LittleEndianExplicit), "saving " + path);
    series.files.push_back(path);
    series.sopInstanceUids.push_back(sopInstance);
    return series;
}

// Writes slice 0 alone to exactly `path`; nothing is added or stripped, so the caller chooses a
// name without an extension.
WrittenSeries writeWithoutExtension(const std::string &path, const SeriesLayout &layout)
{
    WrittenSeries series = startSeries(layout);
    series.sopInstanceUids.push_back(writeSlice(path, layout, series, 0));
    series.files.push_back(path);
    return series;
}

std::string writeTruncatedSlice(const std::string &path, const SeriesLayout &layout, int slice)
{
    WrittenSeries series = startSeries(layout);
    writeSlice(path, layout, series, slice);
    const auto size = fs::file_size(path);
    // A pixel takes two bytes, so rows * columns bytes are half the pixel data, which ends the
    // file because its tag sorts last. Cutting after the save leaves the element's declared length
    // at the full size.
    fs::resize_file(path, size - uintmax_t(layout.rows * layout.columns));  // half the pixels
    return path;
}

}  // namespace Quarvex::Testing::DicomFixtures

namespace Quarvex::Testing::DicomFixtures {

// Unlike a truncated file, this one is complete and its element length is correct; there are just
// fewer samples than Rows x Columns promises. A 1 x 1 layout would halve to 0, which writeSlice
// takes as all pixels.
std::string writeShortPixelDataSlice(const std::string &path, const SeriesLayout &layout, int slice)
{
    WrittenSeries series = startSeries(layout);
    writeSlice(path, layout, series, slice, size_t(layout.rows * layout.columns) / 2);
    return path;
}

std::string writeFloatPixelDataSlice(const std::string &path, const SeriesLayout &layout, int slice)
{
    WrittenSeries series = startSeries(layout);
    // The 0 asks for all pixels, so only the sample type departs from a normal slice.
    writeSlice(path, layout, series, slice, 0, true);
    return path;
}

}  // namespace Quarvex::Testing::DicomFixtures
