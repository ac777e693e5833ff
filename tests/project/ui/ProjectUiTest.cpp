/*
 * Tests the project's user-interface actions by the traces they leave: started processes, log
 * entries, files and message boxes. The host tests point the settings at a shell script that
 * records its arguments, then read back the workspace file it was given. The box tests register an
 * answer with the shared modal responder before the call that opens the box, then inspect what the
 * responder saw. Environment variables, the settings, the write hook and the responder outlive a
 * single call, so the order of setting and restoring them matters.
 */
#include "project/ui/ProjectUi.h"

#include "LoadedProjectFixture.h"
#include "common/VindraSettings.h"
#include "io/QvfStorage.h"

#include <Quarvex/Core/AtomicFile.h>
#include <Quarvex/Core/PropertiesIO.h>
#include <Quarvex/Qt/ProgressDialog.h>
#include <Quarvex/Seg/LabelMapCompatibility.h>
#include <Quarvex/Testing/LogCapture.h>
#include <Quarvex/Testing/ModalResponder.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QTimer>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <cstdlib>

namespace Quarvex {
namespace {

using Testing::ModalResponder;

// The instance is dereferenced without a check, so it must exist before a test in this file asks
// for it.
ModalResponder &responder()
{
    return *ModalResponder::instance();
}

// The value is written through a short-lived settings object, so the tests depend on the
// assignment outlasting it: openInHalvard gets no path as an argument and has to find it in the
// settings.
void setHostPath(const QString &path)
{
    VindraSettings settings;
    settings.quarvexHalvardPath = path.toStdString();
}

// Gives each test a project with one loadable dataset and a private temporary folder. Because
// TMPDIR points to that folder, a test can tell exactly which temporary files the call under test
// created.
class OpenInHalvard : public Testing::LoadedProjectFixture
{
protected:
    void SetUp() override
    {
        // qgetenv returns a null array for an unset variable and an empty one for a variable set
        // to nothing. TearDown relies on that difference, so the old value must be read before it
        // is replaced.
        m_oldTmp = qgetenv("TMPDIR");
        ::setenv("TMPDIR", m_tmp.path().c_str(), 1);
        createProject();
        ImageMetadata claimed;
        claimed.images = 1;
        const auto ct = Testing::makeCt(1, 8, 6, 2);
        m_record = addDataset(QStringLiteral("Knee"), ct.get(), claimed);
    }
    void TearDown() override
    {
        // Testing isNull rather than isEmpty keeps the two cases apart: an unset variable is unset
        // again, while an empty one is restored as empty.
        if (m_oldTmp.isNull())
            ::unsetenv("TMPDIR");
        else
            ::setenv("TMPDIR", m_oldTmp.constData(), 1);
    }

    /// A host that writes its arguments, one per line, to `out`.
    QString makeFakeHost(const QString &out)
    {
        const QString path = QString::fromStdString(m_dir.file("fake-host.sh"));
        QFile script(path);
        EXPECT_TRUE(script.open(QIODevice::WriteOnly));
        // The script writes to a ".part" file and then renames it, so a test polling for `out`
        // cannot see it half written. The argument count comes first: a start with one path gives
        // two lines, "1" and the path.
        script.write(QStringLiteral(
                         "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '%1.part'\nmv '%1.part' '%1'\n")
                         .arg(out)
                         .toUtf8());
        // Closing flushes the script and releases the write handle; a file still open for writing
        // may be refused for execution.
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    Testing::TemporaryDirectory m_tmp;
    QByteArray m_oldTmp;
    DataDescriptor *m_record = nullptr;
};

TEST_F(OpenInHalvard, StartsTheHostWithItsOwnWorkspaceFile)
{
    const QString out = QString::fromStdString(m_dir.file("host-args.txt"));
    setHostPath(makeFakeHost(out));
    // A file of the old fixed name, left by someone else, does not get in the way.
    Testing::writeFile(QString::fromStdString(m_tmp.file("open_in_halvard.qws")), "foreign");

    GeometricAnnotation tip;
    tip.type = 0;  // the landmark type "Tip"
    tip.geometry = Eigen::Vector3d(1.0, 2.0, 3.0);
    // The same point is saved twice so that the numbering shows: one type named "Tip" must yield
    // the names "Tip 1" and "Tip 2".
    ASSERT_TRUE(m_record->geometricAnnotations()->saveAnnotations({{tip, tip}}, true, "", nullptr));

    Testing::LogCapture log;
    UI::openInHalvard(*m_project, *m_record, true, {});
    // The host is a separate process that finishes in its own time, so the test waits up to ten
    // seconds for its output.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(out); }, 10000));
    const QStringList lines
        = QString::fromUtf8(Testing::readFile(out)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], QStringLiteral("1"));
    const QString workspaceFile = lines[1];
    EXPECT_TRUE(QFileInfo(workspaceFile).fileName().startsWith(QStringLiteral("open_in_halvard_")));
    EXPECT_EQ(QFileInfo(workspaceFile).absolutePath(), QString::fromStdString(m_tmp.path()));

