// The project of the single-image mode from its configuration, the chooser's entries, and the
// dataset that replaces the previous one.

#include "app/QuickAnnotation.h"

#include "dataset/DataDescriptor.h"
#include "dataset/DataSet.h"
#include "dataset/DataSetPixelwiseData.h"
#include "network/Network.h"
#include "project/Project.h"
#include "project_format/ProjectFile.h"

#include <Quarvex/Data/ImageInfoDataComponent.h>
#include <Quarvex/Testing/BlobVolume.h>
#include <Quarvex/Testing/LoopbackHttpServer.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <QFile>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace Quarvex;

namespace {

// Spleen has id 2 but value 4, so a check for 4 fails if the id or the position were taken for the
// value.
const char *const kTwoLayers = R"({"name": "Liver", "tags": [], "layers": [
    {"id": 7, "name": "Organs", "type": 0, "labels": [
        {"id": 1, "name": "Liver", "color": "#ff0000", "value": 1},
        {"id": 2, "name": "Spleen", "color": "#00ff00", "value": 4}]},
    {"id": 8, "name": "Lesions", "type": 0, "labels": [
        {"id": 3, "name": "Tumour", "color": "#0000ff", "value": 1}]}]})";

// A well-formed project whose single layer is not pixelwise, so it is refused for its content and
// not for its syntax.
const char *const kOnlyLandmarks = R"({"name": "Points", "tags": [], "layers": [
    {"id": 9, "name": "Marks", "type": 3, "labels": [
        {"id": 1, "name": "Apex", "color": "#ffff00", "geometry": 0}]}]})";

// Returns the message of the runtime_error, or "no error" when nothing was thrown, so a missing
// refusal shows up as a text mismatch. An exception of another type leaves this helper and fails
// the calling test.
std::string errorOf(const std::optional<std::string> &configuration)
{
    try {
        QuickAnnotation::makeProject(configuration);
    } catch (const std::runtime_error &e) {
        return e.what();
    }
    return "no error";
}

// Returns void because ASSERT_TRUE needs that. The file is closed, and so flushed, when the QFile
// goes out of scope, and the caller can read it at once.
void writeText(const std::string &path, const char *text)
{
    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

}  // namespace

TEST(QuickAnnotation, WithoutConfigurationOneLayerOfNineteenLabels)
{
    const auto project = QuickAnnotation::makeProject(std::nullopt);
    // An ASSERT, because the next lines index the first layer and would read past the end of an
    // empty list.
    ASSERT_EQ(project->pixelwiseLayers().size(), 1u);
    EXPECT_EQ(project->type(), Project::Type::Dummy);
    const auto &layer = *project->pixelwiseLayers()[0];
    EXPECT_EQ(layer.name(), "dummy layer");
    EXPECT_EQ(layer.id(), "dummyLayerId");
    // With Background at index 0, a label's index equals its number: 19 labels make 20 types, and
    // index 19 is "Label 19".
    ASSERT_EQ(layer.types().size(), 20u);  // Background first
    EXPECT_EQ(layer.types()[1].name, "Label 1");
    EXPECT_EQ(layer.types()[19].name, "Label 19");
    EXPECT_EQ(layer.types()[19].value, 19);
    EXPECT_EQ(project->activePixelwiseIndex(), std::optional<std::size_t>(0));
}

