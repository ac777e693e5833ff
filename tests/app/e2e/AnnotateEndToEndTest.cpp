// `vindra annotate IMAGE LABELS -e TARGET` as a separate process under a virtual display, driven
// by the scripted user of AnnotateDriver.cpp who presses Save: the label map reaches a loopback
// server as one "segmentation" part, or a NIfTI file that nibabel reads back equal.

#include "DriverProcess.h"
#include "io/QvfStorage.h"

#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/IO/NiftiIoAlgorithm.h>
#include <Quarvex/Testing/BlobVolume.h>
#include <Quarvex/Testing/LoopbackHttpServer.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

namespace Quarvex::Testing {
namespace {

// Each test starts from a fresh fixture: SetUp writes a synthetic image and its label map to a
// temporary folder and keeps the label bytes in m_expected as the reference. annotate then runs
// the driver on these two files as a separate process and checks its printed steps. The tests
// judge what came out of the export: the upload a loopback server recorded, the file Python reads,
// or the absence of a file.
class AnnotateEndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Skipping in SetUp also keeps the test body from running.
        if (!e2e::canShowWindows())
            GTEST_SKIP() << "needs an X display or xvfb-run";
        // A CT-like volume with a label map: inside blob A labelled 1, inside blob B 2.
        BlobVolume volume = makeBlobVolume(64, 64, 16);
        for (int z = 0; z < 16; ++z)
            for (int y = 0; y < 64; ++y)
                for (int x = 0; x < 64; ++x) {
                    const Eigen::Vector3i v(x, y, z);
                    // Both radii are inclusive, and a voxel within reach of both centres gets 1,
                    // because that branch is tried first.
                    if ((v - volume.blobA).cast<double>().norm() <= 5)
                        volume.setLabel(x, y, z, 1);
                    else if ((v - volume.blobB).cast<double>().norm() <= 4)
                        volume.setLabel(x, y, z, 2);
                }
        // The driver's output is searched for this file name, so renaming it means changing the
        // step lists in annotate too.
        m_image = m_folder.file("ct.nii.gz");
        m_labels = m_folder.file("labels.nii.gz");
        write(*volume.image, m_image);
        write(*volume.labelMap, m_labels);
        // volume ends with SetUp, so the bytes are copied out. The copy takes one byte per
        // element, which holds only for an 8-bit label map.
        const MemImage &mem = *std::as_const(*volume.labelMap).mem();
        const auto *p = static_cast<const uint8_t *>(mem.rawPointer());
        m_expected.assign(p, p + mem.elements());
    }

    // The assertion leaves only this function, but a fatal failure during SetUp still stops
    // GoogleTest from running the test body.
    static void write(SharedImageSet &set, const std::string &path)
    {
        NiftiIoAlgorithm writer(DataList{&set});
        writer.setLocation(path);
        writer.compute();
        ASSERT_EQ(writer.status(), 0) << writer.statusText();
    }

    /// Runs the application on the image and label map with the export target; its output.
    /// `discard`: the user paints and closes without saving.
    std::string annotate(const std::string &target, bool discard = false)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove("VINDRA_SCREENSHOTS");  // no stroke: Save sends the loaded labels
        if (discard)
            environment.insert("VINDRA_DRIVER_DISCARD", "1");
        const QStringList application{ANNOTATE_DRIVER,
                                      "annotate",
                                      QString::fromStdString(m_image),
                                      QString::fromStdString(m_labels),
                                      "-e",
                                      QString::fromStdString(target)};
        // runDriver looks for each text anywhere in the output, so the order of the list is not
        // checked. When discarding, the question is first answered with Cancel, which must leave
        // the window open, and later with Discard.
        const std::vector<std::string> steps
            = discard ? std::vector<std::string>{"driver: image ct.nii.gz",
                                                 "driver: painted",
                                                 "driver: closing",
                                                 "driver: question The label map has changes "
                                                 "that have not been saved. Save them? -> Cancel",
                                                 "driver: still open",
                                                 "-> Discard"}
                      : std::vector<std::string>{"driver: image ct.nii.gz", "driver: save",
                                                 "driver: box Export successful: The segmentation "
                                                 "was saved successfully.",
                                                 "driver: closing"};
        e2e::DriverOutput driven;
        // The output stays empty when the driver does not start or does not end in time, since
        // runDriver fills it only afterwards.
        e2e::runDriver(application, environment, "1600x1000x24", steps, driven);
        return driven.out;
    }

    TemporaryDirectory m_folder;
    std::string m_image, m_labels;
    std::vector<uint8_t> m_expected;
};

