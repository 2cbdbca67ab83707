/*
 * Runs many WebSocket clients on one epoll loop in a thread of their own. start() creates one
 * Connection per Client and launches run(), which starts new connects while fewer than
 * concurrentHandshakes are in flight, passes epoll events to onWritable and onReadable, and then
 * paces heartbeats. A connection moves from Idle to Connecting, Handshaking and Open, or to Done
 * through fail(), which closes its socket and updates the counters. Outgoing bytes collect in out
 * until flush() sends them, and incoming bytes collect in in until a full 101 header or whole
 * frames can be parsed.
 */
#include "WebSocketSwarm.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <random>
#include <string>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int opText = 0x1;
constexpr int opClose = 0x8;
constexpr int opPing = 0x9;
constexpr int opPong = 0xA;

} // namespace

// The index is both the connection's slot in m_connections and the value stored in its epoll
// data.u32, so an event leads straight back to its connection.
struct WebSocketSwarm::Connection {
    enum class State { Idle, Connecting, Handshaking, Open, Done };
    int index = 0;
    int fd = -1;
    State state = State::Idle;
    std::string in;
    std::string out;
    std::string message; // a fragmented text message being put together
    bool wantsWrite = false;
    // State of the per-connection generator that queueFrame advances once for each frame to pick
    // that frame's mask key.
    std::uint32_t maskSeed = 0;
};

WebSocketSwarm::WebSocketSwarm(std::vector<Client> clients, Options options, TextHandler onText)
    : m_clients(std::move(clients)), m_options(std::move(options)), m_onText(std::move(onText)) {}

WebSocketSwarm::~WebSocketSwarm() {
    stop();
}

void WebSocketSwarm::start() {
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    for (std::size_t i = 0; i < m_clients.size(); ++i) {
        auto connection = std::make_unique<Connection>();
        connection->index = static_cast<int>(i);
        // Seeds differ by index: index 0 starts at 1 and index 1 at 2654435762, so no two
        // connections begin with the same sequence of mask keys.
        connection->maskSeed = static_cast<std::uint32_t>(i * 2654435761u + 1);
        m_connections.push_back(std::move(connection));
    }
    m_thread = std::thread([this] { run(); });
}

void WebSocketSwarm::stop() {
    if (!m_thread.joinable())
        return;
    // run() checks the atomic flag once per pass, and its 5 ms epoll timeout bounds the wait.
    // Sockets are closed only after the join, so the loop never uses a closed descriptor.
    m_stopping = true;
    m_thread.join();
    for (auto &connection : m_connections)
        if (connection->fd >= 0)
            ::close(connection->fd);
    m_connections.clear();
    ::close(m_epoll);
}

void WebSocketSwarm::run() {
    m_heartbeatStart = Clock::now();
    std::vector<epoll_event> events(512);
    while (!m_stopping) {
        // m_handshaking falls on a 101 or in fail(), so this keeps at most concurrentHandshakes
        // connects and upgrades in flight at once.
        while (m_next < static_cast<int>(m_clients.size()) && m_handshaking < m_options.concurrentHandshakes)
            startConnecting(m_next++);
        // The short timeout keeps heartbeats and the stop check moving even when no socket has
        // events.
        const int ready = ::epoll_wait(m_epoll, events.data(), static_cast<int>(events.size()), 5);
        const Clock::time_point now = Clock::now();
        for (int i = 0; i < ready; ++i) {
            Connection &connection = *m_connections[events[i].data.u32];
            if (connection.state == Connection::State::Done)
                continue;
            if (events[i].events & EPOLLOUT)
                onWritable(connection);
            // onWritable may already have failed the connection. EPOLLERR and EPOLLHUP go through
            // onReadable, where recv reports the error or end of stream and fail() ends the
            // client.
            if (connection.state != Connection::State::Done &&
                (events[i].events & (EPOLLIN | EPOLLERR | EPOLLHUP)))
                onReadable(connection);
        }
        sendHeartbeats(now);
    }
}

