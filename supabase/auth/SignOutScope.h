#pragma once

namespace supabase {

// Global: every session of the user; Local: this session only; Others: all but this one.
enum class SignOutScope { Global, Local, Others };

} // namespace supabase
