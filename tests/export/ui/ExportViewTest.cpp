// The export page offscreen on the export fixture (see ExportFixture.h): a user sets the folder
// and format, runs the export and meets its report; chooses what is encoded; copies the project.
#include "export/ui/ExportView.h"

#include "app/HeadlessExport.h"
#include "dataset/DataDescriptor.h"
#include "export/ExportFixture.h"
#include "export/ui/LabelEncodingWidgets.h"
#include "export/ui/ProjectCopyPanel.h"
#include "io/ImportEntry.h"
#include "network/Network.h"
#include "project/Project.h"
#include "project/ProjectImport.h"
#include "project/ProjectSortFilter.h"
#include "project_format/ProjectCopy.h"
#include "project_format/ProjectFile.h"
#include "project_format/RecentProjects.h"
#include "support/Controls.h"
#include "support/EventLoop.h"
#include "support/FixtureProject.h"
#include "support/PrintQString.h"
#include "support/SampleProject.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Properties.h>
#include <Quarvex/Core/Url.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Dicom/DicomIoAlgorithm.h>
#include <Quarvex/Seg/LabelMapCompatibility.h>
#include <Quarvex/Testing/DicomFixtures.h>
#include <Quarvex/Testing/FakeAnnotationServer.h>
#include <Quarvex/Testing/LogCapture.h>
#include <Quarvex/Testing/ModalResponder.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>

using namespace Quarvex;
using Quarvex::Testing::control;
using Quarvex::Testing::ModalResponder;

namespace {

// Answers the login window when ModalResponder hands it over. The name and password must match the
// user the test added to the fake server, and the window must contain the three named widgets,
// since the results of findChild are used unchecked.
void logIn(QWidget *window)
{
    window->findChild<QLineEdit *>(QStringLiteral("usernameEdit"))->setText("demo");
    window->findChild<QLineEdit *>(QStringLiteral("passwordEdit"))->setText("demo");
    window->findChild<QPushButton *>(QStringLiteral("loginButton"))->click();
}

// Gives each test a fresh project in a temporary folder and a visible page on it. Tests drive the
// page through its widgets, while ModalResponder, shared by the whole process, answers the windows
// that open. Answers are registered before the click that leads to them, because a modal window
// would otherwise hold up the test before it reached the registration.
class ExportViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The page's messages are boxes here, as the user meets them.
        qunsetenv("TEAMCITY_VERSION");
        projectFolder = root.filePath(QStringLiteral("project"));
        project = Testing::writeExportFixture(projectFolder);
        sortFilter = std::make_unique<ProjectSortFilter>(*project);
        page = std::make_unique<Export::ExportView>(*project, *sortFilter);
        page->resize(1400, 900);
        // Qt reports a child as visible only if its ancestors are shown, so the tests' isVisible()
        // checks depend on this call.
        page->show();
    }
    void TearDown() override
    {
        // The responder outlives the test, so answers nobody used and the list of seen windows are
        // dropped here and cannot reach the next test.
        ModalResponder::instance()->reset();
        // Set to 1 whatever the value was before SetUp removed it.
        qputenv("TEAMCITY_VERSION", "1");
    }

    // Searches below the fixture's page at any depth, by object name. A missing widget is recorded
    // as a failure but does not stop the test, and the caller gets null. Tests that build their
    // own view have to search that view instead.
    template <class T> T *child(const char *name) const
    {
        T *found = page->findChild<T *>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    /// Waits until a window whose text contains `text` has been answered.
    void waitForWindow(const QString &text)
    {
        // Keeps the event loop turning, so the page's work and its windows can proceed while the
        // test waits. It looks at the windows seen since the last reset: a text that has already
        // appeared ends the wait at once.
        Testing::processEventsUntil([&] {
            for (const auto &seen : ModalResponder::instance()->seen())
                if (seen.text.contains(text) || seen.title.contains(text))
                    return true;
            return false;
        });
    }
    /// Every file below the folder with its bytes, the folder's own path replaced by "OUT".
    static std::map<QString, QByteArray> files(const QString &folder)
    {
        std::map<QString, QByteArray> result;
        // Subfolders are included. Hidden files are not, since the filter does not ask for them.
        QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile file(path);
            EXPECT_TRUE(file.open(QIODevice::ReadOnly));
            // Files that name their own folder would otherwise differ between two exports of the
            // same data: "<folder>/ct1.nii" becomes "OUT/ct1.nii" in both maps. Keys are relative
            // for the same reason.
            result[QDir(folder).relativeFilePath(path)]
                = file.readAll().replace(folder.toUtf8(), "OUT");
        }
        return result;
    }

    QTemporaryDir root;
    QString projectFolder;
    std::unique_ptr<Project> project;
    std::unique_ptr<ProjectSortFilter> sortFilter;
    std::unique_ptr<Export::ExportView> page;
};

