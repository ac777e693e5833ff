// The import tool's logic on a 64 x 64 disc sequence (SequenceScene: labels Disc 1 and Other 2,
// frame 0 labelled with the disc, one landmark type): label maps from files and meshes written
// by the tests, mapped onto the layer, previewed with locked labels kept, applied with one undo
// level; annotation files listed, previewed and applied.
#include "tools/propagation/ImportLogic.h"

#include "CubeMesh.h"
#include "SequenceScene.h"
#include "io/GeometricAnnotationFiles.h"
#include "tools/propagation/ToolPrompts.h"

#include <Quarvex/Data/LabelDataComponent.h>
#include <Quarvex/IO/NiftiIoAlgorithm.h>

#include <QSortFilterProxyModel>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using namespace Quarvex;
using namespace Quarvex::Testing;

namespace {

/// Records every message; questions get the scripted answer.
struct ScriptedPrompts final : ToolPrompts
{
    // Starts as "no", so a test that wants a question accepted has to set it before calling apply.
    bool answer = false;
    // Filled by askYesNo alone, so an empty list shows that nothing was asked.
    QStringList questions;
    // Information, warnings and errors share one list in the order of the calls; the tests can
    // check the wording but not the severity.
    QStringList messages;

    bool askYesNo(const QString &, const QString &text, const QString &) override
    {
        questions << text;
        return answer;
    }
    void showInformation(const QString &, const QString &text) override { messages << text; }
    void showWarning(const QString &, const QString &text) override { messages << text; }
    void showError(const QString &, const QString &text) override { messages << text; }
};

// Members are destroyed in reverse order, so the logic goes before the prompts it points to and
// before the folder holding its files. A new member that the logic refers to must be declared
// above it.
struct ImportScene : SequenceScene
{
    // Removed with its files when the scene ends, so tests can reuse the same file names.
    QTemporaryDir folder;
    ScriptedPrompts prompts;
    std::unique_ptr<ImportLogic> logic;

    explicit ImportScene(int frameCount)
        : SequenceScene(frameCount)
    {
        logic = start<ImportLogic>();
        // Set before the first file is read, so that the messages of the import end up in
        // `prompts`.
        logic->setPrompts(&prompts);
    }
    ~ImportScene()
    {
        // The context is marked inactive before the logic is deactivated, and both happen in this
        // body, while the members and the base scene with its layer still exist.
        context.active = false;
        logic->deactivate();
    }

    QString path(const char *name) const { return folder.filePath(QString::fromLatin1(name)); }

    /// A one-frame label file whose value at (x, y) is value(x).
    QString writeLabels(const char *name, const std::function<uint8_t(int)> &value) const
    {
        auto pixels = TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UInt8, 64, 64, 1));
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                pixels->at(x, y, 0) = value(x);
        // The set takes over the pixels, and the writer gets a plain pointer to the set, which
        // therefore has to live until compute() has returned.
        SharedImageSet set(std::move(pixels));
        NiftiIoAlgorithm writer(DataList{&set});
        writer.setLocation(path(name).toStdString());
        writer.compute();
        // An EXPECT, because GoogleTest's fatal assertions can be used only in functions that
        // return void.
        EXPECT_EQ(writer.status(), 0);
        return path(name);
    }

    uint8_t at(const SharedImageSet &set, int x, int y, int frame = 0) const
    {
        return uint8_t(set.mem(frame)->valueAt(x, y, 0));
    }
    // Looks at all 64 x 64 pixels of the frame, so the counts of all values present add up to
    // 4096; the lock test relies on this.
    int count(const SharedImageSet &set, uint8_t value, int frame = 0) const
    {
        int n = 0;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                n += at(set, x, y, frame) == value;
        return n;
    }
};

// Small whole coordinates come back from an XML file unchanged, so annotations can be compared
// with == after being saved and read.
GeometricAnnotation landmark(double x, double y)
{
    return {0, Eigen::Vector3d(x, y, 0)};
}

}  // namespace

