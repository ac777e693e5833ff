/*
 * Stores export options as a tree of named parameters, reads them back, and checks them against a
 * project. exchange() lists the entries once, and configure() and configuration() run it with a
 * Reader or a Writer, so both directions use the same keys. The two helpers therefore need
 * matching method names. Label encodings and the image format have a more involved form and go
 * through their own functions. The validity checks are separate: reading does not call them, so
 * options just read may still not fit the project.
 */
#include "export/ExportOptions.h"

#include "common/Utils.h"
#include "dataset/DataDescriptor.h"
#include "io/ImageFormats.h"
#include "project/Project.h"

#include <Quarvex/Algorithm/FactoryRegistry.h>
#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Properties.h>

#include <string>
#include <utility>

namespace Quarvex::Export {

namespace {

using Filtering = ExportOptions::FilteringOptions;
using Splitting = ExportOptions::SplittingOptions;
using Encodings = ExportOptions::LabelEncodingOptions;

void missing(const char *key)
{
    QVX_LOG_WARN("", "Missing export parameter '{}'", key);
}

// The file numbers the two database-view selections the other way round; the swap is its own
// inverse.
int swapSelection(int selection)
{
    switch (selection) {
    case Filtering::CurrentlySelected:
        return Filtering::MatchingFilter;
    case Filtering::MatchingFilter:
        return Filtering::CurrentlySelected;
    default:
        return selection;
    }
}

// The modes the Reader tries when it parses "splitMode". A new mode must be added here as well as
// in splitModeText(), or it would be written but rejected on reading.
constexpr Splitting::SplitMode kSplitModes[]
    = {Splitting::Random, Splitting::CrossValidation, Splitting::Tags};

// The text is the stored form, not a label for display: changing or translating it would make
// existing files unreadable for that mode. Null is returned for a value outside the listed modes,
// and the Writer then leaves the entry out.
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

// Finds the output format row for the stored names, trying the row name, then the writer id, then
// the writer's display name. When nothing matches, `format` keeps its earlier value; if that is
// null, isValid() reports false. The result points into the table of formats and is not a copy.
void readImageFormat(const Properties &p, const IO::OutputFormat *&format)
{
    std::string id;
    if (!p.param("imageFormat", id)) {
        missing("imageFormat");
        return;
    }
    const auto &rows = IO::outputFormats();
    // Rows may share a writer ("NIFTI" and "NIFTI Compressed"): the row's name, written beside
    // the writer, tells them apart. Files without it take the first row of the writer.
    std::string name;
    // A row name that matches decides alone, without comparing the row's writer to `id`. A name
    // that no row carries falls through to the search by writer.
    if (p.param("imageFormatName", name)) {
        for (const IO::OutputFormat &row : rows) {
            if (row.name.toStdString() == name) {
                format = &row;
                return;
            }
        }
    }
    for (const IO::OutputFormat &row : rows) {
        if (row.algoName == id) {
            format = &row;
            return;
        }
    }
    // An earlier choice wins over the display-name lookup, which therefore runs only when no
    // format was set before.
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

// Rebuilds the three encoding lists and the active page from the "labelEncoding" block. Unlike the
// plain entries, the lists are cleared before the block is looked up, so a missing block leaves
// them empty instead of keeping old values. `activeExportType` is kept in that case.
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
    // Position in the list stands for the layer index, so the order of the blocks matters:
    // areLayersValid() compares entry i with layer i of the project.
    for (const Properties *entry : block->subPropertiesList("pixelwiseEncoding")) {
        Encodings::PixelwiseEncodingOptions options;
        // Keys missing inside an entry are not logged; the field keeps the default of the freshly
        // made options.
        entry->param("values", options.values);
        encoding.pixelwise.push_back(std::move(options));
    }
    for (const Properties *entry : block->subPropertiesList("geometricAnnotationsEncoding")) {
        Encodings::GeometricAnnotationsEncodingOptions options;
        // Read through an int that starts at the default mode, since the file stores the mode as a
        // number.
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
        // Children are named "0", "1", "2" and so on, and reading stops at the first number that
        // is absent. With "0", "1" and "3" present, only the first two are read.
        for (int i = 0;; ++i) {
            const Properties *child = entry->subProperties(std::to_string(i));
            if (!child)
                break;
            Encodings::TagsEncodingOptions::Encoding one;
            child->param("value", one.value);
            // The filter reads from the same block that holds "value", so its own keys share that
            // namespace.
            one.filter.configure(child);
            options.encodings.push_back(std::move(one));
        }
        encoding.tags.push_back(std::move(options));
    }
    // The active page is one running number over all lists: label maps first, then annotations,
    // then tags. With 2 label maps, 1 annotation layer and 3 tag encodings, page 1 is label map 1,
    // page 2 is annotation layer 0, and page 4 is tag encoding 4 - 2 - 1 = 1.
    unsigned int page = 0;
    if (!block->param("activePage", page)) {
        missing("activePage");
        return;
    }
    const size_t pixelwise = encoding.pixelwise.size();
    const size_t annotations = encoding.geometricAnnotations.size();
    // The order of the tests keeps the unsigned subtractions from wrapping: each branch subtracts
    // only sizes that the failed tests before it have shown to fit. A page past the last list,
    // such as 6 in the example, leaves `activeExportType` as it was.
    if (page < pixelwise)
        encoding.activeExportType = {LabelMapLayer, int32_t(page)};
    else if (page - pixelwise < annotations)
        encoding.activeExportType = {AnnotationLayer, int32_t(page - pixelwise)};
    else if (page - pixelwise - annotations < encoding.tags.size())
        encoding.activeExportType = {TagsEncoding, int32_t(page - pixelwise - annotations)};
}

// Writes the block that readLabelEncoding() reads. Repeated blocks under one name form a list,
// whose order carries the layer index, while the encodings inside a tags block are numbered
// children.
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
        // Numbering starts at 0 and has no gaps, as the reader stops at the first missing number.
        for (size_t i = 0; i < entry.encodings.size(); ++i) {
            Properties *child = sub->addSubProperties(std::to_string(i));
            child->setParam("value", entry.encodings[i].value);
            entry.encodings[i].filter.configuration(child);
        }
    }
    // Turns the type and its index back into the running page number by adding the sizes of the
    // lists before it. With 2 label maps and 1 annotation layer, tag encoding 1 becomes 2 + 1 + 1
    // = 4. Any other type writes no "activePage", which the reader logs as missing.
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

/// Reads each entry into its field; a missing or unusable entry is logged and keeps the field.
struct Reader
{
    const Properties &p;

