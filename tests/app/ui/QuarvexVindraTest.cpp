#include "ShellFixture.h"
#include "dataset/TagType.h"
#include "project/Project.h"
#include "settings/SettingsDialogResult.h"
#include "support/SampleProject.h"

#include <Quarvex/Core/GlobalSettings.h>
#include <Quarvex/Core/Properties.h>
#include <Quarvex/Core/PropertiesIO.h>
#include <Quarvex/Qt/QtHelpers.h>
#include <Quarvex/Testing/ModalResponder.h>

#include <QApplication>
#include <QDesktopWidget>
#include <QFile>
#include <QPushButton>
#include <QScreen>
#include <QSettings>

#include <algorithm>
#include <stdexcept>

namespace Quarvex::Testing {
namespace {

using QuarvexVindraTest = ShellTest;

TEST_F(QuarvexVindraTest, WindowOpensAtSeventyPercentAndKeepsItsGeometry)
{
    auto application = open();
    VindraMainWindow &window = *application->window();
    const QRect available = QApplication::desktop()->availableGeometry(&window);
    // On a screen too small for the content (the offscreen one) its minimum size wins.
    const QSize least = window.minimumSizeHint();
    const QSize wanted(qRound(available.width() * 0.7), qRound(available.height() * 0.7));
    if (least.width() < wanted.width())
        EXPECT_EQ(window.width(), wanted.width());
    else
        EXPECT_GE(window.width(), least.width());
    if (least.height() < wanted.height())
        EXPECT_EQ(window.height(), wanted.height());
    else
        EXPECT_GE(window.height(), least.height());
    EXPECT_FALSE(window.isMaximized());
    EXPECT_EQ(SettingsMigration::version("WindowStateGeometry"), 1);
    EXPECT_TRUE(window.windowTitle().contains(QStringLiteral("not for diagnostic use")));

    const QSize chosen = window.size() + QSize(31, 17);
    window.resize(chosen);
    ASSERT_TRUE(window.close());
    EXPECT_FALSE(GlobalSettings::loadValue("mainWindowGeometry").empty());
    EXPECT_FALSE(GlobalSettings::loadValue("mainWindowState").empty());
    EXPECT_FALSE(GlobalSettings::hasValue("maximized")) << "closing never writes it";
    EXPECT_FALSE(application->returnToWizard());
    application.reset();

    auto again = open();
    EXPECT_EQ(again->window()->size(), chosen);
}

TEST_F(QuarvexVindraTest, ARememberedWindowPartlyOffTheScreenComesBackOnIt)
{
    // Remembered on a wider screen: wider than this one and starting at its middle.
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget remembered;
    remembered.setGeometry(QRect(available.center().x(), available.top() + 40,
                                 available.width() + 200, available.height() / 2));
    GlobalSettings::storeValue("mainWindowGeometry",
                               QtHelpers::toBase64(remembered.saveGeometry()).toStdString());

    auto application = open();
    const VindraMainWindow &window = *application->window();
    const QRect placed = window.geometry();
    const QSize least = window.minimumSizeHint().expandedTo(window.minimumSize());
    SCOPED_TRACE(QStringLiteral("placed %1,%2 %3x%4, least %5x%6")
                     .arg(placed.x())
                     .arg(placed.y())
                     .arg(placed.width())
                     .arg(placed.height())
                     .arg(least.width())
                     .arg(least.height())
                     .toStdString());
    // On the screen from its left edge; as wide as the screen when the window can be (the
    // offscreen test screen is smaller than the window's least size).
    EXPECT_EQ(window.frameGeometry().left(), available.left());
    EXPECT_TRUE(available.contains(window.frameGeometry().topLeft()));
    if (least.width() <= available.width()) {
        EXPECT_EQ(window.frameGeometry().width(), available.width());
    }
}

TEST_F(QuarvexVindraTest, OldWindowSettingsAreCopiedOnceAndOpenMaximized)
{
    {
        QSettings old;
        old.setValue(QStringLiteral("maximized"), true);
        old.setValue(QStringLiteral("mainWindowGeometry"), QByteArray("not a geometry"));
    }
    auto application = open();
    EXPECT_EQ(GlobalSettings::loadValue("maximized"), "1");
    EXPECT_FALSE(GlobalSettings::loadValue("mainWindowGeometry").empty());
    EXPECT_TRUE(application->window()->windowState() & Qt::WindowMaximized);

    // F11 toggles full screen and leaves it for the stored maximised state.
    application->toggleFullscreen(true);
    EXPECT_TRUE(application->window()->windowState() & Qt::WindowFullScreen);
    application->toggleFullscreen(false);
    EXPECT_EQ(application->window()->windowState(), Qt::WindowMaximized);
    QSettings().clear();
}

TEST_F(QuarvexVindraTest, ClosingWithAnUnwritableProjectFileLetsTheUserCancel)
{
    auto application = open();
    blockProjectFile();
    auto *responder = ModalResponder::instance();

    responder->pressButton(QStringLiteral("Errors when saving the project."),
                           QStringLiteral("Cancel"));
    control<QPushButton>(application->mainView(), "CloseProject")->click();
    EXPECT_TRUE(application->window()->isVisible()) << "Cancel keeps the project open";
    EXPECT_FALSE(application->returnToWizard());
    ASSERT_FALSE(responder->seen().empty());
    EXPECT_EQ(responder->seen().back().buttons.mid(0, 2),
              (QStringList{QStringLiteral("Close anyway"), QStringLiteral("Cancel")}));

    responder->pressButton(QStringLiteral("Errors when saving the project."),
                           QStringLiteral("Close anyway"));
    control<QPushButton>(application->mainView(), "CloseProject")->click();
    EXPECT_FALSE(application->window()->isVisible());
    EXPECT_TRUE(application->returnToWizard());
}

TEST_F(QuarvexVindraTest, QuittingWithAnUnwritableProjectFileShowsTheErrors)
{
    auto application = open();
    blockProjectFile();
    ModalResponder::instance()->accept(QStringLiteral("Errors when saving the project."));
    EXPECT_TRUE(application->window()->close());
    EXPECT_FALSE(application->returnToWizard());
}

TEST_F(QuarvexVindraTest, CreatingALocalProjectWritesItsFileWithLayersTagsAndLicences)
{
    const QString folder = QString::fromStdString(m_root.path()) + QStringLiteral("/new");
    SettingsDialogResult request;
    request.settings.name = QStringLiteral("Fresh");
    request.settings.path = folder;
    request.settings.projectType
        = ProjectType::PixelwiseSegmentation | ProjectType::GeometricAnnotations;
    request.settings.dataType = Flags<ProjectDataType>::fromInt(15);
    request.pixelwiseLayers.push_back(
        labelLayer(QStringLiteral("Organs"), QStringLiteral("organs")));
    request.geometricAnnotationLayers.push_back(
        annotationLayer(QStringLiteral("Marks"), QStringLiteral("marks")));
    TagType tag;
    tag.name = QStringLiteral("Quality");
    request.tagTypes.push_back(tag);
    request.datasetLicenses.emplace_back();

    auto application = QuarvexVindra::createLocalProject(request);
    EXPECT_TRUE(request.pixelwiseLayers.empty());
    EXPECT_TRUE(request.geometricAnnotationLayers.empty());
    EXPECT_EQ(request.tagTypes.size(), 1u);
    EXPECT_EQ(request.datasetLicenses.size(), 1u);

    const Properties root = ProjectHelpers::readRootProperties(folder);
    EXPECT_EQ(ProjectHelpers::projectVersion(root), ProjectHelpers::ProjectVersionStatus::Current);
    const auto reopened
        = Project::loadLocalProject(folder, ProjectHelpers::readProjectDB(root).project, true);
    EXPECT_EQ(reopened->settings().name, QStringLiteral("Fresh"));
    ASSERT_EQ(reopened->pixelwiseLayers().size(), 1u);
    EXPECT_EQ(reopened->pixelwiseLayers()[0]->id(), QStringLiteral("organs"));
    ASSERT_EQ(reopened->geometricAnnotationLayers().size(), 1u);
    EXPECT_EQ(reopened->tagSystem().tagTypes().size(), 1u);
    EXPECT_EQ(reopened->datasetLicenseSystem().definedLicenses().size(), 1u);
}

TEST_F(QuarvexVindraTest, ANewProjectWithInvalidTagsIsRefusedBeforeAnythingIsWritten)
{
    SettingsDialogResult request;
    request.settings.name = QStringLiteral("Fresh");
    const QString folder = QString::fromStdString(m_root.path()) + QStringLiteral("/bad");
    request.settings.path = folder;
    request.settings.projectType = ProjectType::PixelwiseSegmentation;
    request.settings.dataType = Flags<ProjectDataType>::fromInt(15);
    request.pixelwiseLayers.push_back(
        labelLayer(QStringLiteral("Organs"), QStringLiteral("organs")));
    TagType choices;  // a choice tag without choices
    choices.name = QStringLiteral("Grade");
    choices.id = QStringLiteral("grade");
    choices.kind = TagType::Enum;
    request.tagTypes.push_back(choices);
    try {
        QuarvexVindra::createLocalProject(request);
        ADD_FAILURE() << "expected an error";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "Invalid tag definitions");
    }
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/project.xml")));
}

TEST_F(QuarvexVindraTest, ANewProjectWhoseFileCannotBeWrittenOpensNoWindow)
{
    const auto previous = QuarvexVindra::setProjectFileWriter(
        [](const Project &, ProjectHelpers::ProjectDB) { return false; });
    SettingsDialogResult request;
    request.settings.name = QStringLiteral("Fresh");
    request.settings.path = QString::fromStdString(m_root.path()) + QStringLiteral("/new");
    request.settings.projectType = ProjectType::PixelwiseSegmentation;
    request.settings.dataType = Flags<ProjectDataType>::fromInt(15);
    request.pixelwiseLayers.push_back(
        labelLayer(QStringLiteral("Organs"), QStringLiteral("organs")));
    try {
        QuarvexVindra::createLocalProject(request);
        ADD_FAILURE() << "expected an error";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "Could not write the project file");
    }
    QuarvexVindra::setProjectFileWriter(previous);
    EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty()
                || std::none_of(QApplication::topLevelWidgets().begin(),
                                QApplication::topLevelWidgets().end(),
                                [](QWidget *w) { return w->isVisible(); }));
}

}  // namespace
}  // namespace Quarvex::Testing
