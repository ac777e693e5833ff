/*
 * Exercises ThumbnailLoader both as a local loader that reads image files and as a remote one that
 * fetches from a loopback HTTP server. getThumbnail answers from the cache or queues a load whose
 * end is announced by the thumbnailLoaded signal, while getThumbnailBlocking hands the image
 * straight to its caller. Announcements carries the signals over to the test's thread, so a test
 * has to process events before it looks at them. Where order matters, the server holds back one
 * reply, which keeps the worker busy while more requests are queued.
 */
#include "project/ThumbnailLoader.h"

#include "network/Network.h"
#include "support/EventLoop.h"

#include <Quarvex/Net/StaticAuthorizationProvider.h>
#include <Quarvex/Testing/LoopbackHttpServer.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace Quarvex {
namespace {

using Network::StaticAuthorizationProvider;

// In an 8-bit grey image the fill value is the pixel value itself, so tests can look for it again
// after loading.
QImage greyImage(int width, int height, int value)
{
    QImage image(width, height, QImage::Format_Grayscale8);
    image.fill(value);
    return image;
}

std::string pngBytes(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // The format is named because a buffer has no file suffix to derive it from.
    image.save(&buffer, "png");
    return bytes.toStdString();
}

/// Collects the loader's announcements on the test's thread through a queued connection.
class Announcements : public QObject
{
public:
    explicit Announcements(ThumbnailLoader &loader)
    {
        // Passing this as context runs the lambda on the thread this object lives in. Being
        // queued, even a signal emitted on that same thread is recorded only once events are
        // processed.
        connect(
            &loader, &ThumbnailLoader::thumbnailLoaded, this,
            [this](const QString &path, const QString &id) {
                paths.push_back(path.toStdString());
                ids.push_back(id.toStdString());
            },
            Qt::QueuedConnection);
    }

    /// Processes events until `count` announcements arrived.
    void waitFor(std::size_t count)
    {
        // Returns as soon as enough have arrived, so it cannot show that no more will follow;
        // tests compare the ids afterwards.
        Testing::processEventsUntil([&] { return paths.size() >= count; });
    }

    // Both lists grow together, one entry per announcement. They are touched only on the thread
    // that processes events and need no lock.
    std::vector<std::string> paths;
    std::vector<std::string> ids;
};

/// A remote loader against a loopback server whose "/gate.png" reply waits until the test opens
/// it, so that requests can be queued while the worker is busy.
class RemoteThumbnailLoaderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_server.on("GET", "/gate.png", [this](const Testing::HttpRequest &) {
            // The limit of 60 s lets a test that never opens the gate end instead of hanging.
            m_server.waitUntil([this] { return m_gateOpen.load(); }, std::chrono::seconds(60));
            return reply();
        });
        m_server.on("GET", "/t/.*", [](const Testing::HttpRequest &) { return reply(); });
        // The token is registered for the server's base URL; the requests are later expected to
        // carry it as "Bearer token".
        m_provider->addAuthorization(m_server.baseUrl(), "token");
        m_loader.setAuthProvider(m_provider);
    }

    static Testing::HttpReply reply()
    {
        Testing::HttpReply r;
        r.body = pngBytes(greyImage(4, 4, 9));
        r.contentType = "image/png";
        return r;
    }

    QString url(const std::string &path) const
    {
        return QString::fromStdString(m_server.url(path));
    }

    // The flag changes under the server's state lock, so a handler cannot check it, miss the
    // notification and then go to sleep. The lock is given up before the waiters are woken.
    void openGate()
    {
        {
            auto lock = m_server.lockState();
            m_gateOpen = true;
        }
        m_server.notifyStateChanged();
    }

    std::vector<std::string> servedPaths() const
    {
        std::vector<std::string> paths;
        for (const auto &request : m_server.requests())
            paths.push_back(request.path);
        return paths;
    }

    Testing::LoopbackHttpServer m_server;
    // Set by the test's thread and read by the handler that holds the reply.
    std::atomic<bool> m_gateOpen{false};
    std::shared_ptr<StaticAuthorizationProvider> m_provider
        = std::make_shared<StaticAuthorizationProvider>();
    // Declared last and so destroyed first: the server, the gate flag and the provider are still
    // there while the loader finishes.
    ThumbnailLoader m_loader{1, true};
};

