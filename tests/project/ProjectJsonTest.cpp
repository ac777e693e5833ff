/*
 * Checks both directions between a project and its JSON description: Project::fromJson filling a
 * Project, and Project::toJson building an object from settings, tag types and layers. Reading
 * cases send raw text through parse() into a new Project from freshProject(), then look at the
 * returned optional and at what the project now holds. Faults surface in two ways, and both are
 * covered: a returned message for the rows of the error table, and a thrown std::runtime_error for
 * malformed storages and a label value of 0. The writing case needs no Project, since toJson takes
 * its inputs as arguments.
 */
#include "project/Project.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace Quarvex {
namespace {

using PixelwiseLayer = Project::PixelwiseLayer;
using AnnotationLayer = Project::AnnotationLayer;

// The expectation does not stop the test: text that is not a JSON object is reported together with
// its content, and an empty object is returned, so a typing mistake in a literal shows up here
// first and then as a missing name in fromJson.
QJsonObject parse(const char *text)
{
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(text));
    EXPECT_TRUE(document.isObject()) << text;
    return document.object();
}

// fromJson fills a project in place and may leave it partly filled on failure, so each document
// gets a project of its own.
std::unique_ptr<Project> freshProject()
{
    return std::make_unique<Project>(false, Project::Type::Dummy);
}

/// A complete description: one label-map layer with two labels, one annotation layer, one
/// enum tag. Rows of the error table replace parts of it.
const char *const kValid = R"({
  "name": "Lungs", "revision": 3, "internal_data_storage": false,
  "external_data_storage": [{"id": 1, "type": "DICOMWEB", "url": "https://pacs.example/dicomweb"}],
  "meta_data": {"groupingHierachy": ["Patient", "Series"]},
  "layers": [
    {"id": 11, "name": "Organs", "type": 0, "labels": [
       {"id": 5, "name": "Liver", "color": "#80ff0000", "value": 300},
       {"id": 6, "name": "Lung", "color": "#00ff00", "value": 7}]},
    {"id": 12, "name": "Points", "type": 3, "labels": [
       {"id": 9, "name": "Apex", "color": "#0000ff", "geometry": 0}]}],
  "tags": [{"id": 4, "type_": 2, "name": "Quality", "color": "#ffffff", "readonly": true,
            "values": ["good", "bad"]}]
})";

TEST(ProjectJsonTest, ReadsACompleteDescription)
{
    auto project = freshProject();
    // std::nullopt means success; otherwise the optional holds the message. The assertion stops
    // the test here because the indexed accesses below need a filled project.
    ASSERT_EQ(Project::fromJson(parse(kValid), *project), std::nullopt);
    const Project::Settings &settings = project->settings();
    EXPECT_EQ(settings.name, "Lungs");
    EXPECT_EQ(settings.revision, 3);
    EXPECT_FALSE(settings.internalDataStorage);
    ASSERT_EQ(settings.externalDataStorages.size(), 1u);
    EXPECT_EQ(settings.externalDataStorages[0].url.string(), "https://pacs.example/dicomweb");
    EXPECT_EQ(settings.groupingHierarchy, (std::vector<std::string>{"Patient", "Series"}));
    // Kinds come from the layers present; every kind of image is accepted.
    EXPECT_EQ(int(settings.projectType.toInt()), 1 | 16);
    EXPECT_EQ(int(settings.dataType.toInt()), 15);

    ASSERT_EQ(project->pixelwiseLayers().size(), 1u);
    const PixelwiseLayer &organs = *project->pixelwiseLayers()[0];
    EXPECT_EQ(organs.id(), "11");
    // The two labels in the text plus the Background make three, which moves Liver from index 0 in
    // the JSON to index 1 here.
    ASSERT_EQ(organs.types().size(), 3u);  // Background first
    const Project::PixelwiseLabelType &liver = organs.types()[1];
    EXPECT_EQ(liver.value, 44);  // 300 kept in 8 bits
    // The colour "#80ff0000" has its alpha first: 80 is 128 of 255 and lands in color[3], while ff
    // is the red part and becomes 1.0 in color[0].
    EXPECT_DOUBLE_EQ(liver.color[0], 1.0);
    EXPECT_NEAR(liver.color[3], 128.0 / 255.0, 1e-9);
    // Reading also selects the first layer of each kind; the minimal description below shows that
    // without layers there is no active index.
    EXPECT_EQ(project->activePixelwiseIndex(), 0u);
    ASSERT_EQ(project->geometricAnnotationLayers().size(), 1u);
    // Index 0 is already the label from the text, as the annotation layer is checked without a
    // Background in front. The number 0 under "geometry" stands for Landmark.
    EXPECT_EQ(project->geometricAnnotationLayers()[0]->types()[0].kind,
              GeometricAnnotationKind::Landmark);
    EXPECT_EQ(project->activeGeometricAnnotationsIndex(), 0u);

    ASSERT_EQ(project->tagSystem().tagTypes().size(), 1u);
    EXPECT_EQ(project->tagSystem().tagTypes()[0].kind, TagType::Enum);
}

