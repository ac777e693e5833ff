/*
 * Runs small workspaces against an application host and checks what arrives in its data model,
 * step history, log and annotations. A typical test describes steps as property blocks, loads them
 * into a Workspace, ties a name such as "image" to real data with registerData, then calls
 * execute. Steps find their inputs by the names that registerData or earlier steps gave, so
 * registration has to come before the run. The input is a tiny ramp whose voxel values equal their
 * indices, so expected results can be worked out by hand.
 */
#include <Quarvex/Core/PropertiesIO.h>
#include <Quarvex/Data/SharedImage.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Framework/AnnotationModel.h>
#include <Quarvex/Framework/ApplicationController.h>
#include <Quarvex/Framework/Workspace.h>
#include <Quarvex/IO/QuarvexFileIoAlgorithm.h>
#include <Quarvex/Testing/LogCapture.h>
#include <Quarvex/Testing/TestEnvironment.h>
#include <Quarvex/Views/GlObjects.h>

#include <gtest/gtest.h>

#include <filesystem>

namespace Quarvex {
namespace {

// A 4x3x2 ramp: voxel i holds the value i (0..23).
std::unique_ptr<SharedImageSet> ramp(const std::string &name = "ramp")
{
    auto mem = TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UInt8, 4, 3, 2));
    for (int i = 0; i < 24; ++i)
        mem->pointer()[i] = uint8_t(i);
    auto set = std::make_unique<SharedImageSet>(std::move(mem));
    set->setName(name);
    return set;
}

// Flattens the first image of the set in index order, so entry i can be compared with voxel i.
std::vector<int> values(const SharedImageSet &set)
{
    std::vector<int> out;
    const MemImage &mem = *set.mem(0);
    for (std::size_t i = 0; i < mem.elements(); ++i)
        out.push_back(int(mem.valueAtIndex(i)));
    return out;
}

// The block's name selects the algorithm unless an "id" parameter does, as in the file round trip
// below.
Properties step(const std::string &name, const std::string &inputs, const std::string &outputs)
{
    Properties block(name);
    block.setParam("execute", true);
    block.setParam("inputUids", inputs);
    block.setParam("outputUids", outputs);
    return block;
}

Workspace workspaceOf(std::vector<Properties> steps)
{
    Properties tree("Workspace");
    tree.setParam("workspaceVersion", int32_t(10));
    Properties *algorithms = tree.addSubProperties("Algorithms");
    // Reading the name next to std::move(s) is fine: the move is just a cast until the assignment
    // takes the contents.
    for (Properties &s : steps)
        *algorithms->addSubProperties(s.name()) = std::move(s);
    Workspace workspace;
    // EXPECT rather than ASSERT, because the fatal form returns no value and would not compile in
    // a function returning a Workspace.
    EXPECT_TRUE(workspace.loadFromProperties(tree));
    return workspace;
}

// GoogleTest builds a new fixture for each test, so no steps or data carry over through the host.
// The host is destroyed before the folder.
class WorkspaceTest : public ::testing::Test
{
protected:
    Testing::TemporaryDirectory dir;
    ApplicationController host;
};

