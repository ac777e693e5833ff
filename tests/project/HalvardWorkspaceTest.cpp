/*
 * Checks the import summary texts and the workspace that hands a dataset to Halvard.
 * buildHalvardWorkspace() turns a project record into a Properties tree, with annotations as
 * points and label files as load and save algorithms, and writeHalvardWorkspace() stores such a
 * tree as a file in the temporary folder. The tests read the tree with default values that differ
 * from the expected ones, so that a missing entry fails instead of passing unnoticed.
 */
#include "project/HalvardWorkspace.h"

#include "LoadedProjectFixture.h"
#include "project/ImportSummary.h"

#include <Quarvex/Core/PropertiesIO.h>
#include <Quarvex/Data/LabelDataComponent.h>

#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

namespace Quarvex {
namespace {

using Testing::LoadedProjectFixture;

struct SummaryCase
{
    const char *what;
    ProjectImportResult result;
    const char *counts;
    const char *errors;
};

TEST(ImportSummary, CountLinesAndErrorListing)
{
    // The arguments follow the order of the lines in the summary: imported datasets, imported
    // label maps, skipped, duplicate, failed.
    auto result = [](int datasets, int labelMaps, int skipped, int duplicates, int failed,
                     std::vector<std::string> errors) {
        ProjectImportResult r;
        r.importedDatasets = datasets;
        r.importedLabelMaps = labelMaps;
        r.skippedDatasets = skipped;
        r.duplicateDatasets = duplicates;
        r.failedLabelMaps = failed;
        r.errors = std::move(errors);
        return r;
    };
    // A count of zero gives no line, and the lines are joined without a trailing line break. In
    // "plural_failed" the zero label maps are left out, 2 skipped gives "datasets were" and 1
    // duplicate gives "dataset is".
    const SummaryCase cases[] = {
        {"one_dataset_three_label_maps", result(1, 3, 0, 0, 0, {}),
         "1 dataset has been imported.\n3 label maps have been imported.", ""},
        {"singular_and_plural_endings", result(0, 0, 1, 2, 1, {}),
         "1 dataset was skipped for compatibility reasons.\n2 datasets are already in the "
         "database.\n1 label map could not be imported.",
         ""},
        {"plural_failed", result(2, 0, 2, 1, 2, {}),
         "2 datasets have been imported.\n2 datasets were skipped for compatibility reasons.\n1 "
         "dataset is already in the database.\n2 label maps could not be imported.",
         ""},
        {"only_errors", result(0, 0, 0, 0, 0, {"bad.nii", "worse.dcm"}), "",
         "The following errors were detected while importing:\n - bad.nii\n - worse.dcm"},
        {"nothing", result(0, 0, 0, 0, 0, {}), "", ""},
    };
    for (const SummaryCase &c : cases) {
        SCOPED_TRACE(c.what);
        const ImportSummary summary = importSummary(c.result);
        EXPECT_EQ(summary.counts.toStdString(), c.counts);
        EXPECT_EQ(summary.errors.toStdString(), c.errors);
    }
}

// Only x varies, so a point can be recognised by it; y and z are fixed at 2 and 3.
GeometricAnnotation landmark(uint64_t type, double x)
{
    return {type, Eigen::Vector3d(x, 2.0, 3.0)};
}

class HalvardWorkspace : public LoadedProjectFixture
{
protected:
    void SetUp() override
    {
        createProject();
        ImageMetadata claimed;
        // Matches the three frames of the image created below.
        claimed.images = 3;
        const auto ct = Testing::makeCt(3, 8, 6, 2);
        m_record = addDataset(QStringLiteral("Knee"), ct.get(), claimed);
    }

