// The machine's clocks as the real hosts read them, and the one conversion to the kernel's
// time format.
#pragma once

#include <time.h>

#include <cstdint>

namespace host {

// Seconds on CLOCK_MONOTONIC: never steps back, from an arbitrary start. Async-signal-safe.
double MonotonicNow();
// Seconds since local midnight, to the nanosecond the system clock gives.
double LocalTimeNow();

// Nanoseconds on CLOCK_MONOTONIC_COARSE: the time at the kernel's last tick, read
// without a system call. Inline, for the frame pacer's hot path.
inline std::int64_t CoarseMonotonicNanoseconds() {
  timespec now{};
  // Cannot fail: the clock exists on every kernel this runs on and `now` is valid.
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// `seconds` (not negative) as a timespec, for poll and sleep calls.
timespec ToTimespec(double seconds);

}  // namespace host
