/*
 * Writes DICOM files from in-memory data: an image set becomes a multi-frame secondary capture,
 * and a list of label maps becomes a binary segmentation. Both public functions check their input
 * first, fill one dataset through a shared helper that remembers the first DCMTK failure, append
 * the pixel data, and only then encode and save. Geometry, patient and study attributes go through
 * common helpers, so both kinds of file describe them alike. After a successful image write the
 * set receives the new UIDs and a record of which file frame holds each slice. The segmentation
 * writer reads that same record from its reference image to link its frames to their source.
 */
#include "DicomWriter.h"

#include "DcmtkSetup.h"

#include <Quarvex/Core/AtomicFile.h>
#include <Quarvex/Core/Log.h>
#include <Quarvex/Data/ImageInfoDataComponent.h>
#include <Quarvex/Data/LabelDataComponent.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Dicom/SourceInfoComponent.h>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcostrmb.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcwcache.h>
#include <dcmtk/dcmiod/cielabutil.h>
#include <fmt/format.h>

#include <array>
#include <cmath>
#include <ctime>
#include <map>
#include <set>

namespace Quarvex::Dicom::detail {

namespace {

constexpr const char *kWriterLog = "Dicom.Writer";
constexpr const char *kManufacturer = "Quarvex";

// DCMTK fills the local buffer and returns a pointer into it, so the conversion to std::string
// must happen in this return. A UID has at most 64 characters, which leaves room for the
// terminator.
std::string newUid()
{
    char buffer[100];
    return dcmGenerateUniqueIdentifier(buffer, SITE_INSTANCE_UID_ROOT);
}

/// A decimal string of at most 16 characters.
std::string decimal(double value)
{
    // Drops one significant digit at a time until the text fits, so short values keep 12 digits
    // and only long ones lose precision. For -1/30000 the texts have 18, 17 and then 16
    // characters, and the last, -3.333333333e-05, is returned.
    for (int digits = 12; digits > 1; --digits) {
        std::string text = fmt::format("{:.{}g}", value, digits);
        if (text.size() <= 16)
            return text;
    }
    return fmt::format("{:.1e}", value);
}

// Joins the values with a backslash, the DICOM separator between the values of one attribute. The
// limit of 16 characters applies to each value, not to the joined text.
std::string decimals(std::initializer_list<double> values)
{
    std::string text;
    for (double v : values)
        text += (text.empty() ? "" : "\\") + decimal(v);
    return text;
}

/// Collects the first failure of a series of DCMTK calls.
struct Writer
{
    // Empty as long as no call has failed. Both writers test it once, after the dataset is filled
    // and before anything is saved.
    std::string failure;

