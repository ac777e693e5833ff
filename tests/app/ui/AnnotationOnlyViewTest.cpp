// The single-image window: loading (command line, drops, failures), saving to the user's own
// target, to a target a link chose (confirmed first) and through the save dialog, and the
// question before unsaved edits are lost.

#include "app/ui/AnnotationOnlyView.h"

#include "app/Args.h"
#include "app/SingleImageSave.h"
#include "app/UrlHandler.h"
#include "app/ui/QuarvexVindra.h"
#include "app/ui/QuickAnnotationCommand.h"
#include "app/ui/ShellLoopHost.h"
#include "dataset/DataSet.h"
#include "dataset/DataSetPixelwiseData.h"
#include "io/ImageFormats.h"
#include "network/Network.h"
#include "project/Project.h"
#include "support/CancelWhenReady.h"
#include "support/Controls.h"
#include "support/EventLoop.h"
#include "support/GatedReads.h"
#include "support/TestFiles.h"
#include "views/annotation/ui/AnnotationView.h"

#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/GL/QtDisplayWidget.h>
#include <Quarvex/IO/NiftiIoAlgorithm.h>
#include <Quarvex/IO/QuarvexFile.h>
#include <Quarvex/Qt/ProgressDialog.h>
#include <Quarvex/Testing/BlobVolume.h>
#include <Quarvex/Testing/FileDialogAnswers.h>
#include <Quarvex/Testing/LogCapture.h>
#include <Quarvex/Testing/LoopbackHttpServer.h>
#include <Quarvex/Testing/ModalResponder.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <QApplication>
#include <QDialog>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QPointer>
#include <QScopeGuard>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <sstream>

namespace Quarvex::Testing {
namespace {

// An ASSERT in a helper returns only from the helper: a failed write marks the test as failed, but
// the caller goes on to its next line.
void writeNifti(SharedImageSet &set, const std::string &path)
{
    NiftiIoAlgorithm writer(DataList{&set});
    writer.setLocation(path);
    writer.compute();
    ASSERT_EQ(writer.status(), 0) << writer.statusText();
}

// Each test begins with a window that shows ct.nii.gz with labels.nii.gz on it. Answers to modal
// boxes are queued on m_responder before the call that opens the box, because that call returns
// only after the box is closed.
class AnnotationOnlyViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QuarvexVindra::registerGlobals();
        m_ct = m_folder.file("ct.nii.gz");
        m_labels = m_folder.file("labels.nii.gz");
        // Two neighbouring voxels get different labels, 1 at (4,5,2) and 2 at (5,5,2). Tests read
        // (4,5,2) to tell which label map is shown: 1 means labels.nii.gz is still there, 0 means
        // an empty map replaced it.
        BlobVolume volume = makeBlobVolume(24, 20, 6);
        volume.setLabel(4, 5, 2, 1);
        volume.setLabel(5, 5, 2, 2);
        writeNifti(*volume.image, m_ct);
        writeNifti(*volume.labelMap, m_labels);
        m_application = QuarvexVindra::quickAnnotation(std::nullopt);
        m_view = m_application->annotationOnlyView();
        ASSERT_NE(m_view, nullptr);
        load(m_ct, m_labels);
        // The tests dereference dataSet() without a check. A fatal failure here keeps the test
        // body from running on a null data set.
        ASSERT_NE(dataSet(), nullptr);
        m_responder = ModalResponder::instance();
    }

    /// Runs the event loop until the window's image (if one is being read) is shown.
    void waitForLoad() const
    {
        // The wait ends when reading ends, whether it succeeded, failed or was cancelled. Callers
        // have to check the name or the voxels to learn which.
        Testing::processEventsUntil([&] { return !m_view->isLoading(); });
    }
    // loadFromPath() returns while the file is still being read, so this helper waits for the end.
    // Tests that need to look at or break into a running read call loadFromPath() themselves. An
    // empty labelMap gives the image an empty label map.
    void load(const std::string &path, const std::string &labelMap = {}) const
    {
        m_view->loadFromPath(QString::fromStdString(path), QString::fromStdString(labelMap));
        waitForLoad();
    }

    // Looked up on each call because a load replaces the current data set; don't keep the pointer
    // across a load.
    DataSet *dataSet() const { return m_application->project()->currentDataSet(); }
    // std::as_const selects the const access to the label map, so checking a voxel doesn't ask for
    // writable memory as paint() does. A data set with an 8-bit label map must be loaded.
    uint8_t label(int x, int y, int z) const
    {
        return std::as_const(*dataSet()->pixelwise()->labelMap()).mem()->as<uint8_t>()->at(x, y, z);
    }
    /// What a stroke leaves behind: a changed voxel and a newer data timestamp.
    void paint()
    {
        // The value 3 at (10,10,3) is the mark tests look for afterwards: still 3 when the edits
        // were kept, 0 once another image came without a label map.
        dataSet()->pixelwise()->labelMap()->mem()->as<uint8_t>()->at(10, 10, 3) = 3;
        dataSet()->pixelwise()->incrementDataTimestamp();
    }
    QString imageName() const { return m_view->findChild<QLabel *>("ImageName")->text(); }
    // seen() grows through the whole test, so this title stays until another box appears. Checking
    // it together with the text given to accept(), or with pendingAnswers(), ties it to the box
    // that is meant.
    QString lastTitle() const
    {
        return m_responder->seen().empty() ? QString() : m_responder->seen().back().title;
    }
    bool exists(const std::string &path) const
    {
        return QFile::exists(QString::fromStdString(path));
    }

