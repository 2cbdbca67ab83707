#pragma once

namespace supabase {

// Sent as X-Client-Info: "supabase-cpp/<version>".
inline constexpr const char *kVersion = "0.1.0";
inline constexpr const char *kClientInfo = "supabase-cpp/0.1.0";

} // namespace supabase