TEST_F(RemoteThumbnailLoaderTest, NewestRequestIsServedFirstAndLoadLastWaits)
{
    Announcements announcements(m_loader);
    EXPECT_FALSE(m_loader.getThumbnail(url("/gate.png"), "gate", false, ThumbnailLoader::LoadNext));
    // Without this wait the worker might not have picked up the gate request yet, and the ones
    // below could overtake it.
    ASSERT_TRUE(m_server.waitForRequestCount(1));
    // With the worker held, a, last and b are queued in that order. LoadNext puts a request in
    // front and LoadLast at the back, which gives b, a, last. DoNotLoad queues nothing.
    m_loader.getThumbnail(url("/t/a.png"), "a", false, ThumbnailLoader::LoadNext);
    m_loader.getThumbnail(url("/t/last.png"), "last", false, ThumbnailLoader::LoadLast);
    m_loader.getThumbnail(url("/t/b.png"), "b", false, ThumbnailLoader::LoadNext);
    m_loader.getThumbnail(url("/t/never.png"), "never", false, ThumbnailLoader::DoNotLoad);
    openGate();
    announcements.waitFor(4);
    EXPECT_EQ(servedPaths(),
              (std::vector<std::string>{"/gate.png", "/t/b.png", "/t/a.png", "/t/last.png"}));
    EXPECT_EQ(announcements.ids, (std::vector<std::string>{"gate", "b", "a", "last"}));
    for (const auto &request : m_server.requests())
        EXPECT_EQ(request.header("Authorization"), std::optional<std::string>("Bearer token"));
    // Now cached: answered at once, without a request.
    EXPECT_TRUE(m_loader.getThumbnail(url("/t/a.png"), "a", false, ThumbnailLoader::DoNotLoad));
    // The earlier DoNotLoad call left nothing in the cache, and asking again still sends no
    // request.
    EXPECT_FALSE(
        m_loader.getThumbnail(url("/t/never.png"), "never", false, ThumbnailLoader::DoNotLoad));
    EXPECT_EQ(m_server.requestCount(), 4u);
}

TEST(ThumbnailLoaderDestruction, LoadInProgressFinishesAndQueuedRequestsAreDropped)
{
    Testing::LoopbackHttpServer server;
    std::atomic<bool> open{false};
    server.on("GET", "/.*", [&](const Testing::HttpRequest &) {
        server.waitUntil([&] { return open.load(); }, std::chrono::seconds(60));
        Testing::HttpReply r;
        r.body = pngBytes(greyImage(4, 4, 1));
        r.contentType = "image/png";
        return r;
    });
    auto provider = std::make_shared<StaticAuthorizationProvider>();
    provider->addAuthorization(server.baseUrl(), "token");
    // Held by pointer so that the test chooses the moment of destruction.
    auto loader = std::make_unique<ThumbnailLoader>(1, true);
    loader->setAuthProvider(provider);
    Announcements announcements(*loader);

    loader->getThumbnail(QString::fromStdString(server.url("/busy.png")), "busy", false,
                         ThumbnailLoader::LoadNext);
    // From here on the worker is inside the first load, so the nine requests below can only be
    // queued.
    ASSERT_TRUE(server.waitForRequestCount(1));
    for (int i = 0; i < 9; ++i)
        loader->getThumbnail(QString::fromStdString(server.url("/q" + std::to_string(i))),
                             QString::number(i), false, ThumbnailLoader::LoadNext);

    // The reply is released once this thread sleeps in the destructor's join, that is after
    // the stop was requested.
    const pid_t self = pid_t(syscall(SYS_gettid));
    // Keeps the releaser from acting on a sleep of this thread that came before the destruction.
    std::atomic<bool> destroying{false};
    std::thread releaser([&] {
        const std::string statPath = "/proc/self/task/" + std::to_string(self) + "/stat";
        while (true) {
            if (destroying) {
                std::ifstream stat(statPath);
                std::string text((std::istreambuf_iterator<char>(stat)), {});
                // The line reads like "123 (name) S ...", with the state letter two characters
                // after the closing bracket. The last bracket is searched for because the thread
                // name may contain one itself.
                const auto close = text.rfind(')');
                if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S')
                    break;
            }
            std::this_thread::yield();
        }
        {
            auto lock = server.lockState();
            open = true;
        }
        server.notifyStateChanged();
    });
    destroying = true;
    loader.reset();
    // The releaser uses the server and both flags by reference, so it must end before they go out
    // of scope.
    releaser.join();

    // The announcement was queued to the receiver while this thread was blocked, and is delivered
    // although the loader is gone.
    announcements.waitFor(1);
    // One more round, so that an announcement for a dropped request would turn up before the ids
    // are compared.
    QCoreApplication::processEvents();
    EXPECT_EQ(announcements.ids, std::vector<std::string>{"busy"});
    EXPECT_EQ(server.requestCount(), 1u);
}

