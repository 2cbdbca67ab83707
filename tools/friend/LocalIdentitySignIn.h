#pragma once

#include "supabase/Client.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>

// Signs `client` in through the server's own identity provider, the way the app's Apple button
// does, without a browser: a fresh random nonce; the provider's page
// <url>/auth/v1/idp/apple?nonce=<SHA-256 of the nonce, hex>&redirect_to=<redirectTo> posted as a
// form with the e-mail address and the name; the identity token taken from the address the page
// redirects to; and that token exchanged for a session (grant id_token, provider "apple", the raw
// nonce). Throws supabase errors, or std::runtime_error when the page does not hand out a token.
QCoro::Task<supabase::Session> signInWithLocalIdentity(supabase::Client &client, QString email, QString name,
                                                       QUrl redirectTo);