// Exports once through the page and once through the headless command, using the options file the
// page has just written, and expects the same files byte for byte.
TEST_F(ExportViewTest, ARunWritesWhatTheExportCommandWritesAndCountsIt)
{
    const QString out = root.filePath(QStringLiteral("page-out"));
    // Typing key by key makes the line edit send textEdited, which setText() does not, so the page
    // reacts as it would to a user.
    QTest::keyClicks(child<QLineEdit>("lineEditPath"), out);
    auto *run = child<QPushButton>("pushButtonRunExport");
    EXPECT_TRUE(run->isEnabled());
    // Label maps of the first layer, only labelled datasets: the five volumes.
    EXPECT_EQ(run->text(), QStringLiteral("Export 5 datasets"));
    auto *format = child<QComboBox>("comboBoxFormat");
    format->setCurrentIndex(format->findText(QStringLiteral("NIFTI (.nii)")));
    child<QCheckBox>("checkBoxUseDatasetNameAsFilename")->click();

    auto *responder = ModalResponder::instance();
    // The output folder has not been made yet, so the page asks before creating it. Both answers
    // must be in place before run->click().
    responder->pressButton(QStringLiteral("does not exist"), QStringLiteral("&Yes"));
    responder->accept(QStringLiteral("have been saved"));
    run->click();
    waitForWindow(QStringLiteral("have been saved"));
    // The number counts exported datasets, not files on disk: the folder holds eleven files
    // besides the options file, yet the report says 5.
    EXPECT_EQ(responder->seen().back().text, QStringLiteral("5 files have been saved."));
    // The report can appear before the page has finished, so the test waits for the page to be
    // idle before it reads the folder.
    Testing::processEventsUntil([&] { return !page->isBusy(); });

    const QString headless = root.filePath(QStringLiteral("command-out"));
    // The page's options file names the page's folder; the last argument sends the command's
    // output elsewhere, so both results exist side by side.
    const auto result = Vindra::exportProject(projectFolder, out + "/export_options.xml", headless);
    ASSERT_TRUE(result) << result.error().message;
    auto pageFiles = files(out);
    auto commandFiles = files(headless);
    // The options file names its own output folder.
    pageFiles.erase(QStringLiteral("export_options.xml"));
    commandFiles.erase(QStringLiteral("export_options.xml"));
    EXPECT_EQ(pageFiles.size(), 11u);  // five images, five label maps, the data list
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing the bytes of the image files, as
    // EXPECT_EQ would.
    EXPECT_TRUE(pageFiles == commandFiles);
}

// The data list cannot be opened for writing when a folder has its name, and a run without its
// list must be reported as failed, not as saved.
TEST_F(ExportViewTest, ARunWithoutItsDataListEndsInAnError)
{
    const QString out = root.filePath(QStringLiteral("blocked"));
    QDir().mkpath(out + "/data_list.txt");  // a folder where the list goes
    QTest::keyClicks(child<QLineEdit>("lineEditPath"), out);
    auto *responder = ModalResponder::instance();
    // Making the blocking folder also created the output folder, so the page asks about existing
    // content here and not about a missing folder.
    responder->pressButton(QStringLiteral("already exist"), QStringLiteral("&Yes"));
    responder->accept(QStringLiteral("The export failed"));
    child<QPushButton>("pushButtonRunExport")->click();
    waitForWindow(QStringLiteral("The export failed"));
    EXPECT_EQ(responder->seen().back().title, QStringLiteral("Error in Export"));
    EXPECT_EQ(responder->seen().back().text,
              QStringLiteral("The export failed. See the log for details."));
    Testing::processEventsUntil([&] { return !page->isBusy(); });
}

