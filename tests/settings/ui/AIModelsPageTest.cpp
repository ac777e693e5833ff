/*
 * Drives the AI models page of the application settings through its real widgets, against a local
 * fake model server and a temporary models folder. The fixture publishes four models and installs
 * one of them before a test builds the page. Selecting the page in the list fills the table from
 * the server's catalogue and the folder; ticks in the table decide what applyApplicationSettings
 * downloads. Message boxes are answered by ModalResponder, a shared instance whose answers must be
 * prepared before the action that opens the box.
 */
#include "common/VindraSettings.h"
#include "network/NetworkTestSupport.h"
#include "settings/ui/ApplicationWidget.h"
#include "support/Controls.h"
#include "support/FakeModelServer.h"

#include <Quarvex/Core/Filesystem.h>
#include <Quarvex/ML/Engine.h>
#include <Quarvex/Testing/FileDialogAnswers.h>
#include <Quarvex/Testing/ModalResponder.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QToolButton>

#include <gtest/gtest.h>

#include <filesystem>

namespace Quarvex {
namespace {

using Testing::control;
using Testing::ModalResponder;

const std::string kModels = QVX_ML_TEST_MODELS_DIR;

/// The model server lists four models and the models folder holds one of them:
///   "Organs"   2.1.0   onnx   downloadable
///   "Lungs"    2.1.3   onnx   installed
///   "Heart"    invalid  pt     no engine (the torch engine is not built)
///   "Bones"    1.0.0   onnx   downloadable
class AIModelsPageTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { Network::Testing::initCurlOnce(); }

    // The order matters: the engines and the server's models come first, then Lungs is installed,
    // and the folder setting is stored last, before a test creates its page.
    void SetUp() override
    {
        // The responder is shared by the tests, so answers and seen boxes of an earlier one must
        // not leak in.
        ModalResponder::instance()->reset();
        // Fixes the engines for the whole process, so that Heart has none on every build. TearDown
        // lifts this again.
        ML::EngineFactory::setEnabledEnginesForTests(std::vector<std::string>{"builtin", "onnx"});
        const std::string onnx = Testing::readFileBytes(kModels + "/threshold2d.onnx");
        organs = server.publish("Organs", "engine: onnx\nmodel_file: organs.onnx\n", onnx,
                                "organs.yaml", "organs.onnx", "2.1.0");
        lungs = server.publish("Lungs", "engine: onnx\nmodel_file: lungs.onnx\n", onnx,
                               "lungs.yaml", "lungs.onnx", "2.1.3");
        // "x" cannot be read as a version, which gives the row its "invalid" text.
        server.publish("Heart", "engine: torch\nmodel_file: heart.pt\n", "torch bytes",
                       "heart.yaml", "heart.pt", "x");
        bones = server.publish("Bones", "engine: onnx\nmodel_file: bones.onnx\n", onnx,
                               "bones.yaml", "bones.onnx", "1.0.0");
        // The download needs the network manager, so it is started just for this step and shut
        // down again.
        Network::initManager();
        // Uses the application's own download, so the folder looks as it would after a user had
        // installed Lungs.
        EXPECT_EQ(ModelsManager::downloadModel(lungs, Filesystem::Directory(folder()), nullptr),
                  std::nullopt);
        Network::deinitManager();
        VindraSettings settings;
        settings.modelsLocalDir.setValue(folder());
    }
    // A prepared answer that is still pending means that an expected box never opened, so the test
    // fails here even if its own checks passed.
    void TearDown() override
    {
        ML::EngineFactory::setEnabledEnginesForTests(std::nullopt);
        EXPECT_EQ(ModalResponder::instance()->pendingAnswers(), 0u);
    }

    std::string folder() const { return dir.file("models"); }

    // The list signals a change of row only, so selecting row 3 while it is current does nothing.
    // A test that wants a second fill has to go to another row first.
    static void showModelsPage(ApplicationWidget &page)
    {
        control<QListWidget>(page, "SubSettingsList")->setCurrentRow(3);
    }
    static QTableWidget *modelsTable(const ApplicationWidget &page)
    {
        return control<QTableWidget>(page, "mlModelsTableWidget");
    }
    // A cell without an item reads as an empty string, as in the status column of a model that can
    // be downloaded, where a checkbox takes the place of text.
    static QStringList column(const ApplicationWidget &page, int c)
    {
        QStringList texts;
        const QTableWidget *table = modelsTable(page);
        for (int r = 0; r < table->rowCount(); ++r)
            texts << (table->item(r, c) ? table->item(r, c)->text() : QString());
        return texts;
    }
    // Gives -1 for a name that is not listed.
    static int rowOf(const ApplicationWidget &page, const QString &name)
    {
        return int(column(page, 0).indexOf(name));
    }
    // Null when the row has no checkbox, as for installed models or those without an engine. The
    // widget is looked up on each call, since a pointer kept across a rebuild of the table could
    // be stale.
    static QCheckBox *tick(const ApplicationWidget &page, const QString &name)
    {
        QWidget *cell = modelsTable(page)->cellWidget(rowOf(page, name), 3);
        return cell ? cell->findChild<QCheckBox *>() : nullptr;
    }
    static QStringList visibleNames(const ApplicationWidget &page)
    {
        QStringList names;
        const QTableWidget *table = modelsTable(page);
        for (int r = 0; r < table->rowCount(); ++r)
            if (!table->isRowHidden(r))
                names << table->item(r, 0)->text();
        return names;
    }

