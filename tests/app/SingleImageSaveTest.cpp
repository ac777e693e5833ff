// Saving in the single-image mode: the format from the target's extension, files read back by
// another NIfTI reader, uploads to a loopback server, failures, credentials kept out of the
// log, and the confirmation a link-given target needs.

#include "app/SingleImageSave.h"

#include "app/QuickAnnotation.h"
#include "dataset/DataDescriptor.h"
#include "dataset/DataSet.h"
#include "dataset/DataSetPixelwiseData.h"
#include "io/ImageFormats.h"
#include "io/ImageLoading.h"
#include "io/QvfStorage.h"
#include "network/Network.h"
#include "project/Project.h"

#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/IO/QuarvexFile.h>
#include <Quarvex/Testing/LogCapture.h>
#include <Quarvex/Testing/LoopbackHttpServer.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <QImage>
#include <QProcess>

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <utility>

using namespace Quarvex;
namespace Save = SingleImageSave;

namespace {

/// A project with one label-map layer and a loaded 12 x 10 x 6 image whose label map holds a
/// pattern of labels 1 and 2.
struct Scene
{
    std::unique_ptr<Project> project;
    std::unique_ptr<DataSet> dataSet;

    explicit Scene(int layerCount = 1, Eigen::Vector3i size = {12, 10, 6},
                   const Eigen::Matrix4d &pose = Eigen::Matrix4d::Identity())
    {
        std::vector<ProjectLayers::PixelwiseLabelType> types(2);
        types[0].name = "A";
        types[0].value = 1;
        types[1].name = "B";
        types[1].value = 2;
        std::vector<std::unique_ptr<Project::PixelwiseLayer>> layers;
        layers.push_back(std::make_unique<Project::PixelwiseLayer>("Labels", "labels", types));
        for (int i = 1; i < layerCount; ++i)
            layers.push_back(std::make_unique<Project::PixelwiseLayer>(
                QString("More %1").arg(i), QString("more%1").arg(i), types));
        project = Project::dummyProject(ProjectType::PixelwiseSegmentation, std::move(layers), {});
        ImageMetadata metadata;
        metadata.width = size.x();
        metadata.height = size.y();
        metadata.slices = size.z();
        metadata.channels = 1;
        metadata.images = 1;
        metadata.spacing = Eigen::Vector3d(0.5, 0.5, 2.0);
        DataSource source;
        source.path = "/images/ct.nii.gz";
        project->addDummyDescriptor(DataDescriptor::create(*project, "ct", metadata, source));
        ImageDescriptor d(PixelType::Int16, size.x(), size.y(), size.z());
        d.setSpacing(metadata.spacing, true);
        auto image = std::make_unique<SharedImageSet>(
            std::make_shared<SharedImage>(TypedImage<int16_t>::zeros(d), pose));
        dataSet = DataSet::load(*project->descriptors()[0], std::move(image), {}, true);
        auto *labels = dataSet->pixelwise()->labelMap()->get()->mem()->as<uint8_t>();
        for (int z = 0; z < size.z(); ++z)
            for (int y = 0; y < size.y(); ++y)
                for (int x = 0; x < size.x(); ++x)
                    labels->at(x, y, z) = uint8_t((x + 2 * y + 3 * z) % 5 == 0 ? 1 + x % 2 : 0);
    }
    std::vector<uint8_t> labelBytes() const
    {
        const MemImage &m = *std::as_const(*dataSet->pixelwise()->labelMap()).mem();
        const auto *p = static_cast<const uint8_t *>(m.rawPointer());
        return {p, p + m.elements()};
    }
};

/// A pose that tilts the volume about an oblique axis and moves it away from the origin.
Eigen::Matrix4d tiltedPose()
{
    Eigen::Affine3d pose = Eigen::Translation3d(-118.25, 36.5, 71.0)
                           * Eigen::AngleAxisd(0.35, Eigen::Vector3d(1, 2, 3).normalized());
    return pose.matrix();
}

void expectSameGrid(const SharedImage &written, const SharedImage &image)
{
    const ImageDescriptor &a = written.descriptor();
    const ImageDescriptor &b = image.descriptor();
    EXPECT_EQ(Eigen::Vector3i(a.width, a.height, a.slices),
              Eigen::Vector3i(b.width, b.height, b.slices));
    EXPECT_LT((a.spacing - b.spacing).norm(), 1e-5) << a.spacing.transpose();
    // Where the voxels lie: the first and the far corner of the volume, in millimetres.
    const Eigen::Vector3d far(b.width - 1, b.height - 1, b.slices - 1);
    for (const Eigen::Vector3d &voxel : {Eigen::Vector3d::Zero().eval(), far}) {
        EXPECT_LT((written.pixelToWorld(voxel) - image.pixelToWorld(voxel)).norm(), 1e-3)
            << written.pixelToWorld(voxel).transpose() << " instead of "
            << image.pixelToWorld(voxel).transpose();
    }
}

std::vector<uint8_t> labelBytesOf(const SharedImage &frame)
{
    // Whatever element type the file brought back, as the values it holds.
    const MemImage &m = *frame.mem();
    std::vector<uint8_t> bytes(m.elements());
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(m.valueAtIndex(i));
    return bytes;
}

}  // namespace

