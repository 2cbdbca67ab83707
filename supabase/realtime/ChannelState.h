/*
 * The lifecycle states a RealtimeChannel moves through.
 */
#pragma once

namespace supabase {

enum class ChannelState { Closed, Joining, Joined, Leaving, Errored };

} // namespace supabase