    // Later failures are dropped because they often follow from the first. The building code goes
    // on after a bad status, so a caller that forgets to look at the failure text would save an
    // incomplete dataset.
    void check(const OFCondition &status, const char *what)
    {
        if (status.bad() && failure.empty())
            failure = fmt::format("{}: {}", what, status.text());
    }
    void put(DcmItem *item, const DcmTagKey &tag, const std::string &value)
    {
        check(item->putAndInsertOFStringArray(tag, value.c_str()), DcmTag(tag).getTagName());
    }
    void putUs(DcmItem *item, const DcmTagKey &tag, Uint16 value)
    {
        check(item->putAndInsertUint16(tag, value), DcmTag(tag).getTagName());
    }
    // Finds the item or creates it, so a second call with the same parent, sequence and index
    // gives the same item again. A null result means the failure is already recorded; callers just
    // skip the group or leave their loop.
    DcmItem *item(DcmItem *parent, const DcmTagKey &sequence, long index = 0)
    {
        DcmItem *found = nullptr;
        check(parent->findOrCreateSequenceItem(sequence, found, index),
              DcmTag(sequence).getTagName());
        return found;
    }
    // Writes a coded concept as the first item of the sequence. Calling it again for the same
    // parent and sequence overwrites that entry instead of adding another.
    void code(DcmItem *parent, const DcmTagKey &sequence, const char *value, const char *scheme,
              const char *meaning)
    {
        DcmItem *entry = item(parent, sequence);
        if (!entry)
            return;
        put(entry, DCM_CodeValue, value);
        put(entry, DCM_CodingSchemeDesignator, scheme);
        put(entry, DCM_CodeMeaning, meaning);
    }
};

/// Unit directions of increasing column and row index and the world position of voxel (0,0,z).
struct Geometry
{
    Eigen::Vector3d row = Eigen::Vector3d::UnitX();
    Eigen::Vector3d column = Eigen::Vector3d::UnitY();
    std::vector<Eigen::Vector3d> positions;
    Eigen::Vector3d spacing = Eigen::Vector3d::Ones();
};

// Transforms the origin and its neighbours along the first two axes and subtracts, which removes
// the translation and leaves the axis directions. Spacing comes from the descriptor, since
// normalizing discards the length of the steps.
Geometry geometryOf(const SharedImage &image)
{
    Geometry g;
    const ImageDescriptor &d = image.descriptor();
    g.spacing = d.spacing;
    const Eigen::Vector3d origin = image.pixelToWorld(Eigen::Vector3d::Zero());
    const Eigen::Vector3d row = image.pixelToWorld(Eigen::Vector3d::UnitX()) - origin;
    const Eigen::Vector3d column = image.pixelToWorld(Eigen::Vector3d::UnitY()) - origin;
    // A degenerate transform would mean dividing by a length near zero, so such an axis keeps its
    // default unit vector.
    if (row.norm() > 1e-12)
        g.row = row.normalized();
    if (column.norm() > 1e-12)
        g.column = column.normalized();
    for (int z = 0; z < d.slices; ++z)
        g.positions.push_back(image.pixelToWorld(Eigen::Vector3d(0, 0, z)));
    return g;
}

// Six direction cosines, the row direction before the column direction, as Image Orientation
// (Patient) expects. The default axes give 1\0\0\0\1\0.
std::string orientationText(const Geometry &g)
{
    return decimals({g.row.x(), g.row.y(), g.row.z(), g.column.x(), g.column.y(), g.column.z()});
}

std::string positionText(const Eigen::Vector3d &p)
{
    return decimals({p.x(), p.y(), p.z()});
}

void putDateTime(Writer &w, DcmItem *d, const DcmTagKey &date, const DcmTagKey &time)
{
    // The clock is read once for both attributes, so date and time cannot fall on different sides
    // of midnight. The values are local time without a zone.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char day[16], clock[16];
    std::strftime(day, sizeof day, "%Y%m%d", &local);
    std::strftime(clock, sizeof clock, "%H%M%S", &local);
    w.put(d, date, day);
    w.put(d, time, clock);
}

/// Patient and study of `info` (new study when it names none), a new series of `modality`.
void putPatientStudySeries(Writer &w, DcmItem *d, const ImageInfoDataComponent &info,
                           const std::string &modality, const std::string &seriesUid,
                           const std::string &description)
{
    // Declares the text as UTF-8. The strings below are stored without conversion, so they must
    // already be UTF-8.
    w.put(d, DCM_SpecificCharacterSet, "ISO_IR 192");
    w.put(d, DCM_PatientName, info.patientName.value());
    w.put(d, DCM_PatientID, info.patientId.value());
    w.put(d, DCM_PatientBirthDate, info.patientBirthDate.value());
    // A value outside the three known ones is written as an empty attribute, which DICOM reads as
    // unknown.
    const int sex = info.patientSex.value();
    w.put(d, DCM_PatientSex,
          sex == ImageInfoDataComponent::Male     ? "M"
          : sex == ImageInfoDataComponent::Female ? "F"
          : sex == ImageInfoDataComponent::Other  ? "O"
                                                  : "");
    // The study and frame of reference UIDs are copied as they are. Callers therefore replace
    // empty ones with new UIDs before they call this function.
    w.put(d, DCM_StudyInstanceUID, info.studyInstanceUid.value());
    // Date and time are chosen as a pair: without a study date both come from the current clock,
    // even if a study time is set. With a date, the stored time goes along, empty or not.
    if (info.studyDate.value().empty()) {
        putDateTime(w, d, DCM_StudyDate, DCM_StudyTime);
    } else {
        w.put(d, DCM_StudyDate, info.studyDate.value());
        w.put(d, DCM_StudyTime, info.studyTime.value());
    }
    w.put(d, DCM_ReferringPhysicianName, "");
    w.put(d, DCM_StudyID, info.studyId.value());
    w.put(d, DCM_AccessionNumber, "");
    w.put(d, DCM_StudyDescription, info.studyDescription.value());
    w.put(d, DCM_Modality, modality);
    w.put(d, DCM_SeriesInstanceUID, seriesUid);
    w.put(d, DCM_SeriesNumber, "1");
    w.put(d, DCM_SeriesDescription, description);
    w.put(d, DCM_FrameOfReferenceUID, info.frameOfReferenceUid.value());
    w.put(d, DCM_PositionReferenceIndicator, "");
    w.put(d, DCM_Manufacturer, kManufacturer);
    w.put(d, DCM_InstanceNumber, "1");
    putDateTime(w, d, DCM_ContentDate, DCM_ContentTime);
}

/// Saves through an atomic file. The object is encoded in memory and written by the atomic file,
/// which checks every write and the close: DCMTK's own file stream does not check its last
/// flush, so a full disk could leave a short file that looks written.
Quarvex::Utils::Expected<void, Error> saveAtomically(DcmFileFormat &file, const std::string &path)
{
    // Holds the complete encoded file, so saving needs memory for it in addition to the dataset
    // and its pixel data.
    std::string bytes;
    std::vector<char> chunk(size_t(1) << 20);
    DcmOutputBufferStream stream(chunk.data(), offile_off_t(chunk.size()));
    DcmWriteCache cache;
    // Resets the transfer state of the dataset, which DCMTK needs before the first write call. The
    // state then lets each further call continue where the last one stopped.
    file.transferInit();
    OFCondition status = EC_StreamNotifyClient;
    // DCMTK reports EC_StreamNotifyClient when the 1 MiB chunk is full and has to be emptied. Each
    // pass drains the chunk and calls write again, so a file of 2.5 MiB takes at least three
    // passes. The last pass ends with another status, and its remaining bytes are appended before
    // the loop condition is tested.
    while (status == EC_StreamNotifyClient) {
        status = file.write(stream, EXS_LittleEndianExplicit, EET_UndefinedLength, &cache,
                            EGL_recalcGL);
        void *data = nullptr;
        offile_off_t length = 0;
        stream.flushBuffer(data, length);
        if (data && length > 0)
            bytes.append(static_cast<const char *>(data), size_t(length));
    }
    file.transferEnd();
    // An encoding error returns before the target file is opened, so whatever is stored at the
    // path stays as it was.
    if (status.bad())
        return makeError(Error::Code::Failed,
                         fmt::format("Could not encode '{}': {}", path, status.text()));
    AtomicFile target(path);
    // The calls stop at the first that fails, so commit is reached only when the file was opened
    // and took all bytes.
    if (!target.open() || !target.write(bytes) || !target.commit())
        return makeError(Error::Code::Io, target.error());
    return {};
}

/// A long text (LO) as the standard allows it: no backslash (it separates values), no control
/// characters, at most 64 characters.
std::string longText(const std::string &text)
{
    // Works on UTF-8 bytes but counts characters: a two-byte letter counts once, and the loop ends
    // at the first byte of the 65th character, so no character is cut in half. A name such as
    // LV\wall becomes LV/wall, and a tab becomes a space.
    std::string out;
    size_t characters = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Continuation bytes of a UTF-8 sequence belong to the character before them.
        if ((c & 0xC0) != 0x80 && ++characters > 64)
            break;
        out += c == '\\' ? '/' : (c < 0x20 || c == 0x7F) ? ' ' : char(c);
    }
    return out;
}

/// Stored samples of one slice with the offset that makes signed values unsigned.
template <class T, class S>
void appendSlice(const TypedImage<T> &mem, int z, long offset, std::vector<S> &out)
{
    // Samples per slice including channels, so the samples of an RGB slice are copied in memory
    // order. The index z must be below the number of slices, as there is no range check here.
    const size_t count = size_t(mem.descriptor().width) * size_t(mem.descriptor().height)
                         * size_t(mem.descriptor().channels);
    // The sum below is formed in long, so it cannot overflow the sample type. With offset 32768
    // the signed value -32768 is stored as 0 and 32767 as 65535; unsigned samples use offset 0.
    const T *slice = mem.pointer() + size_t(z) * count;
    for (size_t i = 0; i < count; ++i)
        out.push_back(S(long(slice[i]) + offset));
}

}  // namespace

