/*
 * Drives a remote project with hand-made server events and checks what each one changes, signals
 * and logs. The fixture sets up a fake server, loads the project from it and applies two events
 * that add datasets. It then attaches a signal spy, so tests see just the signals that they cause.
 * Each event carries a timestamp that must be greater than the last one applied, so tests count
 * upwards from the project's latest. An event may be refused for its content and still use up its
 * timestamp; only an event that comes too late leaves the count alone.
 */
#include "ProjectSignalSpy.h"
#include "dataset/DataDescriptor.h"
#include "io/LocalDataCache.h"
#include "network/Network.h"
#include "project/Project.h"

#include <Quarvex/Net/StaticAuthorizationProvider.h>
#include <Quarvex/Testing/FakeAnnotationServer.h>
#include <Quarvex/Testing/LogCapture.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <mutex>

namespace Quarvex::Testing {
namespace {

using Names = std::vector<std::string>;

// The data is wrapped in an object before parsing because it may be a bare value. For example,
// event("7", "10") gives {"data": 10, "type": "7"}, with the type as text.
QJsonObject event(const char *type, const char *data)
{
    const QJsonDocument document
        = QJsonDocument::fromJson(QByteArray("{\"data\":") + data + QByteArray("}"));
    QJsonObject object = document.object();
    // Catches a typing error in a test's own JSON, which would otherwise look like an event the
    // project refused.
    EXPECT_FALSE(document.isNull()) << data;
    object.insert(QStringLiteral("type"), QString::fromLatin1(type));
    return object;
}

// The name goes in without escaping, so it must not contain quotes or backslashes.
QString datasetJson(int id, const char *name)
{
    return QStringLiteral(R"({"id": %1, "name": "%2", "comments": "", "tags": [],
                              "annotated_layers": []})")
        .arg(id)
        .arg(QLatin1String(name));
}

/// A server project (project 4, signed in as user 9) with label layer "3", annotation layer
/// "7" and the datasets "10" and "11", its stream applied up to timestamp 2.
class ProjectRemoteEventsTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Set-up for the suite can run more than once in a process, for instance when tests are
        // repeated; the flag keeps the global curl initialisation to a single call.
        static std::once_flag once;
        std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
    }
    void SetUp() override
    {
        const int id = m_server.addProject(
            {{"id", 4},
             {"name", "Events"},
             {"layers",
              {{{"name", "Organs"},
                {"id", 3},
                {"type", 0},
                {"labels", {{{"name", "Lung"}, {"color", "#3ba7e0"}, {"value", 1}}}}},
               {{"name", "Marks"},
                {"id", 7},
                {"type", 3},
                {"labels",
                 {{{"name", "Tip"}, {"type", 3}, {"color", "#f2c94c"}, {"geometry", 0}}}}}}},
             {"tags", nlohmann::json::array()}});
        // The events below refer to project 4 by number, so a different id would make them miss.
        ASSERT_EQ(id, 4);
        m_server.setPermissions(id, nlohmann::json{{"user_id", 9},
                                                   {"can_delete ", true},
                                                   {"can_edit_config", true},
                                                   {"can_add_data", true},
                                                   {"can_edit_data", true},
                                                   {"can_delete_data", true},
                                                   {"can_annotate", true}});
        {
            // Kept alive for the whole load and released right after it, before any event is
            // applied.
            const Network::TransferHandleScope transfers;
            project = Project::loadRemoteProject(
                m_server.projectUrl(id), std::make_shared<Network::StaticAuthorizationProvider>());
        }
        // A freshly loaded project starts at 0, which makes 1 the first timestamp that leaves no
        // gap.
        ASSERT_EQ(project->latestEventTimestamp(), 0);
        // Datasets arrive through type "2" events, so this also fixes their order: "10" at index 0
        // and "11" at index 1. The temporary byte array lives until the end of the full
        // expression, long enough for event() to read it.
        ASSERT_TRUE(apply(1, event("2", datasetJson(10, "first").toUtf8().constData())));
        ASSERT_TRUE(apply(2, event("2", datasetJson(11, "second").toUtf8().constData())));
        // Attached last, so that the signals of the two additions are not in its record.
        spy = std::make_unique<ProjectSignalSpy>(*project);
    }

    bool apply(int timestamp, const QJsonObject &e)
    {
        return project->applyRemoteEvent(timestamp, e);
    }
    DataDescriptor &record(int index) const { return *project->descriptors()[index]; }

    // The order of these members matters when they are destroyed: the spy goes first, then the
    // project it watches, and the server last.
    FakeAnnotationServer m_server;
    std::unique_ptr<Project> project;
    std::unique_ptr<ProjectSignalSpy> spy;
};

