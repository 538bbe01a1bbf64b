#include "host/frame_alarm.h"

#include <unistd.h>

namespace host {
namespace {

// After this many asks too soon for a frame, the alarm is set and the clock no longer read:
// fewer come before a wait, which draws its frame itself.
constexpr int kClockReadsPerFrame = 16;

void OnAlarm(int, siginfo_t* info, void*) {
  if (info->si_code != SI_TIMER || info->si_value.sival_ptr == nullptr) return;
  *static_cast<volatile sig_atomic_t*>(info->si_value.sival_ptr) = 1;
}

}  // namespace

FrameAlarm::FrameAlarm() {
  struct sigaction action {};
  action.sa_sigaction = OnAlarm;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  if (::sigaction(SIGALRM, &action, nullptr) != 0) return;
  sigevent event{};
  event.sigev_notify = SIGEV_THREAD_ID;
  event.sigev_signo = SIGALRM;
  event.sigev_value.sival_ptr = const_cast<sig_atomic_t*>(&rung_);
  event._sigev_un._tid = ::gettid();  // the thread that presents (glibc names no field)
  have_timer_ = ::timer_create(CLOCK_MONOTONIC, &event, &timer_) == 0;
}

FrameAlarm::~FrameAlarm() {
  // Deleting the timer also takes back a ring that is due but not yet delivered.
  if (have_timer_) ::timer_delete(timer_);
}

std::int64_t FrameAlarm::NowNanoseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

void FrameAlarm::Set(std::int64_t at_ns) {
  if (!have_timer_) return;
  rung_ = 0;
  itimerspec when{};
  at_ns = at_ns < 1 ? 1 : at_ns;  // a time of zero would disarm the timer
  when.it_value.tv_sec = static_cast<time_t>(at_ns / 1'000'000'000);
  when.it_value.tv_nsec = static_cast<long>(at_ns % 1'000'000'000);
  if (::timer_settime(timer_, TIMER_ABSTIME, &when, nullptr) != 0) rung_ = 1;
}

bool FramePacer::Due() {
  if (alarm_set_ && !alarm_.Rung()) return false;
  if (FrameAlarm::NowNanoseconds() - last_frame_ns_ >= kPeriod_ns) return true;
  if (!alarm_set_ && ++early_asks_ >= kClockReadsPerFrame) {
    alarm_.Set(last_frame_ns_ + kPeriod_ns);
    alarm_set_ = true;
  }
  return false;
}

void FramePacer::Drawn() {
  last_frame_ns_ = FrameAlarm::NowNanoseconds();
  early_asks_ = 0;
  alarm_set_ = false;
}

}  // namespace host
