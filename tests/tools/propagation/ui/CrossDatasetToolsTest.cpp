// The import, related-data and template-deformation tools as a user reaches them: in the tool
// panel's chooser where they are offered, worked through their pages, answered through the
// message boxes.
#include "../CrossDatasetScene.h"
#include "../CubeMesh.h"
#include "../SequenceScene.h"
#include "VindraResources.h"
#include "dataset/DataSetGeometricAnnotationData.h"
#include "tools/framework/AnnotationActionHelpers.h"
#include "tools/framework/ui/AnnotationPanel.h"
#include "tools/framework/ui/LabelMappingsWidget.h"
#include "tools/framework/ui/ToolChooser.h"
#include "tools/propagation/ui/ImportAction.h"
#include "tools/propagation/ui/RelatedDataAction.h"
#include "tools/propagation/ui/TemplateDeformationAction.h"

#include <Quarvex/Testing/FileDialogAnswers.h>
#include <Quarvex/Testing/ModalResponder.h>

#include <QPushButton>
#include <QStringList>

#include <gtest/gtest.h>

using namespace Quarvex;
using namespace Quarvex::Testing;

namespace {

/// A tool panel over a project's loaded dataset, with every tool the library provides.
struct Panel
{
    GUI::RadiologyDisplay display;
    std::unique_ptr<AnnotationPanel> panel;

    Panel(Project &project, DataSet &dataSet, bool singleImage)
    {
        Resources::init();
        AnnotationActionHelpers::clearRegisteredActions();
        AnnotationActionHelpers::registerBuiltinActions(AnnotationActionHelpers::providedTools(),
                                                        {});
        panel = std::make_unique<AnnotationPanel>(project, DisplayWidgetMultiAdapter(&display),
                                                  nullptr, false, singleImage, nullptr);
        panel->dataLoaded(dataSet);
    }
    ~Panel()
    {
        panel->dataUnloaded();
        panel.reset();
        AnnotationActionHelpers::clearRegisteredActions();
    }
    QStringList offered() const
    {
        QStringList texts;
        for (int i = 0; i < panel->chooser()->count(); ++i)
            texts << panel->chooser()->itemText(i);
        return texts;
    }
    template <class T> T *choose(const QString &text)
    {
        for (int i = 0; i < panel->chooser()->count(); ++i)
            if (panel->chooser()->itemText(i) == text)
                panel->chooser()->setCurrentIndex(i);
        for (const auto &entry : panel->controller().actions())
            if (entry.text == text)
                return dynamic_cast<T *>(entry.action.get());
        return nullptr;
    }
};

}  // namespace

TEST(CrossDatasetTools, EachToolIsOfferedWhereItBelongs)
{
    CrossDatasetScene::Disc a;
    a.name = "A";
    a.labelled = true;
    CrossDatasetScene::Disc b = a;
    b.name = "B";
    CrossDatasetScene s({a, b});
    DataSet &dataSet = s.load("A");
    {
        Panel main(*s.project, dataSet, false);
        const QStringList offered = main.offered();
        for (const char *tool : {"Import", "Related Data", "Template Deformation"})
            EXPECT_TRUE(offered.contains(tool)) << tool;
        // The template tool comes right after the related-data tool.
        EXPECT_EQ(offered.indexOf("Template Deformation"), offered.indexOf("Related Data") + 1);
    }
    {
        Panel single(*s.project, dataSet, true);
        const QStringList offered = single.offered();
        EXPECT_TRUE(offered.contains("Import"));
        EXPECT_FALSE(offered.contains("Related Data"));
        EXPECT_FALSE(offered.contains("Template Deformation"));
    }
}

TEST(ImportTool, AMeshChosenOnThePageIsAppliedToTheLabelMap)
{
    SequenceScene s(3);
    Panel p(*s.project, *s.dataSet, false);
    auto *tool = p.choose<ImportAction>("Import");
    ASSERT_NE(tool, nullptr) << "Import is not in the tool chooser";
    QTemporaryDir folder;
    const QString path = folder.filePath("cube.stl");
    ASSERT_TRUE(writeCube(path, {-10, -10, -5}, {10, 10, 5}));
    {
        FileDialogAnswers answers;
        answers.choose(path);
        tool->selectFileButton()->click();
    }
    ASSERT_NE(tool->mappingsWidget(), nullptr);
    ASSERT_EQ(tool->mappingsWidget()->rows().size(), 1u);
    ASSERT_TRUE(tool->importButton()->isEnabled());
    tool->importButton()->click();
    for (int f = 0; f < 3; ++f) {
        EXPECT_EQ(s.labelMap().mem(f)->valueAt(31, 31, 0), 1.0) << f;
        EXPECT_EQ(s.labelMap().mem(f)->valueAt(10, 32, 0), 0.0) << f;
    }
    EXPECT_FALSE(tool->importButton()->isEnabled());

    // One undo step brings the disc back on frame 0.
    p.panel->sharedState().undo.previous();
    EXPECT_EQ(s.labelMap().mem(0)->valueAt(10, 32, 0), 1.0);
    EXPECT_EQ(s.labelMap().mem(0)->valueAt(31, 31, 0), 0.0);
}

TEST(ImportTool, ApplyingAnnotationsOverTheLayersOwnAsksFirst)
{
    SequenceScene s(3);
    s.annotations().add(0, {0, Eigen::Vector3d(1, 2, 0)});
    const DataSet::AnnotationFrames existing = s.annotations().data();
    Panel p(*s.project, *s.dataSet, false);
    auto *tool = p.choose<ImportAction>("Import");
    ASSERT_NE(tool, nullptr);
    tool->importLogic().loadAnnotations({{{0, Eigen::Vector3d(5, 5, 0)}}, {}, {}});
    ASSERT_TRUE(tool->applyAnnotationsButton()->isEnabled());

    ModalResponder::instance()->pressButton("Replace existing geometric annotations?", "&No");
    tool->applyAnnotationsButton()->click();
    EXPECT_EQ(s.annotations().data(), existing);
    EXPECT_TRUE(tool->applyAnnotationsButton()->isEnabled());

    ModalResponder::instance()->pressButton("Replace existing geometric annotations?", "&Yes");
    tool->applyAnnotationsButton()->click();
    ASSERT_EQ(s.annotations().data()[0].size(), 1u);
    EXPECT_EQ(s.annotations().data()[0][0].geometry,
              GeometricAnnotation({0, Eigen::Vector3d(5, 5, 0)}).geometry);
    EXPECT_FALSE(tool->applyAnnotationsButton()->isEnabled());
}