// The latest timestamp is 2 here, so 3 is expected next. Equal or lower ones are refused, while
// higher ones are accepted even across a gap.
TEST_F(ProjectRemoteEventsTest, EventsApplyOnlyInStreamOrder)
{
    ASSERT_EQ(project->latestEventTimestamp(), 2);
    ASSERT_EQ(project->descriptors().size(), 2u);
    EXPECT_EQ(record(1).name(), QStringLiteral("second"));

    LogCapture log;
    // 2 repeats the last event and 1 is older still; both must leave the timestamp, the lock and
    // the signals untouched.
    for (const int refused : {2, 1}) {
        EXPECT_FALSE(apply(refused, event("7", "10"))) << refused;
        EXPECT_EQ(project->latestEventTimestamp(), 2);
    }
    EXPECT_TRUE(log.contains(Log::Error, "",
                             "Tried to apply event out-of-order, skipping. Expected 3 but got 1"));
    EXPECT_FALSE(record(0).lockedByOtherUser());
    EXPECT_EQ(spy->take(), Names{});

    // Type "7" locks the dataset and "8" unlocks it. This is the same event that was refused
    // above, so only its timestamp made the difference.
    EXPECT_TRUE(apply(3, event("7", "10")));
    EXPECT_TRUE(record(0).lockedByOtherUser());
    EXPECT_TRUE(apply(4, event("8", "10")));
    EXPECT_FALSE(record(0).lockedByOtherUser());
    EXPECT_EQ(spy->take(), (Names{"DescriptorModified", "DescriptorModified"}));

    // A gap (event 5 never came) warns once and does not stop the stream: 6 and 7 apply.
    EXPECT_TRUE(apply(6, event("7", "10")));
    EXPECT_TRUE(apply(7, event("8", "10")));
    EXPECT_EQ(project->latestEventTimestamp(), 7);
    // The jump from 4 to 6 adds one ServerMessage, ahead of the changes. Event 7 follows 6
    // directly and adds none.
    EXPECT_EQ(spy->take(), (Names{"ServerMessage", "DescriptorModified", "DescriptorModified"}));

    // A local project has no event stream, so even a fitting first timestamp is refused and the
    // count stays at 0.
    Project local(false, Project::Type::Local);
    EXPECT_FALSE(local.applyRemoteEvent(1, event("10", "0")));
    EXPECT_EQ(local.latestEventTimestamp(), 0);
}

