#include "host/frame_alarm.h"

#include <signal.h>

#include <chrono>

namespace host {
namespace {

using Clock = std::chrono::steady_clock;

// Blocks every signal on the calling thread while it lives, so that a thread started
// meanwhile takes none.
class AllSignalsBlocked {
 public:
  AllSignalsBlocked() {
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &saved_);
  }
  ~AllSignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
  AllSignalsBlocked(const AllSignalsBlocked&) = delete;
  AllSignalsBlocked& operator=(const AllSignalsBlocked&) = delete;

 private:
  sigset_t saved_;
};

}  // namespace

FrameAlarm::~FrameAlarm() {
  {
    const std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

std::int64_t FrameAlarm::NowNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

void FrameAlarm::Set(std::int64_t at_ns) {
  {
    const std::lock_guard lock(mutex_);
    at_ns_ = at_ns;
    rung_.store(false, std::memory_order_relaxed);
  }
  if (!thread_.joinable()) {
    const AllSignalsBlocked blocked;
    thread_ = std::thread([this] { Run(); });
  }
  wake_.notify_one();
}

void FrameAlarm::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stop_ || at_ns_ >= 0; });
    if (stop_) return;
    const std::int64_t at_ns = at_ns_;
    const Clock::time_point at{std::chrono::nanoseconds(at_ns)};
    // Woken before the time by a new one or by the end: start again.
    if (wake_.wait_until(lock, at, [&] { return stop_ || at_ns_ != at_ns; })) continue;
    at_ns_ = -1;
    rung_.store(true, std::memory_order_relaxed);
  }
}

}  // namespace host
