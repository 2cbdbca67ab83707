#include "core/PlimzetAuth.h"

#include "backend/SupabaseClient.h"

#include <QCryptographicHash>
#include <QJsonValue>
#include <QRandomGenerator>
#include <QUrlQuery>

namespace plimzet::PlimzetAuth {

namespace {

const QLatin1String nonceAlphabet("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-._");
// The domain of the private e-mail relay of Sign in with Apple, with its at sign.
const QLatin1String relaySuffix("@privaterelay.appleid.com");

std::optional<QString> stringValue(const QJsonObject &object, const QString &key) {
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

bool isHorizontalSpace(QChar c) {
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

} // namespace

QString makeNonce(int length) {
    QString result;
    if (length <= 0)
        return result;
    result.reserve(length);
    while (result.size() < length) {
        quint8 bytes[16];
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes),
                                              sizeof bytes / sizeof(quint32));
        for (quint8 byte : bytes) {
            if (result.size() >= length)
                break;
            result.append(nonceAlphabet[byte % nonceAlphabet.size()]);
        }
    }
    return result;
}

QString sha256(const QString &text) {
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QCoro::Task<void> signInWithApple(QString idToken, QString nonce) {
    const QString provider = QStringLiteral("apple");
    const std::optional<QString> rawNonce = std::move(nonce);
    auto pending = supabaseClient().auth().signInWithIdToken(provider, std::move(idToken), rawNonce);
    co_await pending;
}

OnboardingSeed onboardingSeed() {
    return onboardingSeed(supabaseClient().auth().currentUser());
}

OnboardingSeed onboardingSeed(const std::optional<supabase::User> &user) {
    const QJsonObject metadata = user ? user->userMetadata : QJsonObject();
    OnboardingSeed seed;
    if (std::optional<QString> fullName = stringValue(metadata, QStringLiteral("full_name")))
        seed.suggestedDisplayName = *fullName;
    else if (std::optional<QString> name = stringValue(metadata, QStringLiteral("name")))
        seed.suggestedDisplayName = *name;
    else if (user && user->email)
        seed.suggestedDisplayName = user->email->section(u'@', 0, 0);
    seed.avatarURL = stringValue(metadata, QStringLiteral("avatar_url"));
    if (!seed.avatarURL)
        seed.avatarURL = stringValue(metadata, QStringLiteral("picture"));
    return seed;
}

bool isRelayEmail(const std::optional<QString> &email) {
    if (!email)
        return false;
    qsizetype start = 0;
    qsizetype end = email->size();
    while (start < end && isHorizontalSpace(email->at(start)))
        ++start;
    while (end > start && isHorizontalSpace(email->at(end - 1)))
        --end;
    return email->mid(start, end - start).toLower().endsWith(relaySuffix);
}

void fillAppleRequest(AppleIdRequest &request, const QString &rawNonce) {
    request.requestedScopes = {QStringLiteral("email"), QStringLiteral("fullName")};
    request.nonce = sha256(rawNonce);
}

QUrl appleSignInPage(const AppleIdRequest &request) {
    QUrl page = supabaseClient().url();
    page.setPath(page.path() + QStringLiteral("/auth/v1/idp/apple"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("nonce"), request.nonce);
    query.addQueryItem(QStringLiteral("scope"), request.requestedScopes.join(u' '));
    query.addQueryItem(QStringLiteral("redirect_to"), QStringLiteral("plimzet://apple-callback"));
    page.setQuery(query);
    return page;
}

} // namespace plimzet::PlimzetAuth