    // Members are destroyed in reverse order, so the application, declared below, goes before the
    // folder that holds its files.
    TemporaryDirectory m_folder;
    std::string m_ct, m_labels;
    std::unique_ptr<QuarvexVindra> m_application;
    // Points into m_application and dangles once that is reset. A test that resets the application
    // must set this anew or leave it alone from then on.
    AnnotationOnlyView *m_view = nullptr;
    ModalResponder *m_responder = nullptr;
};

TEST_F(AnnotationOnlyViewTest, ShowsTheImageWithItsLabelMapAndNameInOneWindow)
{
    EXPECT_EQ(imageName(), "ct.nii.gz");
    EXPECT_EQ(label(4, 5, 2), 1);
    EXPECT_EQ(label(5, 5, 2), 2);
    EXPECT_EQ(m_application->window()->centralWidget(), m_view);
    // The views and the tool panel moved into this window; the page itself stays hidden.
    EXPECT_TRUE(
        m_view->isAncestorOf(control<AnnotationView>(m_view, "Annotation")->displayWidget()));
    // isVisible() also asks whether the parents are shown, while isHidden() below reports only the
    // widget's own state. That makes isHidden() the right question for a button that was switched
    // off by itself.
    EXPECT_FALSE(control<AnnotationView>(m_view, "Annotation")->isVisible());
    EXPECT_EQ(control<AnnotationView>(m_view, "Annotation")
                  ->findChild<QListWidget *>(QStringLiteral("DatasetStrip")),
              nullptr);
    m_view->setLoadButtonVisible(false);
    EXPECT_TRUE(control<QToolButton>(m_view, "LoadButton")->isHidden());
    // Loading a label map from a file doesn't count as an edit; only a change made afterwards
    // does.
    EXPECT_FALSE(m_view->hasUnsavedEdits());
}

TEST_F(AnnotationOnlyViewTest, ALinkChosenTargetIsConfirmedBeforeTheFirstWriteOnly)
{
    const std::string linked = m_folder.file("linked.qvf");
    m_view->setSaveTarget({Filesystem::Url(linked), true, false});
    // The answer is found by a piece of the box's text, here the file name, so a question that
    // didn't name the target would leave it unused.
    m_responder->pressButton("linked.qvf", "Cancel");
    EXPECT_FALSE(m_view->save());
    EXPECT_FALSE(exists(linked)) << "Cancel writes nothing";
    ASSERT_EQ(m_responder->seen().size(), 1u);
    EXPECT_TRUE(m_responder->seen()[0].text.contains(QString::fromStdString(linked)));

    // Cancel didn't count as consent, so the second save asks again. This time two boxes come in a
    // row, the question and then the success message, and each needs its own answer.
    m_responder->pressButton("linked.qvf", "Save");
    m_responder->accept("saved successfully");
    EXPECT_TRUE(m_view->save());
    EXPECT_TRUE(exists(linked));
    EXPECT_EQ(lastTitle(), "Export successful");
    m_responder->accept("saved successfully");  // asked once only
    EXPECT_TRUE(m_view->save());

    // The user's own -e target is written without a question.
    const std::string own = m_folder.file("own.nii.gz");
    m_view->setSaveUrl(Filesystem::Url(own));
    m_responder->accept("saved successfully");
    EXPECT_TRUE(m_view->save());
    EXPECT_TRUE(exists(own));
    // Zero pending answers means every expected box really appeared. Without this check, a box
    // that failed to show would go unnoticed.
    EXPECT_EQ(m_responder->pendingAnswers(), 0u);
}