// Leaves out every optional key and gives a revision that is not a whole number. The 2.5 is
// neither rounded nor refused: the revision ends up as 0, and reading still succeeds.
TEST(ProjectJsonTest, DefaultsForAMinimalDescription)
{
    auto project = freshProject();
    ASSERT_EQ(Project::fromJson(
                  parse(R"({"name": "n", "revision": 2.5, "layers": [], "tags": []})"), *project),
              std::nullopt);
    EXPECT_EQ(project->settings().revision, 0);
    EXPECT_TRUE(project->settings().internalDataStorage);
    EXPECT_TRUE(project->settings().groupingHierarchy.empty());
    EXPECT_FALSE(project->activePixelwiseIndex().has_value());
}

// One refused document and the complete message expected for it. Both pointers refer to string
// literals, so a row owns nothing.
struct ErrorRow
{
    const char *json;
    const char *error;
};

TEST(ProjectJsonTest, RefusedDocumentsNameTheirFault)
{
    // Each row breaks one thing and keeps what is read before it valid, so that the named fault is
    // the one reached. A label without "geometry" gets the same message as an unknown number, with
    // -1 in place of the 5. The row without "tags" must stay last, because it is read once more
    // after the loop.
    const ErrorRow rows[] = {
        {R"({"layers": [], "tags": []})", "Missing project name"},
        {R"({"name": "n", "meta_data": {"groupingHierachy": ["Patient", 3]}, "layers": [], "tags": []})",
         "The grouping meta-data must be an array of strings"},
        {R"({"name": "n", "tags": []})", "Missing segmentation layers"},
        {R"({"name": "n", "layers": [3], "tags": []})", "Invalid layer"},
        {R"({"name": "n", "layers": [{"id": 1, "type": 0, "labels": []}], "tags": []})",
         "Missing layer name"},
        {R"({"name": "n", "layers": [{"name": "a", "type": 0, "labels": []}], "tags": []})",
         "Missing layer id"},
        {R"({"name": "n", "layers": [{"id": 1, "name": "a", "labels": []}], "tags": []})",
         "Missing layer type"},
        {R"({"name": "n", "layers": [{"id": 1, "name": "a", "type": 1, "labels": []}], "tags": []})",
         "Unsupported layer type"},
        {R"({"name": "n", "layers": [{"id": 1, "name": "a", "type": 0}], "tags": []})",
         "Missing layer labels"},
        {R"({"name": "n", "layers": [{"id": 1, "name": "a", "type": 0, "labels": [1]}], "tags": []})",
         "Invalid layer label"},
        {R"({"name": "n", "layers": [{"id": 1, "name": "a", "type": 0, "labels": [
            {"name": "l", "color": "#ff0000", "value": 1}]}], "tags": []})",
         "Missing label id"},
        {R"({"name": "n", "layers": [{"id": 1, "name": "a", "type": 0, "labels": [
            {"id": 2, "name": "l", "color": "#ff0000"}]}], "tags": []})",
         "Missing label value"},
        {R"({"name": "n", "layers": [{"id": 1, "name": "a", "type": 0, "labels": [
            {"id": 2, "name": "l", "color": "nocolour", "value": 1}]}], "tags": []})",
         "Invalid color value for label"},
        {R"({"name": "n", "layers": [{"id": 1, "name": "a", "type": 3, "labels": [
            {"id": 2, "name": "l", "color": "#ff0000", "geometry": 5}]}], "tags": []})",
         "Invalid unsupported geometry 5"},
        {R"({"name": "n", "layers": [{"id": 1, "name": "a", "type": 3, "labels": [
            {"id": 2, "name": "l", "color": "#ff0000"}]}], "tags": []})",
         "Invalid unsupported geometry -1"},
        {R"({"name": "n", "layers": [{"id": 1, "name": "a", "type": 0, "labels": []}]})",
         "Missing tag types"},
    };
    for (const ErrorRow &row : rows) {
        auto project = freshProject();
        // An empty optional never equals a string, so a document that is accepted by mistake fails
        // here too. The streamed text tells which row it was.
        EXPECT_EQ(Project::fromJson(parse(row.json), *project), std::string(row.error)) << row.json;
    }
    // The layers read before the missing tags stay with the project.
    auto project = freshProject();
    // The message was already compared in the loop, so the result is dropped and just the side
    // effect counts: one layer was read before the tags were found missing.
    Project::fromJson(parse(rows[std::size(rows) - 1].json), *project);
    EXPECT_EQ(project->pixelwiseLayers().size(), 1u);
}

