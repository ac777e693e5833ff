// The template deformation tool's logic on a local project: the target "Target" (64 x 64, a disc
// 8 mm right of the centre, no labels), the labelled template "Template" (its disc 8 mm left),
// and datasets that are no templates: one without labels and a labelled sequence of two frames.
#include "tools/propagation/TemplateDeformationLogic.h"

#include "CrossDatasetScene.h"
#include "tools/propagation/ToolPrompts.h"

#include <Quarvex/Core/Properties.h>

using namespace Quarvex;
using namespace Quarvex::Testing;

namespace {

CrossDatasetScene::Disc disc(const char *name, double x, bool labelled, int frames = 1)
{
    CrossDatasetScene::Disc d;
    d.name = name;
    d.centre = {x, 2.0};
    d.labelled = labelled;
    d.frames = frames;
    return d;
}

struct TemplateScene : CrossDatasetScene
{
    std::unique_ptr<TemplateDeformationLogic> logic;

    TemplateScene()
        : CrossDatasetScene({disc("Target", 8, false), disc("Unlabelled", 0, false),
                             disc("Template", -8, true), disc("Sequence", 0, true, 2)})
    {
        load("Target");
        logic = start<TemplateDeformationLogic>();
    }
    ~TemplateScene() { stop(*logic); }
};

}  // namespace

TEST(TemplateDeformationLogic, OffersOnlyLabelledDatasetsOfTheSameKind)
{
    TemplateScene s;
    ASSERT_EQ(s.logic->templates().size(), 1u);
    EXPECT_EQ(s.logic->templates()[0]->name(), "Template");
    EXPECT_EQ(s.logic->selectedIndex(), 0);
    EXPECT_TRUE(s.logic->isDataSetCompatible(s.current()));
}

TEST(TemplateDeformationLogic, TheTemplatesLabelsAreMovedOntoTheTargetAndRecorded)
{
    TemplateScene s;
    ASSERT_TRUE(s.logic->loadTemplate());
    ASSERT_NE(s.logic->templateImage(), nullptr);
    EXPECT_EQ(s.logic->templateRecord(), &s.record("Template"));
    // The 2D view shows the template's labels in place of the dataset's own.
    const auto shown = s.display.view(0)->visibleData();
    EXPECT_NE(std::find(shown.begin(), shown.end(), s.logic->templateLabelMap()), shown.end());
    EXPECT_EQ(std::find(shown.begin(), shown.end(), &s.labelMap()), shown.end());

    Properties settings("Template Deformation");
    s.logic->configuration(&settings);
    std::string stored;
    ASSERT_TRUE(settings.param("templateId", stored));
    EXPECT_EQ(QString::fromStdString(stored), s.record("Template").identifier());

    ASSERT_TRUE(s.logic->apply());
    EXPECT_GE(s.dice(disc("Target", 8, true)), 0.8);
    EXPECT_EQ(s.levels().back(), "Template Deformation");
    EXPECT_EQ(s.logic->templateImage(), nullptr);
    EXPECT_FALSE(s.logic->deformationMode());
    const auto after = s.display.view(0)->visibleData();
    EXPECT_NE(std::find(after.begin(), after.end(), &s.labelMap()), after.end());
}
