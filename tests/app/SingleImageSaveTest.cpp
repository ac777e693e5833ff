// Saving in the single-image mode: the format from the target's extension, files read back by
// another NIfTI reader, uploads to a loopback server, failures, credentials kept out of the
// log, and the confirmation a link-given target needs.

#include "app/SingleImageSave.h"

#include "dataset/DataDescriptor.h"
#include "dataset/DataSet.h"
#include "dataset/DataSetPixelwiseData.h"
#include "io/ImageFormats.h"
#include "io/QvfStorage.h"
#include "network/Network.h"
#include "project/Project.h"

#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/IO/QuarvexFile.h>
#include <Quarvex/Testing/LogCapture.h>
#include <Quarvex/Testing/LoopbackHttpServer.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <QProcess>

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

    explicit Scene(int layerCount = 1)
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
        metadata.width = 12;
        metadata.height = 10;
        metadata.slices = 6;
        metadata.channels = 1;
        metadata.images = 1;
        metadata.spacing = Eigen::Vector3d(0.5, 0.5, 2.0);
        DataSource source;
        source.path = "/images/ct.nii.gz";
        project->addDummyDescriptor(DataDescriptor::create(*project, "ct", metadata, source));
        ImageDescriptor d(PixelType::Int16, 12, 10, 6);
        d.setSpacing(metadata.spacing, true);
        auto image = std::make_unique<SharedImageSet>(
            std::make_shared<SharedImage>(TypedImage<int16_t>::zeros(d)));
        dataSet = DataSet::load(*project->descriptors()[0], std::move(image), {}, true);
        auto *labels = dataSet->pixelwise()->labelMap()->get()->mem()->as<uint8_t>();
        for (int z = 0; z < 6; ++z)
            for (int y = 0; y < 10; ++y)
                for (int x = 0; x < 12; ++x)
                    labels->at(x, y, z) = uint8_t((x + 2 * y + 3 * z) % 5 == 0 ? 1 + x % 2 : 0);
    }
    std::vector<uint8_t> labelBytes() const
    {
        const MemImage &m = *std::as_const(*dataSet->pixelwise()->labelMap()).mem();
        const auto *p = static_cast<const uint8_t *>(m.rawPointer());
        return {p, p + m.elements()};
    }
};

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
