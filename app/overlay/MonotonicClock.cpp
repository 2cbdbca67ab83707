/*
 * Converts steady_clock's time since its epoch into fractional seconds.
 */
#include "overlay/MonotonicClock.h"

#include <chrono>

namespace plimzet {

double steadySeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

} // namespace plimzet