// Follows a mesh through the whole tool: selecting, previewing, applying and undoing.
TEST(ImportLogic, MeshImportIsOneInsideAndZeroOutsideOnEveryFrameAndUndoes)
{
    ImportScene s(3);
    // Copied before the import because applying changes the layer's pixels. The copy runs row by
    // row, so pixel (x, y) is found at y * 64 + x.
    const std::vector<uint8_t> before = [&] {
        std::vector<uint8_t> v;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                v.push_back(s.at(s.labelMap(), x, y));
        return v;
    }();
    // Pixel x lies at world x - 31.5: the cube holds pixels 22 to 41 in x and y.
    ASSERT_TRUE(writeCube(s.path("cube.stl"), {-10, -10, -5}, {10, 10, 5}));
    // Selecting the file is enough to load it and build the preview; the checks below call nothing
    // in between.
    s.logic->selectLabelMap(s.path("cube.stl"));
    ASSERT_NE(s.logic->labelMaps().source(), nullptr);
    const auto *labels = s.logic->labelMaps().sourceLabels();
    // Fatal, since the next lines dereference the pointer and look up label 1 with at(), which
    // throws for a missing key.
    ASSERT_TRUE(labels && labels->hasLabel(1));
    EXPECT_EQ(labels->labelConfigs().at(1).name, "Mesh");
    EXPECT_EQ(labels->labelConfigs().at(1).color, Eigen::Vector4d::Zero());
    ASSERT_NE(s.logic->labelMaps().preview(), nullptr);
    // Pixel 22 lies at -9.5 and pixel 41 at 9.5, both within -10 to 10. That makes 20 pixels each
    // way and 20 x 20 = 400 in the frame.
    EXPECT_EQ(s.count(*s.logic->labelMaps().preview(), 1), 400);

    ASSERT_TRUE(s.logic->apply());
    // The single mesh is written to all three frames, not just to the one in focus.
    for (int f = 0; f < 3; ++f) {
        SCOPED_TRACE(f);
        EXPECT_EQ(s.count(s.labelMap(), 1, f), 400);
        EXPECT_EQ(s.at(s.labelMap(), 31, 31, f), 1);
        // Pixel 21 lies at -10.5, half a millimetre outside the cube.
        EXPECT_EQ(s.at(s.labelMap(), 21, 31, f), 0);
        EXPECT_EQ(s.at(s.labelMap(), 10, 32, f), 0);  // the disc outside the cube is gone
    }
    EXPECT_EQ(s.levels().back(), "Import cube.stl");
    // Applying uses the import up: source and preview are gone, and another apply() needs a new
    // selection.
    EXPECT_EQ(s.logic->labelMaps().source(), nullptr);
    EXPECT_EQ(s.logic->labelMaps().preview(), nullptr);

    // The import is one undo level, so a single step back has to restore the painted disc pixel by
    // pixel.
    s.undo->previous();
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            ASSERT_EQ(s.at(s.labelMap(), x, y), before[std::size_t(y * 64 + x)]) << x << "," << y;
}

