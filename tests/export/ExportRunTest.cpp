// The export run over the fixture project: files on disk, read back with our loaders, nibabel
// and the DICOM validator, and the data lists as a training pipeline reads them.

#include "export/ExportRun.h"

#include "app/PythonStartup.h"
#include "common/Utils.h"
#include "common/VindraPythonBridgeInterface.h"
#include "dataset/DataDescriptor.h"
#include "dataset/DataDescriptorWriteBack.h"
#include "export/ExportFixture.h"
#include "io/ImageFormats.h"
#include "io/ImageLoading.h"
#include "io/ImportEntry.h"
#include "project/Project.h"
#include "project/ProjectImport.h"
#include "project/ProjectSortFilter.h"
#include "support/SampleProject.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/IO/NiftiIoAlgorithm.h>
#include <Quarvex/Seg/LabelMapCompatibility.h>
#include <Quarvex/Testing/LogCapture.h>
#include <Quarvex/Testing/RecordingProgress.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace Quarvex;
using Export::ExportOptions;

namespace {

// Each test gets its own project and its own empty output folder, both in temporary directories. A
// test builds options with options(), exports with run(), then inspects the folder through
// written(), dataList() and load(). Some tests run several times over the same folder, so a file
// left by an earlier run stays unless the test clears the folder itself.
class ExportRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        project = Testing::writeExportFixture(projectDir.filePath(QStringLiteral("project")));
        // byName holds plain pointers into the descriptors that the project owns. They stay usable
        // while project lives, and the tests rely on the names ct1 to ct5 and xray being present,
        // since operator[] would insert a null pointer for an unknown name.
        for (const auto &d : project->descriptors())
            byName[d->name().toStdString()] = d.get();
        QDir().mkpath(out());
    }

    // The output is a subfolder and not outDir itself. Tests can then delete and recreate it
    // between runs, and can look at its parent to see whether a run wrote anything outside the
    // folder it was given.
    QString out() const { return outDir.filePath(QStringLiteral("out")); }
    // With an empty name this gives the folder with a trailing slash, which the Python snippets
    // use as a path prefix.
    std::string file(const QString &name) const { return (out() + "/" + name).toStdString(); }

    // The fixture's options with files named after the datasets, so that a test can expect ct1.nii
    // and ct1-labels.nii. The test changes the returned copy before it calls run().
    ExportOptions options(const char *format)
    {
        ExportOptions o = Testing::fixtureOptions(*project, format, out());
        o.useDatasetNameAsFilename = true;
        return o;
    }

    Export::ExportResult run(const ExportOptions &o, const ProjectSortFilter *view = nullptr,
                             Progress *progress = nullptr)
    {
        return Export::exportData(*project, view, o, progress);
    }

    // The names found directly in the output folder. Folders and hidden files are listed too, so
    // an exact comparison also notices a stray subfolder or a leftover dot file. The folder is
    // read again on each call.
    std::set<std::string> written() const
    {
        std::set<std::string> names;
        for (const QString &name :
             QDir(out()).entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot))
            names.insert(name.toStdString());
        return names;
    }

    // Splits a data list into rows of cells, with the header as row 0 and the datasets from row 1.
    // A missing value appears as the cell "/".
    std::vector<std::vector<std::string>> dataList(const QString &name) const
    {
        QFile f(out() + "/" + name);
        // EXPECT and not ASSERT, because the fatal macros return without a value and so compile
        // only in functions returning void. If the file can't be opened, the test is marked failed
        // and goes on with an empty list, so callers assert the size before indexing.
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
        std::vector<std::vector<std::string>> lines;
        for (const QByteArray &line : f.readAll().split('\n')) {
            if (line.isEmpty())
                continue;
            // The format closes each cell with a tab, the last one included. That tab is cut off
            // before splitting, otherwise a row "a\tb\t" would give three cells, the last of them
            // empty.
            EXPECT_TRUE(line.endsWith('\t')) << line.toStdString();
            std::vector<std::string> cells;
            for (const QByteArray &c : line.left(line.size() - 1).split('\t'))
                cells.push_back(c.toStdString());
            lines.push_back(cells);
        }
        return lines;
    }

    /// Runs a Python snippet with the system interpreter; its standard output.
    static std::string python(const std::string &code)
    {
        QProcess process;
        process.start(QStringLiteral("/usr/bin/python3"),
                      {QStringLiteral("-c"), QString::fromStdString(code)});
        EXPECT_TRUE(process.waitForFinished(60000));
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        return process.readAllStandardOutput().toStdString();
    }

    // Reads an exported file back with the application's own loader and returns the first image
    // set in it, or null when nothing could be loaded. Tests assert the pointer before they look
    // at voxels.
    std::unique_ptr<SharedImageSet> load(const QString &name) const
    {
        auto loaded = IO::loadSharedImageSetsFromPath(out() + "/" + name, nullptr, nullptr);
        return loaded.empty() ? nullptr : std::move(loaded.front().image);
    }

    // Members are destroyed in reverse order, so the project goes before the temporary folders
    // that hold its files. Keep the directories declared first.
    QTemporaryDir projectDir, outDir;
    std::unique_ptr<Project> project;
    std::map<std::string, DataDescriptor *> byName;
};

TEST_F(ExportRun, NiftiFilesReadBackWithNibabelAndTheDataListHasItsColumns)
{
    // execute() returns the exit code, or a negative value when the interpreter can't be started.
    // Both a missing Python and a missing nibabel therefore skip the test.
    if (QProcess::execute("/usr/bin/python3", {"-c", "import nibabel"}) != 0)
        GTEST_SKIP() << "python3-nibabel is not installed";
    const auto result = run(options("NIFTI"));
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.exportedCount, 6);
    EXPECT_EQ(result.failedCount, 0);

    const auto list = dataList("data_list.txt");
    // One header and six datasets. The rows follow the project's order, so list[1] to list[5] are
    // ct1 to ct5 and list[6] is the picture.
    ASSERT_EQ(list.size(), 7u);
    EXPECT_EQ(list[0],
              (std::vector<std::string>{"#dataPath", "labelPath", "identifier", "originalDataPath",
                                        "Reviewed", "Quality", "Score", "license"}));
    const DataDescriptor &ct1 = *byName["ct1"];
    EXPECT_EQ(list[1],
              (std::vector<std::string>{"ct1.nii", "ct1-labels.nii", ct1.identifier().toStdString(),
                                        ct1.originalDataPath().toStdString(), "true", "good",
                                        "0.500000", "Open"}));
    // The three tag cells of ct2 joined into one string: "true", "poor" and "2.250000". Numbers
    // are written with six decimals.
    EXPECT_EQ(list[2][4] + list[2][5] + list[2][6], "truepoor2.250000");
    EXPECT_EQ(list[4][7], "/");  // ct4 has no licence
    EXPECT_EQ(list[6][0], "xray.nii");
    EXPECT_EQ(list[6][1], "/");                      // no label map, not marked annotated
    EXPECT_TRUE(written().count("ct5-labels.nii"));  // marked annotated: an empty label map

    const Eigen::Vector3i c = Testing::ballCentre();
    // The snippet prints one line for each of ct1 and ct3: shape, type, spacing, whether image and
    // label affines agree, the image at the ball's centre and at the origin, the label values
    // present, the voxel counts of labels 1 and 2, and the labels at the centre and at (5, 0, 7).
    const std::string report
        = python("import nibabel, numpy\n"
                 "for n in ['ct1', 'ct3']:\n"
                 "  img = nibabel.load('"
                 + file("")
                 + "' + n + '.nii')\n"
                   "  lab = nibabel.load('"
                 + file("")
                 + "' + n + '-labels.nii')\n"
                   "  a = numpy.asanyarray(img.dataobj); l = numpy.asanyarray(lab.dataobj)\n"
                   "  print(a.shape, a.dtype, img.header.get_zooms(), numpy.allclose(img.affine, "
                   "lab.affine),\n"
                   "        int(a["
                 + std::to_string(c.x()) + "," + std::to_string(c.y()) + "," + std::to_string(c.z())
                 + "]), int(a[0,0,0]), sorted(set(l.flatten().tolist())),\n"
                   "        int((l == 1).sum()), int((l == 2).sum()), int(l["
                 + std::to_string(c.x()) + "," + std::to_string(c.y()) + "," + std::to_string(c.z())
                 + "]), int(l[5,0,7]))\n");
    // The ball (radius 4 voxels, z spacing 2) is label 1, the row z = 7, y = 0 label 2.
    int ball = 0;
    // Counts the ball's voxels with the distance taken in voxel indices, ignoring the z spacing of
    // 2. A distance in millimetres would give a flatter shape and another count.
    for (int z = 0; z < 8; ++z)
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 32; ++x)
                ball += (Eigen::Vector3i(x, y, z) - c).cast<double>().norm() <= 4;
    // The 32 is the size of label 2: one row along x, 32 voxels wide, at y = 0 and z = 7. The
    // values 1000 and 100 are the image inside the ball and at the origin.
    const std::string line = "(32, 24, 8) int16 (1.0, 1.0, 2.0) True 1000 100 [0, 1, 2] "
                             + std::to_string(ball) + " 32 1 2\n";
    // Both volumes were built alike, so the two printed lines must be identical.
    EXPECT_EQ(report, line + line);
}