TEST(SingleImageSave, FormatComesFromTheTargetsExtension)
{
    struct Case
    {
        const char *url;
        int frames;
        const char *extension;
        bool found;
    };
    const Case cases[] = {
        {"file:///tmp/seg.nii.gz", 1, "nii.gz", true},
        {"/tmp/seg.NII", 1, "NII", true},
        {"https://h.example/upload", 1, "qvf", true},
        {"/tmp/seg.mhd", 1, "mhd", true},
        {"/tmp/seg.mhd", 3, "mhd", false},
        {"/tmp/seg.xyz", 1, "xyz", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        const QString extension = Save::extensionOf(Filesystem::Url(c.url));
        EXPECT_EQ(extension, c.extension);
        EXPECT_EQ(Save::formatFor(extension, c.frames) != nullptr, c.found);
    }
    EXPECT_EQ(Save::invalidExtension("xyz").text,
              "Could not determine a file format for the given extension: xyz");
}

TEST(SingleImageSave, NiftiTargetIsReadBackEqualByAnotherReader)
{
    Scene scene;
    Testing::TemporaryDirectory folder;
    const std::string path = folder.file("out.nii.gz");
    const Filesystem::Url url(path);  // no scheme: a local file
    const IO::OutputFormat *format = Save::formatFor(Save::extensionOf(url), 1);
    ASSERT_NE(format, nullptr);
    const Save::Outcome outcome
        = Save::saveToUrl(url, *format, scene.dataSet.get(), *scene.project, nullptr);
    EXPECT_TRUE(outcome.ok) << outcome.text.toStdString();
    EXPECT_EQ(outcome.title, "Export successful");

    QProcess python;
    python.start("/usr/bin/python3",
                 {"-c",
                  "import sys, nibabel, numpy\n"
                  "a = numpy.asarray(nibabel.load(sys.argv[1]).dataobj)\n"
                  "print(a.shape, int(a.sum()), int((a == 1).sum()), int((a == 2).sum()))",
                  QString::fromStdString(path)});
    if (!python.waitForFinished(60000) || python.exitCode() != 0)
        GTEST_SKIP() << "nibabel is not available: " << python.readAllStandardError().toStdString();
    const std::vector<uint8_t> bytes = scene.labelBytes();
    std::size_t sum = 0, ones = 0, twos = 0;
    for (uint8_t b : bytes) {
        sum += b;
        ones += b == 1;
        twos += b == 2;
    }
    const QString expected = QString("(12, 10, 6) %1 %2 %3").arg(sum).arg(ones).arg(twos);
    EXPECT_EQ(QString::fromUtf8(python.readAllStandardOutput()).trimmed(), expected);
}

TEST(SingleImageSave, TheTargetFileHoldsTheLabelsOnTheImagesGridInEveryFormat)
{
    // A CT-sized volume with thick slices, tilted and moved as scanners store them.
    Scene scene(1, {256, 224, 96}, tiltedPose());
    const SharedImage &image = *std::as_const(*scene.dataSet->image()).get();
    Testing::TemporaryDirectory folder;
    for (const IO::OutputFormat &row : IO::outputFormats()) {
        if (row.extension == "png")
            continue;  // pictures hold no volume
        SCOPED_TRACE(row.name.toStdString());
        const std::string path = folder.file("seg." + row.extension.toStdString());
        const Filesystem::Url url(path);
        const IO::OutputFormat *format = Save::formatFor(Save::extensionOf(url), 1);
        ASSERT_NE(format, nullptr);
        EXPECT_EQ(format->extension, row.extension);
        const Save::Outcome outcome
            = Save::saveToUrl(url, *format, scene.dataSet.get(), *scene.project, nullptr);
        ASSERT_TRUE(outcome.ok) << outcome.text.toStdString();
        auto loaded
            = IO::loadSharedImageSetsFromPath(QString::fromStdString(path), nullptr, nullptr);
        ASSERT_FALSE(loaded.empty());
        const SharedImageSet &written = *loaded.front().image;
        ASSERT_EQ(written.size(), 1);
        expectSameGrid(*written.get(), image);
        EXPECT_TRUE(labelBytesOf(*written.get()) == scene.labelBytes());
    }
}

TEST(SingleImageSave, AnUploadHoldsWhatTheNativeFileHolds)
{
    Scene scene(1, {256, 224, 96}, tiltedPose());
    Testing::LoopbackHttpServer server;
    server.reply("POST", "/up/seg.qvf", Testing::HttpReply::text("ok", 200));
    const IO::OutputFormat *format = Save::formatFor("qvf", 1);
    ASSERT_NE(format, nullptr);
    ASSERT_TRUE(Save::saveToUrl(Filesystem::Url(server.url("/up/seg.qvf")), *format,
                                scene.dataSet.get(), *scene.project, nullptr)
                    .ok);
    Testing::TemporaryDirectory folder;
    const std::string path = folder.file("seg.qvf");
    ASSERT_TRUE(Save::saveToUrl(Filesystem::Url(path), *format, scene.dataSet.get(), *scene.project,
                                nullptr)
                    .ok);
    const auto requests = server.requests("POST", "/up/seg.qvf");
    ASSERT_EQ(requests.size(), 1u);
    const std::string &sent = requests[0].parts[0].content;
    auto uploaded
        = IO::loadSharedImageSetFromBuffer(ByteBufferView(sent.data(), sent.size()), nullptr);
    ASSERT_NE(uploaded, nullptr);
    auto stored = IO::loadSharedImageSetsFromPath(QString::fromStdString(path), nullptr, nullptr);
    ASSERT_FALSE(stored.empty());
    for (const SharedImageSet *labels : {uploaded.get(), stored.front().image.get()}) {
        expectSameGrid(*labels->get(), *std::as_const(*scene.dataSet->image()).get());
        EXPECT_TRUE(labelBytesOf(*labels->get()) == scene.labelBytes());
    }
}

TEST(SingleImageSave, APicturesLabelFileLinesUpWithThePictureInAnotherReader)
{
    // A picture as a camera or an editor writes it: a bright mark near its top left corner.
    Testing::TemporaryDirectory folder;
    QImage picture(40, 30, QImage::Format_Grayscale8);
    picture.fill(20);
    for (int y = 3; y <= 4; ++y)
        for (int x = 5; x <= 8; ++x)
            picture.setPixel(x, y, qRgb(250, 250, 250));
    const QString picturePath = QString::fromStdString(folder.file("picture.png"));
    ASSERT_TRUE(picture.save(picturePath));
    auto loaded = IO::loadSharedImageSetsFromPath(picturePath, nullptr, nullptr);
    ASSERT_EQ(loaded.size(), 1u);

    // Labelled where the window shows the mark, through the single-image mode's own dataset.
    const auto project = QuickAnnotation::makeProject(std::nullopt);
    DataSet *dataSet = QuickAnnotation::installImage(*project, picturePath,
                                                     std::move(loaded.front().image), nullptr);
    ASSERT_NE(dataSet, nullptr);
    const MemImage &shown = *std::as_const(*dataSet->image()).mem();
    auto &labels = *dataSet->pixelwise()->labelMap()->mem()->as<uint8_t>();
    int marked = 0;
    for (int y = 0; y < shown.descriptor().height; ++y)
        for (int x = 0; x < shown.descriptor().width; ++x)
            if (shown.valueAt(x, y, 0) > 200) {
                labels.at(x, y, 0) = 1;
                ++marked;
            }
    ASSERT_EQ(marked, 8);

    const std::string target = folder.file("seg.png");
    const IO::OutputFormat *format = Save::formatFor("png", 1);
    ASSERT_NE(format, nullptr);
    const Save::Outcome outcome
        = Save::saveToUrl(Filesystem::Url(target), *format, dataSet, *project, nullptr);
    ASSERT_TRUE(outcome.ok) << outcome.text.toStdString();
    QImage written(QString::fromStdString(target));
    ASSERT_EQ(written.size(), picture.size());
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            EXPECT_EQ(qGray(written.pixel(x, y)) != 0, qGray(picture.pixel(x, y)) > 200)
                << x << ", " << y;
}

TEST(SingleImageSave, AVolumeOfSeveralFramesKeepsEachFramesLabels)
{
    // Four frames of a tilted volume, each labelled in its own place.
    auto frames = std::make_unique<SharedImageSet>();
    for (int f = 0; f < 4; ++f) {
        ImageDescriptor d(PixelType::Int16, 64, 48, 20);
        d.setSpacing(Eigen::Vector3d(0.8, 0.8, 3.0), true);
        frames->add(std::make_shared<SharedImage>(TypedImage<int16_t>::zeros(d), tiltedPose()));
    }
    const auto project = QuickAnnotation::makeProject(std::nullopt);
    DataSet *dataSet
        = QuickAnnotation::installImage(*project, "/images/frames.nii", std::move(frames), nullptr);
    ASSERT_NE(dataSet, nullptr);
    const SharedImageSet &image = std::as_const(*dataSet->image());
    SharedImageSet &labels = *dataSet->pixelwise()->labelMap();
    ASSERT_EQ(labels.size(), 4);
    for (int f = 0; f < 4; ++f)
        labels.get(f)->mem()->as<uint8_t>()->at(10 + f, 20 - f, 3 * f) = uint8_t(f + 1);
    Testing::TemporaryDirectory folder;
    for (const IO::OutputFormat &row : IO::outputFormats()) {
        if (!row.supportsMultipleImages)
            continue;
        SCOPED_TRACE(row.name.toStdString());
        const std::string path = folder.file("seg." + row.extension.toStdString());
        const IO::OutputFormat *format
            = Save::formatFor(Save::extensionOf(Filesystem::Url(path)), 4);
        ASSERT_EQ(format, &row);
        const Save::Outcome outcome
            = Save::saveToUrl(Filesystem::Url(path), *format, dataSet, *project, nullptr);
        ASSERT_TRUE(outcome.ok) << outcome.text.toStdString();
        auto read = IO::loadSharedImageSetsFromPath(QString::fromStdString(path), nullptr, nullptr);
        ASSERT_FALSE(read.empty());
        const SharedImageSet &written = *read.front().image;
        ASSERT_EQ(written.size(), 4);
        for (int f = 0; f < 4; ++f) {
            SCOPED_TRACE(f);
            expectSameGrid(*written.get(f), *image.get(f));
            EXPECT_TRUE(labelBytesOf(*written.get(f)) == labelBytesOf(*labels.get(f)));
        }
    }
}

TEST(SingleImageSave, UploadSendsOneSegmentationPartAndKeepsCredentialsOutOfTheLog)
{
    Scene scene;
    Testing::LoopbackHttpServer server;
    server.reply("POST", "/upload", Testing::HttpReply::text("stored", 201));
    server.reply("POST", "/missing", Testing::HttpReply::text("no", 404));
    const IO::OutputFormat *format = Save::formatFor("qvf", 1);
    ASSERT_NE(format, nullptr);
    Testing::LogCapture log;

    // Credentials in the address: user information and a token in the query.
    std::string target = server.url("/upload?token=s3cret");
    target.insert(target.find("//") + 2, "user:pa55@");
    const Save::Outcome outcome = Save::saveToUrl(Filesystem::Url(target), *format,
                                                  scene.dataSet.get(), *scene.project, nullptr);
    EXPECT_TRUE(outcome.ok) << outcome.text.toStdString();
    const auto requests = server.requests("POST", "/upload");
    ASSERT_EQ(requests.size(), 1u);
    ASSERT_EQ(requests[0].parts.size(), 1u);
    EXPECT_EQ(requests[0].parts[0].name, "segmentation");
    EXPECT_EQ(requests[0].parts[0].filename, "segmentation.qvf");
    const std::string &content = requests[0].parts[0].content;
    auto decoded
        = IO::loadSharedImageSetFromBuffer(ByteBufferView(content.data(), content.size()), nullptr);
    ASSERT_NE(decoded, nullptr);
    const auto *p = static_cast<const uint8_t *>(decoded->mem()->rawPointer());
    EXPECT_EQ(std::vector<uint8_t>(p, p + decoded->mem()->elements()), scene.labelBytes());
    bool logged = false;
    for (const Log::Entry &entry : log.entries()) {
        EXPECT_EQ(entry.text.find("pa55"), std::string::npos) << entry.text;
        EXPECT_EQ(entry.text.find("s3cret"), std::string::npos) << entry.text;
        logged
            = logged
              || entry.text.find("Saving segmentation to http://127.0.0.1:") != std::string::npos;
    }
    EXPECT_TRUE(logged);
    EXPECT_EQ(Network::loggableUrl(Filesystem::Url("https://u:p@h/x?token=s")), "https://h/x");

    const Save::Outcome missing = Save::saveToUrl(Filesystem::Url(server.url("/missing")), *format,
                                                  scene.dataSet.get(), *scene.project, nullptr);
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.title, "Export failed");
    EXPECT_EQ(missing.text, "Uploading the segmentation failed with code 404");
    const Save::Outcome ftp = Save::saveToUrl(Filesystem::Url("ftp://h.example/seg.qvf"), *format,
                                              scene.dataSet.get(), *scene.project, nullptr);
    EXPECT_EQ(ftp.text, "Unsupported export scheme: ftp");
}

