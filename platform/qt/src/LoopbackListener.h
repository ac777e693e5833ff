#pragma once

#include <QByteArray>
#include <QObject>

#include <cstdint>
#include <functional>

class QSocketNotifier;

namespace Quarvex::Network {

/// One connection a LoopbackListener accepted: what it received so far and a way to answer it.
/// It deletes itself (deleteLater) once the answer is out, once it was aborted and once the peer
/// hung up before an answer. GUI thread.
class LoopbackConnection final : public QObject
{
public:
    LoopbackConnection(int socket, QObject *parent);
    ~LoopbackConnection() override;

    /// Every byte received so far (reading stops at `limit` bytes).
    const QByteArray &received() const { return m_received; }
    /// Called whenever more bytes arrived.
    void onReceived(std::function<void()> handler) { m_onReceived = std::move(handler); }
    /// Sends `bytes`, then closes the connection; nothing more is read.
    void answerAndClose(const QByteArray &bytes);
    /// Closes the connection at once.
    void abort();

    /// The most a connection reads.
    static constexpr int limit = 64 * 1024;

private:
    void readAvailable();
    void writePending();
    void finish();

    int m_socket = -1;
    QSocketNotifier *m_readable = nullptr;
    QSocketNotifier *m_writable = nullptr;
    QByteArray m_received;
    QByteArray m_pending;
    std::function<void()> m_onReceived;
};

/// A TCP listener on 127.0.0.1 on a port the system chooses, on the GUI thread's event loop, for
/// the few plain requests a browser sends back to the application. Built on the system's sockets
/// so the library needs no network module of its own.
class LoopbackListener final : public QObject
{
public:
    explicit LoopbackListener(QObject *parent);
    ~LoopbackListener() override;

    /// Starts listening; false when no socket could be bound.
    bool listen();
    /// The port listened on; 0 before listen().
    std::uint16_t port() const { return m_port; }
    /// Called with each accepted connection. A connection is a child of the listener's parent,
    /// so it is answered also when the listener was closed and deleted meanwhile.
    void onConnection(std::function<void(LoopbackConnection *)> handler)
    {
        m_onConnection = std::move(handler);
    }
    /// Stops listening; connections already accepted stay.
    void close();

private:
    void acceptPending();

    int m_socket = -1;
    std::uint16_t m_port = 0;
    QSocketNotifier *m_acceptable = nullptr;
    std::function<void(LoopbackConnection *)> m_onConnection;
};

}  // namespace Quarvex::Network
