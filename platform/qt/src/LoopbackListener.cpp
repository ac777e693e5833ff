/*
 * Accepts TCP connections on the loopback address and hands each to a handler as a self-deleting
 * object that collects the received bytes and sends an answer. The sockets are non-blocking and
 * driven by QSocketNotifier: a readable connection leads to readAvailable() and the receive
 * handler, which may call answerAndClose(). From there writePending() sends until nothing is left
 * and goes through finish() to abort(), where the connection ends. In both classes m_socket is -1
 * once closed.
 */
#include "LoopbackListener.h"

#include <QSocketNotifier>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace Quarvex::Network {

LoopbackConnection::LoopbackConnection(int socket, QObject *parent)
    : QObject(parent)
    , m_socket(socket)
{
    m_readable = new QSocketNotifier(m_socket, QSocketNotifier::Read, this);
    connect(m_readable, &QSocketNotifier::activated, this, [this] { readAvailable(); });
    m_writable = new QSocketNotifier(m_socket, QSocketNotifier::Write, this);
    // A socket with room in its send buffer reports writable all the time, so this notifier stays
    // off until a send finds the buffer full.
    m_writable->setEnabled(false);
    connect(m_writable, &QSocketNotifier::activated, this, [this] { writePending(); });
}

LoopbackConnection::~LoopbackConnection()
{
    if (m_socket >= 0)
        ::close(m_socket);
}

void LoopbackConnection::readAvailable()
{
    if (m_socket < 0)
        return;
    bool more = false;
    bool hungUp = false;
    char buffer[4096];
    // The size is tested before each read, so the last one may pass the limit: 65535 bytes held
    // plus a full 4096 gives 69631.
    while (m_received.size() < limit) {
        const ssize_t got = ::recv(m_socket, buffer, sizeof buffer, 0);
        if (got > 0) {
            m_received.append(buffer, int(got));
            more = true;
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        // 0: the peer hung up; an error other than "nothing more now" ends the connection too.
        hungUp = got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        break;
    }
    // Bytes left unread in the socket would make the notifier fire again and again.
    if (m_received.size() >= limit)
        m_readable->setEnabled(false);
    if (more && m_onReceived)
        m_onReceived();
    // The handler may have answered or aborted by now; the members are still valid then, since
    // abort() only schedules the deletion. With bytes pending, writePending() ends the connection
    // instead.
    if (hungUp && m_socket >= 0 && m_pending.isEmpty())
        abort();
}

void LoopbackConnection::answerAndClose(const QByteArray &bytes)
{
    if (m_socket < 0)
        return;
    m_readable->setEnabled(false);
    m_onReceived = nullptr;
    m_pending += bytes;
    writePending();
}

void LoopbackConnection::writePending()
{
    while (!m_pending.isEmpty()) {
        const ssize_t sent
            = ::send(m_socket, m_pending.constData(), size_t(m_pending.size()), MSG_NOSIGNAL);
        if (sent > 0) {
            m_pending.remove(0, int(sent));
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        // The send buffer is full: the rest waits in m_pending until the notifier calls this
        // method again.
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            m_writable->setEnabled(true);
            return;
        }
        break;  // the peer is gone: nothing more can be sent
    }
    m_writable->setEnabled(false);
    finish();
}

void LoopbackConnection::finish()
{
    // The peer gets the end of the answer before the socket goes; bytes it sent meanwhile are
    // read away, so that closing does not reset the connection under the answer.
    ::shutdown(m_socket, SHUT_WR);
    char buffer[4096];
    while (::recv(m_socket, buffer, sizeof buffer, 0) > 0) {
    }
    abort();
}

void LoopbackConnection::abort()
{
    if (m_socket < 0)
        return;
    m_readable->setEnabled(false);
    m_writable->setEnabled(false);
    ::close(m_socket);
    // Keeps the destructor and a second abort() from closing a descriptor number the system may
    // have given out again.
    m_socket = -1;
    m_onReceived = nullptr;
    deleteLater();
}

LoopbackListener::LoopbackListener(QObject *parent)
    : QObject(parent)
{
}

LoopbackListener::~LoopbackListener()
{
    close();
}

bool LoopbackListener::listen()
{
    close();
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (socket < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose; getsockname() below reads back which one it took.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(socket, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0
        || ::listen(socket, 16) != 0
        || ::getsockname(socket, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        ::close(socket);
        return false;
    }
    m_socket = socket;
    m_port = ntohs(address.sin_port);
    m_acceptable = new QSocketNotifier(m_socket, QSocketNotifier::Read, this);
    connect(m_acceptable, &QSocketNotifier::activated, this, [this] { acceptPending(); });
    return true;
}

void LoopbackListener::close()
{
    if (m_socket < 0)
        return;
    // The notifier goes before its descriptor is closed, so it does not watch a closed or reused
    // number. m_port keeps its last value.
    delete m_acceptable;
    m_acceptable = nullptr;
    ::close(m_socket);
    m_socket = -1;
}

void LoopbackListener::acceptPending()
{
    while (m_socket >= 0) {
        const int connection = ::accept4(m_socket, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (connection < 0) {
            if (errno == EINTR)
                continue;
            return;  // nothing more waiting (or a connection that went before it was taken)
        }
        auto *accepted = new LoopbackConnection(connection, parent() ? parent() : this);
        if (m_onConnection)
            m_onConnection(accepted);
    }
}

}  // namespace Quarvex::Network