// Builds one file that holds all slices of all time frames. The set itself is changed only after
// the file is saved, so an error return leaves its components as they were.
Quarvex::Utils::Expected<void, Error> writeImage(SharedImageSet &image, const std::string &path)
{
    ensureDcmtkSetUp();
    if (image.empty() || !image.get(0)->mem())
        return makeError(Error::Code::InvalidInput, "The image set holds no image");
    const SharedImage &first = *image.get(0);
    const ImageDescriptor d = first.descriptor();
    // The file has one value each for rows, columns, channels and sample type, so every time frame
    // must match the first. The pixel loops below also rely on this and on each frame having
    // memory.
    for (const auto &frame : image.frames()) {
        const ImageDescriptor &other = frame->descriptor();
        if (!frame->mem() || other.width != d.width || other.height != d.height
            || other.slices != d.slices || other.channels != d.channels
            || other.pixelType != d.pixelType)
            return makeError(Error::Code::InvalidInput,
                             "The frames of the image set differ in size or type");
    }
    const bool grey = d.channels == 1;
    const bool colour = d.channels == 3 && d.pixelType == PixelType::UInt8;
    const bool eightBit = d.pixelType == PixelType::UInt8 || d.pixelType == PixelType::Int8;
    const bool sixteenBit = d.pixelType == PixelType::UInt16 || d.pixelType == PixelType::Int16;
    if (!(colour || (grey && (eightBit || sixteenBit))))
        return makeError(
            Error::Code::InvalidInput,
            "Only 8- and 16-bit grey images and 8-bit RGB images can be written as DICOM");
    // Secondary capture stores unsigned samples: signed ones are shifted and the rescale
    // intercept takes the shift back.
    const long offset = d.pixelType == PixelType::Int8    ? 128
                        : d.pixelType == PixelType::Int16 ? 32768
                                                          : 0;
    // A scale of zero would divide by zero and is treated as no scaling.
    const double slope = d.scale != 0 ? 1.0 / d.scale : 1.0;
    // A real value is raw / scale - shift, while the file stores raw + offset, so the intercept
    // also removes the scaled offset. For Int16 with scale 2 and shift 10 the slope is 0.5 and the
    // intercept -16394: raw 100 is stored as 32868 and reads back as 32868 * 0.5 - 16394 = 40,
    // which is 100 / 2 - 10.
    const double intercept = -d.shift - double(offset) * slope;

    // A working copy: the UIDs set here reach the image set only after the save.
    ImageInfoDataComponent info;
    if (const auto *existing = image.components().get<ImageInfoDataComponent>())
        info = *existing;
    if (info.studyInstanceUid.value().empty())
        info.studyInstanceUid = newUid();
    if (info.frameOfReferenceUid.value().empty())
        info.frameOfReferenceUid = newUid();
    // Study and frame of reference are kept when known, but the series UID is replaced on each
    // write, so the output never joins the series the image came from.
    info.seriesInstanceUid = newUid();
    info.seriesNumber = "1";
    // One instance UID serves the whole multi-frame file. Slices are told apart by their frame
    // index alone.
    const std::string sopInstance = newUid();
    const char *sopClass = colour     ? UID_MultiframeTrueColorSecondaryCaptureImageStorage
                           : eightBit ? UID_MultiframeGrayscaleByteSecondaryCaptureImageStorage
                                      : UID_MultiframeGrayscaleWordSecondaryCaptureImageStorage;

    Writer w;
    DcmFileFormat file;
    DcmDataset *ds = file.getDataset();
    w.put(ds, DCM_SOPClassUID, sopClass);
    w.put(ds, DCM_SOPInstanceUID, sopInstance);
    putPatientStudySeries(w, ds, info, "OT", info.seriesInstanceUid.value(), image.name());
    w.put(ds, DCM_Laterality, "");
    w.put(ds, DCM_ConversionType, "WSD");
    w.put(ds, DCM_BurnedInAnnotation, "NO");
    w.put(ds, DCM_PatientOrientation, "");
    w.putUs(ds, DCM_SamplesPerPixel, Uint16(d.channels));
    w.put(ds, DCM_PhotometricInterpretation, colour ? "RGB" : "MONOCHROME2");
    // Zero declares the samples as interleaved by pixel, RGBRGB. The samples are copied in memory
    // order, so the image memory must be laid out that way.
    if (colour)
        w.putUs(ds, DCM_PlanarConfiguration, 0);
    w.putUs(ds, DCM_Rows, Uint16(d.height));
    w.putUs(ds, DCM_Columns, Uint16(d.width));
    const Uint16 bits = sixteenBit ? 16 : 8;
    w.putUs(ds, DCM_BitsAllocated, bits);
    w.putUs(ds, DCM_BitsStored, bits);
    w.putUs(ds, DCM_HighBit, Uint16(bits - 1));
    // Zero means unsigned samples, which holds for signed input too because of the offset added
    // when the samples are copied.
    w.putUs(ds, DCM_PixelRepresentation, 0);
    // Only grey images carry the rescale that undoes the offset. RGB input is UInt8, has no
    // offset, and is stored unchanged.
    if (grey) {
        w.put(ds, DCM_RescaleIntercept, decimal(intercept));
        w.put(ds, DCM_RescaleSlope, decimal(slope));
        w.put(ds, DCM_RescaleType, "US");
        w.put(ds, DCM_PresentationLUTShape, "IDENTITY");
    }
    const int frameCount = d.slices * image.size();
    w.put(ds, DCM_NumberOfFrames, std::to_string(frameCount));
    // The pointer is only allowed when there is more than one frame to step through.
    if (frameCount > 1)
        w.check(
            ds->putAndInsertTagKey(DCM_FrameIncrementPointer, DCM_PerFrameFunctionalGroupsSequence),
            "FrameIncrementPointer");

    // Spacing and orientation are shared by the whole file and come from the first time frame.
    // Only the slice positions are taken from each time frame separately.
    const Geometry geometry = geometryOf(first);
    if (DcmItem *shared = w.item(ds, DCM_SharedFunctionalGroupsSequence)) {
        DcmItem *measures = w.item(shared, DCM_PixelMeasuresSequence);
        if (measures) {
            // DICOM gives the distance between rows first, so y comes before x. A spacing of (0.5,
            // 0.8, 3) is written as 0.8\0.5 with slice thickness 3.
            w.put(measures, DCM_PixelSpacing,
                  decimals({geometry.spacing.y(), geometry.spacing.x()}));
            w.put(measures, DCM_SliceThickness, decimal(geometry.spacing.z()));
        }
        if (DcmItem *orientation = w.item(shared, DCM_PlaneOrientationSequence))
            w.put(orientation, DCM_ImageOrientationPatient, orientationText(geometry));
    }
    auto source = std::make_unique<SourceInfoComponent>();
    for (int t = 0; t < image.size(); ++t) {
        const Geometry frameGeometry = geometryOf(*image.get(t));
        std::vector<SourceInfoComponent::Instance> instances;
        for (int z = 0; z < d.slices; ++z) {
            // Slices run fastest, time frames slowest, counted from zero. With 10 slices, slice 4
            // of time frame 2 is file frame 24. The pixel loops below must use the same order, or
            // positions and pixels would no longer match.
            const int index = t * d.slices + z;
            DcmItem *group = w.item(ds, DCM_PerFrameFunctionalGroupsSequence, index);
            if (!group)
                break;
            if (DcmItem *plane = w.item(group, DCM_PlanePositionSequence))
                w.put(plane, DCM_ImagePositionPatient,
                      positionText(frameGeometry.positions[size_t(z)]));
            // Recorded for each slice so that a later segmentation of this image can name the file
            // instance and frame it was drawn on.
            instances.push_back({sopClass, sopInstance, path, index});
        }
        source->addFrame(std::move(instances));
    }

    // Samples of 16 bits are handed over as Uint16 values, which leaves the byte order to DCMTK.
    // The earlier type check guarantees that one of the two casts matches.
    if (sixteenBit) {
        std::vector<Uint16> samples;
        samples.reserve(size_t(frameCount) * size_t(d.width) * size_t(d.height));
        for (const auto &frame : image.frames())
            for (int z = 0; z < d.slices; ++z) {
                if (const auto *s = frame->mem()->as<int16_t>())
                    appendSlice(*s, z, offset, samples);
                else if (const auto *u = frame->mem()->as<uint16_t>())
                    appendSlice(*u, z, offset, samples);
            }
        w.check(
            ds->putAndInsertUint16Array(DCM_PixelData, samples.data(), unsigned(samples.size())),
            "PixelData");
    } else {
        std::vector<Uint8> samples;
        for (const auto &frame : image.frames())
            for (int z = 0; z < d.slices; ++z) {
                if (const auto *s = frame->mem()->as<int8_t>())
                    appendSlice(*s, z, offset, samples);
                else if (const auto *u = frame->mem()->as<uint8_t>())
                    appendSlice(*u, z, offset, samples);
            }
        // DICOM values must have an even length. One slice of 3 x 3 grey pixels gives 9 bytes and
        // gets one zero byte; the 16-bit branch is even by itself.
        if (samples.size() % 2)
            samples.push_back(0);
        w.check(ds->putAndInsertUint8Array(DCM_PixelData, samples.data(), unsigned(samples.size())),
                "PixelData");
    }
    // Nothing has touched the disk up to here, so a dataset that could not be built completely
    // leaves no file.
    if (!w.failure.empty())
        return makeError(Error::Code::Failed, "Could not build the DICOM image: " + w.failure);
    if (auto saved = saveAtomically(file, path); !saved)
        return saved;

    // Old components are removed before the new ones are added, so the set describes the file just
    // written and no longer the one it was read from.
    image.components().erase<ImageInfoDataComponent>();
    image.components().add(std::make_unique<ImageInfoDataComponent>(info));
    image.components().erase<SourceInfoComponent>();
    image.components().add(std::move(source));
    return {};
}