    Testing::FakeModelServer server;
    Testing::TemporaryDirectory dir;
    // What the server returned on publishing; a test passes such a record to downloadModel to
    // install that model itself.
    ModelsManager::ModelInfo organs, lungs, bones;
};

TEST_F(AIModelsPageTest, RowsOfEachKind)
{
    ApplicationWidget page;
    EXPECT_EQ(modelsTable(page)->rowCount(), 0);  // filled when shown
    showModelsPage(page);

    // Sorted by name, not in the order of publishing.
    EXPECT_EQ(column(page, 0), (QStringList{"Bones", "Heart", "Lungs", "Organs"}));
    // A last part of zero is dropped: 2.1.0 shows as 2.1, while 2.1.3 stays whole.
    EXPECT_EQ(column(page, 2), (QStringList{"1.0", "invalid", "2.1.3", "2.1"}));
    EXPECT_EQ(column(page, 3), (QStringList{"", "No ML Engine", "Installed", ""}));
    ASSERT_NE(tick(page, "Organs"), nullptr);
    EXPECT_FALSE(tick(page, "Organs")->isChecked());

    const QTableWidget *table = modelsTable(page);
    const int heart = rowOf(page, "Heart"), lungsRow = rowOf(page, "Lungs");
    EXPECT_FALSE(table->item(heart, 0)->flags() & Qt::ItemIsEnabled);
    EXPECT_EQ(table->item(heart, 3)->toolTip(),
              "Model is disabled because no compatible ML engine is available.");
    // No flags at all: an installed row can be neither selected nor edited.
    EXPECT_EQ(table->item(lungsRow, 1)->flags(), Qt::ItemFlags());
    EXPECT_EQ(
        table->item(lungsRow, 3)->toolTip(),
        QString::fromStdString(
            "To download the model again, delete it from the ML Models Directory: " + folder()));
    EXPECT_TRUE(table->item(rowOf(page, "Organs"), 0)->flags() & Qt::ItemIsSelectable);
    // No acknowledgments: the info button is disabled with its reason.
    auto *info = table->cellWidget(0, 4)->findChild<QPushButton *>();
    ASSERT_NE(info, nullptr);
    EXPECT_FALSE(info->isEnabled());
    EXPECT_EQ(info->toolTip(), "No Acknowledgments available");

    // The filter hides rows and keeps them in the table, so switching it off brings all four back.
    control<QCheckBox>(page, "showDownloadedOnly")->setChecked(true);
    EXPECT_EQ(visibleNames(page), QStringList{"Lungs"});
    control<QCheckBox>(page, "showDownloadedOnly")->setChecked(false);
    EXPECT_EQ(visibleNames(page).size(), 4);
}

TEST_F(AIModelsPageTest, WithoutAnOnnxEngineOnnxModelsAreGreyed)
{
    // Replaces the list set in SetUp and must come before the page is filled, because the engines
    // decide the state of each row.
    ML::EngineFactory::setEnabledEnginesForTests(std::vector<std::string>{"builtin"});
    ApplicationWidget page;
    showModelsPage(page);
    // The installed model is no longer usable, so only the catalogue's rows remain.
    EXPECT_EQ(column(page, 3),
              (QStringList{"No ML Engine", "No ML Engine", "No ML Engine", "No ML Engine"}));
    // Lungs is still in the folder but no longer counts as downloaded, so the filter leaves
    // nothing.
    control<QCheckBox>(page, "showDownloadedOnly")->setChecked(true);
    EXPECT_TRUE(visibleNames(page).isEmpty());
}

TEST_F(AIModelsPageTest, TicksSurviveRebuildsUntilTheModelIsInstalled)
{
    ApplicationWidget page;
    showModelsPage(page);
    tick(page, "Organs")->setChecked(true);
    // Leaving for another row and coming back makes the page build its table again.
    control<QListWidget>(page, "SubSettingsList")->setCurrentRow(0);
    showModelsPage(page);
    ASSERT_NE(tick(page, "Organs"), nullptr);
    EXPECT_TRUE(tick(page, "Organs")->isChecked());
    EXPECT_EQ(page.models().modelsToDownload().size(), 1u);

    // Another folder where the ticked model is installed: the tick is dropped.
    const std::string other = dir.file("other");
    // Organs goes into a second folder, which the page does not know until the directory button
    // picks it.
    Network::initManager();
    ASSERT_EQ(ModelsManager::downloadModel(organs, Filesystem::Directory(other), nullptr),
              std::nullopt);
    Network::deinitManager();
    Testing::FileDialogAnswers files;
    files.choose(QString::fromStdString(other));
    control<QToolButton>(page, "mlDownloadDirButton")->click();
    EXPECT_EQ(files.requests().at(0).caption, "Select a directory where ML Models can be saved.");
    EXPECT_EQ(control<QLineEdit>(page, "mlDownloadDirLineEdit")->text().toStdString(), other);
    EXPECT_EQ(column(page, 3).at(rowOf(page, "Organs")), "Installed");
    // The tick would otherwise download a model that is already there.
    EXPECT_TRUE(page.models().modelsToDownload().empty());

    // A cancelled dialog leads to the warning, and the folder chosen before stays in place.
    files.cancel();
    ModalResponder::instance()->accept(
        "The selected entry is not a directory or it is not writable.");
    control<QToolButton>(page, "mlDownloadDirButton")->click();
    EXPECT_EQ(control<QLineEdit>(page, "mlDownloadDirLineEdit")->text().toStdString(), other);
}

TEST_F(AIModelsPageTest, ServerOfflineListsTheInstalledModelsAndWarns)
{
    // Must be set before the page is shown, as that is when the catalogue is fetched.
    server.reply("GET", "/ai_models.json", Testing::HttpReply::text("down", 503));
    ModalResponder::instance()->accept("Server connection error");
    ApplicationWidget page;
    showModelsPage(page);
    // The other three models are known from the catalogue alone, so just the installed one is
    // left.
    EXPECT_EQ(column(page, 0), QStringList{"Lungs"});
    EXPECT_EQ(column(page, 3), QStringList{"Installed"});
    const auto &seen = ModalResponder::instance()->seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].text.contains(
        "The request failed with: 'Fetching the list of available models failed with: Service "
        "Unavailable (503)'."));
}

