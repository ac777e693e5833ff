// The related-data tool's logic on a local project: the current dataset "Current" (3 frames of
// 64 x 64 at 1 mm, its own label on frame 1) related to "Related" (3 frames of 32 x 32 at 2 mm
// over the same extent, a labelled disc moving 4 mm per frame) and to "Short" (2 labelled
// frames).
#include "tools/propagation/RelatedDataLogic.h"

#include "CrossDatasetScene.h"
#include "tools/propagation/ToolPrompts.h"

#include <Quarvex/Views/Isolines.h>

#include <Eigen/Geometry>

using namespace Quarvex;
using namespace Quarvex::Testing;

namespace {

struct RelatedDataPrompts final : ToolPrompts
{
    bool answer = false;
    QStringList questions;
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

CrossDatasetScene::Disc currentDisc()
{
    CrossDatasetScene::Disc d;
    d.name = "Current";
    d.frames = 3;
    d.centre = {-10, 0};
    return d;
}

CrossDatasetScene::Disc relatedDisc()
{
    CrossDatasetScene::Disc d;
    d.name = "Related";
    d.size = 32;
    d.spacing = 2.0;
    d.frames = 3;
    d.centre = {-6, 4};
    d.step = 4.0;
    d.radius = 9.0;
    d.labelled = true;
    return d;
}

CrossDatasetScene::Disc shortDisc()
{
    CrossDatasetScene::Disc d;
    d.name = "Short";
    d.frames = 2;
    d.labelled = true;
    return d;
}

struct RelatedScene : CrossDatasetScene
{
    RelatedDataPrompts prompts;
    std::unique_ptr<RelatedDataLogic> logic;

