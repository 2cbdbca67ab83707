/*
 * Tests how RequestReader splits HTTP/1.x requests out of a QIODevice whose data grows over time.
 * Arrivals appends bytes without moving the read position, so the reader sees data arrive as it
 * would from a socket. readAll feeds input in pieces and drains the reader after each piece: it
 * accepts each Head, collects each finished request, and stops at the first refusal. The cases
 * check that pipelining, chunking, limits and malformed input give the same outcome however the
 * bytes are split. Two further tests check head peeking and hand-over, and the connection and
 * continue flags.
 */
#include "http/RequestReader.h"

#include <QBuffer>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace plimzet::server {
namespace {

// A device whose bytes arrive in pieces, as a socket's read buffer fills.
class Arrivals {
public:
    Arrivals() { m_buffer.open(QIODevice::ReadWrite); }
    QIODevice &device() { return m_buffer; }
    // The read position is saved, the write goes to the end, and the position is restored. Without
    // the restore the device would sit past the new bytes and the reader would see nothing to
    // read.
    void arrive(const QByteArray &bytes) {
        const qint64 at = m_buffer.pos();
        m_buffer.seek(m_buffer.size());
        m_buffer.write(bytes);
        m_buffer.seek(at);
    }

private:
    QBuffer m_buffer;
};

// What a reader made of some input: each request as "METHOD path body", or "refused <status>".
std::vector<std::string> readAll(const QByteArray &input, qsizetype piece, qint64 maxBody = 64) {
    Arrivals arrivals;
    RequestReader reader(arrivals.device(), maxBody);
    std::vector<std::string> seen;
    // The loop condition is <= so one extra arrival can come after the last byte. For a 3-byte
    // input in pieces of 1, pieces arrive at offsets 0, 1, 2 and 3, and the last one is empty. For
    // pieces of size+1, only offset 0 arrives.
    for (qsizetype at = 0; at <= input.size(); at += piece) {
        arrivals.arrive(input.mid(at, piece));
        // Drains every event the bytes so far allow; NeedMore moves on to the next arrival.
        for (;;) {
            const RequestReader::Event event = reader.next();
            if (event == RequestReader::Event::NeedMore)
                break;
            if (event == RequestReader::Event::Refused) {
                seen.push_back("refused " + std::to_string(reader.refusal().status));
                // Returns at the first refusal, so no later bytes are fed to the reader.
                return seen;
            }
            if (event == RequestReader::Event::Head) {
                // Without acceptHead, next() reports the same head again, as the hand-over test
                // shows, and the body is never read.
                reader.acceptHead();
                continue;
            }
            const HttpRequest request = reader.takeRequest();
            seen.push_back(request.method.toStdString() + ' ' + request.path.toStdString() + ' ' +
                           request.body.toStdString());
        }
    }
    return seen;
}

struct Case {
    const char *name;
    QByteArray input;
    std::vector<std::string> expected;
};

class RequestReaderCases : public testing::TestWithParam<Case> {};

// Each input is read whole and in small pieces: where the bytes split must not matter.
TEST_P(RequestReaderCases, ReadsTheSameWhateverThePieces) {
    const Case &c = GetParam();
    // A piece one byte longer than the input makes the first arrival carry every byte.
    EXPECT_EQ(readAll(c.input, c.input.size() + 1), c.expected) << "whole";
    // Byte by byte, but a large head in pieces of a prime size: each arrival peeks the head again.
    EXPECT_EQ(readAll(c.input, c.input.size() > 4096 ? 997 : 1), c.expected) << "in pieces";
}

// Sizes are measured against readAll's default maxBody of 64. Content-Length 65 is one byte over.
// Chunks 0x20 and 0x21 add up to 32 + 33 = 65, which is also over. The expected "DELETE /c d "
// shows the path is percent-decoded.
INSTANTIATE_TEST_SUITE_P(
    Framing, RequestReaderCases,
    testing::Values(
        Case{"Pipelined",
             "GET /a HTTP/1.1\r\nHost: x\r\n\r\nPOST /b HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc"
             "DELETE /c%20d HTTP/1.1\r\nHost: x\r\n\r\n",
             {"GET /a ", "POST /b abc", "DELETE /c d "}},
        Case{"ChunkedWithExtensionsAndTrailer",
             "POST /p HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
             "3;ext=1\r\nabc\r\n2\r\nde\r\n0\r\nTrailer: t\r\n\r\nGET /next HTTP/1.1\r\nHost: x\r\n\r\n",
             {"POST /p abcde", "GET /next "}},
        Case{"DeclaredBodyAboveTheLimit",
             "POST /p HTTP/1.1\r\nHost: x\r\nContent-Length: 65\r\n\r\n",
             {"refused 413"}},
        Case{"ChunksAddingUpAboveTheLimit",
             "POST /p HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
             "20\r\n" +
                 QByteArray(32, 'a') + "\r\n21\r\n",
             {"refused 413"}},
        Case{
            "ChunkSizeNearTheTopOfItsRange",
            "POST /p HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\nffffffffffffffff\r\n",
            {"refused 413"}},
        Case{"ChunkDataWithoutItsLineEnd",
             "POST /p HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nab\r\n",
             {"refused 400"}},
        Case{"LengthAndChunkedTogether",
             "POST /p HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n",
             {"refused 400"}},
        Case{"BareLineFeed", "GET / HTTP/1.1\nHost: x\r\n\r\n", {"refused 400"}},
        Case{"NoHost", "GET / HTTP/1.1\r\n\r\n", {"refused 400"}},
        Case{"AfterARefusalNothingMoreIsRead",
             "GET / HTTP/1.1\r\n\r\nGET /later HTTP/1.1\r\nHost: x\r\n\r\n",
             {"refused 400"}},
        Case{"HeadTooLarge",
             "GET / HTTP/1.1\r\nHost: x\r\nX: " + QByteArray(RequestReader::kMaxHeadBytes, 'a') + "\r\n\r\n",
             {"refused 431"}}),
    [](const auto &caseInfo) { return std::string(caseInfo.param.name); });

TEST(RequestReader, AHeadStaysUnreadUntilAcceptedAndAHandOverLeavesWhatFollows) {
    Arrivals arrivals;
    RequestReader reader(arrivals.device(), 64);
    const QByteArray head =
        "GET /socket HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n\r\n";
    // The literal is split so the hex escape \x05 does not absorb the following "f".
    arrivals.arrive(head + "\x81\x05"
                           "frame");
    ASSERT_EQ(reader.next(), RequestReader::Event::Head);
    EXPECT_EQ(reader.request().header("upgrade"), "websocket");
    // The 7 extra bytes are \x81, \x05 and the five letters of "frame". All of them, and the head,
    // are still unread.
    EXPECT_EQ(arrivals.device().bytesAvailable(), head.size() + 7) << "nothing consumed yet";
    ASSERT_EQ(reader.next(), RequestReader::Event::Head) << "asked again, the same head";
    // handOver consumes only the head, leaving the frame bytes that follow it on the device.
    reader.handOver();
    EXPECT_EQ(arrivals.device().readAll(), "\x81\x05"
                                           "frame");
}

TEST(RequestReader, ConnectionAndContinueAreReadFromTheHead) {
    struct Expectation {
        QByteArray head;
        bool closeAfter;
        bool expectsContinue;
    };
    // HTTP/1.1 keeps the connection by default, and a close token anywhere in the Connection list
    // sets closeAfter. HTTP/1.0 closes unless Keep-Alive is given, and passes here without Host.
    // Expect: 100-continue counts only when a non-zero body is declared.
    const std::vector<Expectation> cases = {
        {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", false, false},
        {"GET / HTTP/1.1\r\nHost: x\r\nConnection: keep-alive, close\r\n\r\n", true, false},
        {"GET / HTTP/1.0\r\n\r\n", true, false},
        {"GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", false, false},
        {"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\nExpect: 100-continue\r\n\r\n", false, true},
        {"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nExpect: 100-continue\r\n\r\n", false, false},
    };
    for (const Expectation &expectation : cases) {
        Arrivals arrivals;
        RequestReader reader(arrivals.device(), 64);
        arrivals.arrive(expectation.head);
        ASSERT_EQ(reader.next(), RequestReader::Event::Head) << expectation.head.constData();
        EXPECT_EQ(reader.closeAfter(), expectation.closeAfter) << expectation.head.constData();
        EXPECT_EQ(reader.expectsContinue(), expectation.expectsContinue) << expectation.head.constData();
    }
}

} // namespace
} // namespace plimzet::server
