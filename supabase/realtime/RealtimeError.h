#pragma once

#include "supabase/Error.h"

namespace supabase {

// A channel could not be joined (error reply, timeout, binding mismatch) or was closed.
class RealtimeError : public Error {
public:
    using Error::Error;
};

} // namespace supabase
