// The export page's decisions without a window, on the export fixture (ct1..ct5 volumes, the
// 2D xray with annotations; see ExportFixture.h): formats, split preview, the Export rule, the
// run's checks and report, options files and the local copy.
#include "export/ExportPageLogic.h"

#include "dataset/DataDescriptor.h"
#include "export/ExportFixture.h"
#include "export/ExportJob.h"
#include "export/LabelEncoding.h"
#include "export/ProjectCopyFlow.h"
#include "io/ImageFormats.h"
#include "project/Project.h"
#include "project/ProjectSortFilter.h"
#include "project_format/ProjectCopy.h"
#include "project_format/ProjectFile.h"

#include <Quarvex/Core/Properties.h>
#include <Quarvex/Core/PropertiesIO.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <deque>

using namespace Quarvex;
using Export::ExportOptions;
using Export::ExportPageLogic;

namespace {

/// Answers questions from a script and records everything shown.
class ScriptedPrompts final : public Export::ExportPagePrompts
{
public:
    // Records the question first, then uses up one scripted answer. EXPECT does not leave the
    // function, so the empty case has to return by itself: front() on an empty deque is undefined.
    // An unexpected question thus fails the test and counts as No.
    bool askYesNo(const QString &, const QString &text) override
    {
        questions << text;
        EXPECT_FALSE(answers.empty()) << text.toStdString();
        if (answers.empty())
            return false;
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    }
    // Infos and errors go into the same list, so a test can see that something was shown but not
    // which kind it was.
    void showInfo(const QString &, const QString &text) override { shown << text; }
    void showError(const QString &, const QString &text) override { shown << text; }

    // Used from the front, one per question. Assigning a new list replaces answers left over,
    // while the recorded questions keep adding up over several runs.
    std::deque<bool> answers;
    QStringList questions;
    QStringList shown;
};

// Gives each test its own project on disk with the page logic on top. Tests change options through
// edit() or setFormatIndex() and then read preview(), options() and formatControls(), which
// reflect the change at once.
class ExportPage : public ::testing::Test
{
protected:
    // The order follows the dependencies: the sort filter is built from the project, the logic
    // from both. The page is activated last, before a test reads anything from it.
    void SetUp() override
    {
        project = Testing::writeExportFixture(folder.filePath(QStringLiteral("project")));
        sortFilter = std::make_unique<ProjectSortFilter>(*project);
        logic = std::make_unique<ExportPageLogic>(*project, *sortFilter);
        logic->setActive(true);
    }
    QStringList exportedNames() const
    {
        QStringList names;
        for (const DataDescriptor *d : logic->preview().exportedData())
            names << d->name();
        return names;
    }
    // Chooses what is exported: a layer or tags encoding by its index within its type. With the
    // labelled-only switch on, this also decides which datasets count as labelled.
    void encode(Export::ExportType type, int index)
    {
        logic->edit([&](ExportOptions &o) { o.labelEncoding.activeExportType = {type, index}; });
    }
    /// The annotations of the datasets of good quality: only the 2D picture has any (ct5,
    /// marked annotated as a whole, is of poor quality).
    void exportThePicture()
    {
        logic->edit([](ExportOptions &o) {
            o.labelEncoding.activeExportType = {Export::AnnotationLayer, 0};
            o.filtering.selection = ExportOptions::FilteringOptions::MatchingFilter;
            // Position 1 is the Quality tag and 0 its first value, good. The filter acts only
            // because the selection is MatchingFilter; it stays stored when a test later switches
            // to AllDatasets.
            o.filtering.customDataFilter.setEnumFilter(1, {0});
        });
    }