TEST_F(WorkspaceTest, StepsChainByNameAndAddTheirOutputsToTheDataModel)
{
    host.dataModel().add(ramp());
    Properties threshold = step("Threshold", "image", "mask");
    // Both bounds are inclusive: 5 to 7 picks the voxels 5, 6 and 7 of the ramp, which get the
    // label 3.
    threshold.setParam("lower", 5.0);
    threshold.setParam("upper", 7.0);
    threshold.setParam("value", 3);
    Properties dilate = step("Morphology", "mask", "grown");
    dilate.setParam("opMode", 0);
    dilate.setParam("opSize", 1);
    Workspace workspace = workspaceOf({threshold, dilate});
    workspace.registerData(*host.dataModel().getAll().get(0), "image");

    ASSERT_TRUE(workspace.execute(host));

    const auto images = host.dataModel().getAll().getImages();
    // The input sits at index 0, then the outputs in step order: mask at 1, dilated mask at 2.
    ASSERT_EQ(images.size(), 3u);
    EXPECT_EQ(images[1]->modality(), Data::Modality::Label);
    // The index is x + 4y + 12z, so voxel 5 is x 1, y 1, z 0. Its neighbours along the axes lie 1,
    // 4 and 12 away: 5 - 1 = 4, 5 - 4 = 1, 5 + 12 = 17.
    std::vector<int> expected(24, 0);
    expected[5] = expected[6] = expected[7] = 3;
    EXPECT_EQ(values(*images[1]), expected);
    // The dilation of the three voxels in row 1 of slice 0 reaches their neighbours.
    const std::vector<int> grown = values(*images[2]);
    EXPECT_EQ(grown[4], 3);   // left of 5
    EXPECT_EQ(grown[1], 3);   // above 5
    EXPECT_EQ(grown[17], 3);  // behind 5 in slice 1
    EXPECT_EQ(grown[0], 0);   // diagonal: outside the ball of radius 1
    // The host recorded both steps under the names the outputs were given.
    const auto history = host.algorithmHistory().steps();
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[1]->param<std::string>("inputUids", ""), "mask");
}

TEST_F(WorkspaceTest, FileRoundTripKeepsStepsAndRunsAStepNamedById)
{
    Properties copy = step("My copy", "image", "copied");
    copy.setParam("id", std::string("Base.Copy"));
    Workspace workspace = workspaceOf({copy});
    const std::string path = dir.file("steps.qws");
    ASSERT_TRUE(workspace.saveToFile(path, Workspace::Replay));

    Workspace loaded;
    ASSERT_TRUE(loaded.loadFromFile(path));
    ASSERT_EQ(loaded.steps().size(), 1u);
    EXPECT_EQ(loaded.steps()[0]->name(), "My copy");
    auto image = ramp();
    loaded.registerData(*image, "image");
    ASSERT_TRUE(loaded.execute(host));
    // The input was registered but not added to the host's data model, so the single entry is the
    // copy.
    ASSERT_EQ(host.dataModel().size(), 1);
    EXPECT_EQ(values(*host.dataModel().getAll().getImages()[0]), values(*image));
}

TEST_F(WorkspaceTest, LoadFileResolvesRelativePathsAgainstTheWorkingFolder)
{
    auto image = ramp("on disk");
    QuarvexFileIoAlgorithm writer(DataList{image.get()});
    writer.setLocation(dir.file("ramp.qvf"));
    writer.compute();
    ASSERT_EQ(writer.status(), 0);

    Properties load = step("LoadFile", "", "loaded");
    load.setParam("location", std::string("ramp.qvf"));
    Properties threshold = step("Threshold", "loaded", "labels");
    threshold.setParam("lower", 20.0);
    threshold.setParam("upper", 100.0);
    Workspace workspace = workspaceOf({load, threshold});

    const auto before = std::filesystem::current_path();
    // The working folder belongs to the whole process. It is restored before the assertion, since
    // a failing ASSERT_TRUE returns at once and would leave later tests in the temporary folder.
    std::filesystem::current_path(dir.path());
    const bool ran = workspace.execute(host);
    std::filesystem::current_path(before);
    ASSERT_TRUE(ran);
    const auto images = host.dataModel().getAll().getImages();
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0]->name(), "on disk");
    const std::vector<int> labels = values(*images[1]);
    // The ramp ends at 23, so bounds 20 to 100 pick four voxels. Without a "value" parameter the
    // label is 1.
    EXPECT_EQ(std::count(labels.begin(), labels.end(), 1), 4);  // 20..23
}