void WebSocketSwarm::startConnecting(int index) {
    Connection &connection = *m_connections[index];
    connection.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (connection.fd < 0) {
        fail(connection);
        return;
    }
    const int one = 1;
    ::setsockopt(connection.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(m_clients[index].port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The count rises before connect so that the fail() below, which sees state Connecting, takes
    // it back down. The earlier socket failure happens while the state is still Idle, so that path
    // never touches the count.
    ++m_handshaking;
    connection.state = Connection::State::Connecting;
    if (::connect(connection.fd, reinterpret_cast<sockaddr *>(&address), sizeof address) < 0 &&
        errno != EINPROGRESS) {
        fail(connection);
        return;
    }
    epoll_event event{};
    // EPOLLOUT reports when the non-blocking connect finishes. wantsWrite is set to match, so
    // flush() knows the current interest.
    event.events = EPOLLIN | EPOLLOUT;
    event.data.u32 = static_cast<std::uint32_t>(index);
    ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, connection.fd, &event);
    connection.wantsWrite = true;
}

void WebSocketSwarm::onWritable(Connection &connection) {
    if (connection.state == Connection::State::Connecting) {
        // SO_ERROR carries the result of the non-blocking connect.
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(connection.fd, SOL_SOCKET, SO_ERROR, &error, &length);
        if (error != 0) {
            fail(connection);
            return;
        }
        const Client &client = m_clients[connection.index];
        // Each client sends the same fixed key. Only the status line of the reply is checked, in
        // onReadable.
        connection.out += "GET " + client.target.toStdString() +
                          " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(client.port) +
                          "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
        connection.state = Connection::State::Handshaking;
    }
    flush(connection);
}

void WebSocketSwarm::flush(Connection &connection) {
    // A partial send drops only the bytes that left. EAGAIN keeps the rest queued for the next
    // EPOLLOUT.
    while (!connection.out.empty()) {
        const ssize_t written =
            ::send(connection.fd, connection.out.data(), connection.out.size(), MSG_NOSIGNAL);
        if (written < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            fail(connection);
            return;
        }
        connection.out.erase(0, static_cast<std::size_t>(written));
    }
    const bool wantsWrite = !connection.out.empty();
    // epoll_ctl runs only when out changes between empty and non-empty, so a steady stream of
    // frames costs no extra system calls.
    if (wantsWrite != connection.wantsWrite) {
        epoll_event event{};
        event.events = EPOLLIN | (wantsWrite ? EPOLLOUT : 0u);
        event.data.u32 = static_cast<std::uint32_t>(connection.index);
        ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, connection.fd, &event);
        connection.wantsWrite = wantsWrite;
    }
}