TEST_F(ExportRun, EveryFormatWritesWhatSuitsTheFixture)
{
    // The expected file names of ct2 for one format, and how many of the six datasets that format
    // can't take. DICOM has to remain the last case, because the validator check after the loop
    // reads the files that the last run left in the folder.
    struct Case
    {
        const char *format;
        const char *image;
        const char *labels;
        int failed;
    };
    // ct5's empty label map is written by every format, DICOM included (a segment without
    // voxels).
    for (const Case &c : {Case{"MetaImage", "ct2.mhd", "ct2-labels.mhd", 0},
                          Case{"Quarvex File", "ct2.qvf", "ct2-labels.qvf", 0},
                          Case{"NIFTI Compressed", "ct2.nii.gz", "ct2-labels.nii.gz", 0},
                          Case{"NRRD", "ct2.nrrd", "ct2-labels.nrrd", 0},
                          Case{"HDF5 File", "ct2.h5", "ct2-labels.h5", 0},
                          Case{"DICOM File", "ct2.dcm", "ct2-labels.dcm", 0}}) {
        SCOPED_TRACE(c.format);
        // Files of the previous format are removed, so that load() can't succeed on something an
        // earlier case wrote.
        QDir(out()).removeRecursively();
        QDir().mkpath(out());
        const auto result = run(options(c.format));
        ASSERT_TRUE(result.success);
        EXPECT_EQ(result.failedCount, c.failed);
        EXPECT_EQ(result.exportedCount, 6 - c.failed);
        auto image = load(c.image);
        auto labels = load(c.labels);
        ASSERT_TRUE(image && labels);
        const Eigen::Vector3i b = Testing::ballCentre();
        // The voxel is compared after toOriginal, not as it lies in memory. The check thus holds
        // for a format whose stored numbers differ from the original ones by the descriptor's
        // mapping.
        EXPECT_EQ(image->get()->descriptor().toOriginal(image->mem()->valueAt(b.x(), b.y(), b.z())),
                  1000);
        EXPECT_EQ(labels->mem()->valueAt(b.x(), b.y(), b.z()), 1);
        // A voxel in the row that carries label 2, so a swap or a loss of one of the two labels is
        // noticed.
        EXPECT_EQ(labels->mem()->valueAt(3, 0, 7), 2);
    }
    // DICOM files pass the standard's validator.
    if (std::system("command -v dciodvfy >/dev/null 2>&1") == 0) {
        for (const std::string &name : written()) {
            // The size test comes first because size() - 4 would wrap around for a shorter name
            // and substr would throw.
            if (name.size() < 4 || name.substr(name.size() - 4) != ".dcm")
                continue;
            std::string report;
            // 2>&1 joins the validator's error stream to the pipe, as popen with "r" reads only
            // standard output.
            FILE *pipe = ::popen(
                ("dciodvfy '" + file(QString::fromStdString(name)) + "' 2>&1").c_str(), "r");
            char buffer[4096];
            while (pipe && fgets(buffer, sizeof buffer, pipe))
                report += buffer;
            if (pipe)
                ::pclose(pipe);
            // An error counts where a line begins with "Error". This check finds it on the second
            // and later lines, and the rfind with position 0 below finds it at the very start of
            // the report. The word inside a line is not taken as a failure.
            EXPECT_EQ(report.find("\nError"), std::string::npos) << name << "\n" << report;
            EXPECT_NE(report.rfind("Error", 0), 0u) << name << "\n" << report;
        }
    }
    // A format that does not suit every chosen dataset: nothing exported, the options kept.
    QDir(out()).removeRecursively();
    QDir().mkpath(out());
    // The selection still contains the volumes, which PNG can't hold, so the whole run is refused
    // before the picture is written, although the picture alone would suit.
    const auto refused = run(options("PNG"));
    EXPECT_FALSE(refused.success);
    EXPECT_EQ(written(), (std::set<std::string>{"export_options.xml"}));
    // The same format for the 2D dataset alone.
    ProjectSortFilter view(*project);
    // The selection belongs to the view and not to the options, which is why this run passes a
    // view along with the CurrentlySelected setting.
    view.setSelection({byName["xray"]});
    ExportOptions png = options("PNG");
    png.filtering.selection = ExportOptions::FilteringOptions::CurrentlySelected;
    // The 0 picks the annotation layer whose settings are geometricAnnotations[0], changed in the
    // next statement.
    png.labelEncoding.activeExportType = {Export::AnnotationLayer, 0};
    png.labelEncoding.geometricAnnotations[0].mode = ExportOptions::LabelEncodingOptions::
        GeometricAnnotationsEncodingOptions::BoundingBoxesAsLabelMap;
    EXPECT_TRUE(run(png, &view).success);
    auto boxes = load(QStringLiteral("xray-labels.png"));
    ASSERT_TRUE(boxes);
    EXPECT_EQ(boxes->mem()->valueAt(2, 3, 0), 2);  // Box is type 1
    // The far corner of the second box, 6..15 x 8..20, is filled too, so the ends of a box are
    // inclusive. The next point, (20, 25), lies outside both boxes and stays 0.
    EXPECT_EQ(boxes->mem()->valueAt(15, 20, 0), 2);
    EXPECT_EQ(boxes->mem()->valueAt(20, 25, 0), 0);
}

// Runs three times into the same folder: landmarks as discs with the default values, then with
// changed values, then coordinates in a JSON file in place of a label map. Each run overwrites the
// files that share a name with those of the run before.
TEST_F(ExportRun, AnnotationsBecomeLabelsOrCoordinates)
{
    ExportOptions o = options("NIFTI");
    o.labelEncoding.activeExportType = {Export::AnnotationLayer, 0};
    o.filtering.exportOnlyLabeled = true;
    auto &marks = o.labelEncoding.geometricAnnotations[0];
    marks.radius = 2.0;
    auto result = run(o);
    EXPECT_EQ(result.exportedCount, 2);  // xray and ct5 (marked annotated)
    auto landmarks = load(QStringLiteral("xray-labels.nii"));
    ASSERT_TRUE(landmarks);
    // A label is the type's index plus one unless other values are set, so type 0 is written as 1.
    // The disc reaches from x = 5 to x = 7 with radius 2, and x = 8 is already background.
    EXPECT_EQ(landmarks->mem()->valueAt(5, 5, 0), 1);
    EXPECT_EQ(landmarks->mem()->valueAt(7, 5, 0), 1);  // within the 2 mm radius
    EXPECT_EQ(landmarks->mem()->valueAt(8, 5, 0), 0);
    EXPECT_EQ(landmarks->mem()->valueAt(30, 20, 0), 1);

    // Encoded values: Tip written as 4.
    marks.values = {4, 2, 3};
    run(o);
    EXPECT_EQ(load(QStringLiteral("xray-labels.nii"))->mem()->valueAt(5, 5, 0), 4);

    marks.mode = ExportOptions::LabelEncodingOptions::GeometricAnnotationsEncodingOptions::
        BoundingBoxesAsCornerCoordinates;
    result = run(o);
    EXPECT_TRUE(result.success);
    const auto list = dataList("data_list.txt");
    // The header, ct5 and the picture, so list[2] is the picture. Its label column names the JSON
    // file, as there is no label map in this mode.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[2][1], "xray-annotations.json");
    EXPECT_TRUE(QFile::exists(out() + "/xray-annotations.json"));
}