    RelatedScene()
        : CrossDatasetScene({currentDisc(), relatedDisc(), shortDisc()})
    {
        DataDescriptor &mine = record("Current");
        EXPECT_TRUE(mine.addRelatedData({record("Related").identifier(), std::nullopt}));
        EXPECT_TRUE(mine.addRelatedData({record("Short").identifier(), std::nullopt}));
        load("Current");
        // A label of its own on frame 1.
        labelMap().mem(1)->setValueAt(5, 5, 0, 0, 1);
        labelMap().get(1)->setDirtyMem();
        current().pixelwise()->refreshFlagsByHistogram();
        shared.undo.recordUndoLevel("Paint", {1});
        logic = start<RelatedDataLogic>();
        logic->setPrompts(&prompts);
    }
};

}  // namespace

TEST(RelatedDataLogic, SelectingLoadsTheImageWithItsOutlineAndThePoseIsStoredInTheProjectFile)
{
    RelatedScene s;
    ASSERT_EQ(s.logic->entries().size(), 2u);
    EXPECT_EQ(s.logic->entries()[0].name, "Related");
    EXPECT_EQ(s.logic->relatedImage(), nullptr);

    s.logic->select(0);
    SharedImageSet *image = s.current().relatedImage();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(s.logic->relatedImage(), image);
    ASSERT_NE(s.logic->relatedLabelMap(), nullptr);
    ASSERT_NE(s.logic->outline(), nullptr);
    EXPECT_TRUE(s.logic->outline()->visible());
    const auto &objects = s.display.view(1)->glView().objects();
    EXPECT_NE(std::find(objects.begin(), objects.end(), s.logic->outline()), objects.end());
    EXPECT_EQ(s.logic->copyState().text, RelatedDataLogic::kCopyTitle);
    EXPECT_TRUE(s.logic->copyState().enabled);
    EXPECT_TRUE(s.logic->registrationEnabled());

    // The annotation view's switch hides the outline without rebuilding it.
    const GlIsolineRenderer *outline = s.logic->outline();
    s.shared.relatedLabelMapVisible.emitSignal(false);
    EXPECT_EQ(s.logic->outline(), outline);
    EXPECT_FALSE(outline->visible());

    // Aligning the image moves its label map along and stores the placement.
    Eigen::Affine3d shift(Eigen::Translation3d(-3.0, 2.0, 0.0));
    image->setMatrix(image->matrix() * shift.matrix());
    EXPECT_TRUE(s.logic->relatedLabelMap()->matrix().isApprox(image->matrix()));
    const Eigen::Matrix4d placed = image->matrix();
    ASSERT_TRUE(s.record("Current").relatedData()[0].toWorld.has_value());
    EXPECT_TRUE(s.record("Current").relatedData()[0].toWorld->isApprox(placed));
    ASSERT_TRUE(s.saveProjectFile());
    {
        std::unique_ptr<Project> reopened = s.reopen();
        const DataDescriptor *again = nullptr;
        for (const auto &d : reopened->descriptors())
            if (d->name() == "Current")
                again = d.get();
        ASSERT_NE(again, nullptr);
        ASSERT_EQ(again->relatedData().size(), 2u);
        ASSERT_TRUE(again->relatedData()[0].toWorld.has_value());
        EXPECT_TRUE(again->relatedData()[0].toWorld->isApprox(placed));
        EXPECT_EQ(again->selectedRelatedDataIndex(), 0);
    }

    // Deselecting unloads the image and drops the label map and its outline.
    s.logic->select(-1);
    EXPECT_EQ(s.current().relatedImage(), nullptr);
    EXPECT_EQ(s.logic->relatedImage(), nullptr);
    EXPECT_EQ(s.logic->relatedLabelMap(), nullptr);
    EXPECT_EQ(s.logic->outline(), nullptr);
    EXPECT_FALSE(s.logic->registrationEnabled());

    // Selecting it again places the image where it was left.
    s.logic->select(0);
    ASSERT_NE(s.current().relatedImage(), nullptr);
    EXPECT_TRUE(s.current().relatedImage()->matrix().isApprox(placed));
}

TEST(RelatedDataLogic, CopyAsksResamplesOntoTheCurrentGridAndUndoesEveryFrame)
{
    RelatedScene s;
    std::vector<std::vector<uint8_t>> before;
    for (int f = 0; f < 3; ++f)
        before.push_back(s.labels(f));
    s.logic->select(0);
    const std::size_t levels = s.levels().size();

    // The current labels exist: No leaves everything as it was.
    s.prompts.answer = false;
    EXPECT_FALSE(s.logic->copyRelatedLabels());
    EXPECT_EQ(s.prompts.questions, QStringList{"Replace existing labels?"});
    EXPECT_EQ(s.labels(1), before[1]);
    EXPECT_EQ(s.levels().size(), levels);

    s.prompts.answer = true;
    ASSERT_TRUE(s.logic->copyRelatedLabels());
    EXPECT_EQ(s.prompts.messages.back(), "Labels copied succesfully!");
    // The 2 mm disc lands on the 1 mm grid at the same place on every frame.
    CrossDatasetScene::Disc truth = relatedDisc();
    truth.size = 64;
    truth.spacing = 1.0;
    for (int f = 0; f < 3; ++f)
        EXPECT_GT(s.dice(truth, f), 0.9) << f;
    ASSERT_EQ(s.levels().size(), levels + 1);
    EXPECT_EQ(s.levels().back(), "Copy Related LabelMap");

    s.undo->previous();
    for (int f = 0; f < 3; ++f)
        EXPECT_EQ(s.labels(f), before[std::size_t(f)]) << f;
}

TEST(RelatedDataLogic, ARefusedCopyWarnsAndRecordsNoUndoLevel)
{
    RelatedScene s;
    s.prompts.answer = true;
    s.logic->select(1);  // two frames cannot replace three
    const std::size_t levels = s.levels().size();
    const std::vector<uint8_t> before = s.labels(1);
    EXPECT_FALSE(s.logic->copyRelatedLabels());
    EXPECT_EQ(s.prompts.messages.back(),
              "Failed to copy related labels: label maps are incompatible.");
    EXPECT_EQ(s.levels().size(), levels);
    EXPECT_EQ(s.labels(1), before);
}