void WebSocketSwarm::onReadable(Connection &connection) {
    char buffer[16384];
    for (;;) {
        // Reads until EAGAIN. A return of 0 means the server closed the connection.
        const ssize_t got = ::recv(connection.fd, buffer, sizeof buffer, 0);
        if (got > 0) {
            connection.in.append(buffer, static_cast<std::size_t>(got));
            continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        fail(connection); // closed by the server, or reset
        return;
    }
    // Taken once after draining, so every frame from this read reports the same time to onText.
    const Clock::time_point read = Clock::now();
    if (connection.state == Connection::State::Handshaking) {
        const std::size_t end = connection.in.find("\r\n\r\n");
        if (end == std::string::npos)
            return;
        // Only the start of the status line is compared. Any status other than 101 ends the
        // client.
        if (connection.in.compare(0, 12, "HTTP/1.1 101") != 0) {
            fail(connection);
            return;
        }
        // Bytes after the header may already hold frames, which readFrames parses below.
        connection.in.erase(0, end + 4);
        connection.state = Connection::State::Open;
        --m_handshaking;
        ++m_upgraded;
        const QByteArray &first = m_clients[connection.index].firstFrame;
        queueFrame(connection, opText,
                   std::string_view(first.constData(), static_cast<std::size_t>(first.size())));
    }
    if (connection.state == Connection::State::Open)
        readFrames(connection, read);
}

void WebSocketSwarm::readFrames(Connection &connection, Clock::time_point read) {
    std::size_t offset = 0;
    const std::string &in = connection.in;
    // Parsing stops at the first incomplete frame. Consumed bytes are erased once at the end
    // rather than frame by frame. Example: 0x81 0x05 is a final, unmasked text frame with 5 bytes
    // of payload, so 7 bytes must be buffered before it is taken.
    while (connection.state == Connection::State::Open && in.size() - offset >= 2) {
        const auto *head = reinterpret_cast<const unsigned char *>(in.data() + offset);
        const bool final = head[0] & 0x80;
        const int opcode = head[0] & 0x0F;
        const bool masked = head[1] & 0x80;
        std::uint64_t length = head[1] & 0x7F;
        std::size_t headerSize = 2;
        // A length of 126 means a 16-bit extended length follows, and 127 means a 64-bit one.
        if (length == 126) {
            if (in.size() - offset < 4)
                break;
            length = (std::uint64_t(head[2]) << 8) | head[3];
            headerSize = 4;
        } else if (length == 127) {
            if (in.size() - offset < 10)
                break;
            length = 0;
            for (int i = 0; i < 8; ++i)
                length = (length << 8) | head[2 + i];
            headerSize = 10;
        }
        const std::size_t maskAt = headerSize;
        if (masked)
            headerSize += 4;
        if (in.size() - offset < headerSize + length)
            break;
        std::string payload = in.substr(offset + headerSize, static_cast<std::size_t>(length));
        if (masked)
            for (std::size_t i = 0; i < payload.size(); ++i)
                payload[i] = static_cast<char>(payload[i] ^ head[maskAt + (i % 4)]);
        offset += headerSize + static_cast<std::size_t>(length);

        if (opcode == opPing)
            queueFrame(connection, opPong, payload);
        else if (opcode == opClose) {
            // Only the status code, the first two bytes, is echoed. The client then ends at once
            // and counts as failed.
            queueFrame(connection, opClose, payload.substr(0, 2));
            fail(connection);
            return;
        } else if (opcode == opText || opcode == 0x0) {
            connection.message += payload;
            if (final) {
                m_onText(connection.index, connection.message, read);
                connection.message.clear();
            }
        }
    }
    connection.in.erase(0, offset);
}

void WebSocketSwarm::queueFrame(Connection &connection, int opcode, std::string_view payload) {
    // Client frames are masked (RFC 6455); the key only has to be unpredictable to a proxy.
    connection.maskSeed = connection.maskSeed * 1664525u + 1013904223u;
    const std::uint32_t key = connection.maskSeed;
    const unsigned char mask[4] = {static_cast<unsigned char>(key >> 24),
                                   static_cast<unsigned char>(key >> 16),
                                   static_cast<unsigned char>(key >> 8), static_cast<unsigned char>(key)};
    std::string &out = connection.out;
    out.push_back(static_cast<char>(0x80 | opcode));
    // Example: a 200-byte payload is written as 0xFE followed by 0x00 0xC8. The top bit of the
    // second byte always marks the frame as masked.
    if (payload.size() < 126)
        out.push_back(static_cast<char>(0x80 | payload.size()));
    else if (payload.size() < 65536) {
        out.push_back(static_cast<char>(0x80 | 126));
        out.push_back(static_cast<char>(payload.size() >> 8));
        out.push_back(static_cast<char>(payload.size() & 0xFF));
    } else {
        out.push_back(static_cast<char>(0x80 | 127));
        for (int i = 7; i >= 0; --i)
            out.push_back(static_cast<char>((std::uint64_t(payload.size()) >> (8 * i)) & 0xFF));
    }
    out.append(reinterpret_cast<const char *>(mask), 4);
    for (std::size_t i = 0; i < payload.size(); ++i)
        out.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
    // Sends right away. Whatever the socket does not accept waits for EPOLLOUT.
    flush(connection);
}

void WebSocketSwarm::fail(Connection &connection) {
    // Open connections have already left m_handshaking at their 101, so only these two states
    // decrement it.
    if (connection.state == Connection::State::Connecting ||
        connection.state == Connection::State::Handshaking)
        --m_handshaking;
    connection.state = Connection::State::Done;
    if (connection.fd >= 0) {
        ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, connection.fd, nullptr);
        ::close(connection.fd);
        connection.fd = -1;
    }
    ++m_failed;
}

void WebSocketSwarm::sendHeartbeats(Clock::time_point now) {
    const auto count = static_cast<qint64>(m_connections.size());
    if (count == 0)
        return;
    // due counts the heartbeats that should have been sent so far across all clients. With 1000
    // connections and a 25 s period, after 5 s due is 200, so clients 0 to 199 have each had one.
    // Each client gets one heartbeat per period, spread evenly over it.
    const double periods = std::chrono::duration<double>(now - m_heartbeatStart) /
                           std::chrono::duration<double>(m_options.heartbeatPeriod);
    const auto due = static_cast<qint64>(periods * double(count));
    while (m_heartbeatNext < due) {
        Connection &connection = *m_connections[static_cast<std::size_t>(m_heartbeatNext % count)];
        if (connection.state == Connection::State::Open) {
            QByteArray text = m_options.heartbeat;
            // "$ref" becomes m_heartbeatNext, which grows by one for each slot, so no two
            // heartbeats carry the same number.
            text.replace("$ref", QByteArray::number(m_heartbeatNext));
            queueFrame(connection, opText,
                       std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
            ++m_heartbeats;
        }
        // Slots also advance for connections that are not Open, so each client keeps its place in
        // the cycle.
        ++m_heartbeatNext;
    }
}
