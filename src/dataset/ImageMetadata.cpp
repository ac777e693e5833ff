/*
 * Builds, stores and compares the summary of a dataset's image. Size, pixel and spacing values
 * come from the image set in both construction paths. They differ in the source of patient, series
 * and grouping: a new import takes them from the DICOM information, a reload from the existing
 * record. Grouping entries join a key to a readable label, for which DICOM dates are parsed and
 * rewritten.
 */
#include "dataset/ImageMetadata.h"

#include "dataset/DataDescriptor.h"

#include <Quarvex/Core/Properties.h>
#include <Quarvex/Data/ImageInfoDataComponent.h>
#include <Quarvex/Data/SharedImageSet.h>

#include <fmt/format.h>

#include <cctype>
#include <optional>

namespace Quarvex {

namespace {

// A calendar date that parseDicomDate has already checked; the zero defaults are no valid month or
// day.
struct DicomDate
{
    int year = 0;
    int month = 0;
    int day = 0;
};

// DICOM DA values: "YYYYMMDD", or the older "YYYY.MM.DD"; the day must exist in that month.
std::optional<DicomDate> parseDicomDate(const std::string &text)
{
    std::string digits;
    if (text.size() == 8) {
        digits = text;
    } else if (text.size() == 10 && text[4] == '.' && text[7] == '.') {
        // Drops the dots so that both forms share the checks below: "2021.03.05" becomes
        // "20210305".
        digits = text.substr(0, 4) + text.substr(5, 2) + text.substr(8, 2);
    } else {
        return std::nullopt;
    }
    // This has to precede std::stoi, which throws on letters and would accept a sign or leading
    // blanks.
    for (char c : digits) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
    }
    DicomDate date{std::stoi(digits.substr(0, 4)), std::stoi(digits.substr(4, 2)),
                   std::stoi(digits.substr(6, 2))};
    static const int kDaysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (date.month < 1 || date.month > 12 || date.day < 1)
        return std::nullopt;
    // Century years are leap years only when divisible by 400: 29 February is accepted for 2000
    // and refused for 1900.
    const bool leap = (date.year % 4 == 0 && date.year % 100 != 0) || date.year % 400 == 0;
    const int days = kDaysInMonth[date.month - 1] + (date.month == 2 && leap ? 1 : 0);
    if (date.day > days)
        return std::nullopt;
    return date;
}

std::string groupLabel(const std::string &description, const std::string &date)
{
    // A date that cannot be parsed is shown as it was given, so no information is lost from the
    // label.
    std::string dateText = date;
    if (auto parsed = parseDicomDate(date))
        dateText = fmt::format("{:04}-{:02}-{:02}", parsed->year, parsed->month, parsed->day);
    // With both parts empty this returns the empty date text, so the label is empty too.
    if (description.empty())
        return dateText;
    if (dateText.empty())
        return description;
    // "Thorax" with "20210305" gives "Thorax - 2021-03-05".
    return fmt::format("{} - {}", description, dateText);
}

void assignImagePropertiesFromImageSet(ImageMetadata &metadata, const SharedImageSet &imageSet)
{
    // Index -1 asks for the focus image. Without one, the fields below keep the values the
    // caller's metadata already has.
    if (const SharedImage *focus = imageSet.img(-1)) {
        const ImageDescriptor &d = focus->descriptor();
        metadata.width = d.width;
        metadata.height = d.height;
        metadata.slices = d.slices;
        metadata.channels = d.channels;
        metadata.type = int32_t(d.pixelType);
        metadata.spacing = d.spacing;
        metadata.shift = d.shift;
        metadata.scale = d.scale;
    }
    metadata.images = imageSet.size();
    metadata.modality = int32_t(imageSet.modality());
    // When the set has no such property, topDown keeps its earlier value, which is true for fresh
    // metadata.
    imageSet.properties().param("topDown", metadata.topDown);
    // Summed image by image rather than multiplied from the focus image, so the total also holds
    // when sizes differ.
    metadata.byteSize = 0;
    for (int i = 0; i < imageSet.size(); ++i)
        metadata.byteSize += imageSet.img(i)->descriptor().byteSize();
}

}  // namespace

