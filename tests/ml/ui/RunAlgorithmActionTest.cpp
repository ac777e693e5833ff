/*
 * Runs the page's "Run Script" path on real model, workspace and Python files written to a
 * temporary folder, then compares the label map voxel by voxel with a copy taken beforehand. A
 * test writes a file, types its path and clicks the button, then reads the label map, the error
 * boxes, the recent table and the recorded undo levels. Voxels that held label 2 before a run must
 * still hold it afterwards, whatever the algorithm returned. The Python cases are compiled only
 * with QVX_PYTHON_EMBED and use a derived fixture that starts the interpreter before the scene is
 * prepared.
 */
#include "ml/ui/RunAlgorithmAction.h"

#include "app/PythonStartup.h"
#include "common/Utils.h"
#include "common/VindraPythonBridgeInterface.h"
#include "dataset/DataDescriptorWriteBack.h"
#include "support/CancelWhenReady.h"
#include "support/Controls.h"
#include "tools/framework/ui/LabelSelector.h"
#include "tools/labelmap/ui/PaintFixture.h"

#include <Quarvex/Core/PropertiesIO.h>
#include <Quarvex/Framework/Workspace.h>
#include <Quarvex/IO/QuarvexFileIoAlgorithm.h>
#include <Quarvex/Testing/FileDialogAnswers.h>
#include <Quarvex/Testing/ModalResponder.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace Quarvex {
namespace {

using Testing::control;
using Testing::ModalResponder;

/// The blobs (1000 inside, 100 outside; label B painted on a disc through blob A and locked)
/// with the tool built on them as the panel builds it; error boxes are answered and recorded.
class RunAlgorithmActionTest : public ::testing::Test
{
protected:
    // The variable is unset so that error boxes reach the ModalResponder, where boxes() finds
    // them. The copy is taken after painting and locking, so `before[k] == 2` marks exactly the
    // voxels a run may not change.
    void SetUp() override
    {
        ::unsetenv("TEAMCITY_VERSION");
        scene.disc(8, 18, 32, 4, 2);
        scene.lockB();
        before = scene.copy();
        tool = scene.tool<RunAlgorithmAction>();
    }

    // The temporary stream is flushed and closed at the end of its statement, so the file is
    // complete before a run opens it. A file of the same name is overwritten, which the test with
    // the edited helper relies on.
    std::string write(const std::string &name, const std::string &text)
    {
        const std::string path = folder.file(name);
        std::ofstream(path) << text;
        return path;
    }

    /// Types the path and presses "Run Script", as the user does.
    void run(const std::string &path)
    {
        control<QLineEdit>(*scene.page, "ScriptPath")->setText(QString::fromStdString(path));
        // click() calls the connected slots before it returns, and the tests check results
        // directly after run(), so a run has to be finished by then, even one that works on
        // another thread.
        control<QPushButton>(*scene.page, "RunScript")->click();
    }

    /// The error boxes shown so far as "title: text".
    std::vector<std::string> boxes() const
    {
        // Nothing here clears the responder's list, so after several runs a test compares the
        // whole sequence or looks only at the last entry.
        std::vector<std::string> shown;
        for (const auto &seen : ModalResponder::instance()->seen())
            shown.push_back((seen.title + ": " + seen.text).toStdString());
        return shown;
    }

    // Reads the first column from top to bottom; row 0 is the latest entry.
    std::vector<std::string> recentNames() const
    {
        std::vector<std::string> names;
        QTableWidget *table = control<QTableWidget>(*scene.page, "RecentTable");
        for (int row = 0; row < table->rowCount(); ++row)
            names.push_back(table->item(row, 0)->text().toStdString());
        return names;
    }