TEST(QuickAnnotation, ConfigurationsFromFilesTextAndProjectFiles)
{
    Testing::TemporaryDirectory folder;
    const std::string json = folder.file("layers.JSON");  // the ending in any case
    writeText(json, kTwoLayers);
    const auto project = QuickAnnotation::makeProject(json);
    ASSERT_EQ(project->pixelwiseLayers().size(), 2u);
    EXPECT_EQ(project->pixelwiseLayers()[0]->name(), "Organs");
    // The number 7 in the JSON is kept as the text "7".
    EXPECT_EQ(project->pixelwiseLayers()[0]->id(), "7");
    // Index 2 is the second label, Spleen, because Background takes index 0.
    EXPECT_EQ(project->pixelwiseLayers()[0]->types()[2].value, 4);
    EXPECT_EQ(project->activePixelwiseIndex(), std::optional<std::size_t>(0));

    // A current project file gives its layers; an older one is refused, not upgraded.
    ProjectHelpers::ProjectDB content;
    // Fills the file's content from the project just read from JSON, which is why the written file
    // must give two layers again.
    project->configuration(&content.project);
    const QString current = QString::fromStdString(folder.file("current"));
    ASSERT_TRUE(ProjectHelpers::writeProjectDB(current, content));
    EXPECT_EQ(QuickAnnotation::makeProject(current.toStdString() + "/project.xml")
                  ->pixelwiseLayers()
                  .size(),
              2u);
    // Only the version differs from the file accepted above, so the refusal can come from nothing
    // else.
    content.version = 22;
    const QString older = QString::fromStdString(folder.file("older"));
    ASSERT_TRUE(ProjectHelpers::writeProjectDB(older, content));
    const std::string refused = errorOf(older.toStdString() + "/project.xml");
    EXPECT_NE(refused, "no error");
    // The refusal must carry a message of its own, not one of the general "Project configuration"
    // texts expected in the table below.
    EXPECT_EQ(refused.find("Project configuration"), std::string::npos) << refused;

    writeText(folder.file("broken.xml"), "<not closed");
    writeText(folder.file("marks.json"), kOnlyLandmarks);
    writeText(folder.file("unnamed.json"), R"({"layers": [], "tags": []})");
    struct Case
    {
        // A path handed to makeProject, with the beginning of the message it must cause.
        std::string configuration;
        std::string error;
    };
    // Neither layers.txt nor missing.json was written, yet they expect different messages: the
    // ending decides how a name without a file is treated.
    const Case cases[] = {
        {folder.file("layers.txt"), "Project configuration failed"},
        // A name that is no file is parsed as JSON text.
        {folder.file("missing.json"), "Could not parse provided project configuration as JSON: "},
        {folder.file("unnamed.json"), "Project configuration failed"},
        {folder.file("marks.json"),
         "Quick segmentation currently requires at least one pixelwise layer"},
        {folder.file("broken.xml"), "Project configuration is not a valid project.xml file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.configuration);
        // Compares only the beginning, since a parser's own reason may follow. A message shorter
        // than the expected text is compared whole and fails.
        EXPECT_EQ(errorOf(c.configuration).substr(0, c.error.size()), c.error);
    }
}

TEST(QuickAnnotation, ConfigurationFromAWebAddress)
{
    Network::initManager();
    Testing::LoopbackHttpServer server;
    // One address for each outcome: a usable configuration, a successful reply that is not JSON,
    // and a 404.
    server.reply("GET", "/config", Testing::HttpReply::json(kTwoLayers));
    server.reply("GET", "/text", Testing::HttpReply::text("not json"));
    server.reply("GET", "/gone", Testing::HttpReply::text("", 404));
    std::string address = server.url("/config");
    // Replaces the four letters of "http" and leaves the rest of the address as it was.
    address.replace(0, 4, "HTTP");  // recognised in any case
    EXPECT_EQ(QuickAnnotation::makeProject(address)->pixelwiseLayers().size(), 2u);
    EXPECT_EQ(errorOf(server.url("/gone")), "Could not fetch project config from "
                                                + server.url("/gone")
                                                + ": server returned status of 404");
    // Only the beginning is fixed here, whereas the 404 message above is compared in full with its
    // address and status.
    EXPECT_EQ(errorOf(server.url("/text")).rfind("Could not parse project config: ", 0), 0u);
}

TEST(QuickAnnotation, ChooserEntriesNameThePatientOrTheImage)
{
    auto image = Testing::makeBlobVolume(8, 8, 4).image;
    image->setName("CT");
    EXPECT_EQ(QuickAnnotation::imageSetChoiceText(*image, 0).section('\n', 0, 0), "CT");
    // The number shown counts from one, so index 2 gives "(3)", while index 0 above adds none.
    EXPECT_EQ(QuickAnnotation::imageSetChoiceText(*image, 2).section('\n', 0, 0), "CT (3)");
    // Everything after the first line: it must hold some text, but its wording is left open.
    EXPECT_FALSE(QuickAnnotation::imageSetChoiceText(*image, 0).section('\n', 1).isEmpty());

    // The component belongs to the image, so values set through this pointer show up in the next
    // call for the same image.
    auto *info = image->components().getOrCreate<ImageInfoDataComponent>();
    info->patientName.setValue("ANON01");
    info->patientBirthDate.setValue("19700302");
    // Index 1 would add a number to the image name; with a patient name the line has neither. The
    // date 19700302 is split into year, month and day, and no bracket appears for the sex while it
    // is unset.
    EXPECT_EQ(QuickAnnotation::imageSetChoiceText(*image, 1).section('\n', 0, 0),
              "ANON01[1970/03/02]");
    info->patientSex.setValue(ImageInfoDataComponent::Male);
    EXPECT_EQ(QuickAnnotation::imageSetChoiceText(*image, 1).section('\n', 0, 0),
              "ANON01 [M][1970/03/02]");
}

TEST(QuickAnnotation, EachImageReplacesTheDatasetAndLayersFollowItsFrame)
{
    Testing::TemporaryDirectory folder;
    const std::string json = folder.file("layers.json");
    writeText(json, kTwoLayers);
    const auto project = QuickAnnotation::makeProject(json);

    Testing::BlobVolume first = Testing::makeBlobVolume(16, 16, 4);
    // Value 4 is Spleen in the first layer. The same voxel is read back below to show that the
    // given label map was taken over.
    first.setLabel(3, 4, 1, 4);
    // Image and label map are moved in, so later checks go through the returned dataset and no
    // longer through `first`.
    DataSet *dataSet = QuickAnnotation::installImage(
        *project, "/data/first.nii.gz", std::move(first.image), std::move(first.labelMap));
    ASSERT_NE(dataSet, nullptr);
    ASSERT_EQ(project->descriptors().size(), 1u);
    // The record keeps the full path it was given, while the image itself is named "Dataset".
    EXPECT_EQ(project->descriptors()[0]->name(), "/data/first.nii.gz");
    EXPECT_EQ(dataSet->image()->name(), "Dataset");
    EXPECT_EQ(std::as_const(*dataSet->pixelwise(0)->labelMap()).mem()->as<uint8_t>()->at(3, 4, 1),
              4);
    ASSERT_NE(dataSet->pixelwise(1), nullptr);  // the second layer starts empty

    // Three frames, no label map given: an empty one, and both layers follow the frame.
    Testing::BlobVolume second = Testing::makeBlobVolume(16, 16, 4, Eigen::Matrix4d::Identity(),
                                                         Eigen::Vector3d::Ones(), 3);
    // The pointer is assigned anew because this call replaces the first dataset, after which the
    // old pointer must not be used. The descriptor count stays at one.
    dataSet = QuickAnnotation::installImage(*project, "https://h.example/second.nii",
                                            std::move(second.image), nullptr);
    ASSERT_NE(dataSet, nullptr);
    ASSERT_EQ(project->descriptors().size(), 1u);
    EXPECT_EQ(dataSet->pixelwise(0)->labelMap()->name(), "Label Map");
    // Frames count from zero, so 2 is the last of three. A focus other than 0 shows that the
    // layers really followed.
    dataSet->image()->selection().setFocus(2);
    EXPECT_EQ(dataSet->pixelwise(0)->labelMap()->selection().focus(), 2);
    EXPECT_EQ(dataSet->pixelwise(1)->labelMap()->selection().focus(), 2);
}