TEST_F(ExportRun, CoordinatesOfAFlippedPictureStayOnWhatTheyMark)
{
    // The picture is written with its rows reversed (value x + y at the source's (x, y)); the
    // coordinates must name the pixels that now show what the landmarks and boxes mark.
    ExportOptions o = options("NIFTI");
    o.labelEncoding.activeExportType = {Export::AnnotationLayer, 0};
    o.labelEncoding.geometricAnnotations[0].mode = ExportOptions::LabelEncodingOptions::
        GeometricAnnotationsEncodingOptions::LandmarksAsCoordinates;
    // Makes the writer reverse the rows, so a coordinate copied unchanged from the project would
    // point at the mirrored row.
    o.keepOrientationY = false;
    ASSERT_TRUE(run(o).success);
    auto picture = load(QStringLiteral("xray.nii"));
    ASSERT_TRUE(picture);
    QFile file(out() + "/xray-annotations.json");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Reads the exported picture at an exported coordinate. As the source value at (x, y) is x +
    // y, the number read tells whether the coordinate still names the marked pixel, without the
    // test having to compute the flip itself.
    const auto valueAt = [&picture](const QJsonValue &pixel) {
        const QJsonArray p = pixel.toArray();
        return int(picture->mem()->valueAt(int(std::lround(p[0].toDouble())),
                                           int(std::lround(p[1].toDouble())), 0));
    };
    // Multisets, because the order of the annotations in the file is not part of the check but a
    // value occurring twice has to count twice.
    std::multiset<int> landmarks, corners;
    for (const QJsonValue &a : QJsonDocument::fromJson(file.readAll())["annotations"].toArray()) {
        const QJsonValue pixel = a["coordinates"]["imageSpace"];
        // A landmark's position is a plain array, while a box has an object with two named
        // corners.
        if (pixel.isArray()) {
            landmarks.insert(valueAt(pixel));
            continue;
        }
        corners.insert(valueAt(pixel["lowerLeftFront"]));
        corners.insert(valueAt(pixel["upperRightBack"]));
        // Reversing the rows turns the upper edge into the lower one, so the corners have to be
        // sorted anew. After that the lower left corner still has the smaller y.
        EXPECT_LT(pixel["lowerLeftFront"][1].toDouble(), pixel["upperRightBack"][1].toDouble());
    }
    // Landmarks at (5, 5) and (30, 20); boxes over 2..9 x 3..12 and 6..15 x 8..20.
    EXPECT_EQ(landmarks, (std::multiset<int>{10, 50}));
    // For the box 2..9 x 3..12 the new lower left corner shows source pixel (2, 12), value 14, and
    // the upper right shows (9, 3), value 12. Corners flipped one by one without sorting would
    // give 2 + 3 and 9 + 12.
    EXPECT_EQ(corners, (std::multiset<int>{2 + 12, 9 + 3, 6 + 20, 15 + 8}));
}

// Each landmark becomes a smooth spot in a float image, in the channel given by its type's encoded
// value: value 3 goes to channel index 2. Boxes are not drawn in this mode.
TEST_F(ExportRun, LandmarksAsBlobChannelsFollowTheEncodedValues)
{
    ExportOptions o = options("Quarvex File");
    o.labelEncoding.activeExportType = {Export::AnnotationLayer, 0};
    // The datasets are chosen by the filter in the options here, so no view is needed. The filter
    // keeps datasets with the boolean tag at index 0, and the picture is among them.
    o.filtering.selection = ExportOptions::FilteringOptions::MatchingFilter;
    o.filtering.customDataFilter.setBoolFilter(0, TagFilterState::With);
    auto &marks = o.labelEncoding.geometricAnnotations[0];
    marks.mode = ExportOptions::LabelEncodingOptions::GeometricAnnotationsEncodingOptions::
        LandmarksAsMultiChannelBlobs;
    marks.radius = 3.0;
    marks.values = {3, 0, 0};  // Tip into the third channel
    ASSERT_TRUE(run(o).success);
    auto blobs = load(QStringLiteral("xray-labels.qvf"));
    ASSERT_TRUE(blobs);
    const ImageDescriptor &d = blobs->get()->descriptor();
    EXPECT_EQ(d.pixelType, PixelType::Float);
    ASSERT_EQ(d.channels, 3);
    EXPECT_FLOAT_EQ(float(blobs->mem()->valueAt(5, 5, 0, 2)), 1.0f);
    // The spot is 1 at the landmark and falls off around it, so two pixels away the value lies
    // strictly between 0 and 1. A filled disc would give 1 here.
    EXPECT_GT(blobs->mem()->valueAt(7, 5, 0, 2), 0.0);
    EXPECT_LT(blobs->mem()->valueAt(7, 5, 0, 2), 1.0);
    // No type is encoded as 1, so the first channel stays empty. The last check is beyond the
    // radius of both landmarks, where the spot has been cut to exactly 0.
    EXPECT_EQ(blobs->mem()->valueAt(5, 5, 0, 0), 0.0);
    EXPECT_EQ(blobs->mem()->valueAt(20, 25, 0, 2), 0.0);
}

// With tag encoding the label map is constant: the value of the first encoding whose filter
// matches the dataset. A dataset that matches none gets no label file, and its label cell is "/".
TEST_F(ExportRun, TagsBecomeOneValuePerFrame)
{
    ExportOptions o = options("NIFTI");
    o.labelEncoding.tags.resize(1);
    auto &encodings = o.labelEncoding.tags[0].encodings;
    encodings.resize(2);
    // The filters are laid out for the project's tag types first, and then a single tag is
    // narrowed by its index: 1 is the quality, 0 the reviewed mark.
    encodings[0].filter.setEmptyFilters(project->tagSystem().tagTypes());
    encodings[0].filter.setEnumFilter(1, {1});  // poor
    encodings[0].value = 7;
    encodings[1].filter.setEmptyFilters(project->tagSystem().tagTypes());
    encodings[1].filter.setBoolFilter(0, TagFilterState::With);
    encodings[1].value = 3;
    o.labelEncoding.activeExportType = {Export::TagsEncoding, 0};
    ASSERT_TRUE(run(o).success);
    // Voxel (0, 0, 0) is background in the drawn label maps, so a tag value found there can't come
    // from the ball. The result is -1 when no label file was written.
    const auto value = [&](const char *name) {
        auto labels = load(QString::fromLatin1(name) + "-labels.nii");
        return labels ? int(labels->mem()->valueAt(0, 0, 0)) : -1;
    };
    EXPECT_EQ(value("ct2"), 7);  // poor and reviewed: the first entry decides
    EXPECT_EQ(value("ct1"), 3);
    EXPECT_EQ(value("ct3"), -1);  // matches neither: no label file
    // Row 3 is ct3, the dataset without a matching encoding.
    EXPECT_EQ(dataList("data_list.txt")[3][1], "/");
}

TEST_F(ExportRun, SplitsWriteOneListPairPerSplitOrFold)
{
    ExportOptions o = options("NIFTI");
    o.splitDatasets = true;
    // Half of six datasets train and half validate, in two independent draws, so each list has a
    // header and three rows.
    o.splitting.splitProportion = 50;
    o.splitting.splitNumber = 2;
    auto result = run(o);
    EXPECT_EQ(result.exportedCount, 6);
    const auto first = dataList("data_list_training_1.txt");
    EXPECT_EQ(first.size(), 4u);  // header and three datasets
    EXPECT_EQ(dataList("data_list_validation_1.txt").size(), 4u);
    EXPECT_TRUE(written().count("data_list_validation_2.txt"));
    EXPECT_FALSE(written().count("data_list.txt"));
    // Running again with unchanged options must give the same rows in the same order, which keeps
    // a training set reproducible.
    run(o);
    EXPECT_EQ(dataList("data_list_training_1.txt"), first);  // same seed, same sets

    // Three folds over six datasets: each fold validates two and trains on the other four, giving
    // 3 and 5 lines with the header.
    o.splitting.splitMode = ExportOptions::SplittingOptions::CrossValidation;
    o.splitting.foldsNumber = 3;
    result = run(o);
    std::multiset<std::string> validated;
    for (int k = 1; k <= 3; ++k) {
        const auto rows = dataList(QStringLiteral("data_list_validation_%1.txt").arg(k));
        ASSERT_EQ(rows.size(), 3u);
        for (size_t r = 1; r < rows.size(); ++r)
            validated.insert(rows[r][0]);
        EXPECT_EQ(dataList(QStringLiteral("data_list_training_%1.txt").arg(k)).size(), 5u);
    }
    // The folds validate 3 x 2 = 6 rows in all. Six distinct names among them mean that each
    // dataset is validated exactly once.
    EXPECT_EQ(std::set<std::string>(validated.begin(), validated.end()).size(), 6u);

    // Tags: reviewed datasets train, poor ones validate; ct2 is both and counted once.
    o.splitting.splitMode = ExportOptions::SplittingOptions::Tags;
    o.splitting.trainingSetFilter.setBoolFilter(0, TagFilterState::With);
    o.splitting.validationSetFilter.setEnumFilter(1, {1});
    // Four datasets are reviewed and two are poor. With ct2 in both groups that makes 4 + 2 - 1 =
    // 5 exported datasets, and ct3 is in neither.
    result = run(o);
    EXPECT_EQ(dataList("data_list_training_1.txt").size(), 5u);
    EXPECT_EQ(dataList("data_list_validation_1.txt").size(), 3u);
    EXPECT_EQ(result.exportedCount, 5);
}

