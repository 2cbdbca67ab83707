#pragma once

#include "supabase/realtime/PhoenixMessage.h"
#include "supabase/realtime/RealtimeOptions.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

namespace supabase {

class RealtimeChannel;

// Only a ChannelHost can make one: it unlocks the methods of RealtimeChannel that the carrying
// client calls (socket events, incoming messages, token pushes, leaving).
class ChannelKey {
    friend class ChannelHost;
    ChannelKey() = default;
};

// What a RealtimeChannel needs from the client that carries it, and all it may call there: the
// connection, message refs and sending, the token for joins, the options, and being forgotten
// when the server closes it. RealtimeClient is the one host; a channel holds it weakly (as a
// QObject) and does nothing once it is gone.
class ChannelHost : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual const RealtimeOptions &options() const = 0;
    virtual bool isConnected() const = 0;
    // Opens the connection if it is not open; every wanted channel is joined once it is.
    virtual void connectSocket() = 0;
    // The token a join carries now.
    virtual QString accessToken() const = 0;
    // Takes the newest token from the token source, before a join.
    virtual QCoro::Task<void> refreshAuth() = 0;

    virtual QString makeRef() = 0;
    // Sends when connected; dropped otherwise (the re-join after the reconnection covers it).
    virtual void send(const PhoenixMessage &message) = 0;
    // The server closed the channel: the host forgets it without leaving.
    virtual void forgetChannel(const RealtimeChannel *channel) = 0;

protected:
    static ChannelKey channelKey() { return {}; }
};

} // namespace supabase