// Labelled and unlabelled datasets go out together, and the greyed box for single images must not
// filter the series although it stays checked.
TEST_F(ExportViewTest, WithAllDatasetsChosenUnlabelledMultiImageDatasetsAreExportedToo)
{
    // Four datasets: 2D, 3D, a three-image 2D series and 2D; only the first has a label map.
    Testing::FixtureOptions fixtureOptions;
    fixtureOptions.datasets = 4;
    const auto fixture
        = Testing::writeFixtureProject(root.filePath(QStringLiteral("fixture")), fixtureOptions);
    ProjectSortFilter fixtureFilter(*fixture);
    // This view stands beside the fixture's own page, so its widgets are looked up on view;
    // child() would find those of the other page.
    Export::ExportView view(*fixture, fixtureFilter);
    view.resize(1400, 900);
    view.show();

    // "Export only labelled images of multi-image datasets" stays checked, greyed out with the
    // box above it.
    auto *onlyLabelled = view.findChild<QCheckBox *>(QStringLiteral("OnlyLabelledDatasets"));
    ASSERT_NE(onlyLabelled, nullptr);
    // The box starts checked, so one click turns the restriction to labelled datasets off.
    onlyLabelled->click();
    auto *onlyLabelledFrames
        = view.findChild<QCheckBox *>(QStringLiteral("OnlyLabelledFramesOfMultiFrame"));
    EXPECT_TRUE(onlyLabelledFrames->isChecked());
    EXPECT_FALSE(onlyLabelledFrames->isEnabled());
    const QString out = root.filePath(QStringLiteral("all-out"));
    QTest::keyClicks(view.findChild<QLineEdit *>(QStringLiteral("lineEditPath")), out);
    auto *run = view.findChild<QPushButton *>(QStringLiteral("pushButtonRunExport"));
    EXPECT_EQ(run->text(), QStringLiteral("Export 4 datasets"));

    auto *responder = ModalResponder::instance();
    responder->pressButton(QStringLiteral("does not exist"), QStringLiteral("&Yes"));
    responder->accept(QStringLiteral("have been saved"));
    run->click();
    waitForWindow(QStringLiteral("have been saved"));
    Testing::processEventsUntil([&] { return !view.isBusy(); });

    // Every dataset is in the data list: the series with one line per image.
    QFile list(out + QStringLiteral("/data_list.txt"));
    ASSERT_TRUE(list.open(QIODevice::ReadOnly));
    QStringList lines = QString::fromUtf8(list.readAll()).split('\n', Qt::SkipEmptyParts);
    lines.removeFirst();  // the header
    QSet<QString> listed;
    // The third column holds the dataset's identifier. value(2) yields an empty string for a row
    // that is too short, which then shows up as a difference between the sets.
    for (const QString &line : lines)
        listed.insert(line.split('\t').value(2));
    QSet<QString> all;
    for (const auto &dataset : fixture->descriptors())
        all.insert(dataset->identifier());
    // The set folds the three rows of the series into one identifier, so this checks which
    // datasets are listed; the row count is checked separately below.
    EXPECT_EQ(listed, all);
    // 1 + 1 + 3 + 1: one line for each single-image dataset and three for the series.
    EXPECT_EQ(lines.size(), 6);
    // The report counts the lines of the data list, hence 6 for four datasets.
    EXPECT_EQ(responder->seen().back().text, QStringLiteral("6 files have been saved."));
}

// Sets each named number box and reads the matching option back, then checks that a hidden option
// survives being loaded into the page and stored again.
TEST_F(ExportViewTest, NamedNumberBoxesEditTheirOptionAndTheLabelPaddingPassesThroughHidden)
{
    using Options = Export::ExportOptions;
    struct Box
    {
        const char *name;
        double value;
        // Returns double for whole-number options as well, so one table and one comparison serve
        // both kinds of box.
        std::function<double(const Options &)> option;
    };
    // The values are all different, so a box wired to a neighbour's option leaves its own option
    // at a value that does not match.
    const Box boxes[] = {
        {"spinBoxTrainingProportion", 70, [](auto &o) { return o.splitting.splitProportion; }},
        {"spinBoxNbSplits", 3, [](auto &o) { return o.splitting.splitNumber; }},
        {"spinBoxRandomSeed", 7, [](auto &o) { return o.splitting.splitRandomSeed; }},
        {"spinBoxCVFolds", 4, [](auto &o) { return o.splitting.foldsNumber; }},
        {"spinBoxRandomSeedCV", 9, [](auto &o) { return o.splitting.splitRandomSeedCV; }},
        {"spinBoxSizeX", 11, [](auto &o) { return o.resamplingSize.x(); }},
        {"spinBoxSizeY", 12, [](auto &o) { return o.resamplingSize.y(); }},
        {"spinBoxSizeZ", 13, [](auto &o) { return o.resamplingSize.z(); }},
        {"doubleSpinBoxResX", 0.5, [](auto &o) { return o.resamplingResolution.x(); }},
        {"doubleSpinBoxResY", 0.6, [](auto &o) { return o.resamplingResolution.y(); }},
        {"doubleSpinBoxResZ", 0.7, [](auto &o) { return o.resamplingResolution.z(); }},
    };
    for (const Box &box : boxes) {
        SCOPED_TRACE(box.name);
        // Looks for a QSpinBox with a plain findChild, because child() would record a failure for
        // the boxes that are QDoubleSpinBoxes. Only the second lookup uses child(), so a box that
        // is neither fails once and is passed over.
        if (auto *spin = page->findChild<QSpinBox *>(QString::fromLatin1(box.name)))
            spin->setValue(int(box.value));
        else if (auto *real = child<QDoubleSpinBox>(box.name))
            real->setValue(box.value);
        else
            continue;
        EXPECT_DOUBLE_EQ(box.option(page->logic().options()), box.value);
    }
    // A tool button without its text would be blank to the user, so both the button and its "..."
    // are checked.
    for (const char *name : {"toolButtonBrowseOutputPath", "toolButtonScriptPath"}) {
        auto *browse = child<QToolButton>(name);
        EXPECT_TRUE(browse && browse->text() == QStringLiteral("...")) << name;
    }

    // Label maps are never baked: their padding is not offered, and a stored choice is kept.
    auto *caption = child<QLabel>("labelLabelsPaddingMode");
    auto *padding = child<QComboBox>("comboBoxLabelsPaddingMode");
    ASSERT_TRUE(caption && padding);
    EXPECT_EQ(caption->text(), QStringLiteral("Label Padding Mode"));
    EXPECT_FALSE(caption->isVisible());
    EXPECT_FALSE(padding->isVisible());
    // Starts from the page's present options and changes a single field, so that loading them back
    // alters nothing else.
    Options stored = page->logic().options();
    stored.resamplingLabelsPaddingMode = 2;
    Properties block;
    stored.configuration(&block);
    page->configure(&block);
    // Although hidden, the box follows the loaded value: 2 is shown as "Repeat Border Value".
    EXPECT_EQ(padding->currentText(), QStringLiteral("Repeat Border Value"));
    // Editing the neighbouring image option makes the page update its options, the step at which a
    // value held only by a hidden box could get lost.
    child<QComboBox>("comboBoxImagePaddingMode")->setCurrentIndex(1);
    Properties kept;
    page->configuration(&kept);
    // Read into a new object, the values have to come from the stored block and not from options
    // that already held them.
    Options read;
    read.configure(&kept);
    EXPECT_EQ(read.resamplingLabelsPaddingMode, 2);
    EXPECT_EQ(read.resamplingImagePaddingMode, 1);
    EXPECT_FALSE(padding->isVisible());
}