class LocalThumbnailLoaderTest : public ::testing::Test
{
protected:
    QString write(const std::string &name, const QImage &image)
    {
        const QString path = QString::fromStdString(m_dir.file(name));
        // An ASSERT cannot be used in a function that returns a value, so a failed save is
        // recorded and the test goes on.
        EXPECT_TRUE(image.save(path, "png"));
        return path;
    }

    // Each test gets its own fixture and thus its own directory, so file names may repeat between
    // tests.
    Testing::TemporaryDirectory m_dir{"qvx-thumbnails"};
};

TEST_F(LocalThumbnailLoaderTest, LabelMapThumbnailsGetTheGreyRampAndDatasetsStayGrey)
{
    const QString path = write("labels.png", greyImage(8, 8, 5));
    ThumbnailLoader loader(1, false);
    const auto asLabels = loader.getThumbnailBlocking(path, true);
    ASSERT_TRUE(asLabels);
    EXPECT_EQ(asLabels->format(), QImage::Format_Indexed8);
    // The grey value becomes the palette index unchanged. Entry i is the grey (i, i, i) with alpha
    // 128, so pixel 5 shows as (5, 5, 5, 128).
    EXPECT_EQ(asLabels->pixelIndex(3, 3), 5);
    EXPECT_EQ(asLabels->color(5), qRgba(5, 5, 5, 128));
    EXPECT_EQ(asLabels->color(255), qRgba(255, 255, 255, 128));

    // Drops the cached label-map picture, so that the next call reads the file again with the
    // other flag.
    loader.removeThumbnail(path, "x");
    const auto asDataset = loader.getThumbnailBlocking(path, false);
    ASSERT_TRUE(asDataset);
    EXPECT_EQ(asDataset->format(), QImage::Format_Grayscale8);

    // A colour picture stays as it is, also as a label map.
    QImage colour(4, 4, QImage::Format_RGB32);
    colour.fill(Qt::red);
    const auto kept = loader.getThumbnailBlocking(write("colour.png", colour), true);
    ASSERT_TRUE(kept);
    // Only the indexed format is ruled out; which colour format the PNG reader picks does not
    // matter here.
    EXPECT_NE(kept->format(), QImage::Format_Indexed8);
}

TEST_F(LocalThumbnailLoaderTest, MissingFilesAndRepeatedRequests)
{
    const QString path = write("a.png", greyImage(8, 8, 1));
    ThumbnailLoader loader(1, false);
    Announcements announcements(loader);
    // A file that cannot be loaded is not announced, which is why "missing" is absent from the
    // expected ids.
    loader.getThumbnail(m_dir.file("missing.png").c_str(), "missing", false,
                        ThumbnailLoader::LoadNext);
    loader.getThumbnail(path, "first", false, ThumbnailLoader::LoadLast);
    // The worker may have cached the picture already: then the second request is answered at
    // once and queues nothing.
    const bool answeredAtOnce
        = loader.getThumbnail(path, "second", false, ThumbnailLoader::LoadLast).has_value();
    // Both outcomes of the race are valid. When the second request is queued, the same path is
    // announced once for each id.
    const std::vector<std::string> expected = answeredAtOnce
                                                  ? std::vector<std::string>{"first"}
                                                  : std::vector<std::string>{"first", "second"};
    announcements.waitFor(expected.size());
    EXPECT_EQ(announcements.ids, expected);
    EXPECT_FALSE(loader.getThumbnail(QString(), "empty", false, ThumbnailLoader::LoadNext));

    // Not cached: removing announces nothing; cached: announced on this thread at once.
    loader.removeThumbnail(m_dir.file("missing.png").c_str(), "missing");
    loader.removeThumbnail(path, "gone");
    // The extra one is "gone". It is already emitted, but the queued connection delivers it only
    // while events are processed.
    announcements.waitFor(expected.size() + 1);
    EXPECT_EQ(announcements.ids.back(), "gone");
    EXPECT_EQ(announcements.ids.size(), expected.size() + 1);
}

