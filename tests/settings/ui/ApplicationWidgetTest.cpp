/*
 * Drives the application settings page through its child controls, looked up by object name, and
 * compares what they show with what is stored. Settings are written before a page is built,
 * because the page picks them up while it is constructed; results are read back through newly made
 * settings objects. Questions the page asks are answered from a queue in the shared
 * ModalResponder, so an answer has to be queued before the action that raises its dialog. The
 * Python tests build small environment folders on disk and check the verdict the page gives for
 * the chosen one.
 */
#include "settings/ui/ApplicationWidget.h"

#include "common/VindraSettings.h"
#include "common/ui/UiHelpers.h"
#include "support/Controls.h"
#include "support/FakeModelServer.h"

#include <Quarvex/Python/PythonSettings.h>
#include <Quarvex/Qt/ActiveEnvironmentControl.h>
#include <Quarvex/Testing/ModalResponder.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSpinBox>
#include <QStackedWidget>
#include <QToolButton>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace Quarvex {
namespace {

using Testing::control;
using Testing::ModalResponder;

// The responder is a process-wide singleton, so answers left by one test would leak into the next.
// Resetting it beforehand isolates the test, and the check in TearDown turns an expected dialog
// that never appeared into a failure.
class ApplicationWidgetTest : public ::testing::Test
{
protected:
    void SetUp() override { ModalResponder::instance()->reset(); }
    void TearDown() override { EXPECT_EQ(ModalResponder::instance()->pendingAnswers(), 0u); }
};

TEST_F(ApplicationWidgetTest, ShowsTheStoredSettings)
{
    {
        // These values have to be in place before the page below is constructed. Most are chosen
        // so that the control must show something recognisable, such as log level 5 appearing as
        // "Fatal".
        VindraSettings settings;
        settings.redoWithCtrlY.setValue(false);
        settings.volumeRendererInteractionLod.setValue(1);
        // Deliberately above the range of the spin box: the page is expected to show 2048 for a
        // stored 5000.
        settings.thumbnailCacheSize.setValue(5000);
        settings.modelsLocalDir.setValue("");
        settings.logLevel.setValue(5);
    }
    ApplicationWidget page;
    auto *redoKey = control<QComboBox>(page, "RedoKey");
    auto *logLevel = control<QComboBox>(page, "LogLevel");
    auto *lodRenderingSize = control<QSpinBox>(page, "LODRenderingSize");
    auto *lodRenderingSizeLabel = control<QLabel>(page, "LODRenderingSizeLabel");
    auto *lodRendering = control<QComboBox>(page, "LODRendering");
    auto *thumbnailCacheSize = control<QSpinBox>(page, "ThumbnailCacheSize");
    auto *mlDownloadDirLineEdit = control<QLineEdit>(page, "mlDownloadDirLineEdit");
    auto *cacheSpin = control<QSpinBox>(page, "cacheSpin");
    auto *vindraLogFilePathLine = control<QLineEdit>(page, "VindraLogFilePathLine");
    auto *subSettingsBox = control<QGroupBox>(page, "SubSettingsBox");
    auto *subSettingsList = control<QListWidget>(page, "SubSettingsList");
    auto *subSettingsStack = control<QStackedWidget>(page, "SubSettingsStack");
    EXPECT_EQ(redoKey->currentText(), "Ctrl+Shift+Z");
    EXPECT_EQ(logLevel->currentText(), "Fatal");
    // The page is never shown, so isVisible() would be false for every child. isHidden() reports
    // just the explicit hiding that the level-of-detail choice causes: index 1 hides the size and
    // its label, index 2 brings the size back.
    EXPECT_TRUE(lodRenderingSize->isHidden());
    EXPECT_TRUE(lodRenderingSizeLabel->isHidden());
    lodRendering->setCurrentIndex(2);
    EXPECT_FALSE(lodRenderingSize->isHidden());
    EXPECT_EQ(thumbnailCacheSize->value(), 2048);
    EXPECT_EQ(page.backgroundColor(), QColor(38, 38, 38));
    EXPECT_FALSE(mlDownloadDirLineEdit->text().isEmpty());
    EXPECT_FALSE(cacheSpin->isEnabled());
    EXPECT_TRUE(vindraLogFilePathLine->isReadOnly());

    EXPECT_EQ(subSettingsBox->title(), "General");
    // Showing the AI models page asks the model server, whose catalogue is empty here.
    Testing::FakeModelServer server;
    // The row change below opens the error box before it returns, so its answer must already be
    // waiting.
    ModalResponder::instance()->accept("Server connection error");
    subSettingsList->setCurrentRow(3);
    EXPECT_EQ(subSettingsBox->title(), "AI Models");
    EXPECT_EQ(subSettingsStack->currentWidget()->objectName(), "AIModels");
}

TEST_F(ApplicationWidgetTest, CacheSwitchAsksAndDeclinedAnswersUndo)
{
    ApplicationWidget page;
    auto *cacheCheck = control<QCheckBox>(page, "cacheCheck");
    auto *cacheSpin = control<QSpinBox>(page, "cacheSpin");
    // The question runs inside setChecked(), so when that call returns the answer has already
    // taken effect. After "&No" the box is unchecked again and the size stays disabled.
    ModalResponder::instance()->pressButton("Confirm caching", "&No");
    cacheCheck->setChecked(true);
    EXPECT_FALSE(cacheCheck->isChecked());
    EXPECT_FALSE(cacheSpin->isEnabled());
    ModalResponder::instance()->pressButton("Confirm caching", "&Yes");
    cacheCheck->setChecked(true);
    EXPECT_TRUE(cacheSpin->isEnabled());
    // Switching off asks a different question. Declining it must restore the checked box and leave
    // the size editable, the mirror image of the first step.
    ModalResponder::instance()->pressButton("Confirm cache deletion", "&No");
    cacheCheck->setChecked(false);
    EXPECT_TRUE(cacheCheck->isChecked());
    EXPECT_TRUE(cacheSpin->isEnabled());
}

TEST_F(ApplicationWidgetTest, ApplyWritesThePageAndTypedModelsFolderIsStoredAtOnce)
{
    ApplicationWidget page;
    auto *mlDownloadDirLineEdit = control<QLineEdit>(page, "mlDownloadDirLineEdit");
    auto *redoKey = control<QComboBox>(page, "RedoKey");
    auto *animationComboBox = control<QComboBox>(page, "AnimationComboBox");
    auto *imageSetPageStep = control<QSpinBox>(page, "ImageSetPageStep");
    auto *cacheSpin = control<QSpinBox>(page, "cacheSpin");
    // QLineEdit::setText() clears the modified flag, which is how the page tells text set by code
    // from text typed by the user. The first editingFinished therefore stores nothing.
    mlDownloadDirLineEdit->setText("/data/models");
    Q_EMIT mlDownloadDirLineEdit->editingFinished();
    EXPECT_NE(std::string(VindraSettings().modelsLocalDir), "/data/models");  // not typed
    // A stored folder refills the models table from the model server (an empty catalogue here).
    Testing::FakeModelServer server;
    ModalResponder::instance()->accept("Server connection error");
    // Stands in for typing: with the flag set, the same signal stores the folder at once, well
    // before applyApplicationSettings() runs.
    mlDownloadDirLineEdit->setModified(true);
    Q_EMIT mlDownloadDirLineEdit->editingFinished();
    EXPECT_EQ(std::string(VindraSettings().modelsLocalDir), "/data/models");

    redoKey->setCurrentIndex(1);
    animationComboBox->setCurrentIndex(0);
    imageSetPageStep->setValue(5);
    cacheSpin->setValue(700);
    page.applyApplicationSettings();
    // Built after the apply, so it reads what was stored and not the state of the controls. Index
    // 1 of the redo box corresponds to redoWithCtrlY being false, matching "Ctrl+Shift+Z" in the
    // first test.
    const VindraSettings stored;
    EXPECT_FALSE(stored.redoWithCtrlY);
    EXPECT_EQ(int(stored.animationsMode), 0);
    EXPECT_EQ(uint32_t(stored.pageStep), 5u);
    EXPECT_EQ(int(stored.localCacheMaxSizeMB), 700);
    // A second page built from the stored settings must report the same values, which covers
    // whatever values() holds beyond the four fields checked above.
    EXPECT_EQ(ApplicationWidget().values(), page.values());
}

/// A virtual environment "<root>/<name>" of Python 3.10 holding quarvex-sdk-vindra `version`;
/// returns its interpreter.
std::string makeEnvironment(const Testing::TemporaryDirectory &root, const std::string &name,
                            const std::string &version)
{
    namespace fs = std::filesystem;
    // Only folders and pyvenv.cfg are created; no file exists at the returned bin/python path. The
    // version can thus be found only from the folder name: "1.2.0" gives
    // lib/python3.10/site-packages/quarvex_sdk_vindra-1.2.0.dist-info.
    const fs::path venv = fs::path(root.path()) / name;
    fs::create_directories(venv / "bin");
    fs::create_directories(venv / "lib" / "python3.10" / "site-packages"
                           / ("quarvex_sdk_vindra-" + version + ".dist-info"));
    Testing::writeFileBytes((venv / "pyvenv.cfg").string(), "home = /usr/bin\nversion = 3.10.12\n");
    return (venv / "bin" / "python").string();
}

// The verdict is written in the theme's colours: the expected version in "lightGreen", another
// version in "lightRed", a missing package in "darkYellow".
TEST_F(ApplicationWidgetTest, PythonVerdictsShowInTheThemeColours)
{
    UI::loadApplicationStyleSheet();  // the theme's variables, as start-up has them
    Testing::TemporaryDirectory root;
    const std::pair<std::string, const char *> cases[]
        = {{makeEnvironment(root, "current", "1.2.0"), "#41bf46"},
           {makeEnvironment(root, "old", "1.1.0"), "#f26d6d"},
           {makeEnvironment(root, "missing", ""), "#ff8080"}};  // no version: not the package
    {
        // The environments are assigned and then written with store() before the page is built, so
        // that its list offers all three and starts on the first.
        PythonSettings python;
        python.environmentsList
            = std::vector<std::string>{cases[0].first, cases[1].first, cases[2].first};
        python.activeEnvironment = cases[0].first;
        python.store();
    }
    ApplicationWidget page;
    auto *label = control<QLabel>(page, "PythonPackageVersionLabel");
    auto *choice = page.environmentControl().widget()->findChild<QComboBox *>();
    ASSERT_NE(choice, nullptr);
    for (const auto &[environment, colour] : cases) {
        SCOPED_TRACE(environment);
        // Entries are found by interpreter path. The first pass selects the environment that is
        // already active, so it checks the verdict given at construction; later passes check the
        // one given on a change.
        choice->setCurrentIndex(choice->findText(QString::fromStdString(environment)));
        // Style sheet colours reach the palette when a widget is polished, which normally happens
        // on first show. This page is never shown, so polishing has to be forced before the
        // palette is read.
        label->ensurePolished();
        EXPECT_EQ(label->palette().color(QPalette::WindowText).name().toStdString(), colour)
            << label->text().toStdString();
    }
}

TEST_F(ApplicationWidgetTest, PythonPageChecksTheChosenEnvironmentAndApplyStoresIt)
{
    Testing::TemporaryDirectory root;
    const std::string current = makeEnvironment(root, "current", "1.2.0");
    const std::string old = makeEnvironment(root, "old", "1.1.0");
    {
        PythonSettings python;
        python.environmentsList = std::vector<std::string>{current, old};
        python.activeEnvironment = current;
        python.store();
    }
    ApplicationWidget page;
    auto *subSettingsList = control<QListWidget>(page, "SubSettingsList");
    auto *subSettingsStack = control<QStackedWidget>(page, "SubSettingsStack");
    auto *pythonPackageVersionLabel = control<QLabel>(page, "PythonPackageVersionLabel");
    auto *dontModifySysPath = control<QCheckBox>(page, "DontModifySysPath");
    subSettingsList->setCurrentRow(4);
    EXPECT_EQ(subSettingsStack->currentWidget()->objectName(), "Python");
    EXPECT_EQ(pythonPackageVersionLabel->text(), "1.2.0");

    auto *choice = page.environmentControl().widget()->findChild<QComboBox *>();
    ASSERT_NE(choice, nullptr);
    // Choosing another environment refreshes the verdict immediately: 1.1.0 differs from the
    // expected 1.2.0, so the text gains an install hint and the label a colour rule.
    choice->setCurrentIndex(choice->findText(QString::fromStdString(old)));
    EXPECT_TRUE(pythonPackageVersionLabel->text().startsWith(
        "1.1.0 (incompatible, please run: pip install"))
        << pythonPackageVersionLabel->text().toStdString();
    EXPECT_NE(pythonPackageVersionLabel->styleSheet().indexOf("QLabel { color:"), -1);

    dontModifySysPath->setChecked(true);
    // Both the new choice and the ticked box are still pending here; a new PythonSettings must see
    // the old environment until the page is applied.
    EXPECT_EQ(PythonSettings().activeEnvironment.value(), current) << "stored only on apply";
    page.applyApplicationSettings();
    const PythonSettings stored;
    EXPECT_EQ(stored.activeEnvironment.value(), old);
    // Applying changes which environment is active but keeps the list and its order.
    EXPECT_EQ(stored.environmentsList.value(), (std::vector<std::string>{current, old}));
    EXPECT_TRUE(stored.dontModifySysPath.value());
}

}  // namespace
}  // namespace Quarvex
