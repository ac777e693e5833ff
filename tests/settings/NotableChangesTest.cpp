/*
 * Checks the list of warnings produced when an edited settings result is compared with the project
 * it came from. A table of cases drives one loop: each case starts from an unchanged result,
 * applies its edit and compares the returned lines with the expected ones, order included. The
 * edits touch just the result, so the project can serve the whole table; the one case that needs a
 * different project changes it right before its own run.
 */
#include "settings/NotableChanges.h"

#include "ResultFixtures.h"
#include "support/SampleProject.h"

#include <Quarvex/Testing/TestEnvironment.h>

#include <gtest/gtest.h>

#include <functional>

namespace Quarvex {
namespace {

using Lines = std::vector<QString>;

// The sample project: label layers Liver and Lesion (one label "Liver" each), annotation layer
// Marks (type "Tip"), tags Reviewed / Score / Quality(good, poor), licences Open and Closed, five
// datasets: 2D, 2D multi-channel, 3D, 3D multi-channel, 2D; "Brush" switched off.
class NotableChangesTest : public ::testing::Test
{
protected:
    Testing::TemporaryDirectory m_dir;
    // Lives inside m_dir, so it is declared after it and destroyed before the directory goes away.
    std::unique_ptr<Project> m_project
        = Testing::sampleProject(QString::fromStdString(m_dir.file("project")));
};

// The expected lines are computed from the project rather than fixed, because some of them quote
// its temporary path.
struct ChangeCase
{
    const char *name;
    std::function<void(SettingsDialogResult &)> edit;
    std::function<Lines(const Project &)> expected;
};

TEST_F(NotableChangesTest, ListsEveryConsequenceInOrder)
{
    // The explicit reference return type matters: without it the lambda would return a copy and
    // the edits would be lost.
    const auto tags = [](SettingsDialogResult &r) -> std::vector<TagType> & { return r.tagTypes; };
    const ChangeCase cases[] = {
        {"unchanged", [](SettingsDialogResult &) {}, [](const Project &) { return Lines{}; }},
        {"renames_and_reorders_are_silent",
         [&](SettingsDialogResult &r) {
             r.settings.name = "Other";
             tags(r)[0].name = "Checked";
             tags(r)[0].color = Qt::yellow;
             // Layers and their label mappings correspond by index, so both lists are swapped
             // together. Index 0 below is then the former second layer.
             std::swap(r.pixelwiseLayers[0], r.pixelwiseLayers[1]);
             std::swap(r.pixelwiseLabelMappings[0], r.pixelwiseLabelMappings[1]);
             r.pixelwiseLayers[0]->setName("Renamed");
             r.settings.disabledActions = "Brush";
         },
         [](const Project &) { return Lines{}; }},
        {"folder_move_first_then_layer",
         [](SettingsDialogResult &r) {
             r.settings.path = "/data/new";
             r.geometricAnnotationLayers.clear();
             r.geometricAnnotationMappings.clear();
         },
         [](const Project &p) {
             // The project has one annotation layer, so the message speaks of the data as a whole
             // and names no layer.
             return Lines{"Project files will be moved from <b>" + p.settings().path
                              + "</b> to <b>/data/new</b>",
                          "The geometricAnnotation data will be removed"};
         }},
        {"tag_before_tag_value",
         [&](SettingsDialogResult &r) {
             // The value is dropped before the tag at index 1 is erased, since erasing moves
             // Quality from index 2 to 1. The output order is independent of this: the tag line
             // still comes first.
             tags(r)[2].enumValues.pop_back();
             tags(r).erase(tags(r).begin() + 1);
         },
         [](const Project &) {
             return Lines{"The tag <b>Score</b> will be removed",
                          "The value <b>poor</b> of tag <b>Quality</b> will be removed"};
         }},
        {"one_licence", [](SettingsDialogResult &r) { r.datasetLicenses.pop_back(); },
         [](const Project &) { return Lines{"1 existing dataset license will be removed"}; }},
        {"two_licences", [](SettingsDialogResult &r) { r.datasetLicenses.clear(); },
         [](const Project &) { return Lines{"2 existing dataset licenses will be removed"}; }},
        {"one_more_action_disabled",
         [](SettingsDialogResult &r) { r.settings.disabledActions = "Brush;Erase"; },
         [](const Project &) {
             // Brush was already disabled, so just Erase is listed. The heading depends on the
             // text and not on the set of names: a later case turns "Brush" into ";Brush" and gets
             // the heading with nothing under it.
             return Lines{"Set of available actions changed:", "Newly disabled:", "Erase;"};
         }},
        {"enabled_listed_before_disabled",
         [](SettingsDialogResult &r) { r.settings.disabledActions = "Threshold;Erase"; },
         [](const Project &) {
             // Brush is missing from the new list and so counts as enabled. The disabled names
             // come out sorted, although they were entered as Threshold;Erase.
             return Lines{"Set of available actions changed:", "Newly enabled:", "Brush;",
                          "Newly disabled:", "Erase;Threshold;"};
         }},
        {"same_actions_other_order_heading_only",
         [](SettingsDialogResult &r) { r.settings.disabledActions = ";Brush"; },
         [](const Project &) { return Lines{"Set of available actions changed:"}; }},
        {"named_layer_when_several",
         [](SettingsDialogResult &r) {
             // With two pixelwise layers in the project the message has to say which one goes. The
             // mapping is erased too, to keep the lists aligned.
             r.pixelwiseLayers.erase(r.pixelwiseLayers.begin());
             r.pixelwiseLabelMappings.erase(r.pixelwiseLabelMappings.begin());
         },
         [](const Project &) { return Lines{"The pixelwise layer <b>Liver</b> will be removed"}; }},
        {"label_of_one_of_several_layers",
         [](SettingsDialogResult &r) {
             // One entry per existing label: entry 0 stays at 0, while entry 1 has no target,
             // which is how a removed label is expressed.
             r.pixelwiseLabelMappings[1] = {0, std::nullopt};
         },
         [](const Project &) {
             return Lines{"The label <b>Liver</b> from the pixelwise layer <b>Lesion</b> will be "
                          "removed"};
         }},
        {"label_of_the_only_layer",
         [](SettingsDialogResult &r) { r.geometricAnnotationMappings[0] = {}; },
         [](const Project &) {
             // No layer name here, unlike the case above, because there is a single annotation
             // layer.
             return Lines{"The geometricAnnotation label <b>Tip</b> will be removed"};
         }},
        {"unchecked_image_types_count_datasets",
         [](SettingsDialogResult &r) {
             // Of the four type bits, 1 and 4 are cleared. Two grayscale 2D datasets and one
             // grayscale 3D dataset are affected, which covers both plural and singular wording;
             // the multi-channel ones are kept.
             r.settings.dataType = Flags<ProjectDataType>::fromInt(2 | 8);
         },
         [](const Project &) {
             return Lines{"The data type <b>Grayscale 2D Images</b> has been unchecked. <b>2</b> "
                          "datasets of this type will be removed from the project.",
                          "The data type <b>Grayscale 3D Images</b> has been unchecked. <b>1</b> "
                          "dataset of this type will be removed from the project."};
         }},
        {"names_are_escaped",
         [&](SettingsDialogResult &r) {
             // Markup characters in user text must appear literally in the rich-text message, so <
             // becomes &lt; and & becomes &amp;.
             r.settings.path = "/a<b>&c";
             tags(r).erase(tags(r).begin());
         },
         [](const Project &p) {
             return Lines{"Project files will be moved from <b>" + p.settings().path
                              + "</b> to <b>/a&lt;b&gt;&amp;c</b>",
                          "The tag <b>&lt;b&gt;x&lt;/b&gt;&amp;y</b> will be removed"};
         }},
    };
    for (const ChangeCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The tag name in the message is taken from the project, so the project itself is changed,
        // and before the result is derived from it. As this is the last case, no other case sees
        // the new name.
        if (std::string(c.name) == "names_are_escaped") {
            TagType renamed = m_project->tagSystem().tagTypes()[0];
            renamed.name = "<b>x</b>&y";
            ASSERT_TRUE(m_project->tagSystem().changeTag(std::size_t(0), renamed));
        }
        // Built anew for each case, so edits do not add up.
        SettingsDialogResult result = Testing::unchangedResult(*m_project);
        c.edit(result);
        EXPECT_EQ(listNotableChanges(*m_project, result), c.expected(*m_project));
    }
}

}  // namespace
}  // namespace Quarvex
