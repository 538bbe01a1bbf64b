// An alarm for the terminal host's frame limiter. A thread of its own sleeps until the time
// the alarm is set for and then raises a flag, so that a present between two frames reads
// a flag instead of a clock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace host {

class FrameAlarm {
 public:
  FrameAlarm() = default;
  // Stops the thread; an alarm still set never rings.
  ~FrameAlarm();
  FrameAlarm(const FrameAlarm&) = delete;
  FrameAlarm& operator=(const FrameAlarm&) = delete;

  // Nanoseconds on the clock the alarm sleeps on (CLOCK_MONOTONIC).
  static std::int64_t NowNanoseconds();

  // Rings at `at_ns` or soon after. A time set again before the ring replaces the earlier
  // one; a time already past rings at once. The first call starts the thread, which takes
  // no signals, so that they all still reach the program's own thread.
  void Set(std::int64_t at_ns);
  // True from the ring until the next Set.
  bool Rung() const { return rung_.load(std::memory_order_relaxed); }

 private:
  void Run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::int64_t at_ns_ = -1;  // -1: not set
  bool stop_ = false;
  std::atomic<bool> rung_{false};
  std::thread thread_;
};

}  // namespace host
