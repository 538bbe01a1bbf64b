// CPU time of a process and the threads and children it starts from now on. The kernel's
// own CPU clock of another process moves only at scheduler ticks while it
// runs; a task-clock counter is read exactly, so it is used where perf events are allowed.
#pragma once

#include <sys/types.h>

namespace bench {

class CpuClock {
 public:
  explicit CpuClock(pid_t pid);
  ~CpuClock();
  CpuClock(const CpuClock&) = delete;
  CpuClock& operator=(const CpuClock&) = delete;
  // False once any clock has had to fall back to the scheduler's ticks.
  static bool exact() { return exact_; }
  // Seconds, or -1 once it cannot be read.
  double Seconds() const;

 private:
  pid_t pid_;
  int fd_ = -1;
  static inline bool exact_ = true;
};

}  // namespace bench
