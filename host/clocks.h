// The machine's two clocks, as the real hosts read them.
#pragma once

namespace host {

// Seconds on CLOCK_MONOTONIC: never steps back, from an arbitrary start.
double MonotonicNow();
// Seconds since local midnight, to the nanosecond the system clock gives.
double LocalTimeNow();

}  // namespace host
