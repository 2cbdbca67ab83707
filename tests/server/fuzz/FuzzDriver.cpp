// main() for the fuzz targets when the compiler has no libFuzzer: replays the seed corpus, then
// mutates it with a fixed seed for the given number of seconds. A failing input is printed in hex
// on stderr before the process dies, so that it can be added to the corpus.
//   <target> [--seconds N] [--seed S] <corpus directory>...
#include "FuzzTarget.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <random>
#include <unistd.h>

namespace {

const QByteArray *current = nullptr;

void reportInput(int signal) {
    static const char digits[] = "0123456789abcdef";
    const char intro[] = "\nfuzz: the input that failed, in hex:\n";
    [[maybe_unused]] ssize_t written = ::write(STDERR_FILENO, intro, sizeof intro - 1);
    if (current) {
        for (const char c : *current) {
            const char pair[2] = {digits[(c >> 4) & 0xF], digits[c & 0xF]};
            written = ::write(STDERR_FILENO, pair, 2);
        }
    }
    written = ::write(STDERR_FILENO, "\n", 1);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// Pieces that matter to the readers, for the mutations to insert.
const QList<QByteArray> kTokens = {"\r\n",
                                   "\r\n\r\n",
                                   "0\r\n\r\n",
                                   "7fffffffffffffff",
                                   "ffffffffffffffff",
                                   "Content-Length: ",
                                   "Transfer-Encoding: chunked\r\n",
                                   "Connection: close\r\n",
                                   "Expect: 100-continue\r\n",
                                   ";ext=1",
                                   QByteArray("\x81\xfe\x00\x80", 4),
                                   QByteArray("\x81\xff", 2),
                                   QByteArray("\x88\x82", 2),
                                   QByteArray("\x89\x80", 2),
                                   QByteArray("\x00\x80", 2)};

QByteArray mutate(QByteArray input, const QList<QByteArray> &corpus, std::mt19937_64 &random) {
    auto below = [&random](qsizetype n) { return n <= 0 ? qsizetype(0) : qsizetype(random() % quint64(n)); };
    const int rounds = 1 + int(random() % 4);
    for (int round = 0; round < rounds; ++round) {
        switch (random() % 7) {
        case 0: // flip a bit
            if (!input.isEmpty())
                input[below(input.size())] ^= char(1 << (random() % 8));
            break;
        case 1: // a random byte
            if (!input.isEmpty())
                input[below(input.size())] = char(random());
            break;
        case 2: // insert a token
            input.insert(below(input.size() + 1), kTokens[below(kTokens.size())]);
            break;
        case 3: { // delete a range
            const qsizetype at = below(input.size());
            input.remove(at, below(std::min<qsizetype>(16, input.size() - at) + 1));
            break;
        }
        case 4: { // repeat a range
            const qsizetype at = below(input.size());
            const QByteArray range = input.mid(at, below(32) + 1);
            input.insert(at, range);
            break;
        }
        case 5: { // splice with another input
            const QByteArray &other = corpus[below(corpus.size())];
            input = input.left(below(input.size() + 1)) + other.mid(below(other.size()));
            break;
        }
        default: // a new first byte: another way of splitting the input on the wire
            if (!input.isEmpty())
                input[0] = char(random());
            break;
        }
    }
    return input.left(8192);
}

} // namespace

int main(int argc, char *argv[]) {
    double seconds = 3;
    quint64 seed = 1;
    QList<QByteArray> corpus;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            seconds = std::atof(argv[++i]);
        } else if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc) {
            seed = std::strtoull(argv[++i], nullptr, 10);
        } else {
            const QDir dir(QString::fromLocal8Bit(argv[i]));
            for (const QString &name : dir.entryList(QDir::Files, QDir::Name)) {
                QFile file(dir.filePath(name));
                if (file.open(QIODevice::ReadOnly))
                    corpus.append(file.readAll());
            }
        }
    }
    if (corpus.isEmpty()) {
        std::fprintf(stderr, "usage: %s [--seconds N] [--seed S] <corpus directory>...\n", argv[0]);
        return 2;
    }
    for (const int signal : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL})
        std::signal(signal, reportInput);

    auto run = [](const QByteArray &input) {
        current = &input;
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(input.constData()), size_t(input.size()));
        current = nullptr;
    };
    for (const QByteArray &input : std::as_const(corpus))
        run(input);
    std::mt19937_64 random(seed);
    QElapsedTimer clock;
    clock.start();
    quint64 mutated = 0;
    while (clock.elapsed() < seconds * 1000) {
        run(mutate(corpus[qsizetype(random() % quint64(corpus.size()))], corpus, random));
        ++mutated;
    }
    std::printf("replayed %lld seed inputs, then %llu mutated ones in %.1f s (seed %llu)\n",
                static_cast<long long>(corpus.size()), static_cast<unsigned long long>(mutated),
                clock.elapsed() / 1000.0, static_cast<unsigned long long>(seed));
    return 0;
}
