#include "export/ExportOptions.h"

#include "common/Utils.h"
#include "dataset/DataDescriptor.h"
#include "io/ImageFormats.h"
#include "project/Project.h"

#include <Quarvex/Algorithm/FactoryRegistry.h>
#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Properties.h>

#include <string>

namespace Quarvex::Export {

namespace {

using Filtering = ExportOptions::FilteringOptions;
using Splitting = ExportOptions::SplittingOptions;
using Encodings = ExportOptions::LabelEncodingOptions;

void missing(const char *key)
{
    QVX_LOG_WARN("", "Missing export parameter '{}'", key);
}

template <class T> void read(const Properties &p, const char *key, T &field)
{
    if (!p.param(key, field))
        missing(key);
}

void readText(const Properties &p, const char *key, QString &field)
{
    if (!Utils::paramToQString(p, key, field))
        missing(key);
}

void readFilter(const Properties &p, const char *key, Configurable &filter)
{
    if (const Properties *block = p.subProperties(key))
        filter.configure(block);
    else
        missing(key);
}

void writeFilter(Properties &p, const char *key, const Configurable &filter)
{
    filter.configuration(p.addSubProperties(key));
}

// The file numbers the two database-view selections the other way round.
int selectionToFile(Filtering::Selection selection)
{
    switch (selection) {
    case Filtering::CurrentlySelected:
        return 3;
    case Filtering::MatchingFilter:
        return 2;
    default:
        return int(selection);
    }
}

const char *splitModeText(Splitting::SplitMode mode)
{
    switch (mode) {
    case Splitting::Random:
        return "Random";
    case Splitting::CrossValidation:
        return "Cross validation";
    case Splitting::Tags:
        return "Tags";
    }
    return nullptr;
}

void readImageFormat(const Properties &p, const IO::OutputFormat *&format)
{
    std::string id;
    if (!p.param("imageFormat", id)) {
        missing("imageFormat");
        return;
    }
    const auto &rows = IO::outputFormats();
    for (const IO::OutputFormat &row : rows) {
        if (row.algoName == id) {
            format = &row;
            return;
        }
    }
    if (format)
        return;
    // Older files may name the writer by its display name.
    const std::string byName = FactoryRegistry::get().algorithmIdByName(id, true);
    for (const IO::OutputFormat &row : rows) {
        if (!byName.empty() && row.algoName == byName) {
            format = &row;
            return;
        }
    }
}

void readLabelEncoding(const Properties &p, Encodings &encoding)
{
    encoding.pixelwise.clear();
    encoding.geometricAnnotations.clear();
    encoding.tags.clear();
    const Properties *block = p.subProperties("labelEncoding");
    if (!block) {
        QVX_LOG_WARN("", "Missing export subproperties 'labelEncoding'");
        return;
    }
    for (const Properties *entry : block->subPropertiesList("pixelwiseEncoding")) {
        Encodings::PixelwiseEncodingOptions options;
        entry->param("values", options.values);
        encoding.pixelwise.push_back(std::move(options));
    }
    for (const Properties *entry : block->subPropertiesList("geometricAnnotationsEncoding")) {
        Encodings::GeometricAnnotationsEncodingOptions options;
        int mode = options.mode;
        if (entry->param("mode", mode))
            options.mode = Encodings::GeometricAnnotationsEncodingOptions::Mode(mode);
        entry->param("radius", options.radius);
        entry->param("values", options.values);
        entry->param("sharp", options.sharp);
        encoding.geometricAnnotations.push_back(std::move(options));
    }
    for (const Properties *entry : block->subPropertiesList("tagsEncoding")) {
        Encodings::TagsEncodingOptions options;
        for (int i = 0;; ++i) {
            const Properties *child = entry->subProperties(std::to_string(i));
            if (!child)
                break;
            Encodings::TagsEncodingOptions::Encoding one;
            child->param("value", one.value);
            one.filter.configure(child);
            options.encodings.push_back(std::move(one));
        }
        encoding.tags.push_back(std::move(options));
    }
    unsigned int page = 0;
    if (!block->param("activePage", page)) {
        missing("activePage");
        return;
    }
    const size_t pixelwise = encoding.pixelwise.size();
    const size_t annotations = encoding.geometricAnnotations.size();
    if (page < pixelwise)
        encoding.activeExportType = {LabelMapLayer, int32_t(page)};
    else if (page - pixelwise < annotations)
        encoding.activeExportType = {AnnotationLayer, int32_t(page - pixelwise)};
    else if (page - pixelwise - annotations < encoding.tags.size())
        encoding.activeExportType = {TagsEncoding, int32_t(page - pixelwise - annotations)};
}

void writeLabelEncoding(Properties &p, const Encodings &encoding)
{
    Properties *block = p.addSubProperties("labelEncoding");
    for (const auto &entry : encoding.pixelwise)
        block->addSubProperties("pixelwiseEncoding")->setParam("values", entry.values);
    for (const auto &entry : encoding.geometricAnnotations) {
        Properties *sub = block->addSubProperties("geometricAnnotationsEncoding");
        sub->setParam("mode", int(entry.mode));
        sub->setParam("radius", entry.radius);
        sub->setParam("sharp", entry.sharp);
        sub->setParam("values", entry.values);
    }
    for (const auto &entry : encoding.tags) {
        Properties *sub = block->addSubProperties("tagsEncoding");
        for (size_t i = 0; i < entry.encodings.size(); ++i) {
            Properties *child = sub->addSubProperties(std::to_string(i));
            child->setParam("value", entry.encodings[i].value);
            entry.encodings[i].filter.configuration(child);
        }
    }
    const auto &active = encoding.activeExportType;
    const unsigned int index = unsigned(active.index);
    if (active.type == LabelMapLayer)
        block->setParam("activePage", index);
    else if (active.type == AnnotationLayer)
        block->setParam("activePage", unsigned(encoding.pixelwise.size()) + index);
    else if (active.type == TagsEncoding)
        block->setParam("activePage",
                        unsigned(encoding.pixelwise.size() + encoding.geometricAnnotations.size())
                            + index);
}

}  // namespace

ExportOptions::~ExportOptions() = default;

void ExportOptions::configure(const Properties *properties)
{
    if (!properties)
        return;
    const Properties &p = *properties;
    readText(p, "outputFolder", outputFolder);

    int selection = 0;
    if (!p.param("selection", selection)) {
        missing("selection");
    } else {
        switch (selection) {
        case 0:
            filtering.selection = Filtering::AllDatasets;
            break;
        case 1:
            filtering.selection = Filtering::CurrentlyVisible;
            break;
        case 2:
            filtering.selection = Filtering::MatchingFilter;
            break;
        case 3:
            filtering.selection = Filtering::CurrentlySelected;
            break;
        default:
            QVX_LOG_WARN("", "Invalid value of export parameter 'selection'");
        }
    }
    readFilter(p, "customDataFilter", filtering.customDataFilter);
    read(p, "exportOnlyLabeled", filtering.exportOnlyLabeled);
    read(p, "exportOnlyLabeledFrames", filtering.exportOnlyLabeledFrames);
    readFilter(p, "licenseFilter", filtering.licenseFilter);
    read(p, "exportOnlyROI", exportOnlyROI);
    read(p, "exportSingleFile", exportSingleFile);
    read(p, "exportLabelmapOnly", exportLabelmapOnly);
    read(p, "splitMultiImages", splitMultiImages);
    read(p, "applyShiftScale", applyShiftScale);
    read(p, "preservePatientInformation", preservePatientInformation);
    read(p, "useDatasetNameAsFilename", useDatasetNameAsFilename);
    // Files of older versions name the Y switch "yIsDownwards".
    if (!p.param("keepOrientationY", keepOrientationY)
        && !p.param("yIsDownwards", keepOrientationY))
        missing("keepOrientationY");
    readImageFormat(p, imageFormat);
    readLabelEncoding(p, labelEncoding);

    read(p, "splitDatasets", splitDatasets);
    std::string mode;
    if (!p.param("splitMode", mode)) {
        missing("splitMode");
    } else if (mode == "Random") {
        splitting.splitMode = Splitting::Random;
    } else if (mode == "Cross validation") {
        splitting.splitMode = Splitting::CrossValidation;
    } else if (mode == "Tags") {
        splitting.splitMode = Splitting::Tags;
    } else {
        QVX_LOG_WARN("", "Invalid value of export parameter 'splitMode'");
    }
    read(p, "splitProportion", splitting.splitProportion);
    read(p, "splitRandomSeed", splitting.splitRandomSeed);
    read(p, "splitNumber", splitting.splitNumber);
    readFilter(p, "balanceDataFilter", splitting.balanceDataFilter);
    read(p, "splitRandomSeedCV", splitting.splitRandomSeedCV);
    read(p, "foldsNumber", splitting.foldsNumber);
    readFilter(p, "trainingSetFilter", splitting.trainingSetFilter);
    readFilter(p, "validationSetFilter", splitting.validationSetFilter);

    read(p, "runScript", runScript);
    readText(p, "scriptPath", scriptPath);
    read(p, "resampling", resampling);
    bool flag = false;
    if (!p.param("resampleSpacing", flag))
        missing("resampleSpacing");
    else if (flag)
        resamplingTarget = TargetSpacing;
    flag = false;
    if (!p.param("resampleSize", flag))
        missing("resampleSize");
    else if (flag)
        resamplingTarget = TargetSize;
    read(p, "resamplingResolution", resamplingResolution);
    read(p, "resamplingSize", resamplingSize);
    read(p, "applyTransformation", applyTransformation);
    read(p, "resamplingImagePaddingMode", resamplingImagePaddingMode);
    read(p, "resamplingLabelsPaddingMode", resamplingLabelsPaddingMode);
    read(p, "exportOriginalPixelValueNifti", exportOriginalPixelValueNifti);
    read(p, "exportLeftHandedNifti", exportLeftHandedNifti);
}

void ExportOptions::configuration(Properties *properties) const
{
    if (!properties)
        return;
    Properties &p = *properties;
    p.setParam("outputFolder", outputFolder.toStdString());
    if (int(filtering.selection) >= 0 && int(filtering.selection) <= 3)
        p.setParam("selection", selectionToFile(filtering.selection));
    writeFilter(p, "customDataFilter", filtering.customDataFilter);
    p.setParam("exportOnlyLabeled", filtering.exportOnlyLabeled);
    p.setParam("exportOnlyLabeledFrames", filtering.exportOnlyLabeledFrames);
    writeFilter(p, "licenseFilter", filtering.licenseFilter);
    p.setParam("exportOnlyROI", exportOnlyROI);
    p.setParam("exportSingleFile", exportSingleFile);
    p.setParam("exportLabelmapOnly", exportLabelmapOnly);
    p.setParam("splitMultiImages", splitMultiImages);
    p.setParam("applyShiftScale", applyShiftScale);
    p.setParam("preservePatientInformation", preservePatientInformation);
    p.setParam("useDatasetNameAsFilename", useDatasetNameAsFilename);
    p.setParam("keepOrientationY", keepOrientationY);
    if (imageFormat)
        p.setParam("imageFormat", imageFormat->algoName);
    writeLabelEncoding(p, labelEncoding);
    p.setParam("splitDatasets", splitDatasets);
    if (const char *mode = splitModeText(splitting.splitMode))
        p.setParam("splitMode", std::string(mode));
    p.setParam("splitProportion", splitting.splitProportion);
    p.setParam("splitRandomSeed", splitting.splitRandomSeed);
    p.setParam("splitNumber", splitting.splitNumber);
    writeFilter(p, "balanceDataFilter", splitting.balanceDataFilter);
    p.setParam("splitRandomSeedCV", splitting.splitRandomSeedCV);
    p.setParam("foldsNumber", splitting.foldsNumber);
    writeFilter(p, "trainingSetFilter", splitting.trainingSetFilter);
    writeFilter(p, "validationSetFilter", splitting.validationSetFilter);
    p.setParam("runScript", runScript);
    p.setParam("scriptPath", scriptPath.toStdString());
    p.setParam("resampling", resampling);
    p.setParam("resampleSpacing", resamplingTarget == TargetSpacing);
    p.setParam("resampleSize", resamplingTarget == TargetSize);
    p.setParam("resamplingResolution", resamplingResolution);
    p.setParam("resamplingSize", resamplingSize);
    p.setParam("applyTransformation", applyTransformation);
    p.setParam("resamplingImagePaddingMode", resamplingImagePaddingMode);
    p.setParam("resamplingLabelsPaddingMode", resamplingLabelsPaddingMode);
    p.setParam("exportLeftHandedNifti", exportLeftHandedNifti);
    p.setParam("exportOriginalPixelValueNifti", exportOriginalPixelValueNifti);
}

bool ExportOptions::isValid() const
{
    return imageFormat != nullptr;
}

bool ExportOptions::isImageFormatCompatible(const std::vector<DataDescriptor *> &datasets) const
{
    if (!imageFormat)
        return false;
    for (const DataDescriptor *dataset : datasets) {
        if (!imageFormat->canExport(dataset->imageMetadata()))
            return false;
    }
    return true;
}

bool ExportOptions::areTagFiltersValid(const Project &project) const
{
    const std::vector<TagType> &tags = project.tagSystem().tagTypes();
    if (!filtering.customDataFilter.isValid(tags))
        return false;
    for (const auto &entry : labelEncoding.tags) {
        for (const auto &encoding : entry.encodings) {
            if (!encoding.filter.isValid(tags))
                return false;
        }
    }
    return splitting.balanceDataFilter.isValid(tags) && splitting.trainingSetFilter.isValid(tags)
           && splitting.validationSetFilter.isValid(tags);
}

bool ExportOptions::areLayersValid(const Project &project) const
{
    const auto &labelLayers = project.pixelwiseLayers();
    const auto &annotationLayers = project.geometricAnnotationLayers();
    if (labelEncoding.pixelwise.size() != labelLayers.size()
        || labelEncoding.geometricAnnotations.size() != annotationLayers.size())
        return false;
    for (size_t i = 0; i < labelLayers.size(); ++i) {
        if (labelEncoding.pixelwise[i].values.size() != labelLayers[i]->types().size())
            return false;
    }
    for (size_t j = 0; j < annotationLayers.size(); ++j) {
        if (labelEncoding.geometricAnnotations[j].values.size()
            != annotationLayers[j]->types().size())
            return false;
    }
    return true;
}

}  // namespace Quarvex::Export
