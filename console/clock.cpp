// The time of day as the old machine's clock gives it, and waits on it.
#include <algorithm>
#include <cmath>

#include "console/console.h"
#include "console/console_internal.h"

namespace console {
namespace {

constexpr double kDay_s = 86400.0;
constexpr double kHalfDay_s = kDay_s / 2;
// The clock is read to 1/100 s; a deadline on that grid may differ from it by rounding.
constexpr double kClockSlack_s = 1e-7;

// A time of day as the clock reads it, to 1/100 s.
double ToHundredths(double seconds) { return std::floor(seconds * 100.0 + 1e-6) / 100.0; }

}  // namespace

double Timer() { return ToHundredths(BoundHost().LocalTimeOfDay()); }

bool WaitFrom(double start_s, double period_s, bool wake_on_key) {
  host::Host& machine = BoundHost();
  const double deadline = start_s + period_s;
  // The time of day may be set back (the end of summer time) while the program waits: no
  // wait lasts longer than its own period from its start, whatever the wall clock says.
  const double latest_s = machine.MonotonicSeconds() + std::max(0.0, period_s) + 1e-6;
  PresentScreen(true);
  for (;;) {
    // The time of day starts again from 0 at midnight; a start more than 12 hours ahead
    // of the clock means midnight has passed since.
    double raw = machine.LocalTimeOfDay();
    if (raw < start_s - kHalfDay_s) raw += kDay_s;
    if (ToHundredths(raw) >= deadline - kClockSlack_s) return true;
    const double now_s = machine.MonotonicSeconds();
    if (now_s >= latest_s) return true;
    // A hair past the moment the 1/100 s clock reaches the deadline.
    const double left_s = std::max(0.0, deadline - raw) + 1e-6;
    if (machine.Sleep(std::min(now_s + left_s, latest_s), wake_on_key) && wake_on_key) {
      return false;
    }
  }
}

}  // namespace console
