// The terminal host's frame limiter: at most one frame a period while the program works.
// A present asks it at every write of CHANGE, so it reads a clock only at every 16th ask,
// and the coarse one (the kernel's last tick, read without a system call): a clock read at
// every ask measured dear beside CHANGE's writes, this one as nothing (README, Performance).
#pragma once

#include <cstdint>
#include <limits>

#include "host/clocks.h"

namespace host {

class FramePacer {
 public:
  static constexpr std::int64_t kPeriod_ns = 33'000'000;
  static constexpr int kAsksPerClockRead = 16;

  // Whether a frame may be drawn now: a period has passed since the last frame drawn or
  // dropped. A frame comes up to 15 asks and one clock tick (4 ms at most) late.
  bool Due() {
    if (--asks_left_ > 0) return false;
    asks_left_ = kAsksPerClockRead;
    return CoarseMonotonicNanoseconds() - last_frame_ns_ >= kPeriod_ns;
  }
  // A frame has been drawn now.
  void Drawn() {
    last_frame_ns_ = CoarseMonotonicNanoseconds();
    asks_left_ = kAsksPerClockRead;
  }
  // A due frame was dropped because the terminal had not taken the last one: the next try
  // is a period away, so that a terminal that reads nothing costs one write a period.
  void Dropped() { Drawn(); }

 private:
  std::int64_t last_frame_ns_ = std::numeric_limits<std::int64_t>::min() / 2;
  int asks_left_ = 1;  // the first ask reads the clock
};

}  // namespace host