TEST_F(AnnotationOnlyViewTest, TheAnnotateCommandAsksOnlyForTargetsALinkChose)
{
    // The fixture's application goes first, so that the command's own one doesn't open beside it.
    m_application.reset();
    const std::string linked = m_folder.file("from link.qvf");
    // The path becomes a query value, so its reserved characters must be encoded: "/tmp/from
    // link.qvf" turns into "%2Ftmp%2Ffrom%20link.qvf". The space in the name checks that the
    // parser decodes it again, since the box must show "from link.qvf".
    const QByteArray encoded = QUrl::toPercentEncoding(QString::fromStdString(linked));
    auto link = UrlHandler::parseShareLink(
        "quarvexvindra:annotate?image="
        + QUrl::toPercentEncoding(QString::fromStdString(m_ct)).toStdString()
        + "&export=" + encoded.toStdString());
    ASSERT_TRUE(link);
    m_application = startQuickAnnotation(std::get<Vindra::Args::AnnotateCommand>(*link));
    m_view = m_application->annotationOnlyView();
    waitForLoad();
    EXPECT_EQ(imageName(), "ct.nii.gz");
    EXPECT_TRUE(control<QToolButton>(m_view, "LoadButton")->isHidden());
    m_responder->pressButton("from link.qvf", "Cancel");
    EXPECT_FALSE(m_view->save());
    EXPECT_FALSE(exists(linked));

    // The same target on the user's own command line is written without a question.
    const std::vector<std::string> words{"vindra", "annotate", m_ct, "-e", linked};
    // argv holds pointers into the strings of words, which therefore must stay alive and unchanged
    // until parse() returns. The count passed along is 5, and no null pointer ends the list.
    std::vector<const char *> argv;
    for (const std::string &word : words)
        argv.push_back(word.c_str());
    std::ostringstream out, err;
    auto parsed = Vindra::Args::parse(int(argv.size()), argv.data(), out, err);
    ASSERT_TRUE(std::holds_alternative<Vindra::Args>(parsed)) << err.str();
    // The assignment below would build the new application before destroying the old one; the
    // reset keeps the two from existing at the same time.
    m_application.reset();
    m_application = startQuickAnnotation(
        std::get<Vindra::Args::AnnotateCommand>(std::get<Vindra::Args>(parsed).command));
    m_view = m_application->annotationOnlyView();
    waitForLoad();
    m_responder->accept("saved successfully");
    EXPECT_TRUE(m_view->save());
    EXPECT_TRUE(exists(linked));
    EXPECT_EQ(m_responder->pendingAnswers(), 0u);
}

TEST_F(AnnotationOnlyViewTest, ClosingWithUnsavedEditsAsks)
{
    VindraMainWindow &window = *m_application->window();
    const std::string target = m_folder.file("out.qvf");
    m_view->setSaveUrl(Filesystem::Url(target));
    paint();
    ASSERT_TRUE(m_view->hasUnsavedEdits());

    m_responder->pressButton("not been saved", "Cancel");
    // QWidget::close() returns false when the close event was ignored, which is how Cancel keeps
    // the window open.
    EXPECT_FALSE(window.close());
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(label(10, 10, 3), 3) << "Cancel keeps the image and its edits";

    // Discard lets the window close but doesn't mark the edits as saved. The same window shown
    // again below therefore asks once more, and this time the answer is Save.
    m_responder->pressButton("not been saved", "Discard");
    EXPECT_TRUE(window.close());
    EXPECT_FALSE(exists(target)) << "Discard writes nothing";

    // Save runs the Save action; once saved, closing asks nothing.
    window.show();
    m_responder->pressButton("not been saved", "Save");
    m_responder->accept("saved successfully");
    EXPECT_TRUE(window.close());
    EXPECT_TRUE(exists(target));
    // No answer is queued for this close: after the save there is nothing left to ask about.
    window.show();
    EXPECT_TRUE(window.close());
    EXPECT_EQ(m_responder->pendingAnswers(), 0u);
}

TEST_F(AnnotationOnlyViewTest, LoadingAnotherImageAsksBeforeEditsAreLost)
{
    paint();
    m_responder->pressButton("not been saved", "Cancel");
    // With Cancel no read starts, so the wait inside load() has nothing to wait for and the
    // painted voxel is still 3.
    load(m_ct);
    EXPECT_EQ(label(10, 10, 3), 3);

    m_responder->pressButton("not been saved", "Discard");
    load(m_ct);
    EXPECT_EQ(label(10, 10, 3), 0);
    EXPECT_EQ(label(4, 5, 2), 0) << "no label map given: an empty one";
    EXPECT_EQ(dataSet()->pixelwise()->labelMap()->name(), "Label Map");
    // The new image takes the place of the old one in the project; a count of 2 would mean it had
    // been added beside it.
    EXPECT_EQ(m_application->project()->descriptors().size(), 1u);
}

TEST_F(AnnotationOnlyViewTest, FailuresAreShownWithTheirTexts)
{
    // An image that cannot be loaded leaves the one shown.
    m_responder->accept();
    load(m_folder.file("missing.nii"));
    EXPECT_EQ(lastTitle(), "Error");
    EXPECT_EQ(imageName(), "ct.nii.gz");
    EXPECT_EQ(label(4, 5, 2), 1);

    // A label map with values above 250: a warning, and the image with an empty label map.
    ImageDescriptor d(PixelType::Int16, 24, 20, 6);
    SharedImageSet wide(TypedImage<int16_t>::zeros(d));
    wide.mem()->as<int16_t>()->at(1, 1, 1) = 300;
    const std::string wideLabels = m_folder.file("wide.nii.gz");
    writeNifti(wide, wideLabels);
    m_responder->accept("Could not load segmentation from " + QString::fromStdString(wideLabels));
    load(m_ct, wideLabels);
    EXPECT_EQ(lastTitle(), "Warning");
    EXPECT_EQ(dataSet()->pixelwise()->labelMap()->name(), "Label Map");

    // Uploads answered 404 and unsupported schemes.
    LoopbackHttpServer server;
    server.reply("POST", "/missing", HttpReply::text("no", 404));
    // Each of the three targets fails at a different point: the server's answer, the scheme, and
    // the file extension. In all three save() returns false and a box gives the reason.
    m_view->setSaveUrl(Filesystem::Url(server.url("/missing")));
    m_responder->accept("Uploading the segmentation failed with code 404");
    EXPECT_FALSE(m_view->save());
    EXPECT_EQ(lastTitle(), "Export failed");
    m_view->setSaveUrl(Filesystem::Url("ftp://h.example/seg.qvf"));
    m_responder->accept("Unsupported export scheme: ftp");
    EXPECT_FALSE(m_view->save());
    m_view->setSaveUrl(Filesystem::Url(m_folder.file("seg.xyz")));
    m_responder->accept("Could not determine a file format for the given extension: xyz");
    EXPECT_FALSE(m_view->save());
    EXPECT_EQ(lastTitle(), "Invalid extension");
    EXPECT_EQ(m_responder->pendingAnswers(), 0u);
}

