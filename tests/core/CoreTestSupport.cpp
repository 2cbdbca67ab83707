/*
 * Drives the browser side of an identity-provider sign-in with raw HTTP exchanges, and builds
 * Peer, a second signed-in user for tests that need two people. followGooglePage chains three
 * exchanges: it GETs the sign-in address, POSTs the identity form to the page that address
 * redirects to, then GETs the callback. At each hop the next address comes from a 3xx Location
 * header, resolved against the address just fetched. Peer owns its own supabase::Client with
 * in-memory session storage. Its constructor signs in through the identity provider and writes a
 * profiles row through TestDb, so invoke and sendPlimzet can be called as soon as it is built.
 */
#include "CoreTestSupport.h"

#include "IdentityProviderSignIn.h"
#include "TestAwait.h"
#include "TestBackend.h"
#include "TestDb.h"
#include "TestHttp.h"
#include "supabase/Client.h"
#include "supabase/auth/MemorySessionStorage.h"

#include <QJsonObject>
#include <QThread>
#include <QTimer>
#include <QUrlQuery>
#include <stdexcept>

namespace {

QByteArray pathAndQuery(const QUrl &url) {
    QByteArray target = url.path(QUrl::FullyEncoded).toUtf8();
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toUtf8();
    return target;
}

quint16 portOf(const QUrl &url) {
    // A URL with no explicit port falls back to 80, the HTTP default.
    return quint16(url.port(80));
}

QUrl redirectTarget(const TestHttpResponse &response, const QUrl &from) {
    // Only statuses 300 to 399 count as redirects. Anything else throws with the status and the
    // body, so a failing test shows what the server answered.
    if (response.status < 300 || response.status > 399)
        throw std::runtime_error("expected a redirect, got " + std::to_string(response.status) + ": " +
                                 response.body.toStdString());
    // Location may be relative, so it is resolved against the address that produced it.
    return from.resolved(QUrl::fromEncoded(response.header("location")));
}

QByteArray formBody(const QString &email, const QString &name, bool cancel) {
    QUrlQuery form;
    // Cancel sends only cancel=1 and no identity fields. Otherwise the form sends email, name and
    // continue=1.
    if (cancel) {
        form.addQueryItem(QStringLiteral("cancel"), QStringLiteral("1"));
    } else {
        form.addQueryItem(QStringLiteral("email"), email);
        form.addQueryItem(QStringLiteral("name"), name);
        form.addQueryItem(QStringLiteral("continue"), QStringLiteral("1"));
    }
    return form.toString(QUrl::FullyEncoded).toUtf8();
}

const TestHeaders formHeaders{{"content-type", "application/x-www-form-urlencoded"}};

// testHttp() talks to the fixture's server; a private server is reached by a raw exchange on
// its own port.
TestHttpResponse exchange(const QByteArray &method, const QUrl &url, const TestHeaders &headers = {},
                          const QByteArray &body = {}) {
    // The port is taken from each URL, so every hop of a flow can reach a different server.
    return testHttp(method, pathAndQuery(url), headers, body, portOf(url));
}

} // namespace

QUrl followGooglePage(const QUrl &signInAddress, const QString &email, const QString &name, bool cancel) {
    // First hop: the sign-in address must redirect to the identity page.
    const QUrl page = redirectTarget(exchange("GET", signInAddress), signInAddress);
    // Second hop: posting the form must redirect to the callback. The redirect from the third hop
    // is the app address that gets returned.
    const QUrl callback =
        redirectTarget(exchange("POST", page, formHeaders, formBody(email, name, cancel)), page);
    return redirectTarget(exchange("GET", callback), callback);
}

// account is filled from TestAccount::fresh(prefix) before the body runs, because the sign-in
// below uses its email and name.
Peer::Peer(const QString &url, const QString &prefix) : account(TestAccount::fresh(prefix)) {
    supabase::ClientOptions options;
    // In-memory storage keeps this peer's session apart from any other client in the same process.
    options.auth.storage = std::make_shared<supabase::MemorySessionStorage>();
    m_client =
        std::make_unique<supabase::Client>(QUrl(url), QString::fromUtf8(TestBackend::anonKey()), options);
    const supabase::Session session =
        awaitTask(signInThroughIdentityProvider(m_client->auth(), account.email, account.name));
    // The id is lower-cased before it is stored and used as the profile key.
    account.id = session.user.id.toLower();
    // The profile row is inserted straight into the database with positional parameters, not
    // through the client.
    TestDb().query("insert into public.profiles (id, handle, display_name) values ($1, $2, $3)",
                   {account.id.toUtf8(), account.handle.toUtf8(), account.name.toUtf8()});
}

// Defaulted here, where supabase::Client is a complete type, because the header only
// forward-declares it for the unique_ptr.
Peer::~Peer() = default;

QJsonObject Peer::invoke(const QString &function, const QJsonObject &body) {
    const supabase::FunctionInvokeOptions defaults;
    // Uses default invoke options. The response body is parsed as JSON and only its top-level
    // object is kept.
    return awaitTask(m_client->functions().invoke(function, body, defaults)).json().object();
}

QString Peer::sendPlimzet(const QString &toUser, const QString &emoji, const QJsonObject &settings) {
    // Yields the 'id' field of the send-plimzet answer, or an empty string if that field is
    // missing or is not a string.
    return invoke(QStringLiteral("send-plimzet"), {{QStringLiteral("to_user_id"), toUser},
                                                   {QStringLiteral("emoji"), emoji},
                                                   {QStringLiteral("settings"), settings}})
        .value(QLatin1String("id"))
        .toString();
}