    DataDescriptor *m_record = nullptr;
};

TEST_F(HalvardWorkspace, LandmarksAreNamedPerTypeInFrameOrderAndOtherKindsLeftOut)
{
    // Type 0 is the landmark "Tip", 1 a box, 2 a line.
    const std::vector<std::vector<GeometricAnnotation>> frames
        = {{landmark(0, 1.0), landmark(0, 2.0)},
           {GeometricAnnotation{
               1, Geometry::AlignedBox(Eigen::Vector3d::Zero(), Eigen::Vector3d::Ones())}},
           {landmark(0, 3.0)}};
    // Saved straight through the record, without loading a DataSet; the workspace is then built
    // from that record.
    ASSERT_TRUE(m_record->geometricAnnotations()->saveAnnotations(frames, true, "", nullptr));

    const Properties workspace = buildHalvardWorkspace(*m_project, *m_record, false, {});
    const Properties *annotations = workspace.subProperties("Annotations");
    ASSERT_NE(annotations, nullptr);
    std::vector<std::pair<std::string, uint64_t>> points;
    for (const auto &[name, point] : annotations->subProperties()) {
        EXPECT_EQ(name, "GlPoint");
        // The default of 99 is no frame of this dataset, so a missing frame entry cannot pass for
        // frame 0.
        points.emplace_back(point->param<std::string>("name", ""),
                            point->param<uint64_t>("frame", 99));
        EXPECT_EQ(point->param<std::string>("labelText", ""), points.back().first);
        EXPECT_EQ(point->param<std::string>("parentDataUid", ""), "data");
        EXPECT_EQ(point->param<int32_t>("maxPoints", 0), 1);
    }
    // The number runs on across frames: the landmark in frame 2 is "Tip 3", not "Tip 1". The box
    // in frame 1 adds no entry and uses up no number.
    EXPECT_EQ(points, (std::vector<std::pair<std::string, uint64_t>>{
                          {"Tip 1", 0}, {"Tip 2", 0}, {"Tip 3", 2}}));
    // The third entry comes from landmark(0, 3.0), hence the position (3, 2, 3).
    const Properties *third = annotations->subProperties()[2].second;
    EXPECT_EQ(third->param<Eigen::Vector3d>("points", Eigen::Vector3d::Zero()),
              Eigen::Vector3d(3.0, 2.0, 3.0));
}

TEST_F(HalvardWorkspace, LabelLayerDecidesOutputsAndTheSaveAlgorithm)
{
    struct Case
    {
        const char *what;
        bool saveLabels;
        QString experiment;
        const char *outputs;
        bool hasSave;
    };
    // The two options are varied separately: an experiment path adds a third output to the load
    // step, while saveLabels adds a second algorithm and leaves the outputs alone.
    const Case cases[] = {
        {"plain", false, {}, "data labels", false},
        {"with_save", true, {}, "data labels", true},
        {"with_experiment", false, QStringLiteral("/exp/result.qvf"), "data labels experiment",
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Properties workspace
            = buildHalvardWorkspace(*m_project, *m_record, c.saveLabels, c.experiment);
        EXPECT_EQ(workspace.param<int32_t>("workspaceVersion", 0), 10);
        const Properties *algorithms = workspace.subProperties("Algorithms");
        const Properties *load = algorithms->subProperties("Load labels");
        ASSERT_NE(load, nullptr);
        // The outputs are one string of names separated by spaces, and their order counts.
        EXPECT_EQ(load->param<std::string>("outputUids", ""), c.outputs);
        EXPECT_TRUE(load->param<bool>("pixelwiseProject", false));
        EXPECT_TRUE(load->param<bool>("execute", false));
        EXPECT_EQ(load->param<std::string>("name", ""), "Knee");
        EXPECT_EQ(load->param<std::string>("labelsPath", ""),
                  m_record->pixelwise()->dataPath().toStdString());
        // The default "none" tells a missing entry from an empty one: without an experiment the
        // path must not be written as an empty string.
        EXPECT_EQ(load->param<std::string>("expLabelsPath", "none"),
                  c.experiment.isEmpty() ? "none" : c.experiment.toStdString());
        EXPECT_NE(load->subProperties("dataSource"), nullptr);
        const Properties *save = algorithms->subProperties("Save labels");
        // Not an assertion that ends the test, as a missing save step is right in two of the three
        // cases; its entries are read only if it exists.
        EXPECT_EQ(save != nullptr, c.hasSave);
        if (save) {
            // The load step is set to execute, the save step is not. The default of true makes a
            // missing entry fail.
            EXPECT_FALSE(save->param<bool>("execute", true));
            EXPECT_EQ(save->param<std::string>("inputUids", ""), "labels");
        }
    }
}

TEST(HalvardWorkspaceFile, EachCallMakesItsOwnPrivateFileBesideAForeignOne)
{
    Testing::TemporaryDirectory tmp;
    // Kept so that the variable can be restored. The array is null if TMPDIR was not set, which
    // differs from set but empty.
    const QByteArray oldTmp = qgetenv("TMPDIR");
    ::setenv("TMPDIR", tmp.path().c_str(), 1);
    // Occupies the plain file name before the calls; its content is compared at the end to show
    // that it was neither reused nor overwritten.
    Testing::writeFile(QString::fromStdString(tmp.file("open_in_halvard.qws")), "foreign");

    Properties first;
    first.setParam("dataPath", std::string("/a.nii"));
    Properties second;
    second.setParam("dataPath", std::string("/b.nii"));
    // Both files are written while TMPDIR points to the test's own folder. The results are checked
    // only after the variable is restored, since a failing ASSERT leaves the test at once and
    // would keep the changed value for later tests.
    const std::optional<QString> a = writeHalvardWorkspace(first);
    const std::optional<QString> b = writeHalvardWorkspace(second);
    ::setenv("TMPDIR", oldTmp.constData(), 1);
    // For a null array the call above has set TMPDIR to an empty string, so the variable is
    // removed again to get back to the unset state.
    if (oldTmp.isNull())
        ::unsetenv("TMPDIR");

    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    for (const auto &[path, expected] : {std::pair{*a, "/a.nii"}, std::pair{*b, "/b.nii"}}) {
        // Six letters or digits are put between the base name and the suffix, which keeps the two
        // files apart from each other and from the plain name.
        EXPECT_TRUE(QFileInfo(path).fileName().contains(
            QRegularExpression(QStringLiteral("^open_in_halvard_[A-Za-z0-9]{6}\\.qws$"))));
        EXPECT_EQ(QFileInfo(path).absolutePath(), QString::fromStdString(tmp.path()));
        struct stat info
        {
        };
        ASSERT_EQ(::stat(path.toLocal8Bit().constData(), &info), 0);
        // The owner may read and write; group and others have no access.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        const auto read = PropertiesIO::loadFromXML(path.toStdString());
        ASSERT_TRUE(read);
        // Each file must hold the path of its own call, so the second call has not replaced the
        // content of the first.
        EXPECT_EQ(read->param<std::string>("dataPath", ""), expected);
    }
    EXPECT_EQ(Testing::readFile(QString::fromStdString(tmp.file("open_in_halvard.qws"))),
              "foreign");
}

}  // namespace
}  // namespace Quarvex
