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
#include <vector>

namespace Quarvex::Dicom::detail {

namespace {

constexpr const char *kLogCategory = "Dicom.Segmentation";
constexpr double kSamePositionMm = 1e-3;
// Gaps between the segmented slices are filled up to this many slices in all.
constexpr int kMaxFilledSlices = 4096;

struct Segment
{
    int number = 0;
    std::string label;
    Eigen::Vector4d color{1.0, 1.0, 1.0, 1.0};
    std::vector<int> frames;
    int channel = 0;
};

}  // namespace

std::unique_ptr<SharedImageSet> readSegmentation(const std::string &path, std::string &error)
{
    ensureDcmtkSetUp();
    DcmFileFormat file;
    OFCondition status
        = file.loadFile(path.c_str(), EXS_Unknown, EGL_noChange, 4096, ERM_autoDetect);
    if (status.bad()) {
        error = fmt::format("not a readable DICOM file ({})", status.text());
        return nullptr;
    }
    DcmDataset *dataset = file.getDataset();
    if (text(dataset, DCM_SOPClassUID) != UID_SegmentationStorage) {
        error = "not a segmentation";
        return nullptr;
    }
    if (DcmXfer(dataset->getOriginalXfer()).isEncapsulated()) {
        error = "compressed segmentations are not supported";
        return nullptr;
    }
    const int rows = int(integer(dataset, DCM_Rows, 0));
    const int columns = int(integer(dataset, DCM_Columns, 0));
    const int frames = int(integer(dataset, DCM_NumberOfFrames, 1));
    const int bits = int(integer(dataset, DCM_BitsAllocated, 1));
    const bool fractional = text(dataset, DCM_SegmentationType) == "FRACTIONAL";
    const double maxFraction = double(integer(dataset, DCM_MaximumFractionalValue, 255));
    if (rows <= 0 || columns <= 0 || frames <= 0 || (bits != 1 && bits != 8)
        || (fractional && bits != 8)) {
        error = fmt::format("unsupported layout ({}x{}, {} frames, {} bits)", columns, rows, frames,
                            bits);
        return nullptr;
    }
    const size_t framePixels = size_t(rows) * size_t(columns);
    const uint64_t neededBytes = bits == 1 ? (uint64_t(framePixels) * uint64_t(frames) + 7) / 8
                                           : uint64_t(framePixels) * uint64_t(frames);
    DcmElement *pixelData = nullptr;
    std::error_code ec;
    const uint64_t fileSize = std::filesystem::file_size(path, ec);
    if (dataset->findAndGetElement(DCM_PixelData, pixelData).bad() || !pixelData
        || pixelData->getLength() < neededBytes || pixelData->getLength() > fileSize) {
        error = "the pixel data is missing or truncated";
        return nullptr;
    }

    // Segments and the frames that belong to each.
    std::map<int, Segment> segments;
    DcmItem *item = nullptr;
    for (unsigned long i = 0;
         dataset->findAndGetSequenceItem(DCM_SegmentSequence, item, long(i)).good(); ++i) {
        Segment segment;
        segment.number = int(integer(item, DCM_SegmentNumber, 0));
        segment.label = text(item, DCM_SegmentLabel);
        // US values: L* over 0..100 and a*, b* over -128..127, each scaled to 0..65535.
        const long lab[3] = {integer(item, DCM_RecommendedDisplayCIELabValue, -1, 0),
                             integer(item, DCM_RecommendedDisplayCIELabValue, -1, 1),
                             integer(item, DCM_RecommendedDisplayCIELabValue, -1, 2)};
        if (lab[0] >= 0 && lab[1] >= 0 && lab[2] >= 0) {
            double r = 1, g = 1, b = 1;
            IODCIELabUtil::dicomLab2RGB(r, g, b, double(lab[0]), double(lab[1]), double(lab[2]));
            segment.color = Eigen::Vector4d(std::clamp(r, 0.0, 1.0), std::clamp(g, 0.0, 1.0),
                                            std::clamp(b, 0.0, 1.0), 1.0);
        }
        if (segment.number < 1 || segment.number > 255) {
            error = fmt::format("segment number {} is outside 1..255", segment.number);
            return nullptr;
        }
        segments[segment.number] = segment;
    }
    if (segments.empty()) {
        error = "the segmentation names no segments";
        return nullptr;
    }

    Eigen::Vector3d row = Eigen::Vector3d::UnitX(), column = Eigen::Vector3d::UnitY();
    double values[6];
    if (numbers(functionalGroup(dataset, 0, DCM_PlaneOrientationSequence),
                DCM_ImageOrientationPatient, 6, values)) {
        const Eigen::Vector3d r(values[0], values[1], values[2]);
        const Eigen::Vector3d c(values[3], values[4], values[5]);
        if (r.norm() > 1e-6 && c.norm() > 1e-6
            && r.normalized().cross(c.normalized()).norm() > 1e-3) {
            row = r.normalized();
            column = c.normalized();
        }
    }
    const Eigen::Vector3d normal = row.cross(column).normalized();
    Eigen::Vector2d spacing(1.0, 1.0);
    double sliceSpacing = 0.0;
    bool metric = false;
    DcmItem *measures = functionalGroup(dataset, 0, DCM_PixelMeasuresSequence);
    if (numbers(measures, DCM_PixelSpacing, 2, values) && values[0] > 0 && values[1] > 0) {
        spacing = Eigen::Vector2d(values[1], values[0]);
        metric = true;
    }
    if (numbers(measures, DCM_SpacingBetweenSlices, 1, values) && values[0] > 0)
        sliceSpacing = values[0];
    else if (numbers(measures, DCM_SliceThickness, 1, values) && values[0] > 0)
        sliceSpacing = values[0];

    std::vector<Eigen::Vector3d> positions(size_t(frames), Eigen::Vector3d::Zero());
    bool havePositions = true;
    for (int f = 0; f < frames; ++f) {
        const int number
            = int(integer(functionalGroup(dataset, f, DCM_SegmentIdentificationSequence),
                          DCM_ReferencedSegmentNumber, 0));
        auto found = segments.find(number);
        if (found == segments.end()) {
            error = fmt::format("frame {} refers to the unknown segment {}", f + 1, number);
            return nullptr;
        }
        found->second.frames.push_back(f);
        if (numbers(functionalGroup(dataset, f, DCM_PlanePositionSequence),
                    DCM_ImagePositionPatient, 3, values))
            positions[size_t(f)] = Eigen::Vector3d(values[0], values[1], values[2]);
        else
            havePositions = false;
    }

    // The slice of every frame: distinct positions along the normal, with the gaps between
    // segmented slices filled when the spacing is known and the positions fall on its grid.
    std::vector<int> sliceOfFrame(size_t(frames), 0);
    int sliceCount = 1;
    Eigen::Vector3d origin = Eigen::Vector3d::Zero();
    if (havePositions) {
        std::vector<double> distances;
        for (const auto &p : positions)
            distances.push_back(normal.dot(p));
        std::vector<double> distinct = distances;
        std::sort(distinct.begin(), distinct.end());
        distinct.erase(std::unique(distinct.begin(), distinct.end(),
                                   [](double a, double b) { return b - a < kSamePositionMm; }),
                       distinct.end());
        const double first = distinct.front();
        if (sliceSpacing <= 0) {
            sliceSpacing = 1.0;
            for (size_t i = 1; i < distinct.size(); ++i)
                sliceSpacing = i == 1 ? distinct[1] - distinct[0]
                                      : std::min(sliceSpacing, distinct[i] - distinct[i - 1]);
        }
        const double span = distinct.back() - first;
        bool onGrid = std::llround(span / sliceSpacing) + 1 <= kMaxFilledSlices;
        for (double d : distinct)
            onGrid
                = onGrid
                  && std::abs((d - first) / sliceSpacing - std::round((d - first) / sliceSpacing))
                         < 0.1;
        if (!onGrid)
            QVX_LOG_WARN(kLogCategory,
                         "'{}': segmented slices are not evenly spaced; gaps are not filled", path);
        sliceCount = onGrid ? int(std::llround(span / sliceSpacing)) + 1 : int(distinct.size());
        for (int f = 0; f < frames; ++f) {
            const double d = distances[size_t(f)];
            if (onGrid) {
                sliceOfFrame[size_t(f)] = int(std::llround((d - first) / sliceSpacing));
            } else {
                const auto at
                    = std::lower_bound(distinct.begin(), distinct.end(), d - kSamePositionMm);
                sliceOfFrame[size_t(f)] = int(at - distinct.begin());
            }
            if (std::abs(d - first) < kSamePositionMm)
                origin = positions[size_t(f)];
        }
    } else {
        // Without positions, each segment's frames are taken as consecutive slices.
        for (const auto &[number, segment] : segments) {
            for (size_t i = 0; i < segment.frames.size(); ++i)
                sliceOfFrame[size_t(segment.frames[i])] = int(i);
            sliceCount = std::max(sliceCount, int(segment.frames.size()));
        }
        if (sliceSpacing <= 0)
            sliceSpacing = 1.0;
    }

    std::vector<uint8_t> packed(static_cast<size_t>(neededBytes));
    if (pixelData->getPartialValue(packed.data(), 0, Uint32(neededBytes)).bad()) {
        error = "the pixel data could not be read";
        return nullptr;
    }
    auto isSet = [&](int frame, size_t pixel) {
        const size_t index = size_t(frame) * framePixels + pixel;
        if (bits == 1)
            return (packed[index / 8] >> (index % 8)) & 1;
        return fractional ? int(double(packed[index]) * 2 > maxFraction) : int(packed[index] != 0);
    };

    // Channels: a segment goes to the first channel where it overlaps no segment placed before.
    const size_t volume = framePixels * size_t(sliceCount);
    std::vector<std::vector<bool>> occupied;
    for (auto &[number, segment] : segments) {
        int channel = 0;
        for (; channel < int(occupied.size()); ++channel) {
            bool overlaps = false;
            for (int f : segment.frames) {
                const size_t base = size_t(sliceOfFrame[size_t(f)]) * framePixels;
                for (size_t p = 0; p < framePixels && !overlaps; ++p)
                    overlaps = isSet(f, p) && occupied[size_t(channel)][base + p];
                if (overlaps)
                    break;
            }
            if (!overlaps)
                break;
        }
        if (channel == int(occupied.size()))
            occupied.emplace_back(volume, false);
        segment.channel = channel;
        for (int f : segment.frames) {
            const size_t base = size_t(sliceOfFrame[size_t(f)]) * framePixels;
            for (size_t p = 0; p < framePixels; ++p)
                if (isSet(f, p))
                    occupied[size_t(channel)][base + p] = true;
        }
    }
    const int channels = std::max<int>(1, int(occupied.size()));
    occupied.clear();

    ImageDescriptor descriptor(PixelType::UInt8, columns, rows, sliceCount, channels);
    descriptor.setSpacing(Eigen::Vector3d(spacing.x(), spacing.y(), sliceSpacing), metric);
    std::unique_ptr<TypedImage<uint8_t>> labels;
    try {
        labels = TypedImage<uint8_t>::zeros(descriptor);
    } catch (const std::bad_alloc &) {
        error = "not enough memory for the label map";
        return nullptr;
    }
    for (const auto &[number, segment] : segments)
        for (int f : segment.frames) {
            const int z = sliceOfFrame[size_t(f)];
            for (int y = 0; y < rows; ++y)
                for (int x = 0; x < columns; ++x)
                    if (isSet(f, size_t(y) * size_t(columns) + size_t(x)))
                        labels->at(x, y, z, segment.channel) = uint8_t(number);
        }

    const Eigen::Matrix4d matrix = worldToImage(row, column, normal, origin, descriptor.spacing,
                                                Eigen::Vector3i(columns, rows, sliceCount));
    auto set = std::make_unique<SharedImageSet>();
    set->add(std::make_shared<SharedImage>(std::move(labels), matrix));
    set->setModality(Modality::Label);
    std::string name = text(dataset, DCM_SeriesDescription);
    set->setName(name.empty() ? "Segmentation" : name);
    set->properties().setParam("topDown", true);
    set->properties().setParam("originalPixelType", int(PixelType::UInt8));

    auto labelData = std::make_unique<LabelDataComponent>();
    for (const auto &[number, segment] : segments) {
        LabelDataComponent::LabelConfig config;
        config.name = segment.label.empty() ? fmt::format("Segment {}", number) : segment.label;
        config.color = segment.color;
        config.layer = segment.channel;
        labelData->setLabelConfig(number, config);
    }
    set->components().add(std::move(labelData));

    auto references = std::make_unique<ReferencedInstancesComponent>();
    for (long i = 0; dataset->findAndGetSequenceItem(DCM_ReferencedSeriesSequence, item, i).good();
         ++i) {
        const std::string series = text(item, DCM_SeriesInstanceUID);
        DcmItem *instance = nullptr;
        for (long j = 0;
             item->findAndGetSequenceItem(DCM_ReferencedInstanceSequence, instance, j).good(); ++j)
            references->addReference(series, text(instance, DCM_ReferencedSOPInstanceUID));
    }
    set->components().add(std::move(references));

    auto info = std::make_unique<ImageInfoDataComponent>();
    fillImageInfo(dataset, *info);
    set->components().add(std::move(info));
    auto source = std::make_unique<SourceInfoComponent>();
    source->addFrame(
        {{text(dataset, DCM_SOPClassUID), text(dataset, DCM_SOPInstanceUID), path, 0}});
    set->components().add(std::move(source));
    return set;
}

}  // namespace Quarvex::Dicom::detail