// Exports four kinds of dataset in two formats and compares the data list with the folder: what is
// written is listed and what is listed is written. The series must also keep the location it was
// imported from.
TEST_F(ExportViewTest, EveryWrittenImageIsListedAndADicomSeriesKeepsItsLocation)
{
    // A project as a user makes one: a DICOM series and a four-frame DICOM object chosen in the
    // DICOM browser and linked, a three-image series labelled in its second image and an
    // unlabelled picture; then reopened from its file.
    namespace Dicom = Testing::DicomFixtures;
    const QString sources = root.filePath(QStringLiteral("sources"));
    QDir().mkpath(sources + QStringLiteral("/ct"));
    const Dicom::WrittenSeries ct = Dicom::writeCtSeries((sources + "/ct").toStdString());
    // The series is addressed by its folder's file URL plus the series UID. The same string later
    // finds the record and is expected in the data list and in the log.
    const QString seriesLocation = QString::fromStdString(
        Filesystem::Url::fromLocalFile(Filesystem::Path((sources + "/ct").toStdString())).string()
        + "?series=" + ct.seriesUid);
    Dicom::SeriesLayout layout;
    layout.patientName = "Multi^Frame";
    Dicom::writeMultiFrame((sources + "/frames.dcm").toStdString(), layout, 4, false);

    const QString folder = root.filePath(QStringLiteral("mixed"));
    // Declared outside the block because the identifier is needed after the project that assigned
    // it is gone.
    QString seriesId;
    {
        // The project lives only inside this block. Once it is closed, the rest of the test sees
        // just what was saved to the folder.
        auto made = Testing::SampleProjectBuilder(folder)
                        .projectType(ProjectType::PixelwiseSegmentation)
                        .labelLayer(QStringLiteral("Organs"), QStringLiteral("organs"))
                        .build();
        Import::Entry series, frames;
        series.path = seriesLocation;
        // The two DICOM sources need different readers: the series is a folder location, the
        // multi-frame object a single file.
        series.ioAlgorithmId = DicomIoAlgorithm::kFolderId;
        frames.path = sources + QStringLiteral("/frames.dcm");
        frames.ioAlgorithmId = DicomIoAlgorithm::kFileId;
        ASSERT_EQ(
            made->import({series, frames}, false, LayersToModify::All, nullptr).importedDatasets,
            2);
        // Three separate 2D images in one set, which makes this dataset a series of images and not
        // a volume of three slices.
        SharedImageSet images;
        for (int f = 0; f < 3; ++f)
            images.add(std::make_shared<SharedImage>(
                TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UInt8, 20, 10))));
        SharedImageSet picture(
            TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UInt8, 20, 10)));
        // The pixels are handed over with the entry; the test itself writes no file at the path it
        // names.
        for (auto [name, image] : {std::pair{"images", &images}, std::pair{"picture", &picture}}) {
            Import::Entry entry;
            entry.path = sources + "/" + name + ".nii";
            entry.name = name;
            ASSERT_EQ(made->import(entry, true, image, nullptr, nullptr).importedDatasets, 1);
        }
        for (const auto &record : made->descriptors()) {
            // The DICOM series is recognised by its location, since it was imported without a
            // name; the image series is recognised by the name given above.
            const bool labelled = record->originalDataPath() == seriesLocation
                                  || record->name() == QLatin1String("images");
            if (!labelled)
                continue;
            const auto image = record->loadImage(nullptr);
            ASSERT_TRUE(image);
            auto labels = Seg::createCompatibleLabelMap(*image);
            // One pixel is enough to make a dataset labelled. A label map of several images gets
            // it in the second, index 1, so the labelled image is not the first of its series; a
            // single image or volume gets it at index 0.
            static_cast<TypedImage<uint8_t> &>(*labels->mem(labels->size() > 1 ? 1 : 0)).at(2, 2, 0)
                = 1;
            ASSERT_TRUE(record->pixelwise(0)->saveLabelMap(*labels, true, "", nullptr));
            if (record->originalDataPath() == seriesLocation)
                seriesId = record->identifier();
        }
        // Without an identifier the later checks on the series would compare nothing, so the test
        // stops here if no record had the expected location.
        ASSERT_FALSE(seriesId.isEmpty());
        // Collects the project's present state, saved label maps included, and writes it as the
        // project file that openFixtureProject reads below.
        ProjectHelpers::ProjectDB content;
        made->configuration(&content.project);
        ASSERT_TRUE(ProjectHelpers::writeProjectDB(folder, std::move(content)));
    }
    const auto mixed = Testing::openFixtureProject(folder);
    ProjectSortFilter mixedFilter(*mixed);
    Export::ExportView view(*mixed, mixedFilter);
    view.resize(1400, 900);
    view.show();
    view.findChild<QCheckBox *>(QStringLiteral("OnlyLabelledDatasets"))->click();

    // NIfTI files hold every image of a dataset; DICOM files one each, so the page writes the
    // images of a series apart.
    struct Run
    {
        const char *format;
        bool apart;
        int records;
    };
    // NIfTI gives one row per dataset, 4. Written apart, the DICOM run gives 1 for the series,
    // which is one volume, 4 for the frames, 3 for the images and 1 for the picture, 9 in total.
    for (const Run &run :
         {Run{"NIFTI (.nii)", false, 4}, Run{"DICOM File (.dcm)", true, 1 + 4 + 3 + 1}}) {
        SCOPED_TRACE(run.format);
        auto *format = view.findChild<QComboBox *>(QStringLiteral("comboBoxFormat"));
        format->setCurrentIndex(format->findText(QString::fromLatin1(run.format)));
        ASSERT_EQ(format->currentText(), QString::fromLatin1(run.format));
        auto *apart = view.findChild<QCheckBox *>(QStringLiteral("checkBoxSplitMultiImages"));
        // A click toggles, so it is made only when the box differs from the wanted state. The box
        // is read after the format has been chosen, because that choice may have changed it.
        if (apart->isChecked() != run.apart)
            apart->click();
        EXPECT_EQ(apart->isChecked(), run.apart);
        // A folder of its own per format keeps the files of the first run out of the second
        // comparison and makes the page ask about a missing folder again.
        const QString out = root.filePath(QStringLiteral("out-%1").arg(format->currentIndex()));
        auto *path = view.findChild<QLineEdit *>(QStringLiteral("lineEditPath"));
        // keyClicks adds to the text already there, so the path of the previous run has to go
        // first.
        path->clear();
        QTest::keyClicks(path, out);
        auto *responder = ModalResponder::instance();
        // Forgets the first run's windows. Otherwise waitForWindow would find the old report and
        // return before the second export had finished.
        responder->reset();
        responder->pressButton(QStringLiteral("does not exist"), QStringLiteral("&Yes"));
        responder->accept(QStringLiteral("have been saved"));
        // A new capture in each pass, so the log line checked below cannot come from the previous
        // format.
        Testing::LogCapture log(Log::Info);
        view.findChild<QPushButton *>(QStringLiteral("pushButtonRunExport"))->click();
        waitForWindow(QStringLiteral("have been saved"));
        Testing::processEventsUntil([&] { return !view.isBusy(); });

        QFile list(out + QStringLiteral("/data_list.txt"));
        ASSERT_TRUE(list.open(QIODevice::ReadOnly));
        QStringList rows = QString::fromUtf8(list.readAll()).split('\n', Qt::SkipEmptyParts);
        rows.removeFirst();  // #dataPath labelPath identifier originalDataPath
        QSet<QString> listed;
        for (const QString &row : rows) {
            const QStringList cells = row.split('\t');
            // The first two columns name the image and its label file; both go into one set for
            // comparison with the folder.
            listed << cells[0] << cells[1];
            if (cells[2] == seriesId) {
                EXPECT_EQ(cells[3], seriesLocation);
            }
        }
        // "/" stands in the list where there is no file to name, so it is taken out before the
        // comparison.
        listed.remove(QStringLiteral("/"));
        QSet<QString> written;
        for (const QString &name : QDir(out).entryList(QDir::Files))
            if (name != QLatin1String("data_list.txt")
                && name != QLatin1String("export_options.xml"))
                written << name;
        // Equal sets catch both directions: a file missing from the list and a row whose file was
        // not written.
        EXPECT_EQ(written, listed);
        EXPECT_EQ(rows.size(), run.records);
        EXPECT_EQ(responder->seen().back().text,
                  QStringLiteral("%1 files have been saved.").arg(rows.size()));
        EXPECT_TRUE(log.contains(
            Log::Info, "",
            ("Exporting dataset " + seriesLocation + " (ID: " + seriesId + ")").toStdString()));
    }
    // The exports must leave the record itself untouched, not just write the right location into
    // their lists.
    for (const auto &record : mixed->descriptors())
        if (record->identifier() == seriesId) {
            EXPECT_EQ(record->originalDataPath(), seriesLocation);
        }
}

