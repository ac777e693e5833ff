#include "plugin/ui/WorkspaceDatabase.h"

#include "PluginTestSupport.h"
#include "common/ui/ListManipulator.h"
#include "plugin/WorkspaceDatabaseStore.h"
#include "project/ui/Gallery.h"
#include "support/Controls.h"
#include "support/EventLoop.h"

#include <Quarvex/Algorithm/FactoryRegistry.h>
#include <Quarvex/Core/AtomicFile.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/HostShell/MainWindowBase.h>
#include <Quarvex/Testing/ModalResponder.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

namespace Quarvex {
namespace {

using Testing::control;

QByteArray databaseFileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class WorkspaceDatabaseTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        AtomicFile::setWriteHookForTesting({});
        qputenv("TEAMCITY_VERSION", "1");
        // Database windows ended by a test go now, not in a later test that looks for its own.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    QString folder() const { return QString::fromStdString(dir.path()) + "/db"; }
    Testing::TemporaryDirectory dir;
};

TEST_F(WorkspaceDatabaseTest, ANewDatabaseTakesTheLockAndASecondOpenerOnlyReads)
{
    QDir().mkpath(folder());
    QFile hidden(folder() + "/.hidden");
    ASSERT_TRUE(hidden.open(QIODevice::WriteOnly));  // hidden entries do not count
    hidden.close();
    auto first = std::make_unique<WorkspaceDatabaseStore>(folder());
    EXPECT_FALSE(first->isReadOnly());
    EXPECT_EQ(first->tagTypes().size(), 3u);
    EXPECT_EQ(first->tagTypes()[1].name, "Tag 2");
    EXPECT_TRUE(QFile::exists(folder() + "/lock"));
    EXPECT_TRUE(QDir(folder() + "/thumbnails").exists());
    EXPECT_TRUE(QDir(folder() + "/workspaces").exists());
    EXPECT_EQ(first->workspacePath("abc"), folder() + "/workspaces/abc.qws");

    auto entry = std::make_unique<WorkspaceItem>();
    entry->id = "id1";
    entry->name = "liver case";
    entry->tags = {TagValue::fromBool(true), TagValue::fromBool(false), TagValue::fromBool(true)};
    entry->dateAdded = 1700000000000ull;
    first->entries().push_back(std::move(entry));
    const QByteArray index = databaseFileBytes(folder() + "/db.xml");
    {
        // Opened while the first holds it: read-only, and closing it changes nothing.
        WorkspaceDatabaseStore second(folder() + "/");
        EXPECT_TRUE(second.isReadOnly());
        EXPECT_EQ(second.folderPath(), folder() + "/");
    }
    EXPECT_TRUE(QFile::exists(folder() + "/lock"));
    EXPECT_EQ(databaseFileBytes(folder() + "/db.xml"), index);

    first.reset();  // writes the index, gives the lock back
    EXPECT_FALSE(QFile::exists(folder() + "/lock"));
    WorkspaceDatabaseStore reopened(folder());
    EXPECT_FALSE(reopened.isReadOnly());
    ASSERT_EQ(reopened.entries().size(), 1u);
    EXPECT_EQ(reopened.entries()[0]->name, "liver case");
    EXPECT_TRUE(reopened.entries()[0]->tags[2].asBool());
    EXPECT_EQ(reopened.entries()[0]->dateAdded, 1700000000000ull);
    EXPECT_EQ(reopened.tagTypes()[0].color, WorkspaceDatabaseStore(folder()).tagTypes()[0].color);
}

// An index from elsewhere names an entry whose id leads out of the folder: the entry is
// dropped, so deleting entries can never remove files outside the database.
TEST_F(WorkspaceDatabaseTest, AnEntryWhoseIdLeavesTheFolderIsDropped)
{
    {
        WorkspaceDatabaseStore store(folder());
        for (const char *id : {"../../escape", "kept"}) {
            auto entry = std::make_unique<WorkspaceItem>();
            entry->id = id;
            entry->name = id;
            entry->tags.assign(store.tagTypes().size(), TagValue::fromBool(false));
            store.entries().push_back(std::move(entry));
        }
    }
    WorkspaceDatabaseStore reopened(folder());
    ASSERT_EQ(reopened.entries().size(), 1u);
    EXPECT_EQ(reopened.entries()[0]->id, "kept");
}

TEST_F(WorkspaceDatabaseTest, FoldersThatAreNoDatabaseAreRefused)
{
    QDir().mkpath(folder());
    QFile other(folder() + "/notes.txt");
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.close();
    try {
        WorkspaceDatabaseStore store(folder());
        FAIL() << "opened";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "This directory is not empty");
    }
    EXPECT_FALSE(QFile::exists(folder() + "/db.xml"));
    EXPECT_THROW(WorkspaceDatabaseStore{QString()}, std::runtime_error);
}

