/*
 * Opens a task-clock counter on one process and reads it in seconds, turning to the process's
 * POSIX CPU clock when the counter cannot be opened.
 */
#include "tools/bench/cpu_clock.h"

#include <linux/perf_event.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>

namespace bench {

CpuClock::CpuClock(pid_t pid) : pid_(pid) {
  perf_event_attr attr{};
  attr.size = sizeof attr;
  attr.type = PERF_TYPE_SOFTWARE;
  attr.config = PERF_COUNT_SW_TASK_CLOCK;
  attr.inherit = 1;
  fd_ = static_cast<int>(::syscall(SYS_perf_event_open, &attr, pid, -1, -1, PERF_FLAG_FD_CLOEXEC));
  if (fd_ < 0) exact_ = false;
}

CpuClock::~CpuClock() {
  if (fd_ >= 0) ::close(fd_);
}

double CpuClock::Seconds() const {
  std::uint64_t ns = 0;
  if (fd_ >= 0)
    return ::read(fd_, &ns, sizeof ns) == sizeof ns ? static_cast<double>(ns) / 1e9 : -1;
  // The counter starts from zero in the constructor, this clock at the process's own start, so
  // only differences between two readings compare.
  clockid_t id;
  timespec t{};
  if (::clock_getcpuclockid(pid_, &id) != 0 || ::clock_gettime(id, &t) != 0) return -1;
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace bench