void ImageMetadata::configuration(Properties &properties) const
{
    // The keys must match those in configure(): a key renamed on one side only would be skipped on
    // reading without an error.
    properties.setParam("width", width);
    properties.setParam("height", height);
    properties.setParam("slices", slices);
    properties.setParam("images", images);
    properties.setParam("channels", channels);
    properties.setParam("type", type);
    properties.setParam("spacing", spacing);
    properties.setParam("modality", modality);
    properties.setParam("shift", shift);
    properties.setParam("scale", scale);
    properties.setParam("topDown", topDown);
    properties.setParam("byteSize", byteSize);
    properties.setParam("patientName", patientName);
    properties.setParam("seriesInstanceUID", seriesInstanceUID);
    properties.setParam("grouping", grouping);
}

void ImageMetadata::configure(const Properties &properties)
{
    // Results of the single reads are not checked, so a record lacking some keys still loads; on a
    // fresh object those fields keep their defaults.
    properties.param("width", width);
    properties.param("height", height);
    properties.param("slices", slices);
    properties.param("images", images);
    properties.param("channels", channels);
    properties.param("type", type);
    properties.param("spacing", spacing);
    properties.param("modality", modality);
    properties.param("shift", shift);
    properties.param("scale", scale);
    properties.param("topDown", topDown);
    properties.param("byteSize", byteSize);
    properties.param("patientName", patientName);
    properties.param("seriesInstanceUID", seriesInstanceUID);
    properties.param("grouping", grouping);
}

bool ImageMetadata::operator==(const ImageMetadata &other) const
{
    // Spacing, shift and scale are compared exactly, without tolerance. A new field has to be
    // added here as well as in configuration() and configure().
    return width == other.width && height == other.height && slices == other.slices
           && images == other.images && channels == other.channels && type == other.type
           && spacing == other.spacing && modality == other.modality && shift == other.shift
           && scale == other.scale && topDown == other.topDown && byteSize == other.byteSize
           && patientName == other.patientName && seriesInstanceUID == other.seriesInstanceUID
           && grouping == other.grouping;
}

std::vector<std::string>
defaultDatasetGrouping(const std::string &patientId, const std::string &patientName,
                       const std::string &studyInstanceUID, const std::string &studyDescription,
                       const std::string &studyDate, const std::string &seriesInstanceUID,
                       const std::string &seriesDescription, const std::string &seriesDate)
{
    // The id in front keeps groups apart whose labels read the same. A study "1.2" described as
    // "Thorax" on "20210305" becomes "1.2|||Thorax - 2021-03-05".
    return {fmt::format("{}|||{}", patientId, patientName),
            fmt::format("{}|||{}", studyInstanceUID, groupLabel(studyDescription, studyDate)),
            fmt::format("{}|||{}", seriesInstanceUID, groupLabel(seriesDescription, seriesDate))};
}

ImageMetadata imageMetadataFromImageSet(const SharedImageSet &imageSet)
{
    ImageMetadata metadata;
    assignImagePropertiesFromImageSet(metadata, imageSet);
    // Without DICOM information, patient name, series id and grouping stay empty while the image
    // properties are still filled.
    const auto *info = imageSet.components().get<ImageInfoDataComponent>();
    if (!info)
        return metadata;
    metadata.patientName = info->patientName.value();
    metadata.seriesInstanceUID = info->seriesInstanceUid.value();
    metadata.grouping = defaultDatasetGrouping(
        info->patientId.value(), info->patientName.value(), info->studyInstanceUid.value(),
        info->studyDescription.value(), info->studyDate.value(), info->seriesInstanceUid.value(),
        info->seriesDescription.value(), info->seriesDate.value());
    return metadata;
}

ImageMetadata imageMetadataForDescriptor(const DataDescriptor &descriptor,
                                         const SharedImageSet &imageSet)
{
    ImageMetadata metadata;
    assignImagePropertiesFromImageSet(metadata, imageSet);
    // These three come from the record even when the loaded set carries DICOM information of its
    // own, so a reload does not move the dataset to another group.
    metadata.patientName = descriptor.imageMetadata().patientName;
    metadata.seriesInstanceUID = descriptor.imageMetadata().seriesInstanceUID;
    metadata.grouping = descriptor.imageMetadata().grouping;
    return metadata;
}

}  // namespace Quarvex