// The window over a host: saving the host's state adds a tile with its files, filtering counts,
// and a saved replay runs in the host again. A failing index write at closing is shown and
// keeps the old index.
TEST_F(WorkspaceDatabaseTest, TheWindowSavesFiltersRunsAndReportsAFailedIndexWrite)
{
    ASSERT_TRUE(PluginTesting::loadTessplug());
    MainWindowBase host;
    host.resize(900, 600);
    host.show();
    auto pixels = TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UInt8, 32, 32, 8));
    for (std::size_t i = 0; i < pixels->elements(); ++i)
        pixels->pointer()[i] = uint8_t(i % 200);
    auto image = std::make_unique<SharedImageSet>(std::move(pixels));
    image->setName("Case 10");
    host.dataModel().add(std::move(image));
    host.selectData(host.dataModel().getAll());

    auto io = FactoryRegistry::get().instantiateIoAlgorithm("KX.WorkspaceDatabaseIO", {});
    ASSERT_NE(io, nullptr);
    io->setLocation(folder().toStdString());
    io->compute();
    ASSERT_EQ(io->status(), 0);
    WorkspaceDatabase *window = nullptr;
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *found = qobject_cast<WorkspaceDatabase *>(widget))
            window = found;
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(control<QLabel>(window, "LabelNbData")->text(), "0 datasets");

    ASSERT_TRUE(host.runAlgorithm("Base.Threshold"));  // the replay's step
    ASSERT_TRUE(window->saveWorkspace(true));
    ASSERT_TRUE(window->saveWorkspace(false));
    ASSERT_EQ(window->entries().size(), 2u);
    const WorkspaceItem &saved = *window->entries()[0];
    EXPECT_EQ(saved.name, "Case 10, Case 10 thresholded");
    EXPECT_EQ(saved.id.size(), 16);
    EXPECT_TRUE(QFile::exists(window->workspacePath(saved.id)));
    EXPECT_TRUE(QFile::exists(window->thumbPath(saved.id)));
    EXPECT_EQ(control<GalleryWidget<WorkspaceItem>>(window, "Gallery")->elements().size(), 2u);

    window->entries()[1]->name = "Case 2";
    window->refreshSortFilter();
    EXPECT_EQ(window->visibleEntries()[0]->name, "Case 2");  // numeric order: 2 before 10
    control<QLineEdit>(window, "TextFilter")->setText("CASE 1");
    EXPECT_EQ(control<QLabel>(window, "LabelNbData")->text(), "1/2 datasets");
    control<QLineEdit>(window, "TextFilter")->clear();

    // A failing workspace write adds no entry and is shown.
    qputenv("TEAMCITY_VERSION", "");
    AtomicFile::setWriteHookForTesting([](const std::string &target, size_t, size_t) {
        return target.find(".qws") == std::string::npos;
    });
    Testing::ModalResponder::instance()->accept(QStringLiteral("Workspace Database"));
    EXPECT_FALSE(window->saveWorkspace(false));
    EXPECT_EQ(window->entries().size(), 2u);
    AtomicFile::setWriteHookForTesting({});

    window->loadWorkspace(saved);
    EXPECT_EQ(host.dataModel().size(), 3);  // the threshold ran again

    // The index cannot be written at closing: the box shows, the old index stays readable.
    const QByteArray index = databaseFileBytes(folder() + "/db.xml");
    AtomicFile::setWriteHookForTesting([](const std::string &target, size_t, size_t) {
        return target.find("db.xml") == std::string::npos;
    });
    Testing::ModalResponder::instance()->accept(QStringLiteral("Workspace Database"));
    window->close();
    EXPECT_EQ(databaseFileBytes(folder() + "/db.xml"), index);
    AtomicFile::setWriteHookForTesting({});
    WorkspaceDatabaseStore reopened(folder());
    EXPECT_TRUE(reopened.entries().empty());
}

// A host deleted without being closed takes the database window with it: the index is written
// and no window is left holding the gone host (a later save through it would crash).
TEST_F(WorkspaceDatabaseTest, AHostDeletedWithoutClosingWritesTheIndexAndEndsTheWindow)
{
    ASSERT_TRUE(PluginTesting::loadTessplug());
    auto host = std::make_unique<MainWindowBase>();
    host->show();
    auto io = FactoryRegistry::get().instantiateIoAlgorithm("KX.WorkspaceDatabaseIO", {});
    ASSERT_NE(io, nullptr);
    io->setLocation(folder().toStdString());
    io->compute();
    const auto windows = [] {
        std::vector<QPointer<WorkspaceDatabase>> found;
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (auto *window = qobject_cast<WorkspaceDatabase *>(widget))
                found.emplace_back(window);
        return found;
    };
    ASSERT_EQ(windows().size(), 1u);
    QPointer<WorkspaceDatabase> window = windows().front();
    ASSERT_TRUE(window->saveWorkspace(false));

    host.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull());
    EXPECT_TRUE(windows().empty());
    WorkspaceDatabaseStore reopened(folder());
    EXPECT_EQ(reopened.entries().size(), 1u);
}