// The export has to leave out a dataset that neither filter accepts, both from the lists and from
// the folder, and must report only what it wrote.
TEST_F(ExportViewTest, ATagSplitWritesTheDatasetsItListsAndNoOthers)
{
    // Reviewed datasets train and poor ones validate, as loaded from an options file: ct3 is
    // neither reviewed nor poor, ct2 is both.
    const QString out = root.filePath(QStringLiteral("split-out"));
    Export::ExportOptions options = Testing::fixtureOptions(*project, "NIFTI", out);
    options.useDatasetNameAsFilename = true;
    options.splitDatasets = true;
    options.splitting.splitMode = Export::ExportOptions::SplittingOptions::Tags;
    // Filters address tags by position: tag 0 is the yes/no tag for reviewed, tag 1 the quality,
    // whose value 1 means poor.
    options.splitting.trainingSetFilter.setBoolFilter(0, TagFilterState::With);
    options.splitting.validationSetFilter.setEnumFilter(1, {1});
    // Passing the options through Properties takes the same way as a stored options file, so the
    // split filters have to survive being saved and read.
    Properties stored;
    options.configuration(&stored);
    page->configure(&stored);

    auto *responder = ModalResponder::instance();
    responder->pressButton(QStringLiteral("does not exist"), QStringLiteral("&Yes"));
    responder->accept(QStringLiteral("have been saved"));
    child<QPushButton>("pushButtonRunExport")->click();
    waitForWindow(QStringLiteral("have been saved"));
    Testing::processEventsUntil([&] { return !page->isBusy(); });

    // listed collects image and label files for the comparison with the folder, datasets only the
    // images for the count. Being sets, they hold a name once even if it stands in both lists, as
    // can happen with a dataset that matches both filters.
    QSet<QString> listed, datasets;
    for (const QString &name : {QStringLiteral("data_list_training_1.txt"),
                                QStringLiteral("data_list_validation_1.txt")}) {
        QFile list(out + "/" + name);
        ASSERT_TRUE(list.open(QIODevice::ReadOnly)) << name.toStdString();
        QStringList rows = QString::fromUtf8(list.readAll()).split('\n', Qt::SkipEmptyParts);
        rows.removeFirst();
        for (const QString &row : rows) {
            const QStringList cells = row.split('\t');
            listed << cells[0] << cells[1];
            datasets << cells[0];
        }
    }
    listed.remove(QStringLiteral("/"));
    QSet<QString> written;
    // The lists of a split carry a suffix, so they are recognised by their prefix and not by a
    // fixed name.
    for (const QString &name : QDir(out).entryList(QDir::Files))
        if (!name.startsWith(QLatin1String("data_list")) && name != "export_options.xml")
            written << name;
    EXPECT_EQ(written, listed);
    EXPECT_FALSE(written.contains(QStringLiteral("ct3.nii")));
    // The report is expected to count distinct datasets, not the rows of both lists added up.
    EXPECT_EQ(responder->seen().back().text,
              QStringLiteral("%1 files have been saved.").arg(datasets.size()));
}

