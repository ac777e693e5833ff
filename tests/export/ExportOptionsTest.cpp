/*
 * Checks how ExportOptions goes into a Properties tree and comes back, and how it judges itself
 * against a project. Most tests call configuration() to fill a tree, or build one by hand, and
 * then call configure() on fresh options to compare the fields. Messages about missing or bad keys
 * are read through a LogCapture, which has to exist before configure() runs. The helpers look up
 * format rows, build tag filters and one fully changed set of options, and list the names in a
 * tree. The last test uses no tree: it asks the options whether format, tag filters and layer
 * encodings fit a project held in memory.
 */
#include "export/ExportOptions.h"

#include "dataset/DataDescriptorWriteBack.h"
#include "export/MemoryProject.h"
#include "io/ImageFormats.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Properties.h>
#include <Quarvex/Core/PropertiesIO.h>
#include <Quarvex/Testing/LogCapture.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Quarvex;
using Export::ExportOptions;

namespace {

// Compares names exactly and returns the address of the row inside the table, not a copy. The
// tests compare these pointers directly, so two equal results mean the same row. An unknown name
// gives nullptr, which also counts as "no format chosen" in ExportOptions.
const IO::OutputFormat *row(const char *name)
{
    for (const IO::OutputFormat &format : IO::outputFormats()) {
        if (format.name == QLatin1String(name))
            return &format;
    }
    return nullptr;
}

// Fits a project whose tag 0 is a bool and whose tag 1 is an enum. The enum part is set to an
// empty choice, so two states built here differ in the bool condition alone.
TagFilterState boolFilter(TagFilterState::BoolFilter filter)
{
    TagFilterState state;
    state.setBoolFilter(0, filter);
    state.setEnumFilter(1, {});
    return state;
}

// Every field away from its default.
ExportOptions changedOptions()
{
    ExportOptions o;
    o.outputFolder = QStringLiteral("/data/exports/ü");
    o.filtering.selection = ExportOptions::FilteringOptions::CurrentlySelected;
    o.filtering.customDataFilter = boolFilter(TagFilterState::With);
    o.filtering.exportOnlyLabeled = true;
    o.filtering.exportOnlyLabeledFrames = true;
    o.filtering.licenseFilter.selectedLicenses = {QString(), QStringLiteral("abc")};
    o.exportOnlyROI = o.exportSingleFile = o.exportLabelmapOnly = o.splitMultiImages = true;
    o.applyShiftScale = o.preservePatientInformation = o.useDatasetNameAsFilename = true;
    o.keepOrientationY = false;
    o.exportLeftHandedNifti = o.exportOriginalPixelValueNifti = true;
    o.imageFormat = row("NRRD");
    // Two label-map layers, one annotation layer and one tags encoding with two combinations.
    // These counts matter to the tests below, because the stored page number is computed from
    // them.
    o.labelEncoding.pixelwise = {{{0, 3}}, {{0, 1}}};
    o.labelEncoding.geometricAnnotations
        = {{ExportOptions::LabelEncodingOptions::GeometricAnnotationsEncodingOptions::
                BoundingBoxesAsLabelMap,
            2.5,
            true,
            {1, 0, 7}}};
    // One tags encoding with two combinations: datasets with tag 0 get the value 4, those without
    // it get 9. Two different values make a swapped or dropped combination visible.
    o.labelEncoding.tags
        = {{{{boolFilter(TagFilterState::With), 4}, {boolFilter(TagFilterState::Without), 9}}}};
    o.labelEncoding.activeExportType = {Export::TagsEncoding, 0};
    o.splitDatasets = true;
    o.splitting.splitMode = ExportOptions::SplittingOptions::CrossValidation;
    o.splitting.splitProportion = 70;
    o.splitting.splitRandomSeed = 7;
    o.splitting.splitNumber = 3;
    o.splitting.balanceDataFilter = boolFilter(TagFilterState::Without);
    o.splitting.splitRandomSeedCV = 8;
    o.splitting.foldsNumber = 4;
    o.splitting.trainingSetFilter = boolFilter(TagFilterState::With);
    o.splitting.validationSetFilter = boolFilter(TagFilterState::Any);
    o.runScript = true;
    o.scriptPath = QStringLiteral("/scripts/pre.py");
    o.resampling = true;
    o.resamplingTarget = ExportOptions::TargetSize;
    // Both the spacing and the size are filled although the target is the size, since both are
    // stored whichever one is in use.
    o.resamplingResolution = {0.5, 0.75, 2.0};
    o.resamplingSize = {64, 32, 16};
    o.applyTransformation = true;
    o.resamplingImagePaddingMode = 2;
    o.resamplingLabelsPaddingMode = 1;
    return o;
}

// Keeps the order in which params() yields the keys, so a comparison with a list checks the order
// as well as the names.
std::vector<std::string> paramNames(const Properties &p)
{
    std::vector<std::string> names;
    for (const auto &param : p.params())
        names.emplace_back(param.name());
    return names;
}

// The same for the direct sub-trees. Names nested deeper, such as those inside "labelEncoding",
// are not collected.
std::vector<std::string> blockNames(const Properties &p)
{
    std::vector<std::string> names;
    for (const auto &[name, block] : p.subProperties())
        names.push_back(name);
    return names;
}

// The round trip for the whole structure. A new field needs a value in changedOptions(), its key
// in the list here and a comparison further down; without the last, a field that is written but
// not read back would go unnoticed.
TEST(ExportOptions, WritesEveryKeyInItsOrderAndReadsEveryFieldBack)
{
    const ExportOptions written = changedOptions();
    Properties tree;
    written.configuration(&tree);
    // The vectors are compared element by element, so a key that is added, dropped or moved fails
    // here. Some fields take two keys: the format is stored as "imageFormat" and
    // "imageFormatName", the resampling target as the flags "resampleSpacing" and "resampleSize".
    EXPECT_EQ(paramNames(tree), (std::vector<std::string>{"outputFolder",
                                                          "selection",
                                                          "exportOnlyLabeled",
                                                          "exportOnlyLabeledFrames",
                                                          "exportOnlyROI",
                                                          "exportSingleFile",
                                                          "exportLabelmapOnly",
                                                          "splitMultiImages",
                                                          "applyShiftScale",
                                                          "preservePatientInformation",
                                                          "useDatasetNameAsFilename",
                                                          "keepOrientationY",
                                                          "imageFormat",
                                                          "imageFormatName",
                                                          "splitDatasets",
                                                          "splitMode",
                                                          "splitProportion",
                                                          "splitRandomSeed",
                                                          "splitNumber",
                                                          "splitRandomSeedCV",
                                                          "foldsNumber",
                                                          "runScript",
                                                          "scriptPath",
                                                          "resampling",
                                                          "resampleSpacing",
                                                          "resampleSize",
                                                          "resamplingResolution",
                                                          "resamplingSize",
                                                          "applyTransformation",
                                                          "resamplingImagePaddingMode",
                                                          "resamplingLabelsPaddingMode",
                                                          "exportLeftHandedNifti",
                                                          "exportOriginalPixelValueNifti"}));
    EXPECT_EQ(blockNames(tree),
              (std::vector<std::string>{"customDataFilter", "licenseFilter", "labelEncoding",
                                        "balanceDataFilter", "trainingSetFilter",
                                        "validationSetFilter"}));
    // CurrentlySelected is 2 in memory but 3 in the file; the next test covers the whole mapping.
    EXPECT_EQ(tree.param("selection", -1), 3);
    EXPECT_EQ(tree.param("splitMode", std::string()), "Cross validation");
    // Two label-map pages and one annotation page come before the tags pages, so tags entry 0 is
    // page 2 + 1 + 0 = 3. The fallback 99 would show up if the key were absent.
    EXPECT_EQ(tree.subProperties("labelEncoding")->param("activePage", 99u), 3u);

    ExportOptions read;
    // The capture starts before configure(), which logs a message for a missing key. An empty log
    // therefore shows that the writer supplied each key the reader reports on.
    Testing::LogCapture log;
    read.configure(&tree);
    EXPECT_TRUE(log.entries().empty());
    EXPECT_EQ(read.outputFolder, written.outputFolder);
    EXPECT_EQ(read.filtering.selection, written.filtering.selection);
    EXPECT_EQ(read.filtering.customDataFilter, written.filtering.customDataFilter);
    EXPECT_TRUE(read.filtering.exportOnlyLabeled && read.filtering.exportOnlyLabeledFrames);
    EXPECT_EQ(read.filtering.licenseFilter.selectedLicenses,
              written.filtering.licenseFilter.selectedLicenses);
    EXPECT_TRUE(read.exportOnlyROI && read.exportSingleFile && read.exportLabelmapOnly
                && read.splitMultiImages && read.applyShiftScale && read.preservePatientInformation
                && read.useDatasetNameAsFilename && read.exportLeftHandedNifti
                && read.exportOriginalPixelValueNifti);
    EXPECT_FALSE(read.keepOrientationY);
    // A pointer comparison: the reader has to find the same table row, not just one with equal
    // contents.
    EXPECT_EQ(read.imageFormat, written.imageFormat);
    // The sizes are asserted before the elements are used, because ASSERT leaves the test and so
    // prevents indexing into a vector that is too short.
    ASSERT_EQ(read.labelEncoding.pixelwise.size(), 2u);
    EXPECT_EQ(read.labelEncoding.pixelwise[0].values, (std::vector<uint8_t>{0, 3}));
    ASSERT_EQ(read.labelEncoding.geometricAnnotations.size(), 1u);
    const auto &marks = read.labelEncoding.geometricAnnotations[0];
    EXPECT_EQ(marks.mode, written.labelEncoding.geometricAnnotations[0].mode);
    EXPECT_EQ(marks.radius, 2.5);
    EXPECT_TRUE(marks.sharp);
    EXPECT_EQ(marks.values, (std::vector<uint8_t>{1, 0, 7}));
    ASSERT_EQ(read.labelEncoding.tags.size(), 1u);
    ASSERT_EQ(read.labelEncoding.tags[0].encodings.size(), 2u);
    EXPECT_EQ(read.labelEncoding.tags[0].encodings[1].value, 9);
    EXPECT_EQ(read.labelEncoding.tags[0].encodings[1].filter, boolFilter(TagFilterState::Without));
    EXPECT_EQ(read.labelEncoding.activeExportType.type, Export::TagsEncoding);
    EXPECT_EQ(read.labelEncoding.activeExportType.index, 0);
    EXPECT_TRUE(read.splitDatasets);
    EXPECT_EQ(read.splitting.splitMode, written.splitting.splitMode);
    EXPECT_EQ(read.splitting.splitProportion, 70);
    EXPECT_EQ(read.splitting.splitRandomSeed, 7);
    EXPECT_EQ(read.splitting.splitNumber, 3);
    EXPECT_EQ(read.splitting.balanceDataFilter, written.splitting.balanceDataFilter);
    EXPECT_EQ(read.splitting.splitRandomSeedCV, 8);
    EXPECT_EQ(read.splitting.foldsNumber, 4);
    EXPECT_EQ(read.splitting.trainingSetFilter, written.splitting.trainingSetFilter);
    EXPECT_EQ(read.splitting.validationSetFilter, written.splitting.validationSetFilter);
    EXPECT_TRUE(read.runScript);
    EXPECT_EQ(read.scriptPath, written.scriptPath);
    EXPECT_TRUE(read.resampling);
    EXPECT_EQ(read.resamplingTarget, ExportOptions::TargetSize);
    EXPECT_EQ(read.resamplingResolution, written.resamplingResolution);
    EXPECT_EQ(read.resamplingSize, written.resamplingSize);
    EXPECT_TRUE(read.applyTransformation);
    EXPECT_EQ(read.resamplingImagePaddingMode, 2);
    EXPECT_EQ(read.resamplingLabelsPaddingMode, 1);
}

// Numbers 0 and 1 mean the same in the file and in memory, while 2 in the file is 3 in memory and
// the reverse. Each pair is read and then written again, so a swap made in only one direction
// fails.
TEST(ExportOptions, SelectionNumbersOfTheFileSwapTwoAndThree)
{
    for (auto [file, memory] : std::vector<std::pair<int, int>>{{0, 0}, {1, 1}, {2, 3}, {3, 2}}) {
        SCOPED_TRACE(file);
        Properties tree;
        tree.setParam("selection", file);
        ExportOptions options;
        options.configure(&tree);
        EXPECT_EQ(int(options.filtering.selection), memory);
        Properties back;
        options.configuration(&back);
        EXPECT_EQ(back.param("selection", -1), file);
    }
    Properties bad;
    bad.setParam("selection", 4);
    ExportOptions options;
    // The field gets a known value first, so the check can tell "left alone" from "set to
    // something else". The number 4 lies just past the valid range 0 to 3.
    options.filtering.selection = ExportOptions::FilteringOptions::CurrentlyVisible;
    Testing::LogCapture log;
    options.configure(&bad);
    EXPECT_EQ(options.filtering.selection, ExportOptions::FilteringOptions::CurrentlyVisible);
    EXPECT_TRUE(log.contains(Log::Warning, "", "Invalid value of export parameter 'selection'"));
}

// With two label-map layers, one annotation layer and one tags encoding, pages 0 and 1 are label
// maps, page 2 is the annotation layer and page 3 the tags. Annotation entry 0 is therefore
// written as 2 + 0 = 2.
TEST(ExportOptions, ActivePageCountsLabelMapThenAnnotationThenTagsPages)
{
    ExportOptions options;
    options.labelEncoding.pixelwise.resize(2);
    options.labelEncoding.geometricAnnotations.resize(1);
    options.labelEncoding.tags.resize(1);
    options.labelEncoding.activeExportType = {Export::AnnotationLayer, 0};
    Properties tree;
    options.configuration(&tree);
    Properties *encoding = tree.subProperties("labelEncoding");
    EXPECT_EQ(encoding->param("activePage", 0u), 2u);

    const std::pair<unsigned, Export::ExportType> pages[]
        = {{0, Export::LabelMapLayer}, {2, Export::AnnotationLayer}, {3, Export::TagsEncoding}};
    for (auto [page, type] : pages) {
        // The same tree is used again with only the page replaced. The encodings have to stay in
        // it, because the reader needs their counts to turn a page into a type and an index.
        encoding->setParam("activePage", page);
        ExportOptions read;
        read.configure(&tree);
        EXPECT_EQ(read.labelEncoding.activeExportType.type, type) << page;
    }
    // A page beyond every entry leaves the type as it was.
    encoding->setParam("activePage", 4u);
    ExportOptions read;
    // Page 4 is the first one past the 2 + 1 + 1 entries. Index 1 is set beforehand so that a fall
    // back to index 0 would be noticed.
    read.labelEncoding.activeExportType = {Export::LabelMapLayer, 1};
    read.configure(&tree);
    EXPECT_EQ(read.labelEncoding.activeExportType.type, Export::LabelMapLayer);
    EXPECT_EQ(read.labelEncoding.activeExportType.index, 1);
}

TEST(ExportOptions, OlderAndUnusualTreesReadAsTheyMean)
{
    {
        SCOPED_TRACE("tag encodings stop at the first missing position");
        Properties tree;
        Properties *tags = tree.addSubProperties("labelEncoding")->addSubProperties("tagsEncoding");
        // Children are looked up by position from "0" upwards. The search ends at the absent "2",
        // so "3" is not reached and two encodings remain.
        for (const char *child : {"0", "1", "3"})
            tags->addSubProperties(child)->setParam("value", 5);
        ExportOptions read;
        read.configure(&tree);
        ASSERT_EQ(read.labelEncoding.tags.size(), 1u);
        EXPECT_EQ(read.labelEncoding.tags[0].encodings.size(), 2u);
    }
    {
        SCOPED_TRACE("the older Y key");
        Properties tree;
        // The older key has the same sense as the new one, so the value is taken without inverting
        // it. The field is true by default, so false proves that the older key was read; finding
        // it also keeps the warning about the new key away.
        tree.setParam("yIsDownwards", false);
        ExportOptions read;
        Testing::LogCapture log;
        read.configure(&tree);
        EXPECT_FALSE(read.keepOrientationY);
        EXPECT_FALSE(log.contains(Log::Warning, "", "Missing export parameter 'keepOrientationY'"));
    }
    {
        SCOPED_TRACE("both resampling targets: size wins");
        Properties tree;
        // Spacing is the default target, so a result of TargetSize can only come from the second
        // flag.
        tree.setParam("resampleSpacing", true);
        tree.setParam("resampleSize", true);
        ExportOptions read;
        read.configure(&tree);
        EXPECT_EQ(read.resamplingTarget, ExportOptions::TargetSize);
    }
    {
        SCOPED_TRACE("a file without the row's name takes the first row of the writer");
        ExportOptions options;
        options.imageFormat = row("NIFTI Compressed");
        ASSERT_NE(options.imageFormat, nullptr);
        Properties tree;
        options.configuration(&tree);
        // Removing the row name leaves only the writer's name, which both NIfTI rows share. The
        // assertion on removeParam() makes sure the key was there, as otherwise the test would
        // prove nothing. The reader then takes the first row with that writer, the uncompressed
        // one.
        ASSERT_TRUE(tree.removeParam("imageFormatName"));
        ExportOptions read;
        read.configure(&tree);
        EXPECT_EQ(read.imageFormat, row("NIFTI"));
    }
    {
        SCOPED_TRACE("a row name that names no row falls back to the writer");
        Properties tree;
        // The writer's name is valid and the row name is not, so the unknown name must not end the
        // search with no format at all.
        tree.setParam("imageFormat", std::string("IO.NiftiIo"));
        tree.setParam("imageFormatName", std::string("NIFTI Zipped"));
        ExportOptions read;
        read.configure(&tree);
        EXPECT_EQ(read.imageFormat, row("NIFTI"));
    }
}

// Rows that share a writer ("NIFTI" and "NIFTI Compressed") come back as the row chosen.
TEST(ExportOptions, EveryFormatRowComesBackFromTheOptionsFile)
{
    // Stays alive for the whole loop; each format writes over the same file in it.
    const Testing::TemporaryDirectory folder;
    const std::string file = folder.file("export_options.xml");
    for (const IO::OutputFormat &format : IO::outputFormats()) {
        SCOPED_TRACE(format.name.toStdString());
        ExportOptions options;
        options.imageFormat = &format;
        Properties tree;
        options.configuration(&tree);
        ASSERT_TRUE(PropertiesIO::saveToXML(tree, file));
        const auto loaded = PropertiesIO::loadFromXML(file);
        ASSERT_TRUE(loaded);
        // The writer's name alone cannot identify a row, as two rows may share it. The address
        // check at the end of the loop is what tells them apart.
        EXPECT_EQ(loaded->param("imageFormat", std::string()), format.algoName);
        ExportOptions read;
        read.configure(&*loaded);
        EXPECT_EQ(read.imageFormat, &format);
    }
}

// Starting from changed options makes the two outcomes visible: plain fields keep their changed
// values, while the lists of encodings are cleared.
TEST(ExportOptions, AnEmptyTreeLogsEachMissingKeyAndEmptiesOnlyTheEncodings)
{
    ExportOptions options = changedOptions();
    Testing::LogCapture log;
    // The temporary tree lives until the end of the full expression, so the raw pointer stays
    // valid during the call.
    options.configure(std::make_unique<Properties>().get());

    // Counts the entries whose text begins with "Missing export"; rfind() with position 0 tests
    // only the start, and the comparison adds 0 or 1. A key added to the options usually changes
    // the total. The round-trip test lists 33 keys and 6 sub-trees, 39 names in all, so the total
    // is not simply their number.
    int missing = 0;
    for (const auto &entry : log.entries())
        missing += entry.text.rfind("Missing export", 0) == 0;
    // 38 entries; "labelEncoding" gives the sub-tree message and no "activePage" warning.
    EXPECT_EQ(missing, 38);
    EXPECT_TRUE(log.contains(Log::Warning, "", "Missing export subproperties 'labelEncoding'"));
    EXPECT_TRUE(log.contains(Log::Warning, "", "Missing export parameter 'splitNumber'"));
    EXPECT_FALSE(log.contains(Log::Warning, "", "Missing export parameter 'activePage'"));
    EXPECT_TRUE(options.labelEncoding.pixelwise.empty());
    EXPECT_TRUE(options.labelEncoding.tags.empty());
    // The type is kept although its list is now empty, so after such a read the active entry may
    // not exist.
    EXPECT_EQ(options.labelEncoding.activeExportType.type, Export::TagsEncoding);
    EXPECT_EQ(options.splitting.splitNumber, 3);
    EXPECT_EQ(options.outputFolder, QStringLiteral("/data/exports/ü"));
}

TEST(ExportOptions, ChecksAgainstTheProject)
{
    Testing::MemoryProject memory;
    Project &project = *memory.project;
    memory.add("a");
    ExportOptions options;
    // New options have no format. That makes them invalid, and incompatible even with an empty
    // list of datasets.
    EXPECT_FALSE(options.isValid());
    EXPECT_FALSE(options.isImageFormatCompatible({}));
    options.imageFormat = row("NIFTI");
    // Once a format is set, an empty list of datasets is compatible with it, as nothing
    // contradicts it.
    EXPECT_TRUE(options.isImageFormatCompatible({}));
    EXPECT_TRUE(options.isImageFormatCompatible({memory.records["a"]}));
    options.imageFormat = row("PNG");
    // The metadata is changed in a local copy and reaches the record only through WriteBack. With
    // 12 slices the record is a volume, which PNG cannot hold.
    ImageMetadata volume = memory.records["a"]->imageMetadata();
    volume.slices = 12;
    DataDescriptor::WriteBack(*memory.records["a"]).setImageMetadata(volume);
    EXPECT_FALSE(options.isImageFormatCompatible({memory.records["a"]}));

    // Tag filters must have one entry per tag of the project.
    EXPECT_FALSE(options.areTagFiltersValid(project));
    // The check covers four separate filters, so each one is given entries for the project's tags
    // before it can pass.
    for (TagFilterState *filter :
         {&options.filtering.customDataFilter, &options.splitting.balanceDataFilter,
          &options.splitting.trainingSetFilter, &options.splitting.validationSetFilter})
        filter->setEmptyFilters(project.tagSystem().tagTypes());
    EXPECT_TRUE(options.areTagFiltersValid(project));
    // The number of entries still fits, but tag 1 has no value 5. One bad filter out of the four
    // is enough to fail the check.
    options.splitting.validationSetFilter.setEnumFilter(1, {5});
    EXPECT_FALSE(options.areTagFiltersValid(project));

    // Encodings must match the layers and their labels or types.
    EXPECT_FALSE(options.areLayersValid(project));
    // Both label-map layers take two values and the annotation layer takes three. Adding a third
    // value to the second label map breaks the match while the number of layers stays right.
    options.labelEncoding.pixelwise = {{{0, 1}}, {{0, 1}}};
    options.labelEncoding.geometricAnnotations.resize(1);
    options.labelEncoding.geometricAnnotations[0].values = {1, 2, 3};
    EXPECT_TRUE(options.areLayersValid(project));
    options.labelEncoding.pixelwise[1].values.push_back(2);
    EXPECT_FALSE(options.areLayersValid(project));
}

}  // namespace
