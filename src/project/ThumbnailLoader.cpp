/*
 * Serves thumbnails from a cache keyed by path and loads missing ones on a worker thread, from
 * disk or from the server. getThumbnail() answers at once from the cache or queues a request; the
 * worker takes it, runs getThumbnailBlocking() and emits thumbnailLoaded, after which the same
 * call finds the image. Queue, cache and login provider each have their own mutex, and none is
 * held during a load.
 */
#include "project/ThumbnailLoader.h"

#include "network/Network.h"

#include <Quarvex/Core/Threading.h>
#include <Quarvex/Core/Url.h>

#include <QFileInfo>

#include <algorithm>

namespace Quarvex {

namespace {

/// Label-map thumbnails in 8-bit grey are shown as a half-transparent grey ramp.
const QVector<QRgb> &defaultTable()
{
    // Built once, on first use; the initialisation of a local static is thread-safe. Entry 200 is
    // the grey (200, 200, 200) with alpha 128 of 255.
    static const QVector<QRgb> table = [] {
        QVector<QRgb> colors(256);
        for (int i = 0; i < 256; ++i)
            colors[i] = qRgba(i, i, i, 128);
        return colors;
    }();
    return table;
}

}  // namespace

ThumbnailLoader::ThumbnailLoader(unsigned int cacheMinSizeMiB, bool remote)
    : m_remote(remote)
{
    setCacheMinSize(cacheMinSizeMiB);
    // Started last, when the cache has its size.
    m_worker = std::thread([this] {
        Threading::setCurrentThreadName("ThumbnailLoader");
        processLoop();
    });
}

ThumbnailLoader::~ThumbnailLoader()
{
    {
        const std::lock_guard lock(m_queueMutex);
        // Set under the mutex, so the worker cannot miss it between testing its condition and
        // going to sleep. The lock is released before join(), because the worker needs it to wake
        // up. A load in progress is completed first; requests still queued are dropped.
        m_stopRequested = true;
    }
    m_queueCondition.notify_all();
    m_worker.join();
}

void ThumbnailLoader::setAuthProvider(std::shared_ptr<Network::AuthorizationProvider> provider)
{
    if (!m_remote)
        return;
    const std::lock_guard lock(m_authMutex);
    m_authProvider = std::move(provider);
}

void ThumbnailLoader::setCacheMinSize(unsigned int sizeMiB)
{
    if (sizeMiB == m_cacheMinSize)
        return;
    m_cacheMinSize = sizeMiB;
    setEffectiveCacheSize();
}

void ThumbnailLoader::setCacheOverrideSize(unsigned int sizeMiB)
{
    if (sizeMiB == m_cacheOverrideSize)
        return;
    m_cacheOverrideSize = sizeMiB;
    setEffectiveCacheSize();
}

void ThumbnailLoader::setEffectiveCacheSize()
{
    // The budget is a signed number of KiB: sizes beyond it are held at the largest that fits.
    const unsigned int sizeMiB = std::min(std::max(m_cacheMinSize, m_cacheOverrideSize), 2097151u);
    const std::lock_guard lock(m_cacheMutex);
    // The limit is 2097151 because 2097151 * 1024 = 2147482624 still fits an int, and one MiB more
    // would not.
    m_cache.setMaxCost(int(sizeMiB) * 1024);
}

int ThumbnailLoader::cacheMaxCost() const
{
    const std::lock_guard lock(m_cacheMutex);
    return m_cache.maxCost();
}

int ThumbnailLoader::cacheTotalCost() const
{
    const std::lock_guard lock(m_cacheMutex);
    return m_cache.totalCost();
}

int ThumbnailLoader::costOf(const QImage &image)
{
    // In KiB, the unit of the cache's budget, rounded down: 256 x 256 pixels of 4 bytes cost 256.
    return image.bytesPerLine() * image.height() / 1024;
}

std::optional<QImage> ThumbnailLoader::getThumbnail(const QString &path, const QString &id,
                                                    bool labelMap, QueueOperation operation)
{
    if (path.isEmpty())
        return std::nullopt;
    {
        const std::lock_guard lock(m_cacheMutex);
        if (const QImage *cached = m_cache.object(path))
            return *cached;
    }
    if (operation == DoNotLoad)
        return std::nullopt;
    {
        const std::lock_guard lock(m_queueMutex);
        // The worker takes from the back. With a, b queued, LoadNext for c gives a, b, c and c is
        // loaded next; otherwise c, a, b, and c comes last.
        if (operation == LoadNext)
            m_queue.push_back({path, id, labelMap});
        else
            m_queue.insert(m_queue.begin(), {path, id, labelMap});
    }
    m_queueCondition.notify_one();
    return std::nullopt;
}

std::optional<QImage> ThumbnailLoader::getThumbnailBlocking(const QString &path, bool labelMap)
{
    if (path.isEmpty())
        return std::nullopt;
    {
        const std::lock_guard lock(m_cacheMutex);
        if (const QImage *cached = m_cache.object(path))
            return *cached;
    }
    QImage image;
    if (!m_remote) {
        // A named pipe in the project's folder would block the worker, and with it the window
        // that ends it: only regular files are read.
        if (QFileInfo(path).isFile())
            image = QImage(path);
    } else {
        std::shared_ptr<Network::AuthorizationProvider> provider;
        {
            // Only the pointer is copied under the lock. The copy keeps the provider alive during
            // the download even if setAuthProvider() replaces it.
            const std::lock_guard lock(m_authMutex);
            provider = m_authProvider;
        }
        if (!provider)
            return std::nullopt;
        const std::unique_ptr<QImage> loaded
            = Network::loadThumbnail(Filesystem::Url(path.toUtf8().toStdString()), *provider);
        if (!loaded)
            return std::nullopt;
        image = *loaded;
    }
    if (image.isNull())
        return std::nullopt;
    if (labelMap && image.format() == QImage::Format_Grayscale8) {
        // Same bytes, read as indices into the grey ramp.
        image.reinterpretAsFormat(QImage::Format_Indexed8);
        image.setColorTable(defaultTable());
    }
    // Copied before the insertion, since the cache owns the inserted image and may delete it at
    // once if its cost exceeds the budget. The copy shares the pixels.
    const QImage result = image;
    const int cost = costOf(image);
    const std::lock_guard lock(m_cacheMutex);
    m_cache.insert(path, new QImage(std::move(image)), cost);
    return result;
}

void ThumbnailLoader::addThumbnail(const QString &path, const QString &id,
                                   std::unique_ptr<QImage> &image)
{
    if (!image || path.isEmpty())
        return;
    // Computed before release() empties the caller's pointer; the cache owns the image from then
    // on.
    const int cost = costOf(*image);
    const std::lock_guard lock(m_cacheMutex);
    m_cache.insert(path, image.release(), cost);
    Q_EMIT thumbnailLoaded(path, id);
}

void ThumbnailLoader::removeThumbnail(const QString &path, const QString &id)
{
    const std::lock_guard lock(m_cacheMutex);
    if (!m_cache.remove(path))
        return;
    Q_EMIT thumbnailLoaded(path, id);
}

void ThumbnailLoader::clearQueue()
{
    const std::lock_guard lock(m_queueMutex);
    // A request the worker has already taken is still loaded and announced.
    m_queue.clear();
}

void ThumbnailLoader::processLoop()
{
    if (m_remote)
        Network::initManager();
    while (true) {
        ToLoad request;
        {
            std::unique_lock lock(m_queueMutex);
            // The lock is held only while a request is taken, so others can queue more during a
            // load.
            m_queueCondition.wait(lock, [this] { return m_stopRequested || !m_queue.empty(); });
            if (m_stopRequested)
                break;
            request = std::move(m_queue.back());
            m_queue.pop_back();
        }
        // A failed load emits nothing. A path queued twice is found in the cache the second time
        // and just announced again.
        if (getThumbnailBlocking(request.path, request.labelMap))
            Q_EMIT thumbnailLoaded(request.path, request.id);
    }
    if (m_remote)
        Network::deinitManager();
}

}  // namespace Quarvex
