/*
 * Applies settings results to local projects and looks at what comes out. One test creates a
 * project and reads it back from disk. The others change an open sample project, starting from a
 * result that describes it unchanged, so that just the edited entries differ. The last one follows
 * tag edits down to the values stored with the dataset's records.
 */
#include "settings/SettingsApply.h"

#include "ResultFixtures.h"
#include "project_format/ProjectFile.h"
#include "settings/SettingsDialogResult.h"
#include "support/SampleProject.h"

#include <Quarvex/Testing/TestEnvironment.h>

#include <QFileInfo>

#include <gtest/gtest.h>

namespace Quarvex {
namespace {

TEST(SettingsApplyTest, NewLocalProjectIsWrittenWithEverythingItDefines)
{
    Testing::TemporaryDirectory dir;
    const QString folder = QString::fromStdString(dir.file("new"));
    SettingsDialogResult result;
    result.settings.name = "Liver study";
    result.settings.path = folder;
    result.settings.projectType = ProjectType::PixelwiseSegmentation;
    result.settings.dataType = Flags<ProjectDataType>::fromInt(15);
    result.pixelwiseLayers.push_back(Testing::labelLayer("Organs", "organs"));
    // One mapping for the one layer: the two lists run in parallel.
    result.pixelwiseLabelMappings = {{0, std::nullopt}};
    TagType tag;
    tag.name = "Reviewed";
    tag.color = Qt::red;
    result.tagTypes.push_back(tag);
    result.datasetLicenses.resize(1);
    result.datasetLicenses[0].info.name = std::string("Open");

    const auto project = createLocalProjectFromResult(result);
    // The layers have been moved out of the result while the tags are still in it, so the same
    // result cannot supply its layers a second time.
    EXPECT_TRUE(result.pixelwiseLayers.empty());
    EXPECT_EQ(result.tagTypes.size(), 1u);
    ASSERT_TRUE(QFileInfo::exists(folder + "/project.xml"));
    // Goes back to the folder on disk, so the checks below see what was written and not the
    // objects still in memory.
    const auto db = ProjectHelpers::readProjectDB(ProjectHelpers::readRootProperties(folder));
    EXPECT_EQ(db.version, 23u);
    const auto reopened = Project::loadLocalProject(folder, db.project, false);
    EXPECT_EQ(reopened->settings().name, "Liver study");
    ASSERT_EQ(reopened->pixelwiseLayers().size(), 1u);
    EXPECT_EQ(reopened->pixelwiseLayers()[0]->name(), "Organs");
    EXPECT_EQ(reopened->tagSystem().tagTypes(), project->tagSystem().tagTypes());
    EXPECT_EQ(reopened->datasetLicenseSystem().definedLicenses(),
              project->datasetLicenseSystem().definedLicenses());
}

TEST(SettingsApplyTest, OpenProjectTakesSettingsTagsLicencesAndLayers)
{
    Testing::TemporaryDirectory dir;
    auto project = Testing::sampleProject(QString::fromStdString(dir.file("p")));
    SettingsDialogResult result = Testing::unchangedResult(*project);
    result.settings.name = "Renamed";
    result.settings.disabledActions.clear();
    result.tagTypes.erase(result.tagTypes.begin());
    result.datasetLicenses.pop_back();
    // A layer and its mapping are removed together; otherwise the two lists would differ in length
    // and no longer match by position.
    result.pixelwiseLayers.pop_back();
    result.pixelwiseLabelMappings.pop_back();

    EXPECT_TRUE(applyResultToLocalProject(*project, result));
    EXPECT_EQ(project->settings().name, "Renamed");
    EXPECT_TRUE(project->settings().disabledActions.isEmpty());
    // The sample starts with three tags, two licences and two layers, and one of each was removed.
    EXPECT_EQ(project->tagSystem().tagTypes().size(), 2u);
    EXPECT_EQ(project->datasetLicenseSystem().definedLicenses().size(), 1u);
    ASSERT_EQ(project->pixelwiseLayers().size(), 1u);
    EXPECT_EQ(project->pixelwiseLayers()[0]->id(), "liver");
}

TEST(SettingsApplyTest, TagEditsReachTheDatasetsValues)
{
    Testing::TemporaryDirectory dir;
    auto project = Testing::sampleProject(QString::fromStdString(dir.file("p")));
    // Looks the value up again on each call, so it sees what an apply has changed. The value is
    // the index of the chosen entry in the third tag.
    const auto quality = [&](std::size_t record) {
        return project->descriptors()[record]->tags().values()[2].asEnum();
    };
    ASSERT_EQ(quality(1), 1u);  // "poor"

    // A kind change is refused: the tags and the stored values stay.
    SettingsDialogResult changedKind = Testing::unchangedResult(*project);
    changedKind.tagTypes[0].kind = TagType::Float;
    applyResultToLocalProject(*project, changedKind);
    EXPECT_EQ(project->tagSystem().tagTypes()[0].kind, TagType::Bool);

    // A renamed tag keeps its values; a deleted choice falls back to the first one.
    SettingsDialogResult result = Testing::unchangedResult(*project);
    result.tagTypes[2].name = "Image quality";
    result.tagTypes[2].enumValues.pop_back();
    applyResultToLocalProject(*project, result);
    EXPECT_EQ(project->tagSystem().tagTypes()[2].name, "Image quality");
    // Record 1 pointed at index 1, the choice just removed, and so goes from 1 to 0.
    EXPECT_EQ(quality(1), 0u);
    EXPECT_EQ(quality(0), 0u);
    // The second tag was not edited, so its stored number has to come through unchanged.
    EXPECT_EQ(project->descriptors()[3]->tags().values()[1].asFloat(), 1.5f);
}

}  // namespace
}  // namespace Quarvex
