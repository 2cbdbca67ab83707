#pragma once

#include <QByteArray>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

// Many WebSocket client connections on one epoll loop in a thread of their own, cheap enough that
// ten thousand of them leave the machine's cores to the servers being measured. Each client
// connects, upgrades, sends its first text frame and then answers pings and sends a heartbeat
// frame at a fixed period (the clients' heartbeats spread evenly over it). Every text frame a
// server sends is handed to onText on the swarm's thread with the time it was read.
//
// Failures (refused connection, a handshake answered other than 101, a close frame, a reset) end
// that client only; failed() counts them. Frames a client sends leave in the order they were
// queued. stop() (or destruction) closes every connection and joins the thread.
class WebSocketSwarm {
public:
    using Clock = std::chrono::steady_clock;

    struct Client {
        quint16 port = 0;
        QByteArray target;     // the request target: path and query
        QByteArray firstFrame; // text sent as soon as the connection is upgraded
    };
    struct Options {
        int concurrentHandshakes = 64;
        std::chrono::milliseconds heartbeatPeriod{25000};
        // Text of a heartbeat; the placeholder "$ref" is replaced by a number unique per client.
        QByteArray heartbeat = R"([null,"heartbeat-$ref","phoenix","heartbeat",{}])";
    };

    // Called on the swarm's thread; the frame is only valid during the call.
    using TextHandler = std::function<void(int client, std::string_view frame, Clock::time_point read)>;

    WebSocketSwarm(std::vector<Client> clients, Options options, TextHandler onText);
    ~WebSocketSwarm();
    WebSocketSwarm(const WebSocketSwarm &) = delete;
    WebSocketSwarm &operator=(const WebSocketSwarm &) = delete;

    void start();
    void stop();

    int upgraded() const { return m_upgraded.load(); } // connections that reached 101
    int failed() const { return m_failed.load(); }
    qint64 heartbeatsSent() const { return m_heartbeats.load(); }

private:
    struct Connection;

    void run();
    void startConnecting(int index);
    void onReadable(Connection &connection);
    void onWritable(Connection &connection);
    void readFrames(Connection &connection, Clock::time_point read);
    void queueFrame(Connection &connection, int opcode, std::string_view payload);
    void flush(Connection &connection);
    void fail(Connection &connection);
    void sendHeartbeats(Clock::time_point now);

    std::vector<Client> m_clients;
    Options m_options;
    TextHandler m_onText;
    std::vector<std::unique_ptr<Connection>> m_connections;
    int m_epoll = -1;
    int m_next = 0;             // the next client to start connecting
    int m_handshaking = 0;      // connections between connect() and the 101
    qint64 m_heartbeatNext = 0; // heartbeats due so far, over all clients in turn
    Clock::time_point m_heartbeatStart;
    std::atomic<int> m_upgraded{0};
    std::atomic<int> m_failed{0};
    std::atomic<qint64> m_heartbeats{0};
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};