    template <class T> void value(const char *key, T &field) const
    {
        if (!p.param(key, field))
            missing(key);
    }
    void text(const char *key, QString &field) const
    {
        if (!Utils::paramToQString(p, key, field))
            missing(key);
    }
    // Takes the base type, so one method serves the data, licence and split filters alike. The
    // filter interprets its own block.
    void filter(const char *key, Configurable &filter) const
    {
        if (const Properties *block = p.subProperties(key))
            filter.configure(block);
        else
            missing(key);
    }
    void selection(Filtering::Selection &field) const
    {
        int number = 0;
        if (!p.param("selection", number))
            missing("selection");
        else if (number < Filtering::AllDatasets || number > Filtering::MatchingFilter)
            QVX_LOG_WARN("", "Invalid value of export parameter 'selection'");
        else
            field = Filtering::Selection(swapSelection(number));
    }
    void keepOrientationY(bool &field) const
    {
        // Files of older versions name the Y switch "yIsDownwards".
        if (!p.param("keepOrientationY", field) && !p.param("yIsDownwards", field))
            missing("keepOrientationY");
    }
    void imageFormat(const IO::OutputFormat *&format) const { readImageFormat(p, format); }
    void labelEncoding(Encodings &encoding) const { readLabelEncoding(p, encoding); }
    void splitMode(Splitting::SplitMode &field) const
    {
        std::string text;
        if (!p.param("splitMode", text)) {
            missing("splitMode");
            return;
        }
        for (Splitting::SplitMode mode : kSplitModes) {
            // Each listed mode must have a text here, because comparing a std::string with a null
            // pointer is undefined. The comparison is exact, including case and spaces.
            if (text == splitModeText(mode)) {
                field = mode;
                return;
            }
        }
        QVX_LOG_WARN("", "Invalid value of export parameter 'splitMode'");
    }
    /// Two flags: each one set chooses its target.
    void resamplingTarget(ExportOptions::ResamplingTarget &field) const
    {
        // The order of the pairs settles conflicts: if both flags are set, TargetSize is assigned
        // last and wins. If neither is set, the field keeps its value. std::pair deduces plain
        // pointers from the literals, which gives both elements the one type the braced list
        // needs.
        for (const auto &[key, target] :
             {std::pair{"resampleSpacing", ExportOptions::TargetSpacing},
              std::pair{"resampleSize", ExportOptions::TargetSize}}) {
            bool flag = false;
            if (!p.param(key, flag))
                missing(key);
            else if (flag)
                field = target;
        }
    }
};

/// Appends each entry from its field.
struct Writer
{
    Properties &p;