// Crosses formats with option layouts and checks two rules for each pair: the files on disk are
// exactly those named in the data lists, and exportedCount equals the number of distinct records
// in a single split.
TEST_F(ExportRun, EveryWrittenFileIsNamedByADataListAndCountedOnce)
{
    // Beside the fixture's volumes, the labelled picture and the unlabelled ct5: a three-image
    // series labelled in its second image.
    {
        SharedImageSet series;
        for (int f = 0; f < 3; ++f)
            series.add(std::make_shared<SharedImage>(
                TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UInt8, 20, 10))));
        Import::Entry entry;
        entry.path = projectDir.filePath(QStringLiteral("series.nii"));
        entry.name = "series";
        // The images are handed over directly, so series.nii is just the entry's path and no such
        // file is created by this test.
        ASSERT_EQ(project->import(entry, true, &series, nullptr, nullptr).importedDatasets, 1);
        DataDescriptor *added = project->descriptors().back().get();
        auto labels = Seg::createCompatibleLabelMap(*added->loadImage(nullptr));
        // Label maps are 8-bit here, which the unchecked cast depends on. Image index 1 is the
        // second of the series, so the first and third stay without labels.
        static_cast<TypedImage<uint8_t> &>(*labels->get(1)->mem()).at(2, 2, 0) = 1;
        ASSERT_TRUE(added->pixelwise(0)->saveLabelMap(*labels, true, "", nullptr));
    }
    using Splitting = ExportOptions::SplittingOptions;
    using Mode = ExportOptions::LabelEncodingOptions::GeometricAnnotationsEncodingOptions::Mode;
    // A named change to the options. It is applied to fresh options for each format, so layouts
    // don't influence one another.
    struct Layout
    {
        const char *name;
        std::function<void(ExportOptions &)> set;
    };
    const Layout layouts[] = {
        {"plain", [](ExportOptions &) {}},
        {"frames apart", [](ExportOptions &o) { o.splitMultiImages = true; }},
        {"only labelled frames",
         [](ExportOptions &o) {
             o.filtering.exportOnlyLabeledFrames = true;
             o.splitMultiImages = true;
         }},
        {"label maps only", [](ExportOptions &o) { o.exportLabelmapOnly = true; }},
        {"one file", [](ExportOptions &o) { o.exportSingleFile = true; }},
        {"numbered", [](ExportOptions &o) { o.useDatasetNameAsFilename = false; }},
        {"annotations as coordinates",
         [](ExportOptions &o) {
             o.labelEncoding.activeExportType = {Export::AnnotationLayer, 0};
         }},
        {"boxes as labels",
         [](ExportOptions &o) {
             o.labelEncoding.activeExportType = {Export::AnnotationLayer, 0};
             o.labelEncoding.geometricAnnotations[0].mode = Mode::BoundingBoxesAsLabelMap;
         }},
        {"tags",
         [](ExportOptions &o) {
             // A tag encoding without any entries, so no dataset matches and none gets a label
             // file.
             o.labelEncoding.tags.resize(1);
             o.labelEncoding.activeExportType = {Export::TagsEncoding, 0};
         }},
        {"random splits",
         [](ExportOptions &o) {
             o.splitDatasets = true;
             o.splitting.splitNumber = 2;
         }},
        {"folds",
         [](ExportOptions &o) {
             o.splitDatasets = true;
             o.splitting.splitMode = Splitting::CrossValidation;
             o.splitting.foldsNumber = 3;
         }},
        // Reviewed datasets train and poor ones validate: ct3 is neither.
        {"tag split",
         [](ExportOptions &o) {
             o.splitDatasets = true;
             o.splitting.splitMode = Splitting::Tags;
             o.splitting.trainingSetFilter.setBoolFilter(0, TagFilterState::With);
             o.splitting.validationSetFilter.setEnumFilter(1, {1});
         }},
        {"tag split, training only",
         [](ExportOptions &o) {
             o.splitDatasets = true;
             o.splitting.splitMode = Splitting::Tags;
             // The validation filter is left unset, so this split has a training side only.
             o.splitting.trainingSetFilter.setBoolFilter(0, TagFilterState::With);
             o.splitMultiImages = true;
         }},
    };
    for (const char *format : {"NIFTI", "MetaImage", "Quarvex File", "DICOM File", "HDF5 File"}) {
        for (const Layout &layout : layouts) {
            SCOPED_TRACE(std::string(format) + ", " + layout.name);
            // Both checks below look at the whole folder, so files of the previous format and
            // layout have to go first.
            QDir(out()).removeRecursively();
            QDir().mkpath(out());
            ExportOptions o = options(format);
            layout.set(o);
            // What the page offers: one file only where the format holds image and labels
            // together, and the images of a series apart where a file holds one.
            if (o.exportSingleFile && !o.imageFormat->supportsSingleFile)
                continue;
            // Applied after the layout, so that it overrides layouts that keep the images of a
            // series in one file.
            if (!o.imageFormat->supportsMultipleImages)
                o.splitMultiImages = true;
            const auto result = run(o);
            ASSERT_TRUE(result.success);
            EXPECT_EQ(result.failedCount, 0);
            // A set, because a file is named repeatedly when its dataset occurs in several splits
            // or folds.
            std::set<std::string> listed;
            std::set<std::string> firstSplit;  // the records the count stands for
            for (const std::string &name : written()) {
                if (name.rfind("data_list", 0) != 0)
                    continue;
                const auto rows = dataList(QString::fromStdString(name));
                for (size_t r = 1; r < rows.size(); ++r) {
                    // Columns 0 and 1 are the image and the label file. A "/" stands for none and
                    // is not a file name.
                    for (size_t c : {0, 1})
                        if (rows[r][c] != "/")
                            listed.insert(rows[r][c]);
                    // Further splits and folds hold the same datasets dealt out differently, so
                    // only the first is counted. Its training and validation lists share one set,
                    // and a dataset standing in both, such as ct2 in the tag split, collapses into
                    // one record.
                    if (name == "data_list.txt" || name.find("_1.txt") != std::string::npos)
                        firstSplit.insert(rows[r][0] + "\t" + rows[r][1] + "\t" + rows[r][2]);
                }
            }
            std::set<std::string> files;
            for (const std::string &name : written()) {
                // A MetaImage header names the file of its voxels beside it.
                const QString data = QString::fromStdString(name);
                // chopped(5) removes ".zraw", so ct2.zraw is passed over when ct2.mhd is there. A
                // voxel file without its header stays in the set and fails the comparison.
                if (data.endsWith(QLatin1String(".zraw"))
                    && written().count(data.chopped(5).toStdString() + ".mhd"))
                    continue;
                if (name != "export_options.xml" && name.rfind("data_list", 0) != 0)
                    files.insert(name);
            }
            // Equality works in both directions: a file that no list names fails, and so does a
            // listed name without a file.
            EXPECT_EQ(files, listed);
            EXPECT_EQ(size_t(result.exportedCount), firstSplit.size());
        }
    }
}

