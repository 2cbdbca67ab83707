#pragma once

#include <QList>
#include <QString>
#include <chrono>

namespace supabase {

struct RealtimeOptions {
    // Phoenix serializer: "2.0.0" (array frames) or "1.0.0" (object frames).
    QString vsn = QStringLiteral("2.0.0");
    std::chrono::milliseconds heartbeatInterval{25000};
    // How long a join or leave waits for its reply.
    std::chrono::milliseconds timeout{10000};
    // Reconnection delays after a dropped connection; the last one repeats.
    QList<std::chrono::milliseconds> reconnectDelays{
        std::chrono::milliseconds{1000}, std::chrono::milliseconds{2000}, std::chrono::milliseconds{5000},
        std::chrono::milliseconds{10000}};
};

} // namespace supabase
