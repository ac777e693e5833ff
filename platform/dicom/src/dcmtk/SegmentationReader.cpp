/*
 * Reads a DICOM segmentation file into a label map image set. readSegmentationFile runs the steps
 * in a fixed order: check the file and its layout, collect the segments, give them label values
 * and frames, place the frames on slices, spread overlapping segments over channels, then paint
 * the volume and attach labels, references and source. The Segments map is the shared state that
 * these steps fill bit by bit, so painting and label set-up must come last. A failing step fills
 * the Error and returns an empty result, which readSegmentation turns into the unexpected value.
 */
#include "SegmentationReader.h"

#include "DatasetAccess.h"
#include "DcmtkSetup.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Data/ImageInfoDataComponent.h>
#include <Quarvex/Data/LabelDataComponent.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Dicom/ReferencedInstancesComponent.h>
#include <Quarvex/Dicom/SourceInfoComponent.h>

#include <Eigen/Geometry>
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/dcmiod/cielabutil.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <new>
#include <optional>
#include <set>
#include <vector>

namespace Quarvex::Dicom::detail {

namespace {

constexpr const char *kSegmentationLog = "Dicom.Segmentation";
// Positions closer than this along the slice normal count as the same slice.
constexpr double kSamePositionMm = 1e-3;
// Gaps between the segmented slices are filled up to this many slices in all.
constexpr int kMaxFilledSlices = 4096;

// Filled in stages: readSegments sets number, texts and colour, labelValues the value,
// assignFrames the frames and assignChannels the channel.
struct Segment
{
    int number = 0;
    /// The label value the segment's voxels get (see labelValues()).
    int value = 0;
    std::string label;
    std::string description;
    // Stays opaque white when the file recommends no display colour.
    Eigen::Vector4d color{1.0, 1.0, 1.0, 1.0};
    // Zero-based frame indices in ascending order; empty when no frame refers to the segment.
    std::vector<int> frames;
    int channel = 0;
};
using Segments = std::map<int, Segment>;

/// The frames' size and sample form, checked against what the reader supports and against the
/// pixel data the file holds.
struct PixelLayout
{
    int rows = 0;
    int columns = 0;
    int frames = 0;
    // Either 1 or 8 once readPixelLayout has accepted the file.
    int bits = 1;
    bool fractional = false;
    // The stored value that stands for a full fraction; used for fractional data only.
    double maxFraction = 255.0;
    size_t framePixels = 0;
    // Bytes that all frames take together, with single bits rounded up to whole bytes.
    uint64_t neededBytes = 0;
};

/// The plane of the frames and the pixel and slice spacing.
struct PlaneGeometry
{
    Eigen::Vector3d row = Eigen::Vector3d::UnitX();
    Eigen::Vector3d column = Eigen::Vector3d::UnitY();
    Eigen::Vector3d normal = Eigen::Vector3d::UnitZ();
    // x is the distance between columns, y the distance between rows.
    Eigen::Vector2d spacing{1.0, 1.0};
    // Zero means the file gives no spacing; the placement step then replaces it with a positive
    // value.
    double sliceSpacing = 0.0;
    // True only when the file gives a usable pixel spacing.
    bool metric = false;
};

/// Where each frame goes in the label volume.
struct SlicePlacement
{
    // Indexed by frame. Frames of different segments may share a slice.
    std::vector<int> sliceOfFrame;
    int sliceCount = 1;
    // The position of a frame on slice 0; stays zero when the frames have no positions.
    Eigen::Vector3d origin = Eigen::Vector3d::Zero();
};

/// The frames' pixel data as read from the file: one bit per pixel, or a byte (binary or
/// fractional) per pixel.
class FrameBits
{
public:
    FrameBits(const PixelLayout &layout, std::vector<uint8_t> packed)
        : m_layout(layout)
        , m_packed(std::move(packed))
    {
    }
    bool isSet(int frame, size_t pixel) const
    {
        // Frames follow each other without padding, even in the one-bit form, so a frame can start
        // in the middle of a byte: with 9 pixels per frame, frame 1 starts at bit 9.
        const size_t index = size_t(frame) * m_layout.framePixels + pixel;
        // The lowest bit of a byte is its first pixel: index 10 is bit 2 of byte 1.
        if (m_layout.bits == 1)
            return (m_packed[index / 8] >> (index % 8)) & 1;
        // A fractional voxel is set above half the maximum: with 255, a value of 127 gives 254 and
        // is clear, 128 gives 256 and is set.
        return m_layout.fractional ? double(m_packed[index]) * 2 > m_layout.maxFraction
                                   : m_packed[index] != 0;
    }

private:
    // Held by reference, so the layout must outlive this object.
    const PixelLayout &m_layout;
    std::vector<uint8_t> m_packed;
};

// FrameBits addresses the pixel data as plain bits or bytes, so a compressed transfer syntax is
// refused before anything else is read.
bool checkFile(DcmDataset *dataset, Error &error)
{
    if (text(dataset, DCM_SOPClassUID) != UID_SegmentationStorage) {
        error = {Error::Code::FileFormat, "not a segmentation"};
        return false;
    }
    if (DcmXfer(dataset->getOriginalXfer()).isEncapsulated()) {
        error = {Error::Code::FileFormat, "compressed segmentations are not supported"};
        return false;
    }
    return true;
}

// A missing size defaults to 0 and is refused below, while a missing frame count means one frame
// and a missing bit depth one bit.
std::optional<PixelLayout> readPixelLayout(DcmDataset *dataset, Error &error)
{
    PixelLayout layout;
    layout.rows = int(integer(dataset, DCM_Rows, 0));
    layout.columns = int(integer(dataset, DCM_Columns, 0));
    layout.frames = int(integer(dataset, DCM_NumberOfFrames, 1));
    layout.bits = int(integer(dataset, DCM_BitsAllocated, 1));
    layout.fractional = text(dataset, DCM_SegmentationType) == "FRACTIONAL";
    layout.maxFraction = double(integer(dataset, DCM_MaximumFractionalValue, 255));
    // Fractional values need a whole byte each, so fractional data with one bit per pixel is
    // refused.
    if (layout.rows <= 0 || layout.columns <= 0 || layout.frames <= 0
        || (layout.bits != 1 && layout.bits != 8) || (layout.fractional && layout.bits != 8)) {
        error = {Error::Code::FileFormat,
                 fmt::format("unsupported layout ({}x{}, {} frames, {} bits)", layout.columns,
                             layout.rows, layout.frames, layout.bits)};
        return std::nullopt;
    }
    // Widened before multiplying, so that large frames do not overflow int.
    layout.framePixels = size_t(layout.rows) * size_t(layout.columns);
    const uint64_t samples = uint64_t(layout.framePixels) * uint64_t(layout.frames);
    // Rounds up to whole bytes: two frames of 3x3 pixels are 18 bits, and (18 + 7) / 8 gives 3
    // bytes.
    layout.neededBytes = layout.bits == 1 ? (samples + 7) / 8 : samples;
    return layout;
}

/// The pixel data element, when it holds what the layout needs and no more than the file.
DcmElement *findPixelData(DcmDataset *dataset, const std::string &path, const PixelLayout &layout,
                          Error &error)
{
    DcmElement *pixelData = nullptr;
    std::error_code ec;
    const uint64_t fileSize = std::filesystem::file_size(path, ec);
    // The lower bound keeps isSet() inside the data; the upper one stops a false length from
    // causing a buffer larger than the file. If file_size() fails it returns the largest value, so
    // the upper bound then has no effect. The element still belongs to the dataset.
    if (dataset->findAndGetElement(DCM_PixelData, pixelData).bad() || !pixelData
        || pixelData->getLength() < layout.neededBytes || pixelData->getLength() > fileSize) {
        error = {Error::Code::FileFormat, "the pixel data is missing or truncated"};
        return nullptr;
    }
    return pixelData;
}

/// The segments by number, with their names and colours; empty with `error` set when one is
/// unusable or there are none.
Segments readSegments(DcmDataset *dataset, Error &error)
{
    Segments segments;
    DcmItem *item = nullptr;
    // The sequence length is not asked for: the loop ends at the first index that has no item.
    for (unsigned long i = 0;
         dataset->findAndGetSequenceItem(DCM_SegmentSequence, item, long(i)).good(); ++i) {
        Segment segment;
        segment.number = int(integer(item, DCM_SegmentNumber, 0));
        segment.label = text(item, DCM_SegmentLabel);
        segment.description = text(item, DCM_SegmentDescription);
        // US values: L* over 0..100 and a*, b* over -128..127, each scaled to 0..65535.
        const long lab[3] = {integer(item, DCM_RecommendedDisplayCIELabValue, -1, 0),
                             integer(item, DCM_RecommendedDisplayCIELabValue, -1, 1),
                             integer(item, DCM_RecommendedDisplayCIELabValue, -1, 2)};
        // -1 marks a missing component; the colour is used only when all three are there.
        if (lab[0] >= 0 && lab[1] >= 0 && lab[2] >= 0) {
            double r = 1, g = 1, b = 1;
            IODCIELabUtil::dicomLab2RGB(r, g, b, double(lab[0]), double(lab[1]), double(lab[2]));
            // Lab can describe colours outside the RGB range, hence the clamping.
            segment.color = Eigen::Vector4d(std::clamp(r, 0.0, 1.0), std::clamp(g, 0.0, 1.0),
                                            std::clamp(b, 0.0, 1.0), 1.0);
        }
        // The number may become the voxel value, which is a uint8_t with 0 as background.
        if (segment.number < 1 || segment.number > 255) {
            error = {Error::Code::FileFormat,
                     fmt::format("segment number {} is outside 1..255", segment.number)};
            return {};
        }
        // If two items carry the same number, the later one replaces the earlier.
        segments[segment.number] = segment;
    }
    if (segments.empty())
        error = {Error::Code::FileFormat, "the segmentation names no segments"};
    return segments;
}

/// A label value written as a segment's description: a plain decimal number 1..255.
std::optional<int> describedValue(const std::string &description)
{
    // At most three digits reach std::stoi, so it can neither throw nor overflow. "007" gives 7,
    // while "300" passes here and fails the range check below.
    if (description.empty() || description.size() > 3
        || !std::all_of(description.begin(), description.end(),
                        [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const int value = std::stoi(description);
    if (value < 1 || value > 255)
        return std::nullopt;
    return value;
}

/// Gives every segment its label value. Segments are numbered 1..n, so a label map exported with
/// other values (say 1 and 3, or re-encoded to 7 and 200) carries each value as the segment's
/// description: when every segment has one and no two share it, those are the values; otherwise
/// the segment numbers are.
void labelValues(Segments &segments)
{
    std::set<int> described;
    for (const auto &[number, segment] : segments) {
        const std::optional<int> value = describedValue(segment.description);
        // One missing or repeated value drops the descriptions for all segments, since mixing both
        // sources could give two segments the same value. Segments 1 and 2 described as "7" and
        // "7" get the values 1 and 2.
        if (!value || !described.insert(*value).second) {
            for (auto &[n, s] : segments)
                s.value = n;
            return;
        }
    }
    // Dereferencing is fine here: the loop above has found a value for every segment.
    for (auto &[number, segment] : segments)
        segment.value = *describedValue(segment.description);
}

// Reads the shared or per-frame groups as they apply to frame 0 and uses them for the whole
// volume.
PlaneGeometry readGeometry(DcmDataset *dataset)
{
    PlaneGeometry geometry;
    double values[6];
    if (numbers(functionalGroup(dataset, 0, DCM_PlaneOrientationSequence),
                DCM_ImageOrientationPatient, 6, values)) {
        const Eigen::Vector3d r(values[0], values[1], values[2]);
        const Eigen::Vector3d c(values[3], values[4], values[5]);
        // Vectors that are nearly zero or nearly parallel span no plane; the default axes then
        // stay in place.
        if (r.norm() > 1e-6 && c.norm() > 1e-6
            && r.normalized().cross(c.normalized()).norm() > 1e-3) {
            geometry.row = r.normalized();
            geometry.column = c.normalized();
        }
    }
    // Normalized again, because row and column need not be exactly perpendicular.
    geometry.normal = geometry.row.cross(geometry.column).normalized();
    DcmItem *measures = functionalGroup(dataset, 0, DCM_PixelMeasuresSequence);
    if (numbers(measures, DCM_PixelSpacing, 2, values) && values[0] > 0 && values[1] > 0) {
        // DICOM gives the distance between rows first, so the two are swapped: 0.5 and 2 become x
        // = 2 and y = 0.5.
        geometry.spacing = Eigen::Vector2d(values[1], values[0]);
        geometry.metric = true;
    }
    // The distance between slices is preferred, as slices may overlap or leave gaps; the thickness
    // is only a substitute.
    if (numbers(measures, DCM_SpacingBetweenSlices, 1, values) && values[0] > 0)
        geometry.sliceSpacing = values[0];
    else if (numbers(measures, DCM_SliceThickness, 1, values) && values[0] > 0)
        geometry.sliceSpacing = values[0];
    return geometry;
}

/// Gives each segment its frames and reads each frame's position; false with `error` set when a
/// frame names an unknown segment. `positions` stays short of a position when any frame has
/// none.
bool assignFrames(DcmDataset *dataset, int frames, Segments &segments,
                  std::optional<std::vector<Eigen::Vector3d>> &positions, Error &error)
{
    // Sized for every frame up front, so that each position can be stored under its frame index.
    positions.emplace(size_t(frames), Eigen::Vector3d::Zero());
    bool havePositions = true;
    double values[3];
    for (int f = 0; f < frames; ++f) {
        // A missing number reads as 0, which is never a key of the map, so such a frame is an
        // error as well.
        const int number
            = int(integer(functionalGroup(dataset, f, DCM_SegmentIdentificationSequence),
                          DCM_ReferencedSegmentNumber, 0));
        auto found = segments.find(number);
        if (found == segments.end()) {
            error = {Error::Code::FileFormat,
                     fmt::format("frame {} refers to the unknown segment {}", f + 1, number)};
            return false;
        }
        found->second.frames.push_back(f);
        if (numbers(functionalGroup(dataset, f, DCM_PlanePositionSequence),
                    DCM_ImagePositionPatient, 3, values))
            (*positions)[size_t(f)] = Eigen::Vector3d(values[0], values[1], values[2]);
        else
            havePositions = false;
    }
    // One frame without a position discards them all, which sends the caller to placeInOrder().
    if (!havePositions)
        positions.reset();
    return true;
}

/// The slice of every frame: distinct positions along the normal, with the gaps between
/// segmented slices filled when the spacing is known and the positions fall on its grid. Sets
/// the slice spacing when the file gives none.
SlicePlacement placeByPosition(const std::vector<Eigen::Vector3d> &positions,
                               const Eigen::Vector3d &normal, double &sliceSpacing,
                               const std::string &path)
{
    const int frames = int(positions.size());
    SlicePlacement placement;
    placement.sliceOfFrame.assign(size_t(frames), 0);
    std::vector<double> distances;
    // The distance along the normal decides the slice. There is at least one frame, as
    // readPixelLayout() refuses a count below 1, so front() and back() below are valid.
    for (const auto &p : positions)
        distances.push_back(normal.dot(p));
    std::vector<double> distinct = distances;
    std::sort(distinct.begin(), distinct.end());
    // Needs the sorted order: b - a is then never negative, and equal positions are neighbours.
    distinct.erase(std::unique(distinct.begin(), distinct.end(),
                               [](double a, double b) { return b - a < kSamePositionMm; }),
                   distinct.end());
    const double first = distinct.front();
    // The smallest gap becomes the spacing: distances 0, 2 and 8 give 2. A single slice gets 1.
    if (sliceSpacing <= 0) {
        sliceSpacing = 1.0;
        for (size_t i = 1; i < distinct.size(); ++i)
            sliceSpacing = i == 1 ? distinct[1] - distinct[0]
                                  : std::min(sliceSpacing, distinct[i] - distinct[i - 1]);
    }
    const double span = distinct.back() - first;
    // The limit keeps a tiny spacing or a far outlier from producing a huge, mostly empty volume.
    bool onGrid = std::llround(span / sliceSpacing) + 1 <= kMaxFilledSlices;
    // Each distance may be off by less than a tenth of a slice. With spacing 2, a distance of 5 is
    // 2.5 slices, so the grid is given up.
    for (double d : distinct)
        onGrid = onGrid
                 && std::abs((d - first) / sliceSpacing - std::round((d - first) / sliceSpacing))
                        < 0.1;
    if (!onGrid)
        QVX_LOG_WARN(kSegmentationLog,
                     "'{}': segmented slices are not evenly spaced; gaps are not filled", path);
    // Distances 0, 2 and 8 with spacing 2 give 5 slices, of which 2 and 3 stay empty. Distances 0,
    // 2 and 5 are off the grid and give just 3 slices.
    placement.sliceCount
        = onGrid ? int(std::llround(span / sliceSpacing)) + 1 : int(distinct.size());
    for (int f = 0; f < frames; ++f) {
        const double d = distances[size_t(f)];
        if (onGrid) {
            placement.sliceOfFrame[size_t(f)] = int(std::llround((d - first) / sliceSpacing));
        } else {
            // Searching from d minus the tolerance finds the distance that d was merged into, even
            // when that one is slightly smaller.
            const auto at = std::lower_bound(distinct.begin(), distinct.end(), d - kSamePositionMm);
            placement.sliceOfFrame[size_t(f)] = int(at - distinct.begin());
        }
        // Any frame on the first slice can supply the origin; the last one found is kept.
        if (std::abs(d - first) < kSamePositionMm)
            placement.origin = positions[size_t(f)];
    }
    return placement;
}

/// Without positions, each segment's frames are taken as consecutive slices.
SlicePlacement placeInOrder(const Segments &segments, int frames, double &sliceSpacing)
{
    SlicePlacement placement;
    placement.sliceOfFrame.assign(size_t(frames), 0);
    // Every segment starts at slice 0, so the longest one sets the slice count: segments with 5
    // and 3 frames give 5 slices.
    for (const auto &[number, segment] : segments) {
        for (size_t i = 0; i < segment.frames.size(); ++i)
            placement.sliceOfFrame[size_t(segment.frames[i])] = int(i);
        placement.sliceCount = std::max(placement.sliceCount, int(segment.frames.size()));
    }
    if (sliceSpacing <= 0)
        sliceSpacing = 1.0;
    return placement;
}

/// Channels: a segment goes to the first channel where it overlaps no segment placed before.
/// Returns how many channels the label map needs.
int assignChannels(Segments &segments, const SlicePlacement &placement, const FrameBits &bits,
                   size_t framePixels)
{
    const size_t volume = framePixels * size_t(placement.sliceCount);
    // One map per channel, with a flag for each voxel already taken by a segment.
    std::vector<std::vector<bool>> occupied;
    // Segments are placed in ascending number, so the result does not depend on their order in the
    // file. If 2 overlaps 1 and 3 overlaps only 1, then 1 goes to channel 0 and both 2 and 3 to
    // channel 1.
    for (auto &[number, segment] : segments) {
        int channel = 0;
        for (; channel < int(occupied.size()); ++channel) {
            bool overlaps = false;
            for (int f : segment.frames) {
                const size_t base = size_t(placement.sliceOfFrame[size_t(f)]) * framePixels;
                for (size_t p = 0; p < framePixels && !overlaps; ++p)
                    overlaps = bits.isSet(f, p) && occupied[size_t(channel)][base + p];
                if (overlaps)
                    break;
            }
            if (!overlaps)
                break;
        }
        // No existing channel was free, so a new one is opened; the first segment always ends up
        // here.
        if (channel == int(occupied.size()))
            occupied.emplace_back(volume, false);
        segment.channel = channel;
        // Marked only after the channel is chosen, so two frames of one segment on the same slice
        // do not count as an overlap.
        for (int f : segment.frames) {
            const size_t base = size_t(placement.sliceOfFrame[size_t(f)]) * framePixels;
            for (size_t p = 0; p < framePixels; ++p)
                if (bits.isSet(f, p))
                    occupied[size_t(channel)][base + p] = true;
        }
    }
    return std::max<int>(1, int(occupied.size()));
}

/// The label volume: each segment's number where its frames are set, in its channel.
std::unique_ptr<TypedImage<uint8_t>> paintLabels(const ImageDescriptor &descriptor,
                                                 const Segments &segments,
                                                 const SlicePlacement &placement,
                                                 const FrameBits &bits, Error &error)
{
    std::unique_ptr<TypedImage<uint8_t>> labels;
    // The volume size follows from the file's own numbers, so running out of memory is reported as
    // an error. Voxels that no segment sets keep the value 0.
    try {
        labels = TypedImage<uint8_t>::zeros(descriptor);
    } catch (const std::bad_alloc &) {
        error = {Error::Code::Failed, "not enough memory for the label map"};
        return nullptr;
    }
    const int columns = descriptor.width;
    const int rows = descriptor.height;
    for (const auto &[number, segment] : segments)
        for (int f : segment.frames) {
            // The voxels get the segment's label value, which may differ from its number. Segments
            // in one channel do not overlap, so none overwrites another.
            const int z = placement.sliceOfFrame[size_t(f)];
            for (int y = 0; y < rows; ++y)
                for (int x = 0; x < columns; ++x)
                    if (bits.isSet(f, size_t(y) * size_t(columns) + size_t(x)))
                        labels->at(x, y, z, segment.channel) = uint8_t(segment.value);
        }
    return labels;
}

// Entries are keyed by label value, which labelValues() has made unique, so no segment replaces
// another's entry.
std::unique_ptr<LabelDataComponent> labelConfigs(const Segments &segments)
{
    auto labelData = std::make_unique<LabelDataComponent>();
    for (const auto &[number, segment] : segments) {
        LabelDataComponent::LabelConfig config;
        config.name = segment.label.empty() ? fmt::format("Segment {}", number) : segment.label;
        config.color = segment.color;
        // Must be the channel that paintLabels() wrote to, or the label would describe the wrong
        // layer.
        config.layer = segment.channel;
        labelData->setLabelConfig(segment.value, config);
    }
    return labelData;
}

// Walks the referenced series and the instances within each; a file without references gives an
// empty component.
std::unique_ptr<ReferencedInstancesComponent> referencedInstances(DcmDataset *dataset)
{
    auto references = std::make_unique<ReferencedInstancesComponent>();
    DcmItem *item = nullptr;
    for (long i = 0; dataset->findAndGetSequenceItem(DCM_ReferencedSeriesSequence, item, i).good();
         ++i) {
        const std::string series = text(item, DCM_SeriesInstanceUID);
        DcmItem *instance = nullptr;
        for (long j = 0;
             item->findAndGetSequenceItem(DCM_ReferencedInstanceSequence, instance, j).good(); ++j)
            references->addReference(series, text(instance, DCM_ReferencedSOPInstanceUID));
    }
    return references;
}

/// The label map with its labels, references, image information and source.
std::unique_ptr<SharedImageSet> labelSet(DcmDataset *dataset, const std::string &path,
                                         std::unique_ptr<TypedImage<uint8_t>> labels,
                                         const Eigen::Matrix4d &matrix, const Segments &segments)
{
    auto set = std::make_unique<SharedImageSet>();
    set->add(std::make_shared<SharedImage>(std::move(labels), matrix));
    set->setModality(Modality::Label);
    std::string name = text(dataset, DCM_SeriesDescription);
    // An image set without a series description still gets a name.
    set->setName(name.empty() ? "Segmentation" : name);
    set->properties().setParam("topDown", true);
    set->properties().setParam("originalPixelType", int(PixelType::UInt8));
    set->components().add(labelConfigs(segments));
    set->components().add(referencedInstances(dataset));
    auto info = std::make_unique<ImageInfoDataComponent>();
    // Must happen before info is moved into the set.
    fillImageInfo(dataset, *info);
    set->components().add(std::move(info));
    auto source = std::make_unique<SourceInfoComponent>();
    // The whole file is recorded as one source frame, since the volume comes from a single
    // multi-frame instance.
    source->addFrame(
        {{text(dataset, DCM_SOPClassUID), text(dataset, DCM_SOPInstanceUID), path, 0}});
    set->components().add(std::move(source));
    return set;
}

std::unique_ptr<SharedImageSet> readSegmentationFile(const std::string &path, Error &error)
{
    ensureDcmtkSetUp();
    DcmFileFormat file;
    // Values longer than 4096 bytes are left in the file until they are asked for, so the pixel
    // data is not loaded before its length has been checked. Files with or without a DICOM file
    // header are accepted.
    OFCondition status
        = file.loadFile(path.c_str(), EXS_Unknown, EGL_noChange, 4096, ERM_autoDetect);
    if (status.bad()) {
        error = {Error::Code::FileFormat,
                 fmt::format("not a readable DICOM file ({})", status.text())};
        return nullptr;
    }
    // Owned by file, as are the elements and items found in it, so they are valid only within this
    // function.
    DcmDataset *dataset = file.getDataset();
    if (!checkFile(dataset, error))
        return nullptr;
    const std::optional<PixelLayout> layout = readPixelLayout(dataset, error);
    if (!layout)
        return nullptr;
    DcmElement *pixelData = findPixelData(dataset, path, *layout, error);
    if (!pixelData)
        return nullptr;
    Segments segments = readSegments(dataset, error);
    if (segments.empty())
        return nullptr;
    // Needs the full set of segments, because the choice between descriptions and numbers is made
    // for all of them together.
    labelValues(segments);

    PlaneGeometry geometry = readGeometry(dataset);
    std::optional<std::vector<Eigen::Vector3d>> positions;
    if (!assignFrames(dataset, layout->frames, segments, positions, error))
        return nullptr;
    // Either way the slice spacing is positive afterwards, and the descriptor below relies on
    // that.
    const SlicePlacement placement
        = positions ? placeByPosition(*positions, geometry.normal, geometry.sliceSpacing, path)
                    : placeInOrder(segments, layout->frames, geometry.sliceSpacing);

    std::vector<uint8_t> packed(static_cast<size_t>(layout->neededBytes));
    // The cast loses nothing: neededBytes is at most the element's length, which is itself 32
    // bits. Padding after the last frame is not read.
    if (pixelData->getPartialValue(packed.data(), 0, Uint32(layout->neededBytes)).bad()) {
        error = {Error::Code::Io, "the pixel data could not be read"};
        return nullptr;
    }
    const FrameBits bits(*layout, std::move(packed));
    // Must come before the descriptor, which needs the channel count, and before painting, which
    // needs each segment's channel.
    const int channels = assignChannels(segments, placement, bits, layout->framePixels);

    ImageDescriptor descriptor(PixelType::UInt8, layout->columns, layout->rows,
                               placement.sliceCount, channels);
    descriptor.setSpacing(
        Eigen::Vector3d(geometry.spacing.x(), geometry.spacing.y(), geometry.sliceSpacing),
        geometry.metric);
    auto labels = paintLabels(descriptor, segments, placement, bits, error);
    if (!labels)
        return nullptr;
    // Uses the descriptor's spacing, so it has to follow setSpacing().
    const Eigen::Matrix4d matrix = worldToImage(
        geometry.row, geometry.column, geometry.normal, placement.origin, descriptor.spacing,
        Eigen::Vector3i(layout->columns, layout->rows, placement.sliceCount));
    return labelSet(dataset, path, std::move(labels), matrix, segments);
}

}  // namespace

// Every path that returns null has filled in the error first, so the caller gets a reason with
// each failure.
Quarvex::Utils::Expected<std::unique_ptr<SharedImageSet>, Error>
readSegmentation(const std::string &path)
{
    Error error;
    auto set = readSegmentationFile(path, error);
    if (!set)
        return Quarvex::Utils::makeUnexpected(std::move(error));
    return set;
}

}  // namespace Quarvex::Dicom::detail