    // Members are destroyed in reverse order, so the logic goes first, then the filter and the
    // project, and the folder with the project's files last. Moving the declarations would change
    // that.
    QTemporaryDir folder;
    std::unique_ptr<Project> project;
    std::unique_ptr<ProjectSortFilter> sortFilter;
    std::unique_ptr<ExportPageLogic> logic;
};

TEST_F(ExportPage, TheFormatListFollowsTheKindOfDataExported)
{
    // Label maps of the volumes: only formats that hold volumes.
    encode(Export::LabelMapLayer, 0);
    // ct5 has no label map but is marked annotated, so it counts as labelled. The picture has no
    // label map for Organs and drops out.
    EXPECT_EQ(exportedNames(), QStringList({"ct1", "ct2", "ct3", "ct4", "ct5"}));
    EXPECT_FALSE(logic->preview().formatItems().contains(QStringLiteral("PNG (.png)")));
    EXPECT_TRUE(logic->preview().formatItems().contains(QStringLiteral("NIFTI (.nii)")));

    // The 2D picture alone, which PNG can hold; choose it.
    exportThePicture();
    EXPECT_EQ(exportedNames(), QStringList({"xray"}));
    const int png = int(logic->preview().formatItems().indexOf(QStringLiteral("PNG (.png)")));
    // indexOf() returns -1 when the text is not offered, which must not reach setFormatIndex().
    // The index refers to the list offered at the moment, not to the whole format table.
    ASSERT_GE(png, 0);
    logic->setFormatIndex(png);
    EXPECT_EQ(logic->options().imageFormat->name, QStringLiteral("PNG"));

    // Back to the volumes: PNG cannot hold them, the first offered format takes its place.
    logic->edit([](ExportOptions &o) {
        // The annotation layer is still the active encoding, so the volume that comes in is ct5,
        // marked annotated as a whole. One volume is enough to rule out PNG.
        o.filtering.selection = ExportOptions::FilteringOptions::AllDatasets;
    });
    EXPECT_EQ(logic->formatIndex(), 0);
    EXPECT_EQ(logic->options().imageFormat, logic->preview().supportedFormats().front());
}

TEST_F(ExportPage, AFormatForcesTheSwitchesItCannotHonour)
{
    exportThePicture();
    // Each switch gets the opposite of what PNG requires, so the checks below see real changes and
    // not values that were right already.
    logic->edit([](ExportOptions &o) {
        o.exportSingleFile = true;
        o.splitMultiImages = false;
        o.applyShiftScale = false;
    });
    // PNG holds neither image and labels together, nor several images, nor raw intensities.
    logic->setFormatIndex(
        int(logic->preview().formatItems().indexOf(QStringLiteral("PNG (.png)"))));
    Export::FormatControls controls = logic->formatControls();
    EXPECT_FALSE(controls.singleFileEnabled);
    EXPECT_FALSE(controls.splitMultiImagesEnabled);
    EXPECT_FALSE(controls.shiftScaleEnabled);
    EXPECT_FALSE(controls.niftiSwitchesVisible);
    // The switches are not only disabled, their values are corrected too: single file goes off,
    // splitting and intensity scaling go on.
    EXPECT_FALSE(logic->choices().exportSingleFile);
    EXPECT_TRUE(logic->choices().splitMultiImages);
    EXPECT_TRUE(logic->choices().applyShiftScale);

    // The qvf file holds everything; labels only still leaves the intensity and single file.
    logic->setFormatIndex(
        int(logic->preview().formatItems().indexOf(QStringLiteral("Quarvex File (.qvf)"))));
    // Here the content decides and not the format: with labels only there is no image to scale or
    // to store beside the labels. Splitting several images still makes sense and stays enabled.
    logic->edit([](ExportOptions &o) { o.exportLabelmapOnly = true; });
    controls = logic->formatControls();
    EXPECT_FALSE(controls.singleFileEnabled);
    EXPECT_FALSE(controls.shiftScaleEnabled);
    EXPECT_TRUE(controls.splitMultiImagesEnabled);
    // Labels only counts only while only labelled datasets are exported.
    EXPECT_TRUE(logic->options().exportLabelmapOnly);
    // The page starts with the labelled-only switch on. Turning it off makes options() report
    // labels only as off, and the single-file switch is free again.
    logic->edit([](ExportOptions &o) { o.filtering.exportOnlyLabeled = false; });
    EXPECT_FALSE(logic->options().exportLabelmapOnly);
    EXPECT_TRUE(logic->formatControls().singleFileEnabled);

    // Both NIfTI rows show the NIfTI switches; a DICOM export without patient data warns.
    for (const char *item : {"NIFTI (.nii)", "NIFTI Compressed (.nii.gz)"}) {
        // The index is looked up anew for each text, since the position in the offered list
        // depends on the exported data.
        logic->setFormatIndex(
            int(logic->preview().formatItems().indexOf(QString::fromLatin1(item))));
        EXPECT_TRUE(logic->formatControls().niftiSwitchesVisible) << item;
    }
    logic->setFormatIndex(
        int(logic->preview().formatItems().indexOf(QStringLiteral("DICOM File (.dcm)"))));
    // The warning depends on two things together, the DICOM format and patient information not
    // being preserved; turning preservation on removes it.
    EXPECT_TRUE(logic->formatControls().patientWarningVisible);
    logic->edit([](ExportOptions &o) { o.preservePatientInformation = true; });
    EXPECT_FALSE(logic->formatControls().patientWarningVisible);
}

// One split mode with the text expected from the preview. The name becomes part of the test's
// name, so it has to be unique and made of letters, digits and underscores.
struct SplitCase
{
    const char *name;
    ExportOptions::SplittingOptions::SplitMode mode;
    QString counts;
};

// Takes the project and logic from ExportPage, so each mode starts from a newly written fixture.
class SplitPreview : public ExportPage, public ::testing::WithParamInterface<SplitCase>
{
};

TEST_P(SplitPreview, CountsTheFirstSplitOfTheExportedDatasets)
{
    logic->edit([&](ExportOptions &o) {
        o.filtering.exportOnlyLabeled = false;  // all six datasets
        o.splitDatasets = true;
        // The two tag filters are set in every mode but count only for Tags, so the other cases
        // also show that they are ignored there.
        o.splitting.splitMode = GetParam().mode;
        o.splitting.trainingSetFilter.setBoolFilter(0, TagFilterState::With);  // reviewed: 4
        o.splitting.validationSetFilter.setEnumFilter(1, {1});                 // poor: ct2, ct5
    });
    // Asserted first, because the expected counts below are worked out for six datasets.
    ASSERT_EQ(logic->preview().exportedData().size(), 6u);
    // Five folds over six datasets leave one over, which goes to the first fold: 2 datasets
    // validate and 4 train. The preview shows that first split, not an average over the folds.
    EXPECT_EQ(logic->preview().splitPreview().counts, GetParam().counts);
    // Reviewed are ct1, ct2, ct4 and xray; poor are ct2 and ct5. The counts 4 and 2 add up to six
    // only by chance: ct2 is in both sets and ct3 in neither.
    if (GetParam().mode == ExportOptions::SplittingOptions::Tags) {
        EXPECT_EQ(logic->preview().splitPreview().trainingMatching, QStringLiteral("(4 matching)"));
        EXPECT_EQ(logic->preview().splitPreview().validationMatching,
                  QStringLiteral("(2 matching)"));
        EXPECT_TRUE(logic->preview().splitPreview().inBothSets);  // ct2
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, SplitPreview,
    ::testing::Values(
        SplitCase{"random_half", ExportOptions::SplittingOptions::Random,
                  "<b>3</b> datasets for training / <b>3</b> datasets for validation"},
        SplitCase{"five_folds", ExportOptions::SplittingOptions::CrossValidation,
                  "<b>4</b> datasets for training / <b>2</b> datasets for validation"},
        SplitCase{"tags", ExportOptions::SplittingOptions::Tags,
                  "<b>4</b> datasets for training / <b>2</b> datasets for validation"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ExportPage, ExportNeedsAFolderAndNoZeroSpacing)
{
    // No output folder is set at first. A path alone enables the export; whether the folder exists
    // is dealt with later, in ExportJob::prepare().
    EXPECT_FALSE(logic->exportEnabled());
    logic->edit([](ExportOptions &o) { o.outputFolder = QStringLiteral("/tmp/out"); });
    EXPECT_TRUE(logic->exportEnabled());
    // A zero spacing counts even while resampling is off.
    logic->edit([](ExportOptions &o) {
        o.resampling = false;
        o.resamplingResolution.z() = 0.0;
    });
    EXPECT_FALSE(logic->exportEnabled());
}

TEST_F(ExportPage, CountsAndTextsFollowTheExportedDatasets)
{
    exportThePicture();
    // The first number counts the exported datasets, the second all datasets of the project. The
    // button text also has to use the singular for one.
    EXPECT_EQ(logic->preview().exportedCountText(),
              QStringLiteral("<b>1/6</b> dataset selected for export"));
    EXPECT_EQ(logic->preview().exportButtonText(), QStringLiteral("Export 1 dataset"));
    logic->edit([](ExportOptions &o) {
        o.filtering.selection = ExportOptions::FilteringOptions::AllDatasets;
    });
    encode(Export::LabelMapLayer, 1);  // vessels: ct1, ct2, and ct5 marked annotated
    EXPECT_EQ(logic->preview().exportButtonText(), QStringLiteral("Export 3 datasets"));

    // Tags: the first combination that matches takes a dataset.
    encode(Export::TagsEncoding, 0);
    logic->edit([](ExportOptions &o) {
        o.filtering.exportOnlyLabeled = false;
        // The first row takes ct1, ct2, ct4 and xray. Of the good datasets only ct3 is then left
        // for the second, and ct5 remains for the third: 4 + 1 + 1 = 6. The logic supplies the
        // rows itself; the test only adds conditions to two of them.
        auto &rows = o.labelEncoding.tags.front().encodings;
        rows[0].filter.setBoolFilter(0, TagFilterState::With);  // reviewed: 4
        rows[1].filter.setEnumFilter(1, {0});                   // good: ct1, ct3, ct4, xray
    });
    // The third combination has no condition and takes what is left (ct5).
    EXPECT_EQ(logic->preview().tagMatchCounts(), std::vector<int>({4, 1, 1}));
}

TEST_F(ExportPage, StoredStateKeepsItsChoicesWhileNoFormatFits)
{
    // A format table with PNG only: nothing fits the volumes.
    static const std::vector<IO::OutputFormat> pngOnly = [] {
        std::vector<IO::OutputFormat> rows;
        for (const IO::OutputFormat &row : IO::outputFormats())
            if (row.name == QLatin1String("PNG"))
                rows.push_back(row);
        return rows;
    }();
    // The third argument replaces the usual format table. The table is static, so it outlives the
    // logic and any pointer to one of its rows.
    ExportPageLogic narrow(*project, *sortFilter, pngOnly);
    narrow.setActive(true);
    narrow.edit([](ExportOptions &o) {
        o.outputFolder = QStringLiteral("/data/exported");
        o.labelEncoding.activeExportType = {Export::LabelMapLayer, 0};
        o.splitDatasets = true;
        o.splitting.splitProportion = 80;
    });
    // The case under test: with no row to choose from, the options hold no format.
    ASSERT_TRUE(narrow.preview().supportedFormats().empty());
    Properties stored("export");
    narrow.configuration(&stored);
    EXPECT_EQ(stored.param("outputFolder", std::string()), "/data/exported");
    EXPECT_TRUE(stored.param("splitDatasets", false));
    EXPECT_EQ(stored.param("splitProportion", 0), 80);
    // The format key is left out rather than written empty, while the other choices are stored as
    // usual. The options stay invalid until a format fits.
    EXPECT_FALSE(stored.hasParam("imageFormat"));
    EXPECT_FALSE(narrow.options().isValid());
}

TEST_F(ExportPage, StoredValuesComeBackAsTheControlsShowThem)
{
    ExportOptions stored = Testing::fixtureOptions(*project, "NIFTI Compressed", "/out");
    // Each of the three numbers lies outside what its control can show and comes back as the
    // nearest limit: 12000 as 9999, 0 as 1, and 1 fold as 2.
    stored.splitting.splitRandomSeed = 12000;
    stored.splitting.splitNumber = 0;
    stored.splitting.foldsNumber = 1;
    stored.labelEncoding.pixelwise[0].values = {0, 7};  // Organs has three labels
    stored.labelEncoding.activeExportType = {Export::LabelMapLayer, 1};
    Properties tree("export");
    stored.configuration(&tree);
    logic->configure(&tree);

    // A copy, so the values compared here do not depend on later calls on the logic.
    const ExportOptions shown = logic->options();
    EXPECT_EQ(shown.splitting.splitRandomSeed, 9999);
    EXPECT_EQ(shown.splitting.splitNumber, 1);
    EXPECT_EQ(shown.splitting.foldsNumber, 2);
    // The compressed row shares its writer with plain NIfTI; its stored name tells them apart.
    EXPECT_EQ(shown.imageFormat->algoName, "IO.NiftiIo");
    EXPECT_EQ(shown.imageFormat->name, QStringLiteral("NIFTI Compressed"));
    EXPECT_EQ(logic->preview().formatItems().value(logic->formatIndex()),
              QStringLiteral("NIFTI Compressed (.nii.gz)"));
    // Two values do not fit three labels. The whole list is replaced by 0, 1, 2; the valid first
    // value is not kept and extended.
    EXPECT_EQ(shown.labelEncoding.pixelwise[0].values, std::vector<uint8_t>({0, 1, 2}));
    EXPECT_EQ(shown.labelEncoding.activeExportType.type, Export::LabelMapLayer);
    EXPECT_EQ(shown.labelEncoding.activeExportType.index, 1);

    // Reset keeps the shown encoding page and starts from the defaults.
    logic->resetOptions();
    EXPECT_EQ(logic->options().labelEncoding.activeExportType.index, 1);
    EXPECT_TRUE(logic->options().outputFolder.isEmpty());
    // The default of the options is off, unlike the page as SetUp() leaves it, where the switch is
    // on.
    EXPECT_FALSE(logic->options().filtering.exportOnlyLabeled);
    EXPECT_EQ(logic->options().imageFormat, logic->preview().supportedFormats().front());
}

TEST_F(ExportPage, OptionsFilesLoadOrSayTheyAreNone)
{
    const QString notXml = folder.filePath(QStringLiteral("notes.xml"));
    QFile file(notXml);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("just some notes");
    // Closed before loading, so that the text has left the buffer and is in the file.
    file.close();
    // A file that is not XML gives an error with a message for the user. The result converts to
    // false in that case, and error() may be read only then.
    const auto refused = logic->loadOptionsFile(notXml);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
              "This does not seem to be a valid export configuration file.");

    // Folder, format and splitting all differ from the page's current state, so each check below
    // shows that the value came from the file.
    ExportOptions written = Testing::fixtureOptions(*project, "MetaImage", "/elsewhere");
    written.splitDatasets = true;
    Properties tree("export");
    written.configuration(&tree);
    const QString path = folder.filePath(QStringLiteral("export_options.xml"));
    ASSERT_TRUE(PropertiesIO::saveToXML(tree, path.toStdString()));
    ASSERT_TRUE(logic->loadOptionsFile(path));
    EXPECT_EQ(logic->options().outputFolder, QStringLiteral("/elsewhere"));
    EXPECT_EQ(logic->options().imageFormat->name, QStringLiteral("MetaImage"));
    EXPECT_TRUE(logic->options().splitDatasets);
}

TEST_F(ExportPage, TheRunAsksBeforeCreatingOrOverwritingTheFolder)
{
    // Neither "new" nor "out" exists, so agreeing has to create both levels.
    const QString missing = folder.filePath(QStringLiteral("new/out"));
    logic->edit([&](ExportOptions &o) { o.outputFolder = missing; });
    ScriptedPrompts prompts;

    prompts.answers = {false};
    // No ends the preparation and must leave the disk untouched.
    EXPECT_FALSE(Export::ExportJob::prepare(logic->options(), prompts));
    EXPECT_FALSE(QDir(missing).exists());

    // Created on Yes; an empty folder needs no overwrite question.
    prompts.answers = {true};
    ASSERT_TRUE(Export::ExportJob::prepare(logic->options(), prompts));
    EXPECT_TRUE(QDir(missing).exists());
    // The list covers both runs, one question each about creating the folder. A third entry would
    // mean that the new, empty folder had also raised the overwrite question.
    EXPECT_EQ(prompts.questions.size(), 2);

    // Opening for writing creates the file; even an empty one makes the folder count as used.
    QFile old(missing + QStringLiteral("/data_list.txt"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.close();
    prompts.answers = {false};
    EXPECT_FALSE(Export::ExportJob::prepare(logic->options(), prompts));
    EXPECT_EQ(prompts.questions.back(),
              QStringLiteral("Some files already exist in the output folder.\nDo you want to "
                             "overwrite them?"));
    // Refusing a question is a normal end of the run, so neither an info nor an error is shown for
    // it.
    EXPECT_TRUE(prompts.shown.isEmpty());
}

TEST_F(ExportPage, TheReportCountsWhatWasWrittenOrSaysTheRunFailed)
{
    struct Case
    {
        const char *what;
        Export::ExportResult result;
        Export::RunReport::Kind kind;
        QString text;
    };
    // Fills a result from positional values in the order success, canceled, exported, unlabelled,
    // failed. The script error is empty unless given.
    const auto result = [](bool success, bool canceled, int exported, int unlabelled, int failed,
                           QString script = {}) {
        Export::ExportResult r;
        r.success = success;
        r.canceled = canceled;
        r.exportedCount = exported;
        r.unlabelledImageCount = unlabelled;
        r.failedCount = failed;
        r.scriptError = std::move(script);
        return r;
    };
    using Kind = Export::RunReport::Kind;
    // The lines on unlabelled images and failed datasets appear only when their counts are above
    // zero. An interrupted run that succeeded is still reported as an info. A failed run shows no
    // counts, and a script error takes the place of the general message.
    const Case cases[] = {
        {"one file", result(true, false, 1, 0, 0), Kind::Info, "1 file has been saved."},
        {"none", result(true, false, 0, 0, 0), Kind::Info, "0 files have been saved."},
        {"interrupted with losses", result(true, true, 3, 2, 1), Kind::Info,
         "<b>Export process interrupted.</b><br>3 files have been saved.<br>2 image(s) were not "
         "exported due to being unlabelled.<br>1 dataset(s) could not be exported due to "
         "unexpected errors."},
        {"not started or lists lost", result(false, false, 0, 0, 0), Kind::Error,
         "The export failed. See the log for details."},
        {"script", result(false, false, 0, 0, 0, "NameError"), Kind::Error, "NameError"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Export::RunReport report = Export::ExportJob::report(c.result);
        EXPECT_EQ(report.kind, c.kind);
        EXPECT_EQ(report.text, c.text);
    }
}

TEST_F(ExportPage, TheSummaryCountsAllAndFilteredDatasets)
{
    // Both helpers ask for the summary again on each call, so they show the current state. at()
    // throws on a row that does not exist, which fails the test instead of reading past the end.
    auto title = [&](size_t row) { return logic->preview().summary().at(row).title; };
    auto value = [&](size_t row) { return logic->preview().summary().at(row).value; };
    EXPECT_EQ(title(0), QStringLiteral("Number of Datasets "));
    EXPECT_EQ(value(0), QStringLiteral("6"));
    EXPECT_EQ(value(1), QStringLiteral("6"));  // one image each
    EXPECT_EQ(title(2), QStringLiteral("Number of Annotated Datasets "));
    // Five volumes of 32 x 24 and the 40 x 30 picture.
    EXPECT_EQ(title(3), QStringLiteral("In-Plane Size "));
    EXPECT_EQ(value(3), QStringLiteral("Minimum: 32 x 24"));
    // Sizes are ordered by area, 768 five times and 1200 once, so both middle entries are volumes.
    EXPECT_EQ(value(4), QStringLiteral("Median: 32 x 24"));
    EXPECT_EQ(value(5), QStringLiteral("Maximum: 40 x 30"));

    // Hides the picture through the project's filter, not through the export options. The summary
    // then gains a "(Filtered)" row and its first title changes to "(Total)".
    sortFilter->setSortFilter({}, [](const DataDescriptor *d) { return d->name() != "xray"; });
    const std::vector<Export::SummaryRow> &rows = logic->preview().summary();
    const auto filtered = std::find_if(rows.begin(), rows.end(), [](const auto &row) {
        return row.title == QStringLiteral("Number of Datasets (Filtered)");
    });
    // Checked before the iterator is used, as the end iterator must not be dereferenced.
    ASSERT_NE(filtered, rows.end());
    EXPECT_EQ(filtered->value, QStringLiteral("5"));
    EXPECT_EQ(rows.front().title, QStringLiteral("Number of Datasets (Total)"));
}

TEST(ExportSummary, StatisticsSkipDatasetsWithoutSpacingAndTakeTheUpperMedian)
{
    // An in-memory project that takes no 3D images and only classifies.
    auto project = Project::dummyProject(ProjectType::ImagewiseClassification, {}, {});
    // Adds a dataset with one slice and two images, so the six datasets below give 12 images.
    const auto add = [&](int width, int height, Eigen::Vector3d spacing) {
        ImageMetadata meta;
        meta.width = width;
        meta.height = height;
        meta.slices = 1;
        meta.images = 2;
        meta.spacing = spacing;
        project->addDummyDescriptor(std::make_unique<DataDescriptor>(*project, meta, QString()));
    };
    add(20, 1, {1, 1, 1});
    // 512 x 256 and 256 x 512 have the same area, 131072. The one added first is reported as the
    // maximum, so the order of these calls is part of the test.
    add(512, 256, {0.5, 0.5, 1});
    add(10, 1, {1, 1, 1});
    add(256, 512, {1, 1, 1});
    add(30, 1, {1, 1, 1});
    // Without a spacing it is left out of the size rows too; otherwise the maximum would be 999 x
    // 999.
    add(999, 999, {0, 0, 0});  // counted, but in no statistic
    // Holds every dataset, so nothing counts as filtered out and the titles carry no "(Total)" or
    // "(Filtered)". The project keeps ownership; these are plain pointers.
    std::vector<DataDescriptor *> filtered;
    for (const auto &d : project->descriptors())
        filtered.push_back(d.get());
    const auto rows = Export::projectSummary(*project, filtered);
    std::vector<Export::SummaryRow> expected{
        {"Number of Datasets ", "6"},
        {"Number of Images ", "12"},
        {"In-Plane Size ", "Minimum: 10 x 1"},
        {"", "Median: 30 x 1"},  // position 2 of the keys 10, 20, 30, 131072, 131072
        // Equal keys: the first is both the minimum's and the maximum's choice.
        {"", "Maximum: 512 x 256"},
        {"In-Plane Spacing ", "Minimum: 0.5 x 0.5 mm"},
        {"", "Median: 1 x 1 mm"},
        {"", "Maximum: 1 x 1 mm"},
    };
    EXPECT_EQ(rows, expected);
}

TEST_F(ExportPage, ALocalCopyReportsFilesItCouldNotCopy)
{
    const QString destination = folder.filePath(QStringLiteral("copy"));
    int refused = 0;
    ProjectHelpers::setFileCopyFunction([&](const QString &from, const QString &to) {
        // The counter goes up only for label files, because && stops at the first false operand.
        // The first label file is refused and the later ones are copied, which gives exactly one
        // failure.
        if (from.contains(QStringLiteral("/labels/")) && refused++ == 0)
            return false;
        return QFile::copy(from, to);
    });
    const Export::LocalCopyResult result = Export::copyProjectLocally(
        {project->settings().path, destination, std::nullopt, false}, nullptr);
    // The copy function is shared by the whole program and captures a local variable by reference.
    // It is reset before the first assertion, since an ASSERT that fails would leave the test with
    // the function still installed.
    ProjectHelpers::setFileCopyFunction({});
    EXPECT_FALSE(result.name);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(*result.error, QStringLiteral("Could not copy 1 files of the project"));
}

TEST_F(ExportPage, ACopyThatOwnsItsDataSaysWhenItsProjectFileFails)
{
    const QString destination = folder.filePath(QStringLiteral("owning"));
    // The last argument stands in for the writer of the project file and reports failure. The
    // files are copied before that step, so the result carries both a name and an error.
    const Export::LocalCopyResult failed = Export::copyProjectLocally(
        {project->settings().path, destination, std::set<QString>{}, true}, nullptr,
        [](const QString &, ProjectHelpers::ProjectDB) { return false; });
    EXPECT_TRUE(failed.name);  // the copy exists
    ASSERT_TRUE(failed.error);
    EXPECT_EQ(*failed.error, QStringLiteral("Could not write the project file of the copy."));

    // With the real writer, the copy's records point into its own data folder.
    const QString second = folder.filePath(QStringLiteral("owning2"));
    // The set names the datasets to copy; with one identifier, the reopened project must have
    // exactly one.
    const std::set<QString> one{project->descriptors().front()->identifier()};
    const Export::LocalCopyResult copied
        = Export::copyProjectLocally({project->settings().path, second, one, true}, nullptr);
    // The text after << is evaluated only when the assertion fails, that is, when there is an
    // error to read.
    ASSERT_FALSE(copied.error) << copied.error->toStdString();
    EXPECT_EQ(*copied.name, project->settings().name + QStringLiteral(" (copy)"));
    // Reads the copy back from disk, so the check covers what was really written and not what the
    // copy function returned.
    const auto reopened = ProjectHelpers::openLocalProject(
        second, ProjectHelpers::readRootProperties(second), true);
    ASSERT_EQ(reopened.project->descriptors().size(), 1u);
    // canonicalPath() resolves symbolic links, which temporary folders may contain; a plain path
    // might not match the start of the stored one.
    EXPECT_TRUE(QString::fromStdString(
                    reopened.project->descriptors().front()->absoluteDataSourcePath().toLocalFile())
                    .startsWith(QDir(second).canonicalPath() + QStringLiteral("/data")));
}

}  // namespace
