/*
 * Turns image, project and statistics data into the rows and captions that the pointer tool shows.
 * The functions keep no state and work only on their arguments. The candidate functions list the
 * labels with their keys, and statisticsRows() uses those keys to pick figures from a result map,
 * so both sides must number labels alike.
 */
#include "tools/pointer/PointerRules.h"

#include "common/Utils.h"
#include "dataset/DataSet.h"

#include <Quarvex/Data/ImageInfoDataComponent.h>
#include <Quarvex/Data/SharedImageSet.h>

#include <Eigen/LU>

#include <algorithm>
#include <cmath>
#include <utility>

namespace Quarvex::Pointer {

namespace {

// Empty values add no row, which is how a whole group can end up empty.
void add(std::vector<InfoRow> &rows, const char *caption, const std::string &value)
{
    if (!value.empty())
        rows.push_back({QString::fromUtf8(caption), QString::fromStdString(value)});
}

// Six significant digits: 12.3456789 becomes "12.3457", and 1234567 becomes "1.23457e+06".
QString withUnit(double value, const std::string &unit)
{
    QString text = QString::number(value, 'g', 6);
    if (!unit.empty())
        text += ' ' + QString::fromStdString(unit);
    return text;
}

}  // namespace

std::vector<std::vector<InfoRow>> imageInformationGroups(const ImageInfoDataComponent &info)
{
    // The groups are patient, study, series and frame of reference. Empty ones are dropped at the
    // end, so a position in the result does not identify a group.
    std::vector<std::vector<InfoRow>> groups(4);
    add(groups[0], "Patient ID", info.patientId.value());
    add(groups[0], "Patient Name", info.patientName.value());
    add(groups[0], "Patient Birth Date", info.patientBirthDate.value());
    add(groups[0], "Patient Comment", info.comment.value());
    add(groups[1], "Study ID", info.studyId.value());
    add(groups[1], "Study Instance UID", info.studyInstanceUid.value());
    add(groups[1], "Study Date", info.studyDate.value());
    add(groups[1], "Study Time", info.studyTime.value());
    add(groups[1], "Study Description", info.studyDescription.value());
    add(groups[2], "Series Instance UID", info.seriesInstanceUid.value());
    add(groups[2], "Series Number", info.seriesNumber.value());
    add(groups[2], "Series Date", info.seriesDate.value());
    add(groups[2], "Series Time", info.seriesTime.value());
    add(groups[2], "Series Description", info.seriesDescription.value());
    add(groups[3], "Frame of Reference UID", info.frameOfReferenceUid.value());
    std::vector<std::vector<InfoRow>> filled;
    for (auto &group : groups)
        if (!group.empty())
            filled.push_back(std::move(group));
    return filled;
}

// Rotation and translation keep the determinant at 1, while scaling by 2 along all three axes
// gives 8; the tolerance absorbs rounding errors.
bool hasScalingMatrix(const Eigen::Matrix4d &matrix)
{
    return std::abs(matrix.determinant() - 1.0) > 0.0001;
}

std::vector<Candidate> labelCandidates(const Project::PixelwiseLayer &layer)
{
    std::vector<Candidate> candidates;
    for (const auto &type : layer.types())
        candidates.push_back({int(type.value), type.name, type.color});
    return candidates;
}

// Keys are positions counted from 1, unlike labelCandidates(), which uses the label's own value.
// Reordering the types therefore changes their keys.
std::vector<Candidate> annotationCandidates(const Project::AnnotationLayer &layer)
{
    std::vector<Candidate> candidates;
    int key = 1;
    for (const auto &type : layer.types())
        candidates.push_back({key++, type.name, type.color});
    return candidates;
}

// More than one slice counts as a volume; a missing image gives "Areas".
QString sizeHeader(const SharedImageSet &image)
{
    const SharedImage *focus = image.get(-1);
    return focus && focus->descriptor().slices > 1 ? QStringLiteral("Volumes")
                                                   : QStringLiteral("Areas");
}

std::vector<StatisticsRow> statisticsRows(const std::unordered_map<int, Statistics> &statistics,
                                          const std::vector<Candidate> &candidates,
                                          const SharedImageSet &image)
{
    std::vector<StatisticsRow> rows;
    const SharedImage *focus = image.get(-1);
    if (!focus)
        return rows;
    const ImageDescriptor &descriptor = focus->descriptor();
    // Going through the candidates keeps the rows in label order, which the unordered map cannot
    // give; labels without figures get no row.
    for (const Candidate &candidate : candidates) {
        const auto found = statistics.find(candidate.key);
        if (found == statistics.end())
            continue;
        const Statistics &s = found->second;
        StatisticsRow row;
        row.label = candidate;
        row.position = s.position;
        // A position of practically zero is replaced by the middle of the image: 512 x 512 x 1
        // gives (256, 256, 0.5).
        if (s.position.cwiseAbs().maxCoeff() <= 1e-12)
            row.position
                = Eigen::Vector3d(descriptor.width, descriptor.height, descriptor.slices) * 0.5;
        const auto [number, unit] = Utils::volumeDisplay(s.voxelCount, descriptor, image.matrix());
        row.size = number + ' ' + unit;
        row.mean = withUnit(s.mean, s.unit);
        row.sd = withUnit(s.sd, s.unit);
        row.min = withUnit(s.min, s.unit);
        row.max = withUnit(s.max, s.unit);
        rows.push_back(std::move(row));
    }
    return rows;
}

// A negative focus and a missing dataset or image all become frame 0, so callers can cast the
// result to an unsigned index.
int focusFrame(const DataSet *dataSet)
{
    const SharedImageSet *image = dataSet ? dataSet->image() : nullptr;
    return image ? std::max(0, image->selection().focus()) : 0;
}

}  // namespace Quarvex::Pointer