TEST_F(AnnotationOnlyViewTest, DamagedPicturesAndSpecialFilesAreRefusedAndTheImageStays)
{
    // Whole pictures of the kind users drop, then damaged: the IHDR checksum of a PNG, a PNG
    // cut after its first chunk's start, a JPEG cut in half.
    QImage picture(96, 64, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgb(x * 2, y * 3, (x * y) & 0xFF));
    ASSERT_TRUE(picture.save(QString::fromStdString(m_folder.file("whole.png")), "png"));
    ASSERT_TRUE(picture.save(QString::fromStdString(m_folder.file("whole.jpg")), "jpg"));
    const std::string png = readFileBytes(m_folder.file("whole.png"));
    const std::string jpeg = readFileBytes(m_folder.file("whole.jpg"));
    std::string badCrc = png;
    // A PNG starts with 8 signature bytes, then the IHDR chunk's 4 length bytes, 4 type bytes and
    // 13 data bytes: 8 + 4 + 4 + 13 = 29, so byte 29 is the first of the checksum. XOR with a
    // non-zero value is certain to change it.
    badCrc[29] = char(badCrc[29] ^ 0x5A);
    writeFileBytes(m_folder.file("crc.png"), badCrc);
    // Twenty bytes hold the signature, the length and type of IHDR and the 4 bytes of the width;
    // the height and all that follows are gone.
    writeFileBytes(m_folder.file("cut.png"), png.substr(0, 20));
    writeFileBytes(m_folder.file("cut.jpg"), jpeg.substr(0, jpeg.size() / 2));
    // A named pipe would hold a reader until something writes to it.
    ASSERT_EQ(::mkfifo(m_folder.file("pipe.nii").c_str(), 0600), 0);

    // Each row pairs a file with a piece of the text its box must contain. After every refusal the
    // first image and its label must still be shown, so one failure can't spoil the next round.
    for (const auto &[file, text] :
         {std::pair{"crc.png", "The PNG file"}, std::pair{"cut.png", "The PNG file"},
          std::pair{"cut.jpg", "The JPEG file"}, std::pair{"pipe.nii", "is not a regular file"}}) {
        SCOPED_TRACE(file);
        m_responder->accept(text);
        load(m_folder.file(file));
        EXPECT_EQ(lastTitle(), "Error");
        EXPECT_EQ(imageName(), "ct.nii.gz");
        EXPECT_EQ(label(4, 5, 2), 1);
    }
    // The whole ones load.
    load(m_folder.file("whole.jpg"));
    EXPECT_EQ(imageName(), "whole.jpg");
    EXPECT_EQ(m_responder->pendingAnswers(), 0u);
}

TEST_F(AnnotationOnlyViewTest, ClosingTheWindowNeverWaitsForAReadThatHangs)
{
    GatedReads gate;
    gate.holdFiles("IO.NiftiIo");
    const std::string held = m_folder.file("held.gated");
    ASSERT_TRUE(QFile::copy(QString::fromStdString(m_ct), QString::fromStdString(held)));
    // loadFromPath() is called directly, since load() would wait for a read that is held.
    m_view->loadFromPath(QString::fromStdString(held), QString());
    // Without this wait the window could go before the read had begun, and the test would not
    // cover a read in progress.
    gate.waitForARead();
    // The read hangs at the gate; the window goes all the same, and tells the read to stop,
    // which ends on its own and finds no window to hand its result to.
    m_application.reset();
    m_view = nullptr;
    // The gate is a local object. Waiting until the read has noticed its cancellation keeps the
    // test from ending while that read is still held there.
    Testing::processEventsUntil([&] { return gate.canceled() == 1; });
}

