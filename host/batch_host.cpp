#include "host/batch_host.h"

#include <signal.h>
#include <time.h>

#include <stdexcept>

#include "host/clocks.h"

namespace host {
namespace {

void OnEndSignal(int sig) {
  RemoveNamedTemporary();  // a copy cut short leaves no file behind
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

}  // namespace

BatchHost::BatchHost(std::string drive_dir) : files_(std::move(drive_dir)) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    struct sigaction action {};
    action.sa_handler = OnEndSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(sig, &action, nullptr);
  }
  // A full disk or a file size limit must come back as a failed write, not end the run.
  ::signal(SIGXFSZ, SIG_IGN);
  ::signal(SIGPIPE, SIG_IGN);
}

bool BatchHost::Sleep(double deadline_s, bool wake_on_key) {
  if (wake_on_key && deadline_s >= kForever) {
    throw std::logic_error("a run without a terminal waited for a key");
  }
  const double left_s = deadline_s - MonotonicSeconds();
  if (left_s > 0) {
    timespec pause{};
    pause.tv_sec = static_cast<time_t>(left_s);
    pause.tv_nsec = static_cast<long>((left_s - static_cast<double>(pause.tv_sec)) * 1e9);
    while (::nanosleep(&pause, &pause) != 0) {
    }
  }
  return false;
}

double BatchHost::MonotonicSeconds() { return MonotonicNow(); }

double BatchHost::LocalTimeOfDay() { return LocalTimeNow(); }

}  // namespace host