// The expected names follow the project's order. ct1 keeps "scan" and ct2 becomes "scan_2"; ct3,
// really called "scan_2", then finds its name taken and becomes "scan_2_2". A slash turns into
// "_", and ".." becomes "_" so that it can't lead to the parent folder.
TEST_F(ExportRun, UnsafeAndRepeatedNamesStayInsideTheFolderAndApart)
{
    const char *names[] = {"scan", "scan", "scan_2", "a/b", ".."};
    const char *datasets[] = {"ct1", "ct2", "ct3", "ct4", "ct5"};
    for (int i = 0; i < 5; ++i)
        byName[datasets[i]]->requestNameChange(QString::fromLatin1(names[i]));
    // Tabs and line breaks would split the data list's cells and lines.
    byName["xray"]->requestNameChange(QStringLiteral("x\tr\ra\ny"));
    // Taken before the run and compared after it. An "a/b" or ".." used as a path could otherwise
    // create files beside the output folder unnoticed.
    const QStringList outside
        = QDir(outDir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    ExportOptions o = options("NIFTI");
    o.exportLabelmapOnly = false;
    ASSERT_TRUE(run(o).success);
    for (const char *expected : {"scan.nii", "scan_2.nii", "scan_2_2.nii", "a_b.nii", "_.nii",
                                 "scan_2_2-labels.nii", "_-labels.nii", "x_r_a_y.nii"})
        EXPECT_TRUE(written().count(expected)) << expected;
    EXPECT_EQ(QDir(outDir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), outside);
    const auto list = dataList("data_list.txt");
    ASSERT_EQ(list.size(), 7u);
    // Eight cells in each row, the header included, show that the tab in the picture's name was
    // replaced. The seven lines asserted above show the same for its line breaks.
    for (const auto &row : list)
        EXPECT_EQ(row.size(), 8u);
    // Every file the data list names is the one on disk.
    for (size_t r = 1; r < list.size(); ++r) {
        for (size_t c : {0, 1}) {
            if (list[r][c] != "/") {
                EXPECT_TRUE(written().count(list[r][c])) << list[r][c];
            }
        }
    }
    EXPECT_EQ(list[6][0], "x_r_a_y.nii");
}

TEST_F(ExportRun, ADataListThatCannotBeWrittenFailsTheRun)
{
    // A folder with the list's name makes opening the file for writing fail, whatever rights the
    // user running the test has.
    QDir().mkpath(out() + "/data_list.txt");
    // Has to exist before the run starts, as it collects the messages logged during its lifetime.
    Testing::LogCapture log;
    const auto result = run(options("NIFTI"));
    EXPECT_FALSE(result.success);
    EXPECT_TRUE(log.contains(Log::Error, "", "Could not write " + file("data_list.txt")));
}

TEST_F(ExportRun, RefusedRunsWriteNothing)
{
    ExportOptions o = options("NIFTI");
    // Leaves one label layer of the project without an encoding entry, so the options no longer
    // fit the project.
    o.labelEncoding.pixelwise.pop_back();
    EXPECT_FALSE(run(o).success);
    o = options("NIFTI");
    // The output folder must exist already; the run doesn't create it. Since written() lists
    // folders as well, a "missing" folder made by the run would be found below.
    o.outputFolder = out() + "/missing";
    EXPECT_FALSE(run(o).success);
    // Not even export_options.xml is written here, unlike the refusal for an unsuitable format,
    // where the options are kept.
    EXPECT_TRUE(written().empty());
}

TEST_F(ExportRun, CancelKeepsWhatWasWrittenAndListsIt)
{
    Testing::RecordingProgress progress;
    progress.cancelAt("Computing...", 10);  // while the third dataset is prepared
    const auto result = run(options("NIFTI"), nullptr, &progress);
    // Cancelling is not a failure: success stays true and canceled tells the difference. The list
    // then has the header, ct1 and ct2, so what was written can still be used.
    EXPECT_TRUE(result.success);
    EXPECT_TRUE(result.canceled);
    const auto list = dataList("data_list.txt");
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[2][0], "ct2.nii");
    EXPECT_FALSE(written().count("ct3.nii"));
}

TEST_F(ExportRun, RunsOnAWorkerThread)
{
    Testing::RecordingProgress progress;
    progress.cancelAt("Computing...", 5);  // when the second dataset starts
    Export::ExportResult result;
    // Options are built and the export is run entirely on the worker. join() comes before the
    // result is read, which makes reading it from the test's thread well defined.
    std::thread worker([&] { result = run(options("NIFTI Compressed"), nullptr, &progress); });
    worker.join();
    EXPECT_TRUE(result.success);
    EXPECT_TRUE(result.canceled);
    EXPECT_EQ(result.exportedCount, 1);
    EXPECT_TRUE(written().count("ct1-labels.nii.gz"));
}

TEST_F(ExportRun, RegionOfInterestCropsTheLabelsAlsoWithoutImages)
{
    // The region is stored as margins cut from the low and the high side. 32 - 11 - 11 = 10
    // columns and 24 - 7 - 7 = 10 rows remain, with all 8 slices.
    DataDescriptor::WriteBack(*byName["ct1"]).setRoi({11, 7, 0}, {11, 7, 0});
    ExportOptions o = options("NIFTI");
    o.exportOnlyROI = true;
    o.exportLabelmapOnly = true;
    ASSERT_TRUE(run(o).success);
    auto labels = load(QStringLiteral("ct1-labels.nii"));
    ASSERT_TRUE(labels);
    EXPECT_EQ(labels->get()->descriptor().width, 10);
    EXPECT_EQ(labels->get()->descriptor().height, 10);
    // The crop shifts indices by the low margin: 16 - 11 = 5, 12 - 7 = 5, and z stays 4.
    EXPECT_EQ(labels->mem()->valueAt(5, 5, 4), 1);  // the ball's centre, moved with the crop
    EXPECT_FALSE(written().count("ct1.nii"));
    EXPECT_EQ(dataList("data_list.txt")[1][0], "/");
}

TEST_F(ExportRun, AScriptWithoutPythonStopsTheRunAndItsCopyIsReplaced)
{
    QTemporaryDir scripts;
    const QString first = scripts.filePath("first.py"), second = scripts.filePath("second.py");
    // The two scripts do the same and differ only in the brackets, so the bytes of the copy tell
    // which of them it came from.
    for (const auto &[path, text] : {std::pair{first, "def process(i, l): return i, l\n"},
                                     std::pair{second, "def process(i, l): return (i, l)\n"}}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    ExportOptions o = options("NIFTI");
    o.runScript = true;
    o.scriptPath = first;
    auto result = run(o);
    EXPECT_EQ(result.scriptError, QStringLiteral("Python support is not available."));
    EXPECT_EQ(result.exportedCount, 0);
    // Without Python the run stops before any dataset is exported and writes no data list, but the
    // script has already been copied into the folder.
    EXPECT_FALSE(written().count("data_list.txt"));
    o.scriptPath = second;
    // The folder already holds the first script's copy. QFile::copy refuses an existing target, so
    // the old copy has to be removed or overwritten for the second script to arrive.
    run(o);
    QFile copy(out() + "/export_script.py");
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), QByteArray("def process(i, l): return (i, l)\n"));
}

#ifdef QVX_PYTHON_EMBED

// The pre-processing script in the interpreter that the application's start-up brings up.
class ScriptedExport : public ExportRun
{
protected:
    void SetUp() override
    {
        ::setenv("QUARVEX_DISABLE_PYTHON", "0", 1);
        Vindra::setUpPython();
        // A fatal failure here leaves SetUp at once, and googletest then skips the test body, so
        // no test runs a script without an interpreter.
        ASSERT_NE(Utils::g_pythonInterpreter, nullptr);
        ExportRun::SetUp();
    }

    // Both globals belong to the whole process. Clearing them lets a later test without scripting,
    // such as the one that expects the message about missing Python support, find no interpreter.
    void TearDown() override
    {
        Utils::g_pythonInterpreter = nullptr;
        Utils::g_pythonBridge.reset();
    }

