/*
 * Reads the backend fixture's key=value file once per process and serves its values by name. Each
 * TestBackend function looks up one key and throws when the file or that value is missing.
 */
#include "TestBackend.h"

#include <QFile>
#include <QHash>
#include <QUrl>
#include <stdexcept>

namespace {

const QHash<QByteArray, QByteArray> &values() {
    // The static is filled on first use; if the lambda throws, initialization is not complete and
    // the next call tries again.
    static const QHash<QByteArray, QByteArray> loaded = [] {
        QString path = qEnvironmentVariable("PLIMZET_TEST_ENV_FILE");
        // PLIMZET_TEST_ENV_FILE takes precedence; otherwise backend.env in the state directory is
        // used.
        if (path.isEmpty() && qEnvironmentVariableIsSet("PLIMZET_TEST_STATE_DIR"))
            path = qEnvironmentVariable("PLIMZET_TEST_STATE_DIR") + QStringLiteral("/backend.env");
        QFile file(path);
        if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
            throw std::runtime_error("no backend.env (is this test run by ctest with the backend fixture?)");
        QHash<QByteArray, QByteArray> entries;
        for (const QByteArray &line : file.readAll().split('\n')) {
            const qsizetype eq = line.indexOf('=');
            // eq > 0 skips lines without '=' and lines starting with it; the value is everything
            // after the first '=', so "K=a=b" gives "a=b".
            if (eq > 0)
                entries.insert(line.first(eq), line.sliced(eq + 1));
        }
        return entries;
    }();
    return loaded;
}

QByteArray value(const char *key) {
    const QByteArray found = values().value(key);
    // An empty value is treated the same as a missing key.
    if (found.isEmpty())
        throw std::runtime_error(std::string("backend.env has no ") + key);
    return found;
}

} // namespace

namespace TestBackend {

QString url() {
    return QString::fromUtf8(value("PLIMZET_TEST_URL"));
}

QByteArray dbConninfo() {
    return value("PLIMZET_TEST_DB");
}

QByteArray anonKey() {
    return value("PLIMZET_TEST_ANON_KEY");
}

QByteArray serviceKey() {
    return value("PLIMZET_TEST_SERVICE_KEY");
}

QByteArray jwtSecret() {
    return value("PLIMZET_TEST_JWT_SECRET");
}

quint16 port() {
    return static_cast<quint16>(QUrl(url()).port());
}

} // namespace TestBackend