    const auto workspace = PropertiesIO::loadFromXML(workspaceFile.toStdString());
    ASSERT_TRUE(workspace);
    const Properties *algorithms = workspace->subProperties("Algorithms");
    ASSERT_NE(algorithms, nullptr);
    EXPECT_NE(algorithms->subProperties("Load labels"), nullptr);
    EXPECT_NE(algorithms->subProperties("Save labels"), nullptr);
    const Properties *annotations = workspace->subProperties("Annotations");
    ASSERT_NE(annotations, nullptr);
    std::vector<std::string> names;
    for (const auto &[group, point] : annotations->subProperties())
        names.push_back(point->param<std::string>("name", ""));
    EXPECT_EQ(names, (std::vector<std::string>{"Tip 1", "Tip 2"}));
    // makeFakeHost is called again for the path it returns; it rewrites the same script with the
    // same content, which is harmless once the host has reported.
    EXPECT_TRUE(log.contains(Log::Info, "Vindra.Utils",
                             "Opening the Quarvex Halvard:" + makeFakeHost(out).toStdString()));
    EXPECT_EQ(Testing::readFile(QString::fromStdString(m_tmp.file("open_in_halvard.qws"))),
              "foreign");
}

TEST_F(OpenInHalvard, ALabelFileThatCannotTakeTheNamesIsLoggedAndTheHostStillStarts)
{
    const QString out = QString::fromStdString(m_dir.file("host-args.txt"));
    setHostPath(makeFakeHost(out));
    auto image = m_record->loadImage(nullptr);
    ASSERT_NE(image, nullptr);
    const DataDescriptor::PixelwiseData &layer = *m_record->pixelwise();
    ASSERT_TRUE(m_record->pixelwise()->saveLabelMap(*Seg::createCompatibleLabelMap(*image), true,
                                                    "", nullptr));
    const QByteArray before = Testing::readFile(layer.dataPath());

    // Every write of the label file fails, as on a full disk.
    const std::string labelFile = layer.dataPath().toStdString();
    // The hook returns false for the label file and true for other targets, so the workspace file
    // can still be written and the host still has something to open.
    AtomicFile::setWriteHookForTesting(
        [labelFile](const std::string &target, size_t, size_t) { return target != labelFile; });
    Testing::LogCapture log;
    UI::openInHalvard(*m_project, *m_record, true, {});
    // The hook is removed before the checks, because a failing ASSERT leaves the test at once and
    // would keep it active for later tests.
    AtomicFile::setWriteHookForTesting({});

    EXPECT_TRUE(
        log.contains(Log::Error, "Vindra.Utils",
                     "Could not write the label names into " + layer.dataPath().toStdString()));
    EXPECT_EQ(Testing::readFile(layer.dataPath()), before);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(out); }, 10000));
}