    // Writes the code to pre.py and returns options that run it. There is a single script file per
    // test: a second call replaces its contents, also for options returned earlier.
    ExportOptions scripted(const char *code)
    {
        const QString path = scripts.filePath(QStringLiteral("pre.py"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(code);
        file.close();
        ExportOptions o = options("NIFTI");
        o.runScript = true;
        o.scriptPath = path;
        return o;
    }

    /// Every file of the folder with its bytes, but the options and the script copy.
    std::map<std::string, QByteArray> contents(const QString &folder) const
    {
        std::map<std::string, QByteArray> result;
        for (const QString &name : QDir(folder).entryList(QDir::Files)) {
            if (name == "export_options.xml" || name == "export_script.py")
                continue;
            QFile file(folder + "/" + name);
            EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
            result[name.toStdString()] = file.readAll();
        }
        return result;
    }

    QTemporaryDir scripts;
};

TEST_F(ScriptedExport, AnIdentityScriptWritesWhatAnExportWithoutItWrites)
{
    ExportOptions plain = options("NIFTI");
    // The plain export goes to a sibling folder, so that the scripted run can't overwrite the
    // files it is compared with.
    plain.outputFolder = outDir.filePath(QStringLiteral("plain"));
    QDir().mkpath(plain.outputFolder);
    ASSERT_TRUE(run(plain).success);

    const auto result
        = run(scripted("def process(input, labels=None):\n    return input, labels\n"));
    EXPECT_EQ(result.scriptError, QString());
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.exportedCount, 6);
    const auto expected = contents(plain.outputFolder);
    // Two empty folders would compare equal as well, so a label file and an image are required
    // first. The comparison that follows is byte for byte.
    EXPECT_TRUE(expected.count("ct1-labels.nii") && expected.count("xray.nii"));
    EXPECT_EQ(contents(out()), expected);
}

TEST_F(ScriptedExport, AScriptThatScalesVoxelsChangesTheWrittenImages)
{
    // frame[:] assigns into the existing array. Writing "frame = frame * 2" would only rebind the
    // loop's name and leave the voxels unchanged.
    const auto result = run(scripted("def process(input, labels=None):\n"
                                     "    for frame in input.frames:\n"
                                     "        frame[:] = frame * 2\n"
                                     "    return input, labels\n"));
    ASSERT_EQ(result.scriptError, QString());
    ASSERT_TRUE(result.success);
    const auto ct = load(QStringLiteral("ct1.nii"));
    const auto labels = load(QStringLiteral("ct1-labels.nii"));
    ASSERT_TRUE(ct && labels);
    const Eigen::Vector3i ball = Testing::ballCentre();
    // 1000 in the ball and 100 around it are doubled, while the label keeps its 1. In the picture
    // the value at (3, 0) is 3 + 0, so 6 is expected.
    EXPECT_EQ(ct->mem()->valueAt(ball.x(), ball.y(), ball.z()), 2000);
    EXPECT_EQ(ct->mem()->valueAt(0, 0, 0), 200);
    EXPECT_EQ(labels->mem()->valueAt(ball.x(), ball.y(), ball.z()), 1);
    const auto xray = load(QStringLiteral("xray.nii"));
    ASSERT_TRUE(xray);
    EXPECT_EQ(xray->mem()->valueAt(3, 0, 0), 6);
}

// The run ends at the failing dataset: the earlier datasets' files stay, nothing later is
// written and no data list claims an export that did not finish.
TEST_F(ScriptedExport, ScriptErrorsStopTheExportWithTheirMessage)
{
    struct Case
    {
        const char *name;
        const char *code;
        const char *error;    // what scriptError starts with
        const char *written;  // the last image file written before the failing dataset
    };
    // Arrays are indexed slice first, so shape[0] is 8 for the volumes and 1 for the picture. The
    // first two scripts therefore fail at the last dataset, with ct1 to ct5 already written, while
    // the other two fail at the first.
    const Case cases[] = {
        {"a Python exception on the flat image (the last dataset)",
         "def process(input, labels=None):\n"
         "    if input.frames[0].shape[0] == 1:\n"
         "        raise ValueError('flat images are not wanted')\n"
         "    return input, labels\n",
         "ValueError: flat images are not wanted", "ct5.nii"},
        {"not a pair",
         "def process(input, labels=None):\n"
         "    return input if input.frames[0].shape[0] == 1 else (input, labels)\n",
         "Python algorithm must return a pair of images and labels", "ct5.nii"},
        {"labels of two channels",
         "import numpy, quarvex\n"
         "def process(input, labels=None):\n"
         "    return input, quarvex.SharedImageSet(numpy.zeros((8, 24, 32, 2), numpy.uint8))\n",
         "Invalid Python output: labels must be single channel", nullptr},
        {"no process", "x = 1\n", "TypeError: 'NoneType' object is not callable", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(out()).removeRecursively();
        QDir().mkpath(out());
        const auto result = run(scripted(c.code));
        // Only the start is compared, which leaves room for further text after the message.
        EXPECT_TRUE(result.scriptError.startsWith(QString::fromUtf8(c.error)))
            << result.scriptError.toStdString();
        // The count is 0 even where five datasets had their files written before the script
        // failed.
        EXPECT_EQ(result.exportedCount, 0);
        EXPECT_FALSE(written().count("data_list.txt"));
        EXPECT_FALSE(written().count("xray.nii"));
        // A null name marks a script that fails at the first dataset, so not even ct1 may be
        // there.
        if (c.written) {
            EXPECT_TRUE(written().count(c.written));
        } else {
            EXPECT_FALSE(written().count("ct1.nii"));
        }
    }
}

/// Progress whose Cancel is pressed from outside, at any moment (as the page's Cancel button).
class CancelButtonProgress final : public Progress
{
public:
    // Tasks are detached while this class's override and flag still exist. When the base
    // destructor runs, both are already gone.
    ~CancelButtonProgress() override { detachAllTasks(); }

    // Atomic because the test's thread sets it while the exporting thread reads it.
    std::atomic<bool> pressed{false};

protected:
    bool isTaskCanceledExternally(const Task *) const override { return pressed.load(); }
};

TEST_F(ScriptedExport, CancelStopsAnEndlessScriptAndTheRunEndsCancelled)
{
    // The script marks that it runs, then never returns on the second dataset.
    const QString marker = scripts.filePath(QStringLiteral("running"));
    // The top level adds one to a count that it reads back from its own globals. The test relies
    // on the script being run anew for each dataset in the same globals: the first sees 1 and
    // returns, the second sees 2 and loops.
    const std::string code = "import os\n"
                             "seen = globals().get('seen', 0) + 1\n"
                             "def process(input, labels=None):\n"
                             "    if seen >= 2:\n"
                             "        open("
                             + ("'" + marker.toStdString() + "'")
                             + ", 'w').close()\n"
                               "        while True:\n"
                               "            pass\n"
                               "    return input, labels\n";
    CancelButtonProgress progress;
    Export::ExportResult result;
    // The export runs on a second thread because the script doesn't return by itself, and this
    // thread has to press Cancel meanwhile.
    std::thread worker([&] { result = run(scripted(code.c_str()), nullptr, &progress); });
    // The marker is created just before the endless loop. Waiting for it makes sure that the
    // cancel meets a script in progress and not a moment between two datasets.
    while (!QFileInfo::exists(marker))
        std::this_thread::yield();
    progress.pressed = true;
    worker.join();
    EXPECT_TRUE(result.canceled);
    // Breaking off the script must be reported as a cancel, not as an error of the script.
    EXPECT_TRUE(result.scriptError.isEmpty()) << result.scriptError.toStdString();
    EXPECT_EQ(result.exportedCount, 1);
    const auto list = dataList("data_list.txt");
    ASSERT_EQ(list.size(), 2u);  // the header and the dataset done before
    EXPECT_TRUE(written().count(list[1][0])) << list[1][0];
    // Python goes on working for the next run.
    QFile::remove(marker);
    const auto again
        = run(scripted("def process(input, labels=None):\n    return input, labels\n"));
    EXPECT_TRUE(again.scriptError.isEmpty()) << again.scriptError.toStdString();
    EXPECT_FALSE(again.canceled);
}

#endif

}  // namespace

namespace {

// One 2D dataset of three frames (20 x 10, value 10·frame) in a project with one label layer.
class MultiFrameExport : public ::testing::Test
{
protected:
    // The frames are written to a NIfTI file and imported from there, so the dataset is one that a
    // user could have opened. Each frame has a constant value, 0, 10 or 20, and any single pixel
    // tells which one it is.
    void SetUp() override
    {
        auto image = std::make_unique<SharedImageSet>();
        for (int f = 0; f < 3; ++f) {
            auto pixels = TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UInt8, 20, 10));
            pixels->fill(uint8_t(10 * f));
            image->add(std::make_shared<SharedImage>(std::move(pixels)));
        }
        const QString source = dir.filePath("frames.nii");
        NiftiIoAlgorithm writer(DataList{image.get()});
        writer.setLocation(source.toStdString());
        writer.compute();
        ASSERT_EQ(writer.status(), 0);
        project = Testing::SampleProjectBuilder(dir.filePath("project"))
                      .projectType(ProjectType::PixelwiseSegmentation)
                      .labelLayer(QStringLiteral("Organs"), QStringLiteral("organs"))
                      .build();
        Import::Entry entry;
        entry.path = source;
        entry.name = "frames";
        ASSERT_EQ(project->import({entry}, true, LayersToModify::All, nullptr).importedDatasets, 1);
        dataset = project->descriptors().front().get();
        QDir().mkpath(out());
    }

    QString out() const { return dir.filePath("out"); }

    /// The frameNumber cells of the data list's rows.
    std::vector<std::string> frameNumbers(const ExportOptions &options)
    {
        // The result is kept in the member, so a test can read further counts of the same run
        // afterwards.
        result = Export::exportData(*project, nullptr, options, nullptr);
        EXPECT_TRUE(result.success);
        QFile f(out() + "/data_list.txt");
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        std::vector<std::string> cells;
        const QList<QByteArray> lines = f.readAll().split('\n');
        // Starts after the header. A line ends with a tab, so splitting leaves an empty last part
        // and the last real column is at size - 2: "a\tb\t" gives three parts, and index 1 is "b".
        for (int i = 1; i < lines.size(); ++i)
            if (!lines[i].isEmpty())
                cells.push_back(
                    lines[i].split('\t').at(lines[i].split('\t').size() - 2).toStdString());
        return cells;
    }

    QTemporaryDir dir;
    std::unique_ptr<Project> project;
    // Owned by the project; valid as long as the project keeps this dataset.
    DataDescriptor *dataset = nullptr;
    Export::ExportResult result;
};