TEST_F(AnnotationOnlyViewTest, AWebAddressIsDownloadedAndShownWithoutItsToken)
{
    LoopbackHttpServer server;
    server.reply("GET", "/scans/ct.nii.gz", HttpReply::text(readFileBytes(m_ct)));
    // The shown name comes from the path alone: "ct.nii.gz?token=..." is displayed as "ct.nii.gz".
    // As that is also the name of the image shown before, it is the label at (4,5,2) going from 1
    // to 0 that proves the download took its place.
    load(server.url("/scans/ct.nii.gz?token=s3cret"));
    EXPECT_EQ(imageName(), "ct.nii.gz");
    EXPECT_EQ(label(4, 5, 2), 0) << "the image came without its label map";
    ASSERT_EQ(server.requests("GET", "/scans/ct.nii.gz").size(), 1u);

    // A failure names its reason.
    m_responder->accept("404");
    load(server.url("/scans/missing.nii.gz"));
    EXPECT_EQ(lastTitle(), "Error");
    EXPECT_EQ(imageName(), "ct.nii.gz");
}

// A download from a server that sends a byte now and then never ends on its own. Cancel in the
// reading window ends the transfer at once and keeps the image shown; a download still running
// when the window goes ends with it.
TEST_F(AnnotationOnlyViewTest, ADownloadFromATricklingServerEndsOnCancelAndWithTheWindow)
{
    LoopbackHttpServer server;
    // With one byte sent every 20 ms, 100000 bytes would take 2000 seconds. A transfer that ends
    // within the test was ended by Cancel or by the window, not by reaching its last byte.
    HttpReply slow = HttpReply::text(std::string(100000, 'x'), 200);
    slow.trickleEvery = std::chrono::milliseconds(20);
    server.reply("GET", "/scans/slow.nii", slow);

    m_view->loadFromPath(QString::fromStdString(server.url("/scans/slow.nii")), QString());
    // The test goes on only once the server is sending, so Cancel meets a running transfer and not
    // one about to start.
    ASSERT_TRUE(Testing::eventuallyHolds([&] { return server.tricklingReplies() == 1; }));
    auto *reading = m_view->findChild<ProgressDialog *>("BackgroundWorkDialog");
    ASSERT_NE(reading, nullptr);
    reading->reject();
    EXPECT_TRUE(Testing::eventuallyHolds([&] { return server.tricklingReplies() == 0; }))
        << "the transfer still runs after Cancel";
    // The server sees the hang-up before the worker's end reaches the window.
    EXPECT_TRUE(Testing::eventuallyHolds([&] { return !m_view->isLoading(); }));
    EXPECT_EQ(imageName(), "ct.nii.gz");
    EXPECT_TRUE(m_responder->seen().empty()) << "a cancelled download shows no box";

    // A second download of the same address shows that the earlier Cancel left the window able to
    // load, and gives the window's destruction a running transfer to end.
    m_view->loadFromPath(QString::fromStdString(server.url("/scans/slow.nii")), QString());
    ASSERT_TRUE(Testing::eventuallyHolds([&] { return server.tricklingReplies() == 1; }));
    m_application.reset();
    m_view = nullptr;
    EXPECT_TRUE(Testing::eventuallyHolds([&] { return server.tricklingReplies() == 0; }))
        << "the transfer outlives its window";
}

TEST_F(AnnotationOnlyViewTest, AnUploadToATricklingServerKeepsTheWindowAliveUntilCancelOrDeadline)
{
    LoopbackHttpServer server;
    // At one byte per 200 ms, 4096 bytes need about 819 seconds, so the upload can't finish by
    // itself while the test runs.
    HttpReply slow = HttpReply::text(std::string(4096, 'x'), 200);
    slow.trickleEvery = std::chrono::milliseconds(200);
    server.reply("POST", "/upload", slow);
    m_view->setSaveUrl(Filesystem::Url(server.url("/upload")));
    {
        // The window's event loop runs while the server trickles; Cancel ends the save quietly.
        Testing::CancelWhenReady cancel([&] { return server.requestCount() > 0; });
        EXPECT_FALSE(m_view->save());
        EXPECT_TRUE(cancel.canceled());
        // A single check could have happened before the upload began to wait; more than one shows
        // that events were handled repeatedly.
        EXPECT_GT(cancel.checks(), 1) << "the event loop ran during the upload";
    }
    EXPECT_TRUE(m_responder->seen().empty()) << "a cancelled save shows no box";

    // Without Cancel the request's deadline ends it, and the failure is shown.
    const int deadline = Network::requestDeadline();
    Network::setRequestDeadline(1);
    // The deadline is shared by the whole process. The guard puts the old value back on every way
    // out of the test, so later tests don't inherit the short one.
    const auto restore = qScopeGuard([deadline] { Network::setRequestDeadline(deadline); });
    m_responder->accept("Uploading the segmentation failed");
    EXPECT_FALSE(m_view->save());
    EXPECT_EQ(lastTitle(), "Export failed");
}

