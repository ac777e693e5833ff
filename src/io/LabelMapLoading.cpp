/*
 * Turns files chosen for import into label maps and builds the file dialog's filter for them. A
 * loaded set is marked as labels, brought from 16-bit or signed pixels to unsigned 8 bit and, when
 * a reference is given, checked against it and resampled if the size differs; the first step that
 * fails ends the load with a text for the user. Layered segmentations take a separate path that
 * splits a set by its label component and does none of these conversions. The table of file kinds
 * feeds the dialog filter alone and does not restrict what the loaders accept.
 */
#include "io/LabelMapLoading.h"

#include "common/LabelMapUtils.h"
#include "common/Utils.h"
#include "io/ExportWriters.h"
#include "io/ImageLoading.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Progress.h>
#include <Quarvex/Data/LabelDataComponent.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Dicom/DicomIoAlgorithm.h>
#include <Quarvex/Seg/LabelMapCompatibility.h>

#include <QFileInfo>
#include <QStringList>

#include <fmt/format.h>

#include <algorithm>

namespace Quarvex::IO {

namespace {

const char *const kInvalidValues
    = "Cannot load label maps due to invalid values (must be between 0 and 250).";

// Null without a progress object, so callers need no check of their own; they hold the result in a
// local for the block that does the work.
std::unique_ptr<Progress::Task> busy(Progress *progress, const char *title)
{
    return progress ? progress->addBusyIndicator(title) : nullptr;
}

/// Largest stored value of every frame of an unsigned 16-bit set.
uint16_t maximumValue(const SharedImageSet &set)
{
    // Stays 0 for a set without 16-bit frames, which therefore passes the limit check and is left
    // as it is.
    uint16_t maximum = 0;
    for (const auto &frame : set.frames()) {
        const auto *typed = frame->mem()->as<uint16_t>();
        // max_element gives the end pointer for an empty range, which must not be dereferenced.
        if (!typed || typed->elements() == 0)
            continue;
        maximum = std::max(
            maximum, *std::max_element(typed->pointer(), typed->pointer() + typed->elements()));
    }
    return maximum;
}

/// Replaces every unsigned 16-bit frame by an unsigned 8-bit one with the same stored values
/// (the caller has checked that they fit).
void narrowToUInt8(SharedImageSet &set)
{
    for (const auto &frame : set.frames()) {
        const auto *source = frame->mem()->as<uint16_t>();
        if (!source)
            continue;
        ImageDescriptor descriptor = source->descriptor();
        descriptor.pixelType = PixelType::UInt8;
        // Uninitialised memory is enough because the transform below writes every element.
        auto target = TypedImage<uint8_t>::uninitialized(descriptor);
        std::transform(source->pointer(), source->pointer() + source->elements(), target->pointer(),
                       [](uint16_t v) { return uint8_t(v); });
        // Comes last, since source points to what the frame held before this call.
        frame->update(std::move(target));
    }
}

/// The files the label-map import reads, by kind, as the file dialog lists them.
const std::vector<std::pair<const char *, std::vector<const char *>>> &labelMapFileKinds()
{
    // Extensions stand without a dot; filePatterns() adds it, giving "*.nii *.nii.gz" for the
    // NIFTI entry. The order here is the order in the dialog.
    static const std::vector<std::pair<const char *, std::vector<const char *>>> kinds{
        {"Mesh Files", meshFileExtensions()},
        {"MHD Images", {"mhd"}},
        {"NIFTI Images", {"nii", "nii.gz"}},
        {"NRRD Images", {"nrrd"}},
        {"DICOM Files", {"dcm"}},
        {"PNG Images", {"png"}},
        {"Quarvex Files", {"qvf"}}};
    return kinds;
}

QString filePatterns(const std::vector<const char *> &extensions)
{
    QStringList list;
    for (const char *extension : extensions)
        list << QStringLiteral("*.") + QString::fromLatin1(extension);
    return list.join(QLatin1Char(' '));
}

}  // namespace

// Works in two passes, so a large value in the last frame is found before the first frame is
// changed. 255 passes; 256 is refused, since the cast to 8 bits would make it 0.
Utils::Expected<void, std::string> narrowUnsignedLabelMap(SharedImageSet &labels)
{
    // Narrowing would turn values above 255 into other labels without notice.
    if (maximumValue(labels) > 255)
        return Utils::makeUnexpected(std::string(kInvalidValues));
    narrowToUInt8(labels);
    return {};
}

Utils::Expected<std::unique_ptr<SharedImageSet>>
loadLabelMapFromPath(const QString &path, const SharedImageSet *reference, Progress *progress)
{
    auto labels = loadSharedImageSetFromPath(path, QString(), nullptr, progress);
    if (!labels || labels->empty())
        return Utils::makeUnexpected("Could not load '" + path.toStdString() + "' as label map");
    labels->setModality(Data::Modality::Label);

    // The first image's type decides for the whole set. Types other than the three tested here go
    // on unconverted.
    const PixelType type = labels->img(0)->descriptor().pixelType;
    if (type == PixelType::UInt16) {
        const auto indicator = busy(progress, "Converting To Unsigned Char");
        if (auto narrowed = narrowUnsignedLabelMap(*labels); !narrowed)
            return Utils::makeUnexpected(std::move(narrowed).error());
    } else if (type == PixelType::Int8 || type == PixelType::Int16) {
        const auto indicator = busy(progress, "Converting To Unsigned");
        // The result is a separate set that replaces the loaded one; null means the conversion was
        // refused.
        auto converted = Utils::convertSignedLabelMap(*labels);
        if (!converted)
            return Utils::makeUnexpected(std::string(kInvalidValues));
        labels = std::move(converted);
    }

    if (reference) {
        Seg::LabelValidity verdict = Seg::isCompatibleLabelMap(*reference, *labels, true);
        // A size difference is the one mismatch mended here. The verdict is taken again
        // afterwards, so labels that resampling did not make compatible are still refused.
        if (verdict == Seg::SizeMismatch) {
            const auto indicator = busy(progress, "Resampling to match size of current image");
            Seg::ensureCompatibleLabelMap(*reference, *labels);
            verdict = Seg::isCompatibleLabelMap(*reference, *labels, true);
        }
        if (verdict != Seg::Valid)
            return Utils::makeUnexpected(
                fmt::format("Imported labels are incompatible with the dataset: {}.",
                            Utils::validityToError(verdict).toStdString()));
    }
    return labels;
}

std::vector<std::unique_ptr<SharedImageSet>> loadLabelmapLayers(const std::string &path,
                                                                Progress *progress)
{
    DicomIoAlgorithm loader;
    loader.setProgress(progress);
    loader.setLocation(path);
    loader.compute();
    std::vector<std::unique_ptr<SharedImageSet>> layers;
    for (auto &set : loader.takeOutput().extractAllImages(Data::Kind::Any, Data::Modality::Label)) {
        if (set->components().get<LabelDataComponent>()) {
            auto split = LabelDataComponent::convertOverlapEncoderToLayers(*set);
            // An empty split keeps the set whole, so no label map is lost; otherwise its layers
            // take its place, in their order.
            if (split.empty()) {
                layers.push_back(std::move(set));
            } else {
                for (auto &layer : split)
                    layers.push_back(std::move(layer));
            }
        } else {
            QVX_LOG_ERROR("",
                          "Labelmap was imported without a LabelDataComponent. This should not "
                          "happen and is probably an issue with the loader for this fileformat: "
                          "{}. The imported labelmap might be wrong",
                          path);
            layers.push_back(std::move(set));
        }
    }
    return layers;
}

QString labelMapFileFilter()
{
    QStringList entries;
    std::vector<const char *> all;
    for (const auto &[name, extensions] : labelMapFileKinds()) {
        entries << QStringLiteral("%1 (%2)").arg(QString::fromLatin1(name),
                                                 filePatterns(extensions));
        all.insert(all.end(), extensions.begin(), extensions.end());
    }
    // Put in front after the loop, because its pattern list is complete only then.
    entries.prepend(QStringLiteral("All supported files (%1)").arg(filePatterns(all)));
    return entries.join(QStringLiteral(";;"));
}

bool isMeshFile(const QString &path)
{
    // "liver.stl" gives "stl", but "liver.v2.stl" gives "v2.stl" and is not taken for a mesh.
    const QString suffix = QFileInfo(path).completeSuffix();
    const auto &meshes = meshFileExtensions();
    return std::any_of(meshes.begin(), meshes.end(),
                       [&](const char *extension) { return suffix == QLatin1String(extension); });
}

}  // namespace Quarvex::IO