    template <class T> void value(const char *key, const T &field) const { p.setParam(key, field); }
    void text(const char *key, const QString &field) const { p.setParam(key, field.toStdString()); }
    void filter(const char *key, const Configurable &filter) const
    {
        // The block is added whatever the filter holds, so reading it back finds the key and
        // configures the filter.
        filter.configuration(p.addSubProperties(key));
    }
    void selection(Filtering::Selection field) const
    {
        // A value outside the range is left out, and reading then logs the entry as missing and
        // keeps the field.
        if (field >= Filtering::AllDatasets && field <= Filtering::MatchingFilter)
            p.setParam("selection", swapSelection(field));
    }
    void keepOrientationY(bool field) const { p.setParam("keepOrientationY", field); }
    void imageFormat(const IO::OutputFormat *format) const
    {
        // Without a format neither key is written, so the file cannot express "no format": reading
        // it logs a missing entry and keeps the format the reader already had.
        if (!format)
            return;
        p.setParam("imageFormat", format->algoName);
        p.setParam("imageFormatName", format->name.toStdString());
    }
    void labelEncoding(const Encodings &encoding) const { writeLabelEncoding(p, encoding); }
    void splitMode(Splitting::SplitMode mode) const
    {
        if (const char *text = splitModeText(mode))
            p.setParam("splitMode", std::string(text));
    }
    void resamplingTarget(ExportOptions::ResamplingTarget target) const
    {
        // Both flags are written each time, at most one of them true, so the reader finds both
        // keys and meets no conflict.
        p.setParam("resampleSpacing", target == ExportOptions::TargetSpacing);
        p.setParam("resampleSize", target == ExportOptions::TargetSize);
    }
};

/// Every entry of the stored form in its fixed order, read into `o` by a Reader or written from
/// it by a Writer.
template <class Io, class Options> void exchange(const Io &io, Options &o)
{
    io.text("outputFolder", o.outputFolder);
    io.selection(o.filtering.selection);
    io.filter("customDataFilter", o.filtering.customDataFilter);
    io.value("exportOnlyLabeled", o.filtering.exportOnlyLabeled);
    io.value("exportOnlyLabeledFrames", o.filtering.exportOnlyLabeledFrames);
    io.filter("licenseFilter", o.filtering.licenseFilter);
    io.value("exportOnlyROI", o.exportOnlyROI);
    io.value("exportSingleFile", o.exportSingleFile);
    io.value("exportLabelmapOnly", o.exportLabelmapOnly);
    io.value("splitMultiImages", o.splitMultiImages);
    io.value("applyShiftScale", o.applyShiftScale);
    io.value("preservePatientInformation", o.preservePatientInformation);
    io.value("useDatasetNameAsFilename", o.useDatasetNameAsFilename);
    io.keepOrientationY(o.keepOrientationY);
    io.imageFormat(o.imageFormat);
    io.labelEncoding(o.labelEncoding);

    io.value("splitDatasets", o.splitDatasets);
    io.splitMode(o.splitting.splitMode);
    io.value("splitProportion", o.splitting.splitProportion);
    io.value("splitRandomSeed", o.splitting.splitRandomSeed);
    io.value("splitNumber", o.splitting.splitNumber);
    io.filter("balanceDataFilter", o.splitting.balanceDataFilter);
    io.value("splitRandomSeedCV", o.splitting.splitRandomSeedCV);
    io.value("foldsNumber", o.splitting.foldsNumber);
    io.filter("trainingSetFilter", o.splitting.trainingSetFilter);
    io.filter("validationSetFilter", o.splitting.validationSetFilter);

    io.value("runScript", o.runScript);
    io.text("scriptPath", o.scriptPath);
    io.value("resampling", o.resampling);
    io.resamplingTarget(o.resamplingTarget);
    io.value("resamplingResolution", o.resamplingResolution);
    io.value("resamplingSize", o.resamplingSize);
    io.value("applyTransformation", o.applyTransformation);
    io.value("resamplingImagePaddingMode", o.resamplingImagePaddingMode);
    io.value("resamplingLabelsPaddingMode", o.resamplingLabelsPaddingMode);
    io.value("exportLeftHandedNifti", o.exportLeftHandedNifti);
    io.value("exportOriginalPixelValueNifti", o.exportOriginalPixelValueNifti);
}

}  // namespace

ExportOptions::~ExportOptions() = default;

// Overlays the stored entries on the current values, so the result depends on what the object held
// before. Start from a fresh object to get defaults for absent entries. Null changes nothing.
void ExportOptions::configure(const Properties *properties)
{
    if (properties)
        exchange(Reader{*properties}, *this);
}

void ExportOptions::configuration(Properties *properties) const
{
    if (properties)
        exchange(Writer{*properties}, *this);
}

bool ExportOptions::isValid() const
{
    return imageFormat != nullptr;
}

// True only if the chosen format can write every dataset in the list, judged by its image
// metadata. An empty list passes as long as a format is set.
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

// Checks the tag filters against the project's current tag types. The split filters and the custom
// data filter are tested even when the chosen selection or split mode does not use them, so an
// invalid unused filter still gives false. The licence filter is not part of this check.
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

// Checks that the encodings still have the project's shape: as many entries as layers of each
// kind, and as many values in each entry as its layer has types. A layer with 3 types and an entry
// with 2 values gives false. Only counts are compared, so a replaced or reordered type goes
// unnoticed.
bool ExportOptions::areLayersValid(const Project &project) const
{
    const auto &labelLayers = project.pixelwiseLayers();
    const auto &annotationLayers = project.geometricAnnotationLayers();
    // Comparing the list sizes first is what allows the loops below to index both lists with one
    // counter.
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
