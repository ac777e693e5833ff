/*
 * Exercises a project as a whole: active layers, colour table, identifier checks, server-typed
 * projects, licences, tags, the failure callback and the links to plug-ins. Most of the state is
 * built in memory by small helpers, and tests that care about signals compare them step by step
 * through a spy that is emptied on each read. The plug-in tests change the process-wide
 * PluginManager or a plug-in it holds, so they take back what they registered or set before they
 * end.
 */
#include "ProjectSignalSpy.h"
#include "dataset/ProjectStorage.h"
#include "project/VindraPlugin.h"
#include "support/SampleProject.h"
#include "support/TestFiles.h"

#include <Quarvex/Core/PluginManager.h>
#include <Quarvex/Dicom/DicomPlugin.h>
#include <Quarvex/Net/StaticAuthorizationProvider.h>
#include <Quarvex/Testing/LogCapture.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

using Names = std::vector<std::string>;

namespace Quarvex {
namespace {

// Two label layers give the tests a second index to switch to, and the annotation layer gives them
// something to deactivate. Index 0 of the label layers is active from the start.
std::unique_ptr<Project> twoLayerDummy()
{
    std::vector<std::unique_ptr<Project::PixelwiseLayer>> labels;
    labels.push_back(Testing::labelLayer("Liver", "liver"));
    labels.push_back(Testing::labelLayer("Lesion", "lesion"));
    std::vector<std::unique_ptr<Project::AnnotationLayer>> annotations;
    annotations.push_back(Testing::annotationLayer("Marks", "marks"));
    return Project::dummyProject(ProjectType::PixelwiseSegmentation
                                     | ProjectType::GeometricAnnotations,
                                 std::move(labels), std::move(annotations));
}

TEST(ProjectTest, ActiveLayerChangesAnnounceInOrderAndOnlyOnChange)
{
    auto project = twoLayerDummy();
    Testing::ProjectSignalSpy spy(*project);
    const Project::PixelwiseLayer *announced = nullptr;
    // The spy drops signal arguments, so this second connection catches the layer pointer that is
    // announced.
    project->signalActivePixelwiseChanged.connect(
        [&](const Project::PixelwiseLayer *layer) { announced = layer; });

    // Layer 0 is already active, so the request changes nothing and must stay silent.
    project->setActivePixelwise(0);
    EXPECT_EQ(spy.take(), Names{});
    project->setActivePixelwise(1);
    EXPECT_EQ(spy.take(),
              (Names{"BeforeActiveLayerChange", "ActivePixelwiseChanged", "ActiveLayerChanged"}));
    EXPECT_EQ(announced, project->pixelwiseLayers()[1].get());
    // An empty optional switches the annotation layer off. The specific signal comes between the
    // general before and after signals, just as for label layers, and repeating the request below
    // emits nothing.
    project->setActiveGeometricAnnotations(std::nullopt);
    EXPECT_EQ(spy.take(), (Names{"BeforeActiveLayerChange", "ActiveGeometricAnnotationsChanged",
                                 "ActiveLayerChanged"}));
    EXPECT_EQ(project->geometricAnnotations(), nullptr);
    project->setActiveGeometricAnnotations(std::nullopt);
    EXPECT_EQ(spy.take(), Names{});
}

TEST(ProjectTest, ColorTableHalvesAlphaAndIsCached)
{
    ProjectLayers::PixelwiseLabelType red;
    red.value = 1;
    red.color = Eigen::Vector4d(1, 0, 0, 1);
    ProjectLayers::PixelwiseLabelType blue;
    blue.value = 2;
    blue.color = Eigen::Vector4d(0, 0, 1, 0.5);
    std::vector<std::unique_ptr<Project::PixelwiseLayer>> labels;
    // The label values 1 and 2 become the indices into the colour table, whatever the order of the
    // labels in the layer.
    labels.push_back(std::make_unique<Project::PixelwiseLayer>("L", "l", std::vector{red, blue}));
    auto project = Project::dummyProject(ProjectType::PixelwiseSegmentation, std::move(labels), {});

    const auto &table = project->pixelwiseColorTable();
    ASSERT_EQ(table.size(), 256);
    // Entries without a label, such as 0 and 3, are fully transparent black.
    EXPECT_EQ(table[0], 0u);
    // Half of full alpha is 255 / 2 = 127.5, stored as 127, and half of alpha 0.5 is 63.75, stored
    // as 63: the fraction is cut off, not rounded.
    EXPECT_EQ(table[1], qRgba(255, 0, 0, 127));
    EXPECT_EQ(table[2], qRgba(0, 0, 255, 63));
    EXPECT_EQ(table[3], 0u);
    // Compares addresses, not contents: the call without an index and the one for layer 0 must
    // return the same stored table.
    EXPECT_EQ(&project->pixelwiseColorTable(0), &table);
}

TEST(ProjectTest, IdentifierUniqueness)
{
    // Label and annotation layers share one set of identifiers, while datasets have a set of their
    // own. A dataset may therefore be called "a" like a layer, but two layers or two datasets may
    // not share a name, and an empty dataset identifier fails the check too.
    struct Row
    {
        const char *name;
        QString labelId;
        QString annotationId;
        QString datasetA;
        QString datasetB;
        bool unique;
    };
    const std::vector<Row> rows{
        {"all distinct", "a", "b", "x", "y", true},
        {"dataset shares a layer id", "a", "b", "a", "y", true},
        {"label and annotation layer share an id", "a", "a", "x", "y", false},
        {"two datasets share an id", "a", "b", "x", "x", false},
        {"empty dataset id", "a", "b", "", "y", false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::unique_ptr<Project::PixelwiseLayer>> labels;
        labels.push_back(Testing::labelLayer("L", row.labelId));
        std::vector<std::unique_ptr<Project::AnnotationLayer>> annotations;
        annotations.push_back(Testing::annotationLayer("A", row.annotationId));
        auto project = Project::dummyProject(ProjectType::PixelwiseSegmentation
                                                 | ProjectType::GeometricAnnotations,
                                             std::move(labels), std::move(annotations));
        // Adding does not reject duplicates or empty identifiers, so the bad combinations get into
        // the project and are left for the uniqueness check to find.
        for (const QString &id : {row.datasetA, row.datasetB})
            project->addDummyDescriptor(
                std::make_unique<DataDescriptor>(*project, Testing::metadata(1, 1), id));
        EXPECT_EQ(project->checkIdsUniqueness(), row.unique);
    }
    // Many records, their identifiers crowding the lookup: one repeated far apart, or none.
    for (const bool repeated : {false, true}) {
        SCOPED_TRACE(repeated ? "a repeated identifier among many" : "many distinct identifiers");
        std::vector<std::unique_ptr<Project::PixelwiseLayer>> labels;
        labels.push_back(Testing::labelLayer("L", "a"));
        auto project
            = Project::dummyProject(ProjectType::PixelwiseSegmentation, std::move(labels), {});
        // Fills in "record0" to "record499". The record added next is either a second "record7",
        // 493 places after the first, or the new "record500".
        for (int i = 0; i < 500; ++i)
            project->addDummyDescriptor(std::make_unique<DataDescriptor>(
                *project, Testing::metadata(1, 1), QStringLiteral("record%1").arg(i)));
        project->addDummyDescriptor(std::make_unique<DataDescriptor>(
            *project, Testing::metadata(1, 1),
            repeated ? QStringLiteral("record7") : QStringLiteral("record500")));
        EXPECT_EQ(project->checkIdsUniqueness(), !repeated);
    }
}

TEST(ProjectTest, ServerProjectRecordsGoThroughTheServerStorage)
{
    // The project picks its storage by type: its records neither write files nor apply edits
    // the server has not taken.
    Project remote(false, Project::Type::Remote);
    // Built directly on the project without being added to it; the record takes its storage from
    // the project it refers to. It must be declared after the project so that it is destroyed
    // first.
    DataDescriptor record(remote, Testing::metadata(1, 1), "x");
    Testing::LogCapture log;
    // A refused request returns false, leaves the old name in place and logs an error, so all
    // three are checked.
    EXPECT_FALSE(record.requestNameChange("renamed"));
    EXPECT_NE(record.name(), "renamed");
    EXPECT_TRUE(log.contains(Log::Error, "", "Could not update dataset 'name'"));
    EXPECT_FALSE(record.makeOwning());
    // Without a login nothing reaches a server.
    const ProjectContext &context = record.project();
    EXPECT_FALSE(context.storage().saveDatasetThumbnail(context, record.identifier(),
                                                        QImage(4, 4, QImage::Format_RGB32)));
    // The thumbnail's location is composed from the project's path and the record's identifier
    // "x".
    EXPECT_EQ(record.thumbnailPath(), remote.settings().path + "/datasets/x/thumbnail");
}

TEST(ProjectTest, DummyDescriptorsAreRefusedByServerProjects)
{
    Project remote(false, Project::Type::Remote);
    Testing::ProjectSignalSpy spy(remote);
    // The return value is the identifier of the added record, or an empty string when the project
    // refuses it. A refusal also leaves the record list empty and emits nothing.
    EXPECT_EQ(remote.addDummyDescriptor(
                  std::make_unique<DataDescriptor>(remote, Testing::metadata(1, 1), "x")),
              "");
    EXPECT_TRUE(remote.descriptors().empty());
    EXPECT_EQ(spy.take(), Names{});
    EXPECT_NE(remote.authProvider(), nullptr);
    EXPECT_TRUE(remote.isSupportRemoteIoAlgorithm("IO.AnyLoader"));

    // The same call on an in-memory project is the counterpart: it returns "x" and emits a single
    // signal.
    auto dummy = twoLayerDummy();
    Testing::ProjectSignalSpy dummySpy(*dummy);
    EXPECT_EQ(dummy->addDummyDescriptor(
                  std::make_unique<DataDescriptor>(*dummy, Testing::metadata(1, 1), "x")),
              "x");
    EXPECT_EQ(dummySpy.take(), Names{"DescriptorsAdded"});
}

TEST(ProjectTest, LicenceRemovalAndTagChangesReachTheDatasets)
{
    // Declared before the project, so the directory is removed only after the project that lives
    // in it is gone.
    Testing::TemporaryDirectory dir;
    auto project = Testing::sampleProject(QString::fromStdString(dir.file("p")));
    Testing::ProjectSignalSpy spy(*project);
    const auto &records = project->descriptors();
    // A copy, unlike the reference to the records above: the next call replaces the defined
    // licences, and the old entries are still needed for comparison.
    const auto licences = project->datasetLicenseSystem().definedLicenses();

    // Defines a set with the second licence only. Record 0 loses its licence, record 3 keeps the
    // one that remains, and just one modification is announced.
    project->datasetLicenseSystem().defineNewLicenses({licences[1]});
    EXPECT_EQ(records[0]->datasetLicenseId(), "");
    EXPECT_EQ(records[3]->datasetLicenseId(), licences[1].id);
    EXPECT_EQ(spy.take(), Names{"DescriptorModified"});

    // Moving the float tag to the front reorders every dataset's values.
    const float score = records[3]->tags().values()[1].asFloat();
    ASSERT_TRUE(project->tagSystem().moveTag(1, 0));
    EXPECT_EQ(records[3]->tags().values()[0].asFloat(), score);
    // Reordering is announced once for the whole project, with no separate DescriptorModified for
    // the datasets whose values moved.
    EXPECT_EQ(spy.take(), (Names{"BeforeTagsChange", "TagsChanged"}));
}

TEST(ProjectTest, FailureCallbackIsKeptAndHandedOut)
{
    auto project = twoLayerDummy();
    EXPECT_FALSE(project->failureCallback());
    // The callback turns a message into an action and a target, so "out" has to come back as
    // Export and "out.qvf".
    project->setFailureCallback([](std::string message) {
        return std::make_tuple(Project::FailureAction::Export, message + ".qvf");
    });
    const auto [action, target] = project->failureCallback()("out");
    EXPECT_EQ(action, Project::FailureAction::Export);
    EXPECT_EQ(target, "out.qvf");
}

}  // namespace
/// A plug-in that records the projects it is told about.
class RecordingPlugin : public QuarvexVindraPlugin
{
public:
    // Only the address is kept, for comparison. The plug-in does not own the project, so an entry
    // must not be dereferenced once that project is destroyed.
    void projectLoaded(Project &project) override { seen.push_back(&project); }
    std::vector<const Project *> seen;
};

TEST(ProjectPlugins, LoadedPluginsHearOfEveryOpenedProject)
{
    auto loaded = std::make_shared<RecordingPlugin>();
    auto failed = std::make_shared<RecordingPlugin>();
    // Both are registered before the project is created, because the notification comes while it
    // is being opened. The one in state Failed shows that registration alone is not enough to be
    // told.
    PluginManager::get().addPlugin({"Test.Loaded", PluginManager::State::Loaded, loaded});
    PluginManager::get().addPlugin({"Test.Failed", PluginManager::State::Failed, failed});

    auto project = twoLayerDummy();
    EXPECT_EQ(loaded->seen, std::vector<const Project *>{project.get()});
    EXPECT_TRUE(failed->seen.empty());

    // The manager outlives this test. Left registered, the first plug-in would also be told of
    // projects opened by later tests.
    PluginManager::get().removePlugin("Test.Loaded");
    PluginManager::get().removePlugin("Test.Failed");
}

TEST(ProjectPlugins, ProjectsWithoutProviderTakeTheDicomPluginsDefault)
{
    const auto dicom = PluginManager::get().loadedPlugins<DicomPlugin>();
    // A fatal check, since front() on an empty vector would be undefined behaviour.
    ASSERT_EQ(dicom.size(), 1u) << "the DICOM module records its plug-in";
    const auto shared = std::make_shared<Network::StaticAuthorizationProvider>();
    dicom.front()->setDefaultAuthorizationProvider(shared);
    Testing::LogCapture log;
    {
        // No provider is passed, so the project takes the default and logs that it did. The second
        // project below passes its own, which wins over the default.
        const Project withDefault(false, Project::Type::Local);
        EXPECT_EQ(withDefault.authProviderShared(), shared);
        EXPECT_TRUE(log.contains(Log::Debug, "", "Using global default authorization provider"));
        const auto own = std::make_shared<Network::StaticAuthorizationProvider>();
        const Project withOwn(false, Project::Type::Local, own);
        EXPECT_EQ(withOwn.authProviderShared(), own);
    }
    // The plug-in outlives the test, so the default has to be taken back. A project created
    // afterwards still gets a provider, but a different one from the former default.
    dicom.front()->setDefaultAuthorizationProvider(nullptr);
    const Project withoutDefault(false, Project::Type::Local);
    EXPECT_NE(withoutDefault.authProviderShared(), nullptr);
    EXPECT_NE(withoutDefault.authProviderShared(), shared);
}

}  // namespace Quarvex
