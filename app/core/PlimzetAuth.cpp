/*
 * Fills an onboarding seed from a user's metadata, tests whether an address is a private relay
 * address, and reads a sign-in redirect's query and fragment into fields. A redirect's error
 * fields are then turned into one of three fixed sentences. None of these functions holds state;
 * the seed overload without arguments only reads the current user from the shared client.
 */
#include "core/PlimzetAuth.h"

#include "backend/SupabaseClient.h"

#include <QJsonValue>
#include <QUrlQuery>

namespace plimzet::PlimzetAuth {

namespace {

// The domain of the private e-mail relay of Sign in with Apple, with its at sign.
const QLatin1String relaySuffix("@privaterelay.appleid.com");

// A missing key and a value that is not a string both give nullopt, so a number or null in the
// metadata counts as absent.
std::optional<QString> stringValue(const QJsonObject &object, const QString &key) {
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

bool isHorizontalSpace(QChar c) {
    // Tab plus every Unicode space separator; line breaks are not in that category, so trimming
    // leaves them in place.
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

} // namespace

OnboardingSeed onboardingSeed() {
    return onboardingSeed(supabaseClient().auth().currentUser());
}

OnboardingSeed onboardingSeed(const std::optional<supabase::User> &user) {
    const QJsonObject metadata = user ? user->userMetadata : QJsonObject();
    OnboardingSeed seed;
    // Tried in order: full_name, then name, then the part of the address before its first at sign
    // (or the whole address if it has none). With none of these the name stays empty.
    if (std::optional<QString> fullName = stringValue(metadata, QStringLiteral("full_name")))
        seed.suggestedDisplayName = *fullName;
    else if (std::optional<QString> name = stringValue(metadata, QStringLiteral("name")))
        seed.suggestedDisplayName = *name;
    else if (user && user->email)
        seed.suggestedDisplayName = user->email->section(u'@', 0, 0);
    // avatar_url is preferred over picture, and an empty string still counts as present, because
    // only values that are not strings are skipped.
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

SignInRedirect SignInRedirect::fromUrl(const QUrl &url) {
    const QUrlQuery query(url);
    // The fragment is parsed as if it were a query, so parameters written after '#' are read by
    // the same key=value rules.
    const QUrlQuery fragment(url.fragment(QUrl::FullyEncoded));
    // '+' is turned into a space before percent-decoding, so a plus written as %2B comes through
    // as '+' rather than as a space.
    const auto value = [](const QUrlQuery &part, const QString &key) {
        // "+" stands for a space in these parameters, as browsers and servers write them.
        return part.queryItemValue(key, QUrl::FullyEncoded).replace(u'+', u' ');
    };
    const auto decoded = [&](const QString &key) {
        // The choice is made separately for each key: the query is used when it has that key, and
        // the fragment otherwise.
        const QUrlQuery &part = query.hasQueryItem(key) ? query : fragment;
        return QUrl::fromPercentEncoding(value(part, key).toUtf8());
    };
    SignInRedirect redirect;
    // The attempt and the code come from the query only and are never read from the fragment.
    redirect.attempt =
        QUrl::fromPercentEncoding(value(query, supabase::AuthClient::attemptParameter()).toUtf8());
    redirect.code = QUrl::fromPercentEncoding(value(query, QStringLiteral("code")).toUtf8());
    redirect.error = decoded(QStringLiteral("error"));
    redirect.errorCode = decoded(QStringLiteral("error_code"));
    redirect.errorDescription = decoded(QStringLiteral("error_description"));
    return redirect;
}

QString redirectErrorMessage(const SignInRedirect &redirect) {
    // A provider reports the person's "no" as access_denied; a more precise code beside it (a
    // refused sign-up, a banned account) is something else.
    const bool cancelled = redirect.error == QLatin1String("access_denied") &&
                           (redirect.errorCode.isEmpty() || redirect.errorCode == redirect.error);
    if (cancelled)
        return QStringLiteral("Sign-in was cancelled. You can try again whenever you like.");
    if (redirect.error == QLatin1String("temporarily_unavailable") ||
        redirect.error == QLatin1String("server_error"))
        return QStringLiteral("Signing in isn’t working right now. Please try again in a moment.");
    return QStringLiteral("Couldn’t finish signing in. Please try again.");
}

} // namespace plimzet::PlimzetAuth