TEST(ImportLogic, LabelFileValuesTheLayerDoesNotDefineAreNamedAndBecomeBackground)
{
    struct Case
    {
        const char *name;
        std::function<uint8_t(int)> value;
        QString message;
        std::vector<std::pair<int, uint8_t>> expected;  // (x, label) on row 32
    };
    // The files are vertical stripes, so one row is enough to check them. In the first case x = 60
    // holds 7, which the layer lacks, and becomes 0, while x = 20 and x = 40 keep their 1 and 2.
    const Case cases[]
        = {{"four values: 7 is ignored",
            [](int x) {
                return uint8_t(x < 16 ? 0 : x < 32 ? 1 : x < 48 ? 2 : 7);
            },
            "Labels [7] will be ignored because they are not part of the project definition. Go to "
            "'Settings' > 'Project' to change it.",
            {{10, 0}, {20, 1}, {40, 2}, {60, 0}}},
           // 255 without a mapping row is background too, also over the disc's label.
           {"255 without a row",
            [](int x) { return uint8_t(x < 32 ? 255 : 1); },
            "Labels [255] will be ignored because they are not part of the project definition. Go "
            "to 'Settings' > 'Project' to change it.",
            {{16, 0}, {20, 0}, {40, 1}}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new scene per case keeps messages, undo levels and pixels of one case out of the next.
        ImportScene s(1);
        s.logic->selectLabelMap(s.writeLabels("labels.nii", c.value));
        // Compares the whole list: the unknown value 7 fills 16 x 64 = 1024 pixels, yet it is
        // reported in one message, and nothing else is shown.
        EXPECT_EQ(s.prompts.messages, QStringList{c.message});
        ASSERT_NE(s.logic->labelMaps().preview(), nullptr);
        for (const auto &[x, label] : c.expected)
            EXPECT_EQ(s.at(*s.logic->labelMaps().preview(), x, 32), label) << x;
        // The same points are checked in the preview and then in the layer, so applying has to
        // write what the preview showed.
        ASSERT_TRUE(s.logic->apply());
        for (const auto &[x, label] : c.expected)
            EXPECT_EQ(s.at(s.labelMap(), x, 32), label) << x;
        EXPECT_EQ(s.levels().back(), "Import labels.nii");
    }
}

TEST(ImportLogic, LockedLabelsKeepTheirPixelsInThePreviewAndAfterApply)
{
    ImportScene s(1);
    const int disc = s.count(s.labelMap(), 1);
    // Guards against an empty disc, with which the checks on the locked label would hold without
    // proving anything.
    ASSERT_GT(disc, 200);
    s.logic->selectLabelMap(s.writeLabels("other.nii", [](int) { return uint8_t(2); }));
    ASSERT_NE(s.logic->labelMaps().preview(), nullptr);
    // Nothing is locked yet, so the file's value 2 covers all pixels, the disc included.
    EXPECT_EQ(s.count(*s.logic->labelMaps().preview(), 2), 64 * 64);

    // Locking Disc after the preview was made rebuilds it: the disc comes back.
    s.shared.labelMap.locked = {false, true, false};
    // The lock flags are plain data, indexed by label value, so {false, true, false} locks Disc.
    // Assigning them tells nobody; this signal makes the logic rebuild its preview.
    s.shared.labelMap.changed.emitSignal();
    // Fetched again instead of being kept from above, because the rebuild may have replaced the
    // image.
    ASSERT_NE(s.logic->labelMaps().preview(), nullptr);
    EXPECT_EQ(s.count(*s.logic->labelMaps().preview(), 1), disc);
    // A pixel either keeps its locked 1 or takes the file's 2, so the two counts must add up to
    // 4096.
    EXPECT_EQ(s.count(*s.logic->labelMaps().preview(), 2), 64 * 64 - disc);

    ASSERT_TRUE(s.logic->apply());
    EXPECT_EQ(s.count(s.labelMap(), 1), disc);
    EXPECT_EQ(s.count(s.labelMap(), 2), 64 * 64 - disc);
    EXPECT_EQ(s.at(s.labelMap(), 16, 32), 1);
}

TEST(ImportLogic, MappingRowsDecideAndApplyWithoutPreviewIsAnError)
{
    ImportScene s(1);
    // Without a selected file there is no preview to write: apply() refuses and shows one message.
    EXPECT_FALSE(s.logic->apply());
    EXPECT_EQ(s.prompts.messages.size(), 1);
    s.logic->selectLabelMap(s.writeLabels("labels.nii", [](int x) { return uint8_t(x < 32); }));
    // Source 1 to Other, then a later row for the same source wins.
    auto mappings = s.logic->labelMaps().mappings();
    // Fatal, because back() needs a list that is not empty. Its last row maps source 1 to label 1,
    // the row that the one added below has to beat.
    ASSERT_GT(mappings.size(), 256u);
    EXPECT_EQ(mappings.back(), std::make_pair(1, 1));
    // Source 1 now has the rows (1, 1) and, after it, (1, 2). The later one decides, so pixel 10,
    // which holds 1 in the file, becomes 2.
    mappings.emplace_back(1, 2);
    // The edited list is a copy and has no effect until it is handed back, which also renews the
    // preview without a further call.
    s.logic->labelMaps().setMappings(mappings);
    EXPECT_EQ(s.at(*s.logic->labelMaps().preview(), 10, 32), 2);
    EXPECT_EQ(s.at(*s.logic->labelMaps().preview(), 40, 32), 0);
}

TEST(ImportLogic, AnnotationTreeCountsAcrossFramesWhileThePreviewCountsPerFrame)
{
    ImportScene s(3);
    // Three landmarks on frame 0, two on frame 1, written as a file and read back.
    IO::GeometricAnnotationFrames frames(3);
    frames[0] = {landmark(1, 1), landmark(2, 2), landmark(3, 3)};
    frames[1] = {landmark(4, 4), landmark(5, 5)};
    ASSERT_TRUE(IO::saveGeometricAnnotations(frames, s.path("marks.xml")));
    s.logic->annotations().selectAnnotationFile(s.path("marks.xml"));
    // Frame 2 has no landmarks but keeps its empty list, so the file read back still has an entry
    // for each of the three frames.
    ASSERT_EQ(s.logic->annotations().importedAnnotations().size(), 3u);

    QStandardItemModel &model = s.logic->annotations().annotationsModel();
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.item(0)->text(), "Centre (Landmark)");
    QStandardItem *type = model.item(0);
    // The tree puts the 3 landmarks of frame 0 and the 2 of frame 1 under one type row and numbers
    // them 1 to 5.
    ASSERT_EQ(type->rowCount(), 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(type->child(i)->text(), QString("Centre #%1 (Imported)").arg(i + 1));
    // Asks for the preview's labels on each call, so it can be used again after a check box has
    // changed.
    const auto previewTexts = [&](std::size_t frame) {
        QStringList texts;
        for (const auto &label : s.logic->annotations().annotationsPreview().labels(frame))
            texts << QString::fromStdString(label.text);
        return texts;
    };
    EXPECT_EQ(previewTexts(0), QStringList({"Centre #1 (Imported)", "Centre #2 (Imported)",
                                            "Centre #3 (Imported)"}));
    // These two are numbers 4 and 5 in the tree; the preview starts again at 1 on each frame.
    EXPECT_EQ(previewTexts(1), QStringList({"Centre #1 (Imported)", "Centre #2 (Imported)"}));

    // Unchecking the second renumbers the preview, not the tree.
    type->child(1)->setCheckState(Qt::Unchecked);
    EXPECT_EQ(previewTexts(0), QStringList({"Centre #1 (Imported)", "Centre #2 (Imported)"}));
    // The same landmark is now number 2 in the preview, so its number there cannot be used to find
    // its row in the tree.
    EXPECT_EQ(type->child(2)->text(), "Centre #3 (Imported)");

    // Applying writes only the checked annotations.
    ASSERT_TRUE(s.logic->applyImportedAnnotations());
    // The layer had no annotations to replace. A question would have been answered "no" here and
    // would have stopped the import.
    EXPECT_TRUE(s.prompts.questions.isEmpty());
    const auto &written = s.annotations().data();
    ASSERT_EQ(written[0].size(), 2u);
    // With the second landmark unchecked, the third moves up to index 1.
    EXPECT_EQ(written[0][1], landmark(3, 3));
    EXPECT_EQ(written[1].size(), 2u);
    EXPECT_TRUE(s.logic->annotations().importedAnnotations().empty());
}

TEST(ImportLogic, ReadingAnotherFileResetsTheTreeForItsViews)
{
    // A view of the tree (here a proxy, as a tree view would) learns of the new file's tree.
    ImportScene s(3);
    IO::GeometricAnnotationFrames five(3), two(3);
    five[0] = {landmark(1, 1), landmark(2, 2), landmark(3, 3)};
    five[1] = {landmark(4, 4), landmark(5, 5)};
    // These landmarks lie on another frame than those of the first file, so nothing in the second
    // tree can be left over from the first unnoticed.
    two[2] = {landmark(6, 6), landmark(7, 7)};
    ASSERT_TRUE(IO::saveGeometricAnnotations(five, s.path("five.xml")));
    ASSERT_TRUE(IO::saveGeometricAnnotations(two, s.path("two.xml")));
    QSortFilterProxyModel view;
    // The proxy is connected once, before any file is read. The logic must therefore keep the same
    // model object and change its contents with the signals Qt views listen to.
    view.setSourceModel(&s.logic->annotations().annotationsModel());
    // One number per type row, giving its children: {5} is one type with five annotations.
    const auto shown = [&] {
        std::vector<int> counts;
        for (int r = 0; r < view.rowCount(); ++r)
            counts.push_back(view.rowCount(view.index(r, 0)));
        return counts;
    };

    s.logic->annotations().selectAnnotationFile(s.path("five.xml"));
    EXPECT_EQ(shown(), std::vector<int>{5});
    s.logic->annotations().selectAnnotationFile(s.path("two.xml"));
    // The second file replaces the tree; appending would show {7} or {5, 2}.
    EXPECT_EQ(shown(), std::vector<int>{2});
    const QModelIndex first = view.index(0, 0);
    // Fatal, because an invalid parent index stands for the root in Qt, and the lookup below would
    // then search the top level.
    ASSERT_TRUE(first.isValid());
    EXPECT_EQ(view.index(1, 0, first).data().toString(), "Centre #2 (Imported)");
}

TEST(ImportLogic, ApplyOverExistingAnnotationsAsksAndRefusesListsThatDoNotFit)
{
    ImportScene s(3);
    s.annotations().add(0, landmark(7, 7));
    s.annotations().add(1, landmark(8, 8));
    // A copy, so that the layer can be compared with its earlier state after the refused import.
    const DataSet::AnnotationFrames existing = s.annotations().data();

    s.logic->loadAnnotations({{landmark(1, 1)}, {}, {}});
    s.prompts.answer = false;
    EXPECT_FALSE(s.logic->applyImportedAnnotations());
    EXPECT_EQ(s.prompts.questions, QStringList{"Replace existing geometric annotations?"});
    EXPECT_EQ(s.annotations().data(), existing);
    // Answering "no" leaves the import in place, so the user can apply it again without reading
    // the file anew.
    EXPECT_EQ(s.logic->annotations().importedAnnotations().size(), 3u);
    EXPECT_TRUE(s.logic->annotations().canApplyAnnotations());

    s.prompts.answer = true;
    ASSERT_TRUE(s.logic->applyImportedAnnotations());
    // The whole layer is replaced, not merged frame by frame: the landmark on frame 1 is gone
    // although the import has nothing there.
    EXPECT_EQ(s.annotations().data(), DataSet::AnnotationFrames({{landmark(1, 1)}, {}, {}}));

    // Five frames of annotations on a three-frame layer: a warning, and the list stays.
    s.logic->loadAnnotations(DataSet::AnnotationFrames(5, {landmark(2, 2)}));
    // The scripted answer is still "yes", so the refusal comes from the five frames not fitting
    // three.
    EXPECT_FALSE(s.logic->applyImportedAnnotations());
    EXPECT_EQ(s.prompts.messages.back(), "The annotations do not fit the dataset's frames.");
    EXPECT_EQ(s.logic->annotations().importedAnnotations().size(), 5u);
    EXPECT_EQ(s.annotations().data(), DataSet::AnnotationFrames({{landmark(1, 1)}, {}, {}}));
}
