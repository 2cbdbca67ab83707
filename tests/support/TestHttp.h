#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QList>
#include <utility>

using TestHeaders = QList<std::pair<QByteArray, QByteArray>>;

struct TestHttpResponse {
    int status = 0;
    TestHeaders headers; // names lower-cased, in the order received
    QByteArray body;

    QByteArray header(const QByteArray &name) const; // first value, empty when absent
    QJsonDocument json() const;                      // the body parsed; null when it is not JSON
};

// One blocking HTTP/1.1 exchange with the test backend on its own connection ("Connection: close",
// Content-Length added when there is a body). Throws std::runtime_error when the server cannot be
// reached or answers nothing parseable. path includes the query string, e.g. "/rest/v1/profiles?select=id".
// `port` 0 is the fixture's server; another port reaches a private server of the test's own.
TestHttpResponse testHttp(const QByteArray &method, const QByteArray &path, const TestHeaders &headers = {},
                          const QByteArray &body = {}, quint16 port = 0);

// Headers of a request made with the anon key and, when given, a user's access token as bearer.
TestHeaders apiHeaders(const QByteArray &accessToken = {});

// A connected TCP socket to the test backend (or to 127.0.0.1:port), or -1; the caller closes it.
int testConnect(quint16 port = 0);
// Everything received on the socket until the peer closes it or timeoutMs pass without data.
QByteArray testReceiveAll(int fd, int timeoutMs);

// Sends raw bytes on a fresh connection to the test backend (or to 127.0.0.1:port) and returns
// everything received until the server closes the connection or timeoutMs passes without data.
QByteArray testRawExchange(const QByteArray &bytes, int timeoutMs = 5000, quint16 port = 0);
