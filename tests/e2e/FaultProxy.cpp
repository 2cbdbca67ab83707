#include "FaultProxy.h"

#include <QDeadlineTimer>
#include <QLocalSocket>
#include <QTcpSocket>
#include <QTimer>
#include <deque>
#include <stdexcept>

// The proxy itself, living on the proxy's thread.
class FaultProxy::Engine : public QObject {
public:
    // The listening socket is a child, so that it moves to the proxy's thread with the engine.
    Engine(QHostAddress host, quint16 port, QString unixPath)
        : m_host(std::move(host)), m_targetPort(port), m_unixPath(std::move(unixPath)), m_server(this) {}
    ~Engine() override;

    void listen();
    quint16 port() const { return m_port; }
    void setMode(Mode mode);
    void setDelay(std::chrono::milliseconds delay) { m_delay = delay; }
    void cut();

private:
    // One proxied connection: the accepted client socket and the socket to the server.
    struct Link {
        std::unique_ptr<QTcpSocket> client;
        std::unique_ptr<QIODevice> server;
        // Bytes held back by a delay, per direction, in the order they came.
        std::deque<std::pair<QDeadlineTimer, QByteArray>> toClient, toServer;
    };

    // Writes what is due of the held-back bytes toward `to`, and waits for the rest.
    void release(Link *link, bool toServer);
    bool alive(const Link *link) const;

    void accept();
    void forward(Link &link, QIODevice &from, QIODevice &to);
    std::unique_ptr<Link> take(Link *link);
    // One side closed: what it sent last goes on, then the other side is closed in order.
    void finish(Link *link, QIODevice *closed);
    // Both sides aborted, as a network cut does.
    void drop(Link *link);

    QHostAddress m_host;
    quint16 m_targetPort = 0;
    QString m_unixPath;
    QTcpServer m_server;
    quint16 m_port = 0;
    Mode m_mode = Mode::Pass;
    std::chrono::milliseconds m_delay{0};
    std::vector<std::unique_ptr<Link>> m_links;
};

FaultProxy::FaultProxy(QHostAddress host, quint16 port) {
    m_engine = new Engine(std::move(host), port, QString());
    start();
}

FaultProxy::FaultProxy(QString unixPath) {
    m_engine = new Engine(QHostAddress(), 0, std::move(unixPath));
    start();
}

void FaultProxy::start() {
    m_engine->moveToThread(&m_thread);
    // Deleted on its own thread, once that thread's loop has ended.
    QObject::connect(&m_thread, &QThread::finished, m_engine, &QObject::deleteLater);
    m_thread.start();
    std::string failure;
    QMetaObject::invokeMethod(
        m_engine,
        [&] {
            try {
                m_engine->listen();
                m_port = m_engine->port();
            } catch (const std::exception &error) {
                failure = error.what();
            }
        },
        Qt::BlockingQueuedConnection);
    if (!failure.empty())
        throw std::runtime_error(failure);
}

FaultProxy::~FaultProxy() {
    m_thread.quit();
    m_thread.wait();
}

void FaultProxy::setMode(Mode mode) {
    QMetaObject::invokeMethod(
        m_engine, [this, mode] { m_engine->setMode(mode); }, Qt::BlockingQueuedConnection);
}

void FaultProxy::setDelay(std::chrono::milliseconds delay) {
    QMetaObject::invokeMethod(
        m_engine, [this, delay] { m_engine->setDelay(delay); }, Qt::BlockingQueuedConnection);
}

void FaultProxy::cut() {
    QMetaObject::invokeMethod(
        m_engine, [this] { m_engine->cut(); }, Qt::BlockingQueuedConnection);
}

FaultProxy::Engine::~Engine() {
    m_server.close();
    while (!m_links.empty())
        drop(m_links.back().get());
}

void FaultProxy::Engine::listen() {
    if (!m_server.listen(QHostAddress::LocalHost, m_port))
        throw std::runtime_error("the proxy cannot listen: " + m_server.errorString().toStdString());
    m_port = m_server.serverPort();
    connect(&m_server, &QTcpServer::newConnection, this, &Engine::accept, Qt::UniqueConnection);
}

void FaultProxy::Engine::setMode(Mode mode) {
    if (mode == m_mode)
        return;
    const Mode before = m_mode;
    m_mode = mode;
    if (mode == Mode::Refuse) {
        m_server.close();
        cut();
    } else if (before == Mode::Refuse) {
        listen();
    }
    if (mode == Mode::Pass) {
        // What waited in the black hole flows on, as a stalled TCP stream resumes.
        for (const auto &link : m_links) {
            forward(*link, *link->client, *link->server);
            forward(*link, *link->server, *link->client);
        }
    }
}

void FaultProxy::Engine::cut() {
    while (!m_links.empty())
        drop(m_links.back().get());
}

