#include "project/ui/LayerSelector.h"

#include "project/Project.h"
#include "support/SampleProject.h"

#include <QAction>
#include <QMenu>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Quarvex;

namespace {

TEST(LayerSelector, TrivialityAndUncheckingTheActiveLayer)
{
    QTemporaryDir folder;
    auto project = Testing::sampleProject(folder.path() + "/p");  // two label layers, one marks
    LayerSelector selector(*project);
    EXPECT_FALSE(selector.trivial());
    ASSERT_NE(selector.segmentationsMenu(), nullptr);
    ASSERT_NE(selector.annotationsMenu(), nullptr);
    const QList<QAction *> layers = selector.segmentationsMenu()->actions();
    ASSERT_EQ(layers.size(), 2);
    EXPECT_TRUE(layers[0]->isChecked());

    layers[1]->trigger();
    EXPECT_EQ(project->activePixelwiseIndex(), std::optional<std::size_t>(1));
    EXPECT_FALSE(layers[0]->isChecked());
    layers[1]->trigger();  // unchecked
    EXPECT_EQ(project->activePixelwiseIndex(), std::nullopt);
}

}  // namespace
