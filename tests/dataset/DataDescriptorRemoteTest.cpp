/*
 * Checks how a record is built from the JSON a server sends, and how requests to a server end
 * without a login. The first tests feed complete, minimal and faulty objects to
 * configureFromRemote() and compare the record's fields, its layer flags and the thrown messages.
 * The later ones call the record and the project's storage directly and expect a false result or
 * an error code together with a log line. A local project serves as the contrast: it stays silent
 * where the server logs, and reports Io where the server reports Refused.
 */
#include "DataDescriptorTestProject.h"
#include "dataset/DataDescriptor.h"
#include "dataset/DataDescriptorWriteBack.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Testing/LogCapture.h>

#include <QDateTime>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using namespace Quarvex;
using Quarvex::Testing::TestProject;

namespace {

// A syntax error is reported with its text but does not stop the test; the caller then gets an
// empty object.
QJsonObject parse(const char *text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(text), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text;
    return document.object();
}

// A server project with label-map layers "3" and "5" and annotation layer "7".
class DataDescriptorRemoteTest : public ::testing::Test
{
protected:
    // The layers exist before the record is made. Server layer 3 is pixelwise(0), layer 5 is
    // pixelwise(1) and layer 7 is geometricAnnotations(0), which is how the tests below address
    // them.
    DataDescriptorRemoteTest()
        : project(QStringLiteral("https://server/api/v1/projects/4"))
    {
        project.remote = true;
        project.addLabelLayer("3");
        project.addLabelLayer("5");
        project.addAnnotationLayer("7");
        record = DataDescriptor::fromRemoteDesc(project, QStringLiteral("17"));
    }