TEST_F(ProjectRemoteEventsTest, EachEventTypeChangesItsRecordOrWarns)
{
    struct Case
    {
        const char *type;
        const char *data;
        // The expected return value. False means the event had no effect on the data, not that its
        // timestamp was refused.
        bool applied;
        // The exact signals in their order; an empty list demands that there be none.
        Names signals;
        const char *logged;  ///< error or warning text, or null
    };
    // The rows share one project and build on each other, so their order matters. The first "6"
    // event gives dataset 10 label data and signals a modified record; the same event again finds
    // the data there and reports only a changed label map. The repeated "9" event likewise signals
    // nothing. A "12" event concerns this project only when both the user (9) and the project (4)
    // match.
    const Case cases[] = {
        {"1", R"({"added_tags": [], "changed_layers": []})", true, {}, nullptr},
        {"1", R"({"deleted_tags": [{"id": 1}]})", true, {"ServerMessage"}, "Project changed event"},
        {"10", "null", true, {"ServerMessage"}, nullptr},
        {"12", R"({"user_id": 9, "project_id": 4})", true, {"ServerMessage"}, nullptr},
        {"12", R"({"user_id": 8, "project_id": 4})", true, {}, nullptr},
        {"12", R"({"user_id": 9, "project_id": 5})", true, {}, nullptr},
        {"2",
         R"({"id": 10, "name": "again", "comments": "", "tags": [], "annotated_layers": []})",
         false,
         {},
         "A dataset with that ID already exists"},
        {"3",
         R"({"id": 11, "name": "renamed", "comments": "", "tags": [], "annotated_layers": []})",
         true,
         {"DescriptorModified"},
         nullptr},
        {"3",
         R"({"id": 99, "name": "x", "comments": "", "tags": [], "annotated_layers": []})",
         false,
         {},
         "No known datasets with that ID"},
        {"5", "11", true, {"ThumbnailChanged"}, nullptr},
        {"5", "99", false, {}, "Invalid dataset id"},
        {"6",
         R"({"dataset_id": 10, "layer_id": 3, "is_empty": false})",
         true,
         {"DescriptorModified", "LabelMapChanged"},
         nullptr},
        {"6",
         R"({"dataset_id": 10, "layer_id": 3, "is_empty": false})",
         true,
         {"LabelMapChanged"},
         nullptr},
        {"6",
         R"({"dataset_id": 10, "layer_id": 3, "is_empty": 0})",
         false,
         {},
         "Invalid event data"},
        {"6", R"({"dataset_id": 10, "layer_id": 8, "is_empty": true})", false, {}, "Unknown layer"},
        {"6",
         R"({"dataset_id": 98, "layer_id": 3, "is_empty": true})",
         false,
         {},
         "Unknown dataset"},
        {"9",
         R"({"dataset_id": 11, "layer_id": 7, "annotations": [{}]})",
         true,
         {"DescriptorModified"},
         nullptr},
        {"9", R"({"dataset_id": 11, "layer_id": 7, "annotations": [{}]})", true, {}, nullptr},
        {"7", R"("10")", false, {}, "Invalid event data"},
        {"11", "{}", false, {"ServerMessage"}, "Received unknown event with ID 11"},
    };
    int timestamp = project->latestEventTimestamp();
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.data);
        LogCapture log;
        // Counting up by one leaves no gaps, which would add a ServerMessage to the signals
        // expected here.
        EXPECT_EQ(apply(++timestamp, event(c.type, c.data)), c.applied);
        EXPECT_EQ(project->latestEventTimestamp(), timestamp) << "consumed in every case";
        EXPECT_EQ(spy->take(), c.signals);
        if (c.logged) {
            // The level is left open, as the table gives just the text and rows differ in how
            // severe they are.
            EXPECT_TRUE(log.contains(Log::Error, "", c.logged)
                        || log.contains(Log::Warning, "", c.logged)
                        || log.contains(Log::Info, "", c.logged));
        }
    }
    // The end state after all rows: the refused events in between have not undone what the
    // accepted ones set.
    EXPECT_EQ(record(1).name(), QStringLiteral("renamed"));
    EXPECT_TRUE(record(0).pixelwise(0)->hasData());
    EXPECT_TRUE(record(1).geometricAnnotations(0)->hasData());

    // A type given as a number is not the event's text: unknown, and still consumed.
    QJsonObject numeric = event("6", R"({"dataset_id": 10, "layer_id": 3, "is_empty": true})");
    // insert() replaces the text that event() put there under the same key.
    numeric.insert(QStringLiteral("type"), 6);
    EXPECT_FALSE(apply(++timestamp, numeric));
    EXPECT_EQ(spy->take(), Names{"ServerMessage"});
    // Had the event been applied, is_empty would have cleared the data that the rows above set.
    EXPECT_TRUE(record(0).pixelwise(0)->hasData());
}