// These faults leave fromJson as exceptions instead of as a returned message, so a caller has to
// handle both. They are a storage entry that is no object, a negative storage id, an unknown
// storage type and a label value of 0.
TEST(ProjectJsonTest, MalformedStoragesAndLabelValuesThrow)
{
    const char *const thrown[] = {
        R"({"name": "n", "external_data_storage": [3], "layers": [], "tags": []})",
        R"({"name": "n", "external_data_storage": [{"id": -1, "type": "DICOMWEB", "url": "https://a"}], "layers": [], "tags": []})",
        R"({"name": "n", "external_data_storage": [{"id": 1, "type": "S3", "url": "https://a"}], "layers": [], "tags": []})",
        R"({"name": "n", "layers": [{"id": 1, "name": "a", "type": 0, "labels": [
            {"id": 2, "name": "l", "color": "#ff0000", "value": 0}]}], "tags": []})",
    };
    for (const char *json : thrown) {
        auto project = freshProject();
        EXPECT_THROW(Project::fromJson(parse(json), *project), std::runtime_error) << json;
    }
}

TEST(ProjectJsonTest, WritesTheServerShape)
{
    Project::Settings settings;
    settings.name = "Lungs";
    // The server id is taken from the end of this path: ".../projects/42" is written as "id": 42.
    settings.path = "https://server.example/api/v1/projects/42";
    settings.revision = 2;
    settings.groupingHierarchy = {"Patient"};
    settings.externalDataStorages.push_back(
        {3, ExternalDataStorageType::DicomWeb, Filesystem::Url("https://pacs/dicomweb")});

    std::vector<std::unique_ptr<PixelwiseLayer>> pixelwise;
    Project::PixelwiseLabelType three;
    three.id = 0;  // not assigned by the server yet: written without "id"
    three.name = "three";
    three.value = 3;
    three.color = {1.0, 0.0, 0.0, 0.5};
    // Copied from the first label, so name and colour stay "three" and red in the expected JSON;
    // the id and the value are what set the two apart.
    Project::PixelwiseLabelType seven = three;
    seven.id = 8;
    seven.value = 7;
    pixelwise.push_back(
        std::make_unique<PixelwiseLayer>("Organs", "15", std::vector{three, seven}));
    std::vector<std::unique_ptr<AnnotationLayer>> geometric;
    // The colour is left at its default, which is written as "#000000". BoundingBox is written as
    // geometry 1.
    Project::GeometricAnnotationType box;
    box.id = 2;
    box.name = "Box";
    box.kind = GeometricAnnotationKind::BoundingBox;
    geometric.push_back(std::make_unique<AnnotationLayer>("Boxes", "x1", std::vector{box}));

    // The three tags cover three kinds and three forms of id. The kind of this one is not set and
    // comes out as "type_" 0, and its empty id leaves the key out. The score has an id that is not
    // a decimal number and is read back as 0, and the "9" of the last becomes the number 9.
    TagType flag;
    flag.name = "Done";
    flag.id = "";
    TagType score;
    score.name = "Score";
    score.kind = TagType::Float;
    score.id = "ab";
    TagType quality;
    quality.name = "Quality";
    quality.kind = TagType::Enum;
    quality.id = "9";
    quality.appendNewEnumValue("good");

    const QJsonObject json
        = Project::toJson(settings, {flag, score, quality}, pixelwise, geometric);
    EXPECT_EQ(json.value("id").toInt(), 42);
    EXPECT_EQ(json.value("name").toString(), "Lungs");
    EXPECT_EQ(json.value("revision").toInt(), 2);
    EXPECT_TRUE(json.value("internal_data_storage").toBool());
    // Whole objects are compared here and for the layers: key order does not matter, but an extra
    // or missing key fails the test.
    EXPECT_EQ(json.value("external_data_storage").toArray()[0].toObject(),
              parse(R"({"id": 3, "type": "DICOMWEB", "url": "https://pacs/dicomweb"})"));
    EXPECT_EQ(json.value("meta_data").toObject(), parse(R"({"groupingHierachy": ["Patient"]})"));

    const QJsonArray layers = json.value("layers").toArray();
    // Pixelwise layers come first, then the geometric ones. The assertion guards the two indexed
    // accesses below.
    ASSERT_EQ(layers.size(), 2);
    // The Background is not written; alpha is not carried; a label id of 0 is left out.
    EXPECT_EQ(layers[0].toObject(), parse(R"({"id": 15, "name": "Organs", "type": 0, "labels": [
        {"type": 0, "name": "three", "color": "#ff0000", "value": 3},
        {"id": 8, "type": 0, "name": "three", "color": "#ff0000", "value": 7}]})"));
    // A layer id that is not a decimal number is written as 0.
    EXPECT_EQ(layers[1].toObject(), parse(R"({"id": 0, "name": "Boxes", "type": 3, "labels": [
        {"id": 2, "type": 3, "name": "Box", "color": "#000000", "geometry": 1}]})"));

    const QJsonArray tags = json.value("tags").toArray();
    ASSERT_EQ(tags.size(), 3);
    EXPECT_FALSE(tags[0].toObject().contains("id"));
    EXPECT_EQ(tags[0].toObject().value("type_").toInt(), 0);
    // The list of values belongs to the Enum kind; this tag must not even carry an empty one.
    EXPECT_FALSE(tags[0].toObject().contains("values"));
    EXPECT_EQ(tags[1].toObject().value("id").toInt(), 0);
    EXPECT_EQ(tags[1].toObject().value("type_").toInt(), 1);
    EXPECT_EQ(tags[2].toObject().value("id").toInt(), 9);
    EXPECT_EQ(tags[2].toObject().value("type_").toInt(), 2);
    EXPECT_EQ(tags[2].toObject().value("values").toArray(), QJsonArray{"good"});

    // A local folder has no server id; an empty name is refused.
    settings.path = "/data/project";
    // The settings from above are used again with another path, so the missing id is due to the
    // path alone.
    EXPECT_FALSE(Project::toJson(settings, {}, {}, {}).contains("id"));
    settings.name.clear();
    // Writing throws for an empty name, whereas reading a description without a name returns a
    // message.
    EXPECT_THROW(Project::toJson(settings, {}, {}, {}), std::runtime_error);
}

}  // namespace
}  // namespace Quarvex
