#pragma once

#include "supabase/ClientOptions.h"
#include "supabase/auth/AuthClient.h"
#include "supabase/functions/FunctionsClient.h"
#include "supabase/postgrest/PostgrestClient.h"
#include "supabase/realtime/RealtimeClient.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>
#include <memory>
#include <mutex>

namespace supabase {

// The facade over one Supabase project: auth (<url>/auth/v1), PostgREST (/rest/v1), edge
// functions (/functions/v1) and realtime (/realtime/v1). Each module is created on first use
// (thread-safe). REST and function requests carry the signed-in user's access token (refreshed
// first when it is about to expire), or the key when nobody is signed in. Realtime joins wait for
// the auth start-up and carry the session's token (refreshed first when needed); later session
// changes reach the joined channels. Create it on the thread that runs the event loop; auth()
// starts the stored session's initialisation. Query builders may outlive the facade: their
// requests then go out without a user token.
class Client {
public:
    Client(QUrl url, QString key, ClientOptions options = {});
    ~Client();
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    AuthClient &auth();
    PostgrestClient &postgrest();
    PostgrestQueryBuilder from(const QString &table);
    FunctionsClient &functions();
    RealtimeClient &realtime();
    std::shared_ptr<RealtimeChannel> channel(const QString &name);
    QCoro::Task<void> removeChannel(std::shared_ptr<RealtimeChannel> channel);

    const QUrl &url() const { return m_url; }
    const QString &key() const { return m_key; }

private:
    std::shared_ptr<HttpClient> makeHttp(bool apiKeyAsBearer);

    QUrl m_url;
    QString m_key;
    ClientOptions m_options;
    std::once_flag m_authOnce, m_postgrestOnce, m_functionsOnce, m_realtimeOnce;
    std::shared_ptr<AuthClient> m_auth;
    std::unique_ptr<PostgrestClient> m_postgrest;
    std::unique_ptr<FunctionsClient> m_functions;
    std::unique_ptr<RealtimeClient> m_realtime;
};

} // namespace supabase