// Writes all layers into one binary segmentation, where overlapping layers are possible because
// each segment has its own frames. The reference is optional and supplies patient, study and
// source instances. Neither the label maps nor the reference are modified.
Quarvex::Utils::Expected<void, Error>
writeSegmentation(const std::vector<const SharedImageSet *> &labelMaps,
                  const SharedImageSet *reference, const std::string &path)
{
    ensureDcmtkSetUp();
    // The first map is checked ahead of the loop because its descriptor is the measure for all the
    // others.
    if (labelMaps.empty() || !labelMaps.front() || labelMaps.front()->empty())
        return makeError(Error::Code::InvalidInput, "No label map to write");
    const SharedImage &first = *labelMaps.front()->get(0);
    const ImageDescriptor d = first.descriptor();
    for (const SharedImageSet *labelMap : labelMaps) {
        // Must precede the descriptor access below, which needs a frame at index 0.
        if (!labelMap || labelMap->size() != 1)
            return makeError(Error::Code::InvalidInput,
                             "Only label maps of one frame can be written as DICOM segmentation");
        const ImageDescriptor &other = labelMap->get(0)->descriptor();
        if (!labelMap->get(0)->mem() || !labelMap->get(0)->mem()->as<uint8_t>()
            || other.width != d.width || other.height != d.height || other.slices != d.slices
            || other.channels != 1)
            return makeError(Error::Code::InvalidInput,
                             "The label maps must be single-channel 8-bit maps of one size");
    }

    // One segment per label value present, layer by layer in ascending value, numbered 1..n as
    // the standard asks. The label's name is the segment's label (imports match labels by name)
    // and its value the segment's description, so that readers get the values back.
    struct Segment
    {
        // Index into the list of label maps. The same voxel value may occur in several layers, so
        // only layer and value together identify a segment.
        int layer = 0;
        int value = 0;
        std::string name;
        // Red, green, blue and alpha; only the first three are written to the file.
        Eigen::Vector4d color{1, 1, 1, 1};
    };
    const auto segmentOf = [](int layer, int value, const LabelDataComponent *labels) {
        Segment segment;
        segment.layer = layer;
        segment.value = value;
        // The labels may be null, and at() throws for an unknown key, so both are tested first. A
        // value without a configured label gets the default configuration, and an empty name
        // becomes, for example, Label 5.
        const auto config = labels && labels->hasLabel(value)
                                ? labels->labelConfigs().at(value)
                                : LabelDataComponent::defaultLabelConfig(value);
        segment.name = config.name.empty() ? fmt::format("Label {}", value) : config.name;
        segment.color = config.color;
        return segment;
    };
    std::vector<Segment> segments;
    for (size_t layer = 0; layer < labelMaps.size(); ++layer) {
        const auto &mem = *labelMaps[layer]->get(0)->mem()->as<uint8_t>();
        // One flag for each possible 8-bit value, so a single pass over the voxels finds the
        // labels in use without a range check.
        std::array<bool, 256> present{};
        for (const uint8_t *p = mem.pointer(), *end = p + mem.elements(); p != end; ++p)
            present[*p] = true;
        const auto *labels = labelMaps[layer]->components().get<LabelDataComponent>();
        // Zero is background and never becomes a segment. If layer 0 contains 0, 1 and 3 and layer
        // 1 contains 0 and 2, the segments are (0,1), (0,3) and (1,2), numbered 1 to 3.
        for (int value = 1; value < 256; ++value)
            if (present[size_t(value)])
                segments.push_back(segmentOf(int(layer), value, labels));
    }
    // A segmentation needs a segment: an empty label map (a dataset marked annotated without
    // any label drawn) becomes the first label of its layer with no voxel set.
    if (segments.empty()) {
        const auto *labels = labelMaps.front()->components().get<LabelDataComponent>();
        // Within this block the name means a label value and hides the image declared above. It
        // stays 1 when no configured label lies between 1 and 255.
        int first = 1;
        if (labels)
            for (const auto &[value, config] : labels->labelConfigs())
                if (value > 0 && value < 256) {
                    first = value;
                    break;
                }
        segments.push_back(segmentOf(0, first, labels));
    }

    ImageInfoDataComponent info;
    const SourceInfoComponent *referencedInstances = nullptr;
    if (reference) {
        if (const auto *existing = reference->components().get<ImageInfoDataComponent>())
            info = *existing;
        referencedInstances = reference->components().get<SourceInfoComponent>();
        // References need both the source instances and the series UID. If either is missing, all
        // references are left out, but patient and study are still taken from the image.
        if (!referencedInstances || info.seriesInstanceUid.value().empty()) {
            referencedInstances = nullptr;
            QVX_LOG_WARN(kWriterLog,
                         "The image of '{}' was not read or written as DICOM: the segmentation "
                         "references no image",
                         path);
        }
    }
    // With a reference, its study and frame of reference are reused, which places the segmentation
    // in the same study and coordinate system as the image.
    if (info.studyInstanceUid.value().empty())
        info.studyInstanceUid = newUid();
    if (info.frameOfReferenceUid.value().empty())
        info.frameOfReferenceUid = newUid();
    // Stays the series of the reference image. The segmentation gets a series UID of its own in
    // the call below.
    const std::string referencedSeries = info.seriesInstanceUid.value();

    Writer w;
    DcmFileFormat file;
    DcmDataset *ds = file.getDataset();
    w.put(ds, DCM_SOPClassUID, UID_SegmentationStorage);
    w.put(ds, DCM_SOPInstanceUID, newUid());
    putPatientStudySeries(w, ds, info, "SEG", newUid(), labelMaps.front()->name());
    w.put(ds, DCM_ManufacturerModelName, "Vindra");
    w.put(ds, DCM_DeviceSerialNumber, "1");
    w.put(ds, DCM_SoftwareVersions, "1");
    w.put(ds, DCM_ImageType, "DERIVED\\PRIMARY");
    w.put(ds, DCM_ContentLabel, "SEGMENTATION");
    w.put(ds, DCM_ContentDescription, "");
    w.put(ds, DCM_ContentCreatorName, "");
    w.putUs(ds, DCM_SamplesPerPixel, 1);
    w.put(ds, DCM_PhotometricInterpretation, "MONOCHROME2");
    w.putUs(ds, DCM_Rows, Uint16(d.height));
    w.putUs(ds, DCM_Columns, Uint16(d.width));
    // Binary segmentations store one bit per pixel, so the bit attributes are 1, 1 and 0, and the
    // pixel data is packed further down.
    w.putUs(ds, DCM_BitsAllocated, 1);
    w.putUs(ds, DCM_BitsStored, 1);
    w.putUs(ds, DCM_HighBit, 0);
    w.putUs(ds, DCM_PixelRepresentation, 0);
    w.put(ds, DCM_LossyImageCompression, "00");
    w.put(ds, DCM_SegmentationType, "BINARY");

    for (size_t i = 0; i < segments.size(); ++i) {
        const Segment &segment = segments[i];
        DcmItem *item = w.item(ds, DCM_SegmentSequence, long(i));
        if (!item)
            break;
        // Segment numbers start at 1 while the item index starts at 0. The per-frame groups refer
        // to segments by this number.
        w.putUs(item, DCM_SegmentNumber, Uint16(i + 1));
        // Label names are free text: an unreplaced backslash would split the name into several
        // values.
        w.put(item, DCM_SegmentLabel, longText(segment.name));
        w.put(item, DCM_SegmentDescription, std::to_string(segment.value));
        w.put(item, DCM_SegmentAlgorithmType, "MANUAL");
        // All segments share this general code for category and type, so label and description are
        // what tells them apart.
        w.code(item, DCM_SegmentedPropertyCategoryCodeSequence, "85756007", "SCT", "Tissue");
        w.code(item, DCM_SegmentedPropertyTypeCodeSequence, "85756007", "SCT", "Tissue");
        double lab[3];
        // The result is already scaled to the 16-bit integer range DICOM uses for CIELab, so it
        // only needs rounding. White gives about 65535\32896\32896.
        IODCIELabUtil::rgb2DicomLab(lab[0], lab[1], lab[2], segment.color.x(), segment.color.y(),
                                    segment.color.z());
        const Uint16 values[3] = {Uint16(std::lround(lab[0])), Uint16(std::lround(lab[1])),
                                  Uint16(std::lround(lab[2]))};
        w.check(item->putAndInsertUint16Array(DCM_RecommendedDisplayCIELabValue, values, 3),
                "RecommendedDisplayCIELabValue");
    }

    const std::string dimensionUid = newUid();
    if (DcmItem *organization = w.item(ds, DCM_DimensionOrganizationSequence))
        w.put(organization, DCM_DimensionOrganizationUID, dimensionUid);
    // Each pair names an attribute and the functional group that contains it. The order, segment
    // before slice position, must match the order of the index values written for each frame.
    const std::pair<DcmTagKey, DcmTagKey> dimensions[]
        = {{DCM_ReferencedSegmentNumber, DCM_SegmentIdentificationSequence},
           {DCM_ImagePositionPatient, DCM_PlanePositionSequence}};
    for (size_t i = 0; i < 2; ++i) {
        DcmItem *index = w.item(ds, DCM_DimensionIndexSequence, long(i));
        if (!index)
            break;
        w.put(index, DCM_DimensionOrganizationUID, dimensionUid);
        w.check(index->putAndInsertTagKey(DCM_DimensionIndexPointer, dimensions[i].first),
                "DimensionIndexPointer");
        w.check(index->putAndInsertTagKey(DCM_FunctionalGroupPointer, dimensions[i].second),
                "FunctionalGroupPointer");
    }

    // The positions of the first label map serve all layers, whose sizes were checked to be equal
    // above.
    const Geometry geometry = geometryOf(first);
    if (DcmItem *shared = w.item(ds, DCM_SharedFunctionalGroupsSequence)) {
        if (DcmItem *measures = w.item(shared, DCM_PixelMeasuresSequence)) {
            w.put(measures, DCM_PixelSpacing,
                  decimals({geometry.spacing.y(), geometry.spacing.x()}));
            w.put(measures, DCM_SliceThickness, decimal(geometry.spacing.z()));
            w.put(measures, DCM_SpacingBetweenSlices, decimal(geometry.spacing.z()));
        }
        if (DcmItem *orientation = w.item(shared, DCM_PlaneOrientationSequence))
            w.put(orientation, DCM_ImageOrientationPatient, orientationText(geometry));
    }

    // A multi-frame image is referenced frame by frame.
    bool multiFrameReference = false;
    // Two neighbouring slices with the same instance UID must lie in one multi-frame file. With a
    // single slice there is nothing to compare, and no frame number is written.
    if (referencedInstances && !referencedInstances->frames().empty()) {
        const auto &slices = referencedInstances->frames().front();
        multiFrameReference
            = slices.size() > 1 && slices[0].sopInstanceUid == slices[1].sopInstanceUid;
    }

    // Every slice of every segment is a frame, so the slices keep their places on reading.
    const size_t framePixels = size_t(d.width) * size_t(d.height);
    const size_t frameCount = segments.size() * size_t(d.slices);
    // Rounds the number of bits up to whole bytes. Two segments of 3 slices with 5 x 5 pixels are
    // 6 frames and 150 bits, hence 19 bytes, which the next step pads to the even length of 20.
    std::vector<Uint8> packed((frameCount * framePixels + 7) / 8, 0);
    if (packed.size() % 2)
        packed.push_back(0);
    size_t frame = 0;
    for (size_t s = 0; s < segments.size(); ++s) {
        const Segment &segment = segments[s];
        const auto &mem = *labelMaps[size_t(segment.layer)]->get(0)->mem()->as<uint8_t>();
        // The frame counter runs on across segments, so frames are ordered by segment and then by
        // slice. Group index and bit position both derive from it.
        for (int z = 0; z < d.slices; ++z, ++frame) {
            DcmItem *group = w.item(ds, DCM_PerFrameFunctionalGroupsSequence, long(frame));
            if (!group)
                break;
            if (DcmItem *content = w.item(group, DCM_FrameContentSequence)) {
                // Both indices count from 1, in the order of the dimensions declared above:
                // segment, then slice.
                const Uint32 indices[2] = {Uint32(s + 1), Uint32(z + 1)};
                w.check(content->putAndInsertUint32Array(DCM_DimensionIndexValues, indices, 2),
                        "DimensionIndexValues");
            }
            if (DcmItem *plane = w.item(group, DCM_PlanePositionSequence))
                w.put(plane, DCM_ImagePositionPatient, positionText(geometry.positions[size_t(z)]));
            if (DcmItem *identification = w.item(group, DCM_SegmentIdentificationSequence))
                w.putUs(identification, DCM_ReferencedSegmentNumber, Uint16(s + 1));
            // Slices are paired with the first time frame of the reference by index, not by
            // position. If the reference has fewer slices, the remaining frames get no source
            // image.
            if (referencedInstances && !referencedInstances->frames().empty()
                && size_t(z) < referencedInstances->frames().front().size()) {
                const auto &instance = referencedInstances->frames().front()[size_t(z)];
                if (DcmItem *derivation = w.item(group, DCM_DerivationImageSequence)) {
                    w.code(derivation, DCM_DerivationCodeSequence, "113076", "DCM", "Segmentation");
                    if (DcmItem *sourceImage = w.item(derivation, DCM_SourceImageSequence)) {
                        w.put(sourceImage, DCM_ReferencedSOPClassUID, instance.sopClassUid);
                        w.put(sourceImage, DCM_ReferencedSOPInstanceUID, instance.sopInstanceUid);
                        // The stored frame index counts from 0 and DICOM frame numbers from 1. For
                        // single-frame files the instance UID is enough.
                        if (multiFrameReference)
                            w.put(sourceImage, DCM_ReferencedFrameNumber,
                                  std::to_string(instance.frameInFile + 1));
                        w.code(sourceImage, DCM_PurposeOfReferenceCodeSequence, "121322", "DCM",
                               "Source image for image processing operation");
                    }
                }
            }
            const uint8_t *slice = mem.pointer() + size_t(z) * framePixels;
            for (size_t p = 0; p < framePixels; ++p)
                if (slice[p] == segment.value) {
                    // Bits are packed without a gap between frames, lowest bit first. With 25
                    // pixels per frame, pixel 3 of frame 1 is bit 28, which is byte 3 with mask
                    // 16. That byte also holds the last pixel of frame 0, so the bit is combined
                    // with OR instead of being assigned.
                    const size_t bit = frame * framePixels + p;
                    packed[bit / 8] = Uint8(packed[bit / 8] | (1u << (bit % 8)));
                }
        }
    }
    w.put(ds, DCM_NumberOfFrames, std::to_string(frameCount));
    w.check(ds->putAndInsertUint8Array(DCM_PixelData, packed.data(), unsigned(packed.size())),
            "PixelData");

    if (referencedInstances) {
        if (DcmItem *series = w.item(ds, DCM_ReferencedSeriesSequence)) {
            w.put(series, DCM_SeriesInstanceUID, referencedSeries);
            // Lists each instance once over all time frames: a multi-frame file occurs in the
            // record for every slice but gets one entry. The item index advances only for new
            // instances, so the sequence has no empty items.
            std::set<std::string> listed;
            long next = 0;
            for (const auto &instances : referencedInstances->frames())
                for (const auto &instance : instances) {
                    if (!listed.insert(instance.sopInstanceUid).second)
                        continue;
                    if (DcmItem *entry = w.item(series, DCM_ReferencedInstanceSequence, next++)) {
                        w.put(entry, DCM_ReferencedSOPClassUID, instance.sopClassUid);
                        w.put(entry, DCM_ReferencedSOPInstanceUID, instance.sopInstanceUid);
                    }
                }
        }
    }
    // As for images, a recorded failure ends the function before a file is created.
    if (!w.failure.empty())
        return makeError(Error::Code::Failed,
                         "Could not build the DICOM segmentation: " + w.failure);
    return saveAtomically(file, path);
}

}  // namespace Quarvex::Dicom::detail