TEST(SingleImageSave, UploadsHoldEveryLayerOnlyForFormatsThatWriteThemAll)
{
    Scene scene(2);
    scene.dataSet->pixelwise(1)->labelMap()->mem()->as<uint8_t>()->at(2, 3, 4) = 2;
    Testing::LoopbackHttpServer server;
    server.reply("POST", "/up/seg.qvf", Testing::HttpReply::text("ok", 200));
    server.reply("POST", "/up/seg.nii", Testing::HttpReply::text("ok", 200));
    struct Case
    {
        const char *path;
        int sets;
    };
    for (const Case c : {Case{"/up/seg.qvf", 2}, Case{"/up/seg.nii", 1}}) {
        SCOPED_TRACE(c.path);
        const Filesystem::Url url(server.url(c.path));
        const IO::OutputFormat *format = Save::formatFor(Save::extensionOf(url), 1);
        ASSERT_NE(format, nullptr);
        EXPECT_TRUE(Save::saveToUrl(url, *format, scene.dataSet.get(), *scene.project, nullptr).ok);
        const auto requests = server.requests("POST", c.path);
        ASSERT_EQ(requests.size(), 1u);
        // Always one native file, whatever the address's extension.
        std::vector<uint8_t> bytes(requests[0].parts[0].content.begin(),
                                   requests[0].parts[0].content.end());
        QuarvexFile file(bytes);
        const auto sets = file.load();
        ASSERT_TRUE(sets) << file.error();
        ASSERT_EQ(sets->size(), c.sets);
        const auto *first = static_cast<const SharedImageSet *>(sets->get(0));
        const auto *p = static_cast<const uint8_t *>(first->mem()->rawPointer());
        EXPECT_EQ(std::vector<uint8_t>(p, p + first->mem()->elements()), scene.labelBytes());
        if (c.sets == 2) {
            EXPECT_EQ(std::as_const(*static_cast<const SharedImageSet *>(sets->get(1)))
                          .mem()
                          ->as<uint8_t>()
                          ->at(2, 3, 4),
                      2);
        }
    }
}