// Choosing an entry of the type menu must change the button's text and the visible page together,
// and must also narrow the formats on offer.
TEST_F(ExportViewTest, TheTypeMenuShowsThePageOfTheChosenEncoding)
{
    auto *encoding = page->findChild<Export::MasterLabelEncodingWidget *>();
    ASSERT_NE(encoding, nullptr);
    QPushButton *type = control<QPushButton>(encoding, "encodingTypeButton");
    // Two label-map layers: the button names the layer.
    EXPECT_EQ(type->text(), QStringLiteral("Pixelwise Segmentation: Organs"));
    auto *stack = encoding->findChild<QStackedWidget *>();
    // qobject_cast gives null for a widget of another class, so this checks which page is current
    // without relying on its index.
    EXPECT_TRUE(qobject_cast<Export::PixelwiseEncodingWidget *>(stack->currentWidget()));
    EXPECT_TRUE(stack->currentWidget()->isVisible());

    auto *responder = ModalResponder::instance();
    // Registered before the click, since an open menu keeps control until an entry is chosen.
    responder->triggerMenu(QStringLiteral("Imagewise Classification"));
    type->click();
    auto *tags = encoding->findChild<Export::TagsEncodingWidget *>();
    ASSERT_NE(tags, nullptr);
    Testing::processEventsUntil([&] { return tags->isVisible(); });
    EXPECT_EQ(type->text(), QStringLiteral("Imagewise classification"));
    EXPECT_EQ(tags->rowCount(), 3);  // one per tag, valued 1 to 3
    // For a menu, the responder records the entries as buttons; the last window seen is the type
    // menu.
    const QStringList entries = responder->seen().back().buttons;
    EXPECT_TRUE(entries.contains(QStringLiteral("Pixelwise Segmentation")));
    EXPECT_TRUE(entries.contains(QStringLiteral("Geometric Annotations")));

    // Tags of every dataset: the page offers only formats that hold all of them.
    child<QCheckBox>("OnlyLabelledDatasets")->click();
    // The unlabelled dataset joins the five labelled ones once the restriction is off.
    EXPECT_EQ(child<QPushButton>("pushButtonRunExport")->text(),
              QStringLiteral("Export 6 datasets"));
    // findText returns -1 for an entry that is absent: PNG cannot hold the volumes in this
    // project.
    EXPECT_EQ(child<QComboBox>("comboBoxFormat")->findText(QStringLiteral("PNG (.png)")), -1);
    const auto matching = tags->findChildren<QLabel *>();
    // One label with this text is enough, since rows without a filter match differing numbers of
    // datasets or none.
    EXPECT_TRUE(std::any_of(matching.begin(), matching.end(), [](QLabel *label) {
        return label->text() == QStringLiteral("(0 matching)");
    }));
}

