#pragma once

#include <QCache>
#include <QImage>
#include <QObject>
#include <QString>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace Quarvex {

namespace Network {
class AuthorizationProvider;
}

/// Loads dataset and label-map thumbnails (files of a local project, or server addresses) on
/// one worker thread into a memory-bounded cache; the newest request is served first. Owned and
/// called by the GUI thread; receivers of thumbnailLoaded connect with a queued connection.
class ThumbnailLoader : public QObject
{
    Q_OBJECT

public:
    /// What a cache miss of getThumbnail() does.
    enum QueueOperation {
        DoNotLoad = 0,  ///< nothing is queued
        LoadNext = 1,   ///< served before everything queued so far
        LoadLast = 2,   ///< served after everything queued so far
    };

    /// One queued request: path (also the cache key), the caller's identifier, and whether
    /// the image is a label-map thumbnail.
    struct ToLoad
    {
        QString path;
        QString id;
        bool labelMap = false;
    };

    /// The minimum cache size in MiB (0 keeps a budget of 100 KiB); starts the worker.
    ThumbnailLoader(unsigned int cacheMinSizeMiB, bool remote);
    /// Lets a load in progress finish, drops the queued requests without loading or signals.
    ~ThumbnailLoader() override;
    ThumbnailLoader(const ThumbnailLoader &) = delete;
    ThumbnailLoader &operator=(const ThumbnailLoader &) = delete;

    /// Credentials for server addresses; ignored unless the loader is remote.
    void setAuthProvider(std::shared_ptr<Network::AuthorizationProvider> provider);
    void setCacheMinSize(unsigned int sizeMiB);
    void setCacheOverrideSize(unsigned int sizeMiB);

    /// The cached image at once, or nothing after queueing the request as `operation` says.
    /// Never waits for a load.
    std::optional<QImage> getThumbnail(const QString &path, const QString &id, bool labelMap,
                                       QueueOperation operation);
    /// Loads now on the calling thread (and caches); emits nothing.
    std::optional<QImage> getThumbnailBlocking(const QString &path, bool labelMap);
    /// Caches an image the caller made and announces it; nothing for an empty path or image.
    void addThumbnail(const QString &path, const QString &id, std::unique_ptr<QImage> &image);
    /// Drops the cached image and announces it; nothing when it is not cached.
    void removeThumbnail(const QString &path, const QString &id);
    /// Drops every pending request.
    void clearQueue();

    /// Cache budget in KiB.
    int cacheMaxCost() const;
    /// Cost of the cached images in KiB.
    int cacheTotalCost() const;

Q_SIGNALS:
    /// An image for path was loaded, put into the cache, or dropped from it. Emitted on the
    /// worker thread by loads and on the caller's thread otherwise.
    void thumbnailLoaded(QString path, QString id);

private:
    void setEffectiveCacheSize();
    void processLoop();
    static int costOf(const QImage &image);

    const bool m_remote;
    unsigned int m_cacheMinSize = 0;
    unsigned int m_cacheOverrideSize = 0;
    mutable std::mutex m_cacheMutex;
    QCache<QString, QImage> m_cache;
    std::mutex m_authMutex;
    std::shared_ptr<Network::AuthorizationProvider> m_authProvider;
    std::mutex m_queueMutex;
    bool m_stopRequested = false;
    std::condition_variable m_queueCondition;
    std::vector<ToLoad> m_queue;
    std::thread m_worker;
};

}  // namespace Quarvex
