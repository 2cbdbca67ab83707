#pragma once

#include "supabase/http/HttpHeaders.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QUrl>
#include <optional>

class QTcpSocket;

// A minimal HTTP/1.1 peer on 127.0.0.1 that records each request exactly as it arrived and answers
// with queued replies (or hangs up, or stays silent), for behaviour a real server cannot be made
// to show on demand.
class FakeHttpPeer : public QObject {
    Q_OBJECT
public:
    struct Reply {
        int status = 200;
        supabase::HttpHeaders headers;
        QByteArray body;
        bool hangUp = false; // close the connection without answering
        bool silent = false; // never answer
        // Announce the whole body but send only its first bytes, then hang up (or, with
        // stallMidBody, keep the connection open and send nothing more).
        std::optional<qsizetype> truncateBodyAt = std::nullopt;
        bool stallMidBody = false;
    };
    struct Received {
        QByteArray method;
        QByteArray target; // path and query as sent
        supabase::HttpHeaders headers;
        QByteArray body;
    };

    FakeHttpPeer();
    ~FakeHttpPeer() override;

    QUrl url() const;
    void enqueue(Reply reply);
    const QList<Received> &received() const { return m_received; }

private:
    void readFrom(QTcpSocket *socket);

    QTcpServer m_server;
    QList<Reply> m_replies;
    QList<Received> m_received;
    QHash<QTcpSocket *, QByteArray> m_buffers;
};
