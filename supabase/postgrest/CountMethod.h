#pragma once

namespace supabase {

// Prefer: count=exact|planned|estimated.
enum class CountMethod { None, Exact, Planned, Estimated };

} // namespace supabase