TEST_F(AnnotationOnlyViewTest,
       AConfigurationAddressIsFetchedBehindCancelAndNeverShowsItsCredentials)
{
    m_application.reset();
    LoopbackHttpServer server;
    // Leading spaces are allowed in JSON, so this stays a valid empty configuration that merely
    // takes long to arrive. It is Cancel that ends the fetch, not a parse error.
    HttpReply slow = HttpReply::json(std::string(4096, ' ') + "{}");
    slow.trickleEvery = std::chrono::milliseconds(200);
    server.reply("GET", "/config", slow);
    const std::string base = server.baseUrl();
    const std::string address
        = "http://me:pa55@" + base.substr(std::string("http://").size()) + "/config?token=s3cret";
    // Created before the first fetch, so the loop at the end covers the log of both the cancelled
    // and the refused one.
    LogCapture log;
    {
        Testing::CancelWhenReady cancel([&] { return server.requestCount() > 0; });
        try {
            QuarvexVindra::quickAnnotation(address);
            ADD_FAILURE() << "a cancelled fetch opened a window";
        } catch (const std::runtime_error &error) {
            EXPECT_NE(std::string(error.what()).find("was cancelled"), std::string::npos)
                << error.what();
            EXPECT_EQ(std::string(error.what()).find("pa55"), std::string::npos) << error.what();
            EXPECT_EQ(std::string(error.what()).find("s3cret"), std::string::npos) << error.what();
        }
        EXPECT_TRUE(cancel.canceled());
    }

    // A refused address: the box of the annotate command names it without its credentials.
    server.reply("GET", "/config", HttpReply::text("no", 404));
    // No project chooser is handed over: dispatch() gets its command ready-made and the wizard
    // isn't run.
    ShellLoopHost host(nullptr);
    Vindra::PassState pass;
    m_responder->accept("server returned status of 404");
    Vindra::Args::Command command
        = Vindra::Args::AnnotateCommand{m_ct, std::nullopt, address, std::nullopt, false};
    host.dispatch(command, pass);
    EXPECT_EQ(pass.exitCode, std::optional<int>(1));
    ASSERT_FALSE(m_responder->seen().empty());
    const QString shown = m_responder->seen().back().text;
    EXPECT_FALSE(shown.contains("pa55")) << shown.toStdString();
    EXPECT_FALSE(shown.contains("s3cret")) << shown.toStdString();
    // Only the credentials are cut away. Host, port and path remain, so the user can still tell
    // which address failed.
    EXPECT_TRUE(shown.contains(QString::fromStdString(base + "/config"))) << shown.toStdString();
    for (const Log::Entry &entry : log.entries()) {
        EXPECT_EQ(entry.text.find("pa55"), std::string::npos) << entry.text;
        EXPECT_EQ(entry.text.find("s3cret"), std::string::npos) << entry.text;
    }
}

TEST_F(AnnotationOnlyViewTest, TheSaveDialogAddsTheChosenExtensionOrTakesTheTypedOne)
{
    const IO::OutputFormat *compressed = SingleImageSave::formatFor("nii.gz", 1);
    ASSERT_NE(compressed, nullptr);
    const auto choices = SingleImageSave::dialogChoices(1, 1);
    QString entry;
    // The entry is found by the format object it stands for, and its text is checked separately.
    // The same text is later handed to the dialog as the user's choice.
    for (const auto &[text, format] : choices.entries)
        if (format == compressed)
            entry = text;
    EXPECT_EQ(entry, "NIFTI Compressed (*.nii.gz)");
    EXPECT_TRUE(choices.preselected.endsWith("(*.qvf)"));
    EXPECT_TRUE(SingleImageSave::dialogChoices(2, 1).preselected.contains(" - All Layers (*.qvf)"));

    QString metaImage;
    for (const auto &[text, format] : choices.entries)
        if (format->extension == "mhd")
            metaImage = text;
    ASSERT_FALSE(metaImage.isEmpty());

    // A name without extension gets the chosen one; a typed known one picks its writer.
    const struct
    {
        const char *typed;
        QString entry;
        const char *written;
    } rows[] = {
        {"seg.nii", entry, "seg.nii.gz"},
        {"bare", entry, "bare.nii.gz"},
        {"typed.nii.gz", metaImage, "typed.nii.gz"},
    };
    FileDialogAnswers dialogs;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.typed);
        dialogs.choose(QString::fromStdString(m_folder.file(row.typed)), row.entry);
        m_responder->accept("saved successfully");
        EXPECT_TRUE(m_view->save());
        const QByteArray bytes
            = Testing::readFile(QString::fromStdString(m_folder.file(row.written)));
        // These two bytes open every gzip file. In the last row they show that the typed extension
        // also chose the writer, since the selected entry was MetaImage.
        EXPECT_EQ(bytes.left(2), QByteArray("\x1f\x8b")) << "compressed NIfTI";
    }
    EXPECT_FALSE(exists(m_folder.file("bare")));
    EXPECT_FALSE(exists(m_folder.file("typed.nii.gz.mhd")));
    // No target was set, so each of the three saves asked for a file; a save through the dialog
    // doesn't become the target of the next one.
    ASSERT_EQ(dialogs.requests().size(), 3u);
    EXPECT_EQ(dialogs.requests()[0].caption, "Save Labels As");
    EXPECT_EQ(dialogs.requests()[0].id, "SaveLabels");
}