TEST_F(OpenInHalvard, MissingOrInvalidHostIsReportedAndNothingWritten)
{
    struct Case
    {
        const char *what;
        QString host;
        std::string message;
    };
    const QString folder = QString::fromStdString(m_dir.path());
    // The second case is a path that exists but is a folder, so checking for existence alone would
    // not be enough to pass.
    const Case cases[] = {
        {"empty",
         {},
         "The path of the Quarvex Halvard has not been set.\nPlease configure it in the "
         "Application settings."},
        {"folder", folder,
         "The path '" + folder.toStdString()
             + "' is not a valid Quarvex Halvard executable.\nPlease configure it in the "
               "Application settings."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        setHostPath(c.host);
        Testing::LogCapture log;
        UI::openInHalvard(*m_project, *m_record, false, {});
        EXPECT_TRUE(log.contains(Log::Error, "Vindra.Utils", c.message));
    }
    EXPECT_TRUE(QDir(QString::fromStdString(m_tmp.path())).isEmpty());
    EXPECT_TRUE(responder().seen().empty());  // the build-server rule: logged only
}

// Same project set-up: one loadable dataset.
using DataSetSwitching = OpenInHalvard;

TEST_F(DataSetSwitching, ShowsALoadErrorAndLoadsTheNextDataset)
{
    ::setenv("TEAMCITY_VERSION", "", 1);
    // An owned-file record without its file cannot be loaded.
    DataDescriptor *missing = addDataset(QStringLiteral("Gone"), nullptr);
    // The answer is registered before the call because a modal box blocks its caller until it is
    // closed.
    responder().accept(QStringLiteral("Error in Load Dataset"));
    UI::switchDataSetWithProgress(*m_project, *missing, nullptr);
    ::setenv("TEAMCITY_VERSION", "1", 1);
    ASSERT_EQ(responder().seen().size(), 1u);
    EXPECT_EQ(responder().seen()[0].title, QStringLiteral("Error in Load Dataset"));
    // A failed load leaves no current dataset. The switch below then starts from that state and
    // must succeed without a second box, so the count stays at 1.
    EXPECT_EQ(m_project->currentDataSet(), nullptr);

    UI::switchDataSetWithProgress(*m_project, *m_record, nullptr);
    ASSERT_NE(m_project->currentDataSet(), nullptr);
    EXPECT_EQ(responder().seen().size(), 1u);
}

// The boxes are expected here although the build-server variable is set to "1", unlike the host
// errors, which are then only logged. The counts and the index used below assume that the
// responder has recorded nothing when the test starts.
TEST(ImportInfoBox, FailuresLeadAndTheirErrorsAreShownAndNothingForAnEmptyResult)
{
    ::setenv("TEAMCITY_VERSION", "1", 1);
    ProjectImportResult empty;
    UI::showImportInfo(empty, nullptr);
    EXPECT_TRUE(responder().seen().empty());

    struct Shown
    {
        QString informative;
        QString detailed;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
    } shown;
    // The texts are copied while the box is still open, since it may be gone once showImportInfo
    // returns. Accepting it is what lets that call return. The cast relies on the window titled
    // "Data Import" being a QMessageBox.
    const auto read = [&shown](QWidget *window) {
        auto *box = static_cast<QMessageBox *>(window);
        shown = {box->informativeText(), box->detailedText(), box->icon()};
        box->accept();
    };
    ProjectImportResult result;
    result.importedDatasets = 1;
    result.failedDatasets = 1;
    result.errors = {"bad.nii: truncated"};
    responder().run(QStringLiteral("Data Import"), read);
    UI::showImportInfo(result, nullptr);
    ASSERT_EQ(responder().seen().size(), 1u);
    EXPECT_EQ(responder().seen()[0].text,
              QStringLiteral("1 dataset could not be imported.\n1 dataset has been imported."));
    EXPECT_EQ(shown.informative, QStringLiteral("The following errors were detected while "
                                                "importing:\n - bad.nii: truncated"));
    EXPECT_TRUE(shown.detailed.isEmpty());
    EXPECT_EQ(shown.icon, QMessageBox::Warning);

    // A long list shows its first errors and keeps all of them under the details.
    for (int i = 0; i < 11; ++i)
        result.errors.push_back("more " + std::to_string(i));
    // There are now 12 errors: "bad.nii: truncated" and "more 0" to "more 10". The box lists the
    // first 8, ending with "more 6", and reports the other 12 - 8 = 4 as a count; the details end
    // with the last one, "more 10".
    result.failedDatasets = 12;
    responder().run(QStringLiteral("Data Import"), read);
    UI::showImportInfo(result, nullptr);
    EXPECT_TRUE(shown.informative.endsWith(QStringLiteral(" - more 6\n... and 4 more (Show "
                                                          "Details...)")))
        << shown.informative.toStdString();
    EXPECT_TRUE(shown.detailed.endsWith(QStringLiteral(" - more 10")));

    // With errors but no dataset counts there is no summary to show, so the error list moves into
    // the main text of the box. It is the third box of this test, hence index 2 below.
    ProjectImportResult onlyErrors;
    onlyErrors.errors = {"a", "b"};
    responder().accept(QStringLiteral("Data Import"));
    UI::showImportInfo(onlyErrors, nullptr);
    EXPECT_EQ(responder().seen()[2].text,
              QStringLiteral("The following errors were detected while importing:\n - a\n - b"));
}

TEST(GeometricAnnotationKindIcon, OneIconPerKindAndNoneForOtherValues)
{
    for (GeometricAnnotationKind kind :
         {GeometricAnnotationKind::Landmark, GeometricAnnotationKind::BoundingBox,
          GeometricAnnotationKind::LineMeasurement})
        EXPECT_FALSE(geometricAnnotationKindIcon(kind).isNull());
    // The value 7 matches none of the three kinds above, and the function must answer with a null
    // icon instead of some default picture.
    EXPECT_TRUE(geometricAnnotationKindIcon(static_cast<GeometricAnnotationKind>(7)).isNull());
}

}  // namespace
}  // namespace Quarvex