// Guards the two directions between boxes and options: values set by the program reach the boxes
// silently, values set in a box reach the options and are announced once.
TEST_F(ExportViewTest, EncodingBoxesShowTheOptionsAndOnlyTheUsersChangesAreEdits)
{
    auto *encoding = page->findChild<Export::MasterLabelEncodingWidget *>();
    ASSERT_NE(encoding, nullptr);
    auto *annotations = encoding->findChild<Export::GeometricAnnotationsEncodingWidget *>();
    ASSERT_NE(annotations, nullptr);
    // Found by type, since the boxes have no name to search for here; findChild returns the first
    // match, and values holds the spin boxes in the order of the encoded values.
    QDoubleSpinBox *radius = annotations->findChild<QDoubleSpinBox *>();
    QCheckBox *sharp = annotations->findChild<QCheckBox *>();
    const QList<QSpinBox *> values = annotations->findChildren<QSpinBox *>();
    ASSERT_TRUE(radius && sharp && !values.isEmpty());
    // The spy is attached before the first change, so an edit signal sent while the options are
    // loaded would be counted.
    QSignalSpy edits(encoding, &Export::MasterLabelEncodingWidget::edited);

    // Options set from elsewhere (loaded, reset) reach the boxes and are no edit.
    Export::Encodings wanted = page->logic().choices().labelEncoding;
    ASSERT_EQ(wanted.geometricAnnotations.front().values.size(), std::size_t(values.size()));
    // A reference into wanted, so the three changes below are part of what edit() assigns.
    auto &shown = wanted.geometricAnnotations.front();
    shown.radius = 7.5;
    shown.sharp = true;
    shown.values.front() = 42;
    page->logic().edit([&](Export::ExportOptions &o) { o.labelEncoding = wanted; });
    EXPECT_EQ(radius->value(), 7.5);
    EXPECT_TRUE(sharp->isChecked());
    EXPECT_EQ(values.front()->value(), 42);
    // Filling the boxes must not count as an edit, or loading options would be taken for a change
    // by the user.
    EXPECT_EQ(edits.count(), 0);

    // The user's change is one edit each, and the options hold it.
    radius->setValue(2.5);
    values.front()->setValue(9);
    EXPECT_EQ(edits.count(), 2);
    const auto &held = page->logic().choices().labelEncoding.geometricAnnotations.front();
    EXPECT_EQ(held.radius, 2.5);
    // sharp was not touched by the two edits; it must keep the loaded value and not fall back when
    // the others are written.
    EXPECT_TRUE(held.sharp);
    EXPECT_EQ(held.values.front(), 9);
}

// One label file fails to copy. The copy must end in an error that gives the number of files, and
// its folder must not appear among the recent projects.
TEST_F(ExportViewTest, ALocalCopyMissingAFileSaysSoAndIsNotRecent)
{
    int refused = 0;
    ProjectHelpers::setFileCopyFunction([&](const QString &from, const QString &to) {
        // The counter rises only for paths below a labels folder, because && stops at the first
        // test. The first such file sees 0 and is refused, the next sees 1 and is copied, so
        // exactly one file is missing.
        if (from.contains(QStringLiteral("/labels/")) && refused++ == 0)
            return false;
        return QFile::copy(from, to);
    });
    const QString destination = root.filePath(QStringLiteral("copy"));
    QTest::keyClicks(child<QLineEdit>("copyDestinationEdit"), destination);
    auto *responder = ModalResponder::instance();
    responder->accept(QStringLiteral("Could not copy"));
    child<QPushButton>("copyButton")->click();
    waitForWindow(QStringLiteral("Could not copy"));
    // The installed function refers to the local variable refused and applies beyond this page, so
    // it has to be withdrawn before the test ends.
    ProjectHelpers::setFileCopyFunction({});
    EXPECT_EQ(responder->seen().back().title, QStringLiteral("Error in Project copy"));
    EXPECT_EQ(responder->seen().back().text,
              QStringLiteral("Could not copy 1 files of the project"));
    for (const auto &recent : ProjectHelpers::recentProjects())
        EXPECT_NE(recent.second, destination);
    Testing::processEventsUntil([&] { return !page->isBusy(); });
}

