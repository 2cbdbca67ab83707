#pragma once

#include <functional>

namespace plimzet {

// A source of monotonic time in seconds. Scenes and views take one so that tests can drive time.
using MonotonicClock = std::function<double()>;

// Seconds on std::chrono::steady_clock; never 0 in practice, so 0 can mean "no reading yet".
double steadySeconds();

} // namespace plimzet