TEST_F(AnnotationOnlyViewTest, AFileOfSeveralImageSetsLetsTheUserPickOne)
{
    // Three sets named alike, told apart by their size: 8, 10 and 12 voxels wide.
    std::vector<std::unique_ptr<SharedImageSet>> sets;
    // The list is filled with plain pointers, so sets has to own the images until the file is
    // written.
    DataList list;
    for (int width : {8, 10, 12}) {
        sets.push_back(std::move(makeBlobVolume(width, 6, 4).image));
        sets.back()->setName("CT");
        list.add(sets.back().get());
    }
    const std::string path = m_folder.file("three.qvf");
    QuarvexFile file(path);
    ASSERT_TRUE(file.save(list)) << file.error();

    QStringList shown;
    // Makes the answer for one run of the chooser: a negative row closes it, any other row is
    // picked. The row is captured by value because it is a parameter that ends with this call,
    // while shown outlives both runs.
    const auto pick = [&shown](int row) {
        return [&shown, row](QWidget *dialog) {
            auto *choices = dialog->findChild<QListWidget *>("ImageSetChoices");
            shown.clear();
            for (int i = 0; i < choices->count(); ++i)
                shown << choices->item(i)->text().section('\n', 0, 0);
            if (row < 0) {
                static_cast<QDialog *>(dialog)->reject();
                return;
            }
            choices->setCurrentRow(row);
            // Selecting a row alone doesn't accept it. The signal is what a double click or Enter
            // would send, and it must come after setCurrentRow() so that currentIndex() is the new
            // row.
            Q_EMIT choices->activated(choices->currentIndex());
        };
    };
    m_responder->run("Select a dataset", pick(-1));
    load(path);
    EXPECT_EQ(shown, (QStringList{"CT", "CT (2)", "CT (3)"}));
    EXPECT_EQ(imageName(), "ct.nii.gz") << "closing the chooser keeps the image";

    m_responder->run("Select a dataset", pick(2));
    load(path);
    EXPECT_EQ(imageName(), "three.qvf");
    // Row 2 is the third set, the one 12 voxels wide. All three are named "CT", so the width is
    // the only proof of the right pick.
    EXPECT_EQ(dataSet()->image()->img()->descriptor().width, 12);
    EXPECT_EQ(m_application->project()->descriptors()[0]->dataSource().imageIndex, 0u);
}

TEST_F(AnnotationOnlyViewTest, AnAnnotateCommandThatCannotStartShowsWhyAndEndsWithOne)
{
    m_application.reset();
    ShellLoopHost host(nullptr);
    // The file layers.txt is not created anywhere in the test, so reading the configuration has to
    // fail. The image itself is fine, which leaves the configuration as the only reason for the
    // box.
    Vindra::Args::Command command = Vindra::Args::AnnotateCommand{
        m_ct, std::nullopt, m_folder.file("layers.txt"), std::nullopt, false};
    Vindra::PassState pass;
    m_responder->accept("Project configuration failed");
    host.dispatch(command, pass);
    EXPECT_EQ(pass.exitCode, std::optional<int>(1));
    EXPECT_EQ(lastTitle(), "Error");
    EXPECT_EQ(pass.session, nullptr);
}

TEST_F(AnnotationOnlyViewTest, TheWizardsQuickSegmentationOpensAnEmptyWindowWithLoad)
{
    // Answers in place of the wizard's dialog as if the user had chosen quick segmentation; the
    // rest of the information keeps its defaults.
    struct QuickChoice final : ProjectChooser
    {
        ProjectWizard::Info getProjectInfo() override
        {
            ProjectWizard::Info info;
            info.quickSegmentation = true;
            return info;
        }
    };
    m_application.reset();
    ShellLoopHost host(std::make_unique<QuickChoice>());
    Vindra::PassState pass;
    EXPECT_EQ(host.runWizard(pass), Vindra::WizardOutcome::Opened);
    auto &application = static_cast<QuarvexVindra &>(*pass.session);
    ASSERT_NE(application.annotationOnlyView(), nullptr);
    // Here the user needs the Load button because no image was given, unlike with the annotate
    // command, which hides it.
    EXPECT_FALSE(control<QToolButton>(application.annotationOnlyView(), "LoadButton")->isHidden());
    EXPECT_EQ(application.project()->pixelwiseLayers()[0]->name(), "dummy layer");
    // Save before any image says why nothing is written.
    m_responder->accept("load an image first");
    control<QToolButton>(application.annotationOnlyView(), "SaveButton")->click();
    EXPECT_EQ(m_responder->pendingAnswers(), 0u);
    EXPECT_TRUE(application.returnToWizard()) << "closing the window goes back to the wizard";
}