TEST_F(AIModelsPageTest, AcceptingDownloadsTheTickedModelsAndShowsTheResult)
{
    ApplicationWidget page;
    showModelsPage(page);
    tick(page, "Organs")->setChecked(true);
    tick(page, "Bones")->setChecked(true);
    // Bones' file has been tampered with on the server.
    std::string bytes = server.file("bones.onnx");
    // Flipping one bit keeps the length the same, so it is the hash check that has to notice the
    // change.
    bytes.back() ^= 0x01;
    server.setFile("bones.onnx", bytes);

    QString details;
    // Runs while the box is open inside applyApplicationSettings. The details are copied out
    // before the click on Ok closes the box.
    ModalResponder::instance()->run("AI Models Download Result", [&details](QWidget *window) {
        auto *box = qobject_cast<QMessageBox *>(window);
        details = box->detailedText();
        box->button(QMessageBox::Ok)->click();
    });
    page.applyApplicationSettings();

    const auto &seen = ModalResponder::instance()->seen();
    ASSERT_EQ(seen.size(), 1u);
    // One failed model does not stop the others: both outcomes are reported in a single box.
    EXPECT_EQ(seen[0].text,
              "<b>Downloaded successfully the following models:</b><ul>\n<li>Organs</li>\n</ul>\n"
              "<b>Failed to download the following models:</b><ul>\n<li>Bones</li>\n</ul>");
    EXPECT_EQ(details, "Model: Bones.\nError: Could not download model file: file is corrupt "
                       "(hash check failed)\n\n");
    EXPECT_TRUE(std::filesystem::exists(folder() + "/organs.onnx"));
    // The rejected file must not stay behind, or it could pass for an installed model.
    EXPECT_FALSE(std::filesystem::exists(folder() + "/bones.onnx"));
    const auto local = ModelsManager::listLocalModels(Filesystem::Directory(folder()), nullptr);
    // Lungs from SetUp and the new Organs.
    ASSERT_EQ(local.size(), 2u);
    EXPECT_EQ(local[1]->modelName, "Organs");
}

TEST_F(AIModelsPageTest, AFolderThatCannotBeCreatedDownloadsNothing)
{
    ApplicationWidget page;
    showModelsPage(page);
    tick(page, "Organs")->setChecked(true);
    // A plain file stands where a parent folder is needed, so "file/models" cannot be created.
    Testing::writeFileBytes(dir.file("file"), "x");
    control<QLineEdit>(page, "mlDownloadDirLineEdit")
        ->setText(QString::fromStdString(dir.file("file/models")));
    ModalResponder::instance()->accept("Cannot create download directory for models.");
    page.applyApplicationSettings();
    ASSERT_EQ(ModalResponder::instance()->seen().size(), 1u);
    EXPECT_EQ(ModalResponder::instance()->seen()[0].title, "AI Models");
    // The entered folder is stored even though it could not be created.
    EXPECT_EQ(std::string(VindraSettings().modelsLocalDir), dir.file("file/models"));
}

TEST(AIModelsResultTextTest, NamesAreEscaped)
{
    // Names go into rich text, so markup in them has to appear as written. An empty error marks a
    // success, and without failures the second heading is left out.
    EXPECT_EQ(ModelsPageLogic::resultText({{"<b>x</b>&y", ""}}),
              "<b>Downloaded successfully the following models:</b><ul>\n"
              "<li>&lt;b&gt;x&lt;/b&gt;&amp;y</li>\n</ul>\n");
    // Details are written for failures alone.
    EXPECT_EQ(ModelsPageLogic::resultDetails({{"A", ""}}), "");
}

}  // namespace
}  // namespace Quarvex
