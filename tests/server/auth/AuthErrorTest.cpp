/*
 * Checks how AuthError turns into an HttpResponse depending on the request's
 * x-supabase-api-version header. The two helpers build a token request with or without that header
 * and read response headers back. HTTP errors must keep their status and x-sb-error-code header
 * for every version. The JSON body switches between a {code, message} shape and a legacy {code,
 * error_code, msg} shape. OAuth errors must ignore the version entirely.
 */
#include "auth/AuthError.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace plimzet::server;

namespace {

// A null version leaves the header out completely, which is how the "no header" case is modelled.
HttpRequest requestWithVersion(const QByteArray &version) {
    HttpRequest request;
    request.method = "POST";
    request.path = "/auth/v1/token";
    if (!version.isNull())
        request.headers.append({"x-supabase-api-version", version});
    return request;
}

// Header names match case-insensitively. A missing header yields an empty array, so the legacy
// check against "" passes when the header is absent.
QByteArray header(const HttpResponse &response, const QByteArray &name) {
    for (const auto &[key, value] : response.headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

TEST(AuthErrorTest, HttpErrorsTakeTheShapeOfTheRequestedApiVersion) {
    const AuthError error =
        AuthError::http(404, "flow_state_not_found", "invalid flow state, no valid flow state found");
    struct Case {
        QByteArray version;
        bool modern;
    };
    // Dates on or after 2024-01-01 expect the modern shape. An earlier date, a missing header or
    // the non-date "next" expect the legacy shape.
    const Case cases[] = {{"2024-01-01", true},
                          {"2025-06-30", true},
                          {QByteArray(), false},
                          {"2023-12-31", false},
                          {"next", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.version.toStdString());
        const HttpResponse response = error.toResponse(requestWithVersion(c.version));
        EXPECT_EQ(response.status, 404);
        EXPECT_EQ(header(response, "x-sb-error-code"), "flow_state_not_found");
        const QJsonObject body = QJsonDocument::fromJson(response.body).object();
        if (c.modern) {
            EXPECT_EQ(body, (QJsonObject{{"code", "flow_state_not_found"},
                                         {"message", "invalid flow state, no valid flow state found"}}));
            // The response reports "2024-01-01" even when the request asked for "2025-06-30".
            EXPECT_EQ(header(response, "x-supabase-api-version"), "2024-01-01");
        } else {
            EXPECT_EQ(body, (QJsonObject{{"code", 404},
                                         {"error_code", "flow_state_not_found"},
                                         {"msg", "invalid flow state, no valid flow state found"}}));
            EXPECT_EQ(header(response, "x-supabase-api-version"), "");
        }
    }
}

TEST(AuthErrorTest, OAuthErrorsAreAlways400WithErrorAndDescription) {
    const AuthError error = AuthError::oauth("invalid nonce", "Nonces mismatch");
    // Each OAuth error is checked both with a modern version and with no header, so the body must
    // not depend on the version.
    for (const QByteArray &version : {QByteArray("2024-01-01"), QByteArray()}) {
        const HttpResponse response = error.toResponse(requestWithVersion(version));
        EXPECT_EQ(response.status, 400);
        EXPECT_EQ(QJsonDocument::fromJson(response.body).object(),
                  (QJsonObject{{"error", "invalid nonce"}, {"error_description", "Nonces mismatch"}}));
    }
}

} // namespace
