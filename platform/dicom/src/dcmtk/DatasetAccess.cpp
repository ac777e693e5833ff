/*
 * Turns DCMTK's status-based element access into simple return values for the readers. Missing or
 * unreadable elements give an empty string, a fallback, false or null, and a null item is treated
 * like a missing element, so lookups can be nested without checks in between. On top of these
 * helpers, one function fills the patient, study and series fields and another builds the matrix
 * that places a volume in the world.
 */
#include "DatasetAccess.h"

#include <Quarvex/Data/ImageInfoDataComponent.h>
#include <Quarvex/Dicom/DicomUtils.h>

#include <Eigen/Dense>
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <fmt/format.h>

#include <cmath>

namespace Quarvex::Dicom::detail {

namespace {

std::string trimmed(std::string value)
{
    const auto first = value.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const auto last = value.find_last_not_of(" \t\r\n");
    return value.substr(first, last - first + 1);
}

/// "yyyyMMdd" for the dates we understand, the text as stored otherwise.
std::string normalizedDate(const std::string &value)
{
    // "2024.01.05" becomes "20240105", while an impossible date such as "20230229" is returned as
    // stored.
    const auto date = Utils::parseDICOMDate(value);
    return date ? fmt::format("{:04}{:02}{:02}", date->year, date->month, date->day) : value;
}

}  // namespace

std::string text(DcmItem *item, const DcmTagKey &tag)
{
    OFString value;
    if (!item || item->findAndGetOFString(tag, value).bad())
        return {};
    return trimmed(value.c_str());
}

// A DCMTK getter fails when the element's type does not match it, so the four are tried in turn. A
// Rows element stored as US 512 is refused by the Sint32 getter and delivered by the Uint16 one.
long integer(DcmItem *item, const DcmTagKey &tag, long fallback, unsigned long index)
{
    if (!item)
        return fallback;
    Sint32 signedValue = 0;
    if (item->findAndGetSint32(tag, signedValue, index).good())
        return signedValue;
    Uint16 shortValue = 0;
    if (item->findAndGetUint16(tag, shortValue, index).good())
        return shortValue;
    Uint32 longValue = 0;
    if (item->findAndGetUint32(tag, longValue, index).good())
        return long(longValue);
    Sint16 signedShort = 0;
    if (item->findAndGetSint16(tag, signedShort, index).good())
        return signedShort;
    return fallback;
}

// Values are written as they are read, so after a false return the start of out may already be
// overwritten: asking for three numbers where two are stored changes out[0] and out[1]. Callers
// should use out only on success.
bool numbers(DcmItem *item, const DcmTagKey &tag, int count, double *out)
{
    if (!item)
        return false;
    for (int i = 0; i < count; ++i) {
        Float64 value = 0;
        if (item->findAndGetFloat64(tag, value, unsigned(i)).bad() || !std::isfinite(value))
            return false;
        out[i] = value;
    }
    return true;
}

DcmItem *firstItem(DcmItem *item, const DcmTagKey &sequence)
{
    DcmItem *found = nullptr;
    if (!item || item->findAndGetSequenceItem(sequence, found, 0).bad())
        return nullptr;
    return found;
}

// The frame counts from 0 and selects the item of the per-frame sequence. A plain data set with
// neither sequence gives null, after which the loader reads the ordinary tags instead.
DcmItem *functionalGroup(DcmItem *dataset, int frame, const DcmTagKey &sequence)
{
    DcmItem *perFrame = nullptr;
    if (dataset
        && dataset->findAndGetSequenceItem(DCM_PerFrameFunctionalGroupsSequence, perFrame, frame)
               .good())
        if (DcmItem *found = firstItem(perFrame, sequence))
            return found;
    return firstItem(firstItem(dataset, DCM_SharedFunctionalGroupsSequence), sequence);
}

void fillImageInfo(DcmItem *dataset, ImageInfoDataComponent &info)
{
    info.patientId = text(dataset, DCM_PatientID);
    info.patientName = text(dataset, DCM_PatientName);
    const std::string sex = text(dataset, DCM_PatientSex);
    info.patientSex = sex == "M"   ? ImageInfoDataComponent::Male
                      : sex == "F" ? ImageInfoDataComponent::Female
                      : sex == "O" ? ImageInfoDataComponent::Other
                                   : ImageInfoDataComponent::Unset;
    info.patientBirthDate = normalizedDate(text(dataset, DCM_PatientBirthDate));
    info.comment = text(dataset, DCM_ImageComments);
    info.studyId = text(dataset, DCM_StudyID);
    info.studyInstanceUid = text(dataset, DCM_StudyInstanceUID);
    info.studyDate = normalizedDate(text(dataset, DCM_StudyDate));
    info.studyTime = text(dataset, DCM_StudyTime);
    info.studyDescription = text(dataset, DCM_StudyDescription);
    info.seriesInstanceUid = text(dataset, DCM_SeriesInstanceUID);
    info.seriesNumber = text(dataset, DCM_SeriesNumber);
    info.seriesDate = normalizedDate(text(dataset, DCM_SeriesDate));
    info.seriesTime = text(dataset, DCM_SeriesTime);
    info.seriesDescription = text(dataset, DCM_SeriesDescription);
    info.frameOfReferenceUid = text(dataset, DCM_FrameOfReferenceUID);
}

Eigen::Matrix4d worldToImage(const Eigen::Vector3d &rowDirection,
                             const Eigen::Vector3d &columnDirection,
                             const Eigen::Vector3d &sliceDirection, const Eigen::Vector3d &origin,
                             const Eigen::Vector3d &spacing, const Eigen::Vector3i &size)
{
    Eigen::Matrix3d direction;
    // The three vectors become the columns of the matrix, so it maps image axes to world
    // directions. They must be linearly independent, or the inverse at the end does not exist.
    direction << rowDirection, columnDirection, sliceDirection;
    // Image coordinates have their zero at the middle of the volume, in mm. With 5 voxels spaced 2
    // mm apart the centre index is 2, so the translation lies 4 mm from voxel 0 along that axis.
    // An even count gives a half index, between two voxels.
    const Eigen::Vector3d center = (size.cast<double>() - Eigen::Vector3d::Ones()) / 2.0;
    Eigen::Matrix4d imageToWorld = Eigen::Matrix4d::Identity();
    imageToWorld.topLeftCorner<3, 3>() = direction;
    imageToWorld.topRightCorner<3, 1>() = origin + direction * spacing.asDiagonal() * center;
    return imageToWorld.inverse();
}

}  // namespace Quarvex::Dicom::detail