    TestProject project;
    // Declared after the project, so the record is destroyed before the project it was made for.
    std::unique_ptr<DataDescriptor> record;
};

TEST_F(DataDescriptorRemoteTest, MinimalObjectGivesAnOwnedSourceAndNoLayerData)
{
    ImageMetadata metadata = record->imageMetadata();
    // The object below has no "meta_data", so this width must still be there afterwards.
    metadata.width = 33;
    DataDescriptor::WriteBack(*record).setImageMetadata(metadata);
    record->configureFromRemote(parse(
        R"({"id": 17, "name": "chest", "comments": "", "tags": [], "annotated_layers": []})"));
    EXPECT_EQ(record->identifier(), QStringLiteral("17"));
    EXPECT_EQ(record->name(), QStringLiteral("chest"));
    // Without a "data_source" the record counts as one whose file the project itself owns.
    EXPECT_EQ(record->dataSource(), DataSource::ownedFileSource());
    EXPECT_EQ(record->imageMetadata().width, 33);
    EXPECT_FALSE(record->readonly());
    EXPECT_FALSE(record->pixelwise(0)->hasData());
    EXPECT_FALSE(record->geometricAnnotations(0)->hasData());
}

TEST_F(DataDescriptorRemoteTest, FullObjectFillsTheRecord)
{
    ViewerMetadata viewer = record->viewerMetadata();
    // The object sets "window_2d" but no 2D level, so this level must stay, whereas the preset
    // list is replaced as a whole.
    viewer.level2d = 60.0;
    viewer.windowingPresets = {{"old", 1.0, 2.0}};
    DataDescriptor::WriteBack(*record).setViewerMetadata(viewer);
    record->configureFromRemote(parse(R"({
        "id": 17, "name": "head", "comments": "note", "readonly": true,
        "import_time": "2024-01-31T10:00:00.250Z", "last_modified": "not a time",
        "data_source": {"path": "x", "loader": "IO.NiftiIo", "external_storage_id": 2,
                        "loader_options": {"location": "/srv", "filename": "a", "recursive": true}},
        "meta_data": {
            "dimensions": {"width": 512},
            "spacing": {"x": 0.5, "z": "2"},
            "image_number": 3, "byte_size": 3000000000, "pixel_type": 5126.5,
            "patient_name": "Doe^Jane", "grouping": ["P|||Jane", "S|||CT"],
            "viewer": {"window_2d": 400, "windowing_presets": [{"name": "bone", "window": 2000},
                                                               7]}},
        "tags": [], "annotated_layers": [3, 7]})"));
    const ImageMetadata &m = record->imageMetadata();
    EXPECT_EQ(record->comments(), QStringLiteral("note"));
    EXPECT_TRUE(record->readonly());
    EXPECT_EQ(record->importTime(),
              uint64_t(QDateTime::fromString(QStringLiteral("2024-01-31T10:00:00.250Z"),
                                             Qt::ISODateWithMs)
                           .toMSecsSinceEpoch()));
    // A time that cannot be parsed becomes 0 and does not raise an error.
    EXPECT_EQ(record->latestEditTime(), 0u);
    EXPECT_EQ(record->dataSource().loader, "IO.NiftiIo");
    // The location and file name are taken out of the loader options; other options such as
    // "recursive" stay.
    EXPECT_FALSE(record->dataSource().options.hasParam("location"));
    EXPECT_FALSE(record->dataSource().options.hasParam("filename"));
    EXPECT_TRUE(record->dataSource().options.hasParam("recursive"));
    EXPECT_EQ(m.width, 512);
    // Once "dimensions" is present, sizes it does not name read as 1, not as 0.
    EXPECT_EQ(m.height, 1);
    EXPECT_EQ(m.slices, 1);
    EXPECT_EQ(m.channels, 1);
    // The spacing for y is absent and the one for z is text, so both fall back to 1.0; a number in
    // quotes is not converted.
    EXPECT_EQ(m.spacing, Eigen::Vector3d(0.5, 1.0, 1.0));
    EXPECT_EQ(m.images, 3);
    EXPECT_EQ(m.byteSize, 0u);  // beyond the signed 32-bit range
    EXPECT_EQ(m.type, 0);       // not a whole number
    EXPECT_EQ(m.patientName, "Doe^Jane");
    EXPECT_EQ(m.grouping, (std::vector<std::string>{"P|||Jane", "S|||CT"}));
    EXPECT_EQ(record->viewerMetadata().window2d, 400.0);
    EXPECT_EQ(record->viewerMetadata().level2d, 60.0);
    // A preset without a level gets 0. An entry that is no object, here the 7, is kept as an empty
    // preset, so the list still has two entries.
    EXPECT_EQ(record->viewerMetadata().windowingPresets,
              (std::vector<WindowLevelPreset>{{"bone", 2000.0, 0.0}, {"", 0.0, 0.0}}));
    // "annotated_layers" holds layer ids, not positions: 3 and 7 set the flags of the first label
    // layer and the annotation layer, and 5 stays unset.
    EXPECT_TRUE(record->pixelwise(0)->hasData());
    EXPECT_FALSE(record->pixelwise(1)->hasData());
    EXPECT_TRUE(record->geometricAnnotations(0)->hasData());
    EXPECT_TRUE(project.events.empty());  // flags are set without the modified signal
}

struct RemoteErrorCase
{
    const char *name;
    const char *json;
    const char *message;
    // True where the error must come before anything is written to the record; false makes no
    // claim about the fields already filled.
    bool recordUnchanged;
};

class DataDescriptorRemoteError : public DataDescriptorRemoteTest,
                                  public ::testing::WithParamInterface<RemoteErrorCase>
{
};

TEST_P(DataDescriptorRemoteError, ThrowsItsMessage)
{
    const RemoteErrorCase &c = GetParam();
    try {
        record->configureFromRemote(parse(c.json));
        // Reached only if no exception was thrown. An exception of another type passes the handler
        // and fails the test as well.
        FAIL() << "no error";
    } catch (const std::runtime_error &error) {
        EXPECT_STREQ(error.what(), c.message);
    }
    // Each object carries the name "n" and two of the cases marked true also carry a width of 4,
    // so a field written too early would show here.
    if (c.recordUnchanged) {
        EXPECT_TRUE(record->name().isEmpty());
        EXPECT_TRUE(record->dataSource().loader.empty());
        EXPECT_EQ(record->imageMetadata().width, 0);
    }
}

// The fields shared by the cases. Adjacent string literals are joined, so each case puts its
// opening brace and id in front and continues with a comma or the closing brace.
#define BASE R"("name": "n", "comments": "", "tags": [])"

// The first three cases break a field that is checked up front; grouping and layer ids are checked
// later. A layer id must be a whole number, and -1 is refused as well. The names go into the test
// names, for which GoogleTest wants letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, DataDescriptorRemoteError,
    ::testing::Values(
        RemoteErrorCase{"id_as_text", R"({"id": "17", )" BASE R"(, "annotated_layers": [],
                            "meta_data": {"dimensions": {"width": 4}}})",
                        "Unexpected descriptor fields", true},
        RemoteErrorCase{"no_annotated_layers", R"({"id": 17, )" BASE "}",
                        "Unexpected descriptor fields", true},
        RemoteErrorCase{"readonly_null",
                        R"({"id": 17, )" BASE R"(, "annotated_layers": [], "readonly": null,
                            "meta_data": {"dimensions": {"width": 4}}})",
                        "Invalid readOnly descriptor field", true},
        RemoteErrorCase{"grouping_with_number", R"({"id": 17, )" BASE R"(, "annotated_layers": [],
                            "meta_data": {"grouping": ["a", 2]}})",
                        "The grouping meta-data must be an array of strings", false},
        RemoteErrorCase{"fractional_layer_id",
                        R"({"id": 17, )" BASE R"(, "annotated_layers": [1.5]})",
                        "Invalid annotated layer id", false},
        RemoteErrorCase{"layer_id_minus_one",
                        R"({"id": 17, )" BASE R"(, "annotated_layers": [-1]})",
                        "Invalid annotated layer id", false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(DataDescriptorRemoteTest, UnsafeServerIdentifierIsRefused)
{
    // The identifier becomes part of file names, so one that means the parent folder is refused as
    // soon as the record is made.
    EXPECT_THROW(DataDescriptor::fromRemoteDesc(project, QStringLiteral("..")), std::runtime_error);
}

TEST_F(DataDescriptorRemoteTest, ViewerSettingsAreNotReportedAsSaved)
{
    Quarvex::Testing::LogCapture log;
    EXPECT_FALSE(record->saveViewerMetadataRemote());
    EXPECT_TRUE(log.contains(Log::Error, "", "Could not update dataset 'viewer' metadata"));

    TestProject local;
    // The same call on a local project also returns false, but there is no server to complain
    // about and so no log line.
    auto localRecord = DataDescriptor::fromRemoteDesc(local, QStringLiteral("1"));
    log.clear();
    EXPECT_FALSE(localRecord->saveViewerMetadataRemote());
    EXPECT_TRUE(log.entries().empty());
}

// Without a login the server storage refuses every write by its code, so that a caller can tell
// it from a failed transfer; the project folder does the same operations.
TEST_F(DataDescriptorRemoteTest, TheStoragePortAnswersWithCodes)
{
    Quarvex::Testing::LogCapture log;
    ProjectStorage &server = project.storage();
    const SharedImageSet empty;
    // The requests run while this array is being filled, one after another; the loop below only
    // looks at their results.
    const struct
    {
        const char *name;
        ProjectStorage::Result result;
        Error::Code code;
    } cases[] = {
        {"import_lock", server.locks().lockDataset(project, "17", "token"), Error::Code::Refused},
        {"image", server.files().saveImage(empty, "/x.qvf", nullptr), Error::Code::Refused},
        {"label_map", server.saveLabelMap(project, "3", "17", empty, true, "token", nullptr),
         Error::Code::Refused},
        {"annotations", server.saveLayerAnnotations(project, "7", "17", {}, true, "token"),
         Error::Code::Refused},
        {"thumbnail",
         server.saveDatasetThumbnail(project, "17", QImage(4, 4, QImage::Format_RGB32)),
         Error::Code::Refused},
        {"release_without_login", server.locks().releaseDatasetLock(project, "17", "token"),
         Error::Code::Refused},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Stops the test here if an operation succeeded, since there would be no error to read on
        // the next line.
        ASSERT_FALSE(c.result);
        EXPECT_EQ(c.result.error().code, c.code);
    }
    // The update has two steps: prepareRecordUpdate() returns a callable, and calling it yields
    // the result.
    const auto edit
        = server.prepareRecordUpdate(project, "17", ProjectStorage::RecordField::Name, {})(nullptr);
    ASSERT_FALSE(edit);
    EXPECT_EQ(edit.error().code, Error::Code::Refused);
    EXPECT_TRUE(log.contains(Log::Error, "", "Could not update dataset 'name'"));
    const auto labelMap = server.loadLabelMap(project, "3", "17", nullptr);
    ASSERT_FALSE(labelMap);
    EXPECT_EQ(labelMap.error().code, Error::Code::Refused);

    // A folder that cannot be written is an Io failure.
    TestProject local(QStringLiteral("/proc/no-such-project"));
    // On Linux new folders cannot be created under /proc, not even by root, so the write fails
    // whatever rights the test runs with.
    const auto thumbnail
        = local.storage().saveDatasetThumbnail(local, "1", QImage(4, 4, QImage::Format_RGB32));
    ASSERT_FALSE(thumbnail);
    EXPECT_EQ(thumbnail.error().code, Error::Code::Io);
}

}  // namespace