TEST_F(ExportViewTest, ACopyWhoseProjectFileFailsSaysSo)
{
    // The replaced writer reports failure without touching the disk, so the test needs no
    // unwritable folder to reach this error.
    page->copyPanel().setProjectFileWriter(
        [](const QString &, ProjectHelpers::ProjectDB) { return false; });
    QTest::keyClicks(child<QLineEdit>("copyDestinationEdit"), root.filePath(QStringLiteral("own")));
    // The failure is provoked in a copy that takes its own data along, so the project file is
    // refused although the copy itself was set up normally.
    child<QCheckBox>("copyOwnDataCheckBox")->click();
    ModalResponder::instance()->accept(QStringLiteral("project file of the copy"));
    child<QPushButton>("copyButton")->click();
    waitForWindow(QStringLiteral("project file of the copy"));
    EXPECT_EQ(ModalResponder::instance()->seen().back().text,
              QStringLiteral("Could not write the project file of the copy."));
    Testing::processEventsUntil([&] { return !page->isBusy(); });
}

TEST_F(ExportViewTest, TheRemoteTabCopiesTheProjectToAServerAndOffersTheLogOnPartialCopies)
{
    static std::once_flag curl;
    // libcurl's global set-up is meant to run once per process; the static flag keeps a repeated
    // run of this test from doing it again.
    std::call_once(curl, [] { curl_global_init(CURL_GLOBAL_ALL); });
    const Network::TransferHandleScope transfers;
    Testing::FakeAnnotationServer server;
    server.addUser("demo", "demo");
    // Makes the server refuse anonymous requests, which is what brings up the login window
    // answered by logIn.
    server.requireLogin(true);

    auto *tabs = child<QTabBar>("copyModeTabBar");
    auto *ownData = child<QCheckBox>("copyOwnDataCheckBox");
    // Index 1 is the remote tab. Browsing and copying the data along make sense only for a folder,
    // so both controls must be greyed out.
    tabs->setCurrentIndex(1);
    EXPECT_FALSE(ownData->isEnabled());
    EXPECT_FALSE(child<QToolButton>("copyBrowseButton")->isEnabled());
    EXPECT_EQ(child<QLabel>("copyDestinationLabel")->text(), QStringLiteral("Remote URL"));
    // Only the selected dataset goes.
    DataDescriptor *chosen = project->descriptors().front().get();
    sortFilter->setSelection({chosen});
    child<QCheckBox>("copySelectedOnlyCheckBox")->click();
    QTest::keyClicks(child<QLineEdit>("copyDestinationEdit"),
                     QString::fromStdString(server.baseUrl()));
    auto *responder = ModalResponder::instance();
    responder->run("Log In", logIn);
    responder->accept(QStringLiteral("Copy successful!"));
    child<QPushButton>("copyButton")->click();
    waitForWindow(QStringLiteral("Copy successful!"));
    Testing::processEventsUntil([&] { return !page->isBusy(); });
    const std::vector<int> projects = server.projectIds();
    ASSERT_EQ(projects.size(), 1u);
    EXPECT_EQ(
        QString::fromStdString(server.projectDescription(projects[0])["name"].get<std::string>()),
        project->settings().name);
    const auto datasets = server.datasets(projects[0]);
    // A single dataset on the server shows that the selection was respected, since the project
    // holds six.
    ASSERT_EQ(datasets.size(), 1u);
    EXPECT_EQ(QString::fromStdString(datasets[0]["name"].get<std::string>()), chosen->name());

    // A server that takes the project but no dataset: the report offers the log file.
    server.reply("POST", "/api/v1/projects/\\d+/datasets/?",
                 Testing::HttpReply::json(R"({"detail":"No space left"})", 507));
    responder->run("Log In", logIn);
    // OK is pressed and not "Open Log File", so the test checks that the button is offered without
    // opening the file.
    responder->pressButton(QStringLiteral("Failed to upload 1 dataset."), QStringLiteral("OK"));
    child<QPushButton>("copyButton")->click();
    waitForWindow(QStringLiteral("Failed to upload 1 dataset."));
    EXPECT_TRUE(responder->seen().back().buttons.contains(QStringLiteral("Open Log File")));
    Testing::processEventsUntil([&] { return !page->isBusy(); });
    // Back on the folder tab, the controls that the remote tab had disabled or renamed must return
    // to their first state.
    tabs->setCurrentIndex(0);
    EXPECT_TRUE(ownData->isEnabled());
    EXPECT_EQ(child<QLabel>("copyDestinationLabel")->text(), QStringLiteral("Destination Folder"));
}

}  // namespace
