// The terminal host's frame limiter: at most one frame a period while the program works.
// A present asks it at every write of CHANGE, so it reads the coarse clock (the kernel's
// last tick, read without a system call): the fine clock read at every ask measured dear
// beside CHANGE's writes, this one as nothing (README, Performance). Each ask reads it, so
// that a frame comes due by time however slowly the work goes.
#pragma once

#include <cstdint>
#include <limits>

#include "host/clocks.h"

namespace host {

class FramePacer {
 public:
  static constexpr std::int64_t kPeriod_ns = 33'000'000;

  // Whether a frame may be drawn now: a key has been taken since the last frame, or a
  // period has passed since the last frame drawn or dropped. A frame comes up to one clock
  // tick late.
  bool Due() const {
    return key_taken_ || CoarseMonotonicNanoseconds() - last_frame_ns_ >= kPeriod_ns;
  }
  // A frame has been drawn now.
  void Drawn() {
    last_frame_ns_ = CoarseMonotonicNanoseconds();
    key_taken_ = false;
  }
  // A due frame was dropped because the terminal had not taken the last one: the next try
  // is a period away, so that a terminal that reads nothing costs one write a period.
  void Dropped() { Drawn(); }
  // The program has taken a key: the first frame after it is never held.
  void KeyTaken() { key_taken_ = true; }

 private:
  std::int64_t last_frame_ns_ = std::numeric_limits<std::int64_t>::min() / 2;
  bool key_taken_ = false;
};

}  // namespace host