// The details panel shows the selected entry's picture at full height, above its details
// rather than under the table.
TEST_F(WorkspaceDatabaseTest, TheSelectedEntryShowsItsPictureAboveItsDetails)
{
    ASSERT_TRUE(PluginTesting::loadTessplug());
    MainWindowBase host;
    host.resize(900, 600);
    host.show();
    auto pixels = TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UInt8, 32, 32, 8));
    pixels->pointer()[0] = 200;
    host.dataModel().add(std::make_unique<SharedImageSet>(std::move(pixels)));
    host.selectData(host.dataModel().getAll());
    auto io = FactoryRegistry::get().instantiateIoAlgorithm("KX.WorkspaceDatabaseIO", {});
    ASSERT_NE(io, nullptr);
    io->setLocation(folder().toStdString());
    io->compute();
    WorkspaceDatabase *window = nullptr;
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *found = qobject_cast<WorkspaceDatabase *>(widget))
            window = found;
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(window->saveWorkspace(false));
    window->resize(1300, 800);
    window->selectEntries({window->entries()[0].get()});

    QWidget *panel = window->findChild<QWidget *>(QStringLiteral("PreviewPanel"));
    ASSERT_NE(panel, nullptr);
    QLabel *preview = panel->findChild<QLabel *>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_NE(preview, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([preview] { return !preview->pixmap(Qt::ReturnByValue).isNull(); },
                                Testing::kFailsafeMs));
    EXPECT_GE(preview->pixmap(Qt::ReturnByValue).height(), 200);
    EXPECT_LT(preview->geometry().bottom(),
              control<QTableWidget>(window, "PreviewTable")->geometry().top());
    window->close();
}

// The details table of the chosen entry: filling it for another entry changes no entry and
// builds each row once, a typed name renames the entry, and a tag type removal the user
// refuses puts the list back without asking again or touching the entries' tags.
TEST_F(WorkspaceDatabaseTest, DetailsTakeTypedNamesAndARefusedTagRemovalChangesNothing)
{
    ASSERT_TRUE(PluginTesting::loadTessplug());
    {
        WorkspaceDatabaseStore store(folder());
        for (const char *name : {"Case 2", "Case 10"}) {
            auto entry = std::make_unique<WorkspaceItem>();
            entry->id = QString::fromLatin1(name).remove(' ');
            entry->name = name;
            entry->tags.assign(store.tagTypes().size(), TagValue::fromBool(false));
            store.entries().push_back(std::move(entry));
        }
        store.entries()[0]->tags[0] = TagValue::fromBool(true);
    }
    auto *window = new WorkspaceDatabase(folder(), QSize(900, 600), nullptr, nullptr);
    window->setAttribute(Qt::WA_DeleteOnClose);
    ASSERT_EQ(window->entries().size(), 2u);
    WorkspaceItem &first = *window->entries()[0];
    WorkspaceItem &second = *window->entries()[1];
    QTableWidget *table = control<QTableWidget>(window, "PreviewTable");
    const auto keys = [table] {
        QStringList shown;
        for (int row = 0; row < table->rowCount(); ++row)
            shown << table->item(row, 0)->text();
        return shown;
    };
    const QStringList expectedKeys{"Name", "Time added", "Tags", "Comments", "Id", "Workspace"};

    window->selectEntries({&first});
    EXPECT_EQ(keys(), expectedKeys);
    EXPECT_EQ(table->item(0, 1)->text(), "Case 2");
    window->selectEntries({&second});
    EXPECT_EQ(keys(), expectedKeys);
    EXPECT_EQ(table->item(0, 1)->text(), "Case 10");
    EXPECT_EQ(first.name, "Case 2");
    EXPECT_EQ(second.name, "Case 10");

    table->item(0, 1)->setText("Case 1");
    EXPECT_EQ(second.name, "Case 1");
    EXPECT_EQ(first.name, "Case 2");
    ASSERT_EQ(window->visibleEntries().size(), 2u);
    EXPECT_EQ(window->visibleEntries()[0], &second);  // sorted by the new name

    auto *responder = Testing::ModalResponder::instance();
    responder->reset();
    responder->pressButton(QStringLiteral("tags of type"), QStringLiteral("Cancel"));
    std::vector<ListManipulator::TableRow> rows
        = control<ListManipulator>(window, "TagEditor")->rows();
    ASSERT_EQ(rows.size(), 3u);
    rows.erase(rows.begin());
    control<ListManipulator>(window, "TagEditor")->setRows(rows);
    EXPECT_EQ(responder->seen().size(), 1u);
    EXPECT_EQ(control<ListManipulator>(window, "TagEditor")->rows().size(), 3u);
    EXPECT_EQ(window->tagTypes().size(), 3u);
    EXPECT_TRUE(first.tags[0].asBool());
    window->close();
}

}  // namespace
}  // namespace Quarvex