// The spy records only that a message came; here the text is compared. Timestamps run without a
// gap, so no extra message appears between the four.
TEST_F(ProjectRemoteEventsTest, OutOfStepReasonsReachTheUser)
{
    std::vector<std::string> messages;
    project->signalServerMessage.connect(spy.get(),
                                         [&](std::string text) { messages.push_back(text); });
    int timestamp = project->latestEventTimestamp();
    apply(++timestamp, event("1", R"({"added_layers": [1]})"));
    apply(++timestamp, event("10", "{}"));
    apply(++timestamp, event("12", R"({"user_id": 9, "project_id": 4})"));
    apply(++timestamp, event("13", "{}"));
    EXPECT_EQ(messages,
              (std::vector<std::string>{
                  "The project configuration has been changed on the server.",
                  "The project has been deleted on the server.",
                  "Your permissions have changed on the server.",
                  "An unhandled event has occured, and the data shown is no longer synchronized "
                  "to the server."}));
}

// A deletion event must remove the record, announce it, and clear the cached file of that dataset
// alone.
TEST_F(ProjectRemoteEventsTest, DeletedDatasetLeavesTheListAndTheCache)
{
    const Filesystem::Directory cache = IO::standardLocalCacheDir();
    ASSERT_TRUE(cache.createRecursive());
    const QString cacheFolder = QString::fromStdString(cache.string());
    const std::string address = project->settings().path.toStdString();
    // The cache id is made from the dataset id and the project's address, so both are needed to
    // name the file the project will look for. Dataset 11 gets a file of the same form, to show
    // that the deletion does not spread.
    const QString cached = cacheFolder + "/0000000001_"
                           + QString::fromStdString(IO::makeCacheId("10", address)) + ".qvf";
    const QString other = cacheFolder + "/0000000001_"
                          + QString::fromStdString(IO::makeCacheId("11", address)) + ".qvf";
    // Empty files are enough, since the test asks only whether they exist.
    for (const QString &path : {cached, other}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }

    // Kept for comparing addresses; the record is gone once the event has been applied, so it must
    // not be dereferenced then.
    const DataDescriptor *deleted = &record(0);
    // Starts as true, so finding false afterwards proves both that the handler ran and that the
    // record was already off the list by then.
    bool listedWhenAnnounced = true;
    project->signalBeforeDescriptorDeleted.connect(spy.get(), [&](const DataDescriptor *d) {
        EXPECT_EQ(d, deleted);
        listedWhenAnnounced = project->findDescriptorFromID("10") != nullptr;
    });
    EXPECT_TRUE(apply(3, event("4", "10")));
    EXPECT_FALSE(listedWhenAnnounced);
    EXPECT_EQ(spy->take(), (Names{"BeforeDescriptorDeleted", "DescriptorsDeleted"}));
    ASSERT_EQ(project->descriptors().size(), 1u);
    EXPECT_EQ(record(0).identifier(), QStringLiteral("11"));
    EXPECT_FALSE(QFile::exists(cached));
    EXPECT_TRUE(QFile::exists(other));
    QFile::remove(other);

    // The second deletion finds no such dataset and returns false, yet timestamp 4 is used up.
    EXPECT_FALSE(apply(4, event("4", "10"))) << "already gone";
    EXPECT_EQ(project->latestEventTimestamp(), 4);
}

// The name is a number where text is required, so reading the object throws. The timestamp moves
// first, so a caller that catches the error can go on with the next event instead of meeting the
// same one again.
TEST_F(ProjectRemoteEventsTest, MalformedDatasetObjectThrowsAfterTheTimestampAdvanced)
{
    EXPECT_ANY_THROW(apply(3, event("3", R"({"id": 10, "name": 5})")));
    EXPECT_EQ(project->latestEventTimestamp(), 3);
    // A new dataset whose object is malformed leaves no half-built record behind.
    EXPECT_ANY_THROW(apply(4, event("2", R"({"id": 12, "name": 5})")));
    EXPECT_EQ(project->latestEventTimestamp(), 4);
    EXPECT_EQ(project->descriptors().size(), 2u);
    EXPECT_EQ(project->findDescriptorFromID("12"), nullptr);
}

}  // namespace
}  // namespace Quarvex::Testing