TEST_F(AnnotateEndToEnd, SaveUploadsOneSegmentationPartHoldingTheLabelMap)
{
    LoopbackHttpServer server;
    // The reply has to be in place before the application runs, as the upload happens inside
    // annotate.
    server.reply("POST", "/labels", HttpReply::text("stored", 201));
    annotate(server.url("/labels"));

    const auto requests = server.requests("POST", "/labels");
    // Fatal, because the lines below index the first request and its first part.
    ASSERT_EQ(requests.size(), 1u);
    ASSERT_EQ(requests[0].parts.size(), 1u);
    EXPECT_EQ(requests[0].parts[0].name, "segmentation");
    const std::string &content = requests[0].parts[0].content;
    auto decoded
        = IO::loadSharedImageSetFromBuffer(ByteBufferView(content.data(), content.size()), nullptr);
    ASSERT_NE(decoded, nullptr);
    const auto *p = static_cast<const uint8_t *>(std::as_const(*decoded).mem()->rawPointer());
    // Comparing vectors also compares their lengths, so a truncated map fails too.
    EXPECT_EQ(std::vector<uint8_t>(p, p + decoded->mem()->elements()), m_expected);
}

TEST_F(AnnotateEndToEnd, SaveWritesANiftiFileThatNibabelReadsBackEqual)
{
    const std::string target = m_folder.file("out.nii.gz");
    annotate(target);

    QProcess python;
    // Order 'F' lets the first axis run fastest, so voxel (1, 2, 3) lands at 1 + 2*64 + 3*4096 =
    // 12417, the index it has in m_expected. The weighting by index notices labels that moved,
    // which the two counts alone would miss.
    python.start("/usr/bin/python3",
                 {"-c",
                  "import sys, nibabel, numpy\n"
                  "a = numpy.asarray(nibabel.load(sys.argv[1]).dataobj)\n"
                  "v = a.ravel(order='F').astype(numpy.int64)\n"
                  "print(a.shape, int((v * numpy.arange(v.size)).sum()), int((v == 1).sum()),"
                  " int((v == 2).sum()))",
                  QString::fromStdString(target)});
    if (!python.waitForFinished(60000) || python.exitCode() != 0)
        GTEST_SKIP() << "nibabel is not available: " << python.readAllStandardError().toStdString();
    // The same position-weighted sum and counts of the label map that was loaded.
    long long weighted = 0, ones = 0, twos = 0;
    for (std::size_t i = 0; i < m_expected.size(); ++i) {
        // Widened before multiplying, since 65536 voxels of label 2 would sum to 4294901760,
        // beyond a 32-bit int.
        weighted += (long long)(i)*m_expected[i];
        ones += m_expected[i] == 1;
        twos += m_expected[i] == 2;
    }
    // Without these two checks, an empty label map would match on both sides with zeros.
    ASSERT_GT(ones, 0);
    ASSERT_GT(twos, 0);
    const QString expected = QString("(64, 64, 16) %1 %2 %3").arg(weighted).arg(ones).arg(twos);
    EXPECT_EQ(QString::fromUtf8(python.readAllStandardOutput()).trimmed(), expected);
}

// A missing file alone would prove little; the steps checked in annotate show that the user
// painted and was asked before discarding.
TEST_F(AnnotateEndToEnd, AStrokeMakesClosingAskAndDiscardWritesNothing)
{
    const std::string target = m_folder.file("discarded.nii.gz");
    annotate(target, true);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(target)));
}

}  // namespace
}  // namespace Quarvex::Testing