TEST(SingleImageSave, LinkGivenTargetsAreConfirmedBeforeTheFirstWrite)
{
    Save::Target commandLine{Filesystem::Url("/tmp/out.nii.gz"), false, false};
    EXPECT_FALSE(commandLine.needsConfirmation());
    Save::Target link{Filesystem::Url("https://me:pa55@h.example/up/seg.qvf?token=s3cret"), true,
                      false};
    EXPECT_TRUE(link.needsConfirmation());
    // The place is shown; the credentials the address carries are not.
    EXPECT_TRUE(link.confirmationText().contains("https://h.example/up/seg.qvf\n"));
    EXPECT_FALSE(link.confirmationText().contains("pa55"));
    EXPECT_FALSE(link.confirmationText().contains("s3cret"));
    link.confirmed = true;
    EXPECT_FALSE(link.needsConfirmation());
}

TEST(SingleImageSave, EditsAfterLoadOrSaveArePending)
{
    Scene scene;
    Save::UnsavedEdits edits;
    edits.markSaved(*scene.dataSet);
    EXPECT_FALSE(edits.pending(scene.dataSet.get()));
    EXPECT_FALSE(edits.pending(nullptr));
    scene.dataSet->pixelwise()->incrementDataTimestamp();  // a stroke
    EXPECT_TRUE(edits.pending(scene.dataSet.get()));
    edits.markSaved(*scene.dataSet);
    EXPECT_FALSE(edits.pending(scene.dataSet.get()));
}