TEST_F(MultiFrameExport, FrameNumbersCountFromOneInEveryBranch)
{
    ExportOptions options = Testing::fixtureOptions(*project, "NIFTI", out());
    // Files keep their numbered names here, as the dataset name is not switched on: the dataset is
    // "0", followed by "_" and the frame.
    options.splitMultiImages = true;
    EXPECT_EQ(frameNumbers(options), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_TRUE(QFile::exists(out() + "/0_2.nii"));
    EXPECT_FALSE(QFile::exists(out() + "/0_2-labels.nii"));  // no label map yet

    options.filtering.exportOnlyLabeledFrames = true;
    {
        SCOPED_TRACE("a label map with labels in the second frame only");
        auto image = dataset->loadImage(nullptr);
        auto labels = Seg::createCompatibleLabelMap(*image);
        static_cast<TypedImage<uint8_t> &>(*labels->get(1)->mem()).at(4, 4, 0) = 1;
        ASSERT_TRUE(dataset->pixelwise(0)->saveLabelMap(*labels, true, "", nullptr));
        // A frame keeps its number from the series when others are left out: the single exported
        // frame is listed as 2, not renumbered to 1. The two frames dropped are counted as
        // unlabelled.
        EXPECT_EQ(frameNumbers(options), (std::vector<std::string>{"2"}));
        EXPECT_EQ(result.unlabelledImageCount, 2);
    }
    {
        SCOPED_TRACE("no labels at all, the third frame marked annotated");
        options.labelEncoding.tags.resize(1);  // no encoding: no dataset gets a label
        options.labelEncoding.activeExportType = {Export::TagsEncoding, 0};
        // The index counts from zero, so 2 is the frame listed as "3". The label map saved above
        // plays no part, because the active export type is now the tags.
        dataset->considerFrameAnnotated(2, true);
        EXPECT_EQ(frameNumbers(options), (std::vector<std::string>{"3"}));
    }
}

TEST_F(MultiFrameExport, ADatasetNamedLikeAnotherDatasetsFileGetsFilesOfItsOwn)
{
    // Named like the file of the split dataset's second frame, and like a label file.
    for (const char *name : {"frames_1", "frames-labels"}) {
        SharedImageSet single(std::make_shared<SharedImage>(
            TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UInt8, 20, 10))));
        // Both names begin with "frames", so character 6 tells them apart: "_" gives 77 and "-"
        // gives 88. These values don't occur in the split dataset, so a file overwritten by
        // another dataset would show.
        static_cast<TypedImage<uint8_t> &>(*single.get()->mem()).fill(name[6] == '_' ? 77 : 88);
        const QString source = dir.filePath(QString::fromLatin1(name) + ".nii");
        NiftiIoAlgorithm writer(DataList{&single});
        writer.setLocation(source.toStdString());
        writer.compute();
        ASSERT_EQ(writer.status(), 0);
        Import::Entry entry;
        entry.path = source;
        entry.name = name;
        ASSERT_EQ(project->import({entry}, true, LayersToModify::All, nullptr).importedDatasets, 1);
    }
    auto labels = Seg::createCompatibleLabelMap(*dataset->loadImage(nullptr));
    static_cast<TypedImage<uint8_t> &>(*labels->get(1)->mem()).at(4, 4, 0) = 1;
    ASSERT_TRUE(dataset->pixelwise(0)->saveLabelMap(*labels, true, "", nullptr));

    ExportOptions options = Testing::fixtureOptions(*project, "NIFTI", out());
    options.splitMultiImages = true;
    options.useDatasetNameAsFilename = true;
    result = Export::exportData(*project, nullptr, options, nullptr);
    ASSERT_TRUE(result.success);
    // Three frames of the split dataset and the two single images.
    EXPECT_EQ(result.exportedCount, 5);

    // Every record names files of its own, and each file holds what its dataset holds.
    QFile list(out() + "/data_list.txt");
    ASSERT_TRUE(list.open(QIODevice::ReadOnly));
    std::set<QString> files;
    std::multiset<int> values;
    const QList<QByteArray> lines = list.readAll().split('\n');
    for (int i = 1; i < lines.size(); ++i) {
        if (lines[i].isEmpty())
            continue;
        const QList<QByteArray> cells = lines[i].split('\t');
        for (const QByteArray &cell : {cells[0], cells[1]}) {
            if (cell != "/") {
                // insert() reports false when the name is already in the set, so a file used by
                // two records, or as both image and label, fails here.
                EXPECT_TRUE(files.insert(QString::fromUtf8(cell)).second) << cell.toStdString();
            }
        }
        auto loaded = IO::loadSharedImageSetsFromPath(out() + "/" + QString::fromUtf8(cells[0]),
                                                      nullptr, nullptr);
        ASSERT_EQ(loaded.size(), 1u) << cells[0].toStdString();
        values.insert(static_cast<const TypedImage<uint8_t> &>(*loaded.front().image->get()->mem())
                          .at(0, 0, 0));
    }
    // Each value appears once. Had one dataset taken over another's file, one value would be
    // missing and another doubled.
    EXPECT_EQ(values, (std::multiset<int>{0, 10, 20, 77, 88}));
    EXPECT_EQ(files.size(), 8u);  // five images, three label maps of the split dataset
}

}  // namespace

namespace {

// A 24 x 24 x 6 volume turned by 30 degrees about z, 1000 in a ball around voxel (8, 12, 3) and
// 100 elsewhere, with the ball labelled 1.
class RotatedVolumeExport : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Eigen::Matrix4d imageToWorld = Eigen::Matrix4d::Identity();
        imageToWorld.topLeftCorner<3, 3>()
            = Eigen::AngleAxisd(M_PI / 6, Eigen::Vector3d::UnitZ()).toRotationMatrix();
        auto pixels = TypedImage<int16_t>::zeros(ImageDescriptor(PixelType::Int16, 24, 24, 6));
        for (int z = 0; z < 6; ++z)
            for (int y = 0; y < 24; ++y)
                for (int x = 0; x < 24; ++x)
                    pixels->at(x, y, z)
                        = (Eigen::Vector3d(x, y, z) - ball).norm() <= 3 ? 1000 : 100;
        // The image takes the world-to-image matrix, hence the inverse of the rotation built
        // above.
        SharedImageSet image(
            std::make_shared<SharedImage>(std::move(pixels), imageToWorld.inverse()));
        // The ball's centre is remembered as a world point. Voxel indices change with the grid,
        // but this point must still lie in the ball after each export.
        ballWorld = image.get()->pixelToWorld(ball);
        const QString source = dir.filePath("turned.nii");
        NiftiIoAlgorithm writer(DataList{&image});
        writer.setLocation(source.toStdString());
        writer.compute();
        ASSERT_EQ(writer.status(), 0);
        project = Testing::SampleProjectBuilder(dir.filePath("project"))
                      .projectType(ProjectType::PixelwiseSegmentation)
                      .labelLayer(QStringLiteral("Organs"), QStringLiteral("organs"))
                      .build();
        Import::Entry entry;
        entry.path = source;
        entry.name = "turned";
        ASSERT_EQ(project->import({entry}, true, LayersToModify::All, nullptr).importedDatasets, 1);
        DataDescriptor &dataset = *project->descriptors().front();
        auto loaded = dataset.loadImage(nullptr);
        auto labels = Seg::createCompatibleLabelMap(*loaded);
        auto &mem = static_cast<TypedImage<uint8_t> &>(*labels->get()->mem());
        for (int z = 0; z < 6; ++z)
            for (int y = 0; y < 24; ++y)
                for (int x = 0; x < 24; ++x)
                    mem.at(x, y, z) = (Eigen::Vector3d(x, y, z) - ball).norm() <= 3;
        ASSERT_TRUE(dataset.pixelwise(0)->saveLabelMap(*labels, true, "", nullptr));
        QDir().mkpath(out());
    }

    QString out() const { return dir.filePath("out"); }

    std::unique_ptr<SharedImageSet> load(const QString &name) const
    {
        auto loaded = IO::loadSharedImageSetsFromPath(out() + "/" + name, nullptr, nullptr);
        return loaded.empty() ? nullptr : std::move(loaded.front().image);
    }

    /// The stored value of the frame at a world point (nearest voxel), -1 outside.
    static double at(const SharedImageSet &set, const Eigen::Vector3d &world)
    {
        const Eigen::Vector3d p = set.get()->worldToPixel(world);
        const ImageDescriptor &d = set.get()->descriptor();
        // Adding 0.5 and rounding down gives the nearest voxel: 7.6 becomes 8 and -0.4 becomes 0,
        // while -0.6 becomes -1 and counts as outside. The result -1 keeps a point outside the
        // volume apart from background 0.
        const Eigen::Vector3i v = (p.array() + 0.5).floor().cast<int>();
        if ((v.array() < 0).any() || v.x() >= d.width || v.y() >= d.height || v.z() >= d.slices)
            return -1;
        return set.mem()->valueAt(v.x(), v.y(), v.z());
    }

    const Eigen::Vector3d ball{8, 12, 3};
    Eigen::Vector3d ballWorld;
    QTemporaryDir dir;
    std::unique_ptr<Project> project;
};

