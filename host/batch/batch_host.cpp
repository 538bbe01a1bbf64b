#include "host/batch/batch_host.h"

#include <time.h>

#include <cerrno>
#include <stdexcept>

#include "host/clocks.h"
#include "host/end_signals.h"

namespace host {

BatchHost::BatchHost(std::string drive_dir) : files_(std::move(drive_dir)) {
  InstallEndSignals(nullptr);
}

bool BatchHost::Sleep(double deadline_s, bool wake_on_key) {
  if (wake_on_key && deadline_s >= kForever) {
    throw std::logic_error("a run without a terminal waited for a key");
  }
  const double left_s = deadline_s - MonotonicSeconds();
  if (left_s > 0) {
    timespec pause = ToTimespec(left_s);
    // Only a signal cuts the sleep short (the rest is then slept); the time is valid.
    while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
  }
  return false;
}

void BatchHost::HoldEndSignals(bool hold) { host::HoldEndSignals(hold); }

int BatchHost::HeldEndSignal() { return host::HeldEndSignal(); }

double BatchHost::MonotonicSeconds() { return MonotonicNow(); }

double BatchHost::LocalTimeOfDay() { return LocalTimeNow(); }

}  // namespace host
