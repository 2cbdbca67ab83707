#pragma once

#include "supabase/Error.h"

namespace supabase {

// An answer arrived but did not have the expected JSON shape.
class DecodingError : public Error {
public:
    using Error::Error;
};

} // namespace supabase