TEST_F(RotatedVolumeExport, BakingAndResamplingMoveTheGridAndTheLabelsFollow)
{
    ExportOptions options = Testing::fixtureOptions(*project, "NIFTI", out());
    options.applyTransformation = true;
    ASSERT_TRUE(Export::exportData(*project, nullptr, options, nullptr).success);
    auto image = load(QStringLiteral("0.nii"));
    auto labels = load(QStringLiteral("0-labels.nii"));
    ASSERT_TRUE(image && labels);
    const Eigen::Matrix3d rotation = image->get()->matrix().topLeftCorner<3, 3>();
    EXPECT_TRUE(rotation.isApprox(Eigen::Matrix3d::Identity(), 1e-6)) << rotation;
    // The turned square needs a wider axis-aligned grid: 24·(cos 30° + sin 30°) ≈ 33 voxels.
    EXPECT_EQ(image->get()->descriptor().width, 33);
    EXPECT_EQ(image->get()->descriptor().height, 33);
    // A small tolerance, as the image is interpolated on the new grid. The label must be exactly
    // 1, since a blend of labels would have no meaning.
    EXPECT_NEAR(at(*image, ballWorld), 1000, 1);
    EXPECT_EQ(at(*labels, ballWorld), 1);
    EXPECT_EQ(labels->get()->descriptor().width, 33);
    // The grid's corner lies outside the turned volume: zero, or the border value repeated.
    EXPECT_EQ(image->mem()->valueAt(0, 0, 0), 0);
    // Repeats the border value in place of zero, so the same corner now shows the background, 100.
    options.resamplingImagePaddingMode = 2;
    ASSERT_TRUE(Export::exportData(*project, nullptr, options, nullptr).success);
    EXPECT_EQ(load(QStringLiteral("0.nii"))->mem()->valueAt(0, 0, 0), 100);

    // Resampling alone keeps the rotated axes, so the size comes from the stored grid: 24 / 2 = 12
    // columns and 6 / 2 = 3 slices, not from the 33 voxels of the baked one.
    options.applyTransformation = false;
    options.resampling = true;
    options.resamplingResolution = {2.0, 2.0, 2.0};
    ASSERT_TRUE(Export::exportData(*project, nullptr, options, nullptr).success);
    image = load(QStringLiteral("0.nii"));
    labels = load(QStringLiteral("0-labels.nii"));
    ASSERT_TRUE(image && labels);
    EXPECT_EQ(image->get()->descriptor().width, 12);
    EXPECT_EQ(image->get()->descriptor().slices, 3);
    EXPECT_EQ(labels->get()->descriptor().width, 12);
    EXPECT_EQ(at(*labels, ballWorld), 1);
}

TEST_F(RotatedVolumeExport, TheRegionOfInterestIsCutFromTheStoredGridBeforeItChanges)
{
    // Margins in stored voxels: the region x 4..13, y 8..17, z 1..4 (10 x 10 x 4 mm) around the
    // ball.
    DataDescriptor::WriteBack(*project->descriptors().front())
        .setRoi(Eigen::Vector3i(4, 8, 1), Eigen::Vector3i(10, 6, 1));
    ExportOptions options = Testing::fixtureOptions(*project, "NIFTI", out());
    options.exportOnlyROI = true;
    struct Case
    {
        const char *what;
        bool bake;
        bool resample;
        Eigen::Vector3i size;
    };
    // Resampled to 2 mm: 5 x 5 x 2. Baked: the turned square needs 10·(cos 30° + sin 30°) ≈ 14.
    for (const Case &c :
         {Case{"resampled", false, true, {5, 5, 2}}, Case{"baked", true, false, {14, 14, 4}}}) {
        SCOPED_TRACE(c.what);
        options.applyTransformation = c.bake;
        options.resampling = c.resample;
        options.resamplingResolution = {2.0, 2.0, 2.0};
        ASSERT_TRUE(Export::exportData(*project, nullptr, options, nullptr).success);
        auto image = load(QStringLiteral("0.nii"));
        auto labels = load(QStringLiteral("0-labels.nii"));
        ASSERT_TRUE(image && labels);
        const ImageDescriptor &d = image->get()->descriptor();
        // The margins count stored voxels, so the crop has to come first. Applied after
        // resampling, margins of 4 and 10 would leave nothing of 12 columns; applied after baking,
        // they would leave 33 - 14 = 19 in place of 14.
        EXPECT_EQ(Eigen::Vector3i(d.width, d.height, d.slices), c.size);
        EXPECT_NEAR(at(*image, ballWorld), 1000, 1);
        EXPECT_EQ(at(*labels, ballWorld), 1);
        // Image and labels go through the crop and the grid change separately, yet must end on the
        // same grid.
        EXPECT_TRUE(labels->get()->matrix().isApprox(image->get()->matrix(), 1e-9));
    }
}

}  // namespace

namespace {

/// Runs a Python snippet with the system interpreter; its standard output, "" when nibabel is
/// missing.
std::string nibabel(const std::string &code)
{
    QProcess process;
    // The imports are put in front of each snippet, so callers use nibabel and numpy directly.
    process.start(QStringLiteral("/usr/bin/python3"),
                  {QStringLiteral("-c"), QString::fromStdString("import nibabel, numpy\n" + code)});
    EXPECT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return process.readAllStandardOutput().toStdString();
}

// A left-handed NIfTI volume (x runs to the right) with a left-handed NIfTI label file, once
// linked and once copied into the project.
TEST(LeftHandedNiftiExport, LabelFilesKeepTheirImagesGridAndTheOptionKeepsTheFilesHandedness)
{
    if (QProcess::execute("/usr/bin/python3", {"-c", "import nibabel"}) != 0)
        GTEST_SKIP() << "python3-nibabel is not installed";
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    // One negative entry on the diagonal makes the determinant negative, and so the grid
    // left-handed. The voxels count from 0 to 119 without repeats, so any reordering shows, and
    // each label is its voxel's value modulo 3.
    nibabel("A = numpy.diag([-0.7, 0.7, 2.5, 1.0]); A[:3, 3] = [50, -60, -70]\n"
            "i = numpy.arange(6 * 5 * 4).reshape(6, 5, 4).astype(numpy.int16)\n"
            "l = (i % 3).astype(numpy.uint8)\n"
            "for n in ['linked', 'copied']:\n"
            "  nibabel.save(nibabel.Nifti1Image(i, A), '"
            + folder
            + "/' + n + '.nii')\n"
              "  nibabel.save(nibabel.Nifti1Image(l, A), '"
            + folder + "/' + n + '_label.nii')\n");
    auto project = Testing::SampleProjectBuilder(dir.filePath("project"))
                       .projectType(ProjectType::PixelwiseSegmentation)
                       .labelLayer(QStringLiteral("Organs"), QStringLiteral("organs"))
                       .build();
    for (const char *name : {"linked", "copied"}) {
        Import::Entry entry;
        entry.path = dir.filePath(QString::fromLatin1(name) + ".nii");
        entry.labelMapPath = dir.filePath(QString::fromLatin1(name) + "_label.nii");
        entry.name = name;
        // The flag decides between the two cases: true copies the image into the project, false
        // leaves it linked to its own file.
        const auto imported
            = project->import({entry}, std::string(name) == "copied", LayersToModify::All, nullptr);
        ASSERT_EQ(imported.importedDatasets, 1) << name;
        ASSERT_EQ(imported.importedLabelMaps, 1) << name;
    }
    const QString out = dir.filePath("out");
    QDir().mkpath(out);
    ExportOptions options = Testing::fixtureOptions(*project, "NIFTI", out);
    options.useDatasetNameAsFilename = true;
    options.exportLeftHandedNifti = true;
    ASSERT_TRUE(Export::exportData(*project, nullptr, options, nullptr).success);

    // The linked image is written as its file was stored; the copy is the project's own file,
    // written right-handed. Either way the label file lies on its image's grid, voxel for voxel.
    const std::string report = nibabel(
        "s = nibabel.load('" + folder
        + "/linked.nii'); src = numpy.asanyarray(s.dataobj)\n"
          "for n in ['linked', 'copied']:\n"
          "  img = nibabel.load('"
        + out.toStdString() + "/' + n + '.nii'); lab = nibabel.load('" + out.toStdString()
        + "/' + n + '-labels.nii')\n"
          "  a = numpy.asanyarray(img.dataobj); l = numpy.asanyarray(lab.dataobj)\n"
          "  same = numpy.array_equal(a, src) and numpy.allclose(img.affine, s.affine)\n"
          "  flipped = numpy.array_equal(a, src[:, :, ::-1])\n"
          "  print(n, 'as stored' if same else 'z reversed' if flipped else 'moved',\n"
          "        numpy.allclose(img.affine, lab.affine), numpy.array_equal(l, a % 3))\n");
    EXPECT_EQ(report, "linked as stored True True\ncopied z reversed True True\n");
}

}  // namespace