    Testing::PaintScene scene;
    std::vector<uint8_t> before;
    // Members are destroyed in reverse order, so the tool goes before the scene it was built on.
    // Keep it declared after `scene`.
    std::unique_ptr<RunAlgorithmAction> tool;
    Testing::TemporaryDirectory folder;
};

TEST_F(RunAlgorithmActionTest, ModelReplacesTheLabelMapKeepingLockedLabels)
{
    // 100 gives label 1 (A); 1000 gives 3, which is no label of the layer and becomes 0.
    const std::string model = write("model.yaml", "engine: builtin\nthresholds: [50, 500, 900]\n");
    run(model);

    // gtest evaluates the streamed message only when the check fails, that is when the list has an
    // entry, so front() is not called on an empty vector.
    EXPECT_TRUE(boxes().empty()) << boxes().front();
    const std::vector<uint8_t> after = scene.copy();
    const TypedImage<int16_t> &image = scene.intensities();
    for (std::size_t k = 0; k < after.size(); ++k) {
        // The lock is decided first: a voxel of intensity 1000 that was painted with B stays 2,
        // although the model's class 3 would turn an unlocked voxel into 0.
        const uint8_t expected = before[k] == 2 ? 2 : (image.pointer()[k] >= 900 ? 0 : 1);
        ASSERT_EQ(after[k], expected) << "voxel " << k;
    }
    // Had no voxel been painted with label 2, the loop above would pass without testing the lock.
    EXPECT_GT(scene.count(2), 0) << "the locked label kept its voxels";
    // An ASSERT, since the next check indexes the first level.
    ASSERT_EQ(scene.undo.levels.size(), 1u);
    EXPECT_EQ(scene.undo.levels[0],
              (Testing::RecordedLevel{"Quarvex Machine Learning Model model.yaml", {0}}));
    EXPECT_EQ(recentNames(), std::vector<std::string>{"model.yaml"});
    // The cell shows only the file name; the full path is in its tooltip.
    EXPECT_EQ(
        control<QTableWidget>(*scene.page, "RecentTable")->item(0, 0)->toolTip().toStdString(),
        model);
}

TEST_F(RunAlgorithmActionTest, RegionOfInterestLimitsTheResult)
{
    // The first triple cuts 10 columns off the low x side and 8 slices off the low z side. The
    // second triple is zero, so the high sides stay whole.
    DataDescriptor::WriteBack(scene.dataSet->descriptor()).setRoi({10, 0, 8}, {0, 0, 0});
    run(write("model.yaml", "engine: builtin\nthresholds: [50]\n"));
    const TypedImage<uint8_t> &labels = scene.labels();
    const ImageDescriptor &d = labels.descriptor();
    for (int z = 0; z < d.slices; ++z)
        for (int y = 0; y < d.height; ++y)
            for (int x = 0; x < d.width; ++x) {
                const std::size_t k = labels.index(x, y, z);
                const bool inside = x >= 10 && z >= 8;
                // With the single threshold 50, intensities 100 and 1000 both give label 1 inside
                // the region. Outside it the old label has to survive, not become 0: x 9 at z 20
                // keeps its value, while x 10 at z 8 becomes 1 unless locked.
                const uint8_t expected = before[k] == 2 ? 2 : (inside ? 1 : before[k]);
                ASSERT_EQ(labels.at(x, y, z), expected) << x << "," << y << "," << z;
            }
    EXPECT_EQ(scene.undo.levels.size(), 1u);
}

TEST_F(RunAlgorithmActionTest, RecentListAndFileErrors)
{
    const std::string first = write("first.yaml", "engine: builtin\nthresholds: [50]\n");
    const std::string second = write("second.yaml", "engine: builtin\nthresholds: [50]\n");
    const std::string capitals = write("third.YAML", "engine: builtin\nthresholds: [50]\n");
    // The answers are queued before the runs because a modal box blocks the call that raises it.
    // One is for the missing file and two are for the wrong extension.
    ModalResponder::instance()->accept("does not exist");
    ModalResponder::instance()->accept("Incorrect file extension");
    ModalResponder::instance()->accept("Incorrect file extension");

    run(first);
    run(second);
    // Running a listed file again moves its entry to the front and adds no second one, so the list
    // is first, second and not three entries long.
    run(first);
    EXPECT_EQ(recentNames(), (std::vector<std::string>{"first.yaml", "second.yaml"}));

    // The file is deleted only after it has been run, so its entry is already in row 1 when that
    // row is activated below.
    std::remove(second.c_str());
    QTableWidget *recent = control<QTableWidget>(*scene.page, "RecentTable");
    recent->setCurrentCell(1, 0);
    // Emits the signal the table gives when a row is activated, which runs the file of that row
    // without the path being typed.
    Q_EMIT recent->activated(recent->model()->index(1, 0));
    EXPECT_EQ(recentNames(), (std::vector<std::string>{"first.yaml", "second.yaml"}))
        << "a missing file keeps its entry";

    // The path is put into the list directly, so there is an entry to remove. The content is a
    // valid model; the capitals in ".YAML" alone make the file refused. Running it twice shows
    // that the error comes again and that the other entries stay.
    RunAlgorithmLogic::pushAlgorithmToFront(QString::fromStdString(capitals));
    run(capitals);
    run(capitals);
    EXPECT_EQ(recentNames(), (std::vector<std::string>{"first.yaml", "second.yaml"}))
        << "a wrong extension is removed";
    EXPECT_EQ(boxes(), (std::vector<std::string>{
                           "Error in Run Algorithm: The file " + second + " does not exist.",
                           "Error in Run Algorithm: Incorrect file extension.",
                           "Error in Run Algorithm: Incorrect file extension."}));
    // The runs of first, second and first again count. All three give the same labels, so a level
    // is recorded even when a run changes no voxel; the three refused runs add none.
    EXPECT_EQ(scene.undo.levels.size(), 3u) << "one level per run that gave labels";
}

TEST_F(RunAlgorithmActionTest, WithoutPythonScriptsAreRefused)
{
    // The interpreter pointer is global to the process and RunScriptTest sets it, so in a shared
    // process this test has to come before that suite, as it does in gtest's default order.
    ASSERT_EQ(Utils::g_pythonInterpreter, nullptr);
    Testing::FileDialogAnswers dialogs;
    // x.yaml is never written: picking a file only fills in the path and remembers the chosen
    // filter, and runs nothing.
    dialogs.choose(QString::fromStdString(folder.file("x.yaml")), "Quarvex ML Model (*.yaml)");
    control<QToolButton>(*scene.page, "ScriptPicker")->click();
    ASSERT_EQ(dialogs.requests().size(), 1u);
    // Without the interpreter the dialog offers no filter for Python scripts.
    EXPECT_EQ(dialogs.requests()[0].filter.toStdString(),
              "Quarvex ML Model (*.yaml);;Quarvex Workspace (*.qws)");
    EXPECT_EQ(control<QLineEdit>(*scene.page, "ScriptPath")->text().toStdString(),
              folder.file("x.yaml"));
    EXPECT_EQ(scene.shared.preferredAlgorithmType.toStdString(), "Quarvex ML Model (*.yaml)");

    ModalResponder::instance()->accept("python integration");
    run(write("threshold.py", "def run(image, labels, info):\n    return labels\n"));
    EXPECT_EQ(boxes(), std::vector<std::string>{
                           "Error in Python script: The python integration has not been "
                           "initialized, please verify your settings."});
    // A script refused for want of Python still enters the recent list, unlike a file with a wrong
    // extension.
    EXPECT_EQ(recentNames(), std::vector<std::string>{"threshold.py"});
    EXPECT_EQ(scene.copy(), before);
    EXPECT_TRUE(scene.undo.levels.empty());
}

/// A workspace in `folder` that thresholds an image at 500: `fromFile` written beside it as
/// "data/volume.qvf" and loaded by that relative path, or, when null, the image the run hands it
/// ("image").
std::string thresholdWorkspace(const Testing::TemporaryDirectory &folder,
                               const SharedImageSet *fromFile, bool failing)
{
    Properties tree("Workspace");
    tree.setParam("workspaceVersion", int32_t(10));
    Properties *steps = tree.addSubProperties("Algorithms");
    // Steps are joined by their uids. With a file, LoadFile puts out "loaded" and the threshold
    // reads "loaded"; without one, the threshold reads "image", which the run has to supply. The
    // result is "mask" in both cases.
    if (fromFile) {
        std::filesystem::create_directories(folder.file("data"));
        QuarvexFileIoAlgorithm writer(DataList{const_cast<SharedImageSet *>(fromFile)});
        writer.setLocation(folder.file("data/volume.qvf"));
        writer.compute();
        // The checks here are EXPECTs because gtest's ASSERT macros return without a value and
        // cannot be used in a function that returns a string.
        EXPECT_EQ(writer.status(), 0);
        Properties *load = steps->addSubProperties("LoadFile");
        // A relative path, which is found only if the run works from the folder that holds the
        // workspace file.
        load->setParam("location", std::string("data/volume.qvf"));
        load->setParam("inputUids", std::string());
        load->setParam("outputUids", std::string("loaded"));
    }
    // Only the step's name differs in the failing case. The workspace still has to load and save,
    // so that the error arises when it is executed.
    Properties *threshold = steps->addSubProperties(failing ? "Fail" : "Threshold");
    // Of the two intensities, 1000 lies in the range 500 to 5000 and 100 does not.
    threshold->setParam("lower", 500.0);
    threshold->setParam("upper", 5000.0);
    threshold->setParam("inputUids", std::string(fromFile ? "loaded" : "image"));
    threshold->setParam("outputUids", std::string("mask"));
    Workspace workspace;
    EXPECT_TRUE(workspace.loadFromProperties(tree));
    // Separate names keep both files in the folder and give them separate entries in the recent
    // list.
    const std::string path = folder.file(failing ? "failing.qws" : "threshold.qws");
    EXPECT_TRUE(workspace.saveToFile(path, Workspace::Replay));
    return path;
}

TEST_F(RunAlgorithmActionTest, WorkspaceRunsBesideItsFileAndTheWorkingFolderIsRestored)
{
    // Taken before the first run, and compared after the successful run and after the failing one,
    // since both ways out have to restore it.
    const auto workingFolder = std::filesystem::current_path();
    run(thresholdWorkspace(folder, scene.dataSet->image(), false));
    EXPECT_TRUE(boxes().empty()) << boxes().front();
    EXPECT_EQ(std::filesystem::current_path(), workingFolder);
    const TypedImage<int16_t> &image = scene.intensities();
    const std::vector<uint8_t> after = scene.copy();
    for (std::size_t k = 0; k < after.size(); ++k)
        ASSERT_EQ(after[k], before[k] == 2 ? 2 : (image.pointer()[k] >= 500 ? 1 : 0)) << k;
    ASSERT_EQ(scene.undo.levels.size(), 1u);
    EXPECT_EQ(scene.undo.levels[0].name, "Workspace file threshold.qws");

    ModalResponder::instance()->accept("workspace execution");
    run(thresholdWorkspace(folder, scene.dataSet->image(), true));
    EXPECT_EQ(std::filesystem::current_path(), workingFolder);
    EXPECT_EQ(boxes().back(), "Error in Workspace file: Error during workspace execution.");
    // Still the level of the first run: a failed workspace records none, though it does enter the
    // recent list.
    EXPECT_EQ(scene.undo.levels.size(), 1u);
    EXPECT_EQ(recentNames(), (std::vector<std::string>{"failing.qws", "threshold.qws"}));
}

TEST_F(RunAlgorithmActionTest, WorkspaceSeesOnlyTheRegionOfInterest)
{
    DataDescriptor::WriteBack(scene.dataSet->descriptor()).setRoi({10, 0, 8}, {0, 0, 0});
    // Null makes the workspace read the image that the run hands it, which is where the region
    // applies; an image loaded from file would bypass that.
    run(thresholdWorkspace(folder, nullptr, false));
    EXPECT_TRUE(boxes().empty()) << boxes().front();
    const TypedImage<int16_t> &image = scene.intensities();
    const TypedImage<uint8_t> &labels = scene.labels();
    const ImageDescriptor &d = labels.descriptor();
    for (int z = 0; z < d.slices; ++z)
        for (int y = 0; y < d.height; ++y)
            for (int x = 0; x < d.width; ++x) {
                const std::size_t k = labels.index(x, y, z);
                const bool inside = x >= 10 && z >= 8;
                const uint8_t thresholded = image.pointer()[k] >= 500 ? 1 : 0;
                // Inside the region a voxel below 500 becomes 0, while outside it the old label
                // stays. Comparing each voxel by its position also shows a mask that was put back
                // at a wrong offset.
                const uint8_t expected = before[k] == 2 ? 2 : (inside ? thresholded : before[k]);
                ASSERT_EQ(labels.at(x, y, z), expected) << x << "," << y << "," << z;
            }
    EXPECT_EQ(scene.undo.levels.size(), 1u);
}

#ifdef QVX_PYTHON_EMBED

/// As above, with Python set up by the application's start-up step.
class RunScriptTest : public RunAlgorithmActionTest
{
protected:
    // Python comes up before the base SetUp, so the tool is built with the interpreter present.
    // setenv replaces any inherited value. If an ASSERT fails here, gtest skips the test body,
    // which would otherwise use a tool that was never built.
    void SetUp() override
    {
        ::setenv("QUARVEX_DISABLE_PYTHON", "0", 1);
        Vindra::setUpPython();
        ASSERT_NE(Utils::g_pythonInterpreter, nullptr);
        ASSERT_NE(Utils::g_pythonBridge, nullptr);
        RunAlgorithmActionTest::SetUp();
    }
};

TEST_F(RunScriptTest, ThresholdScriptReplacesTheLabelMap)
{
    // The address of the volume's pixel memory is written into the script as a decimal number. The
    // script compares it with its array's data pointer; a copy would lie elsewhere, and the failed
    // Python assert would show up as an error box.
    const auto address
        = reinterpret_cast<std::uintptr_t>(scene.dataSet->image()->mem(0)->rawPointer());
    run(write("threshold.py",
              "import quarvex_sdk_vindra\n"
              "def run(image, labels, info):\n"
              "    frame = image.frames[0]\n"
              "    assert frame.__array_interface__['data'][0] == "
                  + std::to_string(address)
                  + ", 'not a view'\n"
                    "    assert info['name'] == 'Volume' and info['spacing'] == (1.0, 1.0, 1.0)\n"
                    "    return quarvex_sdk_vindra.label_map(frame > 500)\n"));
    EXPECT_TRUE(boxes().empty()) << boxes().front();
    const std::vector<uint8_t> after = scene.copy();
    const TypedImage<int16_t> &image = scene.intensities();
    for (std::size_t k = 0; k < after.size(); ++k)
        ASSERT_EQ(after[k], before[k] == 2 ? 2 : (image.pointer()[k] > 500 ? 1 : 0)) << k;
    ASSERT_EQ(scene.undo.levels.size(), 1u);
    EXPECT_EQ(scene.undo.levels[0].name, "Python script threshold.py");
}

TEST_F(RunScriptTest, WritingIntoLabelsChangesOnlyTheResult)
{
    // The script fills the whole array, locked voxels included. Those must still be 2 afterwards,
    // so its array cannot simply become the label map.
    run(write("fill.py", "def run(image, labels, info):\n"
                         "    labels.frames[0][:] = 1\n"
                         "    return labels\n"));
    EXPECT_TRUE(boxes().empty()) << boxes().front();
    for (std::size_t k = 0; k < before.size(); ++k)
        ASSERT_EQ(scene.copy()[k], before[k] == 2 ? 2 : 1) << k;
    EXPECT_EQ(scene.undo.levels.size(), 1u);
}

TEST_F(RunScriptTest, ScriptErrorsShowPythonsReportAndChangeNothing)
{
    ModalResponder::instance()->accept("no threshold");
    ModalResponder::instance()->accept("neither");
    run(write("raises.py", "def run(image, labels, info):\n"
                           "    raise ValueError('no threshold given')\n"));
    // 42 is no label map, so this script runs to its end and its result is what gets refused.
    run(write("wrong.py", "def run(image, labels, info):\n    return 42\n"));
    const std::vector<std::string> shown = boxes();
    ASSERT_EQ(shown.size(), 2u);
    // rfind with position 0 can match only at the start, so this checks the prefix; the traceback
    // follows it.
    EXPECT_EQ(shown[0].rfind("Error in Python script: ValueError: no threshold given", 0), 0u)
        << shown[0];
    EXPECT_NE(shown[0].find("raises.py"), std::string::npos) << "the traceback names the file";
    EXPECT_NE(shown[1].find("neither"), std::string::npos) << shown[1];
    EXPECT_EQ(scene.copy(), before);
    EXPECT_TRUE(scene.undo.levels.empty());
    EXPECT_EQ(recentNames(), (std::vector<std::string>{"wrong.py", "raises.py"}));
}

// A script imports the modules beside it also inside run(), and every run reads them afresh:
// an edited helper takes effect on the next run, and a helper of the same name beside another
// script is that script's own.
TEST_F(RunScriptTest, ModulesBesideTheScriptAreImportedInRunAndReadAfreshOnEachRun)
{
    const std::string script = "def run(image, labels, info):\n"
                               "    import helper\n"
                               "    labels.frames[0][:] = helper.VALUE\n"
                               "    return labels\n";
    // An ASSERT in a lambda leaves only the lambda, so the test goes on with its next run after a
    // mismatch.
    const auto expectLabels = [&](uint8_t value) {
        EXPECT_TRUE(boxes().empty()) << boxes().front();
        const std::vector<uint8_t> after = scene.copy();
        for (std::size_t k = 0; k < after.size(); ++k)
            ASSERT_EQ(after[k], before[k] == 2 ? 2 : value) << k;
    };
    write("helper.py", "VALUE = 1\n");
    run(write("fill.py", script));
    expectLabels(1);

    // The trailing remark also changes the file's length. Python checks cached bytecode against
    // the source's size and its modification time in whole seconds, so an edit of equal length
    // within one second could pass for the old file.
    write("helper.py", "VALUE = 0  # changed after the first run\n");
    run(folder.file("fill.py"));
    expectLabels(0);

    // Both folders now hold a helper.py, with VALUE 0 in the first and 1 here. A helper kept from
    // the previous run would give 0.
    Testing::TemporaryDirectory other;
    std::ofstream(other.file("helper.py")) << "VALUE = 1\n";
    std::ofstream(other.file("fill.py")) << script;
    run(other.file("fill.py"));
    expectLabels(1);
    EXPECT_EQ(scene.undo.levels.size(), 3u);
}

// A script that never returns runs on a worker while the page answers; Cancel stops it, shows
// nothing, changes nothing and records no undo level, and the next script runs as usual.
TEST_F(RunScriptTest, AnEndlessScriptIsStoppedByCancelAndChangesNothing)
{
    // The script creates this file after it has written to its labels and just before its endless
    // loop, so cancelling on its appearance hits a script that is running and has already changed
    // its array.
    const std::string started = folder.file("started");
    const std::string endless = write("endless.py", "import pathlib\n"
                                                    "def run(image, labels, info):\n"
                                                    "    labels.frames[0][:] = 1\n"
                                                    "    pathlib.Path(r'"
                                                        + started
                                                        + "').touch()\n"
                                                          "    while True:\n"
                                                          "        pass\n");
    {
        // The object has to exist before run(), which returns only once the script has been
        // stopped.
        Testing::CancelWhenReady cancel([&] { return std::filesystem::exists(started); });
        run(endless);
        EXPECT_TRUE(cancel.canceled());
        EXPECT_GT(cancel.checks(), 1) << "the event loop ran while the script did";
    }
    EXPECT_TRUE(boxes().empty()) << boxes().front();
    EXPECT_EQ(scene.copy(), before);
    EXPECT_TRUE(scene.undo.levels.empty());

    // An ordinary script after the cancelled one shows that the interpreter still works; the one
    // undo level counted below is this run's.
    run(write("fill.py", "def run(image, labels, info):\n"
                         "    labels.frames[0][:] = 1\n"
                         "    return labels\n"));
    EXPECT_TRUE(boxes().empty()) << boxes().front();
    for (std::size_t k = 0; k < before.size(); ++k)
        ASSERT_EQ(scene.copy()[k], before[k] == 2 ? 2 : 1) << k;
    EXPECT_EQ(scene.undo.levels.size(), 1u);
}

#endif

}  // namespace
}  // namespace Quarvex
