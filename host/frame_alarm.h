// The terminal host's frame limiter, and its alarm: a timer of the system that raises a
// flag at the time it is set for, so that a present between two frames reads a flag instead
// of a clock (a clock read at every record cost CHANGE 10 to 35 ns a record). It starts no
// thread: a second thread shares the file table, and the kernel then counts references on
// every file a system call uses, which made each of CHANGE's writes about 70 ns dearer.
#pragma once

#include <signal.h>
#include <time.h>

#include <cstdint>

namespace host {

class FrameAlarm {
 public:
  // Takes SIGALRM for the program's own thread (restarting the calls it interrupts). Where
  // no timer can be made the alarm is always rung, so that a present reads the clock.
  FrameAlarm();
  // Deletes the timer; a ring still due never comes.
  ~FrameAlarm();
  FrameAlarm(const FrameAlarm&) = delete;
  FrameAlarm& operator=(const FrameAlarm&) = delete;

  // Nanoseconds on the clock the alarm keeps (CLOCK_MONOTONIC).
  static std::int64_t NowNanoseconds();

  // Rings at `at_ns` or soon after. A time set again before the ring replaces the earlier
  // one; a time already past rings at once.
  void Set(std::int64_t at_ns);
  // True from the ring until the next Set, and before the first. An earlier time's ring
  // may still come just after a Set, so a ring says "look at the clock", never "the time
  // has come".
  bool Rung() const { return rung_ != 0; }

 private:
  timer_t timer_{};
  bool have_timer_ = false;
  volatile sig_atomic_t rung_ = 1;
};

// At most one frame a period.
class FramePacer {
 public:
  static constexpr std::int64_t kPeriod_ns = 33'000'000;
  // Whether a frame may be drawn now: a period has passed since the last.
  bool Due();
  // A frame has been drawn now.
  void Drawn();

 private:
  std::int64_t last_frame_ns_ = -1;  // FrameAlarm::NowNanoseconds() of the last frame
  int early_asks_ = 0;               // since then, answered no
  bool alarm_set_ = false;           // for the end of this period
  FrameAlarm alarm_;
};

}  // namespace host