TEST_F(LocalThumbnailLoaderTest, CacheBudget)
{
    ThumbnailLoader loader(0, false);
    // Costs are counted in KiB and the minimum size in MiB, so a minimum of 1 gives 1024.
    EXPECT_EQ(loader.cacheMaxCost(), 100);
    loader.setCacheMinSize(1);
    EXPECT_EQ(loader.cacheMaxCost(), 1024);

    // 400 x 400 RGB32 pictures cost 625 KiB each.
    const auto picture = [] {
        // 400 x 400 pixels of 4 bytes make 640000 bytes, which is exactly 625 KiB.
        auto image = std::make_unique<QImage>(400, 400, QImage::Format_RGB32);
        image->fill(Qt::blue);
        return image;
    };
    // Room for 2048 KiB, enough for the three pictures with 3 x 625 = 1875.
    loader.setCacheOverrideSize(2);
    for (const char *name : {"a", "b", "c"}) {
        auto image = picture();
        loader.addThumbnail(name, name, image);
        // The loader takes the picture over and leaves the caller's pointer null.
        EXPECT_EQ(image, nullptr);
    }
    EXPECT_EQ(loader.cacheTotalCost(), 3 * 625);
    EXPECT_TRUE(loader.getThumbnail("a", "a", false, ThumbnailLoader::DoNotLoad));  // now newest
    // Zero lifts the override and the minimum of 1024 KiB applies again. Two pictures would need
    // 1250, so only the most recently used one, a, stays.
    loader.setCacheOverrideSize(0);
    EXPECT_EQ(loader.cacheTotalCost(), 625);
    EXPECT_TRUE(loader.getThumbnail("a", "a", false, ThumbnailLoader::DoNotLoad));
    EXPECT_FALSE(loader.getThumbnail("c", "c", false, ThumbnailLoader::DoNotLoad));

    // An image larger than the whole budget is returned but not kept.
    QImage big(1000, 1000, QImage::Format_RGB32);
    big.fill(Qt::green);
    const QString bigPath = write("big.png", big);
    EXPECT_TRUE(loader.getThumbnailBlocking(bigPath, false));
    EXPECT_FALSE(loader.getThumbnail(bigPath, "big", false, ThumbnailLoader::DoNotLoad));
}

TEST(ThumbnailLoaderAuth, ProviderIsIgnoredByLocalLoaders)
{
    Testing::LoopbackHttpServer server;
    server.on("GET", "/.*", [](const Testing::HttpRequest &) {
        // No content type is set, and the picture is still expected to load.
        Testing::HttpReply r;
        r.body = pngBytes(greyImage(2, 2, 3));
        return r;
    });
    auto provider = std::make_shared<StaticAuthorizationProvider>();
    ThumbnailLoader local(1, false);
    local.setAuthProvider(provider);
    // A local loader takes the URL for a file path and finds no such file, with or without a
    // provider.
    EXPECT_FALSE(local.getThumbnailBlocking(QString::fromStdString(server.url("/x.png")), false));
    ThumbnailLoader remote(1, true);
    EXPECT_FALSE(remote.getThumbnailBlocking(QString::fromStdString(server.url("/x.png")), false))
        << "without a provider nothing is requested";
    EXPECT_EQ(server.requestCount(), 0u);
    // The provider holds no token for this server; having one set is enough for the request to go
    // out.
    remote.setAuthProvider(provider);
    // Has to come before the blocking call, which needs the network manager on the calling thread,
    // and is paired with deinitManager below.
    Network::initManager();  // the request runs on this thread
    EXPECT_TRUE(remote.getThumbnailBlocking(QString::fromStdString(server.url("/x.png")), false));
    Network::deinitManager();
}

}  // namespace
}  // namespace Quarvex
