#pragma once

#include "supabase/auth/AuthClient.h"

#include <QCoroTask>
#include <QString>

// Signs `auth` in the way a person does in the browser: opens the sign-in address, fills in the
// local identity provider's page (e-mail and name), follows the redirects back to the app's
// address and hands that to the client, which exchanges the code with its PKCE verifier.
QCoro::Task<supabase::Session> signInThroughIdentityProvider(supabase::AuthClient &auth, QString email,
                                                             QString name);
