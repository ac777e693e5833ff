/*
 * Tests the decisions behind the project settings page without creating any widgets. Inputs are
 * plain structs holding the entered values, the feature level and whether the project is remote;
 * the functions return verdicts, visibility flags or a finished settings result. The feature level
 * runs through most of it: it decides which kinds may be combined, which sections are visible and
 * which editors are asked for data. The remaining tests derive the initial level from a project
 * and read defaults from environment variables.
 */
#include "settings/ProjectPageLogic.h"

#include "support/SampleProject.h"

#include <Quarvex/Testing/LogCapture.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cstdlib>

namespace Quarvex {
namespace {

using namespace ProjectPage;

// Creates an empty file; the destructor closes it. A failed ASSERT leaves just this helper, not
// the calling test, though the test is still marked as failed.
void touch(const QString &path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

// One row of the acceptance table. For the tool tips, QString() expects a tip that is set but
// blank, while std::nullopt expects that none is given.
struct AcceptanceCase
{
    const char *name;
    AcceptanceInput input;
    bool acceptable;
    bool nameError;
    std::optional<QString> nameTip;
    bool folderError;
    std::optional<QString> folderTip;
    bool typesError;
};

TEST(ProjectPageAcceptance, MarksNameFolderAndImageTypes)
{
    Testing::TemporaryDirectory dir;
    const QString root = QString::fromStdString(dir.path());
    QDir(root).mkpath("empty");
    QDir(root).mkpath("hidden");
    // The folder's one entry is a dot file, and such a folder is still accepted as empty.
    touch(root + "/hidden/.keep");
    QDir(root).mkpath("full");
    touch(root + "/full/a.txt");
    touch(root + "/file.txt");
    // A second path to the non-empty folder, used below to check that a project's own folder is
    // recognised through a link.
    QFile::link(root + "/full", root + "/link");

    const auto in = [](QString name, QString folder) {
        AcceptanceInput input;
        input.name = std::move(name);
        input.folder = std::move(folder);
        return input;
    };
    AcceptanceInput taken = in("Liver", {});
    // For a remote project the name is checked against those in use on the server, and no folder
    // verdict is produced.
    taken.remote = true;
    taken.usedProjectNames = {"Liver"};
    // Differs from the used name in case alone and must be accepted, so the comparison is
    // case-sensitive.
    AcceptanceInput otherCase = taken;
    otherCase.name = "liver";
    // The folder has a visible file and would be refused, but it leads to the project's current
    // folder, so it is allowed.
    AcceptanceInput own = in("P", root + "/link");
    own.projectFolder = root + "/full";
    // The same input is tried at two levels: having no image type checked is an error at Advanced,
    // and is ignored at Normal.
    AcceptanceInput noTypes = in("P", root + "/empty");
    noTypes.level = FeatureLevel::Advanced;
    noTypes.anyImageTypeChecked = false;
    AcceptanceInput normalNoTypes = noTypes;
    normalNoTypes.level = FeatureLevel::Normal;

    const QString used = "This project name is already used";
    const QString notEmpty = "Directory must be empty";
    const AcceptanceCase cases[] = {
        {"empty_folder", in("P", root + "/empty"), true, false, QString(), false, QString(), false},
        {"missing_folder", in("P", root + "/new"), true, false, QString(), false, QString(), false},
        {"file_instead_of_folder", in("P", root + "/file.txt"), true, false, QString(), false,
         QString(), false},
        {"only_hidden_entries", in("P", root + "/hidden"), true, false, QString(), false, QString(),
         false},
        {"visible_entry", in("P", root + "/full"), false, false, QString(), true, notEmpty, false},
        {"own_folder_through_link", own, true, false, QString(), false, QString(), false},
        {"server_address", in("P", "https://server/p"), true, false, QString(), false, std::nullopt,
         false},
        {"empty_name_and_folder", in("", ""), false, true, std::nullopt, true, std::nullopt, false},
        {"name_used_on_server", taken, false, true, used, false, std::nullopt, false},
        {"name_differs_in_case", otherCase, true, false, QString(), false, std::nullopt, false},
        {"no_image_type_above_normal", noTypes, false, false, QString(), false, QString(), true},
        {"no_image_type_at_normal", normalNoTypes, true, false, QString(), false, QString(), false},
    };
    for (const AcceptanceCase &c : cases) {
        SCOPED_TRACE(c.name);
        const Acceptance verdict = checkAcceptance(c.input);
        EXPECT_EQ(verdict.acceptable, c.acceptable);
        EXPECT_EQ(verdict.name.error, c.nameError);
        EXPECT_EQ(verdict.name.toolTip, c.nameTip);
        // A folder verdict exists exactly for local projects. In the remote rows the folder
        // columns are therefore never compared.
        EXPECT_EQ(verdict.folder.has_value(), !c.input.remote);
        if (verdict.folder) {
            EXPECT_EQ(verdict.folder->error, c.folderError);
            EXPECT_EQ(verdict.folder->toolTip, c.folderTip);
        }
        EXPECT_EQ(verdict.imageTypes.error, c.typesError);
    }
}

// At Normal one kind is always chosen; higher levels allow any combination, including none. The
// numbers are flag values: segmentation is 1, geometric annotations 16, and both together 17.
TEST(ProjectPageKinds, NormalKeepsExactlyOneKind)
{
    using F = Flags<ProjectType>;
    const auto seg = ProjectType::PixelwiseSegmentation;
    const auto geo = ProjectType::GeometricAnnotations;
    const auto cls = ProjectType::ImagewiseClassification;
    // No kind falls back to segmentation. Of several, segmentation wins first, then geometric
    // annotations, ahead of classification.
    EXPECT_EQ(singleKind(F::fromInt(0)).toInt(), 1);
    EXPECT_EQ(singleKind(cls | geo).toInt(), 16);
    EXPECT_EQ(singleKind(seg | cls).toInt(), 1);
    // Checking another kind at Normal replaces the current one, 1 to 16, and unchecking the sole
    // kind leaves it in place. At Advanced the same clicks give 17 and 0.
    EXPECT_EQ(toggleKind(FeatureLevel::Normal, F(seg), geo, true).toInt(), 16);
    EXPECT_EQ(toggleKind(FeatureLevel::Normal, F(seg), seg, false).toInt(), 1);
    EXPECT_EQ(toggleKind(FeatureLevel::Advanced, F(seg), geo, true).toInt(), 17);
    EXPECT_EQ(toggleKind(FeatureLevel::Advanced, F(seg), seg, false).toInt(), 0);
    EXPECT_EQ(layerKindChoices(seg | geo), (QStringList{"Segmentation", "Geometric Annotations"}));
    // Classification has no layers, so it offers no layer kind to choose.
    EXPECT_TRUE(layerKindChoices(F(cls)).isEmpty());

    const Visibility normal = visibility(FeatureLevel::Normal, false, false);
    EXPECT_FALSE(normal.tags || normal.imageTypes || normal.licenses || normal.enabledActions);
    // The second argument brings up the tags even at Normal.
    EXPECT_TRUE(visibility(FeatureLevel::Normal, true, false).tags);
    EXPECT_FALSE(visibility(FeatureLevel::Advanced, false, false).enabledActions);
    EXPECT_TRUE(visibility(FeatureLevel::Expert, false, false).enabledActions);
    // The third argument hides the enabled actions at Expert, while multiple layers remain
    // available.
    EXPECT_FALSE(visibility(FeatureLevel::Expert, false, true).enabledActions);
    EXPECT_TRUE(visibility(FeatureLevel::Expert, false, true).multipleLayers);
}

// The initial level is the lowest one whose page can show what the project contains.
TEST(ProjectPageLevel, FollowsTheProjectsShape)
{
    Testing::TemporaryDirectory dir;
    const auto folder = [&](const char *name) { return QString::fromStdString(dir.file(name)); };
    EXPECT_EQ(initialFeatureLevel(*Testing::sampleProject(folder("two_layers"))),
              FeatureLevel::Expert);
    auto plain = Testing::SampleProjectBuilder(folder("plain"))
                     .projectType(ProjectType::PixelwiseSegmentation)
                     .labelLayer("L", "l")
                     .build();
    EXPECT_EQ(initialFeatureLevel(*plain), FeatureLevel::Normal);
    // Added to the same project, so the tag is the sole difference between Normal and Advanced.
    plain->tagSystem().appendNewBoolTag("T", Qt::red);
    EXPECT_EQ(initialFeatureLevel(*plain), FeatureLevel::Advanced);
    auto classes = Testing::SampleProjectBuilder(folder("classes"))
                       .projectType(ProjectType::ImagewiseClassification)
                       .build();
    // The same kind of tag does not raise the level here, since a classification project shows
    // tags at Normal.
    classes->tagSystem().appendNewBoolTag("T", Qt::red);
    EXPECT_EQ(initialFeatureLevel(*classes), FeatureLevel::Normal);
    // Restricted to one image type, a choice that Normal does not offer, hence Advanced.
    auto narrow = Testing::SampleProjectBuilder(folder("narrow"))
                      .projectType(ProjectType::PixelwiseSegmentation)
                      .dataType(ProjectDataType::Data3DSingleChannel)
                      .labelLayer("L", "l")
                      .build();
    EXPECT_EQ(initialFeatureLevel(*narrow), FeatureLevel::Advanced);
}

// Stands in for the page's editors and counts how often they are asked. The callbacks keep a
// pointer to this object, so it has to outlive the EditorSources it makes. The two mapping
// callbacks are not counted.
struct Sources
{
    int calls = 0;
    EditorSources make()
    {
        EditorSources s;
        s.tagTypes = [this] {
            ++calls;
            // Two tags without an id, as newly added ones, and one that already has an id which
            // must be preserved.
            TagType fresh;
            fresh.id.clear();
            TagType kept;
            kept.id = "keep";
            return std::vector<TagType>{fresh, fresh, kept};
        };
        s.licenses = [this] {
            ++calls;
            return std::vector<DatasetLicenseSystem::DatasetLicense>(2);
        };
        s.pixelwiseLayers = [this] {
            ++calls;
            // Layers are held by unique_ptr and cannot be copied, so the vector is filled with
            // push_back instead of an initialiser list.
            std::vector<std::unique_ptr<Project::PixelwiseLayer>> layers;
            layers.push_back(std::make_unique<Project::PixelwiseLayer>(
                "L", "l", std::vector<ProjectLayers::PixelwiseLabelType>{}));
            return layers;
        };
        s.pixelwiseMappings = [] { return std::vector<LayerTypeMapping>{{0}}; };
        s.annotationLayers = [this] {
            ++calls;
            return std::vector<std::unique_ptr<Project::AnnotationLayer>>{};
        };
        s.annotationMappings = [] { return std::vector<LayerTypeMapping>{}; };
        return s;
    }
};

TEST(ProjectPageResult, LevelAndKindsDecideWhatIsIncluded)
{
    Sources sources;
    PageValues page;
    page.name = "Name ";
    page.folder = "/data/p";
    page.kinds = ProjectType::PixelwiseSegmentation;
    page.checkedImageTypes = ProjectDataType::Data2DSingleChannel;
    page.uncheckedActions = QStringList{"Brush", "Erase"};

    SettingsDialogResult normal = buildResult(page, sources.make());
    EXPECT_EQ(normal.settings.name, "Name ");
    EXPECT_EQ(normal.settings.path, "/data/p");
    // At Normal the single checked image type is ignored and the full set, 1 + 2 + 4 + 8 = 15, is
    // stored.
    EXPECT_EQ(normal.settings.dataType.toInt(), 15);
    EXPECT_TRUE(normal.tagTypes.empty());
    EXPECT_TRUE(normal.datasetLicenses.empty());
    EXPECT_EQ(normal.pixelwiseLayers.size(), 1u);
    EXPECT_EQ(normal.pixelwiseLabelMappings.size(), 1u);
    EXPECT_TRUE(normal.geometricAnnotationLayers.empty());
    EXPECT_EQ(normal.settings.disabledActions, "Brush;Erase");
    EXPECT_EQ(normal.settings.groupingHierarchy,
              (std::vector<std::string>{"Patient", "Study", "Series"}));
    // Just the pixelwise layers were fetched; tags, licences and annotation layers were not even
    // asked for, rather than fetched and dropped.
    EXPECT_EQ(sources.calls, 1);

    // Now the checked image type counts, giving 1, and tags and licences are included.
    // Classification as the sole kind leaves the layers out.
    page.level = FeatureLevel::Advanced;
    page.kinds = ProjectType::ImagewiseClassification;
    SettingsDialogResult advanced = buildResult(page, sources.make());
    EXPECT_EQ(advanced.settings.dataType.toInt(), 1);
    EXPECT_EQ(advanced.datasetLicenses.size(), 2u);
    EXPECT_TRUE(advanced.pixelwiseLayers.empty());
    ASSERT_EQ(advanced.tagTypes.size(), 3u);
    // Tags without an id get a generated one of 12 characters, different for each, while an
    // existing id is kept.
    EXPECT_EQ(advanced.tagTypes[0].id.size(), 12);
    EXPECT_NE(advanced.tagTypes[0].id, advanced.tagTypes[1].id);
    EXPECT_EQ(advanced.tagTypes[2].id, "keep");

    // For a remote project the address takes the place of the folder, new tags carry the
    // placeholder id -1, and the disabled actions are left out although the page still lists two.
    page.remote = true;
    page.projectAddress = "https://server/api/v1/projects/3";
    SettingsDialogResult remote = buildResult(page, sources.make());
    EXPECT_EQ(remote.settings.path, "https://server/api/v1/projects/3");
    EXPECT_EQ(remote.tagTypes[0].id, "-1");
    EXPECT_EQ(remote.tagTypes[1].id, "-1");
    EXPECT_TRUE(remote.settings.disabledActions.isEmpty());
    EXPECT_EQ(remote.authorizationProvider, nullptr);
}

TEST(ProjectPageDefaults, EnvironmentGivesFolderAndDisabledActions)
{
    Testing::TemporaryDirectory dir;
    setenv("QUARVEXVINDRA_DEFAULT_PROJECT_FOLDER", dir.path().c_str(), 1);
    const QString first = defaultProjectFolder();
    EXPECT_TRUE(first.startsWith(QString::fromStdString(dir.path()) + "/"));
    // The generated part adds 9 characters: the slash and an 8-character name. A second call must
    // give another name.
    EXPECT_EQ(first.size(), int(dir.path().size()) + 9);
    EXPECT_NE(first, defaultProjectFolder());

    // Has to exist before the call whose warning it is meant to catch.
    Testing::LogCapture log;
    // A folder that does not exist is refused: the result is empty and a warning is logged.
    setenv("QUARVEXVINDRA_DEFAULT_PROJECT_FOLDER", dir.file("missing").c_str(), 1);
    EXPECT_TRUE(defaultProjectFolder().isEmpty());
    EXPECT_TRUE(log.contains(Log::Warning, "",
                             "QUARVEXVINDRA_DEFAULT_PROJECT_FOLDER is set to an invalid value"));
    // Environment variables outlast the test, so each is removed once it has been used.
    unsetenv("QUARVEXVINDRA_DEFAULT_PROJECT_FOLDER");

    setenv("QUARVEXVINDRA_DEFAULT_DISABLED_ACTIONS", "Brush;;Nothing", 1);
    // The blank part between the two semicolons is dropped, which leaves two names.
    EXPECT_EQ(defaultDisabledActions(), (QStringList{"Brush", "Nothing"}));
    unsetenv("QUARVEXVINDRA_DEFAULT_DISABLED_ACTIONS");
}

}  // namespace
}  // namespace Quarvex