void FaultProxy::Engine::accept() {
    while (QTcpSocket *accepted = m_server.nextPendingConnection()) {
        auto link = std::make_unique<Link>();
        Link *raw = link.get();
        link->client.reset(accepted);
        accepted->setParent(nullptr);
        if (m_unixPath.isEmpty()) {
            auto server = std::make_unique<QTcpSocket>();
            connect(server.get(), &QTcpSocket::connected, this,
                    [this, raw] { forward(*raw, *raw->client, *raw->server); });
            connect(server.get(), &QTcpSocket::disconnected, this,
                    [this, raw] { finish(raw, raw->server.get()); });
            connect(server.get(), &QTcpSocket::errorOccurred, this,
                    [this, raw] { finish(raw, raw->server.get()); });
            server->connectToHost(m_host, m_targetPort);
            link->server = std::move(server);
        } else {
            auto server = std::make_unique<QLocalSocket>();
            connect(server.get(), &QLocalSocket::connected, this,
                    [this, raw] { forward(*raw, *raw->client, *raw->server); });
            connect(server.get(), &QLocalSocket::disconnected, this,
                    [this, raw] { finish(raw, raw->server.get()); });
            connect(server.get(), &QLocalSocket::errorOccurred, this,
                    [this, raw] { finish(raw, raw->server.get()); });
            server->connectToServer(m_unixPath);
            link->server = std::move(server);
        }
        connect(raw->client.get(), &QTcpSocket::readyRead, this,
                [this, raw] { forward(*raw, *raw->client, *raw->server); });
        connect(raw->server.get(), &QIODevice::readyRead, this,
                [this, raw] { forward(*raw, *raw->server, *raw->client); });
        connect(raw->client.get(), &QTcpSocket::disconnected, this,
                [this, raw] { finish(raw, raw->client.get()); });
        m_links.push_back(std::move(link));
    }
}

namespace {

bool isConnected(const QIODevice &device) {
    if (const auto *tcp = qobject_cast<const QTcpSocket *>(&device))
        return tcp->state() == QAbstractSocket::ConnectedState;
    if (const auto *local = qobject_cast<const QLocalSocket *>(&device))
        return local->state() == QLocalSocket::ConnectedState;
    return false;
}

void abortDevice(QIODevice &device) {
    if (auto *tcp = qobject_cast<QTcpSocket *>(&device))
        tcp->abort();
    else if (auto *local = qobject_cast<QLocalSocket *>(&device))
        local->abort();
}

// Closes after what was written has left, as a peer's orderly close does.
void closeDevice(QIODevice &device) {
    if (auto *tcp = qobject_cast<QTcpSocket *>(&device))
        tcp->disconnectFromHost();
    else if (auto *local = qobject_cast<QLocalSocket *>(&device))
        local->disconnectFromServer();
}

} // namespace

void FaultProxy::Engine::forward(Link &link, QIODevice &from, QIODevice &to) {
    // In the black hole nothing is read: the bytes wait in the kernel's buffers, and the
    // connection stalls as one does behind a dead link. Until the server's side is connected,
    // the client's bytes wait the same way.
    if (m_mode == Mode::BlackHole || !isConnected(to))
        return;
    const QByteArray bytes = from.readAll();
    if (bytes.isEmpty())
        return;
    const bool toServer = &to == link.server.get();
    auto &held = toServer ? link.toServer : link.toClient;
    // A delay holds the bytes back; bytes behind held ones wait their turn, so none overtakes.
    if (held.empty() && m_delay.count() == 0) {
        to.write(bytes);
        return;
    }
    held.emplace_back(QDeadlineTimer(m_delay), bytes);
    if (held.size() == 1)
        release(&link, toServer);
}

bool FaultProxy::Engine::alive(const Link *link) const {
    return std::any_of(m_links.begin(), m_links.end(),
                       [link](const auto &held) { return held.get() == link; });
}

void FaultProxy::Engine::release(Link *link, bool toServer) {
    auto &held = toServer ? link->toServer : link->toClient;
    QIODevice &to = toServer ? *link->server : *link->client;
    while (!held.empty() && held.front().first.hasExpired() && m_mode == Mode::Pass) {
        to.write(held.front().second);
        held.pop_front();
    }
    if (held.empty())
        return;
    const qint64 wait = std::max<qint64>(held.front().first.remainingTime(), 1);
    QTimer::singleShot(std::chrono::milliseconds(wait), this, [this, link, toServer] {
        if (alive(link))
            release(link, toServer);
    });
}

std::unique_ptr<FaultProxy::Engine::Link> FaultProxy::Engine::take(Link *link) {
    const auto found =
        std::find_if(m_links.begin(), m_links.end(), [link](const auto &held) { return held.get() == link; });
    if (found == m_links.end())
        return nullptr;
    std::unique_ptr<Link> held = std::move(*found);
    m_links.erase(found);
    held->client->disconnect(this);
    held->server->disconnect(this);
    return held;
}

void FaultProxy::Engine::finish(Link *link, QIODevice *closed) {
    QIODevice *other = closed == link->client.get() ? link->server.get() : link->client.get();
    // A server that could not be reached: the client is refused as by a dead port.
    if (!isConnected(*other) || m_mode == Mode::BlackHole) {
        drop(link);
        return;
    }
    forward(*link, *closed, *other);
    std::unique_ptr<Link> held = take(link);
    if (!held)
        return;
    const bool clientClosed = closed == held->client.get();
    QIODevice *closing = clientClosed ? held->server.release() : held->client.release();
    // Deleted from the event loop: this may run inside the closed socket's own signals.
    (clientClosed ? held->client.release() : held->server.release())->deleteLater();
    // The other side goes once what was written to it has left.
    if (auto *tcp = qobject_cast<QTcpSocket *>(closing))
        connect(tcp, &QTcpSocket::disconnected, tcp, &QObject::deleteLater);
    else if (auto *local = qobject_cast<QLocalSocket *>(closing))
        connect(local, &QLocalSocket::disconnected, local, &QObject::deleteLater);
    closeDevice(*closing);
    QTimer::singleShot(10000, closing, &QObject::deleteLater);
}

void FaultProxy::Engine::drop(Link *link) {
    std::unique_ptr<Link> held = take(link);
    if (!held)
        return;
    abortDevice(*held->client);
    abortDevice(*held->server);
    held->client.release()->deleteLater();
    held->server.release()->deleteLater();
}