TEST_F(AnnotationOnlyViewTest, ImagesAreReadWhileTheWindowRespondsAndTheLastChoiceWins)
{
    // A large volume's long read: held at the gate while the test looks at the window.
    GatedReads gate;
    gate.holdFiles("IO.NiftiIo");
    const std::string plain = m_folder.file("held.nii");
    // This volume is 30 voxels wide and the fixture's is 24, so the width tells at the end which
    // image is shown.
    writeNifti(*makeBlobVolume(30, 20, 6).image, plain);
    const std::string held = m_folder.file("held.gated");
    ASSERT_TRUE(QFile::copy(QString::fromStdString(plain), QString::fromStdString(held)));
    // Declared after the gate, so it runs before the gate is destroyed: if an ASSERT leaves the
    // test early, the held read is let go and finished first.
    const auto release = qScopeGuard([&gate, this] {
        gate.open();
        waitForLoad();
    });

    m_view->loadFromPath(QString::fromStdString(held), QString());
    EXPECT_TRUE(m_view->isLoading());
    gate.waitForARead();
    bool ranDuringTheRead = false;
    // The queued call runs only when the event loop delivers it. If the read blocked this thread,
    // the flag could not be set while the gate is still closed.
    QMetaObject::invokeMethod(
        m_view, [&] { ranDuringTheRead = imageName() == "ct.nii.gz"; }, Qt::QueuedConnection);
    QCoreApplication::processEvents();
    EXPECT_TRUE(ranDuringTheRead) << "the window shows its image while the next one is read";
    EXPECT_EQ(label(4, 5, 2), 1);
    auto *reading = m_view->findChild<ProgressDialog *>("BackgroundWorkDialog");
    ASSERT_NE(reading, nullptr);
    EXPECT_EQ(reading->shownState().title, "Loading held.gated...");

    // Cancel keeps the image; the read still held is dropped when it ends.
    const QPointer<ProgressDialog> closing(reading);
    reading->reject();
    QCoreApplication::processEvents();
    EXPECT_TRUE(!closing || closing->isHidden());
    EXPECT_EQ(imageName(), "ct.nii.gz");

    // Another image chosen meanwhile wins, however the reads end.
    m_view->loadFromPath(QString::fromStdString(plain), QString());
    gate.open();
    waitForLoad();
    EXPECT_FALSE(gate.readOnGuiThread());
    // held.gated is a copy of held.nii and has the same width, so it is the name that shows which
    // of the two reads won.
    EXPECT_EQ(imageName(), "held.nii");
    EXPECT_EQ(dataSet()->image()->img()->descriptor().width, 30);
    EXPECT_EQ(m_application->project()->descriptors().size(), 1u);

    // A read that throws on its thread is shown with its text; the image stays.
    gate.failWith("std::bad_alloc");
    m_responder->accept("std::bad_alloc");
    load(held);
    EXPECT_EQ(lastTitle(), "Error");
    EXPECT_EQ(imageName(), "held.nii");
}

TEST_F(AnnotationOnlyViewTest, OneDroppedLocalFileOrTheLoadDialogsChoiceIsLoaded)
{
    // The same image under another name: the changed name alone shows that the drop was loaded.
    const std::string second = m_folder.file("second.nii.gz");
    ASSERT_TRUE(QFile::copy(QString::fromStdString(m_ct), QString::fromStdString(second)));
    const auto drop = [this](const QList<QUrl> &urls) {
        QMimeData mime;
        mime.setUrls(urls);
        // A drop reaches the widget that took the drag when it entered.
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(m_view, &enter);
        QDropEvent event(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(m_view, &event);
    };
    const QUrl file = QUrl::fromLocalFile(QString::fromStdString(second));
    // A list of two files is refused as a whole; its first file isn't loaded in its place.
    drop({file, QUrl::fromLocalFile(QString::fromStdString(m_ct))});
    drop({QUrl("https://h.example/x.nii")});
    // Checking at once is enough, because isLoading() is already true when loadFromPath() returns.
    EXPECT_FALSE(m_view->isLoading()) << "two files or an address load nothing";
    drop({file});
    waitForLoad();
    EXPECT_EQ(imageName(), "second.nii.gz");

    // The Load button's dialog does the same.
    {
        FileDialogAnswers dialogs;
        dialogs.choose(QString::fromStdString(m_ct));
        control<QToolButton>(m_view, "LoadButton")->click();
        ASSERT_EQ(dialogs.requests().size(), 1u);
        EXPECT_EQ(dialogs.requests()[0].caption, "Load Data to Label");
        EXPECT_TRUE(dialogs.requests()[0].filter.startsWith(
            "All supported files (*.qvf *.dcm  *.nii *.nii.gz *.mhd"));
    }
    waitForLoad();
    EXPECT_EQ(imageName(), "ct.nii.gz");

    // Over the views as over the button row: file lists are taken, plain text is not.
    QWidget *display = control<GUI::QtDisplayWidget>(m_view, "DisplayWidget");
    QMimeData text;
    text.setText("hello");
    QDragEnterEvent refused(QPoint(5, 5), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    // The flag is cleared before sending, so what is read afterwards was decided by the handler
    // and not by the event's initial state.
    refused.setAccepted(false);
    QApplication::sendEvent(display, &refused);
    EXPECT_FALSE(refused.isAccepted());
    QMimeData files;
    files.setUrls({file});
    QDragEnterEvent taken(QPoint(5, 5), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    taken.setAccepted(false);
    QApplication::sendEvent(display, &taken);
    EXPECT_TRUE(taken.isAccepted());
}

}  // namespace
}  // namespace Quarvex::Testing
