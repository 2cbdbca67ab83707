/*
 * An auth change paired with the session it leaves, if any.
 */
#pragma once

#include "supabase/auth/AuthChangeEvent.h"
#include "supabase/auth/Session.h"

#include <optional>

namespace supabase {

struct AuthEvent {
    AuthChangeEvent event;
    std::optional<Session> session;
};

} // namespace supabase
