/*
 * Builds a layer selector on a sample project and reads its menu through the same entries and
 * actions a user would click. The first test triggers actions and compares their check marks with
 * the project's active layer index. The second emits the project's change signal repeatedly and
 * counts the menus that remain.
 */
#include "project/ui/LayerSelector.h"

#include "project/Project.h"
#include "support/Controls.h"
#include "support/SampleProject.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Quarvex;

namespace {

/// The list the selector's menu opens under the entry `title`, as the user reaches it.
QMenu *subMenu(const LayerSelector &selector, const QString &title)
{
    for (QAction *entry : Testing::control<QMenu>(selector, "LayersMenu")->actions())
        if (entry->text() == title)
            return entry->menu();
    return nullptr;
}

TEST(LayerSelector, TrivialityAndUncheckingTheActiveLayer)
{
    QTemporaryDir folder;
    auto project = Testing::sampleProject(folder.path() + "/p");  // two label layers, one marks
    LayerSelector selector(*project);
    EXPECT_FALSE(selector.trivial());
    ASSERT_NE(subMenu(selector, "Segmentations"), nullptr);
    ASSERT_NE(subMenu(selector, "Annotations"), nullptr);
    const QList<QAction *> layers = subMenu(selector, "Segmentations")->actions();
    ASSERT_EQ(layers.size(), 2);
    EXPECT_TRUE(layers[0]->isChecked());

    layers[1]->trigger();
    EXPECT_EQ(project->activePixelwiseIndex(), std::optional<std::size_t>(1));
    EXPECT_FALSE(layers[0]->isChecked());
    // Triggering the checked action again clears the choice: the index goes from 1 to nullopt, not
    // back to layer 0.
    layers[1]->trigger();  // unchecked
    EXPECT_EQ(project->activePixelwiseIndex(), std::nullopt);
}

TEST(LayerSelector, ChangedLayersReplaceTheListsInsteadOfAddingToThem)
{
    QTemporaryDir folder;
    auto project = Testing::sampleProject(folder.path() + "/p");
    LayerSelector selector(*project);
    auto *menu = Testing::control<QMenu>(selector, "LayersMenu");
    for (int change = 0; change < 5; ++change)
        project->signalLayersChanged();
    // No event loop runs in this test, so menus discarded with deleteLater would still be found as
    // children. Delivering the pending deletions first makes the count below reflect the surviving
    // menus.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(menu->findChildren<QMenu *>().size(), 2);
    ASSERT_NE(subMenu(selector, "Segmentations"), nullptr);
    EXPECT_EQ(subMenu(selector, "Segmentations")->actions().size(), 2);
}

}  // namespace