TEST_F(WorkspaceTest, FailuresEndTheRunAndAreLogged)
{
    auto image = ramp();
    struct Case
    {
        const char *what;
        Properties step;
        const char *logged;
    };
    const Case cases[] = {
        {"a failing step", step("Fail", "", "x"), "Step \"Fail\" failed with status 1"},
        {"an unknown algorithm", step("No such thing", "", ""), "Unknown algorithm"},
        {"an unknown input", step("Copy", "missing", "x"), "no data named \"missing\""},
        {"inputs the algorithm refuses", step("LoadFile", "image", "x"), "does not accept"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A capture per case keeps a message from an earlier case from satisfying this one.
        Testing::LogCapture log;
        // A valid Copy comes first, so the faulty step is met in a run already under way.
        Workspace workspace = workspaceOf({step("Copy", "image", "first"), c.step});
        workspace.registerData(*image, "image");
        EXPECT_FALSE(workspace.execute(host));
        bool found = false;
        for (const Log::Entry &entry : log.entries())
            found = found
                    || (entry.category == "Workspace"
                        && entry.text.find(c.logged) != std::string::npos);
        EXPECT_TRUE(found) << c.logged;
        // The cases share one host, so outputs left by the leading Copy are dropped before the
        // next case.
        host.dataModel().clear();
    }
}

TEST_F(WorkspaceTest, NotExecutedStepsGoToTheHostAndAnnotationsToItsModel)
{
    class Host : public ApplicationController
    {
    public:
        AnnotationModel *annotationModel() override { return &annotations; }
        AnnotationModel annotations;
    } windowed;
    auto image = ramp();
    // Built by hand because workspaceOf writes steps alone, and this tree also needs an annotation
    // block.
    Properties tree("Workspace");
    Properties *algorithms = tree.addSubProperties("Algorithms");
    Properties kept = step("Copy", "image", "");
    kept.setParam("execute", false);
    *algorithms->addSubProperties("Copy") = kept;
    Properties *point = tree.addSubProperties("Annotations")->addSubProperties("GlPoint");
    point->setParam("name", std::string("Apex 1"));
    point->setParam("points", Eigen::Vector3d(1, 2, 3));
    // Matches the name passed to registerData below, which attaches the point to that image.
    point->setParam("parentDataUid", std::string("image"));
    point->setParam("frame", int32_t(0));
    Workspace workspace;
    ASSERT_TRUE(workspace.loadFromProperties(tree));
    workspace.registerData(*image, "image");

    ASSERT_TRUE(workspace.execute(windowed));
    EXPECT_EQ(windowed.algorithms().size(), 1u);
    EXPECT_EQ(windowed.algorithms()[0]->status(), Algorithm::Running);  // created, not run
    const auto entries = windowed.annotations.getAnnotations(image.get());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "Apex 1");
    EXPECT_EQ(dynamic_cast<GlPoint *>(entries[0].object)->position(), Eigen::Vector3d(1, 2, 3));
    EXPECT_EQ(windowed.annotations.getAttachedFrame(entries[0].object), 0);

    // The state written back holds the point; a replay does not.
    windowed.dataModel().add(std::move(image));
    // Works on a copy of the history, to which retrieveState adds the host's present annotations.
    // Moving the image into the data model emptied the local pointer, so the checks using
    // image.get() had to come earlier.
    Workspace state = windowed.algorithmHistory();
    state.retrieveState(windowed);
    EXPECT_EQ(state.toProperties(Workspace::State)
                  .subProperties("Annotations")
                  ->subPropertiesList("GlPoint")
                  .size(),
              1u);
    EXPECT_EQ(state.toProperties(Workspace::Replay).subProperties("Annotations"), nullptr);
    EXPECT_EQ(state.steps().size(), 1u);
}

TEST_F(WorkspaceTest, NonWorkspaceFilesAreRefused)
{
    // Well-formed properties, but not a workspace: the root is named x and holds a lone int. The
    // second file breaks off inside a tag, and the third does not exist.
    Testing::writeFileBytes(dir.file("other.xml"),
                            "<properties name=\"x\" format=\"1\"><param name=\"a\" "
                            "type=\"int\">1</param></properties>");
    Testing::writeFileBytes(dir.file("broken.qws"), "<properties name=");
    Workspace workspace;
    EXPECT_FALSE(workspace.loadFromFile(dir.file("other.xml")));
    EXPECT_FALSE(workspace.loadFromFile(dir.file("broken.qws")));
    EXPECT_FALSE(workspace.loadFromFile(dir.file("missing.qws")));
    EXPECT_TRUE(workspace.steps().empty());
}

}  // namespace
}  // namespace Quarvex
